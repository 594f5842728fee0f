// The meta-information pass on the running layer timer while node calls and
// window events arrive on other threads; and the remote-capture hook over
// two RPC servers of one process, whose peer makes a capture server.
#include <gtest/gtest.h>
#include <pixman.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CapturingTestSupport.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "graphic/PixmanRegion.h"
#include "support/ReflectedObjects.h"
#include "graphic/RegionTestUtil.h"
#include "support/TestSinks.h"
#include "TestSupport.h"
#include "ThreadTestSupport.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "applicationsharing/RemoteCapturingTestSupport.h"
#include "time/LayerTimer.h"

namespace service_layer::test {
namespace {

using hx::Point;
using hx::Rect;
using hx::Region;

class ManagerCapturingThreadTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}}});
    }
    void TearDown() override
    {
        hx::LayerTimer::ReleaseSingleton();
        CaptureTest::TearDown();
    }
};

// What pixman says is left of each window after those above it, in its own
// coordinates, the windows listed from the top down.
std::vector<std::vector<Rect>> VisibleFromTheTop(const std::vector<Rect>& boxes, const Rect& desktop)
{
    std::vector<std::vector<Rect>> out;
    hx::test::PixmanRegion covered;
    for (const Rect& box : boxes) {
        hx::test::PixmanRegion region;
        region.AddRect(box);
        pixman_region32_subtract(region.get(), region.get(), covered.get());
        hx::test::PixmanRegion clip;
        clip.AddRect(desktop);
        pixman_region32_intersect(region.get(), region.get(), clip.get());
        pixman_region32_translate(region.get(), -box.left, -box.top);
        out.push_back(region.Boxes());
        covered.AddRect(box);
    }
    return out;
}

TEST_F(ManagerCapturingThreadTest, TheMetaPassRunsBesideNodeCallsAndWindowEvents)
{
    constexpr int kWindows = 8;
    constexpr int32_t kPasses = 6;
    capture_test::TestWindowList list;
    std::vector<hx::smart_ptr::Ptr<capture_test::TestWindow>> infos;
    for (int i = 0; i < kWindows; ++i) {
        infos.push_back(list.Put(100 + i, i, Point(i * 40, i * 30), Rect(0, 0, 200, 150)));
    }
    hx::configuration::MapPropertyStore settings;
    // Left behind should a thread hang: the threads still use it.
    auto* manager = new CaptureManager(settings, sl::SerialDomain::kNoRateLimit);
    auto* capturer = new RecordingCapturer();
    manager->mSystemCapturing.reset(capturer);
    ASSERT_EQ(manager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    std::vector<ManagedNodePtr> windows;
    {
        hx::threading::BasicLock guard(manager->GetDomainLock());
        ManagedNodePtr root(new ManagedNode(manager));
        Region screen(Rect(0, 0, 1440, 900));
        root->HandleRpcSetRegion(screen);
        unsigned char shown = WindowNodeInterface::SHOW_CONTENT;
        root->HandleRpcSetShowState(shown);
        manager->AddDesktop("Workspace1", root, 0, hx::RGBQUAD());
        manager->SelectDesktop("Workspace1");
        for (const auto& info : infos) {
            windows.push_back(ManagedNode::CreateWindowNode(*info, manager));
            root->AddChild(windows.back());
            windows.back()->CapShowContent(true);
        }
    }
    const int32_t start = manager->mMetaPassCount.load();
    auto passing = [manager, start] { return manager->mMetaPassCount.load() < start + kPasses; };
    const bool ended = hx::test::RunBounded({
        [manager, windows, passing] {
            std::mt19937 rng(5);
            while (passing()) {
                hx::threading::BasicLock guard(manager->GetDomainLock());
                ManagedNode& window = *windows[rng() % kWindows];
                window.Move(Point(static_cast<int32_t>(rng() % 1300), static_cast<int32_t>(rng() % 800)));
            }
        },
        [manager, windows, infos, passing] {
            std::mt19937 rng(9);
            while (passing()) {
                hx::threading::BasicLock guard(manager->GetDomainLock());
                const size_t i = rng() % kWindows;
                infos[i]->SetWindowPosition(
                    Point(static_cast<int32_t>(rng() % 1300), static_cast<int32_t>(rng() % 800)));
                windows[i]->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowMoved, infos[i]);
            }
        },
    });
    ASSERT_TRUE(ended) << "a thread did not return within the bound";
    // One more layout change, then the pass that takes it.
    {
        hx::threading::BasicLock guard(manager->GetDomainLock());
        windows[0]->Move(windows[0]->mWindowProperties.mPosition);
    }
    ASSERT_TRUE(hx::test::WaitUntil([manager] { return manager->mChangeCollector.mLayoutChanges.value() == 0; }));
    {
        hx::threading::BasicLock guard(manager->GetDomainLock());
        std::vector<Rect> boxes;
        for (int i = kWindows - 1; i >= 0; --i) {
            boxes.push_back(windows[static_cast<size_t>(i)]->BoundingBox());
        }
        const auto expected = VisibleFromTheTop(boxes, Rect(0, 0, 1440, 900));
        for (int i = 0; i < kWindows; ++i) {
            const uint32_t handle = 100 + static_cast<uint32_t>(kWindows - 1 - i);
            ASSERT_TRUE(capturer->HasCapturingRegion(handle)) << handle;
            EXPECT_EQ(hx::test::BoxesOf(capturer->mRegions[handle]), expected[static_cast<size_t>(i)]) << handle;
        }
    }
    windows.clear();
    delete manager;
}

