#include "rpc/IExternizable.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <utility>
#include <vector>

#include "reflection/ClassVersion.h"
#include "replication/DefaultWorkerThread.h"
#include "reflection/AdressLabel.h"
#include "FullLog.h"
#include "reflection/Message.h"
#include "reflection/MethodInfo.h"
#include "reflection/PropertyInfo.h"
#include "reflection/RpcProperty.h"
#include "reflection/SerializationContext.h"
#include "reflection/SignatureInfo.h"
#include "reflection/TypeInfo.h"
#include "reflection/XmlMessage.h"
#include "rpc/PeerRights.h"
#include "log/LogManipulators.h"

namespace sl {

namespace {

using WriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

constexpr uint32_t kNamedStart = 0x2;
constexpr uint32_t kNamedWithThreadStart = 0x4;
constexpr uint32_t kThreadStart = 0x8;
constexpr uint32_t kCopyStart = 0x10;
constexpr uint32_t kDefaultStart = 0x20;
constexpr uint32_t kEmptyStart = 0x40;
// The constructor's completion bit is its start bit moved up by this.
constexpr int kCompletionShift = 8;

}  // namespace

IExternizable::IExternizable(uint32_t startBit)
    : mConstructionTrace(startBit), mStateTime(static_cast<int32_t>(std::time(nullptr)))
{
    // The server's registries hold objects without a count.
    AllowIfAlive();
}

IExternizable::IExternizable() : IExternizable(kDefaultStart)
{
    // No other thread and no server knows the object yet: its name is set
    // without its lock, which a constructor running under another object's
    // lock would otherwise take in the reverse order of a description.
    AdressLabel::SplitPath(mLocation, mInstanceName, RPC_Server::GetNewObjName("s"));
    mPath = mLocation + mInstanceName;
    mConstructionTrace |= kDefaultStart << kCompletionShift;
}

IExternizable::IExternizable(const hx::Empty&) : IExternizable(kEmptyStart)
{
    mConstructionTrace |= kEmptyStart << kCompletionShift;
}

IExternizable::IExternizable(const std::string& name) : IExternizable(kNamedStart)
{
    RegisterAs(name);
    mConstructionTrace |= kNamedStart << kCompletionShift;
}

IExternizable::IExternizable(const std::string& name, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
    : IExternizable(kNamedWithThreadStart)
{
    RegisterAs(name, thread);
    mConstructionTrace |= kNamedWithThreadStart << kCompletionShift;
}

IExternizable::IExternizable(const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
    : IExternizable(kThreadStart)
{
    mWorkingThread = thread;
    SetPath(RPC_Server::GetNewObjName("s"));
    mConstructionTrace |= kThreadStart << kCompletionShift;
}

IExternizable::IExternizable(const IExternizable& other, const std::string& name) : IExternizable(kCopyStart)
{
    bool autoLifeCycle = false;
    {
        hx::threading::ReaderLock guard(other);
        mRpcServer = other.mRpcServer;
        mSubscribtionState = other.mSubscribtionState;
        mBoundChannel = other.mBoundChannel;
        mStateTime = other.mStateTime;
        mStateError = other.mStateError;
        mSubscribers = other.mSubscribers;
        mWeakSubscribers = other.mWeakSubscribers;
        mConfirmedSubscribers = other.mConfirmedSubscribers;
        mRequestingSubscribers = other.mRequestingSubscribers;
        mDefaultDestination = other.mDefaultDestination;
        mMinimumBitMaskSize = other.mMinimumBitMaskSize;
        // Not connected to any signal yet, but asks to be when other was.
        mChannelEventSubscriptions = (other.mChannelEventSubscriptions >> 16 | (other.mChannelEventSubscriptions & 0xFFFF))
                                     << 16;
        mWorkingThread = other.mWorkingThread;
        autoLifeCycle = other.mAutoLifeCycle;
        mLifeCycleValue = other.mLifeCycleValue;
        mSubscribeRetry = other.mSubscribeRetry;
    }
    const uint32_t lifeCycleValue = std::exchange(mLifeCycleValue, 0);
    const uint32_t subscribeRetry = std::exchange(mSubscribeRetry, 0);
    SubscribeChannelEvents(false);
    Configure(name, autoLifeCycle, lifeCycleValue, subscribeRetry);
    mConstructionTrace |= kCopyStart << kCompletionShift;
}

IExternizable::~IExternizable()
{
    mConstructionTrace |= kDestructionStarted;
    LeaveServer();
    // No channel signal may reach the object while its members go, also
    // when the server did not hold it.
    disconnect_all();
    LeaveTree();
    mConstructionTrace |= kDestructionDetached;
}

void IExternizable::LeaveTree()
{
    // Parent and children are told without the own lock held: each takes its
    // own, and holding two objects' locks at once would order them both ways.
    std::set<IExternizable*> children;
    IExternizable* parent = nullptr;
    {
        WriteGuard guard(this);
        children.swap(mChildren);
        parent = std::exchange(mParent, nullptr);
    }
    for (IExternizable* child : children) {
        child->RemoveParent(this);
    }
    if (parent) {
        parent->DeregisterChild(this);
    }
}

void IExternizable::LeaveServer()
{
    const hx::smart_ptr::Ptr<RPC_Server> server = mRpcServer;
    OnShutDownChannels(AdressLabel::kEveryChannelAtOnce, hx::sl_DeleteObjectHome, true, true);
    SetTimerEvent(0, 0);
    // The removal waits, under the server's lock, for a call dispatched to
    // the object on another thread, and tells the object.
    if (server && !mPath.empty()) {
        server->RemoveObject(this);
    }
    // An object that knows the server without being held there (a copy, or
    // one whose path another object holds) is told here: it may still be
    // connected to the server's channel signals.
    if (server && GetRpcServer() == server) {
        OnRPC_ServerRemoving();
    }
}

const TypeInfo* IExternizable::InitTypeInfo() const
{
    return GetStaticTypeInfo();
}

const TypeInfo* IExternizable::GetStaticTypeInfo()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*location, [](TypeInfo& type) {
        static const ClassVersion version(ClassVersion::REFLECTED_CLASS, "IExternizable", "Revision: 1.29 $",
                                          "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.SetCustomTrait(C_BEHAVIOUR_TRAIT, IS_SYSTEM);
        type.mCreateClass = &CreateClass_;
        type.AddMethod(std::make_unique<const CopyRpcCall>());
        type.AddMethod(MethodInfo::IS_REQUEST, &IExternizable::SubscribeRequest, "SubscribeRequest");
        type.AddMethod(MethodInfo::IS_RESPONSE, &IExternizable::OnSubscribeResponse, "OnSubscribeResponse");
        type.AddMethod(MethodInfo::IS_REQUEST, &IExternizable::UnsubscribeRequest, "UnsubscribeRequest");
        type.AddMethod(MethodInfo::IS_EVENT, &IExternizable::OnUnsubscribeEvent, "OnUnsubscribeEvent");
        type.AddProperty(&IExternizable::mInstanceName, "mInstanceName");
        OnFinishReflectionSetup(&type);
    });
}

IExternizable* IExternizable::CreateClass_(const std::string&, bool, uint32_t, uint32_t)
{
    return nullptr;
}

void IExternizable::OnFinishReflectionSetup(TypeInfo*) {}

namespace {

bool HoldsChannel(const IExternizable::SortedSharedSections& peers, int32_t channel)
{
    return channel >= 0 && channel < peers.width() && peers.height() > 0 && peers.Test(channel, 0);
}

// Every channel of mask is a subscriber; an empty mask is held by any
// non-empty subscriber set.
bool HoldsMask(const IExternizable::SortedSharedSections& peers, const hx::StatBitArray& mask)
{
    if (peers.SumSetPositions() == 0) {
        return false;
    }
    for (int channel = 0; channel < mask.width() && mask.height() > 0; ++channel) {
        if (mask.Test(channel, 0) && !HoldsChannel(peers, channel)) {
            return false;
        }
    }
    return true;
}

// A constant property, or a pointer to a constant, is never transferred;
// nor is a static one: it belongs to the process, and a peer's copy of an
// object must not overwrite it.
bool IsTransferred(const PropertyInfo* property)
{
    const TypeInfo* type = property->mType;
    if (type->mTraits & (TypeInfo::IS_CONST | TypeInfo::IS_STATIC)) {
        return false;
    }
    return !((type->mTraits & TypeInfo::IS_POINTER) && type->mElementType &&
             (type->mElementType->mTraits & TypeInfo::IS_CONST));
}

}  // namespace

bool IExternizable::IsHeldBy(const AdressLabel& label) const
{
    if (label.mDestination < 0) {
        if (label.mDestinationMask && HoldsMask(mSubscribers, *label.mDestinationMask)) {
            return true;
        }
    } else if (HoldsChannel(mSubscribers, label.mDestination)) {
        return true;
    }
    if ((mSubscribtionState & 4) == 0 || mBoundChannel < 0) {
        return false;
    }
    return label.mDestination == mBoundChannel ||
           (label.mDestinationMask && mBoundChannel < label.mDestinationMask->width() &&
            label.mDestinationMask->height() > 0 && label.mDestinationMask->Test(mBoundChannel, 0));
}

Message& IExternizable::Serialize(Message& message) const
{
    RegisterBeforeWriting(message.mOutgoingLabel);
    WriteGuard guard(this);
    const TypeInfo* type = GetTypeInfo();
    if (message.mOutgoingLabel) {
        if (IsHeldBy(*message.mOutgoingLabel)) {
            Message::WriteReference reference(message, type->mXmlName, mLocation, mInstanceName);
            return message;
        }
        const_cast<IExternizable*>(this)->SetAsSynchronized(message.mOutgoingLabel, false);
    }
    Message::WriteComplexType scope(message, type->mXmlName);
    SerializationContext* context = SerializationContext::GetSerializationContext();
    context->PushCurrentObject(this);
    context->mObjectsOnTheWay.push_back(this);
    RawSerialize(message, type, 0);
    context->mObjectsOnTheWay.pop_back();
    context->mCurrentObjects.pop_back();
    return message;
}

void IExternizable::RegisterBeforeWriting(const AdressLabel* label) const
{
    auto* self = const_cast<IExternizable*>(this);
    SerializationContext* context = SerializationContext::GetSerializationContext();
    // The container adopts the object before the object's lock is taken:
    // the object in process, or the one a registration below would adopt.
    const IExternizable* container = nullptr;
    if (!context->mCurrentObjects.empty() && context->mCurrentObjects.back() != this) {
        container = context->mCurrentObjects.back();
    } else {
        hx::threading::ReaderLock guard(this);
        if (mInstanceName.empty() || !mRpcServer) {
            container = SerializationContext::GetCurrentParent(this);
        }
    }
    self->AdoptParent(const_cast<IExternizable*>(container));
    // Registered before the object's lock is taken, too: the registration
    // takes the repository's lock, under which the introspector locks
    // objects to describe them.
    std::string name;
    bool registered = false;
    {
        hx::threading::ReaderLock guard(this);
        name = mInstanceName;
        registered = mRpcServer != nullptr;
    }
    if (name.empty()) {
        self->RegisterAs(RPC_Server::GetNewObjName("s"));
    } else if (!registered) {
        self->RegisterAs(name);
    }
    RegisterHeldObjects(label);
}

void IExternizable::RegisterHeldObjects(const AdressLabel* label) const
{
    std::vector<hx::smart_ptr::Ptr<IExternizable>> held;
    {
        hx::threading::ReaderLock guard(this);
        // Written as a reference: nothing of it is written.
        if (label && IsHeldBy(*label)) {
            return;
        }
        for (const TypeInfo* type = GetTypeInfo(); type; type = type->mBaseClass) {
            for (const PropertyInfo* property : type->mPropertyList) {
                if (property->mType->mObjects && IsTransferred(property)) {
                    property->mType->mObjects(property->GetValueAddress(const_cast<IExternizable*>(this)), held);
                }
            }
        }
    }
    // Each adopted by this object, as writing it would; an object already
    // on the way (a cycle of objects that hold each other) is not again.
    // The object whose method sends is not on the way: written below its
    // holder, it would register what it holds under the holder's lock.
    SerializationContext* context = SerializationContext::GetSerializationContext();
    context->PushCurrentObject(this);
    context->mObjectsOnTheWay.push_back(this);
    for (const hx::smart_ptr::Ptr<IExternizable>& object : held) {
        const auto& onTheWay = context->mObjectsOnTheWay;
        if (std::find(onTheWay.begin(), onTheWay.end(), object.get()) == onTheWay.end()) {
            object->RegisterBeforeWriting(label);
        }
    }
    context->mObjectsOnTheWay.pop_back();
    context->mCurrentObjects.pop_back();
}

void IExternizable::RegisterArgumentObjects(const AdressLabel& label, const SignatureInfo& signature,
                                            void* const* values, size_t count) const
{
    std::vector<hx::smart_ptr::Ptr<IExternizable>> objects;
    for (size_t i = 0; i < count && i < signature.mArgumentTypes.size(); ++i) {
        if (const TypeInfo* type = signature.mArgumentTypes[i]; type && type->mObjects) {
            type->mObjects(values[i], objects);
        }
    }
    for (const hx::smart_ptr::Ptr<IExternizable>& object : objects) {
        object->RegisterBeforeWriting(&label);
    }
}

void IExternizable::RawSerialize(Message& message, const TypeInfo* type, int depth) const
{
    if (type->mBaseClass) {
        RawSerialize(message, type->mBaseClass, depth + 1);
    }
    for (const PropertyInfo* property : type->mPropertyList) {
        if (IsTransferred(property)) {
            property->mType->mSerialize(message, property->GetValueAddress(const_cast<IExternizable*>(this)));
        }
    }
}

Message& IExternizable::Deserialize(Message& message)
{
    Message::ReadComplexType scope(message);
    SerializationContext* context = SerializationContext::GetSerializationContext();
    context->PushCurrentObject(this);
    RawDeserialize(message, GetTypeInfo());
    // The sender holds the object now, as far as the kind of the call in
    // process says.
    if (!context->mCurrentMethods.empty() && context->mCurrentMethods.back()) {
        AdressLabel sender(SerializationContext::GetSender());
        sender.mMethodKind = context->mCurrentMethods.back()->mAttributes;
        SetAsSynchronized(&sender, true);
    }
    context->mCurrentObjects.pop_back();
    return message;
}

void IExternizable::RawDeserialize(Message& message, const TypeInfo* type)
{
    if (type->mBaseClass) {
        RawDeserialize(message, type->mBaseClass);
    }
    // The name belongs to the path, which the object's lock guards: it is
    // read aside and taken as a rename below.
    std::string keptName;
    {
        hx::threading::ReaderLock guard(this);
        keptName = mInstanceName;
    }
    std::string receivedName = keptName;
    for (const PropertyInfo* property : type->mPropertyList) {
        if (IsTransferred(property)) {
            void* value = property->GetValueAddress(this);
            property->mType->mDeserialize(value == &mInstanceName ? &receivedName : value, message);
        }
    }
    if (receivedName == keptName) {
        return;
    }
    const IExternizable* parent = SerializationContext::GetCurrentParent(this);
    const std::string location = parent ? parent->mLocation : std::string();
    if (!AdressLabel::IsValidName(receivedName)) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "object " << mPath << " ignores an invalid received name";
        return;
    }
    const hx::smart_ptr::Ptr<RPC_Server> server = GetRpcServer();
    if (server && server->GetIExternizableInstance(location + receivedName)) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "object " << mPath << " is not renamed onto the taken path "
                                    << location << receivedName;
        return;
    }
    RegisterAs(location, receivedName);
}

