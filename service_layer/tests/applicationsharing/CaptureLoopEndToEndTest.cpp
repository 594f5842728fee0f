// The sharing side from end to end: the full store's manager, made by its
// factory, captures the platform's virtual display through the real
// capturer, and its capture loop sends the one window of the platform's
// window list through the session chain over the in-memory stack pair to a
// painting viewer. The viewer shows the screen as it was before sharing
// began and, after the framebuffer changed, as it is then: exactly where
// the tiles travel with a palette, at 30 dB or better (ImageMagick) where
// they travel as JPEG; over 10 simulated seconds of changes at most 102400
// bytes a second went out, and the last grab's overshoot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BmpContentTestSupport.h"
#include "CaptureLoopTestSupport.h"
#include "Displays.h"
#include "EventQueue.h"
#include "InputSink.h"
#include "PictureCompareSupport.h"
#include "ScreenUpdates.h"
#include "Sessions.h"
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
// Named, not anonymous: the tests' files are compiled in groups, and the
// constants here would meet those of other end-to-end files.
namespace capture_loop_end_to_end {

using hx::Rect;

using SharingStore = WindowTypeStore4Client_w_Paint_Capturing_Recording;
using SharingManager = SharingStore::ManagerType;
using SharingNode = SharingStore::NodeType;
using ViewingManager = WindowTypeStore4Client_w_Paint::ManagerType;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Text and flat areas left of it (palette tiles), a photo right of it
// (true-colour tiles, sent as JPEG).
constexpr int kPhotoLeft = 384;
constexpr uint32_t kPaper = 0x00F0F0F0;
// The platform's window list holds this one window over all displays.
constexpr unsigned int kScreenWindow = 1;
constexpr uint64_t kBytesPerSecond = 102400;

class CaptureLoopEndToEndTest : public sl::test::StackPairFixture<sl::test::QoSChain> {
protected:
    void SetUp() override
    {
        capture_test::CaptureTest::ResetAll();
        platform::ResetSessions();
        platform::ResetInputSink();
        InputEvents::lastInjectedPosition.store(hx::Point());
        StackPairFixture::SetUp();
        ASSERT_TRUE(platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{kWidth, kHeight}}}}));
        // What the display showed before sharing began; no window server
        // notice tells of it.
        FillFlat(mScreen, Rect(0, 0, kPhotoLeft, kHeight), kPaper);
        FillFlat(mScreen, Rect(16, 16, 112, 64), 0x00204080);
        FillText(mScreen, Rect(16, 96, 368, 464), 0x00101010, 0x00FFFFFF, 3);
        FillPhoto(mScreen, Rect(kPhotoLeft, 0, kWidth, kHeight), 77);
        WriteScreen();

        ConnectBoth();
        ASSERT_TRUE(mClient->IsConnected());
        mViewerMade = WindowManager::CreateClient_w_Painting(mSettings, sl::SerialDomain::kNoRateLimit);
        mViewer = dynamic_cast<ViewingManager*>(mViewerMade.get());
        ASSERT_NE(mViewer, nullptr);
        mSenderMade = WindowManager::CreateClient_w_Painting_Capturing_Recording(mSettings,
                                                                                   sl::SerialDomain::kNoRateLimit);
        mSender = dynamic_cast<SharingManager*>(mSenderMade.get());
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
        ASSERT_TRUE(platform::WriteDisplayPixels(1, 0, 0, kWidth, kHeight, mScreen.Pixels(),
                                                 static_cast<size_t>(mScreen.Stride())));
    }

    // The framebuffer under r changed, and the window server says so.
    void Changed(const Rect& r)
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
            auto* window = dynamic_cast<SharingNode*>(mSender->GetWindowNode(kScreenWindow));
            ASSERT_NE(window, nullptr);
            window->CapShowContent(true);
        }
        hx::UserDesktop::SelectInputDesktop();
        hx::UserDesktop::GetCurrentDesktopName(mRun.desktop);
        mStartMs = mClock.NowMs();
    }

    // Simulated time: the loop's passes on the capture clock, each followed
    // by its wait, and the layer timer's ticks (the stack, the meta pass)
    // kept in step; beforePass sees the milliseconds since the start.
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

    // What the loop sent for the window, as SendDeltaBitmap counted it.
    uint64_t SentBytes()
    {
        hx::threading::BasicLock guard(mSender->GetDomainLock());
        auto* window = dynamic_cast<SharingNode*>(mSender->GetWindowNode(kScreenWindow));
        return window ? window->mSentContentBytes : 0;
    }

    // The tiles for which the sender's picture holds a JPEG tile: they
    // travel with their JPEG part, all others with a palette alone.
    std::vector<hx::Point> JpegTiles()
    {
        hx::threading::BasicLock guard(mSender->GetDomainLock());
        auto* window = dynamic_cast<SharingNode*>(mSender->GetWindowNode(kScreenWindow));
        auto* content = window ? dynamic_cast<SharingStore::BmpContentType*>(window->mWindowProperties.mContent.get())
                               : nullptr;
        std::vector<hx::Point> tiles;
        if (!content) {
            return tiles;
        }
        hx::threading::ReaderLock read(content->mContentBitmap);
        for (int y = 0; y < kHeight / 16; ++y) {
            for (int x = 0; x < kWidth / 16; ++x) {
                if (content->mContentBitmap.GetTile(hx::Point(x, y), bmp_processing::DCT_LAYER)) {
                    tiles.emplace_back(x, y);
                }
            }
        }
        return tiles;
    }

    // Exact in every palette tile, 30 dB or better over the JPEG tiles.
    void ExpectTheViewerShowsTheScreen(const std::string& when)
    {
        hx::Bitmap shown(kWidth, kHeight, false);
        shown.SetClipping(hx::Region(shown.Bounds()));
        mViewer->Paint(shown);
        const std::vector<hx::Point> jpeg = JpegTiles();
        const std::set<std::pair<int, int>> isJpeg = [&] {
            std::set<std::pair<int, int>> set;
            for (const hx::Point& tile : jpeg) {
                set.emplace(tile.x, tile.y);
            }
            return set;
        }();
        // Every tile of the photo, and little of the rest.
        EXPECT_GE(jpeg.size(), static_cast<size_t>((kWidth - kPhotoLeft) / 16 * kHeight / 16)) << when;
        EXPECT_LE(jpeg.size(), static_cast<size_t>(kWidth / 16 * kHeight / 16 * 3 / 4)) << when;
        std::string firstDifference;
        for (int y = 0; y < kHeight / 16 && firstDifference.empty(); ++y) {
            for (int x = 0; x < kWidth / 16 && firstDifference.empty(); ++x) {
                if (isJpeg.count({x, y}) == 0) {
                    firstDifference = FirstDifferenceIn(shown, mScreen, Rect(16 * x, 16 * y, 16 * x + 16, 16 * y + 16));
                }
            }
        }
        EXPECT_EQ(firstDifference, "") << when;
        EXPECT_GE(PsnrOf(*TilesOf(shown, jpeg), *TilesOf(mScreen, jpeg)), 30.0) << when;
    }

    hx::Bitmap mScreen{kWidth, kHeight, false};
    hx::configuration::MapPropertyStore mSettings;
    SteppedCaptureClock mClock;
    uint64_t mTickedMs = 0;
    uint64_t mStartMs = 0;
    WindowManager::Result mViewerMade;
    ViewingManager* mViewer = nullptr;
    WindowManager::Result mSenderMade;
    SharingManager* mSender = nullptr;
    SharingManager::CaptureRun mRun;
};

