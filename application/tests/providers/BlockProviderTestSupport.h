#pragma once

// What the block providers raise, in order, with the thread each event
// came on; and the property operations that every block provider refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "providers/BlockServiceProviderInterface.h"
#include "Delegate.h"
#include "ErrorID.h"
#include "runloop/EventQueue.h"
#include "appkit/Pasteboard.h"
#include "ServiceProviderTestSupport.h"
#include "facade/SessionRecords.h"
#include "reflection/Handle.h"
#include "threading/ThreadInfo.h"

namespace al::test {

struct BlockEvent {
    enum Signal { Single, Double, Memory, List };

    Signal signal = Single;
    varno::Handle first;
    varno::Handle second;
    // The block of a double-handle event, the directory of a list.
    varno::Handle third;
    varno::EventId event{};
    hx::ErrorID error = hx::NoError;
    bool wait = false;
    uint32_t memorySize = 0;
    std::vector<varno::Handle> items;
    uint32_t thread = 0;
};

// Connected to all four signals of a provider, without a thread.
class BlockEventLog : public hx::delegate::comfort::CallBack {
public:
    ~BlockEventLog() { disconnect_all(); }

    void Listen(BlockServiceProviderInterface& provider)
    {
        provider.mSingleHandleEvent.connect(this, &BlockEventLog::OnSingle);
        provider.mDoubleHandleEvent.connect(this, &BlockEventLog::OnDouble);
        provider.mMemoryBlockEvent.connect(this, &BlockEventLog::OnMemory);
        provider.mHandleListEvent.connect(this, &BlockEventLog::OnList);
    }
    void OnSingle(varno::Handle subject, varno::EventId event, hx::ErrorID error)
    {
        Add(Made(BlockEvent::Single, subject, {}, {}, event, error, false));
    }
    void OnDouble(varno::Handle first, varno::Handle second, varno::Handle block, varno::EventId event,
                  hx::ErrorID error, bool wait)
    {
        Add(Made(BlockEvent::Double, first, second, block, event, error, wait));
    }
    void OnMemory(varno::Handle first, varno::Handle second, const varno::MemoryBlock& block, varno::EventId event,
                  hx::ErrorID error, bool wait)
    {
        BlockEvent made = Made(BlockEvent::Memory, first, second, {}, event, error, wait);
        made.memorySize = block.mSize;
        Add(std::move(made));
    }
    void OnList(varno::Handle connection, varno::Handle directory, const std::vector<varno::Handle>& items,
                varno::EventId event, hx::ErrorID error, bool wait)
    {
        BlockEvent made = Made(BlockEvent::List, connection, {}, directory, event, error, wait);
        made.items = items;
        Add(std::move(made));
    }

    std::vector<BlockEvent> Events() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mEvents;
    }
    std::vector<BlockEvent> Take()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return std::exchange(mEvents, {});
    }
    // The events of this id, in order.
    std::vector<BlockEvent> Of(varno::EventId event) const
    {
        std::vector<BlockEvent> picked;
        for (const BlockEvent& e : Events()) {
            if (e.event == event) {
                picked.push_back(e);
            }
        }
        return picked;
    }
    size_t Count(varno::EventId event) const { return Of(event).size(); }

private:
    static BlockEvent Made(BlockEvent::Signal signal, varno::Handle first, varno::Handle second, varno::Handle third,
                           varno::EventId event, hx::ErrorID error, bool wait)
    {
        BlockEvent made;
        made.signal = signal;
        made.first = first;
        made.second = second;
        made.third = third;
        made.event = event;
        made.error = error;
        made.wait = wait;
        return made;
    }
    void Add(BlockEvent event)
    {
        event.thread = hx::threading::GetCurrentThreadNumber();
        std::lock_guard<std::mutex> guard(mMutex);
        mEvents.push_back(std::move(event));
    }

    mutable std::mutex mMutex;
    std::vector<BlockEvent> mEvents;
};

// A peer's offer came or went: single-handle, then double-handle with the
// block connection.
inline void ExpectRemoteEvent(const std::vector<BlockEvent>& events, varno::EventId id, varno::Handle block,
                              varno::Handle connection)
{
    ASSERT_EQ(events.size(), 2u) << "event " << id;
    EXPECT_EQ(events[0].signal, BlockEvent::Single);
    EXPECT_EQ(events[0].first, block);
    EXPECT_EQ(events[0].error, hx::NoError);
    EXPECT_EQ(events[1].signal, BlockEvent::Double);
    EXPECT_EQ(events[1].first, connection);
    EXPECT_EQ(events[1].second, connection);
    EXPECT_EQ(events[1].third, block);
    EXPECT_EQ(events[1].error, hx::NoError);
    EXPECT_FALSE(events[1].wait);
}

// A download ended: single-handle, then an empty memory block, both with
// the same error.
// How the block providers' tests end a running download: the receiving
// side cancels, the offering side withdraws, or the owner leaves.
enum class DownloadEnd { Cancel, Withdraw, OwnerLeaves };

inline void EndDownload(DownloadEnd end, BlockServiceProviderInterface& receiving,
                        BlockServiceProviderInterface& offering, varno::Handle block, varno::Handle owner)
{
    switch (end) {
    case DownloadEnd::Cancel:
        EXPECT_EQ(receiving.CancelBlockDownload(block), hx::NoError);
        break;
    case DownloadEnd::Withdraw:
        EXPECT_EQ(offering.UnmountBlock(block), hx::NoError);
        break;
    case DownloadEnd::OwnerLeaves:
        receiving.ParticipantLeft(owner);
        break;
    }
}

inline void ExpectDownloadEnded(const std::vector<BlockEvent>& events, varno::Handle block, hx::ErrorID error)
{
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].signal, BlockEvent::Single);
    EXPECT_EQ(events[0].first, block);
    EXPECT_EQ(events[0].error, error);
    EXPECT_EQ(events[1].signal, BlockEvent::Memory);
    EXPECT_EQ(events[1].first, block);
    EXPECT_EQ(events[1].second, varno::Handle());
    EXPECT_EQ(events[1].memorySize, 0u);
    EXPECT_EQ(events[1].error, error);
    EXPECT_FALSE(events[1].wait);
}

inline const std::string kPasteboardName = "com.apple.pasteboard.clipboard";
inline const std::string kPlainText = "public.utf8-plain-text";

// An empty pasteboard, with no watch step left queued.
inline void ResetPasteboard()
{
    platform::EventQueue::Main().RunUntilIdle();
    platform::pasteboard::Reset();
}

// Another program puts these bytes on the pasteboard as plain text.
inline void PasteText(const std::vector<uint8_t>& bytes)
{
    platform::pasteboard::WriteAsOtherProgram(kPasteboardName,
                                              {platform::pasteboard::Item{platform::pasteboard::Flavor{kPlainText, bytes}}});
}

// The property operations answer 2 with the outputs untouched, the
// switches 0.
inline void ExpectNoBlockProperties(BlockServiceProviderInterface& provider)
{
    ExpectPropertiesRefused(provider);
    EXPECT_EQ(provider.GetBlockBasedSpInterface(), &provider);
    EXPECT_EQ(provider.GetStreamBasedInterface(), nullptr);
    EXPECT_EQ(provider.StartSending(), hx::NoError);
    EXPECT_EQ(provider.StopSending(), hx::NoError);
    EXPECT_EQ(provider.StartReceiving(), hx::NoError);
    EXPECT_EQ(provider.StopReceiving(), hx::NoError);
}

}  // namespace al::test
