#include "applicationsharing/unix/VisibilityStack.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "graphic/PixmanRegion.h"
#include "graphic/RegionTestUtil.h"

namespace {

using hx::Point;
using hx::Rect;
using hx::Region;
using hx::test::BoxesOf;
using hx::test::PixmanRegion;
using service_layer::VisibilityStack;

using Boxes = std::vector<Rect>;

Boxes Visible(VisibilityStack& stack, unsigned int id, bool local)
{
    Region out;
    stack.PutVisibility(out, id, local);
    return BoxesOf(out);
}

// The example: window 1 in front at (0, 0), window 2 behind it at (50, 50),
// both 100 x 100, on a 200 x 200 screen.
class TwoWindows : public ::testing::Test {
protected:
    TwoWindows() : mStack(Region(Rect(0, 0, 200, 200)))
    {
        mStack.Add(1, 2, Point(0, 0), Region(Rect(0, 0, 100, 100)));
        mStack.Add(2, 1, Point(50, 50), Region(Rect(0, 0, 100, 100)));
    }

    VisibilityStack mStack;
};

TEST_F(TwoWindows, VisibleRegionsInScreenAndWindowCoordinates)
{
    EXPECT_EQ(Visible(mStack, 2, false), (Boxes{Rect(100, 50, 150, 100), Rect(50, 100, 150, 150)}));
    EXPECT_EQ(Visible(mStack, 2, true), (Boxes{Rect(50, 0, 100, 50), Rect(0, 50, 100, 100)}));
    EXPECT_EQ(Visible(mStack, 1, false), (Boxes{Rect(0, 0, 100, 100)}));
    EXPECT_EQ(Visible(mStack, 1, true), (Boxes{Rect(0, 0, 100, 100)}));
}

// Without the visible-only flag screen to window stays in screen
// coordinates, and window to screen gives the whole area whatever it is given.
TEST_F(TwoWindows, ProjectionsWithAndWithoutTheVisibleOnlyFlag)
{
    using Projection = void (VisibilityStack::*)(Region&, const Region&, unsigned int, bool);
    const struct {
        Projection projection;
        Rect given;
        bool visibleOnly;
        Boxes expected;
    } cases[] = {
        {&VisibilityStack::ProjectGlobalToLocal, Rect(40, 40, 160, 120), true,
         {Rect(50, 0, 100, 50), Rect(0, 50, 100, 70)}},
        {&VisibilityStack::ProjectGlobalToLocal, Rect(40, 40, 160, 120), false, {Rect(50, 50, 150, 120)}},
        {&VisibilityStack::ProjectLocalToGlobal, Rect(0, 0, 60, 60), true,
         {Rect(100, 50, 110, 100), Rect(50, 100, 110, 110)}},
        {&VisibilityStack::ProjectLocalToGlobal, Rect(0, 0, 60, 60), false, {Rect(50, 50, 150, 150)}},
        {&VisibilityStack::ProjectLocalToGlobal, Rect(), false, {Rect(50, 50, 150, 150)}},
    };
    for (const auto& c : cases) {
        Region out;
        (mStack.*c.projection)(out, Region(c.given), 2, c.visibleOnly);
        EXPECT_EQ(BoxesOf(out), c.expected) << c.given << (c.visibleOnly ? " visible only" : "");
    }
}

TEST_F(TwoWindows, UnknownIdentifiersChangeNothing)
{
    EXPECT_FALSE(mStack.ChangePos(9, Point(1, 1)));
    EXPECT_FALSE(mStack.ChangeRegion(9, Region(Rect(0, 0, 5, 5))));
    EXPECT_FALSE(mStack.ChangeZ(9, 7));
    EXPECT_FALSE(mStack.Del(9));
    EXPECT_TRUE(Visible(mStack, 9, false).empty());
    EXPECT_FALSE(mStack.IsVisible(9));
    const Region kept(Rect(1, 2, 3, 4));
    Region out(kept);
    mStack.ProjectGlobalToLocal(out, Region(Rect(0, 0, 200, 200)), 9, true);
    mStack.ProjectLocalToGlobal(out, Region(Rect(0, 0, 200, 200)), 9, false);
    EXPECT_EQ(BoxesOf(out), BoxesOf(kept));
    EXPECT_TRUE(mStack.Behind(9).empty());
    EXPECT_EQ(Visible(mStack, 2, false), (Boxes{Rect(100, 50, 150, 100), Rect(50, 100, 150, 150)}));
}

TEST_F(TwoWindows, DeletingTheFrontWindowLeavesNoHole)
{
    ASSERT_EQ(Visible(mStack, 2, false).size(), 2u);
    EXPECT_TRUE(mStack.Del(1));
    EXPECT_EQ(Visible(mStack, 2, false), (Boxes{Rect(50, 50, 150, 150)}));
    EXPECT_TRUE(Visible(mStack, 1, false).empty());
}

TEST_F(TwoWindows, BehindListsTheCoveredPartsInWindowCoordinates)
{
    mStack.Add(3, 0, Point(0, 0), Region(Rect(0, 0, 200, 200)));
    const VisibilityStack::BehindList behind = mStack.Behind(1);
    ASSERT_EQ(behind.size(), 2u);
    EXPECT_EQ(behind.front().first, 2u);
    EXPECT_EQ(BoxesOf(behind.front().second), (Boxes{Rect(0, 0, 50, 50)}));
    EXPECT_EQ(behind.back().first, 3u);
    EXPECT_EQ(BoxesOf(behind.back().second), (Boxes{Rect(0, 0, 100, 50), Rect(0, 50, 50, 100)}));
    // A window removed since the last question is not walked.
    EXPECT_TRUE(mStack.Del(2));
    const VisibilityStack::BehindList after = mStack.Behind(1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(BoxesOf(after.front().second), (Boxes{Rect(0, 0, 100, 100)}));
}

TEST_F(TwoWindows, AddingAKnownIdentifierReplacesItsEntry)
{
    // Now behind window 2, which covers it whole.
    mStack.Add(1, 0, Point(100, 100), Region(Rect(0, 0, 10, 10)));
    EXPECT_EQ(Visible(mStack, 2, false), (Boxes{Rect(50, 50, 150, 150)}));
    EXPECT_TRUE(Visible(mStack, 1, false).empty());
    EXPECT_TRUE(mStack.Del(1));
    EXPECT_FALSE(mStack.Del(1));
}

// A window far off the main display, whose position the window server's
// coordinates saturate to the smallest 32-bit value, comes back to its own
// coordinates like any other: positions move with 32-bit wrap-around.
TEST(VisibilityStack, WindowsAtTheSmallestPositionAnswerInTheirOwnCoordinates)
{
    constexpr int32_t kMin = INT32_MIN;
    for (const Point pos : {Point(kMin, 0), Point(0, kMin), Point(kMin, kMin)}) {
        SCOPED_TRACE(testing::Message() << "window at " << pos.x << ", " << pos.y);
        VisibilityStack stack(Region(Rect(pos.x + 10, pos.y + 10, pos.x + 200, pos.y + 200)));
        stack.Add(1, 2, pos, Region(Rect(10, 10, 100, 100)));
        stack.Add(2, 1, pos, Region(Rect(10, 10, 150, 150)));
        EXPECT_EQ(Visible(stack, 1, true), (Boxes{Rect(10, 10, 100, 100)}));
        Region local;
        stack.ProjectGlobalToLocal(local, Region(Rect(pos.x + 90, pos.y + 10, pos.x + 120, pos.y + 20)), 2, true);
        EXPECT_EQ(BoxesOf(local), (Boxes{Rect(100, 10, 120, 20)}));
        const VisibilityStack::BehindList behind = stack.Behind(1);
        ASSERT_EQ(behind.size(), 1u);
        EXPECT_EQ(BoxesOf(behind.front().second), (Boxes{Rect(10, 10, 100, 100)}));
    }
}

TEST(VisibilityStack, OfEqualZValuesTheFirstAddedLiesInFront)
{
    VisibilityStack stack(Region(Rect(0, 0, 100, 100)));
    stack.Add(1, 5, Point(0, 0), Region(Rect(0, 0, 60, 60)));
    stack.Add(2, 5, Point(20, 20), Region(Rect(0, 0, 60, 60)));
    EXPECT_EQ(Visible(stack, 1, false), (Boxes{Rect(0, 0, 60, 60)}));
    EXPECT_EQ(Visible(stack, 2, false), (Boxes{Rect(60, 20, 80, 60), Rect(20, 60, 80, 80)}));
}

// A window restacked to the z value of one added before it goes behind that
// one, as it would in the stack built anew.
TEST(VisibilityStack, RestackingToAnEqualZValueEqualsBuildingTheStackAnew)
{
    const Region square(Rect(0, 0, 60, 60));
    VisibilityStack restacked(Region(Rect(0, 0, 100, 100)));
    restacked.Add(1, 1, Point(0, 0), square);
    restacked.Add(2, 5, Point(20, 20), square);
    ASSERT_EQ(Visible(restacked, 2, false), (Boxes{Rect(20, 20, 80, 80)}));
    ASSERT_TRUE(restacked.ChangeZ(2, 1));

    VisibilityStack fresh(Region(Rect(0, 0, 100, 100)));
    fresh.Add(1, 1, Point(0, 0), square);
    fresh.Add(2, 1, Point(20, 20), square);
    for (unsigned int id : {1u, 2u}) {
        EXPECT_EQ(Visible(restacked, id, false), Visible(fresh, id, false)) << "window " << id;
    }
}

TEST(VisibilityStack, MovingTheMiddleWindowEqualsBuildingTheStackAnew)
{
    const Region square(Rect(0, 0, 80, 80));
    VisibilityStack moved(Region(Rect(0, 0, 300, 300)));
    moved.Add(1, 3, Point(0, 0), square);
    moved.Add(2, 2, Point(40, 40), square);
    moved.Add(3, 1, Point(80, 80), square);
    ASSERT_FALSE(Visible(moved, 3, false).empty());
    ASSERT_TRUE(moved.ChangePos(2, Point(60, 20)));

    VisibilityStack fresh(Region(Rect(0, 0, 300, 300)));
    fresh.Add(3, 1, Point(80, 80), square);
    fresh.Add(1, 3, Point(0, 0), square);
    fresh.Add(2, 2, Point(60, 20), square);
    for (unsigned int id : {1u, 2u, 3u}) {
        EXPECT_EQ(Visible(moved, id, false), Visible(fresh, id, false)) << "window " << id;
    }
}

TEST(VisibilityStack, ScreenChangeRecomputesEveryWindow)
{
    VisibilityStack stack(Region(Rect(0, 0, 100, 100)));
    stack.Add(1, 1, Point(50, 0), Region(Rect(0, 0, 100, 100)));
    EXPECT_EQ(Visible(stack, 1, false), (Boxes{Rect(50, 0, 100, 100)}));
    stack.SetScreen(Region(Rect(0, 0, 120, 50)));
    EXPECT_EQ(Visible(stack, 1, false), (Boxes{Rect(50, 0, 120, 50)}));
}

// The model: a window's visible region is the screen within its area,
// minus the areas of the windows in front (higher z; z values are distinct).
struct ModelWindow {
    unsigned int id;
    int z;
    Point pos;
    std::vector<Rect> rects;
};

void Pixman(PixmanRegion& out, const std::vector<Rect>& rects, Point pos)
{
    for (const Rect& r : rects) {
        out.AddRect(Rect(r.left + pos.x, r.top + pos.y, r.right + pos.x, r.bottom + pos.y));
    }
}

Boxes ModelVisible(const std::vector<ModelWindow>& windows, const ModelWindow& w, const Rect& screen)
{
    PixmanRegion visible;
    PixmanRegion screenRgn;
    screenRgn.AddRect(screen);
    Pixman(visible, w.rects, w.pos);
    pixman_region32_intersect(visible.get(), visible.get(), screenRgn.get());
    for (const ModelWindow& other : windows) {
        if (other.z > w.z) {
            PixmanRegion area;
            Pixman(area, other.rects, other.pos);
            pixman_region32_subtract(visible.get(), visible.get(), area.get());
        }
    }
    return visible.Boxes();
}

std::vector<Rect> RandomShape(std::mt19937& rng)
{
    std::uniform_int_distribution<int> size(1, 90);
    std::uniform_int_distribution<int> corner(0, 40);
    std::vector<Rect> rects;
    const int count = std::uniform_int_distribution<int>(1, 2)(rng);
    for (int i = 0; i < count; ++i) {
        const int x = corner(rng);
        const int y = corner(rng);
        rects.emplace_back(x, y, x + size(rng), y + size(rng));
    }
    return rects;
}

Region RegionOfRects(const std::vector<Rect>& rects)
{
    Region r;
    for (const Rect& rect : rects) {
        r.AddRect(rect);
    }
    return r;
}

TEST(VisibilityStack, AgreesWithPixmanAfterEveryChange)
{
    const Rect screen(0, 0, 240, 180);
    std::mt19937 rng(4103);
    std::uniform_int_distribution<int> coordinate(-60, 220);
    std::uniform_int_distribution<int> op(0, 5);
    VisibilityStack stack{Region(screen)};
    std::vector<ModelWindow> windows;
    int nextZ = 0;
    auto freshZ = [&] { return (nextZ += 1 + static_cast<int>(rng() % 3)) * ((rng() % 2) ? 1 : -1); };
    auto zTaken = [&](int z) {
        return std::any_of(windows.begin(), windows.end(), [z](const ModelWindow& w) { return w.z == z; });
    };
    for (int step = 0; step < 600; ++step) {
        const int kind = windows.empty() ? 0 : op(rng);
        ModelWindow* w = windows.empty() ? nullptr : &windows[rng() % windows.size()];
        int z = freshZ();
        while (zTaken(z)) {
            z = freshZ();
        }
        switch (kind) {
        case 0: {
            const unsigned int id = static_cast<unsigned int>(rng() % 12);
            std::erase_if(windows, [id](const ModelWindow& m) { return m.id == id; });
            windows.push_back({id, z, Point(coordinate(rng), coordinate(rng)), RandomShape(rng)});
            const ModelWindow& added = windows.back();
            stack.Add(added.id, added.z, added.pos, RegionOfRects(added.rects));
            break;
        }
        case 1:
            w->pos = Point(coordinate(rng), coordinate(rng));
            ASSERT_TRUE(stack.ChangePos(w->id, w->pos));
            break;
        case 2:
            w->rects = RandomShape(rng);
            ASSERT_TRUE(stack.ChangeRegion(w->id, RegionOfRects(w->rects)));
            break;
        case 3:
            w->z = z;
            ASSERT_TRUE(stack.ChangeZ(w->id, z));
            break;
        default: {
            const unsigned int id = w->id;
            ASSERT_TRUE(stack.Del(id));
            std::erase_if(windows, [id](const ModelWindow& m) { return m.id == id; });
            break;
        }
        }
        for (const ModelWindow& m : windows) {
            const Boxes expected = ModelVisible(windows, m, screen);
            ASSERT_EQ(Visible(stack, m.id, false), expected) << "step " << step << ", window " << m.id;
            Region local;
            stack.PutVisibility(local, m.id, true);
            ASSERT_TRUE(local.Equals(RegionOfRects(expected), Point(-m.pos.x, -m.pos.y)))
                << "step " << step << ", window " << m.id;
            ASSERT_EQ(stack.IsVisible(m.id), !expected.empty()) << "step " << step << ", window " << m.id;
        }
    }
}

}  // namespace
