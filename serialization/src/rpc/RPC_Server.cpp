#include "rpc/RPC_Server.h"

#include <cinttypes>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "reflection/AdressLabel.h"
#include "FullLog.h"
#include "rpc/IExternizable.h"
#include "presentation/IntrospectorServer.h"
#include "rpc/NameResolution.h"
#include "rpc/ObjectRepository.h"
#include "rpc/PeerRights.h"
#include "rpc/RPCServerBios.h"
#include "rpc/RPC_ServerContext.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeInfo.h"
#include "reflection/TypeRepository.h"
#include "reflection/XmlMessage.h"
#include "replication/QoSBindings.h"
#include "log/LogManipulators.h"
#include "threading/Wait.h"
#include "time/LayerTimer.h"
#include "time/Time.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadObj.h"

namespace sl {

namespace {

using Guard = hx::threading::BasicLock<hx::threading::Lockable>;

// Per-prefix counters of generated object names, shared by every server of
// the process and never reset.
struct NameGenerator {
    hx::threading::Lockable mLock;
    std::map<std::string, int> mNext;
};

NameGenerator& GetNameGenerator()
{
    static NameGenerator* const generator = new NameGenerator();
    return *generator;
}

constexpr uint32_t kShutDownWaitMs = 10;

void SleepForShutDown(uint32_t ms)
{
    hx::threading::SleepEx(ms);
}

std::atomic<RPC_Server::WaitFunction> gShutDownWait{&SleepForShutDown};

}  // namespace

RPC_Server::RPC_Server(const std::string& name, bool rootNode, bool sendPing)
    : mTypeRepository(new TypeRepository()), mSendPing(sendPing)
{
    Construct(name, rootNode);
}

RPC_Server::RPC_Server(const std::string& name, hx::smart_ptr::Ptr<TypeRepository>& typeRepository, bool rootNode,
                       bool sendPing)
    : mTypeRepository(typeRepository), mSendPing(sendPing)
{
    Construct(name, rootNode);
}

void RPC_Server::Construct(const std::string& name, bool rootNode)
{
    for (hx::smart_ptr::Ptr<XmlMessage>& message : mIncomingMessages) {
        message = new XmlMessage();
    }
    mWriteEvent = new WriteEventType(GetWriteEvent(0));
    mIntrospector = new presentation::IntrospectorServer();
    mBios = new RPCServerBios();
    mNameResolution = new NameResolution(rootNode, name);
    mSelf = this;
    RPC_ServerContext context(mSelf, false);
    AssignObject(mBios);
    AssignObject(mNameResolution.get());
    AssignObject(mIntrospector);
    ClearStatistic();
    mLastTickMs = NowQs() / 1000;
    mLastPingMs = mLastTickMs;
    mTimerId = hx::LayerTimer::INVALID_HANDLE;
    // A process without a layer timer (the client) has no server timer.
    if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) {
        mTimerId = timer->SetTimer(hx::LayerTimer::QUEUE_LAST, 0, &RPC_Server::OnTimerEvent, this,
                                   static_cast<int>(TIMER_EVENT_PERIOD_MS * 1000u / timer->GetResolution()), nullptr,
                                   "sl::RPC_Server::RPC_Server (Line " + std::to_string(__LINE__) + ")");
    }
}

RPC_Server::~RPC_Server()
{
    ShutDown();
    // No package may reach the server while its members go.
    disconnect_all();
}

RPC_Server* RPC_Server::Create(const std::string& name, bool rootNode, bool sendPing)
{
    return new RPC_Server(name, rootNode, sendPing);
}

RPC_Server* RPC_Server::Create(const std::string& name, hx::smart_ptr::Ptr<TypeRepository>& typeRepository,
                               bool rootNode, bool sendPing)
{
    return new RPC_Server(name, typeRepository, rootNode, sendPing);
}

void RPC_Server::Destroy(RPC_Server*& server)
{
    if (!server) {
        return;
    }
    server->ShutDown();
    // Under the lock, as a late package reads it; the last holder deletes
    // the server, and this may be that release, after the lock.
    hx::smart_ptr::Ptr<RPC_Server> self;
    {
        Guard guard(*server);
        self = std::move(server->mSelf);
    }
    server = nullptr;
}

