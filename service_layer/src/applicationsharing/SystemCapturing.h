#pragma once

#include <ostream>

#include "ScreenGrabberCache.h"
#include "SmartPtr.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "threading/ThreadInfo.h"

namespace hx::windows {
class TopLevelWindowInfoList;
}

namespace service_layer {

class BitmapViewProperties;

// What the capturing window manager asks of a capturer: it registers one
// capturing region per shared window (keyed by the window's system window
// handle), triggers one capture pass per cycle, then reads each window's
// changed region (window coordinates) and fetches the content of the
// windows whose region is not empty.
// Threads: see each implementation.
class SystemCapturing : public virtual hx::smart_ptr::Obj {
public:
    // What a bitmap that CopyContent fills holds of the content it copied;
    // the held content keeps its address from being taken by another.
    struct ContentCopy {
        hx::smart_ptr::Ptr<hx::Bitmap> mContent;
        ScreenGrabberCache::CopySync mSync;

        void Reset()
        {
            mContent = nullptr;
            mSync.Reset();
        }
    };

    // The local capturer in event mode. The caller owns it, calls Init once
    // and deletes it.
    static SystemCapturing* Create();

    virtual ~SystemCapturing() = default;

    virtual void Init(hx::windows::TopLevelWindowInfoList* list,
                      hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) = 0;
    virtual void TriggerCapturing() = 0;
    // True when every change of the screen comes with a notice of the
    // window server (hx::ScreenChangeEvents), so that a capture loop with
    // nothing pending may wait for one instead of passing at its period.
    virtual bool AnnouncesChanges() const { return false; }
    // True when id is registered; region then holds its changed region.
    virtual bool GetChangedWindowRegion(hx::Region& region, unsigned int id) const = 0;
    // The window's content after grabbing its changed region; null for an
    // id that is not registered. The bitmap stays the capturer's: callers
    // read it and never write it, as the capturer later copies and compares
    // only what changed on the screen.
    virtual hx::smart_ptr::Ptr<hx::Bitmap> GetWindowRegionContent(const hx::Region& region, unsigned int id,
                                                                  unsigned int maxAgeMs, bool resetChanged) = 0;
    // Copies rect of content, a bitmap GetWindowRegionContent returned, into
    // target at the same place (no origin, no clip). A capturer that knows which parts of its
    // contents changed skips what copy says target holds already; copy then
    // says what target holds. Nothing else may write target while copy is
    // kept.
    virtual void CopyContent(const hx::smart_ptr::Ptr<hx::Bitmap>& content, const hx::Rect& rect,
                             hx::Bitmap& target, ContentCopy& copy);
    virtual void ResetChangedWindowRegion(const hx::Region& region, unsigned int id) = 0;
    virtual void RegisterCapturingRegion(unsigned int id, const hx::Region& region) = 0;
    virtual void ResetCapturingRegion(unsigned int id) = 0;
    virtual void ResetCapturingRegions() = 0;
    virtual bool HasCapturingRegion(unsigned int id) const = 0;
    virtual int GetNumberDebugScreens() const { return 0; }
    virtual bool HasAccessibleMonitors() const { return true; }
    // Attaches a view to debug screen screen, or detaches it (no view).
    virtual void SetDebugScreenProperties(int, BitmapViewProperties*) {}
    // Writes the capturer's state for diagnosis.
    virtual std::ostream& operator<<(std::ostream& os) const;
};

std::ostream& operator<<(std::ostream& os, const SystemCapturing& capturing);

}  // namespace service_layer
