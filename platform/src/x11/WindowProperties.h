#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the shared display's window back end (X11Windows.cpp) takes from the
// window properties other X clients set: the window manager's list of its
// clients, a window's name and its process. Each is checked against the
// type and format it must have and against its bound before use.
// Pure functions; any thread.

namespace platform::x11 {

// A property as XGetWindowProperty hands it over: its type atom, its format
// (8, 16 or 32 bits an item, 0 for none) and its items, each of format 32 in
// a long, as Xlib keeps them.
struct WindowProperty {
    unsigned long type = 0;
    int format = 0;
    std::vector<unsigned char> bytes;
    unsigned long items = 0;
};

// What one refresh reads at most: a client that makes windows without end
// costs no more than this.
inline constexpr size_t kMaxListedWindows = 1024;
inline constexpr long kMaxWindowNameBytes = 1024;
// The largest process id the system hands out.
inline constexpr unsigned long kMaxProcessId = 0x3FFFFF;

// _NET_CLIENT_LIST_STACKING (windows, format 32): the windows bottom to
// top, the first kMaxListedWindows of them; none when it is no such list.
std::optional<std::vector<unsigned long>> ClientListOf(const WindowProperty& property, unsigned long windowType);
// _NET_WM_NAME (UTF8_STRING, format 8): the name's bytes, at most
// kMaxWindowNameBytes of them, as they are; none when it is no such name.
std::optional<std::string> NetWindowNameOf(const WindowProperty& property, unsigned long utf8Type);
// _NET_WM_PID (CARDINAL, format 32, one item): the process, 0 for none or
// for one out of range.
pid_t WindowProcessOf(const WindowProperty& property, unsigned long cardinalType);

}  // namespace platform::x11
