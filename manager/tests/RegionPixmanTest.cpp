// Checks the regions against pixman's, an implementation written elsewhere
// of the same banded representation: the box lists must agree exactly.
#include <gtest/gtest.h>
#include <pixman.h>

#include <random>

#include "PixmanRegion.h"
#include "RegionTestUtil.h"
#include "graphic/Region.h"

namespace hx {
namespace {

using test::BoxesOf;
using test::PixmanRegion;

struct Scale {
    int span;      // coordinates in [-span, span]
    int maxSide;   // longest side of a random rectangle
    int count;     // rectangles per region
};

class RegionPixmanTest : public ::testing::TestWithParam<Scale> {
protected:
    Rect RandomRect()
    {
        const Scale s = GetParam();
        std::uniform_int_distribution<int> pos(-s.span, s.span);
        std::uniform_int_distribution<int> side(1, s.maxSide);
        const int x = pos(mRng);
        const int y = pos(mRng);
        return Rect(x, y, x + side(mRng), y + side(mRng));
    }

    // The same random region on both sides, built by successive unions.
    void RandomPair(Region& ours, PixmanRegion& theirs)
    {
        const int n = std::uniform_int_distribution<int>(0, GetParam().count)(mRng);
        for (int i = 0; i < n; ++i) {
            const Rect r = RandomRect();
            ours.AddRect(r);
            pixman_region32_union_rect(theirs.get(), theirs.get(), r.left, r.top, static_cast<unsigned>(r.Width()),
                                       static_cast<unsigned>(r.Height()));
        }
    }

    std::mt19937 mRng{4242};
};

TEST_P(RegionPixmanTest, SetOperationsAgree)
{
    for (int round = 0; round < 150; ++round) {
        Region a;
        Region b;
        PixmanRegion pa;
        PixmanRegion pb;
        RandomPair(a, pa);
        RandomPair(b, pb);
        ASSERT_EQ(BoxesOf(a), pa.Boxes()) << round;

        PixmanRegion pu, pi, ps;
        pixman_region32_union(pu.get(), pa.get(), pb.get());
        pixman_region32_intersect(pi.get(), pa.get(), pb.get());
        pixman_region32_subtract(ps.get(), pa.get(), pb.get());
        ASSERT_EQ(BoxesOf(a.Union(b)), pu.Boxes()) << round;
        ASSERT_EQ(BoxesOf(a.Intersect(b)), pi.Boxes()) << round;
        ASSERT_EQ(BoxesOf(a.Subtract(b)), ps.Boxes()) << round;

        const pixman_box32_t* e = pixman_region32_extents(pu.get());
        if (pixman_region32_not_empty(pu.get())) {
            ASSERT_EQ(a.Union(b).GetRgnBox(), Rect(e->x1, e->y1, e->x2, e->y2));
        }
    }
}

TEST_P(RegionPixmanTest, SetRectsRgnAgreesWithInitRects)
{
    for (int round = 0; round < 100; ++round) {
        const int n = std::uniform_int_distribution<int>(0, GetParam().count * 4)(mRng);
        Rectlist list;
        std::vector<pixman_box32_t> boxes;
        for (int i = 0; i < n; ++i) {
            const Rect r = RandomRect();
            list.push_back(r);
            boxes.push_back(pixman_box32_t{r.left, r.top, r.right, r.bottom});
        }
        PixmanRegion theirs;
        pixman_region32_fini(theirs.get());
        ASSERT_TRUE(pixman_region32_init_rects(theirs.get(), boxes.data(), static_cast<int>(boxes.size())));
        Region ours;
        ours.SetRectsRgn(list);
        ASSERT_EQ(BoxesOf(ours), theirs.Boxes()) << round;
    }
}

TEST_P(RegionPixmanTest, ContainmentAgrees)
{
    for (int round = 0; round < 100; ++round) {
        Region a;
        PixmanRegion pa;
        RandomPair(a, pa);
        for (int probe = 0; probe < 40; ++probe) {
            const Rect r = RandomRect();
            pixman_box32_t box{r.left, r.top, r.right, r.bottom};
            const int expected = pixman_region32_contains_rectangle(pa.get(), &box);
            ASSERT_EQ(a.RectInRegion(r), expected) << round << r;
            const bool inside = pixman_region32_contains_point(pa.get(), r.left, r.top, nullptr);
            ASSERT_EQ(a.PointInRegion(r.TopLeft()), inside) << round << r;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, RegionPixmanTest,
                         ::testing::Values(Scale{40, 12, 12}, Scale{1000, 300, 40}, Scale{100000, 5000, 100}),
                         [](const auto& info) { return "span" + std::to_string(info.param.span); });

}  // namespace
}  // namespace hx
