#include "ThreadSpecificSerializationContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SerializationContext.h"
#include "ThreadTestSupport.h"

namespace {

using sl::SerializationContext;
using sl::ThreadSpecificSerializationContext;

TEST(ThreadSpecificSerializationContextTest, EachThreadHasItsOwnContextUntilItEnds)
{
    SerializationContext* mine = SerializationContext::GetSerializationContext();
    EXPECT_EQ(SerializationContext::GetSerializationContext(), mine);
    const size_t before = ThreadSpecificSerializationContext::ContextCount();
    SerializationContext* theirs = nullptr;
    bool stable = false;
    std::thread other([&] {
        theirs = SerializationContext::GetSerializationContext();
        stable = SerializationContext::GetSerializationContext() == theirs;
        theirs->mSenders.push_back(4);
    });
    other.join();
    EXPECT_NE(theirs, mine);
    EXPECT_TRUE(stable);
    // A thread the library did not start loses its context when it ends.
    EXPECT_EQ(ThreadSpecificSerializationContext::ContextCount(), before);
    EXPECT_EQ(SerializationContext::GetSender(), SerializationContext::kNoSender);
}

TEST(ThreadSpecificSerializationContextTest, LibraryThreadsGetTheirContextWhenTheyRun)
{
    SerializationContext::Init();
    const size_t before = ThreadSpecificSerializationContext::ContextCount();
    std::atomic<size_t> whileRunning{0};
    {
        hx::test::ScenarioThread thread([&](hx::test::ScenarioThread&) {
            whileRunning = ThreadSpecificSerializationContext::ContextCount();
            SerializationContext::GetSerializationContext()->mSenders.push_back(1);
        });
        ASSERT_TRUE(thread.Start());
        thread.FinishThread(static_cast<int32_t>(hx::test::kBoundMs));
    }
    EXPECT_EQ(whileRunning.load(), before + 1);
    EXPECT_EQ(ThreadSpecificSerializationContext::ContextCount(), before);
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
