#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "Delegate.h"
#include "applicationsharing/ScreenGrabberCache.h"
#include "Signal.h"
#include "graphic/Region.h"

namespace service_layer {

// Finds screen changes by polling: each refresh has the cache compare one
// screen line per tile row with its copy, the line moving through the
// tiles over a cycle of tile height + 1 refreshes (upper and lower halves
// alternating); every second refresh the tiles found changed are reported
// in one update event. Every tenth refresh the name of the current desktop
// is compared with the known one; a new name is reported and the whole
// screen compared.
// Threads: Refresh runs on the capture thread and holds the cache's lock
// across the scans and again across collecting the pending tiles; the
// events are raised after it is released, on the refreshing thread or
// queued to a receiver's own thread.
class ScreenUpdateEventGenerator : public hx::delegate::comfort::CallBack {
public:
    // Screen coordinates.
    using ScreenUpdateEvent = hx::delegate::signal1<const hx::Region&, void, true>;
    using DesktopChangedEvent = hx::delegate::signal1<const std::string&, void, true>;

    // cache must outlive the generator.
    explicit ScreenUpdateEventGenerator(ScreenGrabberCache* cache);
    // Disconnects every receiver of both events.
    virtual ~ScreenUpdateEventGenerator();
    ScreenUpdateEventGenerator(const ScreenUpdateEventGenerator&) = delete;
    ScreenUpdateEventGenerator& operator=(const ScreenUpdateEventGenerator&) = delete;

    // Takes the current desktop's name as the known one.
    void Start();
    // Refresh does not look at the running mark.
    void Stop();
    bool IsRunning() const { return mRunning.load(); }
    void Refresh();
    // The shape of a periodic-timer slot; refreshes.
    void TimerEvent(void*, const unsigned long long&);

    ScreenUpdateEvent& GetScreenUpdateEvent() { return mScreenUpdateEvent; }
    DesktopChangedEvent& GetDesktopChangedEvent() { return mDesktopChangedEvent; }

private:
    // Counts a refresh for a step that runs every period refreshes; true
    // when it runs now.
    static bool Due(uint32_t& counter, uint32_t period);
    // The cache's lock is held. Scans one line per tile row.
    void ScanLines();
    // The cache's lock is held. The new desktop name; none when it is the
    // known one.
    std::optional<std::string> CheckDesktop();
    // The pending tiles' region; empties the pending set.
    hx::Region TakePendingTiles();

    static constexpr uint32_t kLinesPerRow = 1;
    static constexpr uint32_t kDesktopCheckPeriod = 10;
    static constexpr uint32_t kUpdateEventPeriod = 2;

    std::atomic<bool> mRunning{false};
    ScreenUpdateEvent mScreenUpdateEvent;
    DesktopChangedEvent mDesktopChangedEvent;
    ScreenGrabberCache* mCache;
    uint32_t mLinePhase = 0;
    uint32_t mDesktopCheckCount = 0;
    uint32_t mUpdateEventCount = 0;
    uint64_t mLastTuneTime = 0;
    std::string mDesktopName;
};

}  // namespace service_layer
