#include "stack/StackBuilds.h"

#include "local_connection/LocalConnectionLayer.h"
#include "presentation/AuthenticationLayer.h"
#include "presentation/EncryptionLayer.h"
#include "session/CheckSumLayer.h"
#include "session/NegotiationLayer.h"
#include "session/QoSLayer.h"
#include "session/UrpMuxerLayer.h"
#include "socket/TcpIpDirectLayer_w_Select.h"
#include "stack/BottomStack.h"
#include "transport/NetworkLayer.h"

namespace sl {

namespace {

template <class t_bottom>
using Authenticated = EncryptionLayer<AuthenticationLayer<t_bottom>>;

template <class t_middle>
using WithQoS = UrpMuxerLayer<QoSLayer<NegotiationLayer<t_middle>>>;

template <class t_middle>
using WithCheckSum = UrpMuxerLayer<CheckSumLayer<NegotiationLayer<t_middle>>>;

}  // namespace

ControlConnector* Create_AUTH_TUNNEL_STACK_W_QOS()
{
    return CreateBottomStack<WithQoS<Authenticated<NetworkLayer>>>();
}

ControlConnector* Create_TUNNEL_STACK()
{
    return CreateBottomStack<WithCheckSum<Authenticated<NetworkLayer>>>();
}

ControlConnector* Create_DIRECT_TUNNEL_STACK_W_QOS()
{
    return CreateBottomStack<WithQoS<NetworkLayer>>();
}

ControlConnector* Create_IP_DIRECT_SELECT_STACK()
{
    return CreateBottomStack<WithCheckSum<TcpIpDirectLayer_w_Select>>();
}

ControlConnector* Create_AUTH_IP_DIRECT_SELECT_STACK()
{
    return CreateBottomStack<WithCheckSum<Authenticated<TcpIpDirectLayer_w_Select>>>();
}

ControlConnector* Create_IP_DIRECT_SELECT_STACK_W_QOS()
{
    return CreateBottomStack<WithQoS<TcpIpDirectLayer_w_Select>>();
}

ControlConnector* Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS()
{
    return CreateBottomStack<WithQoS<Authenticated<TcpIpDirectLayer_w_Select>>>();
}

ControlConnector* Create_LOCAL_CONNECTION_STACK()
{
    return CreateBottomStack<LocalConnectionLayer>();
}

}  // namespace sl
