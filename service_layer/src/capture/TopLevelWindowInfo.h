#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "SmartPtr.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace hx::windows {

// One shared top-level window: identifier, names, region (window
// coordinates), position (screen coordinates), z value (higher lies further
// in front), colours and transparency. Its screen area is its region moved
// by its position. Shared through counted pointers; the platform class says
// which threads may change it.
class TopLevelWindowInfo : public virtual hx::smart_ptr::Obj {
public:
    // Change bits that window events carry with the window they concern.
    enum WindowChange : uint32_t {
        WindowCreated = 0x1,
        WindowDestroyed = 0x2,
        WindowMoved = 0x10,
        WindowRegionChanged = 0x20,
        WindowZOrderChanged = 0x40,
        WindowAlphaChanged = 0x100,
        WindowDesktopChanged = 0x2000,
        // Each with an empty window: around a full replay of the list.
        WindowEnumBegin = 0x8000,
        WindowEnumEnd = 0x10000,
    };
    // The kind of a window as the partner is told: flags, passed on
    // unchanged, also bits without a name. "IS_MINIMZED" is spelled as
    // peers read it.
    enum TopLevelWindowInfoType : uint32_t {
        DEFAULT = 0,
        IS_DESKTOP = 0x4,
        IS_TASKBAR = 0x8,
        IS_DIALOG = 0x10,
        IS_TRANSPARENT = 0x20,
        IS_APPLICATION_WINDOW = 0x40,
        IS_OWN_PROCESS_WINDOW = 0x80,
        IS_TOP_MOST = 0x100,
        IS_MINIMZED = 0x200,
        IS_MAXIMIZED = 0x400,
        IS_ENTER_MOVING = 0x800,
        IS_LEAVE_MOVING = 0x1000,
        IS_ENTER_SIZING = 0x2000,
        IS_LEAVE_SIZING = 0x4000,
        IS_SHADOWED = 0x8000,
    };

    // A synthetic window covering all displays.
    static hx::smart_ptr::Ptr<TopLevelWindowInfo> Create(unsigned int id, TopLevelWindowInfoType type);

    ~TopLevelWindowInfo() override = default;

    virtual void Update(int) = 0;
    // Ten lines, each ended by std::endl.
    virtual std::ostream& Print(std::ostream& s) const;
    virtual void SetSyntheticColor(unsigned int color) = 0;
    virtual std::string GetFileName() const = 0;
    virtual const std::string& GetDesktopName() const = 0;
    virtual const std::string& GetWindowName() const = 0;
    virtual const std::string& GetClassName() const = 0;
    virtual bool AllowsSingleWindowCapturing() const = 0;
    // True when the region has at least one rectangle.
    virtual bool IsVisible() const;
    virtual bool IsOwnApplicationWindow() const = 0;
    virtual bool HasInputFocus() const = 0;
    virtual uint8_t GetTransparency() const = 0;
    virtual uint32_t GetSystemWindowHandle() const = 0;
    virtual uint32_t GetOwnerWindow() const = 0;
    virtual int64_t GetOwningProcess() const = 0;
    virtual int32_t GetOwningThread() const = 0;
    virtual const hx::Region& GetWindowRegion() const = 0;
    virtual const hx::Point& GetWindowRegionOffset() const = 0;
    virtual const hx::Point& GetWindowPos() const = 0;
    virtual uint32_t GetBackgroundColor() const = 0;
    virtual uint32_t GetSyntheticColor() const = 0;
    virtual int32_t GetZValue() const = 0;
    virtual const hx::Rect& GetDisplayArea() const = 0;
    // The kind bits the partner is told (what Print writes as the type).
    uint32_t GetType() const { return mType; }
    virtual bool IsFirefox() const { return false; }
    virtual void SetTransparency(unsigned char transparency) = 0;
    virtual void SetClassName(const std::string& name) = 0;
    virtual void SetDesktopName(const std::string& name) = 0;
    virtual void SetClientRegion(const hx::Region& region) = 0;
    virtual void SetWindowRegion(const hx::Region& region) = 0;
    virtual void SetWindowPosition(const hx::Point& position) = 0;
    virtual void SetWindowRegionOffset(const hx::Point& offset) = 0;

protected:
    TopLevelWindowInfo() = default;

    // Written by Print as the window's type; no operation here changes it.
    uint32_t mType = 0;
};

}  // namespace hx::windows
