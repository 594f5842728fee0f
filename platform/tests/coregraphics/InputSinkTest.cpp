#include "coregraphics/InputSink.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/TestDirectory.h"

namespace {

using platform::PostedInputEvent;

class InputSinkTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ResetInputSink(); }
    void TearDown() override { platform::ResetInputSink(); }
};

TEST_F(InputSinkTest, RecordsEveryKindInPostingOrderAndTakingClearsIt)
{
    CGPostMouseEvent(CGPoint{10, 20}, true, 3, true, false, true);
    CGPostKeyboardEvent(0x61, 0x00, true);
    CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
    CGEventSourceSetUserData(source, 0x1234567890ll);
    CGEventRef event = CGEventCreateMouseEvent(source, kCGEventMouseMoved, CGPoint{30, 40}, kCGMouseButtonCenter);
    CGEventSetType(event, kCGEventOtherMouseDown);
    CGEventPost(kCGSessionEventTap, event);
    CFRelease(event);
    CFRelease(source);
    EXPECT_EQ(platform::LiveInputRecords(), 0);

    const std::vector<PostedInputEvent> posted = platform::TakePostedInputEvents();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].kind, PostedInputEvent::MouseState);
    EXPECT_EQ(posted[0].position.x, 10);
    EXPECT_EQ(posted[0].position.y, 20);
    EXPECT_TRUE(posted[0].updateCursor);
    EXPECT_TRUE(posted[0].left);
    EXPECT_FALSE(posted[0].right);
    EXPECT_TRUE(posted[0].middle);
    EXPECT_EQ(posted[1].kind, PostedInputEvent::Key);
    EXPECT_EQ(posted[1].charCode, 0x61);
    EXPECT_EQ(posted[1].keyCode, 0x00);
    EXPECT_TRUE(posted[1].down);
    EXPECT_EQ(posted[2].kind, PostedInputEvent::MouseEvent);
    EXPECT_EQ(posted[2].eventType, kCGEventOtherMouseDown) << "the type set last";
    EXPECT_EQ(posted[2].button, kCGMouseButtonCenter);
    EXPECT_EQ(posted[2].mark, 0x1234567890ll);
    EXPECT_TRUE(platform::PostedInputEvents().empty());
}

TEST_F(InputSinkTest, PointerFollowsPostedMouseEventsAndTheLocalUser)
{
    platform::Point global{};
    CGPostMouseEvent(CGPoint{100.4f, 200.6f}, false, 3, false, false, false);
    platform::GetGlobalMouse(&global);
    EXPECT_EQ(global.h, 100);
    EXPECT_EQ(global.v, 201);

    CGPostKeyboardEvent(0, 0x38, true);
    platform::GetGlobalMouse(&global);
    EXPECT_EQ(global.h, 100) << "keys do not move the pointer";

    platform::MoveLocalPointer(CGPoint{-1280, 124});
    platform::GetGlobalMouse(&global);
    EXPECT_EQ(global.h, -1280);
    EXPECT_EQ(global.v, 124);

    platform::MoveLocalPointer(CGPoint{1e6f, -1e6f});
    platform::GetGlobalMouse(&global);
    EXPECT_EQ(global.h, 32767) << "kept to 16 bits";
    EXPECT_EQ(global.v, -32768);
}

TEST_F(InputSinkTest, HeldModifiersAreAnsweredUntilReset)
{
    EXPECT_EQ(platform::GetCurrentKeyModifiers(), 0u);
    platform::HoldKeyModifiers(0x0A00);
    EXPECT_EQ(platform::GetCurrentKeyModifiers(), 0x0A00u);
    platform::ResetInputSink();
    EXPECT_EQ(platform::GetCurrentKeyModifiers(), 0u);
}

TEST_F(InputSinkTest, OnlyTheSystemStateMakesASourceAndNullsAreIgnored)
{
    EXPECT_EQ(CGEventSourceCreate(7), nullptr);
    CGEventSourceSetUserData(nullptr, 1);
    CGEventSetType(nullptr, kCGEventMouseMoved);
    CGEventPost(kCGSessionEventTap, nullptr);
    platform::GetGlobalMouse(nullptr);
    CGEventRef event = CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseDown, CGPoint{1, 2}, kCGMouseButtonLeft);
    CGEventPost(kCGSessionEventTap, event);
    CFRelease(event);
    const std::vector<PostedInputEvent> posted = platform::PostedInputEvents();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].mark, 0) << "an event without a source carries no mark";
    EXPECT_EQ(CGPostMouseEvent(CGPoint{}, true, 4, false, false, false), kCGErrorIllegalArgument);
    EXPECT_EQ(platform::LiveInputRecords(), 0);
}

