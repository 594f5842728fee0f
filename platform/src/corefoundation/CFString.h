#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// A CoreFoundation string as the system's stand-ins hold it: counted UTF-16
// text, shared by reference like the framework's objects. Window titles and
// the application framework's texts are strings of this one type; null is no
// string. Immutable, so any thread may read a string it holds.
using CFStringRef = std::shared_ptr<const std::u16string>;

// A new string of the given UTF-16 text.
CFStringRef CFStringCreateWithCharacters(std::u16string text);
// The text as UTF-8 for a terminal or a log; a unit that is no character
// (a lone surrogate) becomes U+FFFD. A null string gives "".
std::string CFStringToUTF8(const CFStringRef& string);
// UTF-8 text as a string; bytes that are no UTF-8 become U+FFFD.
CFStringRef CFStringCreateWithUTF8(std::string_view text);

}  // namespace platform