void RPC_Server::ShutDown()
{
    if (mTimerId != hx::LayerTimer::INVALID_HANDLE) {
        if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) {
            timer->KillTimer(mTimerId, nullptr);
        }
    }
    // The objects removed are held until the lock is let go: one that only
    // held itself lets go when told, and its end may join a thread that
    // waits for the lock.
    std::vector<hx::smart_ptr::Ptr<IExternizable>> removed;
    {
        Guard guard(*this);
        RemoveAllObjects(removed);
    }
    removed.clear();
    // Calls that other threads began on the removed objects end meanwhile.
    gShutDownWait.load(std::memory_order_acquire)(kShutDownWaitMs);
    // A subscription under way on another thread may still use it: it goes
    // with the last holder, after the lock.
    hx::smart_ptr::Ptr<NameResolution> names;
    Guard guard(*this);
    mShutDown.store(true, std::memory_order_release);
    // Each built-in object was told and holds no reference to the server.
    delete mBios;
    mBios = nullptr;
    names = std::move(mNameResolution);
    delete mIntrospector;
    mIntrospector = nullptr;
}

void RPC_Server::RemoveAllObjects(std::vector<hx::smart_ptr::Ptr<IExternizable>>& removed)
{
    while (mIntrospector) {
        std::string path;
        IExternizable* object = nullptr;
        {
            hx::threading::ReaderLock read(*mIntrospector);
            if (mIntrospector->empty()) {
                break;
            }
            path = mIntrospector->begin()->first;
            object = mIntrospector->begin()->second;
        }
        if (!object) {
            mIntrospector->RemoveObject(path);
            continue;
        }
        hx::smart_ptr::Ptr<IExternizable> hold;
        TellRemoved(object, hold);
        removed.push_back(std::move(hold));
        mIntrospector->RemoveObject(path);
    }
}

RPC_Server::WaitFunction RPC_Server::SetShutDownWait(WaitFunction wait)
{
    return gShutDownWait.exchange(wait ? wait : &SleepForShutDown, std::memory_order_acq_rel);
}

std::string RPC_Server::LoggedName(const std::string& text)
{
    static constexpr size_t kMaxLength = 256;
    return hx::EscapeLogText(text, kMaxLength);
}

uint64_t RPC_Server::NowQs()
{
    // The layer timer's clock, so that ticks, pings and timings agree.
    const hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr();
    return timer ? timer->Now() : hx::time::time_qs();
}

void RPC_Server::Attach(uint16_t port, SinkConnector& sink,
                        const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>* thread)
{
    Guard guard(*this);
    Guard sinkGuard(sink);
    const int id = sink.mSinkId;
    if (id >= mConnectedClientsMask.width()) {
        mConnectedClientsMask.Resize(hx::Point(id + 16, 1));
    }
    mSinkConnectorList.insert(&sink);
    mConnectedClientsMask.Set(id, 0);
    const WriteEventType writeEvent = GetWriteEvent(port);
    if (thread) {
        writeEvent.connect(port, &sink, &SinkConnector::WriteEventProxy, *thread);
    } else {
        writeEvent.connect(port, &sink, &SinkConnector::WriteEventProxy);
    }
}

hx::ErrorID RPC_Server::ConnectSink_wo_Notifying(uint16_t port, SinkConnector& sink)
{
    Attach(port, sink, nullptr);
    return hx::NoError;
}

