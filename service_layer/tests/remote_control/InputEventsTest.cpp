#include "remote_control/InputEvents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "reflection/Handle.h"
#include "graphic/Rect.h"

namespace {

namespace ie = service_layer::InputEvents;

struct NamedValue {
    uint32_t value;
    const char* name;
};

// Every named value of the bit set, as peers compare them.
const std::vector<NamedValue> kModifierRows = {
    {0x0, "rfbNone"},
    {0x1, "rfbButton1MaskUp"},
    {0x2, "rfbButton2MaskUp"},
    {0x4, "rfbButton3MaskUp"},
    {0x8, "rfbButton4MaskUp"},
    {0x10, "rfbButton1MaskDown"},
    {0x20, "rfbButton2MaskDown"},
    {0x40, "rfbButton3MaskDown"},
    {0x80, "rfbButton4MaskDown"},
    {0x100, "rfbLShift"},
    {0x200, "rfbLAlt"},
    {0x400, "rfbLControl"},
    {0x800, "rfbLSuper"},
    {0x1000, "rfbLHyper"},
    {0x2000, "rfbLMeta"},
    {0x4000, "rfbRShift"},
    {0x8000, "rfbRAlt"},
    {0x10000, "rfbRControl"},
    {0x20000, "rfbRSuper"},
    {0x40000, "rfbRHyper"},
    {0x80000, "rfbRMeta"},
    {0x100000, "rfbCapsLock"},
    {0x200000, "rfbShiftLock"},
    {0x400000, "rfbKeyPressed"},
    {0x800000, "rfbKeyReleased"},
    {0x1000000, "rfbKeyExtended"},
    {0x2000000, "rfbKeyBlocked"},
    {0x4000000, "rfbKeyFromVuror"},
    {0x1FEFF00, "rfbKeyFlags"},
    {0xF, "rfbMouseUpFlags"},
    {0xF0, "rfbMouseDownFlags"},
    {0xFF, "rfbMouseFlags"},
};

template <class T>
std::string Printed(T value, std::ios_base& (*base)(std::ios_base&) = std::dec)
{
    std::ostringstream out;
    out << base << value;
    return out.str();
}

TEST(InputEventsTest, ModifierTableHoldsEveryNamedValueExactly)
{
    ASSERT_EQ(ie::MODIFIERS2String.size(), kModifierRows.size());
    for (const NamedValue& row : kModifierRows) {
        const auto it = ie::MODIFIERS2String.find(static_cast<int32_t>(row.value));
        ASSERT_NE(it, ie::MODIFIERS2String.end()) << row.name;
        EXPECT_EQ(it->second, row.name);
        EXPECT_EQ(Printed(static_cast<ie::MODIFIERS>(row.value)), row.name);
    }
    // The named enumerators carry the same values.
    EXPECT_EQ(ie::rfbKeyFlags, 0x1FEFF00u);
    EXPECT_EQ(ie::rfbKeyFromVuror, 0x4000000u);
    EXPECT_EQ(ie::rfbRControl, 0x10000u);
    EXPECT_EQ(ie::rfbMouseFlags, ie::rfbMouseUpFlags | ie::rfbMouseDownFlags);
}

TEST(InputEventsTest, KeyFlagsCompositeLeavesOutRightControl)
{
    uint32_t keyBits = 0;
    for (uint32_t bit = 0x100; bit <= 0x1000000; bit <<= 1) {
        keyBits |= bit;
    }
    EXPECT_EQ(ie::rfbKeyFlags, keyBits & ~uint32_t{ie::rfbRControl});
    EXPECT_EQ(ie::rfbKeyFlags & ie::rfbRControl, ie::rfbNone);
    EXPECT_EQ(Printed(static_cast<ie::MODIFIERS>(0x1FFFF00)), "unknown MODIFIERS id (33554176)");
}

TEST(InputEventsTest, ShapeNamesFollowTheirValues)
{
    const std::vector<std::string> names = {"QL_ARROW",    "QL_IBEAM",    "QL_WAIT",     "QL_CROSS",
                                            "QL_UPARROW",  "QL_SIZEALL",  "QL_APPSTARTING", "QL_SIZENWSE",
                                            "QL_SIZENESW", "QL_SIZEWE",   "QL_SIZENS",   "QL_SIZE",
                                            "QL_ICON",     "QL_HAND",     "QL_HELP",     "QL_NONE"};
    ASSERT_EQ(ie::MOUSE_SHAPE_NAME2String.size(), names.size());
    for (int32_t value = 0; value < static_cast<int32_t>(names.size()); ++value) {
        EXPECT_EQ(ie::MOUSE_SHAPE_NAME2String.at(value), names[static_cast<size_t>(value)]);
        EXPECT_EQ(Printed(static_cast<ie::MOUSE_SHAPE_NAME>(value)), names[static_cast<size_t>(value)]);
    }
    EXPECT_EQ(ie::NONE, 15);
    EXPECT_EQ(ie::HAND, 13);
}

TEST(InputEventsTest, StreamOutputNamesExactValuesOnly)
{
    struct Case {
        std::string printed;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {Printed(ie::rfbButton1MaskDown), "rfbButton1MaskDown"},
        {Printed(ie::rfbButton1MaskDown, std::hex), "rfbButton1MaskDown"},
        {Printed(ie::rfbButton1MaskDown | ie::rfbButton1MaskUp), "unknown MODIFIERS id (17)"},
        {Printed(ie::rfbButton1MaskDown | ie::rfbButton1MaskUp, std::hex), "unknown MODIFIERS id (11)"},
        {Printed(static_cast<ie::MODIFIERS>(0xFFFFFFFF)), "unknown MODIFIERS id (-1)"},
        {Printed(static_cast<ie::MODIFIERS>(0xFFFFFFFF), std::hex), "unknown MODIFIERS id (ffffffff)"},
        {Printed(ie::NONE), "QL_NONE"},
        {Printed(ie::NONE, std::hex), "QL_NONE"},
        {Printed(static_cast<ie::MOUSE_SHAPE_NAME>(16)), "unknown MOUSE_SHAPE_NAME id (16)"},
        {Printed(static_cast<ie::MOUSE_SHAPE_NAME>(-1)), "unknown MOUSE_SHAPE_NAME id (-1)"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].printed, cases[i].expected) << "case " << i;
    }
}

