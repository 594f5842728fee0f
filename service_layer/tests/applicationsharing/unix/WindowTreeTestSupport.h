#pragma once

// A window manager and a window content with nothing but the interfaces'
// defaults, for the tests of the window tree's foundations, and a stepped
// clock for the lazy-delete cache.

#include <atomic>
#include <cstdint>
#include <string>

#include "applicationsharing/WindowContentInterface.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "replication/SerialScatterGather.h"

namespace service_layer::test {

class DefaultManager : public WindowManagerInterface {
public:
    explicit DefaultManager(uint32_t rate = kNoRateLimit) : WindowManagerInterface(rate) {}

    uint16_t GetClassId() const override { return 0x1D2E; }
    const std::string& GetName() const override
    {
        static const std::string name = "class DefaultManager";
        return name;
    }
    void Serialize(sl::SerialScatterGather&) const override {}
    void Deserialize(sl::SerialScatterGather&) override {}
    uint64_t GetTypeId() const override { return 1; }
    bool Compare(const WindowManagerInterface& other) const override { return &other == this; }
};

// Counts the live contents of its class, process-wide.
class DefaultContent : public WindowContentInterface {
public:
    explicit DefaultContent(sl::SerialDomain* domain) : WindowContentInterface(domain) { ++sLive; }
    ~DefaultContent() override { --sLive; }

    uint16_t GetClassId() const override { return 0x2E3F; }
    const std::string& GetName() const override
    {
        static const std::string name = "class DefaultContent";
        return name;
    }
    void Serialize(sl::SerialScatterGather&) const override {}
    void Deserialize(sl::SerialScatterGather&) override {}

    static inline std::atomic<int> sLive{0};
};

// Installs a clock for the lazy-delete cache that moves only when told to,
// and restores the one before when it goes.
class SteppedLazyDeleteClock {
public:
    explicit SteppedLazyDeleteClock(uint64_t start = 100000)
    {
        sNow.store(start);
        mPrevious = WindowContentInterface::SetLazyDeleteClock([] { return sNow.load(); });
    }
    ~SteppedLazyDeleteClock() { WindowContentInterface::SetLazyDeleteClock(mPrevious); }
    SteppedLazyDeleteClock(const SteppedLazyDeleteClock&) = delete;
    SteppedLazyDeleteClock& operator=(const SteppedLazyDeleteClock&) = delete;

    void Set(uint64_t now) { sNow.store(now); }
    void Advance(uint64_t ms) { sNow.fetch_add(ms); }
    uint64_t Now() const { return sNow.load(); }

private:
    static inline std::atomic<uint64_t> sNow{0};
    WindowContentInterface::Clock mPrevious = nullptr;
};

// The entries the cache holds for domain.
inline size_t LazyDeleteEntries(sl::SerialDomain* domain)
{
    hx::threading::BasicLock guard(WindowContentInterface::mLazyDeleteCacheLock);
    const auto queue = WindowContentInterface::mLazyDeleteCache.find(domain);
    return queue == WindowContentInterface::mLazyDeleteCache.end() ? 0 : queue->second.size();
}

inline bool HasLazyDeleteQueue(sl::SerialDomain* domain)
{
    hx::threading::BasicLock guard(WindowContentInterface::mLazyDeleteCacheLock);
    return WindowContentInterface::mLazyDeleteCache.count(domain) != 0;
}

}  // namespace service_layer::test
