#pragma once

#include <cstdint>
#include <string>

#include "capture/TopLevelWindowInfo.h"

namespace hx::windows {

// The synthetic window that stands for the whole desktop on this platform:
// its region is the union of all displays when it is made.
// Threads: no lock of its own; the list that owns it changes it on the
// caller's thread.
class SingleWindow : public TopLevelWindowInfo {
public:
    // Identifier 1, type 0.
    SingleWindow();
    SingleWindow(unsigned int id, TopLevelWindowInfoType type);

    void Update(int) override {}
    void SetSyntheticColor(unsigned int color) override { mSyntheticColor = color; }
    std::string GetFileName() const override { return mFileName; }
    const std::string& GetDesktopName() const override { return mDesktopName; }
    const std::string& GetWindowName() const override { return mWindowName; }
    const std::string& GetClassName() const override { return mClassName; }
    bool AllowsSingleWindowCapturing() const override { return true; }
    bool IsOwnApplicationWindow() const override { return false; }
    bool HasInputFocus() const override { return true; }
    uint8_t GetTransparency() const override { return mTransparency; }
    uint32_t GetSystemWindowHandle() const override { return mSystemWindowHandle; }
    // No owner.
    uint32_t GetOwnerWindow() const override { return 0xFFFFFFFF; }
    int64_t GetOwningProcess() const override { return mOwningProcess; }
    int32_t GetOwningThread() const override { return mOwningThread; }
    const hx::Region& GetWindowRegion() const override { return mWindowRegion; }
    const hx::Point& GetWindowRegionOffset() const override;
    const hx::Point& GetWindowPos() const override { return mWindowPosition; }
    uint32_t GetBackgroundColor() const override { return mBackgroundColor; }
    uint32_t GetSyntheticColor() const override { return mSyntheticColor; }
    int32_t GetZValue() const override { return mZValue; }
    const hx::Rect& GetDisplayArea() const override { return mDisplayArea; }
    bool IsFirefox() const override { return true; }
    void SetTransparency(unsigned char transparency) override { mTransparency = transparency; }
    void SetClassName(const std::string& name) override { mClassName = name; }
    void SetDesktopName(const std::string& name) override { mDesktopName = name; }
    void SetClientRegion(const hx::Region&) override {}
    void SetWindowRegion(const hx::Region& region) override { mWindowRegion = region; }
    void SetWindowPosition(const hx::Point& position) override { mWindowPosition = position; }
    void SetWindowRegionOffset(const hx::Point&) override {}

private:
    int64_t mOwningProcess = 1;
    int32_t mOwningThread = 0;
    uint32_t mSystemWindowHandle;
    std::string mFileName;
    hx::Point mWindowPosition;
    hx::Region mWindowRegion;
    hx::Rect mDisplayArea;
    std::string mWindowName = "Super Single Window to rule them all";
    uint32_t mBackgroundColor = 0;
    uint32_t mSyntheticColor = 0x7F7F7F7F;
    std::string mClassName;
    std::string mDesktopName;
    uint8_t mTransparency = 0;
    int32_t mZValue = 1;
};

}  // namespace hx::windows
