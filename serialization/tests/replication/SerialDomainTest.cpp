#include "replication/SerialDomain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "support/LoopbackDomain.h"
#include "support/TestDomains.h"
#include "support/TestSinks.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::Serial;
using sl::SerialDomain;
using sl::SerialScatterGather;
using sl::SinkConnector;
using sl::test::Bytes;
using sl::test::CallDomain;
using sl::test::Chain;
using sl::test::ExampleDomain;
using sl::test::Holder;
using sl::test::MaskOf;
using sl::test::PackageOf;
using sl::test::RecordingSink;
using Package = Ptr<SerialScatterGather>;
using ByteList = std::vector<uint8_t>;

constexpr uint64_t kNoId = Serial::kNoId;

// A full-state package with these bytes, as a peer's domain sends it.
Package FullState(const ByteList& bytes)
{
    Package package = PackageOf(bytes);
    package->mFirstFlag = true;
    return package;
}

// The sink ids of a domain's receivers as it sees them.
std::set<int> MaskIds(const SerialDomain& domain)
{
    std::set<int> ids;
    for (int id = 0; id < domain.mSinkMask.width(); ++id) {
        if (domain.mSinkMask.Test(id, 0)) {
            ids.insert(id);
        }
    }
    return ids;
}

TEST(SerialDomainTest, FullStateNumbersMembersInWriteOrderOnBothSides)
{
    CallDomain sender;
    CallDomain receiver;
    receiver.mFirst.mValue = 0;
    receiver.mSecond.mValue = 0;
    RecordingSink wire;
    const uint16_t port = sender.GetPort();
    ASSERT_EQ(port, 0x2345);
    ASSERT_EQ(sender.ConnectSink(port, wire), hx::NoError);
    ASSERT_EQ(sender.ConnectSink(port, receiver), hx::NoError);

    ASSERT_EQ(wire.Count(), 1u);
    const Package full = wire.Packages()[0];
    EXPECT_EQ(Bytes(*full), (ByteList{0x11, 0x22, 0}));
    EXPECT_TRUE(full->mFirstFlag);
    EXPECT_FALSE(full->mSecondFlag);
    EXPECT_EQ(full->mClassId, port);
    for (const CallDomain* side : {&sender, &receiver}) {
        const bool sending = side == &sender;
        const CallDomain& d = *side;
        const std::vector<const Serial*> members{&d, &d.mFirst, &d.mSecond, &d.mCall, &d.mTrigger};
        for (uint64_t id = 0; id < members.size(); ++id) {
            EXPECT_EQ(sending ? members[id]->mSendId : members[id]->mReceiveId, id) << (sending ? "sender " : "receiver ")
                                                                                    << id;
        }
    }
    EXPECT_EQ(receiver.mFirst.mValue, 0x11);
    EXPECT_EQ(receiver.mSecond.mValue, 0x22);
    EXPECT_EQ(receiver.mResets, 1);

    ASSERT_EQ(sender.mCall.Update(-1, 0xDEADBEEFu), hx::NoError);
    ASSERT_EQ(wire.Count(), 2u);
    const Package call = wire.Packages()[1];
    EXPECT_EQ(Bytes(*call), (ByteList{0, 0, 0, 0, 0, 3, 0xEF, 0xBE, 0xAD, 0xDE}));
    EXPECT_FALSE(call->mFirstFlag);
    EXPECT_EQ(receiver.mValues, std::vector<uint32_t>{0xDEADBEEF});
}

