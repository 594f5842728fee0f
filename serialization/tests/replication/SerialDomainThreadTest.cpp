#include "replication/SerialDomain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reflection/ClassVersion.h"
#include "replication/SerialRemoteCall.h"
#include "support/TestDomains.h"
#include "support/TestSinks.h"
#include "ThreadTestSupport.h"

namespace {

using hx::smart_ptr::Ptr;
using hx::test::ServingThread;
using hx::test::WaitUntil;
using sl::test::CallDomain;
using sl::test::PackageOf;
using sl::test::RecordingSink;
using sl::test::TestSource;
using DomainPackage = Ptr<sl::SerialScatterGather>;

// Runs a function while the object that holds it is destroyed.
class DestructionProbe {
public:
    ~DestructionProbe()
    {
        if (mOnDestroy) {
            mOnDestroy();
        }
    }
    std::function<void()> mOnDestroy;
};

// A member whose state is a list of bytes: a count, then the bytes. The
// probe is declared first, so it runs after the list is gone.
class FadingBytes : public sl::Serial {
public:
    explicit FadingBytes(sl::SerialDomain* domain) : Serial(domain) {}

    uint16_t GetClassId() const override { return sl::ClassVersion::ClassIdOf(GetName()); }
    const std::string& GetName() const override
    {
        static const std::string name = "class FadingBytes";
        return name;
    }
    void Serialize(sl::SerialScatterGather& package) const override
    {
        package << static_cast<uint8_t>(mBytes.size());
        for (uint8_t byte : mBytes) {
            package << byte;
        }
    }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        uint8_t count = 0;
        package >> count;
        mBytes.assign(count, 0);
        for (uint8_t& byte : mBytes) {
            package >> byte;
        }
    }

    DestructionProbe mProbe;
    std::vector<uint8_t> mBytes;
};

// A dynamic object whose state is its one member's.
class FadingList : public sl::Serial {
public:
    static constexpr uint16_t kClassId = 0x5A5A;

    explicit FadingList(sl::SerialDomain* domain) : Serial(domain), mList(domain) {}
    static Serial* Create(sl::SerialDomain* domain) { return new FadingList(domain); }

    uint16_t GetClassId() const override { return kClassId; }
    const std::string& GetName() const override
    {
        static const std::string name = "class FadingList";
        return name;
    }
    void Serialize(sl::SerialScatterGather& package) const override
    {
        package.mDomain->SerializeStaticObject(mList, package);
    }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        package.mDomain->DeserializeStaticObject(mList, package);
    }

    FadingBytes mList;
};

// A domain whose whole state is one dynamic FadingList.
class FadingListDomain : public sl::SerialDomain {
public:
    FadingListDomain() : SerialDomain(DomainProperty{}, kNoRateLimit) { mClassCreators[FadingList::kClassId] = &FadingList::Create; }
    ~FadingListDomain() override { disconnect_all(); }

    uint16_t GetClassId() const override { return 0x4567; }
    const std::string& GetName() const override
    {
        static const std::string name = "class FadingListDomain";
        return name;
    }
    void Serialize(sl::SerialScatterGather& package) const override
    {
        package.mDomain->SerializeDynamicObject(*mList, package);
    }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        package.mDomain->DeserializeDynamicObject(mList, package);
    }

    Ptr<FadingList> mList;
};

// A domain written as the service domains are: the call lives in a base
// part, its handler and the state it changes in the most derived class,
// which has no destructor of its own.
template <class T>
class CallingPart : public sl::SerialDomain {
public:
    static constexpr uint16_t kClassId = 0x3456;

    explicit CallingPart(T* owner) : SerialDomain(DomainProperty{}, kNoRateLimit), mCall(owner, &T::HandleValue) {}

    uint16_t GetClassId() const override { return kClassId; }
    const std::string& GetName() const override
    {
        static const std::string name = "class CallingPart";
        return name;
    }
    void Serialize(sl::SerialScatterGather& package) const override
    {
        package.mDomain->SerializeStaticObject(mCall, package);
    }
    void Deserialize(sl::SerialScatterGather& package) override
    {
        package.mDomain->DeserializeStaticObject(mCall, package);
    }

    SerialRemoteCall_1<T, uint32_t> mCall;
};

class LateHandler : public CallingPart<LateHandler> {
public:
    explicit LateHandler(std::atomic<int>& calls) : CallingPart(this), mCalls(calls) {}

