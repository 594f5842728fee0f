#include "socket/RelayTunnelLayer.h"

#include "socket/TunnelForms.h"
#include "socket/TunnelStream.h"

namespace sl {

RelayTunnelLayer::RelayTunnelLayer() : SocketTransport(std::make_unique<TunnelStream>(TunnelStream::RELAY)) {}

void RelayTunnelLayer::SetGatewayPorts(uint16_t tlsPort, uint16_t plainPort)
{
    tunnel::SetGatewayPorts(tlsPort, plainPort);
}

}  // namespace sl
