#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "appkit/Application.h"
#include "coregraphics/InputSink.h"
#include "x11/SharedDisplay.h"
#include "support/MainQueueWait.h"
#include "support/XDisplayTest.h"
// after the project's headers, as Xlib's
#include <X11/keysym.h>

namespace {

using platform::test::RecordedEvent;
using K = RecordedEvent::Kind;

// The input sink while the process shares the suite's display.
class InputSinkDisplayTest : public platform::test::XDisplayTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(XDisplayTest::SetUp());
        if (IsSkipped()) {
            return;
        }
        platform::ResetInputSink();
        ASSERT_NO_FATAL_FAILURE(Share());
        ASSERT_TRUE(platform::InjectsIntoDisplay());
        CGPostMouseEvent(CGPoint{10, 10}, true, 3, false, false, false);
        Take();
    }
    void TearDown() override
    {
        XDisplayTest::TearDown();
        platform::ResetInputSink();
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
    ASSERT_TRUE(platform::PostKeysymEvent(platform::test::kKeysymOnNoKey, true));
    CGPostMouseEvent(CGPoint{20, 20}, false, 3, true, false, false);
    Take();
    platform::ReleaseDisplayInput();
    const std::vector<RecordedEvent> released = Take();
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].kind, K::KeyUp);
    EXPECT_EQ(released[1], (RecordedEvent{K::ButtonUp, 0, 0, 1}));
    EXPECT_FALSE(mRecorder->AnyKeyDown());
}

TEST_F(InputSinkDisplayTest, EndingSharingLetsGoFirstAndReturnsToTheRecord)
{
    ASSERT_TRUE(platform::PostKeysymEvent(XK_a, true));
    CGPostMouseEvent(CGPoint{30, 30}, false, 3, false, true, false);
    Take();
    platform::StopSharingDisplay();
    EXPECT_FALSE(platform::InjectsIntoDisplay());
    const std::vector<RecordedEvent> released = Take();
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].kind, K::KeyUp);
    EXPECT_EQ(released[1], (RecordedEvent{K::ButtonUp, 0, 0, 3}));

    EXPECT_FALSE(platform::PostKeysymEvent(XK_a, true)) << "the record takes keys by key code";
    CGPostMouseEvent(CGPoint{40, 40}, true, 3, false, false, false);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(platform::TakePostedInputEvents().size(), 1u);
}

TEST_F(InputSinkDisplayTest, ADisplayThatGoesIsSentNothingAndTakesInputAgainOnceItAnswers)
{
    using namespace std::chrono_literals;
    ASSERT_TRUE(platform::PostKeysymEvent(XK_a, true));
    // the test's own connections go before the server does
    mRecorder.reset();
    XCloseDisplay(mDisplay);
    mDisplay = nullptr;
    sServer->Stop();
    ASSERT_TRUE(platform::test::DispatchUntil(5s, [] { return !platform::InjectsIntoDisplay(); }));
    EXPECT_FALSE(platform::PostKeysymEvent(XK_a, false));
    CGPostMouseEvent(CGPoint{50, 50}, true, 3, false, false, false);
    EXPECT_EQ(platform::TakePostedInputEvents().size(), 1u) << "the record takes what comes meanwhile";

    ASSERT_TRUE(sServer->Restart());
    ASSERT_TRUE(platform::test::DispatchUntil(5s, [] { return platform::InjectsIntoDisplay(); }));
    mDisplay = XOpenDisplay(sServer->Display().c_str());
    ASSERT_NE(mDisplay, nullptr);
    mRecorder = std::make_unique<platform::test::XEventRecorder>(sServer->Display());
    ASSERT_TRUE(mRecorder->Ready());
    EXPECT_TRUE(platform::PostKeysymEvent(XK_b, true));
    EXPECT_TRUE(platform::PostKeysymEvent(XK_b, false));
    Settle();
    EXPECT_EQ(mRecorder->TakeTypedKeysyms(), std::vector<unsigned long>{XK_b});
}

}  // namespace
