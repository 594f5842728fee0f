#include "reflection/ThreadSpecificSerializationContext.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>

#include "reflection/SerializationContext.h"
#include "ThreadTestSupport.h"

namespace {

using sl::SerializationContext;
using sl::ThreadSpecificSerializationContext;

TEST(ThreadSpecificSerializationContextTest, EachThreadHasItsOwnContextUntilItEnds)
{
    SerializationContext* mine = SerializationContext::GetSerializationContext();
    EXPECT_EQ(SerializationContext::GetSerializationContext(), mine);
    SerializationContext* theirs = nullptr;
    bool stable = false;
    bool had = false;
    pthread_t id{};
    std::thread other([&] {
        EXPECT_FALSE(ThreadSpecificSerializationContext::HasContext(::pthread_self()));
        theirs = SerializationContext::GetSerializationContext();
        stable = SerializationContext::GetSerializationContext() == theirs;
        theirs->mSenders.push_back(4);
        id = ::pthread_self();
        had = ThreadSpecificSerializationContext::HasContext(id);
    });
    other.join();
    EXPECT_NE(theirs, mine);
    EXPECT_TRUE(stable);
    EXPECT_TRUE(had);
    // A thread the library did not start loses its context when it ends.
    // Asked by thread: threads of earlier tests may still be ending.
    EXPECT_FALSE(ThreadSpecificSerializationContext::HasContext(id));
    EXPECT_EQ(SerializationContext::GetSender(), SerializationContext::kNoSender);
}

TEST(ThreadSpecificSerializationContextTest, LibraryThreadsGetTheirContextWhenTheyRun)
{
    SerializationContext::Init();
    std::atomic<bool> hadWhileRunning{false};
    pthread_t id{};
    {
        hx::test::ScenarioThread thread([&](hx::test::ScenarioThread&) {
            // Before any use: the thread's start gave it its context.
            id = ::pthread_self();
            hadWhileRunning = ThreadSpecificSerializationContext::HasContext(id);
            SerializationContext::GetSerializationContext()->mSenders.push_back(1);
        });
        ASSERT_TRUE(thread.Start());
        thread.FinishThread(static_cast<int32_t>(hx::test::kBoundMs));
    }
    EXPECT_TRUE(hadWhileRunning.load());
    EXPECT_FALSE(ThreadSpecificSerializationContext::HasContext(id));
    SerializationContext::Exit();
}

TEST(ThreadSpecificSerializationContextTest, ExitDestroysEveryContext)
{
    SerializationContext::Init();
    const int32_t starts = ThreadSpecificSerializationContext::InitCalls();
    EXPECT_GE(starts, 1);
    SerializationContext* old = SerializationContext::GetSerializationContext();
    old->mSenders.push_back(9);
    SerializationContext::Exit();
    EXPECT_EQ(ThreadSpecificSerializationContext::InitCalls(), starts - 1);
    EXPECT_EQ(ThreadSpecificSerializationContext::ContextCount(), 0u);
    // The thread's slot is not used again: a new, empty context is made.
    EXPECT_EQ(SerializationContext::GetSender(), SerializationContext::kNoSender);
    EXPECT_EQ(ThreadSpecificSerializationContext::ContextCount(), 1u);
}

}  // namespace
