#pragma once

#include "stack/ControlConnector.h"

namespace sl {

// The builders of the system's stacks. Each returns a new, closed stack with
// one reference held for its owner, whom DeleteThis releases.

// The client's stack: multiplexer, QoS, negotiation, encryption,
// authentication and the network layer.
ControlConnector* Create_AUTH_TUNNEL_STACK_W_QOS();
// Carries encryption and authentication although its name does not say so.
ControlConnector* Create_TUNNEL_STACK();
ControlConnector* Create_DIRECT_TUNNEL_STACK_W_QOS();
ControlConnector* Create_IP_DIRECT_SELECT_STACK();
ControlConnector* Create_AUTH_IP_DIRECT_SELECT_STACK();
ControlConnector* Create_IP_DIRECT_SELECT_STACK_W_QOS();
ControlConnector* Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS();
// One layer: a channel to another local process through a local connection.
ControlConnector* Create_LOCAL_CONNECTION_STACK();

}  // namespace sl
