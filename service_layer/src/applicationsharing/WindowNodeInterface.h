#pragma once

#include <cstdint>
#include <ostream>

#include "SmartPtr.h"
#include "applicationsharing/ReplicaBudget.h"
#include "replication/Serial.h"

namespace hx {
class ColorFilter;
class Emf;
namespace windows {
class TopLevelWindowInfo;
}
}  // namespace hx

namespace sl {
class SerialDomain;
}

namespace service_layer {

class WindowContentInterface;

// What a capturing node tells about its local window. Implemented by the
// capturing layer, never owned through this interface.
class CaptureWindowInfo {
public:
    virtual uint32_t GetSystemWindowHandle() const = 0;
    virtual bool IsDesktop() const = 0;
    virtual bool IsTransparent() const = 0;

protected:
    ~CaptureWindowInfo() = default;
};

// A window node as the window manager and the rest of the system see it: a
// replicated object of the manager's domain, held through
// hx::smart_ptr::Ptr. The capture operations act on the sharing side and do
// nothing unless the node has a capturing layer. Callers hold the domain
// lock.
class WindowNodeInterface : public sl::Serial {
public:
    // A fixed type: a peer's byte may hold any value, and readers of the
    // window tree take it as it comes.
    enum SHOW_STATE : int32_t {
        SHOW_CONTENT = 0,
        SHOW_SHAPE = 1,
        HIDDEN = 2,
    };

    explicit WindowNodeInterface(sl::SerialDomain* domain);
    ~WindowNodeInterface() override;

    // The node's own address.
    virtual uint64_t GetTypeId() const;
    // Never true.
    virtual bool Compare(const WindowContentInterface& other) const;
    // Null unless capturing.
    virtual const CaptureWindowInfo* CapGetWindowInfoPtr() const;
    // Empty unless capturing.
    virtual hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> GetTopLevelWindowInfo() const;
    virtual void CapShowShape();
    virtual void CapShowContent(bool show);
    virtual void CapHide();
    virtual void CapSetColorFilter(const hx::ColorFilter& filter, unsigned int fillColor);
    virtual void CapSetEmfContent(hx::smart_ptr::Ptr<hx::Emf>& emf, unsigned int fillColor);

    // The debug text of the node and its subtree, each line ended.
    virtual std::ostream& Print(std::ostream& os) const = 0;

    // The node's place in its tree's count, when a peer's package made it.
    ReplicaBudget::Share mReplicaCount;
};

inline std::ostream& operator<<(std::ostream& os, const WindowNodeInterface& node)
{
    return node.Print(os);
}

}  // namespace service_layer
