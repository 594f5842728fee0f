// Two members' desktop providers over the in-memory stack pair: A shows the
// virtual display (one 1024 x 768 screen of flat areas, text-like blocks
// and a photo) through its provider, B views it in shared-memory mode and
// reads the picture where its notifications say it is, or in its internal
// viewer on an X server. A's capture loop runs its passes on the test's
// thread and clock, the layer timer kept in step; only the viewer's frames
// and the screenshots take real time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "applicationsharing/BmpContentTestSupport.h"
#include "applicationsharing/CaptureLoopTestSupport.h"
#include "coregraphics/Displays.h"
#include "runloop/EventQueue.h"
#include "support/OwnXvfbTestSupport.h"
#include "ProviderPairTestSupport.h"
#include "coregraphics/ScreenUpdates.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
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
#include "carbon/CarbonWindows.h"
#include "configuration/MapPropertyStore.h"
#include "viewer/mac_osx/SimpleViewer.h"
#include "viewer/mac_osx/Window.h"
#include "graphic/Bitmap.h"
#include "threading/ThreadPool.h"
#include "unix/UserDesktop.h"
#include "viewer/XvfbServer.h"

namespace al::test {
namespace {

using SharingStore = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording;
using SharingManager = SharingStore::ManagerType;
using SharingNode = SharingStore::NodeType;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kPhotoLeft = 640;
constexpr unsigned int kScreenWindow = 1;

// The largest difference of one colour channel of two 0x00RRGGBB pixels.
int WorstChannel(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift : {0, 8, 16}) {
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    }
    return worst;
}

// Where B's notifications say its picture is.
struct PictureNotes : hx::delegate::comfort::CallBack {
    explicit PictureNotes(ServiceProviderForDesktopTransfer& provider)
    {
        provider.mBitmapReallocatedEvent.connect(this, &PictureNotes::Reallocated);
        provider.mBitmapPartChangedEvent.connect(this, &PictureNotes::PartChanged);
    }
    ~PictureNotes() { disconnect_all(); }
    void Reallocated(varno::Handle, void* address, int bytes)
    {
        pixels = static_cast<const uint32_t*>(address);
        size = bytes;
    }
    void PartChanged(varno::Handle, hx::Rect, void*, hx::smart_ptr::Ptr<hx::Bitmap>) { ++parts; }
    const uint32_t* pixels = nullptr;
    int size = 0;
    int parts = 0;
};

class DesktopTransferPairTest : public ProviderPairTest {
protected:
    void SetUp() override
    {
        ProviderPairTest::SetUp();
        // One screen instead of the pair's two; the description is read again.
        ASSERT_TRUE(platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{kWidth, kHeight}}}}));
        service_layer::DisplayDescription::ReleaseSingleton();
        service_layer::test::FillFlat(mScreen, hx::Rect(0, 0, kPhotoLeft, kHeight), 0x00F0F0F0);
        service_layer::test::FillFlat(mScreen, hx::Rect(16, 16, 300, 80), 0x00204080);
        service_layer::test::FillText(mScreen, hx::Rect(16, 96, 620, 740), 0x00101010, 0x00FFFFFF, 5);
        service_layer::test::FillPhoto(mScreen, hx::Rect(kPhotoLeft, 0, kWidth, kHeight), 58);
        WriteScreen();
        // The screen's one window covers it.
        mWindows->Put(kScreenWindow, 1, hx::Point(0, 0), hx::Rect(0, 0, kWidth, kHeight));
        mSharer.emplace(nullptr, nullptr, varno::Handle(), mSharerSettings);
        mViewer.emplace(nullptr, nullptr, varno::Handle(), mViewerSettings);
        mNotes.emplace(*mViewer);
        mSending = dynamic_cast<SharingManager*>(&mSharer->GetWindowManager());
        ASSERT_NE(mSending, nullptr);
        // The test runs the loop's passes on its own thread and clock.
        service_layer::test::StopWorkThread(*mSending);
        mSending->SetCaptureClock(mClock.Clock());
        mTickedMs = mClock.NowMs();
        ASSERT_EQ(mSharer->AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND), hx::NoError);
        ASSERT_EQ(mViewer->AddPeerConnection(*mViewerPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
    }
    void TearDown() override
    {
        if (mViewer) {
            mViewer->StopReceiving();
            mViewer->RemovePeerConnection(*mViewerPeer, ServiceNodeInterface::RECEIVE);
        }
        if (mSharer) {
            mSharer->StopSending();
            mSharer->RemovePeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND);
        }
        mNotes.reset();
        mSending = nullptr;
        mViewer.reset();
        mSharer.reset();
        hx::threading::ThreadPool::ReleaseSingleton();
        ProviderPairTest::TearDown();
    }

    void WriteScreen()
    {
        ASSERT_TRUE(platform::WriteDisplayPixels(1, 0, 0, kWidth, kHeight, mScreen.Pixels(),
                                                 static_cast<size_t>(mScreen.Stride())));
    }
    // A's framebuffer under r changed, and the window server says so.
    void Changed(const hx::Rect& r, uint32_t colour)
    {
        service_layer::test::FillFlat(mScreen, r, colour);
        WriteScreen();
        platform::PostScreenRefresh({CGRectMake(r.left, r.top, static_cast<CGFloat>(r.Width()),
                                                static_cast<CGFloat>(r.Height()))});
        platform::EventQueue::Main().RunUntilIdle();
    }

    // A's start, then the host object's choice to show the window's content.
    void StartSharing()
    {
        ASSERT_EQ(mSharer->StartSending(), hx::NoError);
        {
            hx::threading::BasicLock guard(mSending->GetDomainLock());
            auto* window = dynamic_cast<SharingNode*>(mSending->GetWindowNode(kScreenWindow));
            ASSERT_NE(window, nullptr);
            window->CapShowContent(true);
        }
        hx::UserDesktop::SelectInputDesktop();
        hx::UserDesktop::GetCurrentDesktopName(mRun.desktop);
    }

    // Simulated time: the loop's passes and the layer timer's ticks.
    void RunFor(uint64_t ms)
    {
        const uint64_t end = mClock.NowMs() + ms;
        while (mClock.NowMs() < end) {
            const uint32_t wait = mSending->CapturingPass(mRun);
            mClock.AdvanceMs(wait);
            while (mTickedMs + 16 <= mClock.NowMs()) {
                Tick();
                mTickedMs += 16;
            }
        }
    }

    // B's picture, read where the notifications point, against A's
    // framebuffer outside the pointer's box: the share of the flat and text
    // pixels that differ by more than 2 %, and the photo's PSNR.
    struct Match {
        bool sized = false;
        double differing = 1.0;
        double photoPsnr = 0.0;
    };
    Match Compare()
    {
        Match match;
        int width = 0;
        int height = 0;
        mViewer->GetPropertyAsInt("DesktopWidth", width);
        mViewer->GetPropertyAsInt("DesktopHeight", height);
        if (!mNotes->pixels || width != kWidth || height != kHeight || mNotes->size != kWidth * kHeight * 4) {
            return match;
        }
        match.sized = true;
        const hx::Point pointer = mViewer->GetShowOwnMouseProvider().mChannel.mReceivedPos;
        const hx::Rect pointerBox(pointer.x - 48, pointer.y - 48, pointer.x + 48, pointer.y + 48);
        size_t compared = 0;
        size_t differing = 0;
        double squares = 0;
        size_t samples = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (pointerBox.Contains(hx::Point(x, y))) {
                    continue;
                }
                const uint32_t want = mScreen.Pixels()[static_cast<size_t>(y) * mScreen.Stride() + x];
                const uint32_t got = mNotes->pixels[static_cast<size_t>(y) * kWidth + x];
                if (x < kPhotoLeft) {
                    ++compared;
                    differing += WorstChannel(want, got) > 5 ? 1 : 0;
                    continue;
                }
                for (int shift : {0, 8, 16}) {
                    const double d = double((want >> shift) & 0xFF) - double((got >> shift) & 0xFF);
                    squares += d * d;
                    ++samples;
                }
            }
        }
        match.differing = compared ? double(differing) / double(compared) : 1.0;
        const double mse = samples ? squares / double(samples) : 0.0;
        match.photoPsnr = mse == 0 ? 1000.0 : 10 * std::log10(255.0 * 255.0 / mse);
        return match;
    }
    void ExpectTheViewerShowsTheScreen(const char* when)
    {
        const Match m = Compare();
        EXPECT_TRUE(m.sized) << when;
        EXPECT_LE(m.differing, 0.005) << when;
        EXPECT_GE(m.photoPsnr, 30.0) << when;
    }

    hx::Bitmap mScreen{kWidth, kHeight, false};
    hx::configuration::MapPropertyStore mSharerSettings;
    hx::configuration::MapPropertyStore mViewerSettings;
    service_layer::test::SteppedCaptureClock mClock;
    uint64_t mTickedMs = 0;
    std::optional<ServiceProviderForDesktopTransfer> mSharer;
    std::optional<ServiceProviderForDesktopTransfer> mViewer;
    std::optional<PictureNotes> mNotes;
    SharingManager* mSending = nullptr;
    SharingManager::CaptureRun mRun;
};