    void HandleValue(uint32_t& value)
    {
        mSeen.push_back(value);
        mLabels.emplace_back(64, static_cast<char>('a' + value % 26));
        ++mCalls;
    }

    std::atomic<int>& mCalls;
    std::vector<uint32_t> mSeen;
    std::vector<std::string> mLabels;
};

TEST(SerialDomainThreadTest, PackagesForAnObjectWhoseLastOwnerLetsGoFindNoObject)
{
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"to the object", {0, 0, 0, 1, 0, 0, 3, 1, 2, 3}},
        {"to its member", {0, 0, 0, 1, 0, 1, 1, 9}},
    };
    for (const auto& c : cases) {
        ServingThread peer;
        FadingListDomain receiver;
        DomainPackage state = PackageOf({0x80, 0, 0, 0, 1, 0x5A, 0x5A, 2, 7, 8});
        state->mFirstFlag = true;
        receiver.WriteEvent(state);
        ASSERT_TRUE(receiver.mList) << c.name;
        ASSERT_EQ(receiver.mList->mList.mBytes, (std::vector<uint8_t>{7, 8})) << c.name;
        // The peer's package arrives while the member's list is gone.
        DomainPackage addressed = PackageOf(c.bytes);
        receiver.mList->mList.mProbe.mOnDestroy = [&] { peer.Run([&] { receiver.WriteEvent(addressed); }); };
        receiver.mList = nullptr;
        EXPECT_EQ(addressed->mError, hx::sl_UnknownObject) << c.name;
    }
}

TEST(SerialDomainThreadTest, DomainReceivesNothingOnceItsDestructionHasBegun)
{
    ServingThread stack;
    TestSource source;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> emitted{0};
    std::thread emitter;
    // Ends the emitter however the test ends.
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner()
        {
            stop = true;
            thread.join();
        }
    } joiner{stop, emitter};
    emitter = std::thread([&] {
        const uint16_t port = CallingPart<LateHandler>::kClassId & sl::SerialScatterGather::kPortMask;
        while (!stop.load()) {
            DomainPackage state = PackageOf({});
            state->mFirstFlag = true;
            source.GetWriteEvent(port)(state);
            const uint32_t value = emitted.fetch_add(1);
            source.GetWriteEvent(port)(PackageOf({0, 0, 0, 0, 0, 1, 0, 0, static_cast<uint8_t>(value >> 8),
                                                  static_cast<uint8_t>(value)}));
            std::this_thread::yield();
        }
    });
    // Counted, the last release disconnects the domain; deleted, the
    // deletion does; held by value, its owned form's destructor does.
    const struct {
        const char* name;
        int rounds;
        std::function<std::function<void()>(std::atomic<int>&)> make;
    } holders[] = {
        {"counted", 1000,
         [&](std::atomic<int>& calls) -> std::function<void()> {
             Ptr<LateHandler> domain = hx::smart_ptr::MakePtr<LateHandler>(calls);
             EXPECT_EQ(source.ConnectSink(domain->GetPort(), *domain, stack->GetThreadInfo()), hx::NoError);
             return [domain]() mutable { domain = nullptr; };
         }},
        {"in a unique_ptr", 250,
         [&](std::atomic<int>& calls) -> std::function<void()> {
             auto domain = std::make_shared<std::unique_ptr<LateHandler>>(std::make_unique<LateHandler>(calls));
             EXPECT_EQ(source.ConnectSink((*domain)->GetPort(), **domain, stack->GetThreadInfo()), hx::NoError);
             return [domain] { domain->reset(); };
         }},
        {"deleted through its base", 250,
         [&](std::atomic<int>& calls) -> std::function<void()> {
             auto domain = std::make_shared<std::unique_ptr<CallingPart<LateHandler>>>(
                 std::make_unique<LateHandler>(calls));
             EXPECT_EQ(source.ConnectSink((*domain)->GetPort(), **domain, stack->GetThreadInfo()), hx::NoError);
             return [domain] { domain->reset(); };
         }},
        {"held by value", 1000,
         [&](std::atomic<int>& calls) -> std::function<void()> {
             auto domain = std::make_shared<std::optional<sl::OwnedDomain<LateHandler>>>();
             domain->emplace(calls);
             EXPECT_EQ(source.ConnectSink((*domain)->GetPort(), **domain, stack->GetThreadInfo()), hx::NoError);
             return [domain] { domain->reset(); };
         }},
    };
    for (const auto& holder : holders) {
        for (int round = 0; round < holder.rounds; ++round) {
            std::atomic<int> calls{0};
            std::function<void()> end = holder.make(calls);
            ASSERT_TRUE(WaitUntil([&] { return calls.load() > 0; })) << holder.name;
            end();
            const int received = calls.load();
            // Deliveries already queued to the stack thread run now, or never.
            stack.Run([] {});
            ASSERT_EQ(calls.load(), received) << holder.name << ", round " << round;
        }
    }
}

