// From the virtual display to a viewer: two overlapping windows of the
// window list become capturing nodes, tracked and registered with the real
// capturer; one capture step as the capture loop makes it (fetch, classify,
// send) brings a viewer's paint bitmap to the framebuffer's pixels, exactly
// where the tiles travel with a palette and at 30 dB or better (ImageMagick)
// where they travel as JPEG.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BmpContentTestSupport.h"
#include "CaptureLoopTestSupport.h"
#include "CapturingTestSupport.h"
#include "PaintingTestSupport.h"
#include "PictureCompareSupport.h"
#include "graphic/RegionTestUtil.h"
#include "time/SteppedLayerTimer.h"
#include "TestSupport.h"
#include "bitmap_compression/ClassifyTile.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"

namespace service_layer::test {
namespace {

using hx::Point;
using hx::Rect;
using hx::Region;

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;
// Window A lies above window B; what shows of B is the photo.
constexpr Rect kWindowA(0, 0, 192, 240);
constexpr Point kWindowBAt(128, 0);
constexpr Rect kWindowB(0, 0, 192, 240);
constexpr int kPhotoLeft = 192;

class WindowCaptureToViewerTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{kScreenWidth, kScreenHeight}}}});
        mTimer = std::make_unique<hx::test::SteppedLayerTimer>();
        mTimer->Step(1);
        mList = std::make_unique<capture_test::TestWindowList>();
        mList->Put(1, 2, kWindowA.TopLeft(), kWindowA);
        mList->Put(2, 1, kWindowBAt, kWindowB);
    }
    void TearDown() override
    {
        mList.reset();
        mTimer.reset();
        CaptureTest::TearDown();
    }

    std::unique_ptr<hx::test::SteppedLayerTimer> mTimer;
    std::unique_ptr<capture_test::TestWindowList> mList;
};

TEST_F(WindowCaptureToViewerTest, OneCaptureStepBringsTheViewerTheFramebuffer)
{
    hx::Bitmap screen(kScreenWidth, kScreenHeight, false);
    FillFlat(screen, Rect(0, 0, kPhotoLeft, kScreenHeight), 0x00F0F0F0);
    FillFlat(screen, Rect(16, 16, 96, 64), 0x00204080);
    FillText(screen, Rect(16, 96, 176, 224), 0x00101010, 0x00FFFFFF, 3);
    FillPhoto(screen, Rect(kPhotoLeft, 0, kScreenWidth, kScreenHeight), 77);
    platform::WriteDisplayPixels(1, 0, 0, kScreenWidth, kScreenHeight, screen.Pixels(),
                                 static_cast<size_t>(screen.Stride()));

    hx::configuration::MapPropertyStore settings;
    CaptureManager sender(settings, sl::SerialDomain::kNoRateLimit);
    // The test makes the loop's step itself.
    StopWorkThread(sender);
    PaintManager viewer(settings, sl::SerialDomain::kNoRateLimit);
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread(new hx::threading::ThreadInfo());
    sender.mSystemCapturing->Init(mList.get(), thread);
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), viewer), hx::NoError);
    ASSERT_EQ(sender.ActivateVisualGrabbing(true, nullptr), hx::NoError);

    std::vector<ManagedNodePtr> windows;
    {
        hx::threading::BasicLock guard(sender.GetDomainLock());
        ManagedNodePtr root(new ManagedNode(&sender));
        Region desktop(Rect(0, 0, kScreenWidth, kScreenHeight));
        root->HandleRpcSetRegion(desktop);
        root->RequestShowState(ManagedNode::SOURCE_CONTENT, WindowNodeInterface::SHOW_CONTENT);
        sender.AddDesktop("Workspace1", root, 0, hx::RGBQUAD());
        sender.SelectDesktop("Workspace1");
        for (unsigned int id : {1u, 2u}) {
            windows.push_back(ManagedNode::CreateWindowNode(*mList->GetWindow(id), &sender));
            root->AddChild(windows.back());
            windows.back()->CapShowContent(true);
        }
    }
    mTimer->Step(3);
    for (unsigned int id : {1u, 2u}) {
        EXPECT_TRUE(sender.mSystemCapturing->HasCapturingRegion(id)) << id;
    }
    EXPECT_EQ(hx::test::BoxesOf(windows[1]->mCaptureRegion), std::vector<Rect>{Rect(64, 0, 192, 240)});

    // The capture step of each tracked window.
    bmp_processing::ClassifyTile classifier;
    SystemCapturing& capturer = *sender.mSystemCapturing;
    capturer.TriggerCapturing();
    for (const ManagedNodePtr& window : windows) {
        const uint32_t handle = window->mCaptureWindowInfo.GetSystemWindowHandle();
        ASSERT_TRUE(window->IsTracking()) << handle;
        Region changed;
        capturer.GetChangedWindowRegion(changed, handle);
        const hx::smart_ptr::Ptr<hx::Bitmap> content = capturer.GetWindowRegionContent(changed, handle, 0, true);
        ASSERT_TRUE(content) << handle;
        auto* bitmapContent = dynamic_cast<CaptureManagerStore::BmpContentType*>(window->mWindowProperties.mContent.get());
        ASSERT_TRUE(bitmapContent) << handle;
        ClassifyInto(*bitmapContent, classifier, *content, content->GetClipping());
        const int sent = bitmapContent->SendDeltaBitmap(bitmapContent->mDeltaRects.data(), false);
        EXPECT_GT(sent, 0) << handle;
        hx::threading::BasicLock guard(sender.GetDomainLock());
        window->mSentContentBytes += static_cast<uint64_t>(sent);
    }

    hx::Bitmap shown(kScreenWidth, kScreenHeight, false);
    shown.SetClipping(Region(shown.Bounds()));
    viewer.Paint(shown);
    EXPECT_EQ(FirstDifference(shown, screen, kPhotoLeft), "");
    const double psnr = PsnrOf(*Columns(shown, kPhotoLeft), *Columns(screen, kPhotoLeft));
    EXPECT_GE(psnr, 30.0);
    sender.DisconnectAll(sender.GetPort());
    {
        hx::threading::BasicLock guard(sender.GetDomainLock());
        windows.clear();
    }
}

}  // namespace
}  // namespace service_layer::test