hx::ErrorID RPC_Server::ConnectSink_wo_Notifying(uint16_t port, SinkConnector& sink,
                                                 const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
{
    Attach(port, sink, &thread);
    return hx::NoError;
}

hx::ErrorID RPC_Server::Notifying(uint16_t, SinkConnector& sink)
{
    Guard guard(*this);
    Guard sinkGuard(sink);
    mAddedSinkConnectorEvent(sink.mSinkId);
    return hx::NoError;
}

hx::ErrorID RPC_Server::Notifying(uint16_t port, SinkConnector& sink,
                                  const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&)
{
    return Notifying(port, sink);
}

hx::ErrorID RPC_Server::ConnectSink(uint16_t port, SinkConnector& sink)
{
    Guard guard(*this);
    Guard sinkGuard(sink);
    ConnectSink_wo_Notifying(port, sink);
    return Notifying(port, sink);
}

hx::ErrorID RPC_Server::ConnectSink(uint16_t port, SinkConnector& sink,
                                    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
{
    Guard guard(*this);
    Guard sinkGuard(sink);
    ConnectSink_wo_Notifying(port, sink, thread);
    return Notifying(port, sink, thread);
}

void RPC_Server::DisconnectSink(uint16_t port, SinkConnector& sink)
{
    // Detached before any lock, so that no new emission reaches the sink.
    GetWriteEvent(port).disconnect(port, &sink);
    bool removed = false;
    {
        Guard guard(*this);
        Guard sinkGuard(sink);
        if (mSinkConnectorList.erase(&sink) == 0) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "try to disconnect an not connected service: 0x" << std::hex
                                      << port;
        } else {
            mConnectedClientsMask.Reset(sink.mSinkId, 0);
            removed = true;
        }
    }
    if (removed) {
        mRemovedSinkConnectorEvent(sink.mSinkId);
    }
}

void RPC_Server::DisconnectAll(uint16_t port)
{
    // One sink at a time, each detached without the server lock: detaching
    // waits for the sends under way, whose sinks may need the lock to end.
    for (;;) {
        SinkConnector* sink = nullptr;
        {
            Guard guard(*this);
            if (mSinkConnectorList.empty()) {
                return;
            }
            sink = *mSinkConnectorList.begin();
        }
        DisconnectSink(port, *sink);
    }
}

void RPC_Server::ConnectBoth(SinkConnector& sink, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>* sinkThread,
                             SourceConnector& source,
                             const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>* sourceThread)
{
    Guard guard(*this);
    Guard sinkGuard(sink);
    SinkConnector& self = *this;
    if (sinkThread) {
        ConnectSink_wo_Notifying(0, sink, *sinkThread);
    } else {
        ConnectSink_wo_Notifying(0, sink);
    }
    if (sourceThread) {
        source.ConnectSink_wo_Notifying(0, self, *sourceThread);
    } else {
        source.ConnectSink_wo_Notifying(0, self);
    }
    if (sinkThread) {
        Notifying(0, sink, *sinkThread);
    } else {
        Notifying(0, sink);
    }
    if (sourceThread) {
        source.Notifying(0, self, *sourceThread);
    } else {
        source.Notifying(0, self);
    }
}

void RPC_Server::Connect(SinkConnector& sink, SourceConnector& source)
{
    ConnectBoth(sink, nullptr, source, nullptr);
}

void RPC_Server::Connect(SinkConnector& sink, SourceConnector& source,
                         const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
{
    ConnectBoth(sink, nullptr, source, &thread);
}

void RPC_Server::Connect(SinkConnector& sink, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& sinkThread,
                         SourceConnector& source, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& sourceThread)
{
    ConnectBoth(sink, &sinkThread, source, &sourceThread);
}

void RPC_Server::Disconnect(SinkConnector& sink, SourceConnector& source)
{
    DisconnectSink(0, sink);
    source.DisconnectSink(0, *this);
}

bool RPC_Server::IsConnected(int channel) const
{
    Guard guard(*this);
    return channel >= 0 && channel < mConnectedClientsMask.width() && mConnectedClientsMask.height() > 0 &&
           mConnectedClientsMask.Test(channel, 0);
}

int RPC_Server::Subscribe(const IExternizable* object, bool resolve)
{
    hx::smart_ptr::Ptr<NameResolution> resolution;
    {
        Guard guard(*this);
        resolution = mNameResolution;
    }
    return resolution ? resolution->Subscribe(object, resolve) : AdressLabel::kNoChannel;
}

uint32_t RPC_Server::GetPendingBytes(PriorityLevel) const
{
    return 0;
}

std::pair<uint32_t, uint32_t> RPC_Server::GetOutgoingBandwidth() const
{
    return {0, 0};
}

void RPC_Server::WriteEvent(Package& package)
{
    // A command may destroy the server: it is held until its lock is let go.
    hx::smart_ptr::Ptr<RPC_Server> self;
    // Declared before the guard: the objects' ends come after it.
    std::vector<hx::smart_ptr::Ptr<IExternizable>> held;
    Guard guard(*this);
    self = mSelf;
    if (!mBios || !mIntrospector || !mNameResolution || !package) {
        return;
    }
    if (mDispatchDepth >= kMaxDispatchDepth) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "dropped a package nested " << mDispatchDepth
                                  << " dispatches deep";
        return;
    }
    XmlMessage& message = *mIncomingMessages[static_cast<size_t>(mDispatchDepth++)];
    RPC_ServerContext context(self, false);
    SerializationContext* threadContext = SerializationContext::GetSerializationContext();
    threadContext->mSenders.push_back(package->mSenderId);
    ++mReceivedMessages;
    mReceivedBytes += package->size() + package->mSecondList.size();

    message.mTypeRepository = mTypeRepository;
    message.Initialize(*package, this);
    while (message.HasCurrentElement()) {
        Message::ReadCommand command(message);
        if (!command.mCommandValid) {
            continue;
        }
        // A command before may have shut the server down.
        if (!mIntrospector || !mNameResolution) {
            break;
        }
        const uint64_t start = NowQs();
        Dispatch(message, command.mCommandReference, command.mCommandMethod, command.mCommandIsStatic);
        const uint64_t elapsed = NowQs() - start;
        if (elapsed > 8u * MAX_TIME_WITHIN_RPC_QS) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "call to " << LoggedName(command.mCommandReference) << "::"
                                      << LoggedName(command.mCommandMethod) << " last for " << elapsed << "qs, max. "
                                      << MAX_TIME_WITHIN_RPC_QS << " are allowed!";
        }
    }
    threadContext->mSenders.pop_back();
    if (--mDispatchDepth == 0) {
        held.swap(mDispatchHolds);
    }
}

