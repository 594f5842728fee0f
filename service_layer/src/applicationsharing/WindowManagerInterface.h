#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "ErrorID.h"
#include "Lockable.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "capture/TopLevelWindowInfoList.h"
#include "applicationsharing/ReplicaBudget.h"
#include "applicationsharing/WindowNodeInterface.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "reflection/Handle.h"
#include "remote_control/InputEvents.h"
#include "replication/SerialDomain.h"

namespace hx {
class Bitmap;
class Emf;
namespace io {
class File;
}
}  // namespace hx

namespace service::applicationsharing {
class IDesktopSwitching;
}

namespace service_layer {

class SWF_Movie;

// The window manager of application sharing as the rest of the system sees
// it: the root of a replicated tree of windows grouped into named desktops,
// one serial domain of its own. Concrete managers stack one layer per
// ability (RMI, client, painting, capturing, recording) over a type store
// (WindowTypeStores.h); every operation of an ability a manager lacks
// answers with the default here.
//
// Ability queries differ: HasPaintingAbilities answers an error code (0
// when present, dl_ServiceNotSupported when not), the capturing and
// recording queries a bool. The defaults touch no state; the domain lock
// (GetDomainLock) is the single lock of a manager and guards its nodes and
// contents too.
class WindowManagerInterface : public sl::SerialDomain {
public:
    // Bits 0 and 1: what the window-manager session provider reads back.
    static constexpr DomainProperty kDomainProperty = DomainProperty{3};
    // The priority level of the manager's packages.
    static constexpr int32_t kTransportClass = 1;

    using BitmapEvent = hx::delegate::signal1<hx::smart_ptr::Ptr<hx::Bitmap>, void, true>;
    using RegionEvent = hx::delegate::signal1<hx::smart_ptr::Ptr<hx::Region>, void, true>;
    using CapturingWindowEvent = hx::windows::TopLevelWindowInfoList::WindowEvent;

    // rate: the outgoing bandwidth limit of the domain, passed down by every
    // layer unchanged; kNoRateLimit gives the domain no bandwidth model.
    explicit WindowManagerInterface(uint32_t rate);
    ~WindowManagerInterface() override;

    // The domain's recursive lock.
    const hx::threading::Lockable* GetDomainLock() const { return sl::SerialDomain::GetDomainLock(); }

    virtual bool IsClient() const;
    virtual uint64_t GetTypeId() const = 0;
    virtual bool Compare(const WindowManagerInterface& other) const = 0;
    // No layer reads snapshots.
    virtual hx::ErrorID InsertSnapshot(hx::io::File& file);

    // Painting. Without it the two events are process-wide signals that
    // nothing emits, shared by all managers, to which receivers may connect.
    virtual hx::ErrorID HasPaintingAbilities() const;
    virtual BitmapEvent& GetReplaceBitmapEvent();
    virtual RegionEvent& GetInvalidRegionEvent();
    virtual hx::smart_ptr::Ptr<hx::Bitmap> GetBitmap();
    // No layer has one: always null.
    virtual void* GetRootLayer();
    virtual void Paint(hx::Bitmap& target);
    virtual void OnPaintMouse(varno::Handle partner, InputEvents::MODIFIERS modifiers, hx::Point position,
                              unsigned char shape, bool visible);
    virtual void PausePaint(bool pause);
    virtual bool IsPaintPausing() const;

    // Capturing. Without it grabbing answers 0 and does nothing, and the
    // monitor region is one process-wide empty region.
    virtual bool HasCapturingAbilities() const;
    virtual hx::ErrorID ActivateVisualGrabbing(bool activate,
                                               service::applicationsharing::IDesktopSwitching* switching);
    virtual hx::ErrorID PauseVisualGrabbing(bool pause);
    // The same requests made by a peer (the host object's): they take effect
    // only with the local side's consent, and never undo its stop or pause.
    virtual hx::ErrorID ActivateVisualGrabbingByPeer(bool activate,
                                                     service::applicationsharing::IDesktopSwitching* switching);
    virtual hx::ErrorID PauseVisualGrabbingByPeer(bool pause);
    virtual void SetVisibleMonitorRegion(const hx::Region& region);
    virtual bool IsGrabbing() const;
    virtual bool IsGrabbingPausing() const;
    virtual const hx::Region& GetVisibleMonitorRegion() const;
    virtual CapturingWindowEvent* GetCapturingWindowEvent();
    // Leaves windows as it is without capturing.
    virtual void GetWindowList(std::list<unsigned int>& windows) const;
    virtual WindowNodeInterface* GetWindowNode(unsigned int window);

    // Recording.
    virtual bool HasRecordingAbilities() const;
    virtual hx::ErrorID StartRecording(const hx::smart_ptr::Ptr<SWF_Movie>& movie, const std::string& name);
    virtual hx::ErrorID StopRecording();
    virtual hx::ErrorID PauseRecording(bool pause);
    virtual bool IsRecordingStopped() const;
    virtual bool IsRecording() const;
    virtual bool IsRecordingPausing() const;

    virtual bool IsServer() const;
    // No layer sets desktop contents this way.
    virtual hx::ErrorID SetDesktopContent(hx::smart_ptr::Ptr<hx::Emf>& content, const std::string& desktop);

    // A node or content the tree's budget has no room for.
    const char* CreationRefusal(uint16_t classId) const override;

    // What the tree may hold for its peer; its nodes and contents take
    // their parts from it.
    ReplicaBudget mReplicaBudget;
};

}  // namespace service_layer
