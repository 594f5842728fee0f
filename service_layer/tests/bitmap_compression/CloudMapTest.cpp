#include "bitmap_compression/CloudMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace service_layer::bmp_processing;

void Fill(std::vector<uint32_t>& values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = 0x1000u + static_cast<uint32_t>(i);
    }
}

void Fill(std::vector<CloudMap::Entry>& values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = CloudMap::Entry{static_cast<uint32_t>(i), reinterpret_cast<PixelCloud*>(0x100 * (i + 1))};
    }
}

bool Same(uint32_t a, uint32_t b)
{
    return a == b;
}

bool Same(const CloudMap::Entry& a, const CloudMap::Entry& b)
{
    return a.first == b.first && a.second == b.second;
}

// The fixed-width shifts against a plain move at every place of a buffer
// that has room for width + 1 values past it: the width values move one
// place, the others stay.
template <class T>
void ExpectShiftsMatchAPlainMove()
{
    constexpr size_t kWidth = CloudMap::kShiftWidth;
    std::vector<T> start(2 * kWidth + 2);
    Fill(start);
    for (size_t at = 0; at + kWidth + 1 <= start.size(); ++at) {
        std::vector<T> up = start;
        std::vector<T> down = start;
        std::vector<T> expectedUp = start;
        std::vector<T> expectedDown = start;
        for (size_t i = 0; i < kWidth; ++i) {
            expectedUp[at + i + 1] = start[at + i];
            expectedDown[at + i] = start[at + i + 1];
        }
        ShiftUp<kWidth>(up.data() + at);
        ShiftDown<kWidth>(down.data() + at);
        for (size_t i = 0; i < start.size(); ++i) {
            EXPECT_TRUE(Same(up[i], expectedUp[i])) << "up from " << at << ", value " << i;
            EXPECT_TRUE(Same(down[i], expectedDown[i])) << "down from " << at << ", value " << i;
        }
    }
}

// The keys beside a map (4 bytes each) and its entries (16 bytes).
TEST(CloudMapTest, ShiftsOfKeysMatchAPlainMove)
{
    ExpectShiftsMatchAPlainMove<uint32_t>();
}

TEST(CloudMapTest, ShiftsOfEntriesMatchAPlainMove)
{
    ExpectShiftsMatchAPlainMove<CloudMap::Entry>();
}

}  // namespace
