#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Application.h"
#include "InputSink.h"
#include "XDisplayTest.h"
// after the project's headers, as Xlib's
#include <X11/keysym.h>

namespace {

using platform_test::RecordedEvent;
using K = RecordedEvent::Kind;

// The input sink with the test's connection attached as its display.
class InputSinkDisplayTest : public platform_test::XDisplayTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(XDisplayTest::SetUp());
        if (IsSkipped()) {
            return;
        }
        platform::ResetInputSink();
        ASSERT_TRUE(platform::AttachDisplayInput(mDisplay));
        CGPostMouseEvent(CGPoint{10, 10}, true, 3, false, false, false);
        Take();
    }
    void TearDown() override
    {
        platform::DetachDisplayInput();
        platform::ResetInputSink();
        XDisplayTest::TearDown();
    }
};

TEST_F(InputSinkDisplayTest, MouseStatesAndEventsReachTheDisplayAndTheRecordKeepsNone)
{
    CGPostMouseEvent(CGPoint{50.4f, 60.6f}, true, 3, false, false, false);
    CGPostMouseEvent(CGPoint{50, 61}, false, 3, true, false, false);
    CGPostMouseEvent(CGPoint{70, 80}, false, 3, true, true, true);
    CGPostMouseEvent(CGPoint{70, 80}, false, 3, false, false, false);
    CGEventRef press = CGEventCreateMouseEvent(nullptr, kCGEventOtherMouseDown, CGPoint{90, 95}, kCGMouseButtonCenter);
    CGEventPost(kCGSessionEventTap, press);
    CFRelease(press);
    CGEventRef release = CGEventCreateMouseEvent(nullptr, kCGEventOtherMouseUp, CGPoint{90, 95}, kCGMouseButtonCenter);
    CGEventPost(kCGSessionEventTap, release);
    CFRelease(release);
    const std::vector<RecordedEvent> expected = {
        {K::Motion, 50, 61},     {K::ButtonDown, 0, 0, 1}, {K::Motion, 70, 80},     {K::ButtonDown, 0, 0, 2},
        {K::ButtonDown, 0, 0, 3}, {K::ButtonUp, 0, 0, 1},   {K::ButtonUp, 0, 0, 2},   {K::ButtonUp, 0, 0, 3},
        {K::Motion, 90, 95},     {K::ButtonDown, 0, 0, 2}, {K::ButtonUp, 0, 0, 2},
    };
    EXPECT_EQ(Take(), expected);
    EXPECT_TRUE(platform::PostedInputEvents().empty());
}

TEST_F(InputSinkDisplayTest, WheelStepsAreClicksOfTheWheelButtons)
{
    EXPECT_EQ(CGPostScrollWheelEvent(2, 1, -1), kCGErrorSuccess);
    EXPECT_EQ(CGPostScrollWheelEvent(1, -1, 5), kCGErrorSuccess) << "one wheel: the second value is not read";
    EXPECT_EQ(CGPostScrollWheelEvent(3, 1, 1), kCGErrorIllegalArgument);
    const std::vector<RecordedEvent> expected = {
        {K::ButtonDown, 0, 0, 4}, {K::ButtonUp, 0, 0, 4}, {K::ButtonDown, 0, 0, 7},
        {K::ButtonUp, 0, 0, 7},   {K::ButtonDown, 0, 0, 5}, {K::ButtonUp, 0, 0, 5},
    };
    EXPECT_EQ(Take(), expected);
}

TEST_F(InputSinkDisplayTest, KeysGoByKeysymAndAMacKeyCodeFails)
{
    EXPECT_TRUE(platform::PostKeysymEvent(XK_Q, true));
    EXPECT_TRUE(platform::PostKeysymEvent(XK_Q, false));
    Settle();
    EXPECT_EQ(mRecorder->TakeTypedKeysyms(), (std::vector<unsigned long>{XK_Shift_L, XK_Q}));

    EXPECT_EQ(CGPostKeyboardEvent(0, 0x0C, true), kCGErrorCannotComplete);
    EXPECT_TRUE(Take().empty());
    const std::vector<std::string> lines = platform::LoggedLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("whose keys go by keysym"), std::string::npos) << lines[0];
}

TEST_F(InputSinkDisplayTest, ReleasingLetsGoOfWhatTheDisplayHolds)
{
    ASSERT_TRUE(platform::PostKeysymEvent(platform_test::kKeysymOnNoKey, true));
    CGPostMouseEvent(CGPoint{20, 20}, false, 3, true, false, false);
    Take();
    platform::ReleaseDisplayInput();
    const std::vector<RecordedEvent> released = Take();
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].kind, K::KeyUp);
    EXPECT_EQ(released[1], (RecordedEvent{K::ButtonUp, 0, 0, 1}));
    EXPECT_FALSE(mRecorder->AnyKeyDown());
}

TEST_F(InputSinkDisplayTest, DetachingReturnsToTheRecordAndLetsGoFirst)
{
    ASSERT_TRUE(platform::PostKeysymEvent(XK_a, true));
    Take();
    platform::DetachDisplayInput();
    EXPECT_FALSE(platform::InjectsIntoDisplay());
    const std::vector<RecordedEvent> released = Take();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].kind, K::KeyUp);

    EXPECT_FALSE(platform::PostKeysymEvent(XK_a, true)) << "the record takes keys by key code";
    CGPostMouseEvent(CGPoint{30, 30}, true, 3, false, false, false);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(platform::TakePostedInputEvents().size(), 1u);
}

TEST_F(InputSinkDisplayTest, ADisplayThatIsGoneIsLeftAlone)
{
    ASSERT_TRUE(platform::PostKeysymEvent(XK_a, true));
    Take();
    platform::DetachDisplayInput(false);
    EXPECT_TRUE(Take().empty()) << "nothing was sent";
    // the key is still down on the server: the test lets it go itself
    ASSERT_TRUE(platform::AttachDisplayInput(mDisplay));
    ASSERT_TRUE(platform::PostKeysymEvent(XK_a, true));
    ASSERT_TRUE(platform::PostKeysymEvent(XK_a, false));
    Take();
}

}  // namespace
