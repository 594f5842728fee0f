#include "socket/TunnelForms.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>

namespace sl::tunnel {

namespace tunnel_forms {

std::atomic<uint16_t> gTlsPort{443};
std::atomic<uint16_t> gPlainPort{80};

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace tunnel_forms::tunnel_forms


void SetGatewayPorts(uint16_t tlsPort, uint16_t plainPort)
{
    tunnel_forms::gTlsPort = tlsPort;
    tunnel_forms::gPlainPort = plainPort;
}

uint16_t GatewayTlsPort()
{
    return tunnel_forms::gTlsPort.load();
}

uint16_t GatewayPlainPort()
{
    return tunnel_forms::gPlainPort.load();
}

bool IsPlainHost(std::string_view host)
{
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
               c == '_';
    });
}

std::string RelayRequest(const std::string& host, int32_t port)
{
    return "RELAY " + host + ":" + std::to_string(port) + "\r\n\r\n";
}

RelayAnswer ReadRelayAnswer(std::string_view received)
{
    const size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        return received.size() < kMaxRelayAnswer ? RelayAnswer::INCOMPLETE : RelayAnswer::MALFORMED;
    }
    if (end + 4 != received.size()) {
        return RelayAnswer::MALFORMED;
    }
    const std::string_view line = received.substr(0, end);
    if (line == "OK") {
        return RelayAnswer::ACCEPTED;
    }
    if (line.substr(0, 6) == "ERROR " || line == "ERROR") {
        return RelayAnswer::REFUSED;
    }
    return RelayAnswer::MALFORMED;
}

std::optional<std::string> ReadTunnelId(std::string_view body)
{
    constexpr std::string_view kPrefix = "id=";
    if (body.size() != kPrefix.size() + 32 || body.substr(0, kPrefix.size()) != kPrefix) {
        return std::nullopt;
    }
    const std::string_view id = body.substr(kPrefix.size());
    if (!std::all_of(id.begin(), id.end(), tunnel_forms::IsHex)) {
        return std::nullopt;
    }
    return std::string(id);
}

std::string NewTunnelId()
{
    unsigned char bytes[16] = {};
    RAND_bytes(bytes, sizeof(bytes));
    static const char kDigits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char byte : bytes) {
        id += kDigits[byte >> 4];
        id += kDigits[byte & 15];
    }
    return id;
}

}  // namespace sl::tunnel
