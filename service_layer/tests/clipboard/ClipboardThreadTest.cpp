// Two clients offer, pull and apply clipboard contents from threads of their
// own while the peer's packages arrive on delivery threads and the
// pasteboard watch fires on a main-loop thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "ClipboardTestSupport.h"
#include "Delegate.h"
#include "runloop/EventQueue.h"
#include "appkit/Pasteboard.h"
#include "runloop/RunLoopTimer.h"
#include "ThreadTestSupport.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "replication/SinkConnector.h"

namespace {

using namespace std::chrono_literals;
using hx::test::ServingThread;
using hx::test::WaitUntil;
using service_layer::test::BytesOf;
using service_layer::test::Forward;
using service_layer::test::kText;
using service_layer::test::Participant;

struct WatchCounter : hx::delegate::comfort::CallBack {
    void OnChange() { ++changes; }
    std::atomic<int> changes{0};
};

// Offers the other program's clipboard again and again, withdrawing the
// offer before, as the application does on every change.
void Offer(Participant& owner, int rounds, std::atomic<bool>& stop)
{
    varno::Handle last;
    for (int i = 0; i < rounds && !stop; ++i) {
        platform::pasteboard::WriteAsOtherProgram(service_layer::test::kClipboardName,
                                                  {{{kText, std::vector<uint8_t>(1000 + i * 500, uint8_t(i))}}});
        owner->UnlinkClipboard(last);
        last = owner->CacheAndLinkCurrentClipboard();
    }
}

// Requests and applies whatever the peer offers, cancelling some pulls
// that are still running.
int Pull(Participant& requester, int rounds, std::atomic<bool>& stop, bool cancel)
{
    int applied = 0;
    for (int i = 0; i < rounds && !stop; ++i) {
        const auto offers = requester->EnumerateRemoteBlocks();
        for (const varno::Handle& block : *offers) {
            requester->RequestSharedClipboard(block);
            if (requester->UseClipboard(block) == hx::NoError) {
                ++applied;
            } else if (cancel && i % 3 == 0) {
                requester->CancelSharedClipboardDownLoad(block);
            }
        }
        std::this_thread::yield();
    }
    return applied;
}

TEST(ClipboardThreadTest, OffersPullsAndAppliesRunBesideDeliveriesAndTheWatch)
{
    platform::pasteboard::Reset();
    ServingThread toA;
    ServingThread toB;
    WatchCounter counterA;
    WatchCounter counterB;
    {
        Participant a(1);
        Participant b(2);
        a->m_clipboardControl->GetClipboardChangeEvent().connect(&counterA, &WatchCounter::OnChange);
        b->m_clipboardControl->GetClipboardChangeEvent().connect(&counterB, &WatchCounter::OnChange);
        Forward intoA(*a);
        Forward intoB(*b);
        ASSERT_EQ(a->ConnectSink(a->GetPort(), intoB, toB->GetThreadInfo()), hx::NoError);
        ASSERT_EQ(b->ConnectSink(b->GetPort(), intoA, toA->GetThreadInfo()), hx::NoError);

        std::atomic<bool> stop{false};
        std::thread mainLoop([] { platform::EventQueue::Main().RunApplicationEventLoop(20s); });
        std::thread clock([&] {
            while (!stop) {
                platform::runloop::AdvanceClock(0.25);
                std::this_thread::sleep_for(1ms);
            }
        });
        std::atomic<int> appliedByA{0};
        std::atomic<int> appliedByB{0};
        std::thread ownerA([&] { Offer(a, 40, stop); });
        std::thread ownerB([&] { Offer(b, 40, stop); });
        std::thread pullerA([&] { appliedByA = Pull(a, 200, stop, true); });
        std::thread pullerB([&] { appliedByB = Pull(b, 200, stop, true); });
        ownerA.join();
        ownerB.join();
        pullerA.join();
        pullerB.join();
        // The last offers are pulled to the end.
        EXPECT_TRUE(WaitUntil([&] { return Pull(b, 1, stop, false) > 0 && Pull(a, 1, stop, false) > 0; }));
        EXPECT_EQ(b->EnumerateRemoteBlocks()->size(), 1u) << "every withdrawal arrived";
        stop = true;
        clock.join();
        a->DisconnectAll(a->GetPort());
        b->DisconnectAll(b->GetPort());
        platform::EventQueue::Main().QuitApplicationEventLoop();
        mainLoop.join();
        EXPECT_GT(counterA.changes + counterB.changes, 0) << "the watch saw the other program";
    }
    platform::EventQueue::Main().RunUntilIdle();
    platform::EventQueue::Main().Reset();
    platform::pasteboard::Reset();
}

TEST(ClipboardThreadTest, DomainsOnTwoThreadsNeverDrawOneHandleTwice)
{
    hx::VarnoHandleManager manager;
    manager.SetId(0x42);
    constexpr int kDraws = 20000;
    std::vector<varno::Handle> first(kDraws);
    std::vector<varno::Handle> second(kDraws);
    std::thread one([&] {
        for (varno::Handle& handle : first) {
            handle = manager.NewBlockHandle();
        }
    });
    std::thread two([&] {
        for (varno::Handle& handle : second) {
            handle = manager.NewBlockHandle();
        }
    });
    one.join();
    two.join();
    std::vector<bool> seen(2 * kDraws + 1, false);
    for (const auto* draws : {&first, &second}) {
        for (const varno::Handle& handle : *draws) {
            ASSERT_EQ(handle.mWord0, 0x7000042u);
            ASSERT_GE(handle.mWord1, 1u);
            ASSERT_LE(handle.mWord1, 2u * kDraws);
            ASSERT_FALSE(seen[handle.mWord1]) << handle.mWord1;
            seen[handle.mWord1] = true;
        }
    }
}

}  // namespace
