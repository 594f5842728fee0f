#include "threading/ThreadInfo.h"

#include <unistd.h>

#include <atomic>

#include "threading/ThreadObj.h"

namespace hx::threading {

namespace {

std::atomic<uint32_t> gNextThreadNumber{1};
thread_local uint32_t tThreadNumber = 0;

}  // namespace

pthread_t GetCurrentThreadId()
{
    return pthread_self();
}

uint32_t GetCurrentThreadNumber()
{
    if (tThreadNumber == 0) {
        tThreadNumber = detail::NewThreadNumber();
    }
    return tThreadNumber;
}

int64_t GetCurrentProcessID()
{
    return static_cast<int64_t>(getpid());
}

namespace detail {

uint32_t NewThreadNumber()
{
    return gNextThreadNumber.fetch_add(1);
}

void SetCurrentThreadNumber(uint32_t number)
{
    tThreadNumber = number;
}

}  // namespace detail

ThreadInfo::ThreadInfo()
{
    pthread_t self = pthread_self();
    uint32_t number = GetCurrentThreadNumber();
    smart_ptr::Ptr<ThreadInfo> registered = ThreadObj::GetThreadInfo(self);
    // An entry left by an earlier thread with the same identifier is not ours.
    if (registered && registered->mThreadNumber == number) {
        mThreadId = registered->mThreadId;
        mInstance = registered->mInstance;
        mHandle = registered->mHandle;
        mThreadObj = registered->mThreadObj;
    } else {
        mThreadId = self;
        mInstance = -1;
        mHandle = self;
        mThreadObj = nullptr;
    }
    mThreadNumber = number;
}

bool ThreadInfo::Post(const smart_ptr::Ptr<ThreadCallBackBase>& op) const
{
    return ThreadObj::ScheduleOperation(*this, op);
}

bool ThreadInfo::Post(const smart_ptr::Ptr<ThreadCallBackBase>& op, const smart_ptr::Ptr<CountableEvent>& done) const
{
    return ThreadObj::ScheduleOperation(*this, op, done);
}

std::ostream& operator<<(std::ostream& os, const ThreadInfo& info)
{
    return os << "thread id: 0x" << std::hex << static_cast<uintptr_t>(info.mThreadId) << ", thread handle: 0x"
              << static_cast<uintptr_t>(info.mHandle) << std::dec;
}

}  // namespace hx::threading
