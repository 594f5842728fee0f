#pragma once

// The sharing side from end to end, for the tests that follow the screen's
// pixels to a viewer: the full store's manager, made by its factory,
// captures the platform's virtual display through the real capturer, and
// its capture loop, run pass by pass on the test's thread and clock, sends
// the one window of the platform's window list through the session chain
// over the in-memory stack pair to a painting viewer.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CaptureLoopTestSupport.h"
#include "coregraphics/Displays.h"
#include "runloop/EventQueue.h"
#include "coregraphics/InputSink.h"
#include "coregraphics/ScreenUpdates.h"
#include "system/Sessions.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowBmpContentRecording.h"
#include "applicationsharing/WindowEmfContentPainting.h"
#include "applicationsharing/WindowEmfContentRecording.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowManagerCapturing.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowManagerRecording.h"
#include "applicationsharing/WindowNodeCapturing.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowNodeRecording.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "capture/CaptureTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "remote_control/InputEvents.h"
#include "session/SessionTestSupport.h"
#include "unix/UserDesktop.h"

namespace service_layer::test {

using ScreenSharingStore = WindowTypeStore4Client_w_Paint_Capturing_Recording;
using ScreenSharingManager = ScreenSharingStore::ManagerType;
using ScreenSharingNode = ScreenSharingStore::NodeType;
using ScreenViewingManager = WindowTypeStore4Client_w_Paint::ManagerType;

// A display of width x height whose pixels the test keeps in mScreen; the
// derived test paints what it showed before sharing began in
// PaintBeforeSharing.
class ScreenPathPairTest : public sl::test::StackPairFixture<sl::test::QoSChain> {
protected:
    // The platform's window list holds this one window over all displays.
    static constexpr unsigned int kScreenWindow = 1;

    ScreenPathPairTest(int width, int height) : mWidth(width), mHeight(height), mScreen(width, height, false) {}

    virtual void PaintBeforeSharing() {}

    void SetUp() override
    {
        capture_test::CaptureTest::ResetAll();
        platform::ResetSessions();
        platform::ResetInputSink();
        InputEvents::lastInjectedPosition.store(hx::Point());
        StackPairFixture::SetUp();
        ASSERT_TRUE(platform::SetDisplays(
            {{1, CGRect{CGPoint{0, 0}, CGSize{static_cast<CGFloat>(mWidth), static_cast<CGFloat>(mHeight)}}}}));
        // No window server notice tells of what the display showed before.
        PaintBeforeSharing();
        WriteScreen();

        ConnectBoth();
        ASSERT_TRUE(mClient->IsConnected());
        mViewerMade = WindowManager::CreateClient_w_Painting(mSettings, sl::SerialDomain::kNoRateLimit);
        mViewer = dynamic_cast<ScreenViewingManager*>(mViewerMade.get());
        ASSERT_NE(mViewer, nullptr);
        mSenderMade = WindowManager::CreateClient_w_Painting_Capturing_Recording(mSettings,
                                                                                   sl::SerialDomain::kNoRateLimit);
        mSender = dynamic_cast<ScreenSharingManager*>(mSenderMade.get());
        ASSERT_NE(mSender, nullptr);
        // The test runs the loop's passes on its own thread and clock.
        StopWorkThread(*mSender);
        mSender->SetCaptureClock(mClock.Clock());
        mTickedMs = mClock.NowMs();
        const uint16_t port = mSender->GetPort();
        ASSERT_EQ(mServer->ConnectSink(port, *mViewer), hx::NoError);
        ASSERT_EQ(mSender->ConnectSink(port, *mClient), hx::NoError);
    }
    void TearDown() override
    {
        if (mSender && !mSender->IsRecordingStopped()) {
            mSender->StopRecording();
        }
        if (mSender) {
            mSender->DisconnectAll(mSender->GetPort());
        }
        if (mViewer) {
            mServer->DisconnectAll(mViewer->GetPort());
        }
        mSender = nullptr;
        mSenderMade = nullptr;
        mViewer = nullptr;
        mViewerMade = nullptr;
        StackPairFixture::TearDown();
        platform::ResetInputSink();
        platform::ResetSessions();
        capture_test::CaptureTest::ResetAll();
    }

    void WriteScreen()
    {
        ASSERT_TRUE(platform::WriteDisplayPixels(1, 0, 0, mWidth, mHeight, mScreen.Pixels(),
                                                 static_cast<size_t>(mScreen.Stride())));
    }

