// Base64 text arrives from outside in XML values; decoding must stay within
// the text and give at most three bytes for every four characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TextHelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<unsigned char> bounded = hx::ConvertBase64StringToBinaryBlob(text);
    if (bounded.size() > size / 4 * 3 + 3) {
        __builtin_trap();
    }
    // The NUL-terminated form ends at the first NUL.
    const std::string terminated(text);
    const std::vector<unsigned char> unbounded = hx::ConvertBase64StringToBinaryBlob(terminated.c_str());
    if (terminated.find('\0') == std::string::npos && unbounded != bounded) {
        __builtin_trap();
    }
    // Whatever was decoded encodes and decodes back to itself.
    const std::string again = hx::ConvertBinaryBlob2Base64String(bounded.data(), static_cast<long>(bounded.size()));
    if (hx::ConvertBase64StringToBinaryBlob(again.c_str()) != bounded) {
        __builtin_trap();
    }
    return 0;
}
