#include "Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ThreadTestSupport.h"
#include "threading/ThreadObj.h"

namespace {

using hx::delegate::signal1;
using hx::delegate::comfort::CallBack;
using hx::test::WaitUntil;
using namespace std::chrono_literals;

constexpr uint32_t kAlive = 0xA11CE;
constexpr uint32_t kDead = 0xDEAD;

// Fails the test when called after its destruction began.
struct Guarded : CallBack {
    std::atomic<uint32_t> state{kAlive};
    std::atomic<int> calls{0};
    std::atomic<int>* lateCalls = nullptr;

    ~Guarded()
    {
        disconnect_all();
        state = kDead;
    }
    void Slot(int)
    {
        if (state.load() != kAlive && lateCalls) {
            ++*lateCalls;
        }
        ++calls;
    }
};

// A slot that stays inside its call until released; the flags outlive it.
struct SlowFlags {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
};

struct Slow : CallBack {
    explicit Slow(SlowFlags& f) : flags(f) {}
    ~Slow() { disconnect_all(); }
    void Slot(int)
    {
        flags.inside = true;
        WaitUntil([this] { return flags.release.load(); });
        flags.returned = true;
    }
    SlowFlags& flags;
};

// Runs a slow slot of receiver on sig on one thread and end() on another
// while it runs; true when end() returned only after the slot had.
bool EndWaitsForTheRunningSlot(signal1<int>& sig, Slow& receiver, const std::function<void()>& end)
{
    sig.connect(&receiver, &Slow::Slot);
    std::thread emitter([&] { sig(1); });
    if (!WaitUntil([&] { return receiver.flags.inside.load(); })) {
        receiver.flags.release = true;
        emitter.join();
        return false;
    }
    std::atomic<bool> ended{false};
    std::atomic<bool> slotHadReturned{false};
    SlowFlags& flags = receiver.flags;
    std::thread ender([&] {
        end();
        slotHadReturned = flags.returned.load();
        ended = true;
    });
    std::this_thread::sleep_for(30ms);
    const bool endedEarly = ended.load();
    flags.release = true;
    emitter.join();
    ender.join();
    return !endedEarly && slotHadReturned;
}

TEST(SignalConcurrencyTest, ReceiverDeathWaitsForItsRunningSlotOnAnotherThread)
{
    signal1<int> sig;
    SlowFlags flags;
    auto* slow = new Slow(flags);
    EXPECT_TRUE(EndWaitsForTheRunningSlot(sig, *slow, [&] { delete slow; }));
    // The dead receiver is gone; under ASan a call would be a use after free.
    sig(2);
    EXPECT_EQ(sig.observer().GetConnectionCount(), 0u);
}

TEST(SignalConcurrencyTest, SignalDestroyedOnAnotherThreadWaitsForTheEmissionInIt)
{
    auto* sig = new signal1<int>;
    SlowFlags flags;
    Slow slow(flags);
    EXPECT_TRUE(EndWaitsForTheRunningSlot(*sig, slow, [&] { delete sig; }));
}

// Emitters read the connection lists through per-thread slots while other
// threads cut receivers loose and end whole signals; short-lived emitter
// threads hand their slots on to the next. No slot may run once its receiver
// or signal has gone.
TEST(SignalConcurrencyTest, EmissionsMeetDisconnectsAndSignalEndsOnOtherThreads)
{
    constexpr int kGenerations = 40;
    constexpr int kEmitters = 4;
    std::atomic<int> lateCalls{0};
    std::atomic<long> calls{0};
    for (int generation = 0; generation < kGenerations; ++generation) {
        auto sig = std::make_unique<signal1<int>>();
        std::vector<std::unique_ptr<Guarded>> receivers;
        for (int r = 0; r < 4; ++r) {
            receivers.push_back(std::make_unique<Guarded>());
            receivers.back()->lateCalls = &lateCalls;
            sig->connect(receivers.back().get(), &Guarded::Slot);
        }
        std::atomic<bool> stop{false};
        std::atomic<int> running{0};
        std::vector<std::thread> emitters;
        for (int e = 0; e < kEmitters; ++e) {
            emitters.emplace_back([&] {
                ++running;
                while (!stop.load()) {
                    (*sig)(1);
                    ++calls;
                }
            });
        }
        ASSERT_TRUE(WaitUntil([&] { return running.load() == kEmitters; }));
        // Receivers die under running emissions, one at a time.
        while (!receivers.empty()) {
            receivers.pop_back();
            std::this_thread::yield();
        }
        stop = true;
        for (auto& emitter : emitters) {
            emitter.join();
        }
        // With every emitter done, the signal ends on this thread.
        sig.reset();
    }
    EXPECT_EQ(lateCalls, 0);
    EXPECT_GT(calls, 0);
}

// A slot that removes its own connection once another thread waits to
// connect to the same signal.
struct SelfRemover : CallBack {
    enum How { kBySlot, kAll, kDestroySignal };
    How how = kBySlot;
    signal1<int>* sig = nullptr;
    std::atomic<bool> inside{false};
    std::atomic<bool> connecting{false};
    std::atomic<pid_t> connector{0};
    std::atomic<bool> sawConnectorWait{false};
    std::atomic<int> calls{0};