std::vector<ie::MODIFIERS> gForwardedKeys;

void ForwardKey(varno::Handle, unsigned short, ie::MODIFIERS modifiers, bool)
{
    gForwardedKeys.push_back(modifiers);
}

TEST(InputEventsTest, RemoteControllingWhileAKeySlotIsConnected)
{
    gForwardedKeys.clear();
    EXPECT_FALSE(ie::IsRemoteControlling());
    ie::GetRemoteKeyEvent().connect(&ForwardKey);
    EXPECT_TRUE(ie::IsRemoteControlling());
    ie::GetRemoteKeyEvent()(varno::Handle(), 12, ie::rfbKeyPressed | static_cast<ie::MODIFIERS>(0x0100), true);
    ie::GetRemoteKeyEvent().disconnect(&ForwardKey);
    EXPECT_FALSE(ie::IsRemoteControlling());
    ie::GetRemoteKeyEvent()(varno::Handle(), 12, ie::rfbKeyReleased, true);
    EXPECT_EQ(gForwardedKeys, std::vector<ie::MODIFIERS>{ie::rfbKeyPressed | static_cast<ie::MODIFIERS>(0x0100)});
}

// A key can end the forwarding, its slot disconnecting itself while the key
// is delivered: from then on nothing is forwarded, and nobody may be told
// otherwise.
bool gControllingOnceEnded = true;

void EndOnKey(varno::Handle, unsigned short, ie::MODIFIERS, bool)
{
    ie::GetRemoteKeyEvent().disconnect(&EndOnKey);
    gControllingOnceEnded = ie::IsRemoteControlling();
}

TEST(InputEventsTest, RemoteControlEndsWithTheLastSlotAlsoDuringADelivery)
{
    ie::GetRemoteKeyEvent().connect(&EndOnKey);
    gControllingOnceEnded = true;
    ie::GetRemoteKeyEvent()(varno::Handle(), 12, ie::rfbKeyPressed, true);
    EXPECT_FALSE(gControllingOnceEnded);
    EXPECT_FALSE(ie::IsRemoteControlling());
}

TEST(InputEventsTest, SignalsAreProcessWideAndEmptyWhenUnused)
{
    EXPECT_EQ(&ie::GetRemoteMouseEvent(), &ie::GetRemoteMouseEvent());
    EXPECT_EQ(&ie::GetReceiveInputFocusEvent(), &ie::GetReceiveInputFocusEvent());
    EXPECT_NE(&ie::GetSystemKeyEvent(), &ie::GetRemoteKeyEvent());
    EXPECT_EQ(ie::GetRemoteMouseEvent().observer().GetConnectionCount(), 0u);
    // Nobody listens: the emission does nothing.
    ie::GetRemoteMouseEvent()(varno::Handle(), ie::rfbButton1MaskDown, 0, hx::Point(3, 4));
    ie::GetReceiveInputFocusEvent()(true);
}

TEST(InputEventsTest, LastInjectedPositionIsOneValue)
{
    EXPECT_TRUE(ie::lastInjectedPosition.is_lock_free());
    const hx::Point saved = ie::lastInjectedPosition.load();
    EXPECT_EQ(saved, hx::Point()) << "nothing injects in this program";
    ie::lastInjectedPosition.store(hx::Point(-1280, 77));
    EXPECT_EQ(ie::lastInjectedPosition.load(), hx::Point(-1280, 77));
    ie::lastInjectedPosition.store(saved);
}

}  // namespace
