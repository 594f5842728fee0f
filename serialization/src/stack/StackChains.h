#pragma once

#include "presentation/AuthenticationLayer.h"
#include "presentation/EncryptionLayer.h"
#include "session/CheckSumLayer.h"
#include "session/NegotiationLayer.h"
#include "session/QoSLayer.h"
#include "session/UrpMuxerLayer.h"
#include "socket/TcpIpDirectLayer_w_Select.h"
#include "transport/NetworkLayer.h"

namespace sl {

// The layer chains of the network stacks, top layer first. The shapes take
// the layers below the negotiation layer, so that tests can put a layer of
// their own at the bottom of the same chain.

template <class t_bottom>
using AuthenticatedOver = EncryptionLayer<AuthenticationLayer<t_bottom>>;

template <class t_below>
using QoSChain = UrpMuxerLayer<QoSLayer<NegotiationLayer<t_below>>>;

template <class t_below>
using CheckSumChain = UrpMuxerLayer<CheckSumLayer<NegotiationLayer<t_below>>>;

// The client's stack.
using Chain_AUTH_TUNNEL_STACK_W_QOS = QoSChain<AuthenticatedOver<NetworkLayer>>;
// Carries encryption and authentication although its name does not say so.
using Chain_TUNNEL_STACK = CheckSumChain<AuthenticatedOver<NetworkLayer>>;
using Chain_DIRECT_TUNNEL_STACK_W_QOS = QoSChain<NetworkLayer>;
using Chain_IP_DIRECT_SELECT_STACK = CheckSumChain<TcpIpDirectLayer_w_Select>;
using Chain_AUTH_IP_DIRECT_SELECT_STACK = CheckSumChain<AuthenticatedOver<TcpIpDirectLayer_w_Select>>;
using Chain_IP_DIRECT_SELECT_STACK_W_QOS = QoSChain<TcpIpDirectLayer_w_Select>;
using Chain_AUTH_IP_DIRECT_SELECT_STACK_W_QOS = QoSChain<AuthenticatedOver<TcpIpDirectLayer_w_Select>>;

}  // namespace sl
