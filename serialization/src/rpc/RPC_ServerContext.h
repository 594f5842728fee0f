#pragma once

#include "SmartPtr.h"

namespace sl {

class RPC_Server;

// Makes a server the current server of the calling thread for the life of
// the scope: during its own construction and while it handles a received
// package (flag false). Lives on the calling thread's stack; the destructor
// pops the top server entry.
class RPC_ServerContext {
public:
    RPC_ServerContext(hx::smart_ptr::Ptr<RPC_Server> server, bool flag, RPC_Server* unused = nullptr);
    ~RPC_ServerContext();
    RPC_ServerContext(const RPC_ServerContext&) = delete;
    RPC_ServerContext& operator=(const RPC_ServerContext&) = delete;
};

}  // namespace sl