void IExternizable::OnRPC_ServerAdded(hx::smart_ptr::Ptr<RPC_Server> server)
{
    {
        // The server set itself before the object could be found through
        // it; calls may reach the object already.
        WriteGuard guard(this);
        if (mRpcServer != server) {
            mRpcServer = std::move(server);
        }
    }
    SubscribeChannelEvents(false);
}

void IExternizable::OnRPC_ServerRemoving()
{
    // During destruction the count is zero and the object must not be
    // revived by a counted reference.
    const hx::smart_ptr::Ptr<IExternizable> self = hx::smart_ptr::Ptr<IExternizable>::IfAlive(this);
    hx::smart_ptr::Ptr<RPC_Server> server;
    bool connected = false;
    {
        WriteGuard guard(this);
        server = mRpcServer;
        connected = server && (mChannelEventSubscriptions & 0xFFFF) != 0;
        if (connected) {
            // A later server connects them again.
            mChannelEventSubscriptions = 0x10000;
        }
    }
    // Outside the object's lock: a signal delivering to the object takes it.
    if (connected) {
        server->GetAddedSinkConnectorEvent().disconnect(this);
        server->GetRemovedSinkConnectorEvent().disconnect(this);
    }
    // Outside the object's lock too: the children are told, and a child's
    // lock comes before its parent's.
    OnShutDownChannels(AdressLabel::kEveryChannelAtOnce, hx::sl_ConnectionClosed, false, false);
    uint64_t timerKey = 0;
    {
        WriteGuard guard(this);
        timerKey = std::exchange(mTimerKey, 0);
        mTimerCount = 0;
        mRpcServer = nullptr;
    }
    // The server's timer entry would outlive the object: nothing cancels it
    // once the object has no server. Outside the object's lock, as the
    // server's timer takes the server's lock first.
    if (server && timerKey != 0 && timerKey != kNoTimerKey) {
        server->UnsubscribeTimer(timerKey, this);
    }
}