void RPC_Server::Dispatch(XmlMessage& message, const std::string& reference, const std::string& method,
                          bool isStatic)
{
    if (isStatic) {
        DispatchStatic(message, reference, method);
        return;
    }
    const std::string path = AdressLabel::CutPrefixPathSegment(GetNetworkAddress(), reference);
    IExternizable* object = mIntrospector->GetIExternizableInstance(path);
    if (!object) {
        object = FindBySenderPath(path, method);
    }
    if (!object) {
        ++mFailedCalls;
        mNameResolution->HandleMissingObject(path, method);
        return;
    }
    // The repository does not count its objects, and the invocation counts
    // nothing either: a counted object is held here, so that its owners
    // letting go on another thread cannot end it while its method runs.
    // Every removal takes the server's lock, which keeps the object
    // registered, and so its memory, but one whose last count went
    // elsewhere may be half destroyed.
    hx::smart_ptr::Ptr<IExternizable> hold;
    if (!IExternizable::HoldForDispatch(object, hold)) {
        ++mFailedCalls;
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "call to " << LoggedName(path) << "::" << LoggedName(method)
                                    << " dropped: the object is being destroyed";
        mNameResolution->HandleMissingObject(path, method);
        return;
    }
    const hx::ErrorID invoked = object->LocalInvoke(method, message);
    // The call may have left this the last count.
    HoldUntilDispatchEnds(std::move(hold));
    if (invoked != hx::NoError) {
        ++mFailedCalls;
        // A refused call is no missing method: the refusal was logged, and
        // the peer learns nothing from an answer. The invoked method may have
        // shut the server down.
        if (invoked != hx::sl_InsufficientRights && mNameResolution) {
            mNameResolution->HandleMissingMethod(path, method);
        }
    }
}

void RPC_Server::DispatchStatic(XmlMessage& message, const std::string& reference, const std::string& method)
{
    const TypeInfo* type = mTypeRepository ? mTypeRepository->GetType(reference) : nullptr;
    if (!type) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "could not find entry point for: " << LoggedName(reference) << "::"
                                  << LoggedName(method);
        mNameResolution->HandleMissingType(reference, method);
        return;
    }
    // A member called without its object would run on nothing, and a peer
    // reaches only the static functions of the roles it may address.
    const MethodInfo* description = type->GetMethod(method);
    if (!description || !description->mSignature->mIsStatic || !PeerRights::MayCallStatic(*type)) {
        ++mFailedCalls;
        mNameResolution->HandleMissingMethod(reference, method);
        return;
    }
    if (description->Invoke(nullptr, message) != hx::NoError) {
        ++mFailedCalls;
    }
}

