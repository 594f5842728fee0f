#pragma once

#include <cstdint>
#include <string>

#include "SmartPtr.h"

namespace sl {

class IExternizable;

// The role of a reflected class, kept in its type description's custom trait
// IExternizable::C_BEHAVIOUR_TRAIT; combinations ask for several roles.
enum BehaviourTraitsConstants : int32_t {
    IS_UNINITIALIZED = 0,
    IS_UNKNOWN = 1,
    IS_SYSTEM = 2,
    IS_INTERFACE = 4,
    IS_SERVER = 8,
    IS_PROXY = 16,
    IS_CLIENT = 32,
};

// The role suffixes of class names and the affixes of method kinds.
inline constexpr char cInterfaceAppendix[] = "RMI";
inline constexpr char cServerAppendix[] = "Server";
inline constexpr char cProxyAppendix[] = "Proxy";
inline constexpr char cClientAppendix[] = "Client";
inline constexpr char cEventPrefix[] = "On";
inline constexpr char cEventAppendix[] = "Event";
inline constexpr char cRequestAppendix[] = "Request";
inline constexpr char cResponseAppendix[] = "Response";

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