IExternizable::TriggerLocalInvokeEventOnExit::TriggerLocalInvokeEventOnExit(IExternizable* object,
                                                                          const std::string* method)
    : TriggerLocalInvokeEventOnExit(SerializationContext::GetSerializationContext(), object, method)
{
}

void IExternizable::TriggerLocalInvokeEventOnExit::EndKeptInvocation()
{
    // Popped first: the release may end the object, or leave it to an
    // outer invocation of it, but never to this one again.
    mContext->mInvocations.pop_back();
    mObject->ReleaseKeptCount();
}

bool IExternizable::OnLastRelease() const noexcept
{
    SerializationContext* context = SerializationContext::FindSerializationContext();
    if (context) {
        std::vector<SerializationContext::Invocation>& invocations = context->mInvocations;
        for (auto it = invocations.rbegin(); it != invocations.rend(); ++it) {
            if (it->mObject == this && !it->mKeptCount) {
                it->mKeptCount = true;
                return true;
            }
        }
    }
    // Off the server and out of the tree while every part is whole: a peer's
    // call, a parent's walk of its children or a child's look at its parent
    // finds the object whole or not at all.
    const_cast<IExternizable*>(this)->LeaveServer();
    const_cast<IExternizable*>(this)->LeaveTree();
    return false;
}