TEST_F(DesktopTransferPairTest, TheSharedDisplayReachesThePictureTheViewersNotificationsPointAt)
{
    ASSERT_EQ(mViewer->SetPropertyAsString("ViewerMode", "SharedMemory"), hx::NoError);
    ASSERT_EQ(mViewer->StartReceiving(), hx::NoError);
    EXPECT_FALSE(Compare().sized) << "the viewer's own default picture first";
    StartSharing();
    RunFor(2000);
    ExpectTheViewerShowsTheScreen("as sharing began");
    EXPECT_GT(mNotes->parts, 0);
    EXPECT_EQ(mViewer->GetInternalViewer(), nullptr) << "no viewer in shared-memory mode";

    Changed(hx::Rect(100, 100, 400, 300), 0x00C03030);
    RunFor(1000);
    ExpectTheViewerShowsTheScreen("after the first change");
    Changed(hx::Rect(500, 400, 900, 700), 0x0030A050);
    RunFor(1000);
    ExpectTheViewerShowsTheScreen("after the second change");

    EXPECT_EQ(mViewer->StopReceiving(), hx::NoError);
    EXPECT_TRUE(mViewer->GetWindowManager().IsPaintPausing());
}

// B views in its internal viewer, on an X server of the suite's own: the
// window shows A's framebuffer as ImageMagick scales it to the window's
// content with bilinear sampling (the texture's filter), within a small
// fuzz.
class DesktopTransferXvfbTest : public OnOwnXvfb<DesktopTransferPairTest> {
protected:
    // A's framebuffer scaled by ImageMagick to width x height; empty when
    // convert failed.
    std::vector<uint32_t> Expected(int width, int height)
    {
        const std::string stem = ::testing::TempDir() + "/desktop_" + std::to_string(::getpid());
        const std::string in = stem + "_screen.ppm";
        const std::string out = stem + "_scaled.ppm";
        if (!viewer_test::WritePpm(in, mScreen.Pixels(), kWidth, kHeight)) {
            return {};
        }
        const std::string size = std::to_string(width) + "x" + std::to_string(height) + "!";
        if (std::system(("convert " + in + " -interpolate bilinear -interpolative-resize " + size + " -depth 8 " + out).c_str()) != 0) {
            return {};
        }
        int w = 0;
        int h = 0;
        std::vector<uint32_t> pixels = viewer_test::ReadPpm(out, &w, &h);
        std::remove(in.c_str());
        std::remove(out.c_str());
        return w == width && h == height ? pixels : std::vector<uint32_t>();
    }
    // The share of the window's pixels outside the pointer's box whose
    // colour is more than 8 % off.
    double Off(const std::vector<uint32_t>& shot, const std::vector<uint32_t>& expected, int width, int height)
    {
        if (shot.size() != expected.size() || shot.empty()) {
            return 1.0;
        }
        const hx::Point pointer = mViewer->GetShowOwnMouseProvider().mChannel.mReceivedPos;
        const hx::Rect box((pointer.x - 48) * width / kWidth, (pointer.y - 48) * height / kHeight,
                           (pointer.x + 48) * width / kWidth, (pointer.y + 48) * height / kHeight);
        size_t off = 0;
        size_t compared = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (box.Contains(hx::Point(x, y))) {
                    continue;
                }
                const uint32_t a = shot[static_cast<size_t>(y) * width + x];
                const uint32_t b = expected[static_cast<size_t>(y) * width + x];
                const int worst = WorstChannel(a, b);
                off += worst > 20 ? 1 : 0;
                ++compared;
            }
        }
        return compared ? double(off) / double(compared) : 1.0;
    }

};

