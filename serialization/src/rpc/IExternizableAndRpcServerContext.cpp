#include "rpc/IExternizableAndRpcServerContext.h"

#include "rpc/IExternizable.h"
#include "reflection/SerializationContext.h"

namespace sl {

IExternizableAndRpcServerContext::IExternizableAndRpcServerContext(IExternizable* object, bool flag)
    : IExternizableAndRpcServerContext(object ? object->GetRpcServer() : hx::smart_ptr::Ptr<RPC_Server>(), object, flag)
{
}

IExternizableAndRpcServerContext::IExternizableAndRpcServerContext(const hx::smart_ptr::Ptr<RPC_Server>& server,
                                                                   IExternizable* object, bool flag)
    : mContext(SerializationContext::GetSerializationContext())
{
    mContext->PushCurrentObject(object);
    mContext->PushCurrentRPC_Server(server, flag);
}

IExternizableAndRpcServerContext::~IExternizableAndRpcServerContext()
{
    mContext->mCurrentObjects.pop_back();
    mContext->PopCurrentRPC_Server();
}

}  // namespace sl
