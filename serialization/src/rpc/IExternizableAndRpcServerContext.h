#pragma once

#include "SmartPtr.h"

namespace sl {

class IExternizable;
class RPC_Server;
class SerializationContext;

// Pushes an object and its server on the calling thread's serialisation
// context for a scope, so that objects written or read inside see the
// object as their container and its server as the current server. Writers
// of calls pass true as the flag. Lives on the calling thread's stack.
class IExternizableAndRpcServerContext {
public:
    // The object's own server (may be null).
    IExternizableAndRpcServerContext(IExternizable* object, bool flag);
    IExternizableAndRpcServerContext(const hx::smart_ptr::Ptr<RPC_Server>& server, IExternizable* object, bool flag);
    ~IExternizableAndRpcServerContext();
    IExternizableAndRpcServerContext(const IExternizableAndRpcServerContext&) = delete;
    IExternizableAndRpcServerContext& operator=(const IExternizableAndRpcServerContext&) = delete;

private:
    SerializationContext* mContext;
};

}  // namespace sl
