#pragma once

#include <pthread.h>

#include <cstdint>
#include <ostream>

#include "SmartPtr.h"
#include "threading/ThreadCallBackBase.h"

namespace hx::threading {

class ThreadObj;
class CountableEvent;

// The calling thread's system identifier.
pthread_t GetCurrentThreadId();
// The calling thread's 32-bit number: handed out once per thread and never
// reused within the process, so two threads never share one (system
// identifiers are 64-bit and are reused after a join).
uint32_t GetCurrentThreadNumber();
int64_t GetCurrentProcessID();

namespace detail {
// A fresh thread number, for a thread about to be created.
uint32_t NewThreadNumber();
// Gives the calling thread the number that was handed out for it.
void SetCurrentThreadNumber(uint32_t number);
}  // namespace detail

// Names a thread: by it work is queued to the thread and slots name the
// thread they must run on. Immutable once made; shared through Ptr or copied.
class ThreadInfo : public smart_ptr::Obj {
public:
    // Describes the calling thread: a copy of its registered descriptor, or
    // for a thread the library does not know its identifier, instance -1 and
    // no thread object.
    ThreadInfo();
    ThreadInfo(pthread_t id, int32_t instance, pthread_t handle, ThreadObj* threadObj, uint32_t number)
        : mThreadId(id), mInstance(instance), mHandle(handle), mThreadObj(threadObj), mThreadNumber(number)
    {
    }

    // Queues op to the thread this descriptor names; false when that thread
    // no longer accepts work (op is then released without running).
    bool Post(const smart_ptr::Ptr<ThreadCallBackBase>& op) const;
    // The same; done, whose tick the caller has added, is ticked down once op
    // has run, or at once when the thread refuses it.
    bool Post(const smart_ptr::Ptr<ThreadCallBackBase>& op, const smart_ptr::Ptr<CountableEvent>& done) const;

    pthread_t mThreadId;
    int32_t mInstance;
    pthread_t mHandle;
    ThreadObj* mThreadObj;  // not owning; null when the thread is not a library thread
    uint32_t mThreadNumber;
};

std::ostream& operator<<(std::ostream& os, const ThreadInfo& info);

}  // namespace hx::threading
