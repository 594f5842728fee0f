#pragma once

#include <atomic>
#include <cstdint>

#include "runloop/EventQueue.h"
#include "Lockable.h"
#include "Singleton.h"
#include "SmartPtr.h"
#include "threading/AutoEvent.h"
#include "threading/Semaphore.h"
#include "threading/ThreadObj.h"

namespace hx {

// Class of the loop's custom events on the main event queue.
inline constexpr uint32_t kEventClassQuorvel = platform::FourCharCode("quOr");
enum QuorvelEventKind : uint32_t {
    kEventQuorvelRunQueue = 1,      // run the operations queued to the main thread
    kEventQuorvelPrepareCocoa = 2,  // prepare Cocoa for several threads
};

// The thread object of the main thread, which runs the application's event
// loop instead of waiting in WaitEx: each queued operation posts an event to
// the main event queue, and the handler, called on the main thread, runs the
// queue.
// Threads: any thread queues operations and calls PrepareCocoa; the handler,
// DoPrepareCocoa and the operations run on the main thread. The Lockable
// base serialises the PrepareCocoa callers of other threads, which wait with
// it held; mPrepareEventLock guards mPrepareEvent.
class MessageLoop : public threading::ThreadObj, public ISingleton<MessageLoop>, public threading::Lockable {
public:
    MessageLoop();
    ~MessageLoop() override;

    // Whether Cocoa is prepared, preparing it once on the main thread; a
    // caller on another thread waits for the main thread without time limit,
    // so the main thread must not be waiting for it. False when the main
    // thread is not adopted or ends its adoption before it carried the
    // request out, or when the framework cannot be loaded.
    bool PrepareCocoa();
    // Main thread only.
    void DoPrepareCocoa();
    // Ends the main event loop.
    void Stop(int);

    // Set by the first constructor; nothing reads it.
    static smart_ptr::Ptr<threading::CountableEvent> mDefaultJobDoneCount;

protected:
    // Posts one run-queue event; called with the thread object's lock held.
    void SignalTask() override;

private:
    friend platform::OSStatus QuorvelEventHandler(const platform::Event& event, void* userData);

    platform::EventHandlerRef mHandlerRef = platform::EventHandlerRef::none;
    std::atomic<bool> mCocoaPrepared{false};
    smart_ptr::Ptr<threading::CountableEvent> mPrepareEvent;  // while a caller waits for the main thread
    threading::Lockable mPrepareEventLock;
    threading::Semaphore mLoopSemaphore;  // released when the loop goes; nobody waits on it
};

// The handler of the loop's events; the main event loop calls it on the main
// thread with the loop as user data.
platform::OSStatus QuorvelEventHandler(const platform::Event& event, void* userData);

}  // namespace hx
