#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Lockable.h"
#include "Signal.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace service_layer {

// The displays as CoreGraphics reports them, kept up to date by the display
// reconfiguration callback.
// Threads: the callback runs on the main thread; any thread reads. mLock
// (recursive) guards mDisplays and is held while the event is raised;
// mVirtualSize follows mDisplays under it and is read without it.
class DisplayDescriptionImpl {
public:
    // Reads the displays and registers for reconfiguration notices.
    DisplayDescriptionImpl();
    // Once it returns no notice reaches this object any more.
    ~DisplayDescriptionImpl();
    DisplayDescriptionImpl(const DisplayDescriptionImpl&) = delete;
    DisplayDescriptionImpl& operator=(const DisplayDescriptionImpl&) = delete;

    // Rereads the displays; raises the event when the list changed.
    void UpdateMonitors();

    hx::Rect GetDisplay(unsigned int i) const;
    unsigned int GetNumberDisplays() const;
    hx::Point GetVirtualOrigin() const;
    void GetVirtualDisplayRgn(hx::Region& region) const;
    hx::Point GetVirtualDisplaySize() const;
    std::vector<hx::Rect> GetDisplays() const;
    hx::delegate::signal0<void, true>& GetMonitorSettingsChangedEvent() { return mMonitorSettingsChanged; }

private:
    hx::threading::Lockable mLock;
    std::vector<hx::Rect> mDisplays;  // the main display first; never empty after construction
    // Width and height of the box around the displays, in the high and low
    // 32 bits: one load for the pointer's reader.
    std::atomic<uint64_t> mVirtualSize{0};
    hx::delegate::signal0<void, true> mMonitorSettingsChanged;
    bool mRegistered = false;
};

// The reconfiguration callback; user is the platform part. The display and
// the flags do not matter: every call rereads the whole list.
void DisplayReconfigurationCallBack(unsigned int display, unsigned int flags, void* user);

}  // namespace service_layer
