#include "replication/SourceConnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "support/TestSinks.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerialScatterGather;
using sl::SinkConnector;
using sl::SourceConnector;
using sl::test::MaskOf;
using sl::test::PackageOf;
using sl::test::RecordingSink;
using sl::test::TestSource;

constexpr uint16_t kPort = 7;

// Three sinks on one port of a source.
struct Wiring {
    Wiring()
    {
        for (RecordingSink* sink : {&a, &b, &c}) {
            EXPECT_EQ(source.ConnectSink(kPort, *sink), hx::NoError);
        }
    }
    // The sinks that received exactly one package, cleared afterwards.
    std::set<const RecordingSink*> Reached()
    {
        std::set<const RecordingSink*> reached;
        for (RecordingSink* sink : {&a, &b, &c}) {
            EXPECT_LE(sink->Count(), 1u);
            if (sink->Count() == 1) {
                reached.insert(sink);
            }
        }
        for (RecordingSink* sink : {&a, &b, &c}) {
            sink->Clear();
        }
        return reached;
    }
    TestSource source;
    RecordingSink a, b, c;
};

TEST(SourceConnectorTest, WritesReachAllOneMaskOrNone)
{
    Wiring w;
    const Ptr<SerialScatterGather> package = PackageOf({1, 2, 3});
    SourceConnector::WriteEventType event = w.source.GetWriteEvent(kPort);
    const hx::BitArray ac = MaskOf({&w.a, &w.c});
    using Set = std::set<const RecordingSink*>;

    event(package);
    EXPECT_EQ(w.Reached(), (Set{&w.a, &w.b, &w.c})) << "no target: all";
    event(w.b.mSinkId, package);
    EXPECT_EQ(w.Reached(), (Set{&w.b}));
    event(-1, package);
    EXPECT_EQ(w.Reached(), (Set{&w.a, &w.b, &w.c}));
    event(-2, package);
    EXPECT_EQ(w.Reached(), Set{});
    event(w.c.mSinkId + 1000, package);
    EXPECT_EQ(w.Reached(), Set{}) << "an id nobody has";
    event(ac, package);
    EXPECT_EQ(w.Reached(), (Set{&w.a, &w.c}));
    event(ac, w.a.mSinkId, package);
    EXPECT_EQ(w.Reached(), (Set{&w.c})) << "the except id is skipped though its bit is set";
    event(hx::BitArray(), package);
    EXPECT_EQ(w.Reached(), Set{}) << "an empty mask";

    struct Target {
        int32_t id;
        const hx::BitArray* mask;
        Set reached;
    };
    const Target targets[] = {
        {-1, nullptr, {&w.a, &w.b, &w.c}}, {-1, &ac, {&w.a, &w.c}}, {-2, &ac, {&w.a, &w.c}},
        {-2, nullptr, {}},                 {w.b.mSinkId, &ac, {&w.b}},
    };
    for (const Target& t : targets) {
        event.mTargetId = t.id;
        event.mTargetMask = t.mask;
        event(package);
        EXPECT_EQ(w.Reached(), t.reached) << "target " << t.id << (t.mask ? " with mask" : "");
    }
}

TEST(SourceConnectorTest, SinkConnectedTwiceGetsOneCopyByIdAndTwoByAll)
{
    TestSource source;
    RecordingSink sink;
    source.ConnectSink(kPort, sink);
    source.ConnectSink(kPort, sink);
    EXPECT_EQ(source.HasReceivers(kPort), 2);
    SourceConnector::WriteEventType event = source.GetWriteEvent(kPort);
    event(sink.mSinkId, PackageOf({1}));
    EXPECT_EQ(sink.Count(), 1u);
    event(PackageOf({2}));
    EXPECT_EQ(sink.Count(), 3u);
}

TEST(SourceConnectorTest, EverySinkGetsThePackageThoughAnEarlierOneDropsTheWritersReference)
{
    // The writer's reference is what the emission hands on; a sink that lets
    // it go must not cost the sinks after it their package.
    for (int sinks : {1, 3}) {
        Wiring w;
        Ptr<SerialScatterGather> written = PackageOf({1, 2, 3});
        std::vector<RecordingSink*> connected = {&w.a, &w.b, &w.c};
        if (sinks == 1) {
            w.source.DisconnectSink(kPort, w.b);
            w.source.DisconnectSink(kPort, w.c);
            connected = {&w.a};
        }
        // Slots run in ascending receiver address.
        RecordingSink* first = *std::min_element(connected.begin(), connected.end(), std::less<>());
        first->mOnWrite = [&](Ptr<SerialScatterGather>&) { written = nullptr; };
        w.source.GetWriteEvent(kPort)(written);
        EXPECT_EQ(written, nullptr);
        size_t reached = 0;
        for (RecordingSink* sink : {&w.a, &w.b, &w.c}) {
            if (sink->Count() == 1) {
                ++reached;
                EXPECT_EQ(sink->Packages()[0]->size(), 3u);
            }
        }
        EXPECT_EQ(reached, static_cast<size_t>(sinks));
    }
}

