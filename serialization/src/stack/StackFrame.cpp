#include "stack/StackFrame.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <string_view>
#include <tuple>

#include "FullLog.h"
#include "HeavyBarrier.h"
#include "log/LogManipulators.h"
#include "presentation/HandshakeRecords.h"
#include "stack/BandwidthOptions.h"
#include "threading/ThreadObj.h"
#include "threading/ThreadPool.h"
#include "threading/Wait.h"
#include "time/LayerTimer.h"

namespace sl {

namespace stack_frame {

// Log readers know these lines by the frame's historical positions.
constexpr char kFramePath[] = "serialization/src/BottomStack";
constexpr int kListenFailedLine = 1124;
constexpr int kAcceptFailedLine = 1168;
constexpr int kNewStackAcceptFailedLine = 1219;
constexpr int kReadFailedLine = 1407;
constexpr int kReadTimerLine = 1426;
constexpr int kUnknownServiceLine = 1669;
constexpr char kReadFinishSignature[] =
    "static void sl::BottomStack<t_layer>::OnReadFinish(hx::ErrorID, hx::smart_ptr::Ptr<sl::SerialScatterGather>&, "
    "void*)";

// The read timer delivers within 20 ms.
constexpr uint32_t kReadTimerQs = 20000;
// How often a connect under way looks at its deadline.
constexpr uint32_t kConnectCheckQs = 100000;
constexpr uint32_t kListenStepMs = 500;
constexpr uint32_t kConnectStepMs = 100;
constexpr uint32_t kTeardownEventStepMs = 500;
constexpr uint64_t kTeardownCloseMs = 2500;
constexpr uint64_t kBandwidthRefreshMs = 1000;
// The roles of the stacks a listening stack accepts.
constexpr int32_t kFirstServerRole = 4;
constexpr int32_t kFurtherServerRole = 5;

// The property text as the owner gets it: key material is kept by the frame
// and the layers and goes no further.
std::string WithoutKeyMaterial(const std::string& properties)
{
    return hx::commandLineInterface::withoutOptions(properties,
                                                    {"pwdDevKey", "pwdSalt", "netLayerCryptoKey", "netLayerIV"});
}

StackFrame* StackOfContext(void* stack)
{
    return static_cast<StackFrame*>(static_cast<ControlConnector*>(stack));
}

// The event of one notification's queued deliveries, and whether the
// emission that counts them on it is still under way. Only the event is
// touched once the emission is over: a slot may have ended the stack.
class PendingEvent : public hx::threading::CountableEvent {
public:
    std::atomic<bool> mEmitting{true};
};

// A slot that runs as a queued operation holds its own tick of the event
// until it returns: when it calls back into the stack, it waits only for
// the others.
int32_t OwnTicks(const hx::smart_ptr::Ptr<hx::threading::CountableEvent>& event)
{
    return hx::threading::ThreadObj::RunningCompletion() == event.get() ? 1 : 0;
}

bool HasOutstanding(const hx::smart_ptr::Ptr<hx::threading::CountableEvent>& event)
{
    return event && event->GetRemainingTicks() > OwnTicks(event);
}

int PackageLevel(const SerialScatterGather& package)
{
    return std::clamp(package.GetPriority(), 0, kPriorityLevels - 1);
}

uintptr_t AcceptedKey(const ControlConnector* stack)
{
    return reinterpret_cast<uintptr_t>(stack);
}

// Two digits a byte; a last odd digit is not used. False, with out
// unchanged, when a digit of a used pair is none.
bool DecodeHexPairs(const std::string& text, std::vector<unsigned char>& out)
{
    return HandshakeRecords::FromHex(std::string_view(text).substr(0, text.size() & ~size_t{1}), out);
}

// For counters that change only under one lock and are read without it: a
// plain load and store, no locked instruction.
[[gnu::always_inline]] inline void AddUnderLock(std::atomic<uint64_t>& counter, uint64_t delta)
{
    counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}
[[gnu::always_inline]] inline void SubtractUnderLock(std::atomic<uint64_t>& counter, uint64_t delta)
{
    counter.store(counter.load(std::memory_order_relaxed) - delta, std::memory_order_relaxed);
}

// Versions of port tables, unique in the process: a cached entry never
// matches a table that lost an entry since, nor another stack's.
std::atomic<uint64_t> gPortTableVersions{1};

uint64_t NextPortTableVersion()
{
    return gPortTableVersions.fetch_add(1, std::memory_order_relaxed);
}

// The port records this thread attached last, each valid while its table's
// version stays: a sender writes on the same few ports of the same stacks
// package after package, and needs no table lock for them. A slot counts
// its record, so a record outlives its entry until the slot is reused; a
// version is never reused, so an entry of a stack that ended never matches.
struct CachedPortRecord {
    const void* mTable = nullptr;
    uint64_t mVersion = 0;
    uint16_t mPort = 0;
    hx::smart_ptr::Ptr<TransportProperties> mRecord;
};
constexpr size_t kCachedPortRecords = 4;
// Tells the reporting threads apart, as the read run's bias.
constinit thread_local char tReporterTag = 0;
// The read run's bias once it has none.
constexpr char kNoRunBias = 0;

thread_local std::array<CachedPortRecord, kCachedPortRecords> tPortRecords;
thread_local size_t tNextPortRecord = 0;

}  // namespace stack_frame

using namespace stack_frame;

StackFrame::StackFrame() : mPortTableVersion(NextPortTableVersion())
{
    mPropertyParser.addArgument(SET_OUT_BANDWIDTH, "", hx::CL_SINGLE_OCCURRENCE, hx::cLArgInteger(0, 1, 0),
                                hx::cLArgInteger(-1), hx::cLArgInteger(-1));
    mPropertyParser.addArgument(SET_IN_BANDWIDTH, "", hx::CL_SINGLE_OCCURRENCE, hx::cLArgInteger(-1),
                                hx::cLArgInteger(-1));
    mPropertyParser.addArgument(LATENCY, "", hx::CL_SINGLE_OCCURRENCE, hx::cLArgInteger(-1));
}

// ---- control operations

hx::ErrorID StackFrame::Listen(const CONNECTION_SETTINGS& settings, int mode)
{
    mLastError = hx::NoError;
    if (StackState() != CLOSED) {
        mLastError = hx::sl_WrongState;
        return hx::sl_WrongState;
    }
    WaitForDeliveries(WaitRule::UntilAStepTimesOut);
    return StartOperation(LISTENING, settings, [&] {
        mListenMode = mode;
        return TopListen(settings, mode);
    });
}

hx::ErrorID StackFrame::Connect(const CONNECTION_SETTINGS& settings)
{
    mLastError = hx::NoError;
    if (StackState() != CLOSED) {
        mLastError = hx::sl_WrongState;
        return hx::sl_WrongState;
    }
    WaitForDeliveries(WaitRule::InSteps);
    FreeRetiredBottom();
    return StartOperation(CONNECTING, settings, [&] { return TopConnect(settings); });
}

hx::ErrorID StackFrame::Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle)
{
    mLastError = hx::NoError;
    if (StackState() != CLOSED) {
        mLastError = hx::sl_WrongState;
        return hx::sl_WrongState;
    }
    return StartOperation(CONNECTING, settings, [&] { return TopAccept(settings, handle); });
}