// Alpha, the capturing side, is joined to beta, the process that may serve
// its capture; a watcher hangs on another channel of alpha.
class CaptureServerLinkTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        mAlpha = std::make_unique<sl::test::TestServer>("alpha/");
        mBeta = std::make_unique<sl::test::TestServer>("beta/");
        remote_capturing_test::RegisterServerType(*mBeta->mServer);
        (*mAlpha)->Connect(*mBeta->mServer, *mBeta->mServer);
        (*mAlpha)->ConnectSink(0, mWatcher);
        mWatcher.Clear();
        mProxy = sl::test::MakePlainObject("a/b/client");
    }
    void TearDown() override
    {
        RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), false);
        if (RemoteSystemCapturingServer* server = remote_capturing_test::ServerAt(*mBeta->mServer, "client")) {
            server->Destroy();
        }
        mProxy = nullptr;
        mAlpha.reset();
        mBeta.reset();
        // The servers' timer made the process's layer timer.
        hx::LayerTimer::ReleaseSingleton();
        CaptureTest::TearDown();
    }

    int BetaChannel() const { return (*mBeta)->mSinkId; }
    int AlphaChannel() const { return (*mAlpha)->mSinkId; }

    std::unique_ptr<sl::test::TestServer> mAlpha;
    std::unique_ptr<sl::test::TestServer> mBeta;
    sl::test::RecordingSink mWatcher;
    hx::smart_ptr::Ptr<sl::IExternizable> mProxy;
};

TEST_F(CaptureServerLinkTest, CreateGoesOutOnTheGivenChannelWithTheProxysName)
{
    CaptureManager::OnTransportChannelConnected(mWatcher.mSinkId, mAlpha->mServer, mProxy.get(), nullptr);
    ASSERT_EQ(mWatcher.Count(), 1u);
    const std::string text = sl::test::PacketText(*mWatcher.Packages()[0]);
    EXPECT_NE(text.find("RemoteSystemCapturingServer"), std::string::npos) << text;
    EXPECT_NE(text.find("Create"), std::string::npos) << text;
    EXPECT_NE(text.find("isStatic=\"true\""), std::string::npos) << text;
    EXPECT_NE(text.find("val=\"client\""), std::string::npos) << text;
    EXPECT_EQ(text.find("a/b/client"), std::string::npos) << text;
    hx::test::TempDir dir;
    const std::string file = dir.File("call.xml");
    hx::test::WriteFile(file, text);
    std::string errors;
    EXPECT_TRUE(hx::test::XmllintAccepts(file, &errors)) << errors;
    EXPECT_FALSE(remote_capturing_test::ServerAt(*mBeta->mServer, "client"));
}

