#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include "AdressLabel.h"
#include "Empty.h"
#include "ErrorID.h"
#include "IExternizableAndRpcServerContext.h"
#include "ISerializable.h"
#include "Lockable.h"
#include "Signal.h"
#include "RPC_Server.h"
#include "ReaderWriterLockable.h"
#include "SmartPtr.h"
#include "TransportProperties.h"
#include "Message.h"
#include "OutgoingMessageContext.h"
#include "RpcCall.h"
#include "XmlMessage.h"
#include "mem/BitArray.h"
#include "threading/ThreadInfo.h"

namespace hx::threading {
class ThreadObj;
}

namespace sl {

class AdressLabel;
class Message;
class XmlMessage;
class TypeInfo;

// The base of every remotely visible object: an object with a path under
// which an RPC server publishes it, a parent and children, an optional
// working thread, the channels of the peers that hold it, and a type
// description from which its reflected properties and methods are taken.
// Any thread. The object's own reader/writer lock (re-entrant for the
// writer) guards the path, the tree links, the subscription data and the
// transport properties; the type and role caches are atomic. Lock order:
// the server's domain lock, then the object's, then its parent's.
class IExternizable : public ISerializable,
                      public virtual hx::smart_ptr::Obj,
                      public virtual hx::threading::ReaderWriterLockable {
public:
    // The custom trait of a type description that holds the class's role.
    static constexpr char C_BEHAVIOUR_TRAIT[] = "IEX_BEHAVIOUR_TRAIT";

    // One row of channel bits with its counts: a set of peers.
    class SortedSharedSections : public hx::StatBitArray {};

    // An unnamed object: it gets a generated path ("s<pid>_<n>").
    IExternizable();
    // An object without location, name or path.
    explicit IExternizable(const hx::Empty&);
    // A named object (name may be a path with location), registered as
    // RegisterAs does.
    explicit IExternizable(const std::string& name);
    IExternizable(const std::string& name, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread);
    // An object with a generated path bound to a working thread.
    explicit IExternizable(const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread);
    // A copy of other's server, subscription and thread binding under a new
    // name; it gets no children and, unlike other, no parent (the parent
    // would not know the copy and could leave it a dangling link).
    IExternizable(const IExternizable& other, const std::string& name);
    // Leaves the server, then the children, then the parent.
    ~IExternizable() override;
    IExternizable(const IExternizable&) = delete;
    IExternizable& operator=(const IExternizable&) = delete;

    // The description of the object's most derived class; the base's own
    // has the role IS_SYSTEM.
    virtual const TypeInfo* InitTypeInfo() const;
    // The server accepted the object: it keeps the server.
    virtual void OnRPC_ServerAdded(hx::smart_ptr::Ptr<RPC_Server> server);
    // The server dropped the object: it forgets the server.
    virtual void OnRPC_ServerRemoving();

    // Writes the object as a reference when the label's destination holds
    // it, else in full; a message without a label always in full.
    Message& Serialize(Message& message) const override;
    // Reads the object's properties into it.
    Message& Deserialize(Message& message) override;
    // The properties of type and its bases, the root base's first; constant
    // properties are not transferred.
    void RawSerialize(Message& message, const TypeInfo* type, int depth) const;
    // Reads them; a received instance name renames the object within the
    // location of its container, unless the name is invalid or the new path
    // is taken.
    void RawDeserialize(Message& message, const TypeInfo* type);

    static const TypeInfo* GetStaticTypeInfo();
    // The factory entry of the base's description: the base is never
    // created by name.
    static IExternizable* CreateClass_(const std::string& name, bool autoLifeCycle, uint32_t lifeCycleValue,
                                       uint32_t subscribeRetry);
    // Called by every class's GetStaticTypeInfo when its description is
    // complete.
    static void OnFinishReflectionSetup(TypeInfo* type);

    // InitTypeInfo, asked once and kept.
    const TypeInfo* GetTypeInfo() const;
    // The class role from the description's C_BEHAVIOUR_TRAIT, IS_UNKNOWN
    // when it has none; computed once.
    int32_t GetBehaviourTraits() const;
    // The transport properties of the object's packages, made once: the
    // parent's very record for transport class 9, else a record with the
    // class's priority.
    const hx::smart_ptr::Ptr<TransportProperties>& GetProperties() const;

    // What a class factory does after default construction: names the object
    // (path, or the current path again when path is empty) and sets its
    // life-cycle values.
    void Configure(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue, uint32_t subscribeRetry);

    // Sets path, location and instance name and renames a published object
    // at its server. False, the object keeping its path, when the server
    // refuses the new path (it is taken).
    bool SetPath(const std::string& path);
    bool SetPath(const std::string& location, const std::string& name);
    // Names the object, adopts a parent and a server from the calling
    // thread's context, and publishes the object.
    void RegisterAs(const std::string& path);
    void RegisterAs(const std::string& path, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread);
    void RegisterAs(const std::string& location, const std::string& name);
    // Tree links; the pointers are not owned.
    void RegisterChild(IExternizable* child);
    void DeregisterChild(IExternizable* child);
    void RemoveParent(IExternizable* parent);
    // The object or an ancestor has that instance name / qualified class name.
    bool IsOwnedByObject(const std::string& name) const;
    bool IsOwnedByType(const std::string& className) const;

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
    // Splits a method name into "On", body and "Event" (1), "Request" (2)
    // or "Response" (4); other names give 8 and empty outputs. prefix is
    // left as passed for a request without "On".
    static int32_t SplitFooType(std::string& prefix, std::string& body, std::string& suffix,
                                const std::string& methodName);

    // Runs the method of that name (its own class's or a base's) with the
    // arguments the message holds; a request makes the sender the object's
    // default destination. sl_UnknownMethod when the class has no such method
    // and OnFailedLocalInvoke does not take it.
    hx::ErrorID LocalInvoke(const std::string& method, Message& message);
    // True when the class handled a method its description lacks.
    virtual bool OnFailedLocalInvoke(const std::string& method, Message& message);
    // Writes a call of method to the label's channels and sends it; an object
    // without a server sends nothing. The label is finished in place.
    template <class PMF, class... Args>
    void RemoteInvoke(const AdressLabel& label, PMF method, const Args&... args);
    // Hands a written call to the server, with the object's transport
    // properties unless the message carries its own; false without a server.
    bool TrySendMessage(const AdressLabel& label, XmlMessage& message);
    // The calling thread is invoking a request.
    bool IsWithinRequestContext() const;
    // The object has no working thread or the calling thread is it.
    bool IsWithinWorkingContext() const;
    // The server's lock (its domain lock); null without a server.
    const hx::threading::Lockable* GetDomainLock() const;

    // Arms the private timer to fire count times, period milliseconds
    // apart; a count of 0 cancels it. sl_ServerNotFound without a server.
    hx::ErrorID SetTimerEvent(uint32_t period, uint32_t count);
    // The server's timer entry came due: OnTimerEvent with the count left,
    // then armed again while the count is not 0.
    void OnPrivateTimerEvent();
    virtual void OnTimerEvent(uint32_t count);

    // Emits mLocalInvokeEvent when the scope ends, holding the object (when
    // counted pointers hold it) until then.
    class TriggerLocalInvokeEventOnExit {
    public:
        TriggerLocalInvokeEventOnExit(IExternizable* object, const std::string* method);
        ~TriggerLocalInvokeEventOnExit();
        TriggerLocalInvokeEventOnExit(const TriggerLocalInvokeEventOnExit&) = delete;
        TriggerLocalInvokeEventOnExit& operator=(const TriggerLocalInvokeEventOnExit&) = delete;

    private:
        hx::smart_ptr::Ptr<IExternizable> mHold;
        IExternizable* mObject;
        const std::string* mMethod;
    };

    // Emitted after each local invocation with the object and the method.
    hx::delegate::signal2<IExternizable*, std::string, void, true> mLocalInvokeEvent;

    // Construction trace bits: the constructor's start bit, moved up by 8
    // when it finished; then the destructor's.
    static constexpr uint32_t kDestructionStarted = 0x200000;
    static constexpr uint32_t kDestructionDetached = 0x400000;
    // mTimerKey before the first SetTimerEvent.
    static constexpr uint64_t kNoTimerKey = ~uint64_t{0};

    uint32_t mConstructionTrace = 0;
    hx::smart_ptr::Ptr<RPC_Server> mRpcServer;
    mutable std::atomic<const TypeInfo*> mTypeInfo{nullptr};
    std::string mLocation;      // empty or ending with "/"
    std::string mInstanceName;  // the path's last component
    std::string mPath;          // mLocation followed by mInstanceName
    bool mAutoLifeCycle = false;
    int32_t mSubscribtionState = 1;
    // The channel of the remote object this object is an image of; -2 none.
    int32_t mBoundChannel = -2;
    int32_t mStateTime = 0;  // calendar seconds of the last state change
    hx::ErrorID mStateError = hx::NoError;
    // Peers that receive the object's events, peers registered but not yet
    // sent its state, peers told when the subscription ends, peers awaiting
    // the answer to their subscription.
    SortedSharedSections mSubscribers;
    SortedSharedSections mWeakSubscribers;
    SortedSharedSections mConfirmedSubscribers;
    SortedSharedSections mRequestingSubscribers;
    // The channel answers go to; -2 none.
    int32_t mDefaultDestination = -2;
    int32_t mNumberClientSubscribers = 0;
    std::set<IExternizable*> mChildren;
    IExternizable* mParent = nullptr;
    int32_t mMinimumBitMaskSize = 0;
    // Low half: connected to the server's channel signals; high half: asked
    // to be while there was no server.
    uint32_t mChannelEventSubscriptions = 0;
    uint32_t mLifeCycleValue = 0;
    uint32_t mSubscribeRetry = 0;
    mutable std::atomic<int32_t> mBehaviourTraits{0};
    hx::smart_ptr::Ptr<IExternizable> mSelf;
    mutable hx::smart_ptr::Ptr<TransportProperties> mTransportProperties;
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> mWorkingThread;
    uint32_t mTimerPeriod = 0;
    uint32_t mTimerCount = 0;
    uint64_t mTimerKey = kNoTimerKey;

private:
    // The label's destination already holds the object (it is a subscriber,
    // or the bound peer of a subscribed image).
    bool IsHeldBy(const AdressLabel& label) const;
    // Constructor start bit; sets the time of the first state.
    explicit IExternizable(uint32_t startBit);
};

// What every reflected class's description build does first: the name in
// messages is the class name without its role suffix, and the role is kept
// as the class's behaviour trait.
void NameReflectedClass(TypeInfo& type);

// Orders objects by bound channel, then by path; null pointers by address.
struct SortIExternizableForPath {
    bool operator()(const IExternizable* a, const IExternizable* b) const;
};

// The object tree dump: one line for the object, then its children one step
// indented.
std::ostream& operator<<(std::ostream& os, const IExternizable& object);

template <class PMF, class... Args>
void IExternizable::RemoteInvoke(const AdressLabel& label, PMF method, const Args&... args)
{
    const hx::smart_ptr::Ptr<RPC_Server> server = mRpcServer;
    if (!server) {
        return;
    }
    // Callers build the label for this one call; it is finished in place.
    auto& target = const_cast<AdressLabel&>(label);
    OutgoingMessageContext outgoing(&target);
    bool written = false;
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
        const MethodInfo* description = target.mMethodName.empty() ? target.AddMethod(method, this) : nullptr;
        if (target.FinishAdressLabel(this, description)) {
            IExternizableAndRpcServerContext scope(this, true);
            Message::WriteCommand command(*outgoing.mMessage, target);
            if constexpr (sizeof...(Args) > 0) {
                RpcCall<PMF>::GetSignature()->SerializeArgs(*outgoing.mMessage, &args...);
            }
            written = true;
        }
    }
    if (written) {
        TrySendMessage(target, *outgoing.mMessage);
    }
}

}  // namespace sl