IExternizable* RPC_Server::FindBySenderPath(const std::string& path, const std::string& method) const
{
    // Events and responses name their object with the sending node's address
    // in front; such a call reaches the object of the last segment here,
    // unless the path names a node that the sender is not: another node's
    // name, or a name no route has (see NameResolution::IsNodeOfChannel).
    std::string location;
    std::string name;
    AdressLabel::SplitPath(location, name, path);
    if (location.empty()) {
        return nullptr;
    }
    const int sender = SerializationContext::GetSender();
    if (sender >= 0 && !mNameResolution->IsNodeOfChannel(path, sender)) {
        return nullptr;
    }
    IExternizable* object = mIntrospector->GetIExternizableInstance(name);
    const TypeInfo* type = object ? object->GetTypeInfo() : nullptr;
    const MethodInfo* description = type ? type->GetMethod(method) : nullptr;
    const bool answer = description && (description->mAttributes & (MethodInfo::IS_EVENT | MethodInfo::IS_RESPONSE));
    return answer ? object : nullptr;
}

bool RPC_Server::TrySendMessage(const AdressLabel& label, XmlMessage& message)
{
    if (mShutDown.load(std::memory_order_acquire) || message.mCommandDepth != 0) {
        return false;
    }
    const hx::smart_ptr::Ptr<TransportProperties> properties = message.mCallProperties;
    Package package = message.GetBinaryPackage();
    const uint64_t size = package->size() + package->mSecondList.size();
    package->mSenderId = mSinkId;
    package->mMessageProperties = properties;
    message.Clear();

    const hx::StatBitArray* mask = label.mDestinationMask;
    if (mask && mask->SumSetPositions() > 0) {
        (*mWriteEvent)(mask->Bits(), label.mExcludedChannel, package);
    } else if (label.mDestination == AdressLabel::kNoChannel || label.mDestination == label.mExcludedChannel) {
        return true;
    } else {
        (*mWriteEvent)(label.mDestination, package);
    }
    const int32_t kind = label.mMethodKind;
    if (kind & MethodInfo::IS_EVENT) {
        ++mSentEvents;
    } else if (kind & MethodInfo::IS_REQUEST) {
        ++mSentRequests;
    } else if (kind & MethodInfo::IS_RESPONSE) {
        ++mSentResponses;
    } else {
        ++mSentOtherCalls;
    }
    mSentBytes += size;
    ++mSentMessages;
    return true;
}

uint64_t RPC_Server::SubscribeTimer(uint32_t delayMs, IExternizable* object)
{
    Guard guard(*this);
    // At least one millisecond on: an entry made by a handler is never due
    // in the pass that runs it.
    const uint64_t key = mLastTickMs + std::max<uint32_t>(delayMs, 1);
    mPrivateTimers.emplace(key, object);
    return key;
}

void RPC_Server::UnsubscribeTimer(uint64_t key, const IExternizable* object)
{
    Guard guard(*this);
    auto [first, last] = mPrivateTimers.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (it->second == object) {
            mPrivateTimers.erase(it);
            return;
        }
    }
}

void RPC_Server::OnTimerEvent(void* server, const uint64_t& now)
{
    auto* self = static_cast<RPC_Server*>(server);
    // A handler may destroy the server: it is held until its lock is let go.
    hx::smart_ptr::Ptr<RPC_Server> hold;
    // The timer thread holds the timer's callback lock here, and a thread
    // that holds the server lock may be killing this timer, which waits for
    // that lock (a dispatched call that ends the server). Waiting for the
    // server lock would deadlock: a busy server has its pass on a later tick.
    std::unique_lock<const hx::threading::Lockable> guard(self->GetDomainLock(), std::try_to_lock);
    if (!guard.owns_lock()) {
        return;
    }
    hold = self->mSelf;
    self->SendPingWhenDue(now / 1000);
    self->FirePrivateTimers(now / 1000);
}

void RPC_Server::SendPingWhenDue(uint64_t nowMs)
{
    // ShutDown kills this timer before the built-in object goes.
    if (!mSendPing || nowMs < mLastPingMs + PING_PERIOD_MS) {
        return;
    }
    if (mBios) {
        mBios->SendPing();
    }
    mLastPingMs = nowMs;
}