// Two domains that are each other's sinks, delivered on threads, connect
// and disconnect each other from two threads at once.
TEST(SerialDomainThreadTest, DomainsJoinedBothWaysConnectFromTwoThreadsWithoutWaitingForEachOther)
{
    // Left behind should a thread hang: the threads still use them.
    auto* deliveries = new ServingThread[2];
    auto* domains = new CallDomain[2];
    const uint16_t port = domains[0].GetPort();
    const auto joinAndPart = [&](int from) {
        CallDomain& source = domains[from];
        CallDomain& sink = domains[1 - from];
        for (int round = 0; round < 500; ++round) {
            ASSERT_EQ(source.ConnectSink(port, sink, deliveries[from]->GetThreadInfo()), hx::NoError);
            source.DisconnectSink(port, sink);
        }
    };
    if (!hx::test::RunBounded({[&] { joinAndPart(0); }, [&] { joinAndPart(1); }})) {
        ADD_FAILURE() << "connecting one way waited for connecting the other";
        return;
    }
    for (int i = 0; i < 2; ++i) {
        deliveries[i].Run([] {});
        EXPECT_EQ(domains[i].mSinks.size(), 0u);
    }
    delete[] domains;
    delete[] deliveries;
}

TEST(SerialDomainThreadTest, ReceiverOnAThreadOfItsOwnGetsTheFullStateFirstAndCallsInOrder)
{
    ServingThread thread;
    CallDomain sender;
    CallDomain receiver;
    receiver.mFirst.mValue = 0;
    std::atomic<uint32_t> handlerThread{0};
    std::atomic<int> calls{0};
    receiver.mOnCall = [&](uint32_t) {
        handlerThread = hx::threading::GetCurrentThreadNumber();
        ++calls;
    };
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), receiver, thread->GetThreadInfo()), hx::NoError);
    for (uint32_t value = 1; value <= 50; ++value) {
        ASSERT_EQ(sender.mCall.Update(-1, value), hx::NoError);
    }
    ASSERT_TRUE(WaitUntil([&] { return calls.load() == 50; }));
    uint32_t threadNumber = 0;
    std::vector<uint32_t> values;
    uint8_t first = 0;
    thread.Run([&] {
        threadNumber = hx::threading::GetCurrentThreadNumber();
        hx::threading::BasicLock guard(receiver.GetDomainLock());
        values = receiver.mValues;
        first = receiver.mFirst.mValue;
    });
    EXPECT_EQ(handlerThread.load(), threadNumber);
    EXPECT_EQ(first, 0x11);
    ASSERT_EQ(values.size(), 50u);
    for (uint32_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i], i + 1);
    }
    sender.DisconnectAll(sender.GetPort());
}

TEST(SerialDomainThreadTest, SendsFromSeveralThreadsAllArriveWhole)
{
    CallDomain sender;
    CallDomain receiver;
    RecordingSink wire;
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), receiver), hx::NoError);
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), wire), hx::NoError);
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kCalls = 200;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < kCalls; ++i) {
                EXPECT_EQ(sender.mCall.Update(-1, t * kCalls + i), hx::NoError);
            }
        });
    }
    // Meanwhile receivers come and go.
    for (int round = 0; round < 20; ++round) {
        RecordingSink passing;
        ASSERT_EQ(sender.ConnectSink(sender.GetPort(), passing), hx::NoError);
        sender.DisconnectSink(sender.GetPort(), passing);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    hx::threading::BasicLock guard(receiver.GetDomainLock());
    EXPECT_EQ(receiver.mValues.size(), kThreads * kCalls);
    std::vector<bool> seen(kThreads * kCalls);
    for (uint32_t value : receiver.mValues) {
        ASSERT_LT(value, seen.size());
        seen[value] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(kThreads * kCalls));
    EXPECT_EQ(wire.Count(), 1 + kThreads * kCalls);
}

}  // namespace
