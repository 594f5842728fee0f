#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sl::tunnel {

// The forms the tunnel transports speak with the tunnel gateway
// (docs/transports.md). Everything read from the network is bounded here.

// The gateway's ports for the relay tunnel over TLS and over plain TCP
// (and the HTTP tunnel's pages); 443 and 80 unless set.
void SetGatewayPorts(uint16_t tlsPort, uint16_t plainPort);
uint16_t GatewayTlsPort();
uint16_t GatewayPlainPort();

// A host name or address that can stand in a request line or a URL:
// letters, digits, '.', '-', '_', at most 253 characters.
bool IsPlainHost(std::string_view host);

// "RELAY <host>:<port>\r\n\r\n".
std::string RelayRequest(const std::string& host, int32_t port);

// The relay answer ends with an empty line within this many bytes.
constexpr size_t kMaxRelayAnswer = 256;
enum class RelayAnswer { INCOMPLETE, ACCEPTED, REFUSED, MALFORMED };
// What the bytes received so far (the whole answer, nothing after it, as
// the reader takes one byte at a time) say.
RelayAnswer ReadRelayAnswer(std::string_view received);

// The tunnel id of a "connect.cgi" answer body "id=<32 hex digits>", or
// nothing for any other body.
std::optional<std::string> ReadTunnelId(std::string_view body);
// 16 random bytes as 32 lower-case hexadecimal digits.
std::string NewTunnelId();

// Bytes one "transfer.cgi" request carries at most, and its answer.
constexpr size_t kMaxTransferBody = 256 * 1024;
constexpr size_t kMaxTransferAnswer = 256 * 1024;
// The HTTP status of a transfer whose tunnel has ended.
constexpr long kTunnelGone = 410;

}  // namespace sl::tunnel
