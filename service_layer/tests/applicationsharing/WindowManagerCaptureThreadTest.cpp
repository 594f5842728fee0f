// The capture loop on its work thread while three other threads start and
// stop, pause and resume grabbing and feed window events, the layer timer
// running its meta passes beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "CaptureLoopTestSupport.h"
#include "CapturingTestSupport.h"
#include "ThreadTestSupport.h"
#include "capture/CaptureTestSupport.h"
#include "capture/WindowListTestSupport.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "time/LayerTimer.h"

namespace service_layer::test {
namespace {

using hx::Point;
using hx::Rect;
using hx::Region;

class CaptureThreadTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        platform::SetDisplays({{1, CGRect{CGPoint{0, 0}, CGSize{640, 480}}}});
    }
    void TearDown() override
    {
        hx::LayerTimer::ReleaseSingleton();
        CaptureTest::TearDown();
    }
};

// Marks every tracked window's pictured area as changed, as the capturer
// would after the screen changed; under the domain lock.
void ChangeEverything(LoopManager& manager, ScriptedCapturer& capturer)
{
    hx::threading::BasicLock guard(manager.GetDomainLock());
    for (auto& [handle, picture] : capturer.mPictures) {
        capturer.mChanged[handle] = Region(picture->Bounds());
    }
}

TEST_F(CaptureThreadTest, StartPauseAndStopRaceTheRunningLoopWithoutADeadlock)
{
    constexpr int kWindows = 4;
    constexpr unsigned kSharedHandle = 200;
    capture_test::TestWindowList list;
    std::vector<hx::smart_ptr::Ptr<capture_test::TestWindow>> infos;
    for (int i = 0; i < kWindows; ++i) {
        infos.push_back(list.Put(kSharedHandle + static_cast<unsigned>(i), i, Point(i * 100, i * 60),
                                 Rect(0, 0, 160, 120)));
    }
    hx::configuration::MapPropertyStore settings;
    // Left behind should a thread hang: the threads still use it.
    auto* manager = new LoopManager(settings, sl::SerialDomain::kNoRateLimit);
    manager->StartWorkThread();
    auto* capturer = new ScriptedCapturer();
    for (int i = 0; i < kWindows; ++i) {
        hx::smart_ptr::Ptr<hx::Bitmap> picture(new hx::Bitmap(160, 120, false));
        picture->FillRect(Rect(0, 0, 160, 120), hx::RGBQUAD(0x00102030u * static_cast<uint32_t>(i + 1)));
        capturer->mPictures[kSharedHandle + static_cast<unsigned>(i)] = picture;
    }
    // The list's windows got their nodes when the manager was made; they
    // are shown whatever the window list says of them.
    {
        hx::threading::BasicLock guard(manager->GetDomainLock());
        manager->mSystemCapturing.reset(capturer);
        for (int i = 0; i < kWindows; ++i) {
            auto* node = dynamic_cast<LoopNode*>(manager->GetWindowNode(kSharedHandle + static_cast<unsigned>(i)));
            ASSERT_NE(node, nullptr) << i;
            node->CapShowContent(true);
        }
    }
    const uint32_t sendsBefore = LoopContent::SendCount();
    ASSERT_EQ(manager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    ChangeEverything(*manager, *capturer);

    constexpr int kRounds = 25;
    const bool ended = hx::test::RunBounded({
        [manager] {
            for (int i = 0; i < kRounds; ++i) {
                manager->ActivateVisualGrabbing(false, nullptr);
                std::this_thread::yield();
                manager->ActivateVisualGrabbing(true, nullptr);
            }
        },
        [manager] {
            for (int i = 0; i < kRounds; ++i) {
                manager->PauseVisualGrabbing(true);
                manager->PauseVisualGrabbingByPeer(false);
                manager->PauseVisualGrabbing(false);
                manager->PauseVisualGrabbingByPeer(true);
                manager->PauseVisualGrabbingByPeer(false);
            }
        },
        [manager, capturer, infos] {
            std::mt19937 rng(11);
            for (int i = 0; i < kRounds * 4; ++i) {
                const size_t w = rng() % kWindows;
                {
                    // The replay of a resume reads the windows under the domain lock.
                    hx::threading::BasicLock guard(manager->GetDomainLock());
                    infos[w]->SetWindowPosition(
                        Point(static_cast<int32_t>(rng() % 480), static_cast<int32_t>(rng() % 360)));
                }
                manager->OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowMoved, infos[w]);
                ChangeEverything(*manager, *capturer);
            }
        },
    });
    ASSERT_TRUE(ended) << "a thread did not return within the bound";

    // After the race the loop still sends what changes.
    manager->ActivateVisualGrabbing(true, nullptr);
    manager->PauseVisualGrabbing(false);
    ASSERT_TRUE(manager->IsGrabbing());
    ASSERT_FALSE(manager->IsGrabbingPausing());
    const bool sent = hx::test::WaitUntil([&] {
        ChangeEverything(*manager, *capturer);
        return LoopContent::SendCount() > sendsBefore;
    });
    EXPECT_TRUE(sent);
    EXPECT_EQ(manager->ActivateVisualGrabbing(false, nullptr), hx::NoError);
    hx::smart_ptr::Ptr<LoopManager> last(manager);
    last = nullptr;
}