TEST_F(InputSinkTest, LogWritesEachRecordedEventAsOneLineAtOnce)
{
    platform::test::TestDirectory directory;
    const std::string path = directory.File("input.log");
    ASSERT_TRUE(platform::StartInputSinkLog(path));
    CGPostMouseEvent(CGPoint{10.4, 20.6}, true, 3, true, false, true);
    CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
    struct Case {
        CGEventType type;
        CGMouseButton button;
        const char* line;
    };
    const Case cases[] = {
        {kCGEventMouseMoved, kCGMouseButtonLeft, "mouse-event 200 100 buttons=--- key=0x00 -"},
        {kCGEventLeftMouseDown, kCGMouseButtonLeft, "mouse-event 200 100 buttons=L-- key=0x00 down"},
        {kCGEventLeftMouseUp, kCGMouseButtonLeft, "mouse-event 200 100 buttons=L-- key=0x00 up"},
        {kCGEventRightMouseDragged, kCGMouseButtonRight, "mouse-event 200 100 buttons=-R- key=0x00 -"},
        {kCGEventOtherMouseDown, kCGMouseButtonCenter, "mouse-event 200 100 buttons=--M key=0x00 down"},
    };
    for (const Case& c : cases) {
        CGEventRef event = CGEventCreateMouseEvent(source, c.type, CGPoint{200, 100}, c.button);
        CGEventPost(kCGSessionEventTap, event);
        CFRelease(event);
    }
    CFRelease(source);
    CGPostKeyboardEvent(0, 0x2A, true);
    CGPostKeyboardEvent(0, 0x2A, false);
    CGPostScrollWheelEvent(2, -3, 1);

    std::vector<std::string> expected = {"mouse-state 10 21 buttons=L-M key=0x00 -"};
    for (const Case& c : cases) {
        expected.push_back(c.line);
    }
    expected.push_back("key 0 0 buttons=--- key=0x2A down");
    expected.push_back("key 0 0 buttons=--- key=0x2A up");
    expected.push_back("scroll 0 0 buttons=--- wheel=-3,1 -");
    std::vector<std::string> lines;
    {
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
    }
    EXPECT_EQ(lines, expected) << "each line is in the file before the log ends";
    platform::StopInputSinkLog();
    CGPostKeyboardEvent(0, 1, true);
    std::ifstream file(path);
    size_t count = 0;
    for (std::string line; std::getline(file, line);) {
        ++count;
    }
    EXPECT_EQ(count, expected.size()) << "a stopped log takes no more lines";
}

TEST_F(InputSinkTest, WheelStepsAreRecordedForOneOrTwoWheels)
{
    struct Case {
        CGWheelCount wheels;
        int32_t wheel1, wheel2;
        CGError result;
        int32_t recorded2;
    };
    const Case cases[] = {
        {1, 3, 7, kCGErrorSuccess, 0},
        {2, -1, 2, kCGErrorSuccess, 2},
        {0, 1, 1, kCGErrorIllegalArgument, 0},
        {3, 1, 1, kCGErrorIllegalArgument, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wheels);
        EXPECT_EQ(CGPostScrollWheelEvent(c.wheels, c.wheel1, c.wheel2), c.result);
        const std::vector<PostedInputEvent> posted = platform::TakePostedInputEvents();
        ASSERT_EQ(posted.size(), c.result == kCGErrorSuccess ? 1u : 0u);
        if (!posted.empty()) {
            EXPECT_EQ(posted[0].kind, PostedInputEvent::Scroll);
            EXPECT_EQ(posted[0].wheel1, c.wheel1);
            EXPECT_EQ(posted[0].wheel2, c.recorded2);
        }
    }
    platform::Point global{};
    platform::GetGlobalMouse(&global);
    EXPECT_EQ(global.h, 0) << "a scroll does not move the pointer";
}

TEST_F(InputSinkTest, LogThatCannotBeWrittenIsRefused)
{
    platform::test::TestDirectory directory;
    EXPECT_FALSE(platform::StartInputSinkLog(directory.File("missing/input.log")));
}

TEST_F(InputSinkTest, ObserverSeesEachEventOnceItIsRecorded)
{
    std::vector<PostedInputEvent> seen;
    size_t recordedWhenSeen = 0;
    platform::SetPostedInputObserver([&](const PostedInputEvent& event) {
        seen.push_back(event);
        // Outside the sink's lock, and after the record took the event.
        recordedWhenSeen = platform::PostedInputEvents().size();
    });
    CGPostMouseEvent(CGPoint{7, 8}, true, 1, true, false, false);
    CGPostKeyboardEvent(0, 0x24, false);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, PostedInputEvent::MouseState);
    EXPECT_EQ(seen[0].position.x, 7);
    EXPECT_EQ(seen[1].kind, PostedInputEvent::Key);
    EXPECT_EQ(seen[1].keyCode, 0x24);
    EXPECT_EQ(recordedWhenSeen, 2u);

    platform::ResetInputSink();
    CGPostKeyboardEvent(0, 0x24, true);
    EXPECT_EQ(seen.size(), 2u) << "the reset removes the observer";
}

}  // namespace
