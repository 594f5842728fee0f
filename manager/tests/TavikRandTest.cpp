#include "TavikRand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <random>
#include <vector>

namespace {

using hx::tavik_rand;

constexpr int32_t kModulus = 2147483647;

// The value the next step will produce, read without disturbing the copy.
int32_t Peek(tavik_rand generator)
{
    return generator.longrand();
}

TEST(TavikRandTest, ConstructorStepsOnceFromTheReducedSeed)
{
    struct Case {
        float seed;
        int32_t firstState;
    };
    const Case cases[] = {
        {185.0f, 185 * 16807},
        {0.0f, 16807},
        {-5.0f, 16807},
        {0.7f, 16807},
        {std::numeric_limits<float>::quiet_NaN(), 16807},
        {1.0f, 16807},
        // Seeds that reduce to a fixed point start from 1 instead.
        {2147483648.0f, 16807},
        {5e9f, 16807},
    };
    for (const Case& c : cases) {
        tavik_rand generator(c.seed);
        EXPECT_EQ(Peek(generator), tavik_rand::nextlongrand(c.firstState)) << c.seed;
    }
}

TEST(TavikRandTest, TenThousandthValueFromOneIsTheKnownCheckValue)
{
    tavik_rand generator(0);
    generator.slongrand(1);
    int32_t value = 0;
    for (int i = 0; i < 10000; ++i) {
        value = generator.longrand();
    }
    EXPECT_EQ(value, 1043618065);
}

TEST(TavikRandTest, ChkrndPrintsTheCheckValueAndKeepsIt)
{
    tavik_rand generator(99);
    testing::internal::CaptureStdout();
    EXPECT_EQ(generator.chkrnd(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "seed 1 for 10000 reps...\n1043618065\n");
    EXPECT_EQ(generator.longrand(), tavik_rand::nextlongrand(1043618065));
}

TEST(TavikRandTest, SequenceEqualsMinimalStandardGenerator)
{
    std::mt19937 rng(9);
    std::vector<uint32_t> seeds = {1, 2, 42, 185, 16807, 123456789, kModulus - 1};
    for (int i = 0; i < 5; ++i) {
        seeds.push_back(std::uniform_int_distribution<uint32_t>(1, kModulus - 1)(rng));
    }
    for (uint32_t seed : seeds) {
        tavik_rand ours(0);
        ours.slongrand(seed);
        std::minstd_rand0 reference(seed);
        for (int i = 0; i < 100000; ++i) {
            const uint32_t expected = static_cast<uint32_t>(reference());
            ASSERT_EQ(ours.getRand(), expected) << "seed " << seed << " step " << i;
        }
    }
}

TEST(TavikRandTest, StepEdges)
{
    EXPECT_EQ(tavik_rand::nextlongrand(kModulus - 1), kModulus - 16807);
    // The step itself keeps its fixed points; seeding steers clear of them.
    EXPECT_EQ(tavik_rand::nextlongrand(0), 0);
    EXPECT_EQ(tavik_rand::nextlongrand(kModulus), kModulus);
    tavik_rand generator(0);
    for (uint32_t seed : {0u, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        generator.slongrand(seed);
        EXPECT_EQ(generator.longrand(), 16807) << seed;
    }
    generator.slongrand(0x80000005u);
    EXPECT_EQ(generator.longrand(), 5 * 16807);
}

TEST(TavikRandTest, SecondGaussianIsTheSpareOfTheSamePair)
{
    tavik_rand twice(77);
    tavik_rand once(77);
    const float first = twice.getGasDev();
    EXPECT_EQ(once.getGasDev(), first);
    const float second = twice.getGasDev();
    EXPECT_NE(second, first);
    // The spare is handed out without drawing.
    EXPECT_EQ(twice.longrand(), once.longrand());
}

TEST(TavikRandTest, GaussianHasMeanZeroAndVarianceOne)
{
    tavik_rand generator(12345);
    constexpr int kDraws = 200000;
    double sum = 0;
    double squares = 0;
    for (int i = 0; i < kDraws; ++i) {
        const double x = generator.getGasDev();
        sum += x;
        squares += x * x;
    }
    const double mean = sum / kDraws;
    EXPECT_NEAR(mean, 0.0, 0.02);
    EXPECT_NEAR(squares / kDraws - mean * mean, 1.0, 0.02);
}

TEST(TavikRandTest, StandardDeviationFromSignalToNoiseRatio)
{
    struct Case {
        float decibels;
        float rate;
        float deviation;
    };
    const Case cases[] = {{0, 0.5f, 1.0f}, {10, 1, std::sqrt(0.05f)}, {20, 2, 0.05f}, {-10, 0.5f, std::sqrt(10.0f)}};
    tavik_rand generator(1);
    EXPECT_EQ(generator.getStandardDerivation(), 0.0f);
    for (const Case& c : cases) {
        generator.setStandardDerivation(c.decibels, c.rate);
        EXPECT_NEAR(generator.getStandardDerivation(), c.deviation, 1e-5f * c.deviation) << c.decibels;
    }
}

TEST(TavikRandTest, RandomRectangleDrawsFourValuesInOrder)
{
    tavik_rand generator(0);
    generator.slongrand(1);  // draws 16807, 282475249, 1622650073, 984943658
    // dy = 16807 % 50, dx = 282475249 % 100, h = 1622650073 % 43, w = 984943658 % 51
    EXPECT_EQ(generator(hx::Rect(10, 20, 110, 70)), hx::Rect(59, 27, 97, 36));
    EXPECT_EQ(Peek(generator), tavik_rand::nextlongrand(984943658));
}

TEST(TavikRandTest, RandomRectangleEdges)
{
    tavik_rand generator(3);
    tavik_rand reference = generator;
    for (int i = 0; i < 4; ++i) {
        reference.longrand();
    }
    EXPECT_EQ(generator(hx::Rect(0, 0, 1, 1)), hx::Rect(0, 0, 0, 0));
    EXPECT_EQ(Peek(generator), Peek(reference));
    for (const hx::Rect& empty : {hx::Rect(5, 5, 5, 9), hx::Rect(5, 9, 9, 3), hx::Rect()}) {
        EXPECT_EQ(generator(empty), empty);
        EXPECT_EQ(Peek(generator), Peek(reference));
    }
}

TEST(TavikRandTest, RandomRectangleStaysInsideAwayFromRightAndBottom)
{
    tavik_rand generator(4711);
    std::mt19937 rng(10);
    std::uniform_int_distribution<int32_t> coordinate(std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max());
    std::vector<hx::Rect> rects = {
        {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
         std::numeric_limits<int32_t>::max()},
        {0, 0, 2, 3},
        {-7, -7, -3, 100},
    };
    for (int i = 0; i < 200; ++i) {
        int32_t a = coordinate(rng), b = coordinate(rng), c = coordinate(rng), d = coordinate(rng);
        rects.emplace_back(std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d));
    }
    for (const hx::Rect& r : rects) {
        if (r.IsEmpty()) {
            continue;
        }
        for (int i = 0; i < 50; ++i) {
            const hx::Rect got = generator(r);
            ASSERT_GE(got.left, r.left) << r;
            ASSERT_GE(got.top, r.top) << r;
            ASSERT_LE(got.left, got.right) << r << " " << got;
            ASSERT_LE(got.top, got.bottom) << r << " " << got;
            ASSERT_LT(got.right, r.right) << r << " " << got;
            ASSERT_LT(got.bottom, r.bottom) << r << " " << got;
        }
    }
}

}  // namespace