hx::ErrorID IExternizable::LocalInvoke(const std::string& method, Message& message)
{
    const TypeInfo* type = GetTypeInfo();
    const MethodInfo* description = type ? type->GetMethod(method) : nullptr;
    if (!description) {
        return OnFailedLocalInvoke(method, message) ? hx::NoError : hx::sl_UnknownMethod;
    }
    SerializationContext* context = SerializationContext::GetSerializationContext();
    const int32_t sender = context->mSenders.empty() ? SerializationContext::kNoSender : context->mSenders.back();
    if (const hx::ErrorID refused = PeerRights::Check(*this, *description, sender); refused != hx::NoError) {
        return refused;
    }
    context->PushCurrentObject(this);
    hx::ErrorID result = hx::NoError;
    {
        TriggerLocalInvokeEventOnExit event(context, this, &method);
        context->mCurrentMethods.push_back(description);
        // Answers go back to the requester. A connected peer whose request
        // may still be answered keeps its destination: another peer's
        // request only borrows it while it runs.
        const bool isRequest = (description->mAttributes & MethodInfo::IS_REQUEST) != 0;
        int32_t kept = AdressLabel::kNoChannel;
        hx::smart_ptr::Ptr<RPC_Server> server;
        if (isRequest) {
            // Under the lock: the server leaving the object forgets it under
            // the lock, while this call may run.
            WriteGuard guard(this);
            server = mRpcServer;
            if (mDefaultDestination >= 0 && mDefaultDestination != sender && server &&
                server->IsConnected(mDefaultDestination)) {
                kept = mDefaultDestination;
            }
            mDefaultDestination = sender;
        }
        result = description->Invoke(this, message);
        // The kept peer's channel may have closed while the request ran: its
        // id may go to a new peer, which must not get the old one's answers.
        if (kept != AdressLabel::kNoChannel && server->IsConnected(kept)) {
            WriteGuard guard(this);
            if (mDefaultDestination == sender) {
                mDefaultDestination = kept;
            }
        }
        context->mCurrentMethods.pop_back();
    }
    context->mCurrentObjects.pop_back();
    return result;
}