TEST(SerialDomainTest, WorkedExampleOfADynamicObject)
{
    ExampleDomain sender;
    sender.mHeld = new Holder(&sender, 0xBB);
    ExampleDomain receiver;
    receiver.mA.mValue = 0;
    RecordingSink wire;
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), wire), hx::NoError);
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), receiver), hx::NoError);

    EXPECT_EQ(Bytes(*wire.Packages().at(0)), (ByteList{0xAA, 0x80, 0, 0, 0, 1, 0x12, 0x34, 0xBB}));
    EXPECT_EQ(sender.mA.mSendId, 1u);
    EXPECT_EQ(sender.mHeld->mSendId, 0x10000u);
    EXPECT_EQ(sender.mHeld->mInner.mSendId, 0x10001u);
    EXPECT_EQ(sender.mShow.mSendId, 2u);

    ASSERT_TRUE(receiver.mHeld);
    EXPECT_EQ(receiver.mHeld->mDomain, &receiver);
    EXPECT_EQ(receiver.mHeld->mInner.mValue, 0xBB);
    EXPECT_EQ(receiver.mA.mValue, 0xAA);
    EXPECT_EQ(receiver.mA.mReceiveId, 1u);
    EXPECT_EQ(receiver.mHeld->mReceiveId, 0x10000u);
    EXPECT_EQ(receiver.mHeld->mInner.mReceiveId, 0x10001u);
    EXPECT_EQ(receiver.mShow.mReceiveId, 2u);

    // Known to the peers now: a call writes the short form; a new receiver's
    // full state has the header again.
    sender.DisconnectSink(sender.GetPort(), receiver);
    ASSERT_EQ(sender.mShow.Update(-1, sender.mHeld), hx::NoError);
    EXPECT_EQ(Bytes(*wire.Packages().at(1)), (ByteList{0, 0, 0, 0, 0, 2, 0x00, 0xBB}));
    RecordingSink late;
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), late), hx::NoError);
    EXPECT_EQ(Bytes(*late.Packages().at(0)), (ByteList{0xAA, 0x80, 0, 0, 0, 1, 0x12, 0x34, 0xBB}));

    // After the last receiver has gone the object takes a new root.
    sender.DisconnectAll(sender.GetPort());
    EXPECT_EQ(sender.mHeld->mSendId, kNoId);
    EXPECT_EQ(sender.mHeld->mInner.mSendId, kNoId);
    EXPECT_EQ(sender.mA.mSendId, 1u) << "the domain's own members keep their ids";
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), late), hx::NoError);
    EXPECT_EQ(Bytes(*late.Packages().at(1)), (ByteList{0xAA, 0x80, 0, 0, 0, 2, 0x12, 0x34, 0xBB}));
    EXPECT_EQ(sender.mHeld->mInner.mSendId, 0x20001u);
}

TEST(SerialDomainTest, SendsFailWithoutReceiversOrIds)
{
    CallDomain sender;
    EXPECT_EQ(sender.mCall.Update(-1, 1u), hx::sl_ConnectionClosed);
    EXPECT_EQ(sender.Send(sender), hx::sl_WrongState);
    EXPECT_EQ(sender.mSendId, kNoId) << "nothing was numbered";
    EXPECT_EQ(sender.mFirst.mSendId, kNoId);
    EXPECT_EQ(hx::sl_WrongState, 0x20003);

    RecordingSink wire;
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), wire), hx::NoError);
    sender.DisconnectSink(sender.GetPort(), wire);
    EXPECT_EQ(sender.mCall.Update(-1, 2u), hx::sl_WrongState);
    EXPECT_EQ(wire.Count(), 1u);

    Holder loose(&sender);
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), wire), hx::NoError);
    hx::test::LogCapture log;
    EXPECT_EQ(sender.Send(loose), hx::sl_WrongState) << "an object the domain never wrote has no id";
    EXPECT_EQ(log.count(), 1);
}

class SinkEvents : public hx::delegate::comfort::CallBack {
public:
    void Added(SinkConnector* sink) { mEvents.push_back({'+', sink->mSinkId}); }
    void Removed(SinkConnector* sink) { mEvents.push_back({'-', sink->mSinkId}); }
    std::vector<std::pair<char, int>> mEvents;
};

TEST(SerialDomainTest, NewReceiverGetsTheFullStateAlone)
{
    CallDomain sender;
    RecordingSink first, second;
    SinkEvents events;
    sender.mSinkAddedEvent.connect(&events, &SinkEvents::Added);
    sender.mSinkRemovedEvent.connect(&events, &SinkEvents::Removed);
    std::vector<std::set<SinkConnector*>> sinksSeen;
    std::vector<std::set<int>> masksSeen;
    sender.mTrigger.mOnSerialize = [&] {
        sinksSeen.push_back(sender.mSinks);
        masksSeen.push_back(MaskIds(sender));
    };

    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), first), hx::NoError);
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), second), hx::NoError);
    EXPECT_EQ(first.Count(), 1u) << "the second connect sends nothing to the first";
    EXPECT_EQ(second.Count(), 1u);
    ASSERT_EQ(sinksSeen.size(), 2u);
    EXPECT_EQ(sinksSeen[1], std::set<SinkConnector*>{&second});
    EXPECT_EQ(masksSeen[1], std::set<int>{second.mSinkId});
    EXPECT_EQ(sender.mSinks, (std::set<SinkConnector*>{&first, &second}));
    EXPECT_EQ(MaskIds(sender), (std::set<int>{first.mSinkId, second.mSinkId}));
    EXPECT_EQ(sender.mStartSends, 1);
    EXPECT_EQ(first.mReceiveCount.load(), 1);

    ASSERT_EQ(sender.mCall.Update(-1, 5u), hx::NoError);
    EXPECT_EQ(first.Count(), 2u);
    EXPECT_EQ(second.Count(), 2u);

    sender.DisconnectSink(sender.GetPort(), first);
    EXPECT_EQ(sender.mStopSends, 0);
    sender.DisconnectSink(sender.GetPort(), second);
    EXPECT_EQ(sender.mStopSends, 1);
    EXPECT_TRUE(sender.mSinks.empty());
    EXPECT_TRUE(MaskIds(sender).empty());
    EXPECT_EQ(first.mReceiveCount.load(), 0);

    hx::test::LogCapture log;
    sender.DisconnectSink(sender.GetPort(), second);
    EXPECT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("try to disconnect an not connected service: 0x2345"), std::string::npos);
    EXPECT_EQ(sender.mStopSends, 1);
    EXPECT_EQ(second.mReceiveCount.load(), 0);
    EXPECT_EQ(events.mEvents, (std::vector<std::pair<char, int>>{{'+', first.mSinkId},
                                                                  {'+', second.mSinkId},
                                                                  {'-', first.mSinkId},
                                                                  {'-', second.mSinkId}}));
}