    // The framebuffer under r changed, and the window server says so.
    void Changed(const hx::Rect& r)
    {
        WriteScreen();
        platform::PostScreenRefresh({CGRectMake(r.left, r.top, static_cast<CGFloat>(r.Width()),
                                                static_cast<CGFloat>(r.Height()))});
        platform::EventQueue::Main().RunUntilIdle();
    }

    // The local user's start, then the host object's choice to show the
    // window's content; the run begins as the work thread begins it.
    void StartSharing()
    {
        ASSERT_EQ(mSender->ActivateVisualGrabbing(true, nullptr), hx::NoError);
        {
            hx::threading::BasicLock guard(mSender->GetDomainLock());
            auto* window = dynamic_cast<ScreenSharingNode*>(mSender->GetWindowNode(kScreenWindow));
            ASSERT_NE(window, nullptr);
            window->CapShowContent(true);
        }
        hx::UserDesktop::SelectInputDesktop();
        hx::UserDesktop::GetCurrentDesktopName(mRun.desktop);
        mStartMs = mClock.NowMs();
    }

    // Simulated time: the loop's passes on the capture clock, each followed
    // by its wait, and the layer timer's ticks (the stack, the meta pass,
    // a recording's frames) kept in step; beforePass sees the milliseconds
    // since the start.
    void RunFor(uint64_t ms, const std::function<void(uint64_t)>& beforePass = nullptr)
    {
        const uint64_t end = mClock.NowMs() + ms;
        while (mClock.NowMs() < end) {
            if (beforePass) {
                beforePass(mClock.NowMs() - mStartMs);
            }
            const uint32_t wait = mSender->CapturingPass(mRun);
            mClock.AdvanceMs(wait);
            while (mTickedMs + 16 <= mClock.NowMs()) {
                Tick();
                mTickedMs += 16;
            }
        }
    }

    // The window's node and its bitmap content; the caller holds the
    // domain lock.
    ScreenSharingStore::BmpContentType* SentContent()
    {
        auto* window = dynamic_cast<ScreenSharingNode*>(mSender->GetWindowNode(kScreenWindow));
        return window ? dynamic_cast<ScreenSharingStore::BmpContentType*>(window->mWindowProperties.mContent.get())
                      : nullptr;
    }

    // What the loop sent for the window, as SendDeltaBitmap counted it.
    uint64_t SentBytes()
    {
        hx::threading::BasicLock guard(mSender->GetDomainLock());
        auto* window = dynamic_cast<ScreenSharingNode*>(mSender->GetWindowNode(kScreenWindow));
        return window ? window->mSentContentBytes : 0;
    }

    // The tiles for which the sender's picture holds a JPEG tile: they
    // travel with their JPEG part, all others with a palette alone.
    std::vector<hx::Point> JpegTiles()
    {
        hx::threading::BasicLock guard(mSender->GetDomainLock());
        std::vector<hx::Point> tiles;
        auto* content = SentContent();
        if (!content) {
            return tiles;
        }
        hx::threading::ReaderLock read(content->mContentBitmap);
        for (int y = 0; y < mHeight / 16; ++y) {
            for (int x = 0; x < mWidth / 16; ++x) {
                if (content->mContentBitmap.GetTile(hx::Point(x, y), bmp_processing::DCT_LAYER)) {
                    tiles.emplace_back(x, y);
                }
            }
        }
        return tiles;
    }

    // What the viewer paints of the whole display.
    std::unique_ptr<hx::Bitmap> Shown()
    {
        auto shown = std::make_unique<hx::Bitmap>(mWidth, mHeight, false);
        shown->SetClipping(hx::Region(shown->Bounds()));
        mViewer->Paint(*shown);
        return shown;
    }

    const int mWidth;
    const int mHeight;
    hx::Bitmap mScreen;
    hx::configuration::MapPropertyStore mSettings;
    SteppedCaptureClock mClock;
    uint64_t mTickedMs = 0;
    uint64_t mStartMs = 0;
    WindowManager::Result mViewerMade;
    ScreenViewingManager* mViewer = nullptr;
    WindowManager::Result mSenderMade;
    ScreenSharingManager* mSender = nullptr;
    ScreenSharingManager::CaptureRun mRun;
};

}  // namespace service_layer::test
