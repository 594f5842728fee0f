#include "MachineLock.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace {

// The machine locks the thread holds, nested holds counted.
thread_local uint32_t tMachineHolds = 0;
thread_local std::vector<std::function<void()>> tAfterMachines;

void RunAfterMachines()
{
    // Taken first: the work may take machine locks again, and what it
    // leaves for later runs when those are released.
    std::vector<std::function<void()>> due;
    due.swap(tAfterMachines);
    for (std::function<void()>& work : due) {
        work();
    }
}

}  // namespace

void MachineLock::lock() const
{
    mLock.acquire_write();
    ++tMachineHolds;
}

void MachineLock::unlock() const
{
    mLock.release();
    if (--tMachineHolds == 0 && !tAfterMachines.empty()) {
        RunAfterMachines();
    }
}

bool MachineLock::try_lock() const
{
    if (!mLock.try_acquire_write()) {
        return false;
    }
    ++tMachineHolds;
    return true;
}

void MachineLock::AfterMachines(std::function<void()> work)
{
    if (tMachineHolds == 0) {
        work();
        return;
    }
    tAfterMachines.push_back(std::move(work));
}

bool MachineLock::AnyHeldByCurrentThread()
{
    return tMachineHolds > 0;
}
