#include "ReaderWriterLockable.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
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

// Fails instead of hanging should the condition never come.
void WaitUntilOrFail(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "condition not reached within 10 s";
            return;
        }
        std::this_thread::sleep_for(1ms);
    }
}

// A writer on a thread of its own: wrote rises once it holds the lock.
class Writer {
public:
    explicit Writer(const ReaderWriterLockable& lock)
        : mThread([this, &lock] {
              BasicLock<ReaderWriterLockable> write(lock);
              wrote = true;
          })
    {
    }
    ~Writer() { Join(); }
    void Join()
    {
        if (mThread.joinable()) {
            mThread.join();
        }
    }

    std::atomic<bool> wrote{false};

private:
    std::thread mThread;
};

// Every case runs with locks written often and with locks written rarely,
// whose most frequent reader publishes its reads with plain stores.
ReaderWriterLockable::Writes gWrites = ReaderWriterLockable::Writes::Often;

struct TestLock : ReaderWriterLockable {
    TestLock() : ReaderWriterLockable(gWrites) {}
};

class ReaderWriterLockableTest : public ::testing::TestWithParam<ReaderWriterLockable::Writes> {
protected:
    void SetUp() override { gWrites = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Writes, ReaderWriterLockableTest,
                         ::testing::Values(ReaderWriterLockable::Writes::Often, ReaderWriterLockable::Writes::Rarely),
                         [](const auto& info) {
                             return info.param == ReaderWriterLockable::Writes::Often ? "Often" : "Rarely";
                         });

TEST_P(ReaderWriterLockableTest, NestedReadIsNotBlockedByWaitingWriter)
{
    TestLock lock;
    std::optional<ReaderLock> outer(std::in_place, lock);
    Writer writer(lock);
    std::this_thread::sleep_for(kSettle);  // the writer now waits for us
    {
        ReaderLock inner(lock);
        EXPECT_EQ(lock.GetReaderCount(), 1);
    }
    EXPECT_EQ(lock.GetReaderCount(), 1);  // the inner guard released nothing
    EXPECT_FALSE(writer.wrote);
    outer.reset();
    writer.Join();
    EXPECT_TRUE(writer.wrote);
}

TEST_P(ReaderWriterLockableTest, WriterWaitsForReadersAndNewReadersWaitForWriter)
{
    TestLock lock;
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
    WaitUntilOrFail([&] { return reading == 2; });

    std::atomic<bool> wrote{false};
    std::atomic<bool> finishWrite{false};
    std::thread writer([&] {
        BasicLock<ReaderWriterLockable> write(lock);
        wrote = true;
        WaitUntilOrFail([&] { return finishWrite.load(); });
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
    WaitUntilOrFail([&] { return wrote.load(); });
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(lateRead);  // writers are preferred to new readers
    finishWrite = true;
    writer.join();
    late.join();
    EXPECT_TRUE(lateRead);
}

TEST_P(ReaderWriterLockableTest, WriterOnAnotherThreadWaitsForTheFrequentReader)
{
    TestLock lock;
    { ReaderLock first(lock); }  // makes this thread the lock's frequent reader
    std::optional<ReaderLock> read(std::in_place, lock);
    Writer writer(lock);
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(writer.wrote);
    read.reset();
    writer.Join();
    EXPECT_TRUE(writer.wrote);
}

TEST_P(ReaderWriterLockableTest, FrequentReaderNeverOverlapsAWriterOnAnotherThread)
{
    TestLock lock;
    long a = 0;
    long b = 0;  // equal to a outside a write
    bool broken = false;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 3000; ++i) {
            BasicLock<ReaderWriterLockable> write(lock);
            ++a;
            std::this_thread::yield();
            ++b;
        }
        done = true;
    });
    // Each write yields once: on a loaded machine a yield can cost a whole
    // time slice, and 3000 of them several seconds. A starved writer never ends.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done.load()) {
        ReaderLock read(lock);
        broken = broken || a != b;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the writer did not finish within 60 s";
            break;
        }
    }
    writer.join();
    EXPECT_FALSE(broken);
    EXPECT_EQ(b, 3000);
}

