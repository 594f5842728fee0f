#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "GrabTestSupport.h"
#include "applicationsharing/SystemCapturing.h"
#include "WindowListTestSupport.h"
#include "applicationsharing/unix/SystemCapturingImpl.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"

namespace capture_test {

// Where the bitmap's pixels under its clipping differ from the 1440-pixel
// wide main display's at the window's position (colour bytes only); empty
// when they agree.
inline std::string DifferenceFromScreen(const hx::Bitmap& content, const hx::Point& pos)
{
    const std::vector<uint32_t> screen = DisplayPixels(1, 1440, 900);
    const hx::Region& clip = content.GetClipping();
    for (int i = 0; i < clip.NumRects(); ++i) {
        const hx::BOX& b = clip.Boxes()[i];
        for (int y = b.y1; y < b.y2; ++y) {
            for (int x = b.x1; x < b.x2; ++x) {
                const uint32_t want = screen[static_cast<size_t>(y + pos.y) * 1440 + static_cast<size_t>(x + pos.x)];
                if ((PixelAt(content, x, y) ^ want) & 0x00FFFFFFu) {
                    return "differs at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                }
            }
        }
    }
    return std::string();
}

// A capturer over the process-wide window list, which a test may replace
// before Start, driven as the capturing window manager drives it.
class CapturerTest : public CaptureTest {
protected:
    void TearDown() override
    {
        mCapturing.reset();
        mList.reset();
        CaptureTest::TearDown();
    }

    // Event mode as the factory makes it, or scan mode.
    void Start(bool eventMode = true)
    {
        if (eventMode) {
            mCapturing.reset(service_layer::SystemCapturing::Create());
        } else {
            mCapturing = std::make_unique<service_layer::SystemCapturingImpl>();
        }
        hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread(new hx::threading::ThreadInfo());
        mCapturing->Init(hx::windows::TopLevelWindowInfoList::GetDynamicSingleton(), thread);
    }

    // One pass, then the window manager's fetch of window id: the content
    // when there was a change, else null.
    hx::smart_ptr::Ptr<hx::Bitmap> Cycle(unsigned int id)
    {
        mCapturing->TriggerCapturing();
        hx::Region changed;
        mCapturing->GetChangedWindowRegion(changed, id);
        if (changed.IsEmpty()) {
            return hx::smart_ptr::Ptr<hx::Bitmap>();
        }
        return mCapturing->GetWindowRegionContent(changed, id, 0, true);
    }

    std::unique_ptr<TestWindowList> mList;
    std::unique_ptr<service_layer::SystemCapturing> mCapturing;
};

}  // namespace capture_test
