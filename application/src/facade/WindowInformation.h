#pragma once

#include <cstdint>
#include <string>

#include "reflection/Handle.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"

namespace hx::windows {
class TopLevelWindowInfo;
}

namespace varno {

// One shared top-level window as the facade reports it.
struct WindowInformation {
    // Word 0 of the window and process handles: a window handle (kind 8).
    static constexpr uint32_t kWindowHandleWord0 = 0x8B19F01;

    std::string mWindowName;
    std::string mFileName;
    std::string mClassName;
    Handle mWindow;
    // Filled when the instance takes the record into its window table.
    Handle mOwnerWindow;
    Handle mProcess;
    uint32_t mSystemWindowHandle = 0;
    uint32_t mReserved = 0;
    // From the window's kind bits: 6; 2; 2 or 3; 8; 5.
    bool mFlag1 = false;
    bool mFlag2 = false;
    bool mFlag3 = false;
    bool mFlag4 = false;
    bool mFlag5 = false;
    hx::Point mPosition;
    int32_t mZValue = 0;
    // Of the window region's bounding box; 0 for an empty region.
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    // Set by the instance.
    bool mDesktopSharing = false;
    hx::Region mRegion;
};

// The record of a local window: its names, handles, kind bits, place and
// region; the owner window stays unset and desktop sharing false.
WindowInformation CreateVarnoWindowInformation(const hx::windows::TopLevelWindowInfo& window);

}  // namespace varno