TEST(SerialDomainTest, OtherPortsAreRefusedOrIgnored)
{
    CallDomain sender;
    RecordingSink wire;
    hx::test::LogCapture log;
    EXPECT_EQ(sender.ConnectSink(sender.GetPort() + 1, wire), hx::hx_WrongParameter);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(wire.Count(), 0u);
    EXPECT_EQ(sender.mStartSends, 0);

    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), wire), hx::NoError);
    sender.DisconnectSink(sender.GetPort() + 1, wire);
    sender.DisconnectAll(sender.GetPort() + 1);
    EXPECT_EQ(sender.mSinks.size(), 1u);
    sender.DisconnectAll(sender.GetPort());
    EXPECT_TRUE(sender.mSinks.empty());
    EXPECT_EQ(sender.HasReceivers(sender.GetPort()), 0);
}

using SerialDomainSinkIdTest = sl::test::FreshSinkIds;

TEST_F(SerialDomainSinkIdTest, MaskGrowsSixteenBeyondANewSinksId)
{
    CallDomain sender;
    std::vector<std::unique_ptr<RecordingSink>> sinks;
    while (sinks.empty() || sinks.back()->mSinkId < 40) {
        sinks.push_back(std::make_unique<RecordingSink>());
    }
    ASSERT_EQ(sinks.back()->mSinkId, 40);
    EXPECT_EQ(sender.mSinkMask.width(), 0);
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), *sinks.back()), hx::NoError);
    EXPECT_EQ(sender.mSinkMask.width(), 56);
    EXPECT_EQ(sender.mSinkMask.height(), 1);
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), *sinks.front()), hx::NoError);
    EXPECT_EQ(sender.mSinkMask.width(), 56);
}

TEST(SerialDomainTest, SendsReachTheirTargetsAndNestedSendsKeepTheirOwn)
{
    CallDomain sender;
    RecordingSink a, b, c;
    for (RecordingSink* sink : {&a, &b, &c}) {
        ASSERT_EQ(sender.ConnectSink(sender.GetPort(), *sink), hx::NoError);
        sink->Clear();
    }
    auto counts = [&] {
        std::vector<size_t> n{a.Count(), b.Count(), c.Count()};
        for (RecordingSink* sink : {&a, &b, &c}) {
            sink->Clear();
        }
        return n;
    };

    ASSERT_EQ(sender.mCall.Update(b.mSinkId, 1u), hx::NoError);
    EXPECT_EQ(counts(), (std::vector<size_t>{0, 1, 0}));
    const uint32_t value = 2;
    sender.mCall.mArgs = {&value};
    ASSERT_EQ(sender.Send(sender.mCall, MaskOf({&a, &c})), hx::NoError);
    EXPECT_EQ(counts(), (std::vector<size_t>{1, 0, 1}));

    // Inside the send to a, a call to b; then inside a send to all, a call to
    // c by a mask that is gone before the packages leave.
    sender.mTrigger.mOnSerialize = [&] { EXPECT_EQ(sender.mCall.Update(b.mSinkId, 3u), hx::NoError); };
    ASSERT_EQ(sender.Send(sender.mTrigger, a.mSinkId), hx::NoError);
    EXPECT_EQ(counts(), (std::vector<size_t>{1, 1, 0}));
    sender.mTrigger.mOnSerialize = [&] {
        const hx::BitArray onlyC = MaskOf({&c});
        sender.mCall.mArgs = {&value};
        EXPECT_EQ(sender.Send(sender.mCall, onlyC), hx::NoError);
    };
    ASSERT_EQ(sender.Send(sender.mTrigger), hx::NoError);
    EXPECT_EQ(Bytes(*c.Packages().at(0)), (ByteList{0, 0, 0, 0, 0, 4})) << "the outer package leaves first";
    EXPECT_EQ(Bytes(*c.Packages().at(1)), (ByteList{0, 0, 0, 0, 0, 3, 2, 0, 0, 0}));
    EXPECT_EQ(counts(), (std::vector<size_t>{1, 1, 2}));
}

