#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "reflection/AdressLabel.h"
#include "Empty.h"
#include "ErrorID.h"
#include "rpc/IExternizableAndRpcServerContext.h"
#include "reflection/ISerializable.h"
#include "Lockable.h"
#include "Signal.h"
#include "rpc/RPC_Server.h"
#include "ReaderWriterLockable.h"
#include "SmartPtr.h"
#include "replication/TransportProperties.h"
#include "reflection/Message.h"
#include "reflection/OutgoingMessageContext.h"
#include "reflection/RpcCall.h"
#include "reflection/SerializationContext.h"
#include "reflection/XmlMessage.h"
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
                      public hx::delegate::comfort::CallBack,
                      public virtual hx::smart_ptr::Obj,
                      public virtual hx::threading::ReaderWriterLockable {
public:
    // The custom trait of a type description that holds the class's role.
    static constexpr char C_BEHAVIOUR_TRAIT[] = "IEX_BEHAVIOUR_TRAIT";

    // One row of channel bits with its counts: a set of peers.
    class SortedSharedSections : public hx::StatBitArray {
    public:
        int32_t GetSetPositions() const { return SumSetPositions(); }
        bool HasChannel(int32_t channel) const
        {
            return channel >= 0 && channel < width() && height() > 0 && Test(channel, 0);
        }
        // Channels 0 to 31 as bits; 0 when no channel is set.
        uint32_t GetClientMask() const
        {
            return SumSetPositions() != 0 && width() > 0 && height() > 0 ? Bits().Row(0)[0] : 0;
        }
    };

    // Flags of the object's own subscription. The state children inherit
    // lacks STATE_OWN.
    enum SubscribtionState : int32_t {
        STATE_NOT_SUBSCRIBED = 1,
        STATE_PENDING = 2,
        STATE_SUBSCRIBED = 4,
        STATE_OWN = 8,
    };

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
    // What writing the object to the label's destination (null: no label)
    // does before it locks the object: the thread's current object adopts
    // it, and an object without a name or server joins the thread's current
    // server; so do the objects its properties point to, which it writes in
    // full. Joining takes the repository's lock, under which the server
    // locks objects: no object's lock may be held meanwhile. A class whose
    // write makes more objects join joins them here too. Called without the
    // object's lock.
    virtual void RegisterBeforeWriting(const AdressLabel* label) const;
    // The label's destination already holds the object (it is a subscriber,
    // or the bound peer of a subscribed image): it is written as a
    // reference. Under the object's lock.
    bool IsHeldBy(const AdressLabel& label) const;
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
    const TypeInfo* GetTypeInfo() const
    {
        const TypeInfo* type = mTypeInfo.load(std::memory_order_acquire);
        return type ? type : CacheTypeInfo();
    }
    // The class role from the description's C_BEHAVIOUR_TRAIT, IS_UNKNOWN
    // when it has none; computed once.
    int32_t GetBehaviourTraits() const;
    // The transport properties of the object's packages, made once: the
    // parent's very record for transport class 9, else a record with the
    // class's priority.
    const hx::smart_ptr::Ptr<TransportProperties>& GetProperties() const;

    // The one rule by which a dispatch, a timer or a removal uses an object
    // that a table of the server found without a count: hold takes a count
    // of a counted object whose count is above 0; an object nobody counts is
    // used unheld while it is registered. False when its last count went and
    // its destruction has begun: it is not used. The table's lock keeps the
    // object whole meanwhile, as its last release takes it out of every such
    // table under that lock before any of its destructors runs.
    static bool HoldForDispatch(IExternizable* object, hx::smart_ptr::Ptr<IExternizable>& hold) noexcept
    {
        hold = hx::smart_ptr::Ptr<IExternizable>::IfAlive(object);
        return hold || !object->hx::smart_ptr::Obj::DestructionBegun();
    }

    // What a class factory does after default construction: names the object
    // (path, or the current path again when path is empty) and sets its
    // life-cycle values.
    void Configure(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue, uint32_t subscribeRetry);

    // Sets path, location and instance name and renames a published object
    // at its server, under the server's lock. False, the object keeping its
    // path, when the server refuses the new path (it is taken). The server's
    // lock comes before the object's and the repository's: a published
    // object is not renamed under either.
    bool SetPath(const std::string& path);
    bool SetPath(const std::string& location, const std::string& name);
    // The path and the instance name, read under the object's lock: a rename
    // on another thread writes them.
    std::string GetPath() const;
    std::string GetInstanceName() const;
    // Names the object, adopts a parent and a server from the calling
    // thread's context, and publishes the object.
    void RegisterAs(const std::string& path);
    void RegisterAs(const std::string& path, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread);
    void RegisterAs(const std::string& location, const std::string& name);
    // Tree links; the pointers are not owned. A child that is the object
    // or one of its ancestors is refused (false).
    bool RegisterChild(IExternizable* child);
    void DeregisterChild(IExternizable* child);
    void RemoveParent(IExternizable* parent);
    // The object or an ancestor has that instance name / qualified class name.
    bool IsOwnedByObject(const std::string& name) const;
    bool IsOwnedByType(const std::string& className) const;

    // The object sent a request on channel since the channel last closed
    // for it: that peer's responses are answers. A class whose answers come
    // for calls it did not send itself widens it.
    virtual bool HasAskedChannel(int32_t channel) const;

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
    // and OnFailedLocalInvoke does not take it; sl_InsufficientRights, before
    // anything runs, when the sending peer may not make the call (PeerRights).
    hx::ErrorID LocalInvoke(const std::string& method, Message& message);
    // True when the class handled a method its description lacks.
    virtual bool OnFailedLocalInvoke(const std::string& method, Message& message);
    // Writes a call of method to the label's channels and sends it; an object
    // without a server sends nothing. The label is finished in place. The
    // objects among the arguments join the server before the object is
    // locked to write them.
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

    // ---- Subscriptions: the object's own (as an image of a remote object)
    // and its peers' (channels that receive its state and events).

    // Sets state, bound channel, state time and error; with recurse every
    // child gets the state without STATE_OWN.
    void SetSubscribtionState(int32_t state, int32_t channel, bool recurse, hx::ErrorID error);
    // Subscribes the object to its remote original on channel, or (channel
    // negative) on the channel the server's name resolution finds for its
    // path. sl_WrongState when a subscription is pending or held,
    // sl_ServerNotFound without a server or a channel.
    hx::ErrorID Subscribe(int32_t channel, bool resolve);
    hx::ErrorID Subscribe(bool resolve);
    hx::ErrorID Subscribe(const std::string& path, bool resolve);
    // Reflected request of a peer that wants the object's state and events.
    void SubscribeRequest();
    // On the working thread (re-posted there): the peer becomes a weak and
    // requesting subscriber and is sent the object's state; a peer whose
    // channel the server no longer has is dropped with a log line.
    void SubscribeRequestByPeer(int channel);
    // Reflected response to the own subscription request.
    void OnSubscribeResponse(hx::ErrorID error);
    virtual void OnSubscribe(hx::ErrorID error);
    // Sends the state ("Copy") and OnSubscribeResponse(0) to peers; a proxy
    // whose own state is not there yet first subscribes upstream.
    void SynchronizeWaitingSusbcribers(hx::StatBitArray& peers);
    // The object's state crossed the wire in a call of the label's kind:
    // marks which channels hold it now (peers become subscribers, the own
    // pending subscription is confirmed).
    void SetAsSynchronized(const AdressLabel* label, bool received);
    // Peers became subscribers / weak subscribers.
    virtual void OnEventSubscribedByPeer(const hx::StatBitArray& peers);
    virtual void OnEventWeakSubscribedByPeer(const hx::StatBitArray& peers);
    void OnEventSubscribedByPeer(int channel, bool requested);
    void OnEventWeakSubscribedByPeer(int channel, bool requested);
    // Widens the four peer sets to at least width channels (a multiple of 64).
    void AdjustMinimumBitMaskSize(int width);
    bool IsSubscribedBy(const AdressLabel* label) const;
    bool IsWeakSubscribedBy(const AdressLabel* label) const;
    bool IsAtLeastWeakSubscribedBy(const AdressLabel* label) const;
    // The label's channels hold the object: subscribers, or the bound peer
    // of a subscribed image.
    bool IsSynchronizedWith(const AdressLabel* label) const;
    int GetNumberSubscribers() const;
    int GetNumberWeakSubscribers() const;
    int GetNumberClientSubscribers() const;
    hx::StatBitArray::iterator GetFirstSubscriber() const;
    hx::StatBitArray::iterator GetLastSubscriber() const;
    // Where the reflected "Copy" ends after the state was read.
    virtual void Copy(const IExternizable& other);

    // ---- Channel shutdown and life cycle.

    // Shuts channel (-3: every channel) down for the object and its
    // children: the own subscription ends when it is the bound channel,
    // otherwise the peer is dropped from every set. notifyPeers answers
    // requesting peers and tells confirmed ones; sendUnsubscribe tells the
    // bound peer. Ends with the hook below.
    void OnShutDownChannels(int channel, hx::ErrorID error, bool sendUnsubscribe, bool notifyPeers);
    virtual void OnShutDownChannels(int channel, hx::ErrorID error);
    // Ends the own subscription. sl_ServerNotFound without a server,
    // sl_WrongState when there is none.
    hx::ErrorID Unsubscribe(hx::ErrorID error);
    // Reflected request of a peer that ends its subscription.
    void UnsubscribeRequest(hx::ErrorID error);
    // On the working thread (re-posted there): drops the peer silently.
    void UnsubscribeRequestByPeer(hx::ErrorID error, int channel);
    // Reflected event: the remote original ended the subscription.
    void OnUnsubscribeEvent(hx::ErrorID error);
    virtual void OnUnsubscribe(hx::ErrorID error);
    // Ends every subscription, telling the peers.
    void DisconnectSubscribers();
    // Connects the object to its server's channel signals (force: also when
    // nobody asked before); without a server the request waits for one.
    void SubscribeChannelEvents(bool force);
    virtual void OnAddedSinkConnector(int channel);
    // Shuts the channel down for the object.
    virtual void OnRemovedSinkConnector(int channel);
    // While on and subscribed (or with subscribers), the object holds itself;
    // the hold ends with the subscription.
    void SetAutotLifeCycle(bool on, uint32_t value);
    void SetSubscribeRetry(uint32_t value);

    // ---- Invocation.

    // RemoteInvoke with a label of the method's kind, then the method here,
    // whether or not anything was sent.
    template <class C, class... P, class... Args>
    void AllInvoke(void (C::*method)(P...), Args&&... args);
    // The thread the object works in; null when unbound.
    hx::threading::ThreadObj* GetWorkingThread() const;
    // The server holding the object; null when none. Read under the
    // object's lock, as the server sets and takes it on other threads.
    hx::smart_ptr::Ptr<RPC_Server> GetRpcServer() const;
    // The calling thread runs the reflected method of this object for a
    // peer's call (a received message, not a local caller).
    bool IsInvokedByPeer(const std::string& method) const;

    // Arms the private timer to fire count times, period milliseconds
    // apart; a count of 0 cancels it. sl_ServerNotFound without a server.
    hx::ErrorID SetTimerEvent(uint32_t period, uint32_t count);
    // The server's timer entry came due: OnTimerEvent with the count left,
    // then armed again while the count is not 0.
    void OnPrivateTimerEvent();
    virtual void OnTimerEvent(uint32_t count);

    // Emits mLocalInvokeEvent when the scope ends, and keeps the object
    // until then: a final release of the object on this thread meanwhile
    // waits for the scope's end (see OnLastRelease). A release on
    // another thread is not waited for: whoever invokes an object counted
    // elsewhere holds a count of it for the call. Lives on the calling
    // thread's stack; context is that thread's.
    class TriggerLocalInvokeEventOnExit {
    public:
        TriggerLocalInvokeEventOnExit(IExternizable* object, const std::string* method);
        TriggerLocalInvokeEventOnExit(SerializationContext* context, IExternizable* object,
                                      const std::string* method);
        ~TriggerLocalInvokeEventOnExit();
        TriggerLocalInvokeEventOnExit(const TriggerLocalInvokeEventOnExit&) = delete;
        TriggerLocalInvokeEventOnExit& operator=(const TriggerLocalInvokeEventOnExit&) = delete;

    private:
        // The end of an invocation whose object's final release it waits for.
        void EndKeptInvocation();

        SerializationContext* mContext;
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
    // The channel whose message held the object in full and so made it: the
    // object is that peer's value, reached by no other peer and giving its
    // path up to a local object. -2 for an object made here. Set before the
    // object is published, never changed after.
    int32_t mMadeByChannel = -2;
    int32_t mStateTime = 0;  // calendar seconds of the last state change
    hx::ErrorID mStateError = hx::NoError;
    // Peers that receive the object's events, peers registered but not yet
    // sent its state, peers told when the subscription ends, peers awaiting
    // the answer to their subscription.
    SortedSharedSections mSubscribers;
    SortedSharedSections mWeakSubscribers;
    SortedSharedSections mConfirmedSubscribers;
    SortedSharedSections mRequestingSubscribers;
    // Channels the object sent a request on, until they close for it.
    SortedSharedSections mAskedChannels;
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

protected:
    // Queues the call of one of the object's own methods, with copies of the
    // arguments, to the working thread, followed by a hold of the object
    // until the queue has run past it. The caller returns without waiting.
    template <class C, class... P, class... Args>
    void PostToWorkingThread(void (C::*method)(P...), const Args&... args)
    {
        PostToThread(nullptr, method, args...);
    }
    // The object's last count was let go on a thread that runs one of its
    // methods: the innermost such invocation keeps the object until it ends.
    // Otherwise the object leaves its server and its tree (LeaveServer,
    // LeaveTree) while all its parts are whole.
    bool OnLastRelease() const noexcept override;
    // Tells the subscribers that the object goes, cancels its timer and
    // takes it off its server, after a call being dispatched to it has
    // ended. The last release does it, and the destructor for an object that
    // is still there; a class whose objects nobody counts does it first in
    // its own destructor, since the server cannot tell such an object is
    // going and a peer's call would read the members that go.
    void LeaveServer();
    // Leaves the parent and lets the children go; at the last release, and
    // in the destructor for an object nobody counted.
    void LeaveTree();
    // Runs method with copies of args later on thread (null: the working
    // thread); the queued call keeps the object alive until it has run.
    // False, logged, when the thread takes no more calls.
    template <class C, class... P>
    bool PostToThread(const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread, void (C::*method)(P...),
                      typename hx::delegate::add_const_reference<P>::type... args)
    {
        return PostCall(thread, hx::delegate::MakeCrossThreadCall(static_cast<C*>(this), method, args...));
    }

private:
    // Makes parent the object's container when it has none. Called without
    // the object's lock: a parent takes its children's locks under its own.
    void AdoptParent(IExternizable* parent);
    // The objects the properties point to join before the object is locked
    // for writing; none when the label's destination holds the object.
    void RegisterHeldObjects(const AdressLabel* label) const;
    // The same for the objects among a call's arguments (values: one
    // pointer per argument of the signature), before the sender is locked
    // to write them: removing the sender from its server locks it under the
    // repository's lock, which joining takes.
    void RegisterArgumentObjects(const AdressLabel& label, const SignatureInfo& signature, void* const* values,
                                 size_t count) const;
    // Records the channels of a finished request label in mAskedChannels;
    // under the write lock.
    void NoteAskedChannels(const AdressLabel& label);
    void NoteAskedChannel(int32_t channel);
    // GetTypeInfo's first call: asks InitTypeInfo and keeps the answer.
    const TypeInfo* CacheTypeInfo() const;
    // Pins the object while the automatic life cycle is on and it is
    // subscribed or has subscribers; under the write lock.
    void HoldWhileSubscribed();
    // The channel forms of OnEventSubscribedByPeer (weak false) and
    // OnEventWeakSubscribedByPeer (weak true).
    void AddPeer(int channel, bool requested, bool weak);
    // The hold of the automatic life cycle once neither a subscription nor
    // a subscriber is left, for the caller to drop after its locks (it may
    // end the object); under the write lock.
    hx::smart_ptr::Ptr<IExternizable> ReleaseHoldWhenUnsubscribed();
    // Queues call on thread (null: the working thread), followed by a hold
    // of the object until the queue has run past it; false, logged, when the
    // thread takes no more calls.
    bool PostCall(hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread,
                  const hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>& call);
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
    const hx::smart_ptr::Ptr<RPC_Server> server = GetRpcServer();
    if (!server) {
        return;
    }
    // Callers build the label for this one call; it is finished in place.
    auto& target = const_cast<AdressLabel&>(label);
    OutgoingMessageContext outgoing(&target);
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
        const MethodInfo* description = target.mMethodName.empty() ? target.AddMethod(method, this) : nullptr;
        if (!target.FinishAdressLabel(this, description)) {
            return;
        }
        if ((target.mMethodKind & (MethodInfo::IS_EVENT | MethodInfo::IS_REQUEST)) == MethodInfo::IS_REQUEST) {
            NoteAskedChannels(target);
        }
    }
    {
        IExternizableAndRpcServerContext scope(this, true);
        if constexpr (sizeof...(Args) > 0) {
            void* const values[] = {const_cast<void*>(static_cast<const void*>(&args))...};
            RegisterArgumentObjects(target, *RpcCall<PMF>::GetSignature(), values, sizeof...(Args));
        }
        // The arguments may be the object's own fields.
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
        Message::WriteCommand command(*outgoing.mMessage, target);
        if constexpr (sizeof...(Args) > 0) {
            RpcCall<PMF>::GetSignature()->SerializeArgs(*outgoing.mMessage, &args...);
        }
    }
    TrySendMessage(target, *outgoing.mMessage);
}

