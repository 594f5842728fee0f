#include "threading/AutoEvent.h"

namespace hx::threading {

bool AutoEvent::Signal()
{
    BasicLock<Lockable> lock(this);
    if (!mSemaphore) {
        mPending = true;
        return false;
    }
    mSemaphore->Release(mCode);
    mPending = false;
    return true;
}

void AutoEvent::Connect(const smart_ptr::Ptr<Semaphore>& s)
{
    BasicLock<Lockable> lock(this);
    mSemaphore = s;
    if (mPending && mSemaphore) {
        mSemaphore->Release(mCode);
        mPending = false;
    }
}

void AutoEvent::Disconnect()
{
    BasicLock<Lockable> lock(this);
    mSemaphore = nullptr;
}

bool AutoEvent::IsPending() const
{
    BasicLock<Lockable> lock(this);
    return mPending;
}

void AutoEvent::ClearPending()
{
    BasicLock<Lockable> lock(this);
    mPending = false;
}

void CountableEvent::IncrementTicks(int32_t n)
{
    BasicLock<Lockable> lock(this);
    mPending = false;
    mTicks.fetch_add(n);
}

void CountableEvent::DecrementTicks()
{
    BasicLock<Lockable> lock(this);
    if (mTicks.fetch_sub(1) == 1) {
        Signal();
    }
}

bool CountableEvent::WouldBlockWait() const
{
    BasicLock<Lockable> lock(this);
    return mTicks.load() == 0 && !mPending;
}

std::ostream& operator<<(std::ostream& os, const CountableEvent& event)
{
    int32_t ticks;
    {
        BasicLock<Lockable> lock(&event);
        ticks = event.mTicks.load();
    }
    return os << " addr: 0x" << std::hex << reinterpret_cast<uintptr_t>(&event.mTicks) << ", active ticks: "
              << std::dec << ticks;
}

}  // namespace hx::threading