// A domain of a member, a trigger and a member after it (ids 1 to 3).
class TriggeredDomain : public SerialDomain {
public:
    TriggeredDomain()
        : SerialDomain(DomainProperty{}, kNoRateLimit), mBefore(this, 0x11), mTrigger(this), mAfter(this, 0x22)
    {
    }
    ~TriggeredDomain() override { disconnect_all(); }

    uint16_t GetClassId() const override { return 0x3456; }
    const std::string& GetName() const override
    {
        static const std::string name = "class TriggeredDomain";
        return name;
    }
    void Serialize(SerialScatterGather& package) const override
    {
        for (const Serial* member : {static_cast<const Serial*>(&mBefore), static_cast<const Serial*>(&mTrigger),
                                     static_cast<const Serial*>(&mAfter)}) {
            package.mDomain->SerializeStaticObject(*member, package);
        }
    }
    void Deserialize(SerialScatterGather& package) override
    {
        for (Serial* member : {static_cast<Serial*>(&mBefore), static_cast<Serial*>(&mTrigger),
                               static_cast<Serial*>(&mAfter)}) {
            package.mDomain->DeserializeStaticObject(*member, package);
        }
    }

    sl::test::ByteMember mBefore;
    sl::test::Trigger mTrigger;
    sl::test::ByteMember mAfter;
};

TEST(SerialDomainTest, ANestedSendLeavesTheNumberingOfTheStateBeingWritten)
{
    TriggeredDomain sender;
    TriggeredDomain receiver;
    // While its state is written, the domain sends a member it has just numbered.
    sender.mTrigger.mOnSerialize = [&] { EXPECT_EQ(sender.Send(sender.mBefore), hx::NoError); };
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), receiver), hx::NoError);
    EXPECT_EQ(sender.mAfter.mSendId, 3u);
    EXPECT_EQ(receiver.mAfter.mReceiveId, 3u);

    sender.mTrigger.mOnSerialize = nullptr;
    sender.mAfter.mValue = 0x33;
    ASSERT_EQ(sender.Send(sender.mAfter), hx::NoError);
    EXPECT_EQ(receiver.mAfter.mValue, 0x33) << "the receiver finds the member by the sender's id";
}

TEST(SerialDomainTest, PackageThatCannotBeWrittenIsDroppedAndItsNumberingUndone)
{
    CallDomain sender;
    sender.mChain = new Chain(&sender, 1);
    sender.mChain->mNext = new Chain(&sender, 2);
    sender.mChain->mNext->mFail = true;
    RecordingSink wire;
    SinkEvents events;
    sender.mSinkAddedEvent.connect(&events, &SinkEvents::Added);
    sender.mSinkRemovedEvent.connect(&events, &SinkEvents::Removed);
    EXPECT_EQ(sender.ConnectSink(sender.GetPort(), wire), hx::hx_WrongParameter);
    EXPECT_EQ(wire.Count(), 0u);
    EXPECT_TRUE(sender.mSinks.empty());
    EXPECT_EQ(sender.HasReceivers(sender.GetPort()), 0);
    EXPECT_EQ(sender.mStartSends, 0);
    EXPECT_EQ(events.mEvents.size(), 2u);
    EXPECT_EQ(sender.mChain->mSendId, kNoId);
    EXPECT_EQ(sender.mChain->mNext->mSendId, kNoId);

    // A nested send that fails drops only its own package.
    sender.mChain->mNext->mFail = false;
    hx::test::LogCapture log;
    sender.mTrigger.mOnSerialize = [&] { EXPECT_EQ(sender.mCall.Update(-1), hx::hx_WrongParameter); };
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), wire), hx::NoError);
    EXPECT_EQ(log.count(), 1);
    ASSERT_EQ(wire.Count(), 1u);
    const uint16_t chainId = Chain::Chain_fullId.mClassId;
    const uint8_t hi = static_cast<uint8_t>(chainId >> 8);
    const uint8_t lo = static_cast<uint8_t>(chainId);
    EXPECT_EQ(Bytes(*wire.Packages()[0]),
              (ByteList{0x11, 0x22, 1, 0x80, 0, 0, 0, 3, hi, lo, 1, 1, 0x80, 0, 0, 0, 4, hi, lo, 2, 0}))
        << "roots are not given twice";
}

