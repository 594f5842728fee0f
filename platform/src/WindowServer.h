#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The window server's private interface as the system uses it: a
// connection and window properties, of which only the title is asked for.
// Titles are UTF-16 strings as the server keeps them. Any thread; one lock
// guards the windows.
using CGSConnectionID = int32_t;
using CGError = int32_t;
using CGSWindowID = uint32_t;
using CFStringRef = std::shared_ptr<const std::u16string>;

constexpr CGError kCGErrorSuccess = 0;
constexpr CGError kCGErrorIllegalArgument = 1001;
constexpr CGError kCGErrorInvalidConnection = 1002;

enum CFStringEncoding : uint32_t { kCFStringEncodingASCII = 0x0600 };

inline const std::string kCGSWindowTitle = "kCGSWindowTitle";

CGSConnectionID CGSDefaultConnection();
// value is null when the window has no such property.
CGError CGSGetWindowProperty(CGSConnectionID cid, CGSWindowID wid, const std::string& key, CFStringRef& value);
// Copies the string with a terminating NUL; false when it does not fit into
// size bytes or has a character that the encoding cannot express.
bool CFStringGetCString(const CFStringRef& string, char* buffer, size_t size, CFStringEncoding encoding);

// Test hooks: windows are made with a title or without one.
void SetWindow(CGSWindowID wid, std::optional<std::u16string> title);
void RemoveWindow(CGSWindowID wid);
// Forgets all windows.
void ResetWindowServer();
// How many property queries the server answered.
uint32_t WindowPropertyQueries();

}  // namespace platform
