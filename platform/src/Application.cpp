#include "Application.h"

#include <atomic>
#include <thread>

namespace platform {

namespace {

std::atomic<bool> gLoadFails{false};
std::atomic<uint32_t> gLoadCalls{0};
std::atomic<bool> gMultiThreaded{false};

}  // namespace

bool NSApplicationLoad()
{
    gLoadCalls.fetch_add(1);
    return !gLoadFails.load();
}

void DetachNewThread(void (*fn)(void*), void* arg)
{
    // Joined at once: nothing here needs the thread to outlive the call, and
    // a joined thread cannot outlive the process's statics.
    std::thread(fn, arg).join();
    gMultiThreaded.store(true);
}

bool IsMultiThreaded()
{
    return gMultiThreaded.load();
}

void SetApplicationLoadFails(bool fails)
{
    gLoadFails.store(fails);
}

uint32_t ApplicationLoadCalls()
{
    return gLoadCalls.load();
}

void ResetApplication()
{
    gLoadFails.store(false);
    gLoadCalls.store(0);
    gMultiThreaded.store(false);
}

}  // namespace platform
