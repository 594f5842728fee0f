#include "stack/StackBuilds.h"

#include "local_connection/LocalConnectionLayer.h"
#include "stack/BottomStack.h"
#include "stack/StackChains.h"

// The stacks over the direct socket layer, and the local connection's.

namespace sl {

ControlConnector* Create_IP_DIRECT_SELECT_STACK()
{
    return CreateBottomStack<Chain_IP_DIRECT_SELECT_STACK>();
}

ControlConnector* Create_AUTH_IP_DIRECT_SELECT_STACK()
{
    return CreateBottomStack<Chain_AUTH_IP_DIRECT_SELECT_STACK>();
}

ControlConnector* Create_IP_DIRECT_SELECT_STACK_W_QOS()
{
    return CreateBottomStack<Chain_IP_DIRECT_SELECT_STACK_W_QOS>();
}

ControlConnector* Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS()
{
    return CreateBottomStack<Chain_AUTH_IP_DIRECT_SELECT_STACK_W_QOS>();
}

ControlConnector* Create_LOCAL_CONNECTION_STACK()
{
    return CreateBottomStack<LocalConnectionLayer>();
}

}  // namespace sl