bool IExternizable::OnFailedLocalInvoke(const std::string&, Message&)
{
    return false;
}

bool IExternizable::TrySendMessage(const AdressLabel& label, XmlMessage& message)
{
    const hx::smart_ptr::Ptr<RPC_Server> server = GetRpcServer();
    if (!server) {
        return false;
    }
    if (!message.mCallProperties) {
        message.mCallProperties = GetProperties();
    }
    return server->TrySendMessage(label, message);
}

hx::ErrorID IExternizable::SetTimerEvent(uint32_t period, uint32_t count)
{
    const hx::smart_ptr::Ptr<RPC_Server> server = GetRpcServer();
    if (!server) {
        return hx::sl_ServerNotFound;
    }
    // Cancelling no timer, as every destruction does, takes no server lock:
    // a caller may hold another object's lock.
    if (count == 0) {
        hx::threading::ReaderLock guard(this);
        if (mTimerCount == 0) {
            return hx::NoError;
        }
    }
    // The server's lock first, as its timer pass takes it: the entry cannot
    // fire and be armed again between its making and its key being kept.
    hx::threading::BasicLock<hx::threading::Lockable> domain(server->GetDomainLock());
    uint64_t oldKey = 0;
    {
        WriteGuard guard(this);
        if (count == 0 && mTimerCount == 0) {
            return hx::NoError;
        }
        // The server removed the object before its lock was ours: an entry
        // there would never be cancelled, and would outlive the object.
        if (mRpcServer != server) {
            return hx::sl_ServerNotFound;
        }
        mTimerCount = count;
        mTimerPeriod = period;
        oldKey = std::exchange(mTimerKey, 0);
    }
    // A timer armed again drops its old entry: one entry per object.
    if (oldKey != 0 && oldKey != kNoTimerKey) {
        server->UnsubscribeTimer(oldKey, this);
    }
    if (count != 0) {
        const uint64_t key = server->SubscribeTimer(period, this);
        WriteGuard guard(this);
        mTimerKey = key;
    }
    return hx::NoError;
}

void IExternizable::OnPrivateTimerEvent()
{
    const hx::smart_ptr::Ptr<RPC_Server> server = GetRpcServer();
    uint32_t left = 0;
    {
        WriteGuard guard(this);
        mTimerKey = 0;
        if (mTimerCount == 0) {
            return;
        }
        left = --mTimerCount;
    }
    OnTimerEvent(left);
    uint32_t period = 0;
    {
        WriteGuard guard(this);
        if (mTimerCount == 0 || !server || mTimerKey != 0) {
            return;
        }
        period = mTimerPeriod;
    }
    const uint64_t key = server->SubscribeTimer(period, this);
    WriteGuard guard(this);
    mTimerKey = key;
}

void IExternizable::OnTimerEvent(uint32_t) {}

bool IExternizable::IsWithinRequestContext() const
{
    const std::vector<const MethodInfo*>& methods = SerializationContext::GetSerializationContext()->mCurrentMethods;
    return !methods.empty() && methods.back() && (methods.back()->mAttributes & MethodInfo::IS_REQUEST) != 0;
}

bool IExternizable::IsWithinWorkingContext() const
{
    hx::threading::ReaderLock guard(this);
    return !mWorkingThread || mWorkingThread->mThreadNumber == hx::threading::GetCurrentThreadNumber();
}

bool IExternizable::IsInvokedByPeer(const std::string& method) const
{
    const SerializationContext* context = SerializationContext::GetSerializationContext();
    return SerializationContext::GetSender() >= 0 && !context->mCurrentObjects.empty() &&
           context->mCurrentObjects.back() == this && !context->mCurrentMethods.empty() &&
           context->mCurrentMethods.back() != nullptr && context->mCurrentMethods.back()->mName == method;
}

