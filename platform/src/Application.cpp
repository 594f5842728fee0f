#include "Application.h"

#include <atomic>
#include <mutex>
#include <thread>

struct platform::NSAutoreleasePool {
    NSAutoreleasePool();
    ~NSAutoreleasePool();
};

namespace platform {

namespace {

std::atomic<bool> gLoadFails{false};
std::atomic<uint32_t> gLoadCalls{0};
std::atomic<bool> gMultiThreaded{false};
std::atomic<bool> gActive{false};
std::atomic<int64_t> gLivePools{0};

std::mutex& MenuLock()
{
    static std::mutex lock;
    return lock;
}

std::optional<CGFloat>& MenuBarHeight()
{
    static std::optional<CGFloat> height;
    return height;
}

}  // namespace

NSAutoreleasePool::NSAutoreleasePool()
{
    ++gLivePools;
}

NSAutoreleasePool::~NSAutoreleasePool()
{
    --gLivePools;
}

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

bool NSAppIsActive()
{
    return gActive.load();
}

bool NSAppHasMainMenu()
{
    std::lock_guard<std::mutex> guard(MenuLock());
    return MenuBarHeight().has_value();
}

CGFloat NSAppMenuBarHeight()
{
    std::lock_guard<std::mutex> guard(MenuLock());
    return MenuBarHeight().value_or(0);
}

CGSConnectionID NSAppContextID()
{
    return CGSDefaultConnection();
}

NSAutoreleasePool* NSAutoreleasePoolCreate()
{
    return new NSAutoreleasePool();
}

void NSAutoreleasePoolDrain(NSAutoreleasePool* pool)
{
    delete pool;
}

void SetApplicationLoadFails(bool fails)
{
    gLoadFails.store(fails);
}

uint32_t ApplicationLoadCalls()
{
    return gLoadCalls.load();
}

void SetApplicationActive(bool active)
{
    gActive.store(active);
}

void SetMainMenu(std::optional<CGFloat> menuBarHeight)
{
    std::lock_guard<std::mutex> guard(MenuLock());
    MenuBarHeight() = menuBarHeight;
}

int64_t LiveAutoreleasePools()
{
    return gLivePools.load();
}

void ResetApplication()
{
    gLoadFails.store(false);
    gLoadCalls.store(0);
    gMultiThreaded.store(false);
    gActive.store(false);
    SetMainMenu(std::nullopt);
}

}  // namespace platform