TEST(SerialDomainTest, ReceiverDropsPackagesItCannotRead)
{
    CallDomain sender;
    CallDomain receiver;
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), receiver), hx::NoError);
    struct Case {
        const char* name;
        ByteList bytes;
        hx::ErrorID error;
    };
    const Case cases[] = {
        {"no room for an id", {0, 0, 3}, hx::sl_DataContentError},
        {"an id nobody has", {0, 0, 0, 0, 0, 0x63, 1, 0, 0, 0}, hx::sl_UnknownObject},
        {"a root nobody has", {0, 0, 0, 1, 0, 0}, hx::sl_UnknownObject},
        {"a call cut short", {0, 0, 0, 0, 0, 3, 1, 0}, hx::sl_DataContentError},
    };
    for (const Case& c : cases) {
        Package package = PackageOf(c.bytes);
        hx::test::LogCapture log;
        receiver.WriteEvent(package);
        EXPECT_EQ(package->mError, c.error) << c.name;
        EXPECT_EQ(log.count(), 1) << c.name;
        EXPECT_TRUE(receiver.mValues.empty()) << c.name;
        EXPECT_FALSE(receiver.mReceiveCallArguments) << c.name;
    }
    Package good = PackageOf({0, 0, 0, 0, 0, 3, 9, 0, 0, 0});
    receiver.WriteEvent(good);
    EXPECT_EQ(receiver.mValues, std::vector<uint32_t>{9}) << "the domain reads on after bad packages";
}

TEST(SerialDomainTest, BadDynamicObjectReferencesAreDroppedWithTheirObjects)
{
    struct Case {
        const char* name;
        ByteList bytes;
        hx::ErrorID error;
    };
    const Case cases[] = {
        {"a class nobody creates", {0xAA, 0x80, 0, 0, 0, 1, 0x43, 0x21, 0xBB}, hx::sl_UnknownType},
        {"the domain's own root", {0xAA, 0x80, 0, 0, 0, 0, 0x12, 0x34, 0xBB}, hx::sl_DataContentError},
        {"a header cut short", {0xAA, 0x80, 0, 0, 0}, hx::sl_DataContentError},
        {"a state cut short", {0xAA, 0x80, 0, 0, 0, 1, 0x12, 0x34}, hx::sl_DataContentError},
        {"the short form with nothing to read into", {0xAA, 0x00, 0xBB}, hx::sl_DataContentError},
    };
    for (const Case& c : cases) {
        ExampleDomain receiver;
        Package package = FullState(c.bytes);
        hx::test::LogCapture log;
        receiver.WriteEvent(package);
        EXPECT_EQ(package->mError, c.error) << c.name;
        EXPECT_EQ(log.count(), 1) << c.name;
        EXPECT_FALSE(receiver.mHeld) << c.name;
        EXPECT_EQ(receiver.EraseObj(&receiver.mA), 1) << c.name << ": the member before the fault was read";
    }

    ExampleDomain receiver;
    receiver.mHeld = new Holder(&receiver, 1);
    Package known = FullState({0xAA, 0x00, 0xCC});
    receiver.WriteEvent(known);
    EXPECT_EQ(known->mError, hx::NoError);
    EXPECT_EQ(receiver.mHeld->mInner.mValue, 0xCC) << "the short form reads into the object held";
}