hx::threading::ThreadObj* IExternizable::GetWorkingThread() const
{
    hx::threading::ReaderLock guard(this);
    return mWorkingThread ? mWorkingThread->mThreadObj : nullptr;
}

hx::smart_ptr::Ptr<RPC_Server> IExternizable::GetRpcServer() const
{
    hx::threading::ReaderLock guard(this);
    return mRpcServer;
}

const hx::threading::Lockable* IExternizable::GetDomainLock() const
{
    const hx::smart_ptr::Ptr<RPC_Server> server = GetRpcServer();
    return server ? &server->GetDomainLock() : nullptr;
}

const TypeInfo* IExternizable::CacheTypeInfo() const
{
    // Racing first callers all store the same description.
    const TypeInfo* type = InitTypeInfo();
    mTypeInfo.store(type, std::memory_order_release);
    return type;
}

int32_t IExternizable::GetBehaviourTraits() const
{
    int32_t traits = mBehaviourTraits.load(std::memory_order_relaxed);
    if (traits != IS_UNINITIALIZED) {
        return traits;
    }
    traits = IS_UNKNOWN;
    if (const TypeInfo* type = GetTypeInfo()) {
        if (auto it = type->mCustomTraits.find(C_BEHAVIOUR_TRAIT); it != type->mCustomTraits.end()) {
            traits = static_cast<int32_t>(it->second);
        }
    }
    mBehaviourTraits.store(traits, std::memory_order_relaxed);
    return traits;
}

const hx::smart_ptr::Ptr<TransportProperties>& IExternizable::GetProperties() const
{
    const IExternizable* parent = nullptr;
    hx::smart_ptr::Ptr<IExternizable> hold;
    {
        WriteGuard guard(this);
        if (mTransportProperties) {
            return mTransportProperties;
        }
        const TypeInfo* type = GetTypeInfo();
        const int32_t transportClass = type ? type->mTransportClass : TypeInfo::kParentTransportClass;
        // A parent whose destruction began is no longer asked: it is kept
        // whole only while this object's lock holds up its leaving the tree.
        if (transportClass == TypeInfo::kParentTransportClass && mParent && HoldForDispatch(mParent, hold)) {
            parent = mParent;
        } else {
            mTransportProperties = new TransportProperties(
                transportClass == TypeInfo::kParentTransportClass ? 0 : transportClass);
            return mTransportProperties;
        }
    }
    // The parent's lock without the own one held: a parent writes its
    // children under its lock.
    const hx::smart_ptr::Ptr<TransportProperties> inherited = parent->GetProperties();
    WriteGuard guard(this);
    if (!mTransportProperties) {
        mTransportProperties = inherited;
    }
    return mTransportProperties;
}

void IExternizable::Configure(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                              uint32_t subscribeRetry)
{
    SetPath(path.empty() ? std::string(mPath) : path);
    mAutoLifeCycle = autoLifeCycle;
    if (autoLifeCycle && (mSubscribers.SumSetPositions() != 0 || (mSubscribtionState & (4 | 2)) != 0)) {
        mSelf = this;
    }
    mLifeCycleValue = lifeCycleValue;
    mSubscribeRetry = subscribeRetry;
}

bool IExternizable::SetPath(const std::string& path)
{
    std::string location;
    std::string name;
    AdressLabel::SplitPath(location, name, path);
    return SetPath(location, name);
}

bool IExternizable::SetPath(const std::string& location, const std::string& name)
{
    const std::string newPath = location + name;
    for (;;) {
        // A published object is renamed under its server's lock, which its
        // removal and a peer's call hold too: they never find its path and
        // its entry apart.
        const hx::smart_ptr::Ptr<RPC_Server> server = GetRpcServer();
        hx::threading::BasicLock<hx::threading::Lockable> published(server ? &server->GetDomainLock() : nullptr);
        std::string oldPath;
        {
            WriteGuard guard(this);
            // Published or removed on another thread before the lock.
            if (mRpcServer != server) {
                continue;
            }
            oldPath = std::exchange(mPath, newPath);
            mLocation = location;
            mInstanceName = name;
        }
        if (oldPath.empty() || !server || server->RenameObject(oldPath, newPath, this)) {
            return true;
        }
        // No entry to move: a publication under way on another thread has set
        // the server but not yet made the entry, which takes the new path.
        if (server->GetIExternizableInstance(oldPath) != this) {
            return true;
        }
        WriteGuard guard(this);
        if (mPath == newPath) {
            AdressLabel::SplitPath(mLocation, mInstanceName, oldPath);
            mPath = oldPath;
        }
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "object " << oldPath << " keeps its path: " << newPath
                                    << " is taken";
        return false;
    }
}

std::string IExternizable::GetPath() const
{
    hx::threading::ReaderLock guard(this);
    return mPath;
}