TEST_F(DesktopTransferXvfbTest, TheInternalViewerShowsTheSharedDisplayAndGoesWithTheReceive)
{
    ASSERT_EQ(mViewer->SetPropertyAsString("ViewerMode", "InternalViewer"), hx::NoError);
    ASSERT_EQ(mViewer->SetPropertyAsString("InternalViewerCaption", "Partner"), hx::NoError);
    ASSERT_EQ(mViewer->StartReceiving(), hx::NoError);
    gl::SimpleViewer* viewer = mViewer->GetInternalViewer();
    ASSERT_NE(viewer, nullptr) << "opened on the main thread, the test's";
    ASSERT_TRUE(viewer->IsActive());
    EXPECT_EQ(platform::WindowTitle(viewer->GetWindowRef()), "Partner");
    StartSharing();
    RunFor(2000);
    ExpectTheViewerShowsTheScreen("the picture behind the viewer");

    platform::Rect content{};
    platform::GetWindowBounds(viewer->GetWindowRef(), platform::kWindowContentRgn, &content);
    const int width = content.right - content.left;
    const int height = content.bottom - content.top;
    const std::vector<uint32_t> expected = Expected(width, height);
    ASSERT_FALSE(expected.empty()) << "ImageMagick's convert failed";
    double off = 1.0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        platform::EventQueue::Main().RunEvents(1, std::chrono::milliseconds(20));
        viewer->WaitForFrames(5000);
        int w = 0;
        int h = 0;
        const std::vector<uint32_t> shot = sServer->Screenshot(platform::WindowXID(viewer->GetWindowRef()), &w, &h);
        off = w == width && h == height ? Off(shot, expected, width, height) : 1.0;
        if (off <= 0.005) {
            break;
        }
    }
    EXPECT_LE(off, 0.005) << width << "x" << height;

    EXPECT_EQ(mViewer->StopReceiving(), hx::NoError);
    EXPECT_EQ(mViewer->GetInternalViewer(), nullptr);
    EXPECT_EQ(platform::LiveWindows(), 0u);
}

}  // namespace
}  // namespace al::test
