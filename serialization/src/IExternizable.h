#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ISerializable.h"
#include "RPC_Server.h"
#include "ReaderWriterLockable.h"
#include "SmartPtr.h"
#include "mem/BitArray.h"
#include "threading/ThreadInfo.h"

namespace hx::threading {
class ThreadObj;
}

namespace sl {

class TypeInfo;

// The base of every remotely visible object: an object with a path under
// which an RPC server publishes it, a type description from which its
// reflected properties and methods are taken, and the channels of the peers
// that hold it.
// Here is the part that address labels, call messages, the marshallers and
// the type repository use: the naming and destination data, the type
// description and the class role. The object model (construction and
// naming, the object tree, serialisation, invocation, subscriptions and
// channel shutdown) builds the rest of the class on these members.
// Any thread; the object's own reader/writer lock guards the subscription
// data and the path; the caches are atomic.
class IExternizable : public ISerializable,
                      public virtual hx::smart_ptr::Obj,
                      public virtual hx::threading::ReaderWriterLockable {
public:
    // The custom trait of a type description that holds the class's role.
    static constexpr char C_BEHAVIOUR_TRAIT[] = "IEX_BEHAVIOUR_TRAIT";

    // One row of channel bits with its counts: a set of peers.
    class SortedSharedSections : public hx::StatBitArray {};

    // An object without a path, server, parent or subscribers.
    IExternizable() = default;
    ~IExternizable() override = default;
    IExternizable(const IExternizable&) = delete;
    IExternizable& operator=(const IExternizable&) = delete;

    // The description of the object's most derived class.
    virtual const TypeInfo* InitTypeInfo() const = 0;

    // InitTypeInfo, asked once and kept.
    const TypeInfo* GetTypeInfo() const;
    // The class role from the description's C_BEHAVIOUR_TRAIT, IS_UNKNOWN
    // when it has none; computed once.
    int32_t GetBehaviourTraits() const;

    // True when the peer on channel holds this object: it subscribed to it
    // (fully or weakly), or the object is the image of that peer's object.
    // References from a peer's message resolve only to such objects.
    bool IsKnownToChannel(int32_t channel) const;

    // The default worker thread that the serialisation start-up runs for
    // objects without a thread of their own, and its descriptor; null while
    // the library is not started. Not to be called while it is released.
    static hx::threading::ThreadObj* GetDefaultWorkerThread();
    static hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetDefaultWorkerThreadInfo();

    // Splits the role suffix off a class name: "RMI" 4, "Server" 8,
    // "Proxy" 16, "Client" 32; without one the whole name is the base and
    // the result is IS_UNKNOWN.
    static int32_t SplitObjectType(std::string& base, std::string& suffix, const std::string& typeName);

    hx::smart_ptr::Ptr<RPC_Server> mRpcServer;
    mutable std::atomic<const TypeInfo*> mTypeInfo{nullptr};
    std::string mLocation;      // empty or ending with "/"
    std::string mInstanceName;  // the path's last component
    std::string mPath;          // mLocation followed by mInstanceName
    int32_t mSubscribtionState = 1;
    // The channel of the remote object this object is an image of; -2 none.
    int32_t mBoundChannel = -2;
    // Peers that receive the object's events, and peers registered but not
    // yet sent its state.
    SortedSharedSections mSubscribers;
    SortedSharedSections mWeakSubscribers;
    // The channel answers go to; -2 none.
    int32_t mDefaultDestination = -2;
    mutable std::atomic<int32_t> mBehaviourTraits{0};
};

}  // namespace sl
