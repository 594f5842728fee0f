// The Mac remote-control peers under threads: the viewer's signals raised
// from two threads while the controlled side opens and closes its gate, the
// viewer starts and stops controlling, and at last the viewer is deleted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runloop/EventQueue.h"
#include "InputInjectionTestSupport.h"
#include "RemoteControlPeerTestSupport.h"

namespace {

using namespace std::chrono_literals;
namespace ie = service_layer::InputEvents;
using remote_control_test::HeldKeys;
using remote_control_test::JoinedRemoteControl;
using remote_control_test::kViewerUser;

class RemoteControlPeerThreadTest : public injection_test::InjectionTest {};

TEST_F(RemoteControlPeerThreadTest, SignalsFromTwoThreadsMeetGateSwitchingAndDeletion)
{
    constexpr int kRounds = 300;
    JoinedRemoteControl link;
    link.viewer->StartRemoteControling();
    link.controlled->AllowRemoteControl(kViewerUser);

    std::atomic<int> running{3};
    std::atomic<bool> deleted{false};
    std::atomic<int> mouseRounds{0};
    std::atomic<int> keyRounds{0};
    std::thread mouse([&] {
        for (int i = 0; i < kRounds; ++i) {
            JoinedRemoteControl::Mouse(i % 2 ? ie::rfbButton1MaskUp : ie::rfbButton1MaskDown, 0, {i % 50, 7});
            JoinedRemoteControl::Mouse(ie::rfbNone, static_cast<short>(i % 3 * 60), {i % 50, 8});
            ++mouseRounds;
        }
        --running;
    });
    std::thread keys([&] {
        for (int i = 0; i < kRounds; ++i) {
            JoinedRemoteControl::Key(0x00, i % 4 ? 0 : 0x0200, true);
            JoinedRemoteControl::Key(0x00, i % 4 ? 0 : 0x0200, false);
            ++keyRounds;
        }
        --running;
    });
    // Until both raising threads are that far; they never wait for this one.
    const auto awaitRounds = [&](int rounds) {
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while ((mouseRounds < rounds || keyRounds < rounds) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
    };
    std::thread switches([&] {
        awaitRounds(10);
        for (int i = 0; i < kRounds / 10; ++i) {
            link.controlled->DenyRemoteControl();
            link.viewer->StopRemoteControling();
            link.controlled->AllowRemoteControl(kViewerUser);
            link.viewer->StartRemoteControling();
            EXPECT_TRUE(link.viewer->IsControlling());
        }
        // The viewer goes while the other threads still raise its signals.
        awaitRounds(kRounds / 2);
        link.viewer.reset();
        deleted = true;
        --running;
    });
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (running > 0 && std::chrono::steady_clock::now() < deadline) {
        platform::EventQueue::Main().RunEvents(1, 10ms);
    }
    mouse.join();
    keys.join();
    switches.join();
    ASSERT_EQ(running, 0);
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(link.recorder.mMice.empty());
    EXPECT_FALSE(link.recorder.mKeys.empty());
    EXPECT_FALSE(ie::IsRemoteControlling()) << "the deleted viewer left no connection behind";

    link.controlled->DenyRemoteControl();
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_TRUE(HeldKeys(platform::TakePostedInputEvents()).empty()) << "denying released every key";
}

}  // namespace
