#include "rpc/RPC_ServerContext.h"

#include "rpc/RPC_Server.h"
#include "reflection/SerializationContext.h"

namespace sl {

RPC_ServerContext::RPC_ServerContext(hx::smart_ptr::Ptr<RPC_Server> server, bool flag, RPC_Server*)
{
    SerializationContext::GetSerializationContext()->PushCurrentRPC_Server(server, flag);
}

RPC_ServerContext::~RPC_ServerContext()
{
    SerializationContext::GetSerializationContext()->PopCurrentRPC_Server();
}

}  // namespace sl
