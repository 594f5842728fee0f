// MinimizeRectCosts against a plain copy of its first, slow form: what the
// desktop provider announces to the application comes straight from it, so
// every rectangle and its place in the list must stay as that form gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "graphic/Rectlist.h"
#include "graphic/Region.h"

namespace hx {
namespace {

uint64_t ReferenceArea(const Rect& r)
{
    return uint64_t{static_cast<uint32_t>(r.Width())} * static_cast<uint32_t>(r.Height());
}

std::vector<Rect> ReferenceMinimizeRectCosts(const Region& region, int pixelCost, int rectCost)
{
    Rectlist list;
    region.GetRegionData(list, true, true, 0);
    constexpr int32_t kEnd = -1;
    std::vector<int32_t> next(list.size());
    for (size_t k = 0; k < list.size(); ++k) {
        next[k] = k + 1 < list.size() ? static_cast<int32_t>(k + 1) : kEnd;
    }
    const int32_t head = list.empty() ? kEnd : 0;
    using Cost = __int128;
    const int64_t step = rectCost / 3;
    int64_t threshold = step;
    for (;;) {
        Cost minCost = rectCost;
        bool merged = false;
        for (int32_t o = head; o != kEnd; o = next[o]) {
            int32_t before = o;
            for (int32_t n = next[o]; n != kEnd;) {
                const Rect& a = list[o];
                const Rect& b = list[n];
                const Rect u = a.BoundingBox(b);
                const Cost cost = (Cost{ReferenceArea(u)} - ReferenceArea(a) - ReferenceArea(b)) * pixelCost;
                minCost = std::min(minCost, cost);
                if (cost < threshold) {
                    list[o] = u;
                    next[before] = next[n];
                    n = next[n];
                    merged = true;
                    continue;
                }
                if (threshold < Cost{a.Width()} * (int64_t{b.top} - a.bottom) * pixelCost) {
                    break;
                }
                before = n;
                n = next[n];
            }
        }
        const int64_t raised = std::min<int64_t>(threshold + step, rectCost);
        if (minCost >= rectCost || (!merged && raised == threshold)) {
            break;
        }
        threshold = raised;
    }
    std::vector<Rect> out;
    for (int32_t o = head; o != kEnd; o = next[o]) {
        out.push_back(list[o]);
    }
    return out;
}

// How the boxes of one random region are drawn: where they may lie, how
// large they are, and the grid their corners snap to (touching boxes).
struct RegionShape {
    const char* name;
    int64_t low, high;
    int64_t minSize, maxSize;
    int64_t grid;
    int maxBoxes;
};

int32_t Clamp32(int64_t v)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

Region RandomRegion(std::mt19937_64& rng, const RegionShape& s)
{
    std::uniform_int_distribution<int> count(1, s.maxBoxes);
    std::uniform_int_distribution<int64_t> at(s.low, s.high);
    std::uniform_int_distribution<int64_t> size(s.minSize, s.maxSize);
    Region r;
    const int boxes = count(rng);
    for (int i = 0; i < boxes; ++i) {
        int64_t x = at(rng);
        int64_t y = at(rng);
        int64_t w = size(rng);
        int64_t h = size(rng);
        if (s.grid > 1) {
            x -= x % s.grid;
            y -= y % s.grid;
            w = std::max(s.grid, w - w % s.grid);
            h = std::max(s.grid, h - h % s.grid);
        }
        r.AddRect(Rect(Clamp32(x), Clamp32(y), Clamp32(x + w), Clamp32(y + h)));
    }
    return r;
}

TEST(RegionMinimizeCostsTest, MatchesTheReferenceOnRandomRegions)
{
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    const RegionShape shapes[] = {
        {"small", 0, 400, 1, 40, 1, 40},
        {"screen", -20, 1920, 8, 120, 1, 100},
        {"touching", 0, 256, 8, 64, 8, 60},
        {"overlapping", 0, 64, 16, 48, 1, 30},
        {"large", -(int64_t{1} << 30), int64_t{1} << 30, 1, int64_t{1} << 28, 1, 30},
        {"extreme", kMin, kMax, 1, kMax, 1, 12},
        {"near the ends", kMax - 300, kMax, 1, 200, 1, 20},
        {"near the start", kMin, kMin + 300, 1, 200, 1, 20},
    };
    const int pixelCosts[] = {0, 1, 2, 3, 7, 1000, std::numeric_limits<int>::max(), -1};
    const int rectCosts[] = {0, 1, 2, 3, 100, 101, 5000, 1 << 20, std::numeric_limits<int>::max(), -7};
    std::mt19937_64 rng(90);
    std::uniform_int_distribution<size_t> pickPixel(0, std::size(pixelCosts) - 1);
    std::uniform_int_distribution<size_t> pickRect(0, std::size(rectCosts) - 1);
    for (const RegionShape& shape : shapes) {
        for (int round = 0; round < 150; ++round) {
            const Region region = RandomRegion(rng, shape);
            // The provider's own costs every other round.
            const bool provider = round % 2 == 0;
            const size_t pixelAt = pickPixel(rng);
            const size_t rectAt = pickRect(rng);
            const int pixelCost = provider ? 1 : pixelCosts[pixelAt];
            const int rectCost = provider ? 100 : rectCosts[rectAt];
            const std::vector<Rect> expected = ReferenceMinimizeRectCosts(region, pixelCost, rectCost);
            Rectlist out;
            out.push_back(Rect(1, 1, 2, 2));
            region.MinimizeRectCosts(pixelCost, rectCost, out);
            ASSERT_EQ(out.size(), expected.size())
                << shape.name << " round " << round << " costs " << pixelCost << "/" << rectCost << "\n" << region;
            for (size_t k = 0; k < expected.size(); ++k) {
                ASSERT_EQ(out[k], expected[k]) << shape.name << " round " << round << " entry " << k << " costs "
                                               << pixelCost << "/" << rectCost << "\n"
                                               << region;
            }
        }
    }
}

}  // namespace
}  // namespace hx
