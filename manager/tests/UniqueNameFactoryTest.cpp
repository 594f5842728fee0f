#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TextHelpers.h"

namespace {

TEST(UniqueNameFactoryTest, CountsUpFromZero)
{
    hx::UniqueNameFactory factory(3);
    factory.Init(false);
    EXPECT_EQ(factory.GetNextName(), "AAAAAAAAAAAAAAAA");
    // The last word's low byte comes first in host byte order.
    EXPECT_EQ(factory.GetNextName(), "AAAAAAAAAAABAAAA");
    factory.Init(false);
    EXPECT_EQ(factory.GetNextName(), "AAAAAAAAAAAAAAAA");
}

TEST(UniqueNameFactoryTest, EveryNameDiffers)
{
    hx::UniqueNameFactory factory(3);
    factory.Init(true);
    std::set<std::string> names;
    for (int i = 0; i < 5000; ++i) {
        const std::string name = factory.GetNextName();
        EXPECT_EQ(name.size(), 16u);
        EXPECT_TRUE(names.insert(name).second) << name;
    }
}

TEST(UniqueNameFactoryTest, RandomFactoriesStartApart)
{
    hx::UniqueNameFactory a(3);
    hx::UniqueNameFactory b(3);
    a.Init(true);
    b.Init(true);
    EXPECT_NE(a.GetNextName(), b.GetNextName());
}

TEST(UniqueNameFactoryTest, ConcurrentCallersGetDistinctNames)
{
    hx::UniqueNameFactory factory(3);
    factory.Init(true);
    constexpr int kThreads = 4;
    constexpr int kNames = 2000;
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                got[t].push_back(factory.GetNextName());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<std::string> all;
    for (const auto& names : got) {
        all.insert(names.begin(), names.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kNames));
}

TEST(UniqueNameFactoryTest, FactoryWithoutWordsGivesEmptyNames)
{
    hx::UniqueNameFactory factory(0);
    factory.Init(true);
    EXPECT_EQ(factory.GetNextName(), "");
}

}  // namespace
