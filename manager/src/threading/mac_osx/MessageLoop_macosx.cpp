#include "threading/mac_osx/MessageLoop_macosx.h"

#include <array>

#include "appkit/Application.h"
#include "FullLog.h"
#include "threading/Wait.h"

namespace hx {

namespace {

// Log readers know the failure by this position.
constexpr int kLoadFailedLine = 149;
// How often a caller waiting for the main thread looks whether it still runs.
constexpr uint32_t kPrepareLookMs = 100;

constexpr std::array<platform::EventTypeSpec, 2> kLoopEvents{{
    {kEventClassQuorvel, kEventQuorvelRunQueue},
    {kEventClassQuorvel, kEventQuorvelPrepareCocoa},
}};

void PostLoopEvent(QuorvelEventKind kind)
{
    platform::EventQueue::Main().PostEventToQueue({kEventClassQuorvel, kind});
}

// The body of the thread that tells Cocoa the process is multithreaded.
void QVLDummy(void*) {}

}  // namespace

smart_ptr::Ptr<threading::CountableEvent> MessageLoop::mDefaultJobDoneCount;

MessageLoop::MessageLoop()
{
    {
        std::lock_guard<std::recursive_mutex> guard(StaticObjectLock());
        if (!mDefaultJobDoneCount) {
            mDefaultJobDoneCount = new threading::CountableEvent();
        }
    }
    static const platform::EventHandlerProcPtr sQuorvelEventHandler = &QuorvelEventHandler;
    mHandlerRef = platform::EventQueue::Main().InstallEventHandler(sQuorvelEventHandler, kLoopEvents, this);
    RegisterSingleton();
}

MessageLoop::~MessageLoop()
{
    if (mHandlerRef != platform::EventHandlerRef::none) {
        platform::EventQueue::Main().RemoveEventHandler(mHandlerRef);
    }
    mLoopSemaphore.Release(threading::EVENT_OBJECT);
}

void MessageLoop::SignalTask()
{
    PostLoopEvent(kEventQuorvelRunQueue);
}

platform::OSStatus QuorvelEventHandler(const platform::Event& event, void* userData)
{
    auto* loop = static_cast<MessageLoop*>(userData);
    switch (event.eventKind) {
    case kEventQuorvelRunQueue:
        // An event posted before the adoption ended, or dispatched by a
        // thread that is not the loop's, finds nothing it may run.
        if (loop->GetState() == threading::ThreadObj::THREAD_RUNNING && loop->IsCurrentThread()) {
            loop->WaitEx(threading::ThreadObj::gEmptyEventList, 0);
        }
        break;
    case kEventQuorvelPrepareCocoa:
        loop->DoPrepareCocoa();
        break;
    default:
        break;
    }
    return platform::noErr;
}

bool MessageLoop::PrepareCocoa()
{
    if (GetState() != THREAD_RUNNING) {
        return mCocoaPrepared;
    }
    if (IsCurrentThread()) {
        // Without the lock: a caller on another thread may hold it while it
        // waits for this very thread.
        if (!mCocoaPrepared) {
            DoPrepareCocoa();
        }
        return mCocoaPrepared;
    }
    threading::BasicLock<> guard(static_cast<const threading::Lockable&>(*this));
    if (mCocoaPrepared) {
        return true;
    }
    smart_ptr::Ptr<threading::CountableEvent> prepared(new threading::CountableEvent());
    prepared->IncrementTicks(1);
    {
        threading::BasicLock<> eventGuard(mPrepareEventLock);
        mPrepareEvent = prepared;
    }
    PostLoopEvent(kEventQuorvelPrepareCocoa);
    // The main thread may end its adoption before it dispatches the request;
    // then nobody is left to carry it out.
    while (threading::WaitForObject(prepared, kPrepareLookMs) == threading::EVENT_TIMEOUT &&
           GetState() == THREAD_RUNNING) {
    }
    {
        threading::BasicLock<> eventGuard(mPrepareEventLock);
        mPrepareEvent = nullptr;
    }
    return mCocoaPrepared;
}

void MessageLoop::DoPrepareCocoa()
{
    if (platform::NSApplicationLoad()) {
        platform::DetachNewThread(&QVLDummy, nullptr);
        mCocoaPrepared = true;
    } else {
        FullLog(LogException) << LogPosition{__FILE__, kLoadFailedLine}
                              << "NSApplicationLoad() failed, can not use Cocoa!";
    }
    smart_ptr::Ptr<threading::CountableEvent> waiting;
    {
        threading::BasicLock<> eventGuard(mPrepareEventLock);
        waiting = mPrepareEvent;
    }
    if (waiting) {
        waiting->DecrementTicks();
    }
}

void MessageLoop::Stop(int)
{
    platform::EventQueue::Main().QuitApplicationEventLoop();
}

}  // namespace hx
