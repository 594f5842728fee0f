#include "applicationsharing/WindowContentInterface.h"

#include <atomic>

#include "time/Time.h"

namespace service_layer {

namespace {

std::atomic<WindowContentInterface::Clock> gLazyDeleteClock{&hx::time::time_ms};

uint64_t LazyDeleteNow()
{
    return gLazyDeleteClock.load()();
}

}  // namespace

WindowContentInterface::WindowContentInterface(sl::SerialDomain* domain) : sl::Serial(domain) {}

WindowContentInterface::~WindowContentInterface() = default;

uint64_t WindowContentInterface::GetTypeId() const
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
}

bool WindowContentInterface::Compare(const WindowContentInterface&) const
{
    return false;
}

hx::ErrorID WindowContentInterface::HasPaintingAbilities() const
{
    return hx::dl_ServiceNotSupported;
}

void WindowContentInterface::ConnectPaintingEvents(ExportInterface&) {}

void WindowContentInterface::UpdatePaintingRegion(const hx::Point&, const hx::Region&, hx::Region&,
                                                  const hx::Region&, unsigned int, const hx::ColorFilter&, bool)
{
}

hx::ErrorID WindowContentInterface::Paint(hx::Bitmap&)
{
    return hx::dl_ServiceNotSupported;
}

CGImageRef WindowContentInterface::CreateCGImage()
{
    return nullptr;
}

bool WindowContentInterface::HasRecordingAbilities() const
{
    return false;
}

void WindowContentInterface::ConnectRecordingEvents(ExportInterface&, SWF_Movie*) {}

std::string WindowContentInterface::GetRecordingName() const
{
    static const std::string name = "dl_ServiceNotSupported";
    return name;
}

void WindowContentInterface::UpdateRecordingRegion(const hx::Point&, const hx::Region&, hx::Region&,
                                                   const hx::Region&, unsigned int, const hx::ColorFilter&, bool)
{
}

hx::ErrorID WindowContentInterface::RecordFrame(bool)
{
    return hx::dl_ServiceNotSupported;
}

hx::ErrorID WindowContentInterface::HasServerAbilities() const
{
    return hx::dl_ServiceNotSupported;
}

void WindowContentInterface::ConnectServerEvents(ExportInterface&, SharedClientControl&) {}

void WindowContentInterface::UpdateServerRegion(const hx::Point&, const hx::Region&, hx::Rectlist&,
                                                const hx::Region&, unsigned int, const hx::ColorFilter&, bool)
{
}

int WindowContentInterface::BroadcastDelta(const hx::StatBitArray&, const hx::StatBitArray*,
                                           const hx::StatBitArray&)
{
    return 0;
}

void WindowContentInterface::ScheduleForLazyDelete(hx::smart_ptr::Ptr<WindowContentInterface> content)
{
    if (!content) {
        return;
    }
    // Declared before the guard: released after the lock is dropped.
    LazyDeleteQueue released;
    hx::threading::BasicLock guard(mLazyDeleteCacheLock);
    const uint64_t now = LazyDeleteNow();
    sl::SerialDomain* domain = content->mDomain;
    TakeDueEntries(domain, now, released);
    content->mScheduledForLazyDelete = true;
    mLazyDeleteCache[domain].emplace_back(now + kLazyDeleteHoldMs, std::move(content));
}

void WindowContentInterface::ClearLazyDeleteCache(sl::SerialDomain* domain)
{
    LazyDeleteQueue released;
    hx::threading::BasicLock guard(mLazyDeleteCacheLock);
    const auto queue = mLazyDeleteCache.find(domain);
    if (queue != mLazyDeleteCache.end()) {
        released.swap(queue->second);
        mLazyDeleteCache.erase(queue);
    }
}

void WindowContentInterface::ClearLazyDeleteCache()
{
    LazyDeleteQueue released;
    hx::threading::BasicLock guard(mLazyDeleteCacheLock);
    if (mScheduledForLazyDelete) {
        return;
    }
    TakeDueEntries(mDomain, LazyDeleteNow(), released);
}

bool WindowContentInterface::IsScheduledForLazyDelete() const
{
    hx::threading::BasicLock guard(mLazyDeleteCacheLock);
    return mScheduledForLazyDelete;
}

WindowContentInterface::Clock WindowContentInterface::SetLazyDeleteClock(Clock clock)
{
    return gLazyDeleteClock.exchange(clock ? clock : &hx::time::time_ms);
}

void WindowContentInterface::TakeDueEntries(sl::SerialDomain* domain, uint64_t now, LazyDeleteQueue& released)
{
    const auto queue = mLazyDeleteCache.find(domain);
    if (queue == mLazyDeleteCache.end()) {
        return;
    }
    LazyDeleteQueue& entries = queue->second;
    // Only the front: due times never fall within a queue.
    while (!entries.empty() && entries.front().first < now) {
        released.push_back(std::move(entries.front()));
        entries.pop_front();
    }
}

}  // namespace service_layer