hx::ErrorID StackFrame::StartOperation(State next, const CONNECTION_SETTINGS& settings,
                                       const std::function<hx::ErrorID()>& top)
{
    AllLocks locks(*this);
    // Two callers may both have passed the first check.
    if (StackState() != CLOSED) {
        mLastError = hx::sl_WrongState;
        return hx::sl_WrongState;
    }
    {
        hx::threading::BasicLock<> guard(mConnectionSettings);
        mConnectionSettings = settings;
    }
    ResetTraffic();
    SetStackState(next);
    if (next == CONNECTING) {
        ArmConnectDeadline();
    }
    const hx::ErrorID result = top();
    mLastError = result;
    if (result != hx::NoError) {
        SetStackState(CLOSED);
    }
    return result;
}

hx::ErrorID StackFrame::Close(hx::ErrorID reason)
{
    mLastError = hx::NoError;
    State state = StackState();
    if (state == CLOSED || state == CLOSING) {
        mLastError = hx::sl_WrongState;
        return hx::sl_WrongState;
    }
    // Before the locks: a connect slot on another thread may itself need them.
    WaitForDeliveries(WaitRule::Unbounded);
    AllLocks locks(*this);
    state = StackState();
    if (state == CLOSED || state == CLOSING) {
        mLastError = hx::sl_WrongState;
        return hx::sl_WrongState;
    }
    SetStackState(CLOSING);
    TopClose(reason);
    return hx::NoError;
}

