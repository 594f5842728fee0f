#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "Signal.h"
#include "Singleton.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace service_layer {

class DisplayDescriptionImpl;

// The process-wide description of the active displays: one rectangle per
// display in global desktop coordinates, the main display first, with the
// event raised when the layout changes.
// Threads: the platform part follows reconfiguration notices on the main
// thread; any thread reads. Every reader holds the platform part's lock for
// its call, so it never sees a half-built list.
class DisplayDescription : public hx::ISingleton<DisplayDescription> {
public:
    DisplayDescription();
    ~DisplayDescription() override;

    // Four zeros when there is none.
    hx::Rect GetMainDisplay() const;
    // Four zeros when i is not below GetNumberDisplays().
    hx::Rect GetDisplay(unsigned int i) const;
    unsigned int GetNumberDisplays() const;
    // The smallest left and, independently, the smallest top of the displays
    // that have a size; (0, 0) when none has.
    hx::Point GetVirtualOrigin() const;
    // region becomes the union of all displays.
    void GetVirtualDisplayRgn(hx::Region& region) const;
    // Width and height of that union's box, (0, 0) when it is empty; without
    // a lock, for readers of the pointer on every capture cycle.
    hx::Point GetVirtualDisplaySize() const;
    // The main display's system identifier is not kept.
    uint32_t GetMainDisplayId() const { return 0; }
    std::vector<hx::Rect> GetDisplays() const;
    // Raised with the platform part's lock held, on the thread that noticed
    // the change.
    hx::delegate::signal0<void, true>& GetMonitorSettingsChangedEvent();

private:
    std::unique_ptr<DisplayDescriptionImpl> mImpl;
};

// "Display Description: [" and each display's rectangle followed by ",", then "]".
std::ostream& operator<<(std::ostream& os, const DisplayDescription& description);

}  // namespace service_layer
