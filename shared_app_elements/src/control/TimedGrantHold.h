#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "SmartPtr.h"
#include "reflection/Handle.h"

// What a queued grant job holds instead of its owner (a machine or the
// mediator): the owner's grant while the owner lives, and how the job waits.
// The owner's destructor revokes the grant under mMutex, which a job holds
// while it grants, so a job never runs on a freed owner. The wait has a
// lock of its own, so that setting it never waits for a job that waits for
// the owner's locks. Any thread.
class TimedGrantHold : public hx::smart_ptr::Obj {
public:
    // Grants control to user within the owner's epoch.
    using Grant = std::function<void(uint64_t epoch, varno::Handle user)>;
    using GrantWait = std::function<void(uint32_t ms)>;

    // The wait is a real sleep until SetWait.
    explicit TimedGrantHold(Grant grant);

    void Revoke();
    void SetWait(GrantWait wait);
    void Wait(uint32_t ms);
    // The grant, unless revoked.
    void Run(uint64_t epoch, varno::Handle user);

    // A pool job: the wait of ms, then the grant.
    static void Job(hx::smart_ptr::Ptr<TimedGrantHold> hold, uint32_t ms, uint64_t epoch, varno::Handle user);

private:
    std::mutex mMutex;
    Grant mGrant;
    std::mutex mWaitMutex;
    GrantWait mWait;
};