TEST_F(CaptureServerLinkTest, ThePeerMakesTheServerOnlyForAnAllowedChannel)
{
    {
        hx::test::LogCapture log;
        CaptureManager::OnTransportChannelConnected(BetaChannel(), mAlpha->mServer, mProxy.get(), nullptr);
        EXPECT_FALSE(remote_capturing_test::ServerAt(*mBeta->mServer, "client"));
    }
    RemoteSystemCapturingServer::AllowRemoteCapturing(mBeta->mServer, AlphaChannel(), true);
    CaptureManager::OnTransportChannelConnected(BetaChannel(), mAlpha->mServer, mProxy.get(), nullptr);
    EXPECT_TRUE(remote_capturing_test::ServerAt(*mBeta->mServer, "client"));
    EXPECT_EQ(mWatcher.Count(), 0u);
}

TEST_F(CaptureServerLinkTest, AConnectedPresentationChannelMakesTheProxyForgetItsRegions)
{
    hx::smart_ptr::Ptr<remote_capturing_test::SubscribingClient> client(
        new remote_capturing_test::SubscribingClient(mAlpha->Get(), "client"));
    client->RegisterCapturingRegion(5, Region(Rect(0, 0, 10, 10)));
    ASSERT_TRUE(client->HasCapturingRegion(5));
    // Anything else handed over is left alone.
    CaptureManager::OnPresentationChannelConnected(BetaChannel(), mAlpha->mServer, mProxy.get(), nullptr);
    EXPECT_TRUE(client->HasCapturingRegion(5));
    CaptureManager::OnPresentationChannelConnected(BetaChannel(), mAlpha->mServer, client.get(), nullptr);
    EXPECT_FALSE(client->HasCapturingRegion(5));
}

// The classifier's phase counters: the capture thread classifies while the
// timer thread writes the profile row, which reads and clears them.
TEST(ClassifierProfileThreadTest, ProfileRowsMeetTilesClassifiedOnAnotherThread)
{
    using bmp_processing::ClassifyTile;
    using bmp_processing::LayeredBitmapEx;
    using bmp_processing::SortedPixelClouds;
    ClassifyTile classifier;
    classifier.StartProfileLog();
    LayeredBitmapEx target{hx::Point(1, 1)};
    const hx::smart_ptr::Ptr<SortedPixelClouds> palette = target.GetAdaptivePalette();
    std::vector<uint32_t> pixels(256);
    for (size_t n = 0; n < pixels.size(); ++n) {
        pixels[n] = static_cast<uint32_t>(100 + 2 * (n & 15) + (n >> 4)) << 16 | 0x2828;
    }
    hx::test::LogCapture log;
    const bool ended = hx::test::RunBounded({
        [&] {
            for (int i = 0; i < 300; ++i) {
                palette->SetState(SortedPixelClouds::RUN_STARTED);
                classifier.Classify(pixels.data(), 16, target, hx::Point(0, 0), palette);
                palette->SetState(SortedPixelClouds::RUN_ENDED);
            }
        },
        [&] {
            for (int i = 0; i < 300; ++i) {
                classifier.ProfileLog();
            }
        },
    });
    ASSERT_TRUE(ended);
    classifier.ProfileLog();
    for (int phase = 0; phase < ClassifyTile::kPhases; ++phase) {
        EXPECT_EQ(classifier.PhaseCounter(phase).runs, 0u) << "phase " << phase;
    }
}

}  // namespace
}  // namespace service_layer::test
