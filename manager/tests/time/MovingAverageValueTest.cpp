#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <utility>

#include "time/Time.h"

namespace {

using hx::time::MovingAverageValue;

TEST(MovingAverageValueTest, WindowKeepsTheLastPairs)
{
    MovingAverageValue average(3);
    average.AddValue(10, 1);
    average.AddValue(20, 1);
    EXPECT_EQ(average.GetPureEvents(), 2u);
    average.AddValue(30, 2);
    average.AddValue(40, 2);
    EXPECT_EQ(average.ValueSum(), 90);
    EXPECT_EQ(average.WeightSum(), 5);
    EXPECT_EQ(average.GetAverage(1), 18);
    EXPECT_EQ(average.GetAverage(10), 180);
    EXPECT_EQ(average.GetPureEvents(), 3u);
}

TEST(MovingAverageValueTest, WeightSumNotPositiveDividesByOne)
{
    MovingAverageValue average(2);
    average.AddValue(7, 0);
    EXPECT_EQ(average.GetAverage(3), 21);
    average.AddValue(-20, -5);
    EXPECT_EQ(average.GetAverage(1), -13);
}

TEST(MovingAverageValueTest, ResetClearsSumsAndKeepsTheLength)
{
    MovingAverageValue average(2);
    average.AddValue(5, 1);
    average.AddValue(6, 1);
    average.Reset();
    EXPECT_EQ(average.ValueSum(), 0);
    EXPECT_EQ(average.WeightSum(), 0);
    EXPECT_EQ(average.GetPureEvents(), 0u);
    average.AddValue(1, 1);
    average.AddValue(2, 1);
    average.AddValue(4, 1);
    EXPECT_EQ(average.ValueSum(), 6);
    EXPECT_EQ(average.GetPureEvents(), 2u);
}

TEST(MovingAverageValueTest, MatchesARecomputedWindow)
{
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> value(-1000, 1000);
    for (int n : {1, 2, 5, 16}) {
        MovingAverageValue average(n);
        std::deque<std::pair<int, int>> model(n, {0, 0});
        for (int i = 0; i < 200; ++i) {
            const int v = value(rng);
            const int w = value(rng) / 10;
            average.AddValue(v, w);
            model.pop_front();
            model.emplace_back(v, w);
            int values = 0;
            int weights = 0;
            for (const auto& [mv, mw] : model) {
                values += mv;
                weights += mw;
            }
            ASSERT_EQ(average.ValueSum(), values);
            ASSERT_EQ(average.WeightSum(), weights);
            ASSERT_EQ(average.GetAverage(100), 100 * values / (weights > 0 ? weights : 1));
        }
    }
}

TEST(MovingAverageValueTest, WindowOfLessThanOneActsAsOne)
{
    MovingAverageValue average(0);
    average.AddValue(3, 1);
    average.AddValue(4, 1);
    EXPECT_EQ(average.ValueSum(), 4);
    EXPECT_EQ(average.GetPureEvents(), 1u);
}

}  // namespace