// A capturer whose changes are announced: with nothing pending the loop
// makes no pass until an announcement, which begins one at once.
TEST_F(CaptureThreadTest, AnIdleLoopWaitsForAnAnnouncementAndThenPassesAtOnce)
{
    constexpr unsigned kHandle = 300;
    capture_test::TestWindowList list;
    const hx::smart_ptr::Ptr<capture_test::TestWindow> info = list.Put(kHandle, 0, Point(0, 0), Rect(0, 0, 160, 120));
    hx::configuration::MapPropertyStore settings;
    hx::smart_ptr::Ptr<LoopManager> manager(new LoopManager(settings, sl::SerialDomain::kNoRateLimit));
    manager->StartWorkThread();
    // Longer than the test: a pass while idle can only be an answer.
    manager->SetIdleDutyMs(600000);
    auto* capturer = new ScriptedCapturer();
    capturer->mAnnounces = true;
    hx::smart_ptr::Ptr<hx::Bitmap> picture(new hx::Bitmap(160, 120, false));
    picture->FillRect(Rect(0, 0, 160, 120), hx::RGBQUAD(0x00405060u));
    capturer->mPictures[kHandle] = picture;
    {
        hx::threading::BasicLock guard(manager->GetDomainLock());
        manager->mSystemCapturing.reset(capturer);
        auto* node = dynamic_cast<LoopNode*>(manager->GetWindowNode(kHandle));
        ASSERT_NE(node, nullptr);
        node->CapShowContent(true);
    }
    ASSERT_EQ(manager->ActivateVisualGrabbing(true, nullptr), hx::NoError);
    // The start announced its desktop: a pass, its follow-up, as many more
    // as a loaded machine's budget asks for, and one for each layout change
    // a meta pass found. Settled is a loop that waits through two meta
    // passes without a pass of its own.
    const auto settled = [&] {
        const int triggers = capturer->mTriggers.load();
        if (triggers < 2 || !manager->IsWaitingForAnnouncement()) {
            return false;
        }
        int32_t seen = manager->mMetaPassCount.load();
        int changes = 0;
        const bool twoMetaPasses = hx::test::WaitUntil([&] {
            if (const int32_t now = manager->mMetaPassCount.load(); now != seen) {
                seen = now;
                ++changes;
            }
            return changes >= 2;
        });
        return twoMetaPasses && manager->IsWaitingForAnnouncement() && capturer->mTriggers.load() == triggers;
    };
    ASSERT_TRUE(hx::test::WaitUntil(settled)) << "the loop did not settle into its idle wait";
    const int idle = capturer->mTriggers.load();
    // A fixed wait, as an absence has no event: a loop at its period would
    // pass six times in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(capturer->mTriggers.load(), idle) << "an idle loop passed without an announcement";
    EXPECT_TRUE(manager->IsWaitingForAnnouncement());

    const uint32_t sends = LoopContent::SendCount();
    ChangeEverything(*manager, *capturer);
    manager->Announce();
    EXPECT_TRUE(hx::test::WaitUntil([&] { return LoopContent::SendCount() > sends; }))
        << "the announced change was not sent";
    EXPECT_GT(capturer->mTriggers.load(), idle);
    EXPECT_EQ(manager->ActivateVisualGrabbing(false, nullptr), hx::NoError);
    manager = nullptr;
}

}  // namespace
}  // namespace service_layer::test
