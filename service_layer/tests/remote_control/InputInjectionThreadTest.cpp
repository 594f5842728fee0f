#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "InputInjectionTestSupport.h"

namespace {

using namespace std::chrono_literals;
namespace ie = service_layer::InputEvents;
using platform::PostedInputEvent;

class InputInjectionThreadTest : public injection_test::InjectionTest {};

TEST_F(InputInjectionThreadTest, AMoveFromAnotherThreadIsPostedWhenTheMainThreadRunsItsQueue)
{
    std::thread([] { ie::SetCurrentMousePos(static_cast<ie::MODIFIERS>(0), {100, 200}, 0); }).join();
    EXPECT_EQ(ie::lastInjectedPosition.load(), hx::Point(100, 200)) << "set on the calling thread";
    EXPECT_TRUE(platform::PostedInputEvents().empty());

    testing::internal::CaptureStdout();
    platform::EventQueue::Main().RunUntilIdle();
    testing::internal::GetCapturedStdout();
    const std::vector<PostedInputEvent> posted = platform::TakePostedInputEvents();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].position.x, 100);
    EXPECT_EQ(posted[0].position.y, 200);
    EXPECT_TRUE(posted[0].updateCursor);
}

// Thread one types capital A (shift 0x38, key 0x00) and drags with the left
// button along y = 1; thread two types option-G (option 0x3A, key 0x05) and
// drags with the right button along y = 2.
TEST_F(InputInjectionThreadTest, TwoInjectingThreadsKeepPressesTogetherAndButtonsConsistent)
{
    constexpr int kRounds = 200;
    const auto inject = [](int y, unsigned character, ie::MODIFIERS down, ie::MODIFIERS up) {
        for (int i = 0; i < kRounds; ++i) {
            ie::PressKey(0, character, true);
            ie::SetCurrentMousePos(down, {i, y}, 0);
            ie::SetCurrentMousePos(static_cast<ie::MODIFIERS>(0), {i + 1, y}, 0);
            ie::PressKey(0, character, false);
            ie::SetCurrentMousePos(up, {i + 1, y}, 0);
        }
    };
    std::atomic<int> running{2};
    testing::internal::CaptureStdout();
    std::thread one([&] {
        inject(1, 0x41, ie::rfbButton1MaskDown, ie::rfbButton1MaskUp);
        --running;
    });
    std::thread two([&] {
        inject(2, 0xA9, ie::rfbButton3MaskDown, ie::rfbButton3MaskUp);
        --running;
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (running > 0 && std::chrono::steady_clock::now() < deadline) {
        platform::EventQueue::Main().RunEvents(1, 10ms);
    }
    one.join();
    two.join();
    platform::EventQueue::Main().RunUntilIdle();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(running, 0);

    std::vector<PostedInputEvent> keys;
    bool left = false;
    bool right = false;
    int mouseEvents = 0;
    for (const PostedInputEvent& e : platform::TakePostedInputEvents()) {
        if (e.kind == PostedInputEvent::Key) {
            keys.push_back(e);
            continue;
        }
        ASSERT_EQ(e.kind, PostedInputEvent::MouseState);
        SCOPED_TRACE(testing::Message() << "mouse event " << mouseEvents << " at y " << e.position.y);
        if (e.position.y == 1) {
            EXPECT_EQ(e.right, right) << "thread one's event carries thread two's last right button";
            left = e.left;
        } else {
            EXPECT_EQ(e.left, left) << "thread two's event carries thread one's last left button";
            right = e.right;
        }
        ++mouseEvents;
    }
    EXPECT_EQ(mouseEvents, 2 * 3 * kRounds);
    EXPECT_FALSE(left);
    EXPECT_FALSE(right);

    ASSERT_EQ(keys.size(), 2u * 4 * kRounds);
    const auto follows = [&](size_t i, CGKeyCode first, CGKeyCode second, bool down) {
        return keys[i].keyCode == first && keys[i].down == down && i + 1 < keys.size() &&
               keys[i + 1].keyCode == second && keys[i + 1].down == down;
    };
    for (size_t i = 0; i < keys.size(); i += 2) {
        SCOPED_TRACE(testing::Message() << "key event " << i);
        EXPECT_TRUE(follows(i, 0x38, 0x00, true) || follows(i, 0x00, 0x38, false) || follows(i, 0x3A, 0x05, true) ||
                    follows(i, 0x05, 0x3A, false))
            << "a press's modifier and key events stay together";
    }
}

}  // namespace
