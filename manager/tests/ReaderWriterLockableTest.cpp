#include "ReaderWriterLockable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace {

using hx::threading::BasicLock;
using hx::threading::ReaderLock;
using hx::threading::ReaderWriterLockable;
using hx::threading::UpgradeReaderLock;
using namespace std::chrono_literals;

// Generous margin for "has not happened yet" checks.
constexpr auto kSettle = 50ms;

void WaitUntil(const std::function<bool()>& condition)
{
    while (!condition()) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST(ReaderWriterLockableTest, NestedReadIsNotBlockedByWaitingWriter)
{
    ReaderWriterLockable lock;
    std::optional<ReaderLock> outer(std::in_place, lock);
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        BasicLock<ReaderWriterLockable> write(lock);
        writing = true;
    });
    std::this_thread::sleep_for(kSettle);  // the writer now waits for us
    {
        ReaderLock inner(lock);
        EXPECT_EQ(lock.GetReaderCount(), 1);
    }
    EXPECT_EQ(lock.GetReaderCount(), 1);  // the inner guard released nothing
    EXPECT_FALSE(writing);
    outer.reset();
    writer.join();
    EXPECT_TRUE(writing);
}

TEST(ReaderWriterLockableTest, WriterWaitsForReadersAndNewReadersWaitForWriter)
{
    ReaderWriterLockable lock;
    std::promise<void> releaseReaders;
    std::shared_future<void> release = releaseReaders.get_future().share();
    std::atomic<int> reading{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            ReaderLock read(lock);
            ++reading;
            release.wait();
        });
    }
    WaitUntil([&] { return reading == 2; });

    std::atomic<bool> wrote{false};
    std::atomic<bool> finishWrite{false};
    std::thread writer([&] {
        BasicLock<ReaderWriterLockable> write(lock);
        wrote = true;
        WaitUntil([&] { return finishWrite.load(); });
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(wrote);

    std::atomic<bool> lateRead{false};
    std::thread late([&] {
        ReaderLock read(lock);
        lateRead = true;
    });
    releaseReaders.set_value();
    for (auto& r : readers) {
        r.join();
    }
    WaitUntil([&] { return wrote.load(); });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(lateRead);  // writers are preferred to new readers
    finishWrite = true;
    writer.join();
    late.join();
    EXPECT_TRUE(lateRead);
}

TEST(ReaderWriterLockableTest, ReaderThatWritesStaysAReader)
{
    ReaderWriterLockable lock;
    ReaderLock read(lock);
    lock.acquire_write();
    EXPECT_EQ(lock.GetReaderCount(), 1);
    lock.release();
    EXPECT_TRUE(lock.IsReadByCurrentThread());
    EXPECT_EQ(lock.GetReaderCount(), 1);
}

TEST(ReaderWriterLockableTest, WriterMayReadWhileOtherReadersWaitForTheWrite)
{
    ReaderWriterLockable lock;
    std::optional<BasicLock<ReaderWriterLockable>> write(std::in_place, lock);
    {
        ReaderLock read(lock);
        EXPECT_EQ(lock.GetReaderCount(), 1);
    }
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        ReaderLock read(lock);
        reading = true;
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(reading);
    EXPECT_EQ(lock.GetReaderCount(), 0) << "a reader that met the writer stepped back";
    write.reset();
    reader.join();
    EXPECT_TRUE(reading);
    EXPECT_EQ(lock.GetReaderCount(), 0);
}

TEST(ReaderWriterLockableTest, UpgradeGivesTheReadUpForTheScope)
{
    ReaderWriterLockable lock;
    ReaderLock read(lock);
    {
        UpgradeReaderLock upgrade(lock);
        EXPECT_EQ(lock.GetReaderCount(), 0);
        EXPECT_FALSE(lock.IsReadByCurrentThread());
    }
    EXPECT_TRUE(lock.IsReadByCurrentThread());
    EXPECT_EQ(lock.GetReaderCount(), 1);
}

TEST(ReaderWriterLockableTest, UpgradeWithoutReadIsAWriteAndNestsInAWrite)
{
    ReaderWriterLockable lock;
    {
        UpgradeReaderLock upgrade(lock);
        EXPECT_EQ(lock.GetReaderCount(), 0);
        UpgradeReaderLock nested(lock);
    }
    EXPECT_FALSE(lock.IsReadByCurrentThread());
    // The lock is free again: another thread can write.
    std::thread([&] { BasicLock<ReaderWriterLockable> write(lock); }).join();
}

TEST(ReaderWriterLockableTest, TwoUpgradingReadersDoNotDeadlock)
{
    ReaderWriterLockable lock;
    std::atomic<int> reading{0};
    int shared = 0;
    auto body = [&] {
        ReaderLock read(lock);
        ++reading;
        WaitUntil([&] { return reading == 2; });
        UpgradeReaderLock upgrade(lock);
        ++shared;
    };
    std::thread a(body);
    std::thread b(body);
    a.join();
    b.join();
    EXPECT_EQ(shared, 2);
    EXPECT_EQ(lock.GetReaderCount(), 0);
}

TEST(ReaderWriterLockableTest, ManySimultaneousReadersAreCountedExactly)
{
    constexpr int kReaders = 40;  // well past any fixed table
    ReaderWriterLockable lock;
    std::atomic<int> reading{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            ReaderLock read(lock);
            ++reading;
            WaitUntil([&] { return done.load(); });
            ReaderLock again(lock);  // still re-entrant for every reader
        });
    }
    WaitUntil([&] { return reading == kReaders; });
    EXPECT_EQ(lock.GetReaderCount(), kReaders);
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        BasicLock<ReaderWriterLockable> write(lock);
        wrote = true;
    });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(wrote);
    done = true;
    for (auto& r : readers) {
        r.join();
    }
    writer.join();
    EXPECT_TRUE(wrote);
    EXPECT_EQ(lock.GetReaderCount(), 0);
}

TEST(ReaderWriterLockableTest, ConcurrentReadersAndWritersKeepDataConsistent)
{
    ReaderWriterLockable lock;
    long a = 0;
    long b = 0;  // always equal to a outside a write
    std::atomic<bool> broken{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 4 == 0) {
                    ReaderLock read(lock);
                    UpgradeReaderLock upgrade(lock);
                    ++a;
                    ++b;
                } else {
                    ReaderLock read(lock);
                    ReaderLock nested(lock);
                    if (a != b) {
                        broken = true;
                    }
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(broken);
    EXPECT_EQ(a, 8 * 500);
    EXPECT_EQ(lock.GetReaderCount(), 0);
}

}  // namespace
