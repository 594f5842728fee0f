#include "remote_control/mac_osx/InputEvents_macosx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "InputInjectionTestSupport.h"
#include "LogCapture.h"

namespace {

namespace ie = service_layer::InputEvents;
using ie::MODIFIERS;
using platform::PostedInputEvent;

// What one CGPostMouseEvent carried.
struct MouseState {
    float x, y;
    bool updateCursor, left, right, middle;
    friend bool operator==(const MouseState&, const MouseState&) = default;
};

std::ostream& operator<<(std::ostream& os, const MouseState& s)
{
    return os << "(" << s.x << "," << s.y << " update " << s.updateCursor << " l/r/m " << s.left << s.right
              << s.middle << ")";
}

std::vector<MouseState> TakeMouseStates()
{
    std::vector<MouseState> states;
    for (const PostedInputEvent& e : platform::TakePostedInputEvents()) {
        EXPECT_EQ(e.kind, PostedInputEvent::MouseState);
        states.push_back({e.position.x, e.position.y, e.updateCursor, e.left, e.right, e.middle});
    }
    return states;
}

// What one event object of the Standard entry carried.
struct MouseEvent {
    CGEventType type;
    CGMouseButton button;
    float x, y;
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

std::ostream& operator<<(std::ostream& os, const MouseEvent& e)
{
    return os << "(type " << e.type << " button " << e.button << " at " << e.x << "," << e.y << ")";
}

std::vector<MouseEvent> TakeMouseEvents()
{
    std::vector<MouseEvent> events;
    for (const PostedInputEvent& e : platform::TakePostedInputEvents()) {
        EXPECT_EQ(e.kind, PostedInputEvent::MouseEvent);
        EXPECT_EQ(static_cast<uint64_t>(e.mark), ie::kInjectedEventMark);
        events.push_back({e.eventType, e.button, e.position.x, e.position.y});
    }
    return events;
}

std::atomic<uint64_t> gNowUs{1'000'000};
uint64_t SteppedNow()
{
    return gNowUs.load();
}

class InputInjectionTest : public injection_test::InjectionTest {
protected:
    // An own window covering (0, 0) to (400, 300).
    static void OpenOwnWindow()
    {
        platform::SetWindow(1, u"own");
        platform::SetWindowBounds(1, CGRectMake(0, 0, 400, 300));
    }
};

constexpr auto kNoFlags = static_cast<MODIFIERS>(0);

TEST_F(InputInjectionTest, MouseEntryPostsButtonStatesAndMovesTheCursorOnlyForPlainMoves)
{
    struct Step {
        MODIFIERS flags;
        hx::Point position;
        MouseState posted;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    using namespace service_layer::InputEvents;
    const Case cases[] = {
        {"a plain move", {{kNoFlags, {100, 200}, {100, 200, true, false, false, false}}}},
        {"press, drag, release",
         {{rfbButton1MaskDown, {10, 10}, {10, 10, false, true, false, false}},
          {kNoFlags, {20, 30}, {20, 30, true, true, false, false}},
          {rfbButton1MaskUp, {20, 30}, {20, 30, false, false, false, false}}}},
        {"up and down of one button in one event make no click",
         {{rfbButton1MaskDown | rfbButton1MaskUp, {5, 5}, {5, 5, false, false, false, false}}}},
        {"middle and right",
         {{rfbButton2MaskDown, {1, 2}, {1, 2, false, false, false, true}},
          {rfbButton3MaskDown, {1, 2}, {1, 2, false, false, true, true}},
          {rfbButton2MaskUp | rfbButton3MaskUp, {3, 4}, {3, 4, false, false, false, false}}}},
        {"a key flag is not a plain move", {{rfbLShift, {7, 8}, {7, 8, false, false, false, false}}}},
        {"button 4 has no action", {{rfbButton4MaskDown, {7, 8}, {7, 8, false, false, false, false}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step& step : c.steps) {
            EXPECT_EQ(ie::SetCurrentMousePos(step.flags, step.position, 0), 0);
            EXPECT_EQ(TakeMouseStates(), std::vector<MouseState>{step.posted});
            EXPECT_EQ(ie::lastInjectedPosition.load(), step.position);
        }
        ie::ReleaseHeldInput();
        platform::TakePostedInputEvents();
    }
}

TEST_F(InputInjectionTest, AWheelValuePostsNothingMore)
{
    EXPECT_EQ(ie::SetCurrentMousePos(kNoFlags, {5, 6}, 120), 0);
    EXPECT_EQ(TakeMouseStates(), (std::vector<MouseState>{{5, 6, true, false, false, false}}));
}

// The lines of what the injection did, in order, each without the header a
// running log gives it.
std::vector<std::string> TraceLines(const hx::test::LogCapture& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
        for (const char* start :
             {"Executing CGPostMouseEvent ", "Ignoring, could hit our own menu", "PostMouseEvent: "}) {
            if (const size_t at = line.find(start); at != std::string::npos) {
                lines.push_back(line.substr(at));
            }
        }
    }
    return lines;
}

// One line per injected event, for the log's most detailed level and never
// for the terminal.
TEST_F(InputInjectionTest, TheTraceLineNamesPositionCursorAndButtons)
{
    hx::test::LogCapture log;
    testing::internal::CaptureStdout();
    ie::SetCurrentMousePos(ie::rfbButton3MaskDown, {100, 200}, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(TraceLines(log),
              std::vector<std::string>{"Executing CGPostMouseEvent 100,200 updateCursor:0 l/r/m 0/1/0\n"});
    for (const int level : log.levels()) {
        EXPECT_EQ(level, hx::LogVerbose);
    }
}

TEST_F(InputInjectionTest, APostedPressCountsAsSelfMadeForAQuarterSecond)
{
    service_layer::SetMouseEventClock(&SteppedNow);
    ie::SetCurrentMousePos(kNoFlags, {600, 500}, 0);
    EXPECT_FALSE(service_layer::GetIgnoreMouseEvents()) << "a move opens no window";
    ie::SetCurrentMousePos(ie::rfbButton1MaskDown, {600, 500}, 0);
    gNowUs += 249'000;
    EXPECT_TRUE(service_layer::GetIgnoreMouseEvents());
    gNowUs += 2'000;
    EXPECT_FALSE(service_layer::GetIgnoreMouseEvents());
}

TEST_F(InputInjectionTest, APressOverAnOwnWindowIsRefusedButStaysRecorded)
{
    OpenOwnWindow();
    hx::test::LogCapture log;
    testing::internal::CaptureStdout();
    ie::SetCurrentMousePos(ie::rfbButton1MaskDown, {50, 50}, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::vector<std::string> traced = {"Executing CGPostMouseEvent 50,50 updateCursor:0 l/r/m 1/0/0\n",
                                             "Ignoring, could hit our own menu\n"};
    EXPECT_EQ(TraceLines(log), traced);
    EXPECT_TRUE(platform::PostedInputEvents().empty());

    ie::SetCurrentMousePos(kNoFlags, {600, 500}, 0);
    EXPECT_EQ(TakeMouseStates(), (std::vector<MouseState>{{600, 500, true, true, false, false}})) << "a drag";
    ie::SetCurrentMousePos(ie::rfbButton1MaskUp, {600, 500}, 0);
    EXPECT_EQ(TakeMouseStates(), (std::vector<MouseState>{{600, 500, false, false, false, false}}));

    ie::SetCurrentMousePos(kNoFlags, {60, 60}, 0);
    EXPECT_EQ(TakeMouseStates(), (std::vector<MouseState>{{60, 60, true, false, false, false}}))
        << "moves over an own window are posted";
}

TEST_F(InputInjectionTest, APressOnTheOwnMenuBarOfTheActiveProgramIsRefused)
{
    platform::SetApplicationActive(true);
    platform::SetMainMenu(22);
    hx::test::LogCapture log;
    testing::internal::CaptureStdout();
    ie::SetCurrentMousePos(ie::rfbButton1MaskDown, {700, 10}, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::vector<std::string> lines = TraceLines(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Ignoring, could hit our own menu\n"), lines.end());
    EXPECT_TRUE(platform::PostedInputEvents().empty());

    platform::SetApplicationActive(false);
    ie::SetCurrentMousePos(ie::rfbButton1MaskUp, {700, 10}, 0);
    ie::SetCurrentMousePos(ie::rfbButton1MaskDown, {700, 10}, 0);
    EXPECT_EQ(TakeMouseStates(), (std::vector<MouseState>{{700, 10, false, false, false, false},
                                                          {700, 10, false, true, false, false}}))
        << "an inactive program's menu bar is not its own";
}

TEST_F(InputInjectionTest, StandardEntryPostsOneEventPerTransitionWithTheMark)
{
    struct Step {
        MODIFIERS flags;
        hx::Point position;
        std::vector<MouseEvent> posted;
    };
    using namespace service_layer::InputEvents;
    const std::vector<Step> steps = {
        {kNoFlags, {10, 20}, {{kCGEventMouseMoved, 0, 10, 20}}},
        {kNoFlags, {10, 20}, {}},
        {rfbButton1MaskDown, {10, 20}, {{kCGEventLeftMouseDown, 0, 10, 20}}},
        {kNoFlags, {30, 40}, {{kCGEventLeftMouseDragged, 0, 30, 40}}},
        {rfbButton1MaskUp, {30, 40}, {{kCGEventLeftMouseUp, 0, 30, 40}}},
        {rfbButton3MaskDown, {30, 40}, {{kCGEventRightMouseDown, 0, 30, 40}}},
        {kNoFlags, {50, 60}, {{kCGEventRightMouseDragged, 0, 50, 60}}},
        {rfbButton3MaskUp, {50, 60}, {{kCGEventRightMouseUp, 0, 50, 60}}},
        {rfbButton2MaskDown, {50, 60}, {{kCGEventOtherMouseDown, 2, 50, 60}}},
        {kNoFlags, {70, 80}, {{kCGEventMouseMoved, 0, 70, 80}}},
        {rfbButton2MaskUp, {70, 80}, {{kCGEventOtherMouseUp, 2, 70, 80}}},
        {rfbButton1MaskDown | rfbButton1MaskUp | rfbButton3MaskDown, {70, 80},
         {{kCGEventLeftMouseDown, 0, 70, 80}, {kCGEventLeftMouseUp, 0, 70, 80}, {kCGEventRightMouseDown, 0, 70, 80}}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        EXPECT_EQ(ie::SetCurrentMousePosStandard(steps[i].flags, steps[i].position, 0), 0);
        EXPECT_EQ(TakeMouseEvents(), steps[i].posted);
    }
    EXPECT_EQ(ie::lastInjectedPosition.load(), hx::Point(70, 80));
    EXPECT_EQ(platform::LiveInputRecords(), 0) << "sources and events are released";
}

TEST_F(InputInjectionTest, StandardTraceLineAndRefusedPressOverAnOwnWindow)
{
    OpenOwnWindow();
    hx::test::LogCapture log;
    testing::internal::CaptureStdout();
    ie::SetCurrentMousePosStandard(kNoFlags, {10, 20}, 0);
    ie::SetCurrentMousePosStandard(ie::rfbButton1MaskDown, {10, 20}, 0);
    ie::SetCurrentMousePosStandard(ie::rfbButton1MaskUp, {10, 20}, 0);
    std::ostringstream moved;
    std::ostringstream released;
    moved << "PostMouseEvent: 0, 5, " << hx::Point(10, 20) << "\n";
    released << "PostMouseEvent: 0, 2, " << hx::Point(10, 20) << "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(TraceLines(log), (std::vector<std::string>{moved.str(), released.str()}));
    EXPECT_EQ(TakeMouseEvents(), (std::vector<MouseEvent>{{kCGEventMouseMoved, 0, 10, 20},
                                                          {kCGEventLeftMouseUp, 0, 10, 20}}))
        << "moves and releases over own windows are posted";
    ASSERT_EQ(log.count(), 3);
    EXPECT_EQ(log.levels()[1], hx::LogProfile);
    EXPECT_NE(log.lines()[1].find("Mouse click could reach own menu bar, which would bring a event messup, so we "
                                  "are ignoring this injection."),
              std::string::npos)
        << log.lines()[1];
}

TEST_F(InputInjectionTest, KeysAreWrappedInTheModifiersTheyNeed)
{
    struct Case {
        const char* name;
        unsigned keysym;
        unsigned character;
        std::vector<std::pair<CGKeyCode, bool>> down;
        std::vector<std::pair<CGKeyCode, bool>> up;
    };
    const Case cases[] = {
        {"capital A", 0x41, 0x41, {{0x38, true}, {0x00, true}}, {{0x00, false}, {0x38, false}}},
        {"the character wins over the keysym", 0xFFBE, 0x61, {{0x00, true}}, {{0x00, false}}},
        {"a keysym without character", 0xFF0D, 0, {{0x24, true}}, {{0x24, false}}},
        {"shift and option", 0, 0xC5, {{0x38, true}, {0x3A, true}, {0x00, true}},
         {{0x00, false}, {0x38, false}, {0x3A, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ie::PressKey(c.keysym, c.character, true);
        EXPECT_EQ(TakeKeys(), c.down);
        ie::PressKey(c.keysym, c.character, false);
        EXPECT_EQ(TakeKeys(), c.up);
    }
}

TEST_F(InputInjectionTest, ModifiersArePressedAndReleasedInOneFixedOrder)
{
    const std::vector<std::pair<CGKeyCode, bool>> down = {
        {0x38, true}, {0x3B, true}, {0x37, true}, {0x3A, true}, {0x39, true}};
    ie::EnsureModifier(0x1F00, true);
    EXPECT_EQ(TakeKeys(), down);
    ie::EnsureModifier(0x1F00, false);
    std::vector<std::pair<CGKeyCode, bool>> up = down;
    for (auto& key : up) {
        key.second = false;
    }
    EXPECT_EQ(TakeKeys(), up);
    ie::ReallyPressKey(0x05, 0x1000, false, 0, true);
    EXPECT_EQ(TakeKeys(), (std::vector<std::pair<CGKeyCode, bool>>{{0x3B, true}})) << "no key without hasKey";
    ie::ReallyPressKey(0x05, 0x1000, false, 0, false);
    EXPECT_EQ(TakeKeys(), (std::vector<std::pair<CGKeyCode, bool>>{{0x3B, false}}));
}

TEST_F(InputInjectionTest, AnUntranslatableKeyLogsAndPostsNothing)
{
    hx::test::LogCapture log;
    ie::PressKey(0x12345, 0x1F600, true);
    EXPECT_TRUE(platform::PostedInputEvents().empty());
    ASSERT_EQ(log.count(), 1);
    EXPECT_EQ(log.levels()[0], hx::LogError);
    EXPECT_NE(log.last().find("Did not found suitable combination for key x11: 74565 utf: 128512 down: 1"),
              std::string::npos)
        << log.last();
}

TEST_F(InputInjectionTest, ReleaseHeldInputLetsGoOfEverythingInReverseOrder)
{
    ie::PressKey(0x41, 0x41, true);
    ie::SetCurrentMousePos(ie::rfbButton1MaskDown, {5, 5}, 0);
    ie::SetCurrentMousePos(ie::rfbButton3MaskDown, {6, 6}, 0);
    ie::SetCurrentMousePosStandard(ie::rfbButton2MaskDown, {7, 7}, 0);
    ie::PressKey(0x67, 0xA9, true);  // option-G
    ie::PressKey(0x62, 0x62, true);
    ie::PressKey(0x62, 0x62, false);
    platform::TakePostedInputEvents();

    ie::ReleaseHeldInput();
    const std::vector<PostedInputEvent> released = platform::TakePostedInputEvents();
    ASSERT_EQ(released.size(), 7u);
    const auto key = [&](size_t i, CGKeyCode code) {
        SCOPED_TRACE(testing::Message() << "release " << i);
        EXPECT_EQ(released[i].kind, PostedInputEvent::Key);
        EXPECT_EQ(released[i].keyCode, code);
        EXPECT_FALSE(released[i].down);
    };
    key(0, 0x05);
    key(1, 0x3A);
    EXPECT_EQ(released[2].kind, PostedInputEvent::MouseEvent);
    EXPECT_EQ(released[2].eventType, kCGEventOtherMouseUp);
    EXPECT_EQ(released[2].button, 2u);
    EXPECT_EQ(released[3].kind, PostedInputEvent::MouseState);
    EXPECT_TRUE(released[3].left) << "right goes first";
    EXPECT_FALSE(released[3].right);
    EXPECT_EQ(released[4].kind, PostedInputEvent::MouseState);
    EXPECT_FALSE(released[4].left);
    EXPECT_EQ(released[4].position.x, 6) << "at the last injected position";
    key(5, 0x00);
    key(6, 0x38);

    ie::ReleaseHeldInput();
    EXPECT_TRUE(platform::PostedInputEvents().empty()) << "nothing is held any more";
    ie::SetCurrentMousePos(kNoFlags, {9, 9}, 0);
    EXPECT_EQ(TakeMouseStates(), (std::vector<MouseState>{{9, 9, true, false, false, false}}));
}

TEST_F(InputInjectionTest, PointerIsScaledOverTheVirtualDisplay)
{
    struct Case {
        const char* name;
        std::vector<platform::VirtualDisplay> displays;
        CGPoint pointer;
        hx::Point scaled;
    };
    const std::vector<platform::VirtualDisplay> one = {{1, CGRectMake(0, 0, 1440, 900)}};
    const std::vector<platform::VirtualDisplay> two = {{1, CGRectMake(0, 0, 1440, 900)},
                                                       {2, CGRectMake(-1280, 124, 1280, 1024)}};
    const Case cases[] = {
        {"the middle", one, {720, 450}, {16383, 16383}},
        {"the corner", one, {0, 0}, {0, 0}},
        {"the far edge", one, {1440, 900}, {32767, 32767}},
        {"a display to the left, origin not subtracted", two, {-1280, 124}, {-15419, 3539}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_layer::DisplayDescription::ReleaseSingleton();
        ASSERT_TRUE(platform::SetDisplays(c.displays));
        platform::MoveLocalPointer(c.pointer);
        hx::Point scaled;
        bool atInjected = false;
        ie::GetCurrentMousePos(scaled, atInjected);
        EXPECT_EQ(scaled, c.scaled);
    }
}

TEST_F(InputInjectionTest, PointerReportsWhetherItStandsWhereItWasInjected)
{
    ie::SetCurrentMousePos(kNoFlags, {720, 450}, 0);
    hx::Point scaled;
    bool atInjected = false;
    ie::GetCurrentMousePos(scaled, atInjected);
    EXPECT_EQ(scaled, hx::Point(16383, 16383));
    EXPECT_TRUE(atInjected);
    platform::MoveLocalPointer(CGPoint{721, 450});
    ie::GetCurrentMousePos(scaled, atInjected);
    EXPECT_FALSE(atInjected);
}

TEST_F(InputInjectionTest, AVirtualDisplayWithoutAreaGivesTheOrigin)
{
    ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, 0, 0)}}));
    platform::MoveLocalPointer(CGPoint{720, 450});
    hx::Point scaled(5, 5);
    bool atInjected = true;
    ie::GetCurrentMousePos(scaled, atInjected);
    EXPECT_EQ(scaled, hx::Point(0, 0));
}

TEST_F(InputInjectionTest, KeyboardModifiersAndShapeAreRead)
{
    struct Case {
        uint32_t word;
        uint32_t flags;
    };
    using namespace service_layer::InputEvents;
    const Case cases[] = {
        {0, 0},
        {0x0200, rfbLShift},
        {0x0800, rfbLAlt},
        {0x1000, rfbLControl},
        {0x0100, rfbLSuper},
        {0x0400, rfbCapsLock},
        {0x1F00, rfbLShift | rfbLAlt | rfbLControl | rfbLSuper | rfbCapsLock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        platform::HoldKeyModifiers(c.word);
        EXPECT_EQ(static_cast<uint32_t>(ie::GetCurrentKeyboardModifiers()), c.flags);
    }
    EXPECT_EQ(ie::GetCurrentMouseShape(), ie::ARROW);
}

}  // namespace
