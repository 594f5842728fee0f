#include "Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct Slow : hx::ISingleton<Slow> {
    Slow()
    {
        ++constructions;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ready = true;
    }
    static inline std::atomic<int> constructions{0};
    bool ready = false;
};

TEST(SingletonTest, RacingCreatorsShareOneFullyBuiltInstance)
{
    Slow::constructions = 0;
    std::atomic<bool> go{false};
    std::vector<Slow*> seen(8, nullptr);
    std::vector<char> readyAtReturn(8, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            while (!go) {
            }
            seen[i] = Slow::GetDynamicSingletonPtr();
            readyAtReturn[i] = seen[i]->ready;
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(Slow::constructions, 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_TRUE(readyAtReturn[i]);
    }
    EXPECT_TRUE(Slow::IsDynamic());
    Slow::ReleaseSingleton();
    EXPECT_EQ(Slow::GetSingletonPtr(), nullptr);
    EXPECT_FALSE(Slow::IsDynamic());
}

struct ByHand : hx::ISingleton<ByHand> {
    ByHand() { RegisterSingleton(); }
};

TEST(SingletonTest, FirstInstanceMadeByHandBecomesTheSingleton)
{
    ByHand first;
    ByHand second;
    EXPECT_EQ(ByHand::GetDynamicSingletonPtr(), &first);
    EXPECT_FALSE(ByHand::IsDynamic());
}

TEST(SingletonTest, DestroyedInstanceIsNotHandedOutAgain)
{
    {
        ByHand scoped;
        EXPECT_EQ(ByHand::GetDynamicSingletonPtr(), &scoped);
    }
    ByHand* created = ByHand::GetDynamicSingletonPtr();
    EXPECT_NE(created, nullptr);
    EXPECT_TRUE(ByHand::IsDynamic());
    ByHand::ReleaseSingleton();
}

// Its constructor lets another thread ask for the singleton halfway through.
struct Staged : hx::ISingleton<Staged> {
    Staged() : complete(true) {}
    explicit Staged(const std::function<void()>& halfway)
    {
        halfway();
        complete = true;
    }
    bool complete = false;
};

TEST(SingletonTest, InstanceIsNotHandedOutBeforeItsConstructorEnds)
{
    Staged* seen = nullptr;
    Staged handMade([&] { std::thread([&] { seen = Staged::GetDynamicSingletonPtr(); }).join(); });
    ASSERT_NE(seen, nullptr);
    EXPECT_NE(seen, &handMade);
    EXPECT_TRUE(seen->complete);
    EXPECT_EQ(Staged::GetDynamicSingletonPtr(), seen);
    Staged::ReleaseSingleton();
    EXPECT_EQ(Staged::GetSingletonPtr(), nullptr);
}

struct WithArgument : hx::ISingleton<WithArgument> {
    explicit WithArgument(int tick) : tick(tick) {}
    static WithArgument* CreateSingletonInstance() { return new WithArgument(16); }
    int tick;
};

TEST(SingletonTest, ReleaseAllowsANewInstance)
{
    WithArgument* first = WithArgument::GetDynamicSingletonPtr();
    EXPECT_EQ(first->tick, 16);
    WithArgument::ReleaseSingleton();
    EXPECT_EQ(WithArgument::GetSingletonPtr(), nullptr);
    WithArgument* second = WithArgument::GetDynamicSingletonPtr();
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(second->tick, 16);
    WithArgument::ReleaseSingleton();
}

}  // namespace
