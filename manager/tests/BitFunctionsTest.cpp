#include "BitFunctions.h"

#include <gtest/gtest.h>

namespace {

TEST(BitFunctionsTest, CountHighestAndLowestBit)
{
    const struct {
        uint32_t value;
        unsigned count;
        unsigned leading;
        int lowest;
    } cases[] = {
        {0, 0, 0, -1},
        {1, 1, 1, 0},
        {0x80000000u, 1, 32, 31},
        {0xFFFFFFFFu, 32, 32, 0},
        {0x00F0F000u, 8, 24, 12},
        {6, 2, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(hx::distance(c.value), c.count);
        EXPECT_EQ(hx::leadingOne(c.value), c.leading);
        EXPECT_EQ(hx::lowestOne(c.value), c.lowest);
    }
}

}  // namespace