// A bad object under the root of one the receiver holds leaves that object
// its ids: packages addressed to it still reach it.
TEST(SerialDomainTest, ABadObjectUnderAHeldRootLeavesTheHeldObjectItsIds)
{
    const uint16_t chainId = Chain::Chain_fullId.mClassId;
    struct Case {
        const char* name;
        ByteList bytes;
        hx::ErrorID error;
    };
    const Case cases[] = {
        {"a state cut short", {0xAA, 0x80, 0, 0, 0, 1, 0x12, 0x34}, hx::sl_DataContentError},
        {"an object of another class",
         {0xAA, 0x80, 0, 0, 0, 1, static_cast<uint8_t>(chainId >> 8), static_cast<uint8_t>(chainId), 0x5A, 0},
         hx::sl_DataContentError},
    };
    for (const Case& c : cases) {
        ExampleDomain receiver;
        Package first = FullState({0xAA, 0x80, 0, 0, 0, 1, 0x12, 0x34, 0xBB});
        receiver.WriteEvent(first);
        const Ptr<Holder> held = receiver.mHeld;
        ASSERT_TRUE(held) << c.name;

        Package bad = FullState(c.bytes);
        hx::test::LogCapture log;
        receiver.WriteEvent(bad);
        EXPECT_EQ(bad->mError, c.error) << c.name;
        EXPECT_EQ(receiver.mHeld, held) << c.name;
        EXPECT_EQ(held->mReceiveId, 0x10000u) << c.name;
        EXPECT_EQ(held->mInner.mReceiveId, 0x10001u) << c.name;

        Package member = PackageOf({0, 0, 0, 1, 0, 1, 0xDD});
        receiver.WriteEvent(member);
        EXPECT_EQ(member->mError, hx::NoError) << c.name;
        EXPECT_EQ(held->mInner.mValue, 0xDD) << c.name;
        Package root = PackageOf({0, 0, 0, 1, 0, 0, 0xEE});
        receiver.WriteEvent(root);
        EXPECT_EQ(root->mError, hx::NoError) << c.name;
        EXPECT_EQ(held->mInner.mValue, 0xEE) << c.name;
    }
}

// A new chain link with its root, value and whether another link follows.
void AppendChainLink(ByteList& bytes, uint32_t root, uint8_t value, bool more)
{
    const uint16_t chainId = Chain::Chain_fullId.mClassId;
    const ByteList link{0x80,
                        static_cast<uint8_t>(root >> 24),
                        static_cast<uint8_t>(root >> 16),
                        static_cast<uint8_t>(root >> 8),
                        static_cast<uint8_t>(root),
                        static_cast<uint8_t>(chainId >> 8),
                        static_cast<uint8_t>(chainId),
                        value,
                        static_cast<uint8_t>(more ? 1 : 0)};
    bytes.insert(bytes.end(), link.begin(), link.end());
}

TEST(SerialDomainTest, DeeplyNestedObjectsAreRefused)
{
    CallDomain receiver;
    ByteList bytes{0x11, 0x22, 1};
    const uint16_t chainId = Chain::Chain_fullId.mClassId;
    for (uint32_t root = 1; root <= 2 * SerialDomain::kMaxNesting; ++root) {
        AppendChainLink(bytes, root, static_cast<uint8_t>(root), true);
    }
    Package package = FullState(bytes);
    hx::test::LogCapture log;
    receiver.WriteEvent(package);
    EXPECT_EQ(package->mError, hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);
    EXPECT_FALSE(receiver.mChain);

    Package shallow = FullState({0x11, 0x22, 1, 0x80, 0, 0, 0, 7, static_cast<uint8_t>(chainId >> 8),
                                 static_cast<uint8_t>(chainId), 0x5A, 0});
    receiver.WriteEvent(shallow);
    EXPECT_EQ(shallow->mError, hx::NoError);
    ASSERT_TRUE(receiver.mChain) << "created through the class registry";
    EXPECT_EQ(receiver.mChain->mValue, 0x5A);
    EXPECT_EQ(receiver.mChain->mReceiveId, 0x70000u);
}