TEST_F(CaptureLoopEndToEndTest, TheViewerShowsTheScreenBeforeAndAfterItsChangesWithinTheBudget)
{
    StartSharing();
    RunFor(2000);
    ExpectTheViewerShowsTheScreen("the screen as sharing began");

    // Ten seconds of changes, more than the budget lets through: before
    // every pass a new photo and new text somewhere, now and then a flat
    // block of another colour. The refill of the first pass starts the
    // budget afresh. Text changes cover whole tiles: the classifier knows a
    // tile's last picture by 2 bits a pixel, and a tile in which only a
    // pixel or two changed can look unchanged to it.
    static constexpr uint32_t kBlocks[] = {0x00C03020, 0x0030A050, 0x00806000, 0x00204080};
    const uint64_t before = SentBytes();
    uint32_t seed = 100;
    RunFor(10000, [&](uint64_t at) {
        ++seed;
        const int step = static_cast<int>(at / 50);
        const Rect photo(kPhotoLeft, 0, kWidth, kHeight);
        FillPhoto(mScreen, photo, seed * 7919u, 14);
        Changed(photo);
        const int textLeft = 16 + 16 * ((step * 29) % 19);
        const int textTop = 96 + 16 * ((step * 41) % 21);
        const Rect text(textLeft, textTop, textLeft + 64, textTop + 32);
        FillText(mScreen, text, 0x00101010, 0x00FFFFFF, seed);
        Changed(text);
        if (step % 7 == 0) {
            const Rect strip(16, 16, 176, 64);
            FillFlat(mScreen, strip, kPaper);
            FillFlat(mScreen, Rect(16 + step % 64, 16, 112 + step % 64, 64), kBlocks[(step / 7) % 4]);
            Changed(strip);
        }
    });
    // At most the refills of 102400 bytes a second, and what the last grab
    // took beyond them; and the budget, not the changes, set the pace.
    const uint64_t sent = SentBytes() - before;
    const uint64_t overshoot = static_cast<uint64_t>(std::max(0, -mSender->mSendBudget));
    EXPECT_LE(sent, 10 * kBytesPerSecond + overshoot) << "overshoot " << overshoot;
    EXPECT_GE(sent, 9 * kBytesPerSecond);

    // Once the changes have stopped the rest follows.
    RunFor(3000);
    ExpectTheViewerShowsTheScreen("the changed screen");
}

}  // namespace capture_loop_end_to_end
}  // namespace service_layer::test