void RPC_Server::FirePrivateTimers(uint64_t nowMs)
{
    mLastTickMs = nowMs;
    // One entry at a time: a handler may cancel the entries of others.
    while (!mPrivateTimers.empty() && mPrivateTimers.begin()->first <= nowMs) {
        IExternizable* object = mPrivateTimers.begin()->second;
        mPrivateTimers.erase(mPrivateTimers.begin());
        // As in a dispatch: a counted object is held while its handler runs,
        // and one whose last count went on another thread is not called.
        hx::smart_ptr::Ptr<IExternizable> hold;
        if (!IExternizable::HoldForDispatch(object, hold)) {
            continue;
        }
        object->OnPrivateTimerEvent();
    }
}

void RPC_Server::ClearStatistic()
{
    Guard guard(*this);
    for (std::atomic<uint32_t>* counter : {&mReceivedMessages, &mFailedCalls, &mSentMessages, &mSentEvents,
                                           &mSentRequests, &mSentResponses, &mSentOtherCalls}) {
        counter->store(0);
    }
    mReceivedBytes = 0;
    mSentBytes = 0;
}

void RPC_Server::AssignObject(IExternizable* object)
{
    ObjectRepository* repository = GetObjectRepository();
    if (!object || !repository) {
        return;
    }
    // The object knows its server before the repository makes it findable:
    // a peer's call may reach it at once, and dispatching reads the server.
    const hx::smart_ptr::Ptr<RPC_Server> self(this);
    hx::smart_ptr::Ptr<RPC_Server> previous;
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(object);
        previous = std::exchange(object->mRpcServer, self);
    }
    if (repository->AssignObject(object)) {
        object->OnRPC_ServerAdded(self);
        return;
    }
    std::string path;
    {
        hx::threading::ReaderLock guard(object);
        path = object->mPath;
    }
    if (DisplacePeerValue(path, *object) && repository->AssignObject(object)) {
        object->OnRPC_ServerAdded(self);
        return;
    }
    // Refused. A registration of the same object on another thread may have
    // published it meanwhile (two threads writing it first): it keeps this
    // server then, else the repository would hold an object that does not
    // know it and so never leaves it.
    if (repository->GetIExternizableInstance(path) == object) {
        return;
    }
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(object);
    if (object->mRpcServer == self) {
        object->mRpcServer = std::move(previous);
    }
}

bool RPC_Server::RemoveObject(IExternizable* object)
{
    // Declared before the guard: the object may end with it, after the lock.
    hx::smart_ptr::Ptr<IExternizable> hold;
    // Under the server's lock: a call dispatched on another thread may have
    // found the object, and its owner may end it once it is removed.
    Guard guard(*this);
    ObjectRepository* repository = GetObjectRepository();
    if (!object || !repository) {
        return false;
    }
    if (!repository->RemoveObject(object)) {
        return false;
    }
    TellRemoved(object, hold);
    return true;
}

bool RPC_Server::RemoveObject(const std::string& name)
{
    // Declared before the guard: the object may end with it, after the lock.
    hx::smart_ptr::Ptr<IExternizable> hold;
    Guard guard(*this);
    ObjectRepository* repository = GetObjectRepository();
    IExternizable* object = repository ? repository->RemoveObject(name) : nullptr;
    if (!object) {
        return false;
    }
    TellRemoved(object, hold);
    return true;
}

void RPC_Server::TellRemoved(IExternizable* object, hx::smart_ptr::Ptr<IExternizable>& hold)
{
    // Found under the server's lock, the object is whole, also one whose last
    // release is under way on another thread: that release takes it off the
    // server under this lock before any destructor runs. It is told, held
    // unless that would revive it.
    hold = hx::smart_ptr::Ptr<IExternizable>::IfAlive(object);
    object->OnRPC_ServerRemoving();
}

bool RPC_Server::RenameObject(const std::string& oldName, const std::string& newName, const IExternizable* object)
{
    ObjectRepository* repository = GetObjectRepository();
    if (!repository) {
        return false;
    }
    if (repository->RenameObject(oldName, newName, object)) {
        return true;
    }
    return object && DisplacePeerValue(newName, *object) && repository->RenameObject(oldName, newName, object);
}