TEST(SourceConnectorTest, EachSinkReadsAPackageOfItsOwnOverTheSameBytes)
{
    TestSource source;
    RecordingSink a, b;
    source.ConnectSink(kPort, a);
    source.ConnectSink(kPort, b);
    const Ptr<SerialScatterGather> written = PackageOf({9, 8, 7, 6});
    written->mSecondFlag = true;
    source.GetWriteEvent(kPort)(written);

    const Ptr<SerialScatterGather> got = a.Packages().at(0);
    const Ptr<SerialScatterGather> other = b.Packages().at(0);
    EXPECT_NE(got.get(), written.get());
    EXPECT_NE(got.get(), other.get());
    EXPECT_TRUE(got->mSecondFlag);
    EXPECT_EQ(got->begin().data(), written->begin().data()) << "no byte was copied";
    EXPECT_EQ(other->begin().data(), written->begin().data());
    uint8_t first = 0;
    ASSERT_TRUE(got->ReadBytes(&first, 1));
    EXPECT_EQ(first, 9);
    EXPECT_EQ(got->size(), 3u);
    EXPECT_EQ(other->size(), 4u) << "reading one sink's package leaves the others";
    EXPECT_EQ(written->size(), 4u);
}

// A writer that lets its package go hands the object itself to a lone sink
// that runs on the writing thread; any other holder, another sink or a sink
// that does not run on the writing thread gets a copy.
TEST(SourceConnectorTest, HandedOverPackageGoesAsItIsOnlyToALoneSinkWithTheSoleReference)
{
    struct Case {
        const char* name;
        int sinks;
        bool handOver;
        bool otherHolder;
        bool itself;
    };
    const Case cases[] = {
        {"lone sink, sole reference", 1, true, false, true},
        {"lone sink, another holder", 1, true, true, false},
        {"lone sink, plain write", 1, false, false, false},
        {"three sinks", 3, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wiring w;
        if (c.sinks == 1) {
            w.source.DisconnectSink(kPort, w.b);
            w.source.DisconnectSink(kPort, w.c);
        }
        Ptr<SerialScatterGather> written = PackageOf({4, 5, 6});
        SerialScatterGather* const object = written.get();
        const Ptr<SerialScatterGather> other = c.otherHolder ? written : nullptr;
        if (c.handOver) {
            w.source.GetWriteEvent(kPort).HandOver(written);
        } else {
            w.source.GetWriteEvent(kPort)(written);
        }
        for (RecordingSink* sink : {&w.a, &w.b, &w.c}) {
            if (sink->Count() == 0) {
                continue;
            }
            const Ptr<SerialScatterGather> got = sink->Packages().at(0);
            EXPECT_EQ(got.get() == object, c.itself);
            EXPECT_EQ(got->size(), 3u);
            EXPECT_EQ(got->begin().data(), object->begin().data()) << "no byte was copied";
        }
    }
}

TEST(SourceConnectorTest, SinkThatTakesOverAPackageMayEmptyTheWritersPointer)
{
    TestSource source;
    RecordingSink sink;
    source.ConnectSink(kPort, sink);
    Ptr<SerialScatterGather> written = PackageOf({1});
    SerialScatterGather* const object = written.get();
    Ptr<SerialScatterGather> taken;
    sink.mOnWrite = [&](Ptr<SerialScatterGather>& package) { taken = std::move(package); };
    source.GetWriteEvent(kPort).HandOver(written);
    EXPECT_EQ(taken.get(), object);
    EXPECT_EQ(written, nullptr);

    // A write from inside the sink's own WriteEvent decides for itself: its
    // package is not the one handed over.
    RecordingSink inner;
    source.ConnectSink(kPort + 1, inner);
    const Ptr<SerialScatterGather> nested = PackageOf({2});
    sink.mOnWrite = [&](Ptr<SerialScatterGather>&) { source.GetWriteEvent(kPort + 1)(nested); };
    Ptr<SerialScatterGather> second = PackageOf({3});
    source.GetWriteEvent(kPort).HandOver(second);
    ASSERT_EQ(inner.Count(), 1u);
    EXPECT_NE(inner.Packages()[0].get(), nested.get());
}

TEST(SourceConnectorTest, StopReceiveOnlyForConnectionsRemoved)
{
    TestSource source;
    RecordingSink a, b, c;
    source.ConnectSink(kPort, a);
    source.ConnectSink(kPort, a);
    EXPECT_EQ(a.mReceiveCount.load(), 2);
    source.DisconnectSink(kPort, a);
    EXPECT_EQ(a.mReceiveCount.load(), 0);
    source.DisconnectSink(kPort, a);
    EXPECT_EQ(a.mReceiveCount.load(), 0) << "a sink that is not connected is not told";
    EXPECT_EQ(source.HasReceivers(kPort), 0);

    for (RecordingSink* sink : {&a, &b, &c}) {
        source.ConnectSink(kPort, *sink);
    }
    source.ConnectSink(kPort + 1, b);
    EXPECT_EQ(source.GetNumberConnectedSinks(), 4u);
    source.DisconnectAll(kPort);
    for (RecordingSink* sink : {&a, &c}) {
        EXPECT_EQ(sink->mReceiveCount.load(), 0);
    }
    EXPECT_EQ(b.mReceiveCount.load(), 1) << "its other port still feeds it";
    EXPECT_EQ(source.HasReceivers(kPort), 0);
    EXPECT_EQ(source.GetNumberConnectedSinks(), 1u);
}

TEST(SourceConnectorTest, DestroyedSinkLeavesItsPorts)
{
    TestSource source;
    auto sink = std::make_unique<RecordingSink>();
    source.ConnectSink(kPort, *sink);
    source.ConnectSink(kPort + 1, *sink);
    sink.reset();
    EXPECT_EQ(source.GetNumberConnectedSinks(), 0u);
    source.GetWriteEvent(kPort)(PackageOf({1}));
}

TEST(SourceConnectorTest, SinkIdMaskCollectsTheConnectedIds)
{
    TestSource source;
    RecordingSink a, b;
    hx::BitArray untouched;
    untouched.Resize(hx::Point(3, 1), false, nullptr);
    untouched.Set(1, 0);
    source.GetSinkIdMask(kPort, untouched);
    EXPECT_EQ(untouched.width(), 3) << "a port never used leaves the mask alone";

    source.ConnectSink(kPort, b);
    source.ConnectSink(kPort, a);
    hx::BitArray mask = untouched;
    source.GetSinkIdMask(kPort, mask);
    EXPECT_GE(mask.width(), std::max({3, a.mSinkId + 1, b.mSinkId + 1}));
    EXPECT_TRUE(mask.Test(a.mSinkId, 0));
    EXPECT_TRUE(mask.Test(b.mSinkId, 0));
    EXPECT_TRUE(mask.Test(1, 0)) << "bits already set stay";
}

TEST(SourceConnectorTest, DumpListsEveryPortWithItsSlotsAndFirstIdWord)
{
    TestSource source;
    EXPECT_EQ(source.HasReceivers(0x21), 0);
    RecordingSink a, b;
    source.ConnectSink(kPort, a);
    source.ConnectSink(kPort, b);
    uint32_t firstWord = 0;
    for (const RecordingSink* sink : {&a, &b}) {
        firstWord |= sink->mSinkId < 32 ? 1u << sink->mSinkId : 0;
    }
    std::ostringstream expected;
    expected << "DomainId: 0x7, connected slots: 2(0x" << std::hex << firstWord << ")\n"
             << "DomainId: 0x21, connected slots: 0(0x0)\n";
    std::ostringstream dump;
    dump << source;
    EXPECT_EQ(dump.str(), expected.str());
}

TEST(SourceConnectorTest, SourceThatOnlyConnectsMakesTheConnectionInTheSecondPhase)
{
    TestSource source;
    RecordingSink sink;
    EXPECT_EQ(source.ConnectSink_wo_Notifying(kPort, sink), hx::NoError);
    EXPECT_EQ(source.HasReceivers(kPort), 0);
    EXPECT_EQ(source.Notifying(kPort, sink), hx::NoError);
    EXPECT_EQ(source.HasReceivers(kPort), 1);
    EXPECT_EQ(sink.mReceiveCount.load(), 1);
}

using SinkIdTest = sl::test::FreshSinkIds;

TEST_F(SinkIdTest, SinksAreNumberedFromZeroInOrderOfConstruction)
{
    std::vector<std::unique_ptr<RecordingSink>> sinks;
    for (int expected = 0; expected < 12; ++expected) {
        sinks.push_back(std::make_unique<RecordingSink>());
        EXPECT_EQ(sinks.back()->mSinkId, expected);
    }
}

TEST_F(SinkIdTest, IdOfADestroyedSinkWaitsTwoSeconds)
{
    auto first = std::make_unique<RecordingSink>();
    ASSERT_EQ(first->mSinkId, 0);
    first.reset();
    sNow += 2000;
    RecordingSink early;
    EXPECT_NE(early.mSinkId, 0) << "a sink made at the due time gets a fresh id";
    sNow += 1;
    RecordingSink late;
    EXPECT_EQ(late.mSinkId, 0);
}

}  // namespace