std::string IExternizable::GetInstanceName() const
{
    hx::threading::ReaderLock guard(this);
    return mInstanceName;
}

void IExternizable::RegisterAs(const std::string& path)
{
    std::string location;
    std::string name;
    AdressLabel::SplitPath(location, name, path);
    RegisterAs(location, name);
}

void IExternizable::RegisterAs(const std::string& path, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
{
    AdoptParent(const_cast<IExternizable*>(SerializationContext::GetCurrentParent(this)));
    // The thread before the registration, which is made without the own
    // lock: calls reach the object on its thread once it is published.
    {
        WriteGuard guard(this);
        mWorkingThread = thread;
    }
    RegisterAs(path);
}

void IExternizable::RegisterAs(const std::string& location, const std::string& name)
{
    AdoptParent(const_cast<IExternizable*>(SerializationContext::GetCurrentParent(this)));
    hx::smart_ptr::Ptr<RPC_Server> server;
    bool renamed = false;
    bool published = false;
    {
        // The server under the lock too: a registration on another thread
        // sets it there.
        hx::threading::ReaderLock guard(this);
        server = mRpcServer;
        renamed = name != mInstanceName || location != mLocation;
        published = !mPath.empty() && server;
    }
    if (!server) {
        server = SerializationContext::GetCurrentRPC_Server();
    }
    // Renamed without the own lock: the rename of a published object takes
    // the server's lock and the repository's, under which the introspector
    // locks objects to describe them.
    if (renamed) {
        SetPath(location, name);
    }
    bool publish = false;
    {
        hx::threading::ReaderLock guard(this);
        publish = !published && server && !mPath.empty();
    }
    if (publish) {
        server->AssignObject(this);
    }
}

void IExternizable::AdoptParent(IExternizable* parent)
{
    if (!parent) {
        return;
    }
    {
        WriteGuard guard(this);
        if (mParent) {
            return;
        }
    }
    if (!parent->RegisterChild(this)) {
        return;
    }
    bool kept = true;
    {
        WriteGuard guard(this);
        if (!mParent) {
            mParent = parent;
        }
        kept = mParent == parent;
    }
    // Another thread gave the object a container meanwhile.
    if (!kept) {
        parent->DeregisterChild(this);
    }
}

bool IExternizable::RegisterChild(IExternizable* child)
{
    // A cycle would make every walk down the tree endless.
    for (const IExternizable* ancestor = this; ancestor; ancestor = ancestor->mParent) {
        if (ancestor == child) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "object " << child->mPath << " cannot be a child of "
                                      << mPath << ", which it holds";
            return false;
        }
    }
    WriteGuard guard(this);
    // Every peer of the parent, full or weak, becomes a weak peer of the
    // child, and the child takes the parent's subscription.
    SerializationContext* context = SerializationContext::GetSerializationContext();
    hx::StatBitArray& peers = *context->PushStatBitArray(mMinimumBitMaskSize);
    if (mMinimumBitMaskSize > 0) {
        peers.AssignUnion(0, mWeakSubscribers.Bits(), 0, 1);
        peers.AssignUnion(0, mSubscribers.Bits(), 0, 1);
    }
    if (peers.SumSetPositions() != 0) {
        child->OnEventWeakSubscribedByPeer(peers);
    }
    const int32_t state = (mSubscribtionState & STATE_SUBSCRIBED)
                              ? (mSubscribtionState & ~(STATE_SUBSCRIBED | STATE_OWN)) | STATE_PENDING
                              : mSubscribtionState & ~STATE_OWN;
    child->SetSubscribtionState(state, mBoundChannel, true, mStateError);
    mChildren.insert(child);
    context->PopStatBitArray();
    return true;
}

void IExternizable::DeregisterChild(IExternizable* child)
{
    WriteGuard guard(this);
    mChildren.erase(child);
}

void IExternizable::RemoveParent(IExternizable* parent)
{
    WriteGuard guard(this);
    if (mParent == parent) {
        mParent = nullptr;
    }
}

bool IExternizable::IsOwnedByObject(const std::string& name) const
{
    for (const IExternizable* object = this; object; object = object->mParent) {
        if (object->mInstanceName == name) {
            return true;
        }
    }
    return false;
}

bool IExternizable::IsOwnedByType(const std::string& className) const
{
    for (const IExternizable* object = this; object; object = object->mParent) {
        const TypeInfo* type = object->GetTypeInfo();
        if (type && type->GetCppName() == className) {
            return true;
        }
    }
    return false;
}

bool IExternizable::HasAskedChannel(int32_t channel) const
{
    hx::threading::ReaderLock guard(this);
    return mAskedChannels.HasChannel(channel);
}

void IExternizable::NoteAskedChannels(const AdressLabel& label)
{
    // A request to every channel asks none in particular: its answers come
    // through the subscription or the default destination.
    if (label.mDestinationMask) {
        const hx::StatBitArray& mask = *label.mDestinationMask;
        for (int channel = 0; channel < mask.width() && mask.height() > 0; ++channel) {
            if (mask.Test(channel, 0) && channel != label.mExcludedChannel) {
                NoteAskedChannel(channel);
            }
        }
    } else if (label.mDestination >= 0 && label.mDestination != label.mExcludedChannel) {
        NoteAskedChannel(label.mDestination);
    }
}