TEST_P(ReaderWriterLockableTest, ReaderThatWritesStaysAReader)
{
    TestLock lock;
    ReaderLock read(lock);
    lock.acquire_write();
    EXPECT_EQ(lock.GetReaderCount(), 1);
    lock.release();
    EXPECT_TRUE(lock.IsReadByCurrentThread());
    EXPECT_EQ(lock.GetReaderCount(), 1);
}

// A try takes the lock only when no other thread reads or writes it, and
// leaves it as it was otherwise: readers and writers come in after a failed one.
TEST_P(ReaderWriterLockableTest, TryWriteTakesTheLockOnlyWhenNoOtherThreadHoldsIt)
{
    enum Other { kNone, kReads, kWrites };
    for (const Other other : {kNone, kReads, kWrites}) {
        TestLock lock;
        std::atomic<bool> holding{false};
        std::atomic<bool> leave{false};
        std::thread holder([&] {
            if (other == kNone) {
                return;
            }
            std::optional<ReaderLock> read;
            std::optional<BasicLock<ReaderWriterLockable>> write;
            if (other == kReads) {
                read.emplace(lock);
            } else {
                write.emplace(lock);
            }
            holding = true;
            WaitUntilOrFail([&] { return leave.load(); });
        });
        if (other != kNone) {
            WaitUntilOrFail([&] { return holding.load(); });
        }
        {
            // The calling thread's own read never stands in its way (it
            // cannot begin one while another thread writes).
            std::optional<ReaderLock> ownRead;
            if (other != kWrites) {
                ownRead.emplace(lock);
            }
            const bool took = lock.try_acquire_write();
            EXPECT_EQ(took, other == kNone) << other;
            if (took) {
                EXPECT_TRUE(lock.try_acquire_write()) << "nested";
                lock.release();
                lock.release();
            }
        }
        leave = true;
        holder.join();
        Writer writer(lock);
        writer.Join();
        EXPECT_TRUE(writer.wrote) << other;
    }
}