bool RPC_Server::DisplacePeerValue(const std::string& path, const IExternizable& newcomer)
{
    if (newcomer.mMadeByChannel >= 0) {
        return false;
    }
    // Declared before the guard: the value may end with it, after the lock.
    hx::smart_ptr::Ptr<IExternizable> hold;
    Guard guard(*this);
    ObjectRepository* repository = GetObjectRepository();
    IExternizable* occupant = repository ? repository->GetIExternizableInstance(path) : nullptr;
    // A peer's value holds the name it wrote for that peer alone: a local
    // object registering the name is no squatter's to refuse.
    if (!occupant || occupant == &newcomer || occupant->mMadeByChannel < 0) {
        return false;
    }
    repository->RemoveObject(path);
    hx::FullLog(hx::LogWarning) << HX_LOG_POS << "the value channel " << occupant->mMadeByChannel << " sent as "
                                << LoggedName(path) << " gives its path up to a local object";
    TellRemoved(occupant, hold);
    return true;
}

void RPC_Server::HoldUntilDispatchEnds(hx::smart_ptr::Ptr<IExternizable> hold)
{
    if (hold && mDispatchDepth > 0) {
        mDispatchHolds.push_back(std::move(hold));
    }
}

ObjectRepository* RPC_Server::GetObjectRepository()
{
    return mIntrospector;
}

const ObjectRepository* RPC_Server::GetObjectRepository() const
{
    return mIntrospector;
}

std::string RPC_Server::GetNewObjName(const char* prefix)
{
    static const int64_t processId = hx::threading::GetCurrentProcessID();
    NameGenerator& generator = GetNameGenerator();
    uint32_t number = 0;
    {
        Guard guard(generator.mLock);
        number = static_cast<uint32_t>(generator.mNext[prefix]++);
    }
    char digits[48];
    std::snprintf(digits, sizeof(digits), "%" PRIx64 "_%" PRIx32, static_cast<uint64_t>(processId), number);
    return std::string(prefix) + digits;
}

std::string RPC_Server::GetNetworkAddress() const
{
    return mNameResolution ? mNameResolution->GetOwnNetworkAddress() : std::string();
}

IExternizable* RPC_Server::GetIExternizableInstance(const std::string& path) const
{
    const ObjectRepository* repository = GetObjectRepository();
    return repository ? repository->GetIExternizableInstance(path) : nullptr;
}

bool RPC_Server::Equals(const RPC_Server& other) const
{
    Guard mine(*this);
    Guard theirs(other);
    if (!mIntrospector || !other.mIntrospector) {
        return mIntrospector == other.mIntrospector;
    }
    return static_cast<const ObjectRepository&>(*mIntrospector).Equals(*other.mIntrospector);
}

IExternizable* GetObjectPtr(const std::string& path)
{
    const hx::smart_ptr::Ptr<RPC_Server> server = SerializationContext::GetCurrentRPC_Server();
    if (!server) {
        return nullptr;
    }
    const std::vector<const IExternizable*>& objects = SerializationContext::GetSerializationContext()->mCurrentObjects;
    if (objects.empty() || !objects.back()) {
        return server->GetIExternizableInstance(path);
    }
    const IExternizable* current = objects.back();
    std::string location;
    {
        hx::threading::ReaderLock guard(current);
        location = current->mLocation;
    }
    return server->GetIExternizableInstance(AdressLabel::MergePath(location, path));
}

std::ostream& operator<<(std::ostream& os, const RPC_Server& server)
{
    Guard guard(server);
    const hx::StatBitArray& mask = server.mConnectedClientsMask;
    const uint32_t firstWord = mask.width() > 0 && mask.height() > 0 ? mask.Bits().Row(0)[0] : 0;
    os << "dump RPCServer, own id: " << server.mSinkId << ", on transport layer connected to: 0x" << std::hex
       << firstWord << std::dec << std::endl;
    hx::LogIdent indent;
    if (server.mIntrospector) {
        os << static_cast<const ObjectRepository&>(*server.mIntrospector);
    }
    return os;
}

}  // namespace sl
