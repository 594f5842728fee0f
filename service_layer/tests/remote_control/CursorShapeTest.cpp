#include "remote_control/mac_osx/InputEvents_macosx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runloop/EventQueue.h"
#include "x11/SystemCursor.h"

namespace {

namespace ie = service_layer::InputEvents;

struct ShapeCase {
    const char* name;
    ie::MOUSE_SHAPE_NAME shape;
};

TEST(CursorShapeTest, CursorNamesGiveTheShapesOfTheChannel)
{
    const ShapeCase cases[] = {
        {"", ie::ARROW},
        {"left_ptr", ie::ARROW},
        {"something else", ie::ARROW},
        {"xterm", ie::IBEAM},
        {"text", ie::IBEAM},
        {"watch", ie::WAIT},
        {"crosshair", ie::CROSS},
        {"sb_up_arrow", ie::UPARROW},
        {"fleur", ie::SIZEALL},
        {"left_ptr_watch", ie::APPSTARTING},
        {"progress", ie::APPSTARTING},
        {"bottom_right_corner", ie::SIZENWSE},
        {"nesw-resize", ie::SIZENESW},
        {"sb_h_double_arrow", ie::SIZEWE},
        {"row-resize", ie::SIZENS},
        {"icon", ie::ICON},
        {"hand2", ie::HAND},
        {"pointer", ie::HAND},
        {"question_arrow", ie::HELP},
    };
    for (const ShapeCase& c : cases) {
        EXPECT_EQ(ie::ShapeOfCursor(c.name, false), c.shape) << c.name;
        EXPECT_EQ(ie::ShapeOfCursor(c.name, true), ie::NONE) << c.name;
    }
}

TEST(CursorShapeTest, TheCurrentShapeIsThatOfTheSystemCursor)
{
    platform::ResetSystemCursor();
    EXPECT_EQ(ie::GetCurrentMouseShape(), ie::ARROW);
    platform::SystemCursor text;
    text.width = 2;
    text.height = 1;
    text.name = "xterm";
    text.pixels = {0xFF000000u, 0};
    ASSERT_TRUE(platform::ShowSystemCursor(text));
    EXPECT_EQ(ie::GetCurrentMouseShape(), ie::IBEAM);
    text.pixels = {0, 0x00FFFFFFu};
    ASSERT_TRUE(platform::ShowSystemCursor(text));
    EXPECT_EQ(ie::GetCurrentMouseShape(), ie::NONE);
    // sizes the stand-in refuses change nothing
    text.pixels = {0};
    EXPECT_FALSE(platform::ShowSystemCursor(text));
    text.pixels = {0xFF000000u, 0};
    text.hotX = 2;
    EXPECT_FALSE(platform::ShowSystemCursor(text));
    EXPECT_EQ(ie::GetCurrentMouseShape(), ie::NONE);
    platform::ResetSystemCursor();
    platform::EventQueue::Main().Reset();
    EXPECT_EQ(ie::GetCurrentMouseShape(), ie::ARROW);
}

}  // namespace
