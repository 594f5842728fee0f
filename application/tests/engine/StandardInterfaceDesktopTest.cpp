// A desktop transfer between two session components over the in-memory
// pair: A's component shares the virtual display (one screen, one window
// covering it), B's receives in shared-memory mode; a 64 x 64 square that
// changes on A's framebuffer appears pixel for pixel in B's picture. A's
// capture loop runs its passes on the test's thread and clock, the stacks
// stepped in time with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ComponentTestSupport.h"
#include "coregraphics/Displays.h"
#include "runloop/EventQueue.h"
#include "coregraphics/ScreenUpdates.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "applicationsharing/BmpContentTestSupport.h"
#include "applicationsharing/CaptureLoopTestSupport.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowBmpContentRecording.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowEmfContentRecording.h"
#include "applicationsharing/WindowManagerCapturing.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowManagerRecording.h"
#include "applicationsharing/WindowNodeCapturing.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowNodeRecording.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "graphic/Bitmap.h"
#include "threading/ThreadPool.h"
#include "unix/UserDesktop.h"

namespace al::test {
namespace {

using varno::Handle;
using DesktopSharingStore = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording;
using DesktopSharingManager = DesktopSharingStore::ManagerType;
using DesktopSharingNode = DesktopSharingStore::NodeType;

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr unsigned int kTheScreensWindow = 1;
constexpr int kSquareSide = 64;

class StandardInterfaceDesktopTest : public ComponentPairTest {
protected:
    StandardInterfaceDesktopTest() { mComponentAtSetUp = false; }
    void SetUp() override
    {
        ComponentPairTest::SetUp();
        // One screen instead of the pair's two, read again by components
        // made after it.
        ASSERT_TRUE(platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{kScreenWidth, kScreenHeight}}}}));
        service_layer::DisplayDescription::ReleaseSingleton();
        service_layer::test::FillFlat(mScreen, hx::Rect(0, 0, kScreenWidth, kScreenHeight), 0x00F0F0F0);
        WriteScreen();
        mWindows->Put(kTheScreensWindow, 1, hx::Point(0, 0), hx::Rect(0, 0, kScreenWidth, kScreenHeight));
        mA = MakeComponent(mViewerStack);
        mB = MakeComponent(mPartnerStack);
        mSending = dynamic_cast<DesktopSharingManager*>(&mA->GetServiceProviderForDesktopTransfer()->GetWindowManager());
        ASSERT_NE(mSending, nullptr);
        service_layer::test::StopWorkThread(*mSending);
        mSending->SetCaptureClock(mClock.Clock());
        mSteppedMs = mClock.NowMs();
    }
    void TearDown() override
    {
        mSending = nullptr;
        mB.reset();
        mA.reset();
        hx::threading::ThreadPool::ReleaseSingleton();
        ComponentPairTest::TearDown();
    }
    void WriteScreen()
    {
        ASSERT_TRUE(platform::WriteDisplayPixels(1, 0, 0, kScreenWidth, kScreenHeight, mScreen.Pixels(),
                                                 static_cast<size_t>(mScreen.Stride())));
    }
    // The loop's passes on the capture clock, the stacks stepped with them.
    void RunFor(uint64_t ms)
    {
        const uint64_t end = mClock.NowMs() + ms;
        while (mClock.NowMs() < end) {
            mClock.AdvanceMs(mSending->CapturingPass(mRun));
            while (mSteppedMs + 16 <= mClock.NowMs()) {
                Step(1);
                mSteppedMs += 16;
            }
        }
    }
    // Pixels of B's picture that differ from A's framebuffer in r.
    int DifferingIn(const hx::Rect& r)
    {
        const hx::smart_ptr::Ptr<hx::Bitmap> picture =
            mB->GetServiceProviderForDesktopTransfer()->GetWindowManager().GetBitmap();
        if (!picture || picture->Width() < r.right || picture->Height() < r.bottom) {
            return r.Width() * r.Height();
        }
        int differing = 0;
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                const uint32_t want = mScreen.Pixels()[static_cast<size_t>(y) * mScreen.Stride() + x];
                differing += (picture->GetPixel(hx::Point(x, y)).value & 0xFFFFFF) != (want & 0xFFFFFF) ? 1 : 0;
            }
        }
        return differing;
    }

    hx::Bitmap mScreen{kScreenWidth, kScreenHeight, false};
    service_layer::test::SteppedCaptureClock mClock;
    uint64_t mSteppedMs = 0;
    DesktopSharingManager* mSending = nullptr;
    DesktopSharingManager::CaptureRun mRun;
};

TEST_F(StandardInterfaceDesktopTest, ASquareChangedOnTheSharedScreenAppearsInTheViewersPicture)
{
    Handle sending;
    Handle receiving;
    ASSERT_EQ(mB->StreamServices_StartTransferFromServicePoint(ServicePoint(1), receiving), hx::NoError);
    ASSERT_EQ(mB->Services_SetServicePropertyAsString(receiving, "ViewerMode", "SharedMemory"), hx::NoError);
    ASSERT_EQ(mB->StreamServices_ApplyDataTransfer(receiving), hx::NoError);
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(1), sending), hx::NoError);
    {
        // The host object's choice to show the window's content.
        hx::threading::BasicLock guard(mSending->GetDomainLock());
        auto* window = dynamic_cast<DesktopSharingNode*>(mSending->GetWindowNode(kTheScreensWindow));
        ASSERT_NE(window, nullptr);
        window->CapShowContent(true);
    }
    hx::UserDesktop::SelectInputDesktop();
    hx::UserDesktop::GetCurrentDesktopName(mRun.desktop);
    RunFor(2000);

    // A two-colour checkerboard of 8-pixel cells, away from the pointer.
    const hx::Rect square(320, 256, 320 + kSquareSide, 256 + kSquareSide);
    for (int y = square.top; y < square.bottom; ++y) {
        for (int x = square.left; x < square.right; ++x) {
            const bool dark = ((x / 8) + (y / 8)) % 2 == 0;
            mScreen.Pixels()[static_cast<size_t>(y) * mScreen.Stride() + x] = dark ? 0x00203040u : 0x00E0C0A0u;
        }
    }
    EXPECT_GT(DifferingIn(square), 0) << "not there before the change";
    WriteScreen();
    platform::PostScreenRefresh({CGRectMake(square.left, square.top, kSquareSide, kSquareSide)});
    platform::EventQueue::Main().RunUntilIdle();
    RunFor(1000);
    EXPECT_EQ(DifferingIn(square), 0);

    EXPECT_EQ(mA->StreamServices_CancelTransfer(sending), hx::NoError);
    EXPECT_EQ(mB->StreamServices_CancelTransfer(receiving), hx::NoError);
}

}  // namespace
}  // namespace al::test