void IExternizable::NoteAskedChannel(int32_t channel)
{
    if (channel >= mAskedChannels.width()) {
        mAskedChannels.Resize(hx::Point((channel / 64 + 1) * 64, 1));
    }
    mAskedChannels.Set(channel, 0);
}

hx::threading::ThreadObj* IExternizable::GetDefaultWorkerThread()
{
    return hx::ISingleton<DefaultWorkerThread>::GetSingletonPtr();
}

hx::smart_ptr::Ptr<hx::threading::ThreadInfo> IExternizable::GetDefaultWorkerThreadInfo()
{
    hx::threading::ThreadObj* thread = GetDefaultWorkerThread();
    return thread ? thread->GetThreadInfo() : hx::smart_ptr::Ptr<hx::threading::ThreadInfo>();
}

int32_t IExternizable::SplitObjectType(std::string& base, std::string& suffix, const std::string& typeName)
{
    static constexpr std::array<std::pair<const char*, int32_t>, 4> kRoles = {{
        {cInterfaceAppendix, IS_INTERFACE},
        {cServerAppendix, IS_SERVER},
        {cProxyAppendix, IS_PROXY},
        {cClientAppendix, IS_CLIENT},
    }};
    for (const auto& [appendix, role] : kRoles) {
        const std::string_view ending(appendix);
        if (std::string_view(typeName).ends_with(ending)) {
            base = typeName.substr(0, typeName.size() - ending.size());
            suffix = ending;
            return role;
        }
    }
    base = typeName;
    suffix.clear();
    return IS_UNKNOWN;
}

int32_t IExternizable::SplitFooType(std::string& prefix, std::string& body, std::string& suffix,
                                    const std::string& methodName)
{
    const std::string_view name(methodName);
    size_t prefixLength = 0;
    int32_t kind = MethodInfo::IS_OTHER;
    if (name.starts_with(cEventPrefix)) {
        prefix = cEventPrefix;
        prefixLength = prefix.size();
        if (name.ends_with(cEventAppendix)) {
            kind = MethodInfo::IS_EVENT;
            suffix = cEventAppendix;
        }
    }
    if (kind == MethodInfo::IS_OTHER && name.ends_with(cRequestAppendix)) {
        kind = MethodInfo::IS_REQUEST;
        suffix = cRequestAppendix;
    } else if (kind == MethodInfo::IS_OTHER && prefixLength != 0 && name.ends_with(cResponseAppendix)) {
        kind = MethodInfo::IS_RESPONSE;
        suffix = cResponseAppendix;
    }
    if (kind == MethodInfo::IS_OTHER) {
        prefix.clear();
        body.clear();
        suffix.clear();
        return kind;
    }
    // "OnEvent" has a prefix and suffix that meet: the body is empty.
    const size_t end = name.size() - suffix.size();
    body = prefixLength <= end ? std::string(name.substr(prefixLength, end - prefixLength)) : std::string();
    return kind;
}

void NameReflectedClass(TypeInfo& type)
{
    std::string base;
    std::string suffix;
    const int32_t role = IExternizable::SplitObjectType(base, suffix, type.mXmlName);
    type.mXmlName = base;
    type.SetCustomTrait(IExternizable::C_BEHAVIOUR_TRAIT, static_cast<uint32_t>(role));
}

bool SortIExternizableForPath::operator()(const IExternizable* a, const IExternizable* b) const
{
    if (!a || !b) {
        return std::less<const IExternizable*>()(a, b);
    }
    if (a->mBoundChannel != b->mBoundChannel) {
        return a->mBoundChannel < b->mBoundChannel;
    }
    return a->mPath < b->mPath;
}

std::ostream& operator<<(std::ostream& os, const IExternizable& object)
{
    hx::threading::ReaderLock guard(object);
    const TypeInfo* type = object.GetTypeInfo();
    const int32_t subscribers = object.mSubscribers.SumSetPositions();
    const uint32_t firstWord =
        object.mSubscribers.width() > 0 && object.mSubscribers.height() > 0 ? object.mSubscribers.Bits().Row(0)[0] : 0;
    const int synchronized = (object.mSubscribtionState & (4 | 2)) != 0 ? 1 : 0;
    os << hx::tab << object.mPath << " <--> " << (type ? type->GetCppName() : std::string("unknown")) << "   ( "
       << subscribers << "(0x" << std::hex << subscribers << std::dec << ")" << ", " << synchronized
       << "(channel: " << object.mBoundChannel << ")" << ", " << subscribers << "(0x" << std::hex << firstWord
       << std::dec << ")" << ")" << std::endl;
    hx::LogIdent indent;
    for (const IExternizable* child : object.mChildren) {
        os << *child;
    }
    return os;
}

}  // namespace sl