// Links a peer built package by package, each under the nesting bound,
// are nested as deeply when a later package reads them as known objects.
TEST(SerialDomainTest, DeepNestingThroughKnownObjectsIsRefused)
{
    CallDomain receiver;
    const auto link = [](ByteList& bytes, uint32_t root, bool more) { AppendChainLink(bytes, root, 1, more); };
    // Each package hangs links under the last one, within the bound.
    constexpr uint32_t kPerPackage = SerialDomain::kMaxNesting - 1;
    constexpr uint32_t kPackages = 200;
    ByteList first{0x11, 0x22, 1};
    link(first, 1, false);
    Package start = FullState(first);
    receiver.WriteEvent(start);
    ASSERT_EQ(start->mError, hx::NoError);
    uint32_t tail = 1;
    for (uint32_t p = 0; p < kPackages; ++p) {
        ByteList bytes{static_cast<uint8_t>(tail >> 24), static_cast<uint8_t>(tail >> 16),
                       static_cast<uint8_t>(tail >> 8), static_cast<uint8_t>(tail), 0, 0, 1, 1};
        for (uint32_t i = 1; i <= kPerPackage; ++i) {
            link(bytes, tail + i, i < kPerPackage);
        }
        Package package = PackageOf(bytes);
        receiver.WriteEvent(package);
        ASSERT_EQ(package->mError, hx::NoError) << "package " << p;
        tail += kPerPackage;
    }
    std::vector<Ptr<Chain>> links;
    for (Ptr<Chain> next = receiver.mChain; next; next = next->mNext) {
        links.push_back(next);
    }
    ASSERT_EQ(links.size(), size_t{tail});

    // The whole chain again, every link a known object.
    ByteList known{0x11, 0x22, 1};
    for (uint32_t i = 1; i <= tail; ++i) {
        known.insert(known.end(), {0, 2, static_cast<uint8_t>(i < tail ? 1 : 0)});
    }
    Package walk = FullState(known);
    hx::test::LogCapture log;
    receiver.WriteEvent(walk);
    EXPECT_EQ(walk->mError, hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(receiver.mChain.get(), links.front().get()) << "the known chain stays";

    // Let go link by link, not as one deep release.
    receiver.mChain = nullptr;
    for (Ptr<Chain>& each : links) {
        each->mNext = nullptr;
    }
}

TEST(SerialDomainTest, LaterObjectUnderAnIdReplacesTheEarlierOne)
{
    ExampleDomain receiver;
    Package first = FullState({0xAA, 0x80, 0, 0, 0, 1, 0x12, 0x34, 0xBB});
    receiver.WriteEvent(first);
    Ptr<Holder> earlier = receiver.mHeld;
    ASSERT_TRUE(earlier);
    Package again = FullState({0xAA, 0x80, 0, 0, 0, 1, 0x12, 0x34, 0xCC});
    receiver.WriteEvent(again);
    ASSERT_TRUE(receiver.mHeld);
    EXPECT_NE(receiver.mHeld.get(), earlier.get());
    EXPECT_EQ(earlier->mReceiveId, kNoId);
    EXPECT_EQ(earlier->mInner.mReceiveId, kNoId);
    earlier = nullptr;

    // The member of the later object is found by its id.
    Package addressed = PackageOf({0, 0, 0, 1, 0, 1, 0xDD});
    receiver.WriteEvent(addressed);
    EXPECT_EQ(addressed->mError, hx::NoError);
    EXPECT_EQ(receiver.mHeld->mInner.mValue, 0xDD);
}

TEST(SerialDomainTest, ErasingFollowsTheIdMaps)
{
    ExampleDomain sender;
    sender.mHeld = new Holder(&sender, 1);
    EXPECT_EQ(sender.EraseObj(&sender), 0);
    EXPECT_EQ(sender.EraseObj(sender.mHeld.get()), 0) << "no ids yet";
    RecordingSink wire;
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), wire), hx::NoError);
    EXPECT_EQ(sender.EraseObj(&sender), 0);
    EXPECT_EQ(sender.mSendId, 0u);
    EXPECT_EQ(sender.EraseObj(sender.mHeld.get()), 1);
    EXPECT_EQ(sender.mHeld->mSendId, kNoId);
    EXPECT_EQ(sender.EraseObj(sender.mHeld.get()), 0);
    EXPECT_EQ(sender.EraseObj(&sender.mA), 0) << "a member of the domain's own tree is in no send map";
    EXPECT_EQ(sender.mA.mSendId, kNoId);
}

TEST(SerialDomainTest, ObjectsOutlivingTheirDomainAreLetGo)
{
    Ptr<Holder> kept;
    {
        ExampleDomain receiver;
        Package package = FullState({0xAA, 0x80, 0, 0, 0, 1, 0x12, 0x34, 0xBB});
        receiver.WriteEvent(package);
        kept = receiver.mHeld;
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->mDomain, nullptr);
    EXPECT_EQ(kept->mReceiveId, kNoId);
}

