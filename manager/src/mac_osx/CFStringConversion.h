#pragma once

#include <string>

#include "corefoundation/CFString.h"

namespace hx {

// Text crosses between the framework's strings and std::string in Windows
// Latin-1 (code page 1252). The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control characters of the
// same number, so every byte string survives the way there and back.

// The string's text in code page 1252; a character the code page cannot
// hold becomes '?'. A null string gives "".
std::string CFStringToCPPString(const platform::CFStringRef& string);
// A new string of the bytes read as code page 1252.
platform::CFStringRef CPPStringToCFString(const std::string& text);

}  // namespace hx
