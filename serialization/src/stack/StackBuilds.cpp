#include "stack/StackBuilds.h"

#include "stack/BottomStack.h"
#include "stack/StackChains.h"

// The stacks over the network layer. Every chain's layers are generated
// for it anew, which makes the builders costly to compile: those over the
// direct socket layer are in StackBuildsDirect.cpp, and each file compiles
// on its own.

namespace sl {

ControlConnector* Create_AUTH_TUNNEL_STACK_W_QOS()
{
    return CreateBottomStack<Chain_AUTH_TUNNEL_STACK_W_QOS>();
}

ControlConnector* Create_TUNNEL_STACK()
{
    return CreateBottomStack<Chain_TUNNEL_STACK>();
}

ControlConnector* Create_DIRECT_TUNNEL_STACK_W_QOS()
{
    return CreateBottomStack<Chain_DIRECT_TUNNEL_STACK_W_QOS>();
}

}  // namespace sl
