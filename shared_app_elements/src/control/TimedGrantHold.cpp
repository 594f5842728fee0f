#include "TimedGrantHold.h"

#include "threading/Wait.h"

TimedGrantHold::TimedGrantHold(Grant grant)
    : mGrant(std::move(grant)), mWait([](uint32_t ms) { hx::threading::Sleep(ms); })
{
}

void TimedGrantHold::Revoke()
{
    std::lock_guard<std::mutex> guard(mMutex);
    mGrant = nullptr;
}

void TimedGrantHold::SetWait(GrantWait wait)
{
    std::lock_guard<std::mutex> guard(mWaitMutex);
    mWait = std::move(wait);
}

void TimedGrantHold::Wait(uint32_t ms)
{
    GrantWait wait;
    {
        std::lock_guard<std::mutex> guard(mWaitMutex);
        wait = mWait;
    }
    wait(ms);
}

void TimedGrantHold::Run(uint64_t epoch, varno::Handle user)
{
    std::lock_guard<std::mutex> guard(mMutex);
    if (mGrant) {
        mGrant(epoch, user);
    }
}

void TimedGrantHold::Job(hx::smart_ptr::Ptr<TimedGrantHold> hold, uint32_t ms, uint64_t epoch, varno::Handle user)
{
    hold->Wait(ms);
    hold->Run(epoch, user);
}