    ~SelfRemover() { disconnect_all(); }
    void Slot(int)
    {
        ++calls;
        inside = true;
        sawConnectorWait = WaitUntil([this] { return connecting.load(); }) && hx::test::WaitUntilSleeping(connector);
        switch (how) {
        case kBySlot:
            sig->disconnect(this, &SelfRemover::Slot);
            break;
        case kAll:
            sig->observer().disconnect_all();
            break;
        case kDestroySignal:
            delete sig;
            break;
        }
    }
};

struct Late : CallBack {
    std::atomic<int> calls{0};
    ~Late() { disconnect_all(); }
    void Slot(int) { ++calls; }
};

TEST(SignalConcurrencyTest, SlotRemovingItselfDoesNotWaitForAThreadThatConnects)
{
    for (auto how : {SelfRemover::kBySlot, SelfRemover::kAll, SelfRemover::kDestroySignal}) {
        // On the heap: a deadlock leaves threads blocked on them.
        auto* sig = new signal1<int>;
        auto* remover = new SelfRemover;
        auto* late = new Late;
        remover->how = how;
        remover->sig = sig;
        sig->connect(remover, &SelfRemover::Slot);
        // Held beyond the signal, which the slot may destroy.
        hx::smart_ptr::Ptr<hx::delegate::comfort::SignalObserver> observer(&sig->observer());
        bool ended = hx::test::RunBounded({
            [sig] { (*sig)(1); },
            [remover, late, observer] {
                remover->connector = hx::test::KernelThreadId();
                WaitUntil([remover] { return remover->inside.load(); });
                remover->connecting = true;
                observer->connect(hx::delegate::detail::ClosurePtrBase<int>(late, &Late::Slot), sizeof(Late));
            },
        });
        ASSERT_TRUE(ended) << "deadlock, removal " << how;
        EXPECT_TRUE(remover->sawConnectorWait) << how;
        // Only the new connection is left.
        EXPECT_EQ(observer->GetConnectionCount(), 1u) << how;
        if (how != SelfRemover::kDestroySignal) {
            (*sig)(2);
            EXPECT_EQ(late->calls, 1) << how;
            EXPECT_EQ(remover->calls, 1) << how;
            delete sig;
        }
        delete remover;
        delete late;
    }
}

// Two threads emit one signal; the slot on the first connects a new slot to
// it, and on the second waits for that connect to return.
struct Meeting : CallBack {
    enum After { kKeep, kDisconnect, kReceiverDies };
    After after = kKeep;
    signal1<int>* sig = nullptr;
    Late* late = nullptr;
    std::atomic<int> inside{0};
    std::atomic<bool> connected{false};
    std::atomic<bool> sawConnect{false};
    std::atomic<size_t> countAfterConnect{0};

    ~Meeting() { disconnect_all(); }
    void Slot(int who)
    {
        ++inside;
        WaitUntil([this] { return inside.load() >= 2; });
        if (who != 0) {
            sawConnect = WaitUntil([this] { return connected.load(); });
            return;
        }
        sig->connect(late, &Late::Slot);
        countAfterConnect = sig->observer().GetConnectionCount();
        switch (after) {
        case kKeep:
            break;
        case kDisconnect:
            sig->disconnect(late, &Late::Slot);
            break;
        case kReceiverDies:
            delete late;
            late = nullptr;
            break;
        }
        connected = true;
    }
};

TEST(SignalConcurrencyTest, SlotConnectingToTheSignalDoesNotWaitForAnotherThreadsEmission)
{
    struct Case {
        Meeting::After after;
        size_t connections;
        int lateCalls;
    };
    const Case cases[] = {{Meeting::kKeep, 2, 1}, {Meeting::kDisconnect, 1, 0}, {Meeting::kReceiverDies, 1, 0}};
    for (const Case& c : cases) {
        // On the heap: a deadlock leaves threads blocked on them.
        auto* sig = new signal1<int>;
        auto* meeting = new Meeting;
        meeting->after = c.after;
        meeting->sig = sig;
        meeting->late = new Late;
        sig->connect(meeting, &Meeting::Slot);
        ASSERT_TRUE(hx::test::RunBounded({[sig] { (*sig)(0); }, [sig] { (*sig)(1); }})) << "deadlock, case " << c.after;
        EXPECT_TRUE(meeting->sawConnect) << c.after;
        // The new connection counts at once.
        EXPECT_EQ(meeting->countAfterConnect, 2u) << c.after;
        EXPECT_EQ(sig->observer().GetConnectionCount(), c.connections) << c.after;
        // Emissions under way when it was made do not call it; later ones do.
        (*sig)(2);
        if (meeting->late) {
            EXPECT_EQ(meeting->late->calls, c.lateCalls) << c.after;
        }
        delete sig;
        delete meeting->late;
        delete meeting;
    }
}

// Two threads emit one signal; the slot on the first connects or removes a
// slot, and the slot on the second waits for the first emission to return.
struct ReturnWaiter : CallBack {
    bool connect = true;
    signal1<int>* sig = nullptr;
    Late* late = nullptr;
    std::atomic<int> inside{0};
    std::atomic<bool> returned{false};
    std::atomic<bool> sawReturn{false};

