#pragma once

#include <cstdint>

#include "socket/SocketTransport.h"

namespace sl {

// The relay tunnel: the stack's byte stream through the tunnel gateway
// (tunnel_gw_address) to the target, by the access type of the settings:
// TLS to the gateway's TLS port (DIRECT_PORT_443), TCP to its plain port
// (DIRECT_PORT_80), or TLS inside a CONNECT tunnel that libcurl opens
// through the HTTP proxy (PROXY_SSL). The gateway's certificate is verified
// as SSLTcpIpDirectLayer_w_Select's; the relay request and its answer are
// in docs/transports.md.
class RelayTunnelLayer : public SocketTransport {
public:
    RelayTunnelLayer();

    // The gateway's ports, for connections from now on (also the HTTP
    // tunnel's); 443 and 80 unless set.
    static void SetGatewayPorts(uint16_t tlsPort, uint16_t plainPort);
};

}  // namespace sl
