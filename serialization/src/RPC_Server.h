#pragma once

#include <cstdint>
#include <string>

#include "QoSBindings.h"
#include "SmartPtr.h"

namespace sl {

class IExternizable;

// The endpoint through which remotely visible objects are reached by XML
// call messages. Here is what call messages, address labels and the
// per-thread contexts ask of it; the server itself (its repository, name
// resolution, connections and dispatch) implements these operations.
// Counted; held through hx::smart_ptr::Ptr.
class RPC_Server : public hx::smart_ptr::Obj {
public:
    ~RPC_Server() override = default;

    // The network address of the server's own node, ending with "/", which
    // the paths of events and responses carry in front.
    virtual std::string GetNetworkAddress() const = 0;

    // The object registered under exactly this path, or null; read under
    // the repository's read lock.
    virtual IExternizable* GetIExternizableInstance(const std::string& path) const = 0;
};

// The object registered under path at the calling thread's current server,
// the path taken relative to the location of the object in process on the
// thread; null without a current server or such an object.
IExternizable* GetObjectPtr(const std::string& path);

}  // namespace sl
