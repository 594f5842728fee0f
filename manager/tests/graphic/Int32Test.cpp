#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "graphic/Int32.h"

namespace {

TEST(Divisor32Test, QuotientsMatchHardwareDivisionAtTheEdges)
{
    const std::vector<uint32_t> divisors{1, 2, 3, 7, 32, 48, 641, 16384, 1u << 20, 0x7FFFFFFFu, 0xFFFFFFFEu,
                                         0xFFFFFFFFu};
    for (const uint32_t d : divisors) {
        const hx::Divisor32 divide(d);
        const std::vector<int64_t> numerators{0,     1,         int64_t{d} - 1, int64_t{d}, int64_t{d} + 1,
                                              2 * int64_t{d} - 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
        for (const int64_t n : numerators) {
            if (n < 0 || n > 0xFFFFFFFF) {
                continue;
            }
            EXPECT_EQ(divide(n), n / d) << n << " / " << d;
        }
    }
}

TEST(Divisor32Test, QuotientsMatchHardwareDivisionForRandomOperands)
{
    std::mt19937_64 rng(32);
    for (int i = 0; i < 20000; ++i) {
        const auto d = std::max<uint32_t>(static_cast<uint32_t>(rng() >> (32 + rng() % 32)), 1);
        const auto n = static_cast<int64_t>(rng() >> (32 + rng() % 32));
        EXPECT_EQ(hx::Divisor32(d)(n), n / d) << n << " / " << d;
    }
}

}  // namespace
