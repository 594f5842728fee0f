// Host texts and session ids reach the direct socket layer from connection
// settings that peers and stored preferences fill. Reading them must end on
// every input, and a text in the listen form must read back to the address
// it was made from.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "socket/TcpIpDirectLayer_w_Select.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto address = sl::TcpIpDirectLayer_w_Select::ParseAddressText(text);
    if (address) {
        char listenText[9] = {};
        std::snprintf(listenText, sizeof(listenText), "%08x", static_cast<uint32_t>(*address));
        const auto again = sl::TcpIpDirectLayer_w_Select::ParseAddressText(listenText);
        // All ones is the one value inet_addr cannot give, and it reads back
        // through the hexadecimal form all the same.
        if (!again || *again != *address) {
            __builtin_trap();
        }
    }
    const hx::ErrorID strict = sl::TcpIpDirectLayer_w_Select::CheckSessionID(text, false);
    const hx::ErrorID lenient = sl::TcpIpDirectLayer_w_Select::CheckSessionID(text, true);
    if (strict == hx::NoError && (lenient != hx::NoError || text.size() != 8)) {
        __builtin_trap();
    }
    return 0;
}