// Objects made for a domain that holds no id of them when it goes are let
// go too, and end later without touching it.
TEST(SerialDomainTest, ObjectsWithoutIdsOutlivingTheirDomainAreLetGo)
{
    struct Case {
        const char* name;
        // Leaves the domain with an object made for it that it does not number.
        std::function<Ptr<Holder>(ExampleDomain&)> make;
    };
    const Case cases[] = {
        {"made for the domain, never written", [](ExampleDomain& domain) { return Ptr<Holder>(new Holder(&domain)); }},
        {"replaced under its id by a later object",
         [](ExampleDomain& domain) {
             Package first = FullState({0xAA, 0x80, 0, 0, 0, 1, 0x12, 0x34, 0xBB});
             domain.WriteEvent(first);
             Ptr<Holder> earlier = domain.mHeld;
             Package again = FullState({0xAA, 0x80, 0, 0, 0, 1, 0x12, 0x34, 0xCC});
             domain.WriteEvent(again);
             return earlier;
         }},
        {"erased when its last receiver left",
         [](ExampleDomain& domain) {
             domain.mHeld = new Holder(&domain, 1);
             RecordingSink wire;
             EXPECT_EQ(domain.ConnectSink(domain.GetPort(), wire), hx::NoError);
             domain.DisconnectSink(domain.GetPort(), wire);
             return domain.mHeld;
         }},
    };
    for (const Case& c : cases) {
        auto domain = std::make_unique<ExampleDomain>();
        Ptr<Holder> kept = c.make(*domain);
        ASSERT_TRUE(kept) << c.name;
        EXPECT_EQ(kept->mSendId, kNoId) << c.name;
        EXPECT_EQ(kept->mReceiveId, kNoId) << c.name;
        domain.reset();
        EXPECT_EQ(kept->mDomain, nullptr) << c.name;
        EXPECT_EQ(kept->mInner.mDomain, nullptr) << c.name;
        EXPECT_EQ(kept->GetDomainLock(), nullptr) << c.name;
    }
}

TEST(SerialDomainTest, PrintsItsNamePortCreatorsAndConnections)
{
    CallDomain domain;
    domain.mClassCreators[Holder::kClassId] = &Holder::Create;
    RecordingSink a, b;
    ASSERT_EQ(domain.ConnectSink(domain.GetPort(), a), hx::NoError);
    ASSERT_EQ(domain.ConnectSink(domain.GetPort(), b), hx::NoError);
    sl::test::TestSource stack;
    ASSERT_EQ(stack.ConnectSink(domain.GetPort(), domain), hx::NoError);
    std::ostringstream printed;
    printed << domain;
    EXPECT_EQ(printed.str(),
              "Domain: class CallDomain, id: 9029, known serial class creators: 1\n"
              "  incoming cons: 1, outgoing cons: 2\n");
}

TEST(SerialDomainTest, PendingBytesFollowTheDomainsRate)
{
    CallDomain modelled(0x2345, 1);
    EXPECT_EQ(modelled.GetOutgoingBandwidth(), (std::pair<uint32_t, uint32_t>{1, 1000}));
    hx::test::LogCapture log;
    Package package = PackageOf({0, 0, 0, 0, 0, 0x63, 1});
    modelled.WriteEvent(package);
    EXPECT_EQ(modelled.GetPendingBytes(sl::PriorityLevel{3}), 7u) << "counted before it is read; due in seconds";

    CallDomain plain;
    EXPECT_EQ(plain.GetOutgoingBandwidth(), (std::pair<uint32_t, uint32_t>{1000000, 1000}));
    plain.WriteEvent(package);
    EXPECT_EQ(plain.GetPendingBytes(sl::PriorityLevel{0}), 0u);
}

TEST(SerialDomainTest, PackagesTravelAtTheirObjectsLevel)
{
    CallDomain sender;
    sender.mTransportProperties->SetPriority(5);
    RecordingSink wire;
    ASSERT_EQ(sender.ConnectSink(sender.GetPort(), wire), hx::NoError);
    sender.mCall.mTransportProperties->SetPriority(7);
    ASSERT_EQ(sender.mCall.Update(-1, 1u), hx::NoError);
    EXPECT_EQ(wire.Packages().at(0)->GetPriority(), 5);
    EXPECT_EQ(wire.Packages().at(1)->GetPriority(), 7);
}

TEST(SerialDomainTest, RegisteredClassesAreCreatedByTheDomainsCreatorsFirst)
{
    ExampleDomain domain;
    const uint16_t chainId = Chain::Chain_fullId.mClassId;
    Ptr<Serial> chain(Serial::CreateObject({5, chainId}, &domain));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->GetClassId(), chainId);
    EXPECT_EQ(chain->mDomain, &domain);
    domain.mClassCreators[chainId] = &Holder::Create;
    Ptr<Serial> own(Serial::CreateObject({5, chainId}, &domain));
    EXPECT_EQ(own->GetClassId(), Holder::kClassId);
    EXPECT_EQ(Serial::CreateObject({5, 0x7777}, &domain), nullptr);
    EXPECT_EQ(Serial::CreateObject({5, 0x7777}, &domain), nullptr);
    EXPECT_EQ(Serial::GetClassId2Object().count(0x7777), 0u);
}

}  // namespace