template <class C, class... P, class... Args>
void IExternizable::AllInvoke(void (C::*method)(P...), Args&&... args)
{
    AdressLabel label;
    RemoteInvoke(label, method, args...);
    if (label.mMethodName.empty()) {
        label.AddMethod(method, this);
    }
    IExternizableAndRpcServerContext scope(this, true);
    TriggerLocalInvokeEventOnExit event(this, &label.mMethodName);
    // An argument the method takes by reference reaches it as passed.
    (static_cast<C*>(this)->*method)(std::forward<Args>(args)...);
}

// Inline: they run around every invocation.
inline IExternizable::TriggerLocalInvokeEventOnExit::TriggerLocalInvokeEventOnExit(SerializationContext* context,
                                                                                 IExternizable* object,
                                                                                 const std::string* method)
    : mContext(context), mObject(object), mMethod(method)
{
    mContext->mInvocations.push_back({object, false});
}

inline IExternizable::TriggerLocalInvokeEventOnExit::~TriggerLocalInvokeEventOnExit()
{
    mObject->mLocalInvokeEvent(mObject, *mMethod);
    if (mContext->mInvocations.back().mKeptCount) {
        EndKeptInvocation();
    } else {
        mContext->mInvocations.pop_back();
    }
}

// The reflected "Copy": reads the sender's state into the object itself
// and binds it to the sender, then calls Copy.
class CopyRpcCall : public RpcCall<void (IExternizable::*)(const IExternizable&)> {
public:
    CopyRpcCall();
    hx::ErrorID Invoke(IExternizable* object, Message& message) const override;
};

}  // namespace sl