bool StackFrame::DeliveriesPending() const
{
    // Every package's delivery asks: the usual answer needs no lock.
    if (!mPendingMayBeOutstanding.load()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(mPendingLock);
    if (HasOutstanding(mPendingEvent)) {
        return true;
    }
    // Once its emission is over, an event's count only falls.
    if (!mPendingEvent || !static_cast<const PendingEvent&>(*mPendingEvent).mEmitting.load()) {
        mPendingMayBeOutstanding.store(false);
    }
    return false;
}

void StackFrame::WaitForDeliveries(WaitRule rule) const
{
    // The usual case, checked without taking a count of the event.
    if (!DeliveriesPending()) {
        return;
    }
    switch (rule) {
    case WaitRule::Unbounded:
        for (auto event = GetPendingEvent(); HasOutstanding(event); event = GetPendingEvent()) {
            // Never all gone while this thread holds a tick: looked at in steps.
            hx::threading::WaitForObjectEx(event, OwnTicks(event) != 0 ? kConnectStepMs : hx::threading::kInfinite);
        }
        break;
    case WaitRule::UntilAStepTimesOut:
        for (auto event = GetPendingEvent(); HasOutstanding(event); event = GetPendingEvent()) {
            if (hx::threading::WaitForObjectEx(event, kListenStepMs) == hx::threading::EVENT_TIMEOUT) {
                break;
            }
        }
        break;
    case WaitRule::InSteps:
        for (auto event = GetPendingEvent(); HasOutstanding(event); event = GetPendingEvent()) {
            hx::threading::WaitForObjectEx(event, kConnectStepMs);
        }
        break;
    }
}

void StackFrame::DeleteThis()
{
    {
        // A barrier: threads inside locked sections leave first.
        AllLocks locks(*this);
    }
    hx::smart_ptr::Ptr<ControlConnector> owner = std::move(mOwnerReference);
}

void StackFrame::SetUpperVersions(const ClassVersionList& upper)
{
    mVersions = upper;
    {
        hx::threading::BasicLock<> guard(mAcceptedLock);
        mUpperVersions = mVersions;
    }
    TopEnumerate(mVersions, mPeerVersions);
}

bool StackFrame::Wait(const std::list<State>& states, uint32_t ms, bool serve) const
{
    const uint64_t deadline = Now() + ms;
    for (;;) {
        {
            hx::threading::BasicLock<> guard(mStateLock);
            const State state = StackState();
            if (std::find(states.begin(), states.end(), state) != states.end() && !HasOutstanding(GetPendingEvent())) {
                return true;
            }
        }
        if (ms != kInfinite && Now() >= deadline) {
            return false;
        }
        // Outside the lock, so that control operations of other threads are
        // not starved by a waiter.
        if (serve) {
            hx::threading::SleepEx(1);
        } else {
            hx::threading::Sleep(1);
        }
    }
}

void StackFrame::Teardown()
{
    Close(hx::sl_UserCancelsConnection);
    CloseAcceptedStacks();
    auto last = hx::threading::EVENT_NONE;
    for (auto event = GetPendingEvent(); StackState() != CLOSED && HasOutstanding(event) &&
                                         last != hx::threading::EVENT_TIMEOUT;
         event = GetPendingEvent()) {
        last = hx::threading::WaitForObjectEx(event, kTeardownEventStepMs);
    }
    // One bound for the chain's close and the accepted stacks' close reports.
    const uint64_t deadline = Now() + kTeardownCloseMs;
    WaitWhile(
        [this] {
            hx::threading::BasicLock<> guard(mAcceptedLock);
            return StackState() != CLOSED || !mAcceptedStacks.empty();
        },
        deadline);
    // Domains stop sending here before anything goes; until now this stack
    // heard its accepted stacks' close reports.
    disconnect_all();
    {
        AllLocks barrier(*this);
    }
    // Accepted stacks that have not closed go with this one, unless someone
    // else holds them.
    std::map<uintptr_t, hx::smart_ptr::Ptr<ControlConnector>> left;
    {
        hx::threading::BasicLock<> guard(mAcceptedLock);
        left.swap(mAcceptedStacks);
    }
    left.clear();
    unsigned connectTimer = mConnectTimer.exchange(hx::LayerTimer::INVALID_HANDLE);
    if (connectTimer != hx::LayerTimer::INVALID_HANDLE) {
        if (hx::LayerTimer* layerTimer = hx::LayerTimer::GetSingletonPtr()) {
            layerTimer->KillTimer(connectTimer, &mControlLock);
        }
    }
    unsigned timer = hx::LayerTimer::INVALID_HANDLE;
    {
        hx::threading::BasicLock<> guard(mReadQueueLock);
        timer = std::exchange(mReadTimer, hx::LayerTimer::INVALID_HANDLE);
    }
    if (timer != hx::LayerTimer::INVALID_HANDLE) {
        if (hx::LayerTimer* layerTimer = hx::LayerTimer::GetSingletonPtr()) {
            layerTimer->KillTimer(timer, nullptr);
        }
    }
    WaitWhile(
        [this] {
            return (mReadState.load() & kDelivering) != 0 || mBiasedRunning.load();
        },
        Now() + kTeardownCloseMs);
}

void StackFrame::WaitWhile(const std::function<bool()>& condition, uint64_t deadline)
{
    while (condition() && Now() < deadline) {
        hx::threading::SleepEx(0);
        hx::threading::Sleep(1);
    }
}

// ---- completion callbacks

void StackFrame::OnConnect(hx::ErrorID error, void* context)
{
    StackFrame* stack = StackOfContext(context);
    // Whatever the layers make of the close, the connect ended for its time.
    stack->DropConnectCheck();
    if (stack->mConnectTimedOut.exchange(false)) {
        error = hx::sl_TimeOut;
    }
    if (error != hx::NoError) {
        stack->mLastError = error;
        stack->SetStackState(CLOSED);
    } else {
        stack->SetStackState(CONNECTED);
    }
    const auto event = stack->RenewPendingEvent();
    stack->mConnectEvent(error, stack, event);
    EndPendingEmission(event);
}

void StackFrame::OnClose(hx::ErrorID error, void* context)
{
    StackFrame* stack = StackOfContext(context);
    // A chain that reports the end of a timed-out connect as a close: the
    // owner still hears of the failed connect.
    if (stack->mConnectTimedOut.load()) {
        OnConnect(error, context);
        return;
    }
    stack->DropConnectCheck();
    if (error != hx::NoError) {
        stack->mLastError = error;
    }
    stack->SetStackState(CLOSED);
    // Every slot sees the connect before the close. A layer that reports
    // with the stack's locks held keeps out a queued slot that needs them,
    // so then the wait ends once a step passes without an end.
    const bool locked = stack->mControlLock.IsHeldByCurrentThread() || stack->mDataLock.IsHeldByCurrentThread() ||
                        stack->mStateLock.IsHeldByCurrentThread();
    stack->WaitForDeliveries(locked ? WaitRule::UntilAStepTimesOut : WaitRule::Unbounded);
    const auto event = stack->RenewPendingEvent();
    stack->mCloseEvent(error, stack, event);
    EndPendingEmission(event);
}

void StackFrame::OnListen(hx::ErrorID error, const std::string& address, void* context)
{
    StackFrame* stack = StackOfContext(context);
    if (error != hx::NoError) {
        stack->mLastError = error;
        if (error != hx::sl_UserCancelsConnection && error != hx::sl_PortNameIsBusy) {
            hx::FullLog(hx::LogError) << hx::LogPosition(kFramePath, kListenFailedLine, stack)
                                      << "listening has failed, error: " << error;
        }
        stack->SetStackState(CLOSED);
    } else {
        {
            hx::threading::BasicLock<> guard(stack->mStateLock);
            stack->mListenAddress = address;
        }
        stack->SetStackState(stack->mListenMode.load() == 1 ? CONNECTING : ACCEPTING);
    }
    stack->mListenEvent(error, stack);
}

void StackFrame::OnAccept(hx::ErrorID error, AcceptHandle handle, void* context)
{
    StackFrame* stack = StackOfContext(context);
    if (error == hx::NoError) {
        stack->TakeAccepted(handle);
        return;
    }
    stack->mLastError = error;
    if (error != hx::sl_UserCancelsConnection) {
        hx::FullLog(hx::LogError) << hx::LogPosition(kFramePath, kAcceptFailedLine, stack)
                                  << "accepting has failed, error: " << error;
    }
    stack->SetStackState(CLOSED);
    stack->mAcceptEvent(error, stack, hx::smart_ptr::Ptr<ControlConnector>());
}

// ---- accepted stacks

void StackFrame::TakeAccepted(AcceptHandle handle)
{
    hx::smart_ptr::Ptr<StackFrame> accepted = NewStack();
    CONNECTION_SETTINGS settings;
    {
        hx::threading::BasicLock<> guard(mConnectionSettings);
        settings = mConnectionSettings;
    }
    // The first connection this stack accepts answers as the main server,
    // every later one as a further server.
    {
        hx::threading::BasicLock<> guard(mAcceptedLock);
        settings.role = mFirstRoleGiven ? kFurtherServerRole : kFirstServerRole;
        mFirstRoleGiven = true;
    }
    accepted->mConnectEvent.connect(this, &StackFrame::OnNewStackConnect);
    accepted->mCloseEvent.connect(this, &StackFrame::OnNewStackClose);
    accepted->mListenerPropertyEvent.connect(this, &StackFrame::OnSetPropertiesListener);
    const uintptr_t key = AcceptedKey(accepted.get());
    // In the table first: a bottom layer may report the connect before
    // Accept returns. The first connection takes the server role 4, every
    // later one 5.
    {
        hx::threading::BasicLock<> guard(mAcceptedLock);
        mAcceptedStacks[key] = accepted;
    }
    const hx::ErrorID result = accepted->Accept(settings, handle);
    if (result == hx::NoError) {
        return;
    }
    hx::FullLog(hx::LogError) << hx::LogPosition(kFramePath, kNewStackAcceptFailedLine, this)
                              << "accepting has failed, error: " << result;
    hx::threading::BasicLock<> guard(mAcceptedLock);
    if (settings.role == kFirstServerRole) {
        // The next connection takes the first role.
        mFirstRoleGiven = false;
    }
    mAcceptedStacks.erase(key);
}

void StackFrame::OnNewStackConnect(hx::ErrorID error, ControlConnector* stack)
{
    if (error != hx::NoError) {
        // The owner never hears of a stack whose connection failed.
        OnNewStackClose(error, stack);
        return;
    }
    hx::smart_ptr::Ptr<ControlConnector> announced;
    ClassVersionList upper;
    {
        hx::threading::BasicLock<> guard(mAcceptedLock);
        const auto entry = mAcceptedStacks.find(AcceptedKey(stack));
        if (entry == mAcceptedStacks.end()) {
            return;
        }
        announced = entry->second;
        upper = mUpperVersions;
    }
    // In the table, so one of ours.
    auto* accepted = static_cast<StackFrame*>(stack);
    accepted->SetUpperVersions(upper);
    // Its receive path holds packages back until every queued accept slot
    // has run.
    const auto event = accepted->RenewPendingEvent();
    mAcceptEvent(hx::NoError, this, announced, event);
    EndPendingEmission(event);
}

void StackFrame::OnNewStackClose(hx::ErrorID error, ControlConnector* stack)
{
    if (error != hx::NoError) {
        mLastError = error;
    }
    hx::smart_ptr::Ptr<ControlConnector> reference;
    {
        hx::threading::BasicLock<> guard(mAcceptedLock);
        const auto entry = mAcceptedStacks.find(AcceptedKey(stack));
        if (entry == mAcceptedStacks.end()) {
            return;
        }
        reference = std::move(entry->second);
        mAcceptedStacks.erase(entry);
    }
    // Moved out of the table: the job's reference must be the last one, or
    // this thread could delete the stack inside its own close report.
    QueueDeletion({static_cast<const StackFrame*>(stack), std::move(reference)});
}

void StackFrame::QueueDeletion(AcceptedEntry entry)
{
    // The job takes the only reference; a copy made for the job would leave
    // one here, dropped by whichever thread finishes last. A pool that ends
    // first still deletes the stack, on its ending thread.
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->ExecuteEnd(&OnNewStackDelete,
                                                                     new AcceptedEntry(std::move(entry)));
}

void StackFrame::OnNewStackDelete(AcceptedEntry* entry)
{
    const std::unique_ptr<AcceptedEntry> owned(entry);
    {
        // A barrier: threads inside the stack's locked sections leave first.
        AllLocks barrier(*owned->first);
    }
    owned->second = nullptr;
}

void StackFrame::CloseAcceptedStacks()
{
    const auto accepted = GetAcceptedStacks();
    if (accepted.empty()) {
        return;
    }
    // In the table's order, and outside mAcceptedLock: their close reports
    // take it.
    for (const auto& stack : accepted) {
        stack->Close(hx::sl_UserCancelsConnection);
    }
}

std::vector<hx::smart_ptr::Ptr<ControlConnector>> StackFrame::GetAcceptedStacks() const
{
    hx::threading::BasicLock<> guard(mAcceptedLock);
    std::vector<hx::smart_ptr::Ptr<ControlConnector>> stacks;
    for (const auto& entry : mAcceptedStacks) {
        stacks.push_back(entry.second);
    }
    return stacks;
}

// ---- properties

void StackFrame::OnGetProperties(std::string&, void*) {}

hx::ErrorID StackFrame::OnSetProperties(std::string& properties, void* context)
{
    StackFrame* stack = StackOfContext(context);
    stack->processProperties(properties);
    stack->mListenerPropertyEvent(properties, stack);
    stack->mStringPropertyEvent(WithoutKeyMaterial(properties), stack);
    return hx::NoError;
}

void StackFrame::OnSetPropertiesListener(std::string properties, ControlConnector*)
{
    processProperties(properties);
}

void StackFrame::processProperties(const std::string& properties)
{
    hx::commandLineInterface parser(0, nullptr, nullptr, true);
    parser.addArgument("passwordRequired", "Specifies if a connection password is required.\n",
                       hx::CL_SINGLE_OCCURRENCE, hx::cLArgInteger(-1));
    parser.addArgument("pwdDevKey", "Specifies the net layer cryptokey", hx::CL_SINGLE_OCCURRENCE,
                       hx::Secret(hx::cLArgString("")));
    parser.addArgument("pwdSalt", "Specifies the net layer cryptokey", hx::CL_SINGLE_OCCURRENCE,
                       hx::Secret(hx::cLArgString("")));
    parser.init(properties.c_str());
    const auto required = parser.getArgumentList("passwordRequired");
    const auto text = [&](const char* name) {
        const auto occurrence = parser.getArgumentList(name);
        return occurrence ? occurrence->values[0]->textValue : std::string();
    };
    const std::string devKey = text("pwdDevKey");
    const std::string salt = text("pwdSalt");

    hx::threading::BasicLock<> guard(mConnectionSettings);
    if (required) {
        mConnectionSettings.password_required = required->values[0]->longValue != 0;
    }
    for (const auto& [name, value, field] : {std::tuple{"pwdDevKey", &devKey, &mConnectionSettings.pwd_dev_key},
                                             std::tuple{"pwdSalt", &salt, &mConnectionSettings.pwd_salt}}) {
        if (!value->empty() && !DecodeHexPairs(*value, *field)) {
            hx::FullLog(hx::LogError) << hx::LogPosition(__FILE__, __LINE__, this) << "the value of " << name
                                      << " is no hexadecimal text; the stored one stays";
        }
    }
}

void StackFrame::GetListenAddress(std::string& address) const
{
    hx::threading::BasicLock<> guard(mStateLock);
    address = mListenAddress;
}

ClassVersion StackFrame::GetPeerVersion(const std::string& name) const
{
    hx::threading::BasicLock<> guard(mStateLock);
    const auto found = mPeerVersions.Find(name);
    return found == mPeerVersions.end() ? ClassVersion() : *found;
}

// ---- bandwidth and latency

ControlConnector::Bandwidth StackFrame::GetBandwidth() const
{
    const uint64_t now = Now();
    {
        std::lock_guard<std::mutex> guard(mBandwidthLock);
        if (mBandwidthKnown && now <= mLastBandwidthQuery + kBandwidthRefreshMs) {
            return mBandwidthCache.mBandwidth;
        }
        // Claimed: callers meanwhile read the figures as they are.
        mBandwidthKnown = true;
        mLastBandwidthQuery = now;
    }
    // Without the lock: the layers take locks of their own on the way.
    std::string properties;
    GetProperties(properties);
    const BandwidthFigures figures = ReadBandwidthFigures(properties);
    std::lock_guard<std::mutex> guard(mBandwidthLock);
    mBandwidthCache = figures;
    return figures.mBandwidth;
}

StackFrame::BandwidthFigures StackFrame::ReadBandwidthFigures(const std::string& properties) const
{
    BandwidthFigures figures;
    hx::threading::BasicLock<> guard(mPropertyParser);
    mPropertyParser.init(properties.c_str());
    if (const auto out = mPropertyParser.getArgumentList(SET_OUT_BANDWIDTH)) {
        // The first value says only whether the send bandwidth is dynamic.
        figures.mBandwidth.first = {out->values[1]->longValue, out->values[2]->longValue};
    }
    if (const auto in = mPropertyParser.getArgumentList(SET_IN_BANDWIDTH)) {
        figures.mBandwidth.second = {in->values[0]->longValue, in->values[1]->longValue};
    }
    if (const auto latency = mPropertyParser.getArgumentList(LATENCY)) {
        figures.mLatency = latency->values[0]->longValue;
    }
    return figures;
}

int32_t StackFrame::GetLatency() const
{
    GetBandwidth();
    std::lock_guard<std::mutex> guard(mBandwidthLock);
    return mBandwidthCache.mLatency;
}

std::pair<uint32_t, uint32_t> StackFrame::GetOutgoingBandwidth() const
{
    const BandwidthPair outgoing = GetBandwidth().first;
    return {static_cast<uint32_t>(outgoing.first), static_cast<uint32_t>(outgoing.second)};
}

// ---- description

std::ostream& StackFrame::Print(std::ostream& os) const
{
    os << "BottomStack consists of " << LayerCount() << " layers." << std::endl;
    os << "  currently connected with " << mReceiveCount.load() << " sources and " << GetNumberConnectedSinks()
       << " sinks." << std::endl;
    return PrintBottomLayer(os);
}

LayerCallBacks StackFrame::FrameCallBacks()
{
    void* self = static_cast<ControlConnector*>(this);
    LayerCallBacks callbacks;
    callbacks.mOnWriteFinish = &OnWriteFinish;
    callbacks.mWriteFinishUser = self;
    callbacks.mOnReadFinish = &OnReadFinish;
    callbacks.mReadFinishUser = self;
    callbacks.mOnConnect = &OnConnect;
    callbacks.mConnectUser = self;
    callbacks.mOnListen = &OnListen;
    callbacks.mListenUser = self;
    callbacks.mOnClose = &OnClose;
    callbacks.mCloseUser = self;
    callbacks.mOnAccept = &OnAccept;
    callbacks.mAcceptUser = self;
    callbacks.mOnGetProperties = &OnGetProperties;
    callbacks.mGetPropertiesUser = self;
    callbacks.mOnSetProperties = &OnSetProperties;
    callbacks.mSetPropertiesUser = self;
    return callbacks;
}

hx::smart_ptr::Ptr<hx::threading::CountableEvent> StackFrame::GetPendingEvent() const
{
    std::lock_guard<std::mutex> guard(mPendingLock);
    return mPendingEvent;
}

hx::smart_ptr::Ptr<hx::threading::CountableEvent> StackFrame::RenewPendingEvent()
{
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> event(new PendingEvent);
    std::lock_guard<std::mutex> guard(mPendingLock);
    mPendingEvent = event;
    mPendingMayBeOutstanding.store(true);
    return event;
}

void StackFrame::EndPendingEmission(const hx::smart_ptr::Ptr<hx::threading::CountableEvent>& event)
{
    static_cast<PendingEvent&>(*event).mEmitting.store(false);
}

// ---- sinks and sources

hx::ErrorID StackFrame::ConnectSink(uint16_t port, SinkConnector& sink)
{
    const hx::ErrorID error = ConnectSink_wo_Notifying(port, sink);
    return error != hx::NoError ? error : Notifying(port, sink);
}

hx::ErrorID StackFrame::ConnectSink_wo_Notifying(uint16_t port, SinkConnector& sink)
{
    return GetWriteEvent(port).connect(port, &sink, &SinkConnector::WriteEventProxy) ? hx::NoError
                                                                                     : hx::sl_GeneralException;
}

hx::ErrorID StackFrame::Notifying(uint16_t, SinkConnector&)
{
    return hx::NoError;
}

hx::ErrorID StackFrame::ConnectSink(uint16_t port, SinkConnector& sink,
                                    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
{
    const hx::ErrorID error = ConnectSink_wo_Notifying(port, sink, thread);
    return error != hx::NoError ? error : Notifying(port, sink, thread);
}

hx::ErrorID StackFrame::ConnectSink_wo_Notifying(uint16_t port, SinkConnector& sink,
                                                 const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
{
    return GetWriteEvent(port).connect(port, &sink, &SinkConnector::WriteEventProxy, thread)
               ? hx::NoError
               : hx::sl_GeneralException;
}

hx::ErrorID StackFrame::Notifying(uint16_t, SinkConnector&, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&)
{
    return hx::NoError;
}

void StackFrame::DisconnectSink(uint16_t port, SinkConnector& sink)
{
    GetWriteEvent(port).disconnect(port, &sink);
}

void StackFrame::DisconnectAll(uint16_t port)
{
    GetWriteEvent(port).disconnect_all(port);
}

void StackFrame::StartReceive(uint16_t port)
{
    hx::threading::BasicLock<> guard(mPortProperties.mLock);
    auto [entry, added] = mPortProperties.mEntries.try_emplace(port);
    if (added) {
        entry->second = {1, hx::smart_ptr::Ptr<TransportProperties>(new TransportProperties)};
    } else {
        ++entry->second.first;
    }
    SinkConnector::StartReceive(port);
}

void StackFrame::StopReceive(uint16_t port)
{
    SinkConnector::StopReceive(port);
    hx::threading::BasicLock<> guard(mPortProperties.mLock);
    const auto entry = mPortProperties.mEntries.find(port);
    if (entry == mPortProperties.mEntries.end()) {
        hx::FullLog(hx::LogError) << hx::LogPosition(kFramePath, kUnknownServiceLine, this)
                                  << "removed unknown service: " << port << ", have still "
                                  << mPortProperties.mEntries.size() << " elements within the queue.";
        return;
    }
    if (--entry->second.first == 0) {
        // Packages under way and senders' caches count the record: it goes
        // with the last of them.
        mPortProperties.mEntries.erase(entry);
        mPortTableVersion.store(NextPortTableVersion(), std::memory_order_release);
    }
}

std::pair<int32_t, hx::smart_ptr::Ptr<TransportProperties>> StackFrame::GetPortEntry(uint16_t port) const
{
    hx::threading::BasicLock<> guard(mPortProperties.mLock);
    const auto entry = mPortProperties.mEntries.find(port);
    if (entry == mPortProperties.mEntries.end()) {
        return {0, nullptr};
    }
    return entry->second;
}

size_t StackFrame::GetPortCount() const
{
    hx::threading::BasicLock<> guard(mPortProperties.mLock);
    return mPortProperties.mEntries.size();
}

// ---- send path

void StackFrame::WriteEvent(Package& package)
{
    if (!package || !IsConnected()) {
        return;
    }
    if (!AttachPortRecord(*package)) {
        return;
    }
    if (TopFramesApart()) {
        WriteFramedApart(package);
        return;
    }
    hx::threading::BasicLock<> guard(mDataLock);
    const int level = PackageLevel(*package);
    auto& scheduled = mScheduledPackages[level];
    bool again = false;
    {
        std::lock_guard<std::mutex> schedule(mScheduleLock);
        again = scheduled.contains(package.get());
    }
    if (again) {
        // Written again while still under way: its one entry stays as it is.
        if (const hx::ErrorID error = TopWrite(package); error != hx::NoError) {
            mLastError = error;
        }
        return;
    }
    // Counted before the layer sees it, which may report it written at once;
    // the map entry waits until the layer has kept it.
    const uint64_t bytes = package->size();
    CountScheduled(level, bytes, +1);
    const InWrite outer = std::exchange(mInWrite, InWrite{package.get(), bytes, level, false});
    const hx::ErrorID error = TopWrite(package);
    const bool finished = std::exchange(mInWrite, outer).mFinished;
    if (error != hx::NoError) {
        mLastError = error;
    }
    if (finished) {
        return;
    }
    if (error == hx::NoError) {
        std::lock_guard<std::mutex> schedule(mScheduleLock);
        scheduled.emplace(package.get(), bytes);
        return;
    }
    CountScheduled(level, bytes, -1);
}

void StackFrame::CountScheduled(int level, uint64_t bytes, int change)
{
    std::lock_guard<std::mutex> schedule(mScheduleLock);
    if (change > 0) {
        AddUnderLock(mScheduledBytes[level], bytes);
        AddUnderLock(mScheduledCount[level], 1);
    } else {
        SubtractUnderLock(mScheduledBytes[level], bytes);
        SubtractUnderLock(mScheduledCount[level], 1);
    }
}

void StackFrame::WriteFramedApart(Package& package)
{
    const int level = PackageLevel(*package);
    const uint64_t bytes = package->size();
    bool counted = false;
    {
        std::lock_guard<std::mutex> schedule(mScheduleLock);
        // Written again while still under way: its one entry stays as it is.
        if (!mScheduledPackages[level].contains(package.get())) {
            AddUnderLock(mScheduledBytes[level], bytes);
            AddUnderLock(mScheduledCount[level], 1);
            mScheduledPackages[level].emplace(package.get(), bytes);
            counted = true;
        }
    }
    const hx::ErrorID error = TopFrameApart(package);
    if (error == hx::NoError) {
        return;
    }
    mLastError = error;
    // A refused package is never reported: its entry goes now.
    std::lock_guard<std::mutex> schedule(mScheduleLock);
    auto& scheduled = mScheduledPackages[level];
    const auto entry = scheduled.find(package.get());
    if (counted && entry != scheduled.end()) {
        SubtractUnderLock(mScheduledBytes[level], entry->second);
        SubtractUnderLock(mScheduledCount[level], 1);
        scheduled.erase(entry);
    }
}

bool StackFrame::AttachPortRecord(SerialScatterGather& package)
{
    // The package counts its record: a layer may keep it after the port's
    // entry went.
    const uint16_t port = package.mClassId;
    const uint64_t version = mPortTableVersion.load(std::memory_order_acquire);
    for (const CachedPortRecord& cached : tPortRecords) {
        if (cached.mVersion == version && cached.mTable == this && cached.mPort == port) {
            package.mMessageProperties = cached.mRecord;
            return true;
        }
    }
    return AttachUncachedPortRecord(package);
}

bool StackFrame::AttachUncachedPortRecord(SerialScatterGather& package)
{
    const uint16_t port = package.mClassId;
    hx::threading::BasicLock<> guard(mPortProperties.mLock);
    const auto entry = mPortProperties.mEntries.find(port);
    if (entry == mPortProperties.mEntries.end()) {
        hx::FullLog(hx::LogError) << hx::LogPosition(__FILE__, __LINE__, this) << "package for port " << port
                                  << ", which no domain sends on, dropped";
        return false;
    }
    const hx::smart_ptr::Ptr<TransportProperties>& record = entry->second.second;
    package.mMessageProperties = record;
    CachedPortRecord& slot = tPortRecords[tNextPortRecord++ % kCachedPortRecords];
    slot.mTable = this;
    slot.mVersion = mPortTableVersion.load(std::memory_order_relaxed);
    slot.mPort = port;
    slot.mRecord = record;
    return true;
}

void StackFrame::MoveToSent(int level, uint64_t bytes)
{
    std::lock_guard<std::mutex> schedule(mScheduleLock);
    SubtractUnderLock(mScheduledBytes[level], bytes);
    SubtractUnderLock(mScheduledCount[level], 1);
    AddUnderLock(mSentBytes[level], bytes);
    AddUnderLock(mSentPackets[level], 1);
}

void StackFrame::OnWriteFinish(hx::ErrorID error, Package& package, void* context)
{
    StackFrame* stack = StackOfContext(context);
    // The usual report: made by the layer under the data lock of the write.
    if (error == hx::NoError && package && stack->mDataLock.IsHeldByCurrentThread()) [[likely]] {
        stack->MarkWritten(package);
        return;
    }
    stack->FinishWriteOutsideWrite(error, package);
}

void StackFrame::FinishWriteOutsideWrite(hx::ErrorID error, Package& package)
{
    if (error != hx::NoError) {
        mLastError = error;
    }
    if (!package) {
        return;
    }
    // Usually held already (the layers report under it); taken for those
    // that do not.
    hx::threading::BasicLock<> guard(mDataLock.IsHeldByCurrentThread() ? nullptr : &mDataLock);
    MarkWritten(package);
}

void StackFrame::MarkWritten(const Package& package)
{
    InWrite& writing = mInWrite;
    if (writing.mPackage == package.get() && !writing.mFinished) {
        writing.mFinished = true;
        MoveToSent(writing.mLevel, writing.mBytes);
        return;
    }
    MarkScheduledWritten(package);
}

void StackFrame::MarkScheduledWritten(const Package& package)
{
    // The application may have moved the package to another level since it
    // was counted: its entry is looked for at the other levels too.
    const int current = PackageLevel(*package);
    int found = -1;
    uint64_t bytes = 0;
    {
        std::lock_guard<std::mutex> schedule(mScheduleLock);
        for (int step = 0; step < kLevels && found < 0; ++step) {
            const int level = (current + step) % kLevels;
            auto& scheduled = mScheduledPackages[level];
            const auto entry = scheduled.find(package.get());
            if (entry != scheduled.end()) {
                found = level;
                bytes = entry->second;
                scheduled.erase(entry);
            }
        }
    }
    if (found >= 0) {
        MoveToSent(found, bytes);
    }
}

namespace stack_frame {

using LevelCounters = std::array<std::atomic<uint64_t>, kPriorityLevels>;

// Level 9 sums the nine levels; other levels outside 0 to 8 count nothing.
uint64_t TotalOf(const LevelCounters& counters, int level)
{
    if (level == ControlConnector::kAllLevels) {
        uint64_t total = 0;
        for (const auto& counter : counters) {
            total += counter.load();
        }
        return total;
    }
    if (level < 0 || level >= kPriorityLevels) {
        return 0;
    }
    return counters[level].load();
}

ControlConnector::Counts CountsOf(const LevelCounters& packages, const LevelCounters& bytes, int level)
{
    return {static_cast<uint32_t>(TotalOf(packages, level)), static_cast<uint32_t>(TotalOf(bytes, level))};
}

}  // namespace stack_frame

uint32_t StackFrame::GetPendingBytes(PriorityLevel level) const
{
    // Senders pace on it: held at the top of its range, never cut.
    return static_cast<uint32_t>(std::min<uint64_t>(TotalOf(mScheduledBytes, level), UINT32_MAX));
}

ControlConnector::Counts StackFrame::GetScheduledPackets(int level) const
{
    return CountsOf(mScheduledCount, mScheduledBytes, level);
}

ControlConnector::Counts StackFrame::GetSentPackets(int level) const
{
    return CountsOf(mSentPackets, mSentBytes, level);
}

ControlConnector::Counts StackFrame::GetReceivedPackets() const
{
    return {static_cast<uint32_t>(mReceivedPackets.load() - mReceivedPacketsZero.load()),
            static_cast<uint32_t>(mReceivedBytes.load() - mReceivedBytesZero.load())};
}

void StackFrame::ResetTraffic()
{
    {
        std::lock_guard<std::mutex> guard(mBandwidthLock);
        mBandwidthKnown = false;
    }
    mReceivedBytesZero = mReceivedBytes.load();
    mReceivedPacketsZero = mReceivedPackets.load();
    // What the last connection's layers still held counts no more: its
    // entries go with its counts, and a late report of one finds nothing.
    std::lock_guard<std::mutex> schedule(mScheduleLock);
    for (int level = 0; level < kLevels; ++level) {
        mSentBytes[level] = 0;
        mScheduledBytes[level] = 0;
        mScheduledCount[level] = 0;
        mSentPackets[level] = 0;
        mScheduledPackages[level].clear();
    }
}

// ---- receive path

void StackFrame::OnReadFinish(hx::ErrorID error, Package& package, void* context)
{
    StackFrame* stack = StackOfContext(context);
    if (error == hx::NoError && package && !stack->ReportGoesToTimer()) [[likely]] {
        const void* bias = stack->mRunBias.load(std::memory_order_relaxed);
        if (bias == &tReporterTag && !stack->mBiasedRunning.load(std::memory_order_relaxed)) [[likely]] {
            stack->BiasedRun(package);
            return;
        }
        if (!bias) {
            // The first report: its thread takes the bias, where the system
            // has the barrier that others then need.
            const void* claim = hx::threading::HasHeavyBarrier() ? &tReporterTag : &kNoRunBias;
            if (stack->mRunBias.compare_exchange_strong(bias, claim) && claim == &tReporterTag) {
                stack->BiasedRun(package);
                return;
            }
            bias = stack->mRunBias.load(std::memory_order_relaxed);
        }
        uint32_t idle = 0;
        // Another thread's bias must be ended under the queue's lock first.
        if (bias == &kNoRunBias &&
            stack->mReadState.compare_exchange_strong(idle, kDelivering, std::memory_order_acquire)) {
            // Nothing queued, no run under way and so no read timer: delivered
            // from the layer's reference, which outlives this call.
            stack->CountReceived(package);
            stack->DeliverReadQueue(&package);
            return;
        }
    }
    stack->QueueRead(error, package);
}

void StackFrame::BiasedRun(Package& package)
{
    // Announced, then the word looked at: a thread that starts a run looks
    // at the announcement only after its barrier, so one of the two sees
    // the other. The compiler must keep the order too.
    mBiasedRunning.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const bool alone = mRunBias.load(std::memory_order_relaxed) == &tReporterTag &&
                       mReadState.load(std::memory_order_acquire) == 0;
    if (alone) [[likely]] {
        CountReceived(package);
        WaitForDeliveries(WaitRule::Unbounded);
        Deliver(package);
    }
    mBiasedRunning.store(false, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (alone && mRunBias.load(std::memory_order_relaxed) == &tReporterTag &&
        mReadState.load(std::memory_order_relaxed) == 0) [[likely]] {
        return;
    }
    EndBiasedRun(alone ? nullptr : &package);
}

void StackFrame::EndBiasedRun(Package* undelivered)
{
    bool run = false;
    unsigned stale = hx::LayerTimer::INVALID_HANDLE;
    {
        hx::threading::BasicLock<> guard(mReadQueueLock);
        if (undelivered) {
            mReadQueue.push_back(*undelivered);
            mReadState.fetch_or(kQueued);
        }
        const uint32_t state = mReadState.load();
        if (state & kBiasedRunTaken) {
            mReadState.fetch_and(~kBiasedRunTaken);
            run = true;
        } else if ((state & (kQueued | kDelivering)) == kQueued) {
            // Queued meanwhile by a thread that left it to a run, or to the
            // timer: delivered now.
            mReadState.fetch_or(kDelivering);
            run = true;
        }
        if (run) {
            stale = std::exchange(mReadTimer, hx::LayerTimer::INVALID_HANDLE);
        }
    }
    if (stale != hx::LayerTimer::INVALID_HANDLE) {
        hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(stale, nullptr);
    }
    if (run) {
        DeliverReadQueue(nullptr);
    }
}

bool StackFrame::RevokeRunBias()
{
    // Loaded after the caller's locked change of the word: a bias taken
    // before that change is seen here, one taken after it meets the change.
    const void* bias = mRunBias.load();
    if (!bias || bias == &kNoRunBias || bias == &tReporterTag) {
        return true;
    }
    mRunBias.store(&kNoRunBias);
    hx::threading::HeavyBarrier();
    if (!mBiasedRunning.load(std::memory_order_acquire)) {
        return true;
    }
    mReadState.fetch_or(kBiasedRunTaken);
    return false;
}

void StackFrame::QueueRead(hx::ErrorID error, Package& package)
{
    if (error != hx::NoError) {
        mLastError = error;
        hx::FullLog(hx::LogError) << hx::LogPosition(kFramePath, kReadFailedLine)
                                  << "read has failed with error code: " << error;
        return;
    }
    if (!package) {
        return;
    }
    const bool toTimer = ReportGoesToTimer();
    unsigned stale = hx::LayerTimer::INVALID_HANDLE;
    {
        hx::threading::BasicLock<> guard(mReadQueueLock);
        mReadQueue.push_back(package);
        const uint32_t before = mReadState.fetch_or(kQueued);
        if (before & kDelivering) {
            return;  // the run under way delivers it, in order
        }
        if (mRunBias.load(std::memory_order_relaxed) == &tReporterTag &&
            mBiasedRunning.load(std::memory_order_relaxed)) {
            return;  // reported inside this thread's own biased run, which delivers it
        }
        if (toTimer) {
            if (mReadTimer == hx::LayerTimer::INVALID_HANDLE) {
                ArmReadTimer();
            }
            return;
        }
        mReadState.fetch_or(kDelivering);
        if (!RevokeRunBias()) {
            return;  // handed to the biased run under way
        }
        stale = std::exchange(mReadTimer, hx::LayerTimer::INVALID_HANDLE);
    }
    if (stale != hx::LayerTimer::INVALID_HANDLE) {
        hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(stale, nullptr);
    }
    DeliverReadQueue(nullptr);
}

bool StackFrame::ReportGoesToTimer() const
{
    // Under the data lock a domain handler could send and re-enter it in the
    // middle of the layer's work. Under another stack lock the wait for the
    // last notification's queued slots could wait for a slot that waits for
    // that lock.
    return mDataLock.IsHeldByCurrentThread() ||
           ((mControlLock.IsHeldByCurrentThread() || mStateLock.IsHeldByCurrentThread()) && DeliveriesPending());
}

void StackFrame::CountReceived(const Package& package)
{
    AddUnderLock(mReceivedBytes, package->size());
    AddUnderLock(mReceivedPackets, 1);
}

void StackFrame::ArmReadTimer()
{
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    const int interval = static_cast<int>(kReadTimerQs / std::max<uint32_t>(timer->GetResolution(), 1));
    mReadTimer = timer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 0, &TimedReadEvent, static_cast<ControlConnector*>(this),
                                 interval, nullptr, hx::MakeMSVCLikeFuncAndLine(kReadFinishSignature, kReadTimerLine));
    // Delivered as soon as the timer thread is free; the ticks retry while
    // the slots of the last notification still run.
    timer->Prompt(mReadTimer);
}

void StackFrame::ArmConnectDeadline()
{
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    const int32_t ms = std::max<int32_t>(GetMaxTimeOut(), 1);
    mConnectDeadline = timer->Now() + static_cast<uint64_t>(ms) * 1000;
    mConnectTimedOut = false;
    if (mConnectTimer.load() == hx::LayerTimer::INVALID_HANDLE) {
        mConnectTimer = timer->SetTimer(hx::LayerTimer::QUEUE_LAST, 0, &TimedConnectCheck,
                                        static_cast<ControlConnector*>(this),
                                        hx::LayerTimer::IntervalTicks(kConnectCheckQs, timer->GetResolution()),
                                        &mControlLock, "connect deadline");
    }
}

void StackFrame::TimedConnectCheck(void* context, const uint64_t& now)
{
    StackFrame* stack = StackOfContext(context);
    const State state = stack->StackState();
    if (state == CONNECTING && !stack->CloseTimedOutConnect(now)) {
        return;
    }
    // The connect has ended: the check goes until the next one.
    unsigned own = stack->mConnectTimer.exchange(hx::LayerTimer::INVALID_HANDLE);
    if (own != hx::LayerTimer::INVALID_HANDLE) {
        hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(own, &stack->mControlLock);
    }
}

void StackFrame::DropConnectCheck()
{
    unsigned check = mConnectTimer.exchange(hx::LayerTimer::INVALID_HANDLE);
    if (check != hx::LayerTimer::INVALID_HANDLE) {
        if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) {
            timer->DropTimer(check);
        }
    }
}

bool StackFrame::CloseTimedOutConnect(uint64_t now)
{
    if (now < mConnectDeadline) {
        return false;
    }
    // The timer thread never waits for a stack: a lock in use is tried again
    // at the next check.
    if (!mDataLock.try_acquire_write()) {
        return false;
    }
    if (!mStateLock.try_acquire_write()) {
        mDataLock.release();
        return false;
    }
    if (StackState() == CONNECTING) {
        hx::FullLog(hx::LogError) << hx::LogPosition(__FILE__, __LINE__, this) << "the connect has not ended within "
                                  << GetMaxTimeOut() << " ms; it is closed";
        mConnectTimedOut = true;
        SetStackState(CLOSING);
        TopClose(hx::sl_TimeOut);
    }
    mStateLock.release();
    mDataLock.release();
    return true;
}

void StackFrame::TimedReadEvent(void* context, const uint64_t&)
{
    StackFrame* stack = StackOfContext(context);
    // The timer thread runs every connection's socket passes and must never
    // wait for a slot of another thread: the packages stay queued, and a
    // later tick delivers them once the slots have run.
    if (stack->DeliveriesPending()) {
        return;
    }
    unsigned own = hx::LayerTimer::INVALID_HANDLE;
    {
        hx::threading::BasicLock<> guard(stack->mReadQueueLock);
        if (stack->mReadState.fetch_or(kDelivering) & kDelivering) {
            return;  // a direct run took the queue and removes this timer
        }
        if (!stack->RevokeRunBias()) {
            return;  // handed to the biased run under way, which removes this timer
        }
        own = std::exchange(stack->mReadTimer, hx::LayerTimer::INVALID_HANDLE);
    }
    if (own != hx::LayerTimer::INVALID_HANDLE) {
        hx::LayerTimer::GetDynamicSingletonPtr()->KillTimer(own, nullptr);
    }
    stack->DeliverReadQueue(nullptr);
}

void StackFrame::DeliverReadQueue(Package* first)
{
    // No package before every receiver has seen the last connect or close.
    WaitForDeliveries(WaitRule::Unbounded);
    if (first) {
        Deliver(*first);
    }
    while (!EndDeliveryRun()) {
        DeliverQueued();
    }
}

void StackFrame::DeliverQueued()
{
    {
        hx::threading::BasicLock<> guard(mReadQueueLock);
        // Taken out before their delivery, so a handler that reports
        // another read queues it behind them and never meets them again.
        mDeliveryBatch.swap(mReadQueue);
        mReadState.fetch_and(~kQueued);
        for (const Package& package : mDeliveryBatch) {
            CountReceived(package);
        }
    }
    for (; !mDeliveryBatch.empty(); mDeliveryBatch.pop_front()) {
        Package package = std::move(mDeliveryBatch.front());
        Deliver(package);
    }
}

bool StackFrame::EndDeliveryRun()
{
    // Reports queue under mReadQueueLock and raise kQueued there, so a run
    // that still sees the word as its own has nothing left behind it.
    uint32_t running = kDelivering;
    return mReadState.compare_exchange_strong(running, 0, std::memory_order_acq_rel);
}

void StackFrame::Deliver(Package& package)
{
    package->mSenderId = mSinkId;
    // A port's signal lives as long as the stack, so the last one found is
    // kept; only the delivery run under way uses it.
    if (!mDeliverySignal || mDeliveryPort != package->mClassId) {
        mDeliveryPort = package->mClassId;
        mDeliverySignal = GetWriteEvent(mDeliveryPort).mSignal;
    }
    // Delivered packages are let go: the layer below gave the package up
    // with its report, and the queue's reference ends here.
    WriteEventType{mDeliverySignal}.HandOver(package);
}

bool StackFrame::HasReadTimer() const
{
    hx::threading::BasicLock<> guard(mReadQueueLock);
    return mReadTimer != hx::LayerTimer::INVALID_HANDLE;
}

}  // namespace sl