TEST_P(ReaderWriterLockableTest, WriterMayReadWhileOtherReadersWaitForTheWrite)
{
    TestLock lock;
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

TEST_P(ReaderWriterLockableTest, UpgradeGivesTheReadUpForTheScope)
{
    TestLock lock;
    ReaderLock read(lock);
    {
        UpgradeReaderLock upgrade(lock);
        EXPECT_EQ(lock.GetReaderCount(), 0);
        EXPECT_FALSE(lock.IsReadByCurrentThread());
    }
    EXPECT_TRUE(lock.IsReadByCurrentThread());
    EXPECT_EQ(lock.GetReaderCount(), 1);
}

TEST_P(ReaderWriterLockableTest, UpgradeWithoutReadIsAWriteAndNestsInAWrite)
{
    TestLock lock;
    {
        UpgradeReaderLock upgrade(lock);
        EXPECT_EQ(lock.GetReaderCount(), 0);
        UpgradeReaderLock nested(lock);
    }
    EXPECT_FALSE(lock.IsReadByCurrentThread());
    // The lock is free again: another thread can write.
    std::thread([&] { BasicLock<ReaderWriterLockable> write(lock); }).join();
}

TEST_P(ReaderWriterLockableTest, TwoUpgradingReadersDoNotDeadlock)
{
    TestLock lock;
    std::atomic<int> reading{0};
    int shared = 0;
    auto body = [&] {
        ReaderLock read(lock);
        ++reading;
        WaitUntilOrFail([&] { return reading == 2; });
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

TEST_P(ReaderWriterLockableTest, ManySimultaneousReadersAreCountedExactly)
{
    constexpr int kReaders = 40;  // well past any fixed table
    TestLock lock;
    std::atomic<int> reading{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            ReaderLock read(lock);
            ++reading;
            WaitUntilOrFail([&] { return done.load(); });
            ReaderLock again(lock);  // still re-entrant for every reader
        });
    }
    WaitUntilOrFail([&] { return reading == kReaders; });
    EXPECT_EQ(lock.GetReaderCount(), kReaders);
    Writer writer(lock);
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(writer.wrote);
    done = true;
    for (auto& r : readers) {
        r.join();
    }
    writer.Join();
    EXPECT_TRUE(writer.wrote);
    EXPECT_EQ(lock.GetReaderCount(), 0);
}

TEST_P(ReaderWriterLockableTest, ConcurrentReadersAndWritersKeepDataConsistent)
{
    TestLock lock;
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

TEST_P(ReaderWriterLockableTest, ReadsOfMoreLocksThanSlotsAreCountedAndWaitedFor)
{
    constexpr int kLocks = 20;  // more than a thread's slots
    std::vector<std::unique_ptr<ReaderWriterLockable>> locks;
    for (int i = 0; i < kLocks; ++i) {
        locks.push_back(std::make_unique<TestLock>());
    }
    std::vector<std::unique_ptr<ReaderLock>> reads;
    for (auto& lock : locks) {
        reads.push_back(std::make_unique<ReaderLock>(*lock));
        EXPECT_TRUE(lock->IsReadByCurrentThread());
        ReaderLock again(*lock);  // nested: no second registration
        EXPECT_EQ(lock->GetReaderCount(), 1);
    }
    // Writers of the first and of the last lock both wait for this thread.
    for (int index : {0, kLocks - 1}) {
        Writer writer(*locks[index]);
        std::this_thread::sleep_for(kSettle);
        EXPECT_FALSE(writer.wrote) << "lock " << index;
        reads[index].reset();
        writer.Join();
        EXPECT_TRUE(writer.wrote);
    }
    reads.clear();
    for (auto& lock : locks) {
        EXPECT_EQ(lock->GetReaderCount(), 0);
        EXPECT_FALSE(lock->IsReadByCurrentThread());
    }
}

TEST_P(ReaderWriterLockableTest, EndedThreadsLeaveNoReadsBehind)
{
    TestLock lock;
    for (int generation = 0; generation < 50; ++generation) {
        std::thread reader([&] {
            ReaderLock read(lock);
            EXPECT_EQ(lock.GetReaderCount(), 1);
        });
        reader.join();
        // A writer never waits for a thread that has ended; a read left
        // behind would hang it, so it is looked for first.
        ASSERT_EQ(lock.GetReaderCount(), 0);
        BasicLock<ReaderWriterLockable> write(lock);
        EXPECT_EQ(lock.GetReaderCount(), 0);
    }
}

TEST_P(ReaderWriterLockableTest, WritersNeverOverlapReadersOfManyLocksOnShortLivedThreads)
{
    constexpr int kLocks = 12;  // some readers hold more locks than they have slots
    std::array<TestLock, kLocks> locks;
    std::array<long, kLocks> a{};
    std::array<long, kLocks> b{};  // b[i] == a[i] outside a write of lock i
    std::atomic<bool> broken{false};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); i = (i + 1) % kLocks) {
            BasicLock<ReaderWriterLockable> write(locks[i]);
            ++a[i];
            std::this_thread::yield();
            ++b[i];
        }
    });
    for (int generation = 0; generation < 20; ++generation) {
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&, t] {
                for (int round = 0; round < 50; ++round) {
                    std::vector<std::unique_ptr<ReaderLock>> held;
                    for (int i = (t + round) % 3; i < kLocks; i += 1 + t % 2) {
                        held.push_back(std::make_unique<ReaderLock>(locks[i]));
                        if (a[i] != b[i]) {
                            broken = true;
                        }
                    }
                }
            });
        }
        for (auto& reader : readers) {
            reader.join();
        }
    }
    stop = true;
    writer.join();
    EXPECT_FALSE(broken);
    for (auto& lock : locks) {
        EXPECT_EQ(lock.GetReaderCount(), 0);
    }
}

}  // namespace