    ~ReturnWaiter() { disconnect_all(); }
    void Slot(int who)
    {
        ++inside;
        WaitUntil([this] { return inside.load() >= 2; });
        if (who != 0) {
            sawReturn = WaitUntil([this] { return returned.load(); });
            return;
        }
        if (connect) {
            sig->connect(late, &Late::Slot);
        } else {
            sig->disconnect(late, &Late::Slot);
        }
    }
};

TEST(SignalConcurrencyTest, EmissionThatChangedItsListReturnsWhileAnotherThreadsEmissionWaitsForIt)
{
    for (const bool connect : {true, false}) {
        // On the heap: a deadlock leaves threads blocked on them.
        auto* sig = new signal1<int>;
        auto* waiter = new ReturnWaiter;
        auto* late = new Late;
        waiter->connect = connect;
        waiter->sig = sig;
        waiter->late = late;
        sig->connect(waiter, &ReturnWaiter::Slot);
        if (!connect) {
            sig->connect(late, &Late::Slot);
        }
        ASSERT_TRUE(hx::test::RunBounded({[sig, waiter] {
                                              (*sig)(0);
                                              waiter->returned = true;
                                          },
                                          [sig] { (*sig)(1); }}))
            << "connect " << connect;
        EXPECT_TRUE(waiter->sawReturn) << "connect " << connect;
        EXPECT_EQ(sig->observer().GetConnectionCount(), connect ? 2u : 1u) << "connect " << connect;
        const int before = late->calls;
        (*sig)(2);
        EXPECT_EQ(late->calls - before, connect ? 1 : 0) << "connect " << connect;
        delete sig;
        delete waiter;
        delete late;
    }
}

// Plain functions as slots: no receiver holds the connection list, only the
// signal and the emissions under way.
struct DyingSignal {
    static inline signal1<int>* sig = nullptr;
    static inline std::atomic<bool> inside{false};
    static inline std::atomic<bool> release{false};

    // Emission 0 stays inside until released; emission 1 ends the signal.
    static void Hold(int value)
    {
        if (value == 0) {
            inside = true;
            WaitUntil([] { return release.load(); });
        }
    }
    static void End(int value)
    {
        if (value == 1) {
            delete sig;
        }
    }
};

TEST(SignalConcurrencyTest, SignalEndedInItsOwnEmissionKeepsItsListForAnotherThreadsEmission)
{
    DyingSignal::sig = new signal1<int>;
    DyingSignal::inside = false;
    DyingSignal::release = false;
    DyingSignal::sig->connect(&DyingSignal::Hold);
    DyingSignal::sig->connect(&DyingSignal::End);
    signal1<int>& sig = *DyingSignal::sig;
    std::thread held([&sig] { sig(0); });
    const bool inside = WaitUntil([] { return DyingSignal::inside.load(); });
    // Ends the signal inside its own emission while the other one walks on.
    std::thread ender([&sig] { sig(1); });
    ender.join();
    DyingSignal::release = true;
    held.join();
    EXPECT_TRUE(inside);
}

TEST(SignalConcurrencyTest, ManyThreadsConnectEmitAndDestroyReceivers)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    signal1<int> shared[2];
    hx::test::ServingThread targets[2];
    std::atomic<int> lateCalls{0};
    std::atomic<long> emitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(t));
            std::vector<std::unique_ptr<Guarded>> mine;
            for (int round = 0; round < kRounds; ++round) {
                auto& sig = shared[random() % 2];
                switch (random() % 4) {
                case 0: {
                    auto receiver = std::make_unique<Guarded>();
                    receiver->lateCalls = &lateCalls;
                    if (random() % 2) {
                        sig.connect(receiver.get(), &Guarded::Slot, targets[random() % 2]->GetThreadInfo());
                    } else {
                        sig.connect(receiver.get(), &Guarded::Slot);
                    }
                    mine.push_back(std::move(receiver));
                    break;
                }
                case 1:
                    if (!mine.empty()) {
                        mine.erase(mine.begin() + static_cast<long>(random() % mine.size()));
                    }
                    break;
                default:
                    sig(round);
                    ++emitted;
                    break;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    targets[0].Run([] {});
    targets[1].Run([] {});
    EXPECT_EQ(lateCalls, 0);
    EXPECT_GT(emitted, 0);
    EXPECT_EQ(shared[0].observer().GetConnectionCount() + shared[1].observer().GetConnectionCount(), 0u);
}

}  // namespace
