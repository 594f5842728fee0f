// Key material arrives from the peer as hexadecimal text. Reading it takes
// exactly the texts of whole pairs of hexadecimal digits, leaves the bytes
// untouched otherwise, and what it reads writes back to the same text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/HandshakeRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool hex = size % 2 == 0;
    for (const char digit : text) {
        hex = hex && std::isxdigit(static_cast<unsigned char>(digit)) != 0;
    }
    std::vector<unsigned char> bytes = {0xEE};
    if (!sl::HandshakeRecords::FromHex(text, bytes)) {
        if (hex || bytes != std::vector<unsigned char>{0xEE}) {
            __builtin_trap();
        }
        return 0;
    }
    std::string upper(text);
    for (char& digit : upper) {
        digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    }
    if (!hex || bytes.size() != size / 2 || sl::HandshakeRecords::Hex(bytes) != upper) {
        __builtin_trap();
    }
    return 0;
}
