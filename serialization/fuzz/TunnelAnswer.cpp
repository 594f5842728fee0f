// The relay gateway's answer and the HTTP tunnel's "connect.cgi" answer
// come from the network. The relay answer is read one byte at a time, as
// the transport reads it: every input must come to a verdict within the
// bound, and no verdict may change once given. A tunnel id, when one is
// read, is exactly 32 hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "socket/TunnelForms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string received;
    for (char byte : bytes) {
        received += byte;
        const sl::tunnel::RelayAnswer answer = sl::tunnel::ReadRelayAnswer(received);
        if (answer != sl::tunnel::RelayAnswer::INCOMPLETE) {
            break;
        }
        if (received.size() >= sl::tunnel::kMaxRelayAnswer) {
            __builtin_trap();
        }
    }
    if (const auto id = sl::tunnel::ReadTunnelId(bytes)) {
        if (id->size() != 32 || id->find_first_not_of("0123456789abcdef") != std::string::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
