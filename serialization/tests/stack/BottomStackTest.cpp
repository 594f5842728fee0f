#include "stack/BottomStack.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <tuple>
#include <vector>

#include "LogCapture.h"
#include "stack/StackTestSupport.h"
#include "support/TestSinks.h"

namespace stack_test {

using hx::smart_ptr::Ptr;
using sl::ClassVersion;
using sl::ClassVersionList;
using sl::ControlConnector;
using sl::SerialScatterGather;
using sl::test::PassLayer;
using sl::test::RecordingSink;
using sl::test::ScriptedLayer;
using sl::test::SignalRecorder;
using Package = Ptr<SerialScatterGather>;

using StackTest = sl::test::StackFixture<>;

std::vector<uint16_t> ClassIds(const std::vector<ClassVersion>& list)
{
    std::vector<uint16_t> ids;
    for (const ClassVersion& version : list) {
        ids.push_back(version.mClassId);
    }
    return ids;
}

// ---- construction, states and waits

TEST_F(StackTest, NewStackIsClosedWithDefaultLevelAndNoTraffic)
{
    EXPECT_TRUE(stack().IsClosed());
    EXPECT_FALSE(stack().IsListening() || stack().IsAccepting() || stack().IsConnecting() ||
                 stack().IsConnected() || stack().IsClosing());
    EXPECT_EQ(stack().GetMinTimeOut(), 50);
    EXPECT_EQ(stack().GetMaxTimeOut(), 180000);
    EXPECT_EQ(static_cast<sl::TransportStackPolicy<ScriptedLayer>&>(stack()).mLayerName, "BottomStack");
    EXPECT_EQ(Layer().mLayerName, "ScriptedLayer");
    EXPECT_EQ(ClassIds(stack().mVersions), ClassIds({ScriptedLayer::Version()}));
    EXPECT_TRUE(stack().mUpperVersions.empty());
    EXPECT_TRUE(stack().mPeerVersions.empty());
    EXPECT_EQ(stack().GetScheduledPackets(9), (ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().GetSentPackets(9), (ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().GetReceivedPackets(), (ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().mLastError.load(), hx::NoError);
    EXPECT_EQ(stack().GetTopSourceConnector(), static_cast<sl::SourceConnector*>(&stack()));
    EXPECT_EQ(stack().GetTopSinkConnector(), static_cast<sl::SinkConnector*>(&stack()));
    EXPECT_EQ(stack().GetBottomSourceConnector(), nullptr);
    EXPECT_EQ(stack().GetBottomSinkConnector(), nullptr);
    // The owner's reference; DeleteThis gives it back.
    EXPECT_EQ(stack().GetRefCount(), 1);
}

TEST(BottomStackChainTest, EveryLevelGetsTheStackLocksAndItsName)
{
    using Chain = PassLayer<ScriptedLayer>;
    sl::test::HandTimer timer;
    Ptr<sl::BottomStack<Chain>> stack(new sl::BottomStack<Chain>());
    auto& pass = static_cast<sl::TransportStackPolicy<ScriptedLayer>&>(*stack);
    auto& bottom = static_cast<ScriptedLayer&>(*stack);
    EXPECT_EQ(ClassIds(stack->mVersions), ClassIds({PassLayer<ScriptedLayer>::Version(), ScriptedLayer::Version()}));
    EXPECT_EQ(pass.mLayerName, "PassLayer");
    EXPECT_EQ(bottom.mLayerName, "ScriptedLayer");
    const auto& top = static_cast<const sl::TransportStackPolicy<Chain>&>(*stack);
    EXPECT_EQ(top.mLayerName, "BottomStack");
    for (const auto& [control, data, state] :
         {std::tuple{top.mControlLockRef, top.mDataLockRef, top.mStateLockRef},
          std::tuple{pass.mControlLockRef, pass.mDataLockRef, pass.mStateLockRef},
          std::tuple{bottom.mControlLockRef, bottom.mDataLockRef, bottom.mStateLockRef}}) {
        EXPECT_EQ(control, &stack->mControlLock);
        EXPECT_EQ(data, &stack->mDataLock);
        EXPECT_EQ(state, &stack->mStateLock);
    }
    // Reports of the bottom reach the frame through the pass-through level.
    ASSERT_EQ(stack->Connect(sl::CONNECTION_SETTINGS()), hx::NoError);
    bottom.ReportConnect(hx::NoError);
    EXPECT_TRUE(stack->IsConnected());
    bottom.mCloseAtOnce = true;
}

TEST_F(StackTest, SetUpperVersionsReplacesTheUpperPartOnly)
{
    const ClassVersion a(ClassVersion::SERIAL_CLASS, "class A", "$Revision: 1.1 $", "$Revision: 1.1 $");
    const ClassVersion b(ClassVersion::SERIAL_CLASS, "class B", "$Revision: 1.2 $", "$Revision: 1.1 $");
    ClassVersionList first;
    first.push_back(a);
    ClassVersionList second;
    second.push_back(b);
    stack().SetUpperVersions(first);
    stack().SetUpperVersions(second);
    EXPECT_EQ(ClassIds(stack().mVersions), ClassIds({b, ScriptedLayer::Version()}));
    EXPECT_EQ(ClassIds(stack().mUpperVersions), ClassIds({b}));
}

TEST_F(StackTest, WaitTestsTheStateFirstAndTheClockSecond)
{
    EXPECT_TRUE(stack().Wait(sl::CLOSED, 0, false));
    EXPECT_FALSE(stack().Wait(sl::CONNECTED, 0, false));
    EXPECT_TRUE(stack().Wait(std::list<sl::State>{sl::CONNECTED, sl::CLOSED}, 0, false));
    sl::test::gClockStep = 10;
    EXPECT_FALSE(stack().Wait(std::list<sl::State>{}, 50, false));
    ConnectNow();
    EXPECT_TRUE(stack().Wait(std::list<sl::State>{sl::CLOSED, sl::CONNECTED}, 0, false));
}

// ---- connect, listen and close

TEST_F(StackTest, ConnectMovesThroughConnectingToConnectedAndSignals)
{
    SignalRecorder signals;
    signals.Attach(stack());
    ASSERT_EQ(stack().Connect(mSettings), hx::NoError);
    EXPECT_TRUE(stack().IsConnecting());
    EXPECT_TRUE(signals.Seen().empty());
    Layer().ReportConnect(hx::NoError);
    EXPECT_TRUE(stack().IsConnected());
    EXPECT_EQ(stack().sl::TransportStackPolicy<ScriptedLayer>::mPreviousState.load(), sl::CONNECTING);
    EXPECT_EQ(signals.Seen(), std::vector<std::string>{"connect 0"});
    EXPECT_TRUE(stack().GetPendingEvent());
}

TEST_F(StackTest, ConnectOnAConnectedStackIsWrongState)
{
    ConnectNow();
    EXPECT_EQ(stack().Connect(mSettings), hx::sl_WrongState);
    EXPECT_EQ(stack().mLastError.load(), hx::sl_WrongState);
    EXPECT_TRUE(stack().IsConnected());
    EXPECT_EQ(Layer().mCalls, std::vector<std::string>{"Connect"});
}

TEST_F(StackTest, RefusedOperationsEmitNothingAndLeaveTheStackClosed)
{
    SignalRecorder signals;
    signals.Attach(stack());
    Layer().mConnectResult = hx::sl_WrongID;
    EXPECT_EQ(stack().Connect(mSettings), hx::sl_WrongID);
    EXPECT_TRUE(stack().IsClosed());
    EXPECT_EQ(stack().mLastError.load(), hx::sl_WrongID);
    Layer().mListenResult = hx::sl_PortNameIsBusy;
    EXPECT_EQ(stack().Listen(mSettings, 1), hx::sl_PortNameIsBusy);
    EXPECT_TRUE(stack().IsClosed());
    Layer().mAcceptResult = hx::sl_ConnectionRefused;
    EXPECT_EQ(stack().Accept(mSettings, sl::AcceptHandle(4)), hx::sl_ConnectionRefused);
    EXPECT_TRUE(stack().IsClosed());
    EXPECT_TRUE(signals.Seen().empty());
    EXPECT_EQ(Layer().mCalls, (std::vector<std::string>{"Connect", "Listen 1", "Accept 4"}));
}

TEST_F(StackTest, FailedConnectClosesWithTheReportedError)
{
    SignalRecorder signals;
    signals.Attach(stack());
    ASSERT_EQ(stack().Connect(mSettings), hx::NoError);
    Layer().ReportConnect(hx::sl_ConnectionRefused);
    EXPECT_TRUE(stack().IsClosed());
    EXPECT_EQ(stack().mLastError.load(), hx::sl_ConnectionRefused);
    EXPECT_EQ(signals.Seen(), std::vector<std::string>{"connect " + std::to_string(hx::sl_ConnectionRefused)});
}

TEST_F(StackTest, ConnectDeadlineHoldsForEachConnectAndEndsWithIt)
{
    SignalRecorder signals;
    signals.Attach(stack());
    stack().SetMaxTimeOut(1000);
    // A connect that comes up in time stays up past the deadline.
    ConnectNow();
    for (int tick = 0; tick < 200; ++tick) {
        Tick();
    }
    EXPECT_TRUE(stack().IsConnected());
    Layer().mCloseAtOnce = true;
    ASSERT_EQ(stack().Close(hx::NoError), hx::NoError);
    // The next connect has a deadline of its own, counted from its start.
    for (int tick = 0; tick < 100; ++tick) {
        Tick();
    }
    ASSERT_EQ(stack().Connect(mSettings), hx::NoError);
    for (int tick = 0; tick < 1000 / 16 - 2; ++tick) {
        Tick();
    }
    EXPECT_TRUE(stack().IsConnecting());
    hx::test::LogCapture log;
    for (int tick = 0; tick < 10; ++tick) {
        Tick();
    }
    EXPECT_TRUE(stack().IsClosed());
    EXPECT_EQ(Layer().mCalls.back(), "Close " + std::to_string(hx::sl_TimeOut));
    EXPECT_EQ(signals.Seen(), (std::vector<std::string>{"connect 0", "close 0",
                                                        "connect " + std::to_string(hx::sl_TimeOut)}));
    EXPECT_EQ(log.count(), 1);
}

TEST_F(StackTest, ListenOutcomeDependsOnModeAndError)
{
    struct Case {
        int mode;
        hx::ErrorID error;
        sl::State state;
        int logLines;
    };
    const Case cases[] = {
        {1, hx::NoError, sl::CONNECTING, 0},
        {0, hx::NoError, sl::ACCEPTING, 0},
        {2, hx::NoError, sl::ACCEPTING, 0},
        {1, hx::sl_PortNameIsBusy, sl::CLOSED, 0},
        {1, hx::sl_UserCancelsConnection, sl::CLOSED, 0},
        {0, hx::sl_ConnectionRefused, sl::CLOSED, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", error " + std::to_string(c.error));
        SignalRecorder signals;
        signals.Attach(stack());
        ASSERT_EQ(stack().Listen(mSettings, c.mode), hx::NoError);
        EXPECT_TRUE(stack().IsListening());
        hx::test::LogCapture log;
        Layer().ReportListen(c.error, "host:5938");
        EXPECT_EQ(stack().sl::TransportStackPolicy<ScriptedLayer>::mState.load(), c.state);
        EXPECT_EQ(signals.Seen(), std::vector<std::string>{"listen " + std::to_string(c.error)});
        ASSERT_EQ(log.count(), c.logLines);
        if (c.logLines == 1) {
            EXPECT_NE(log.last().find("serialization/src/BottomStack: 1124: P-T: $"), std::string::npos);
            EXPECT_NE(log.last().find(" : listening has failed, error: sl_ConnectionRefused"), std::string::npos)
                << log.last();
        }
        if (c.error == hx::NoError) {
            std::string address;
            stack().GetListenAddress(address);
            EXPECT_EQ(address, "host:5938");
            ASSERT_EQ(stack().Close(hx::NoError), hx::NoError);
            Layer().ReportClose(hx::NoError);
        }
        EXPECT_EQ(stack().mListenMode.load(), c.mode);
    }
}

// What the accept signal said.
struct AcceptRecorder : hx::delegate::comfort::CallBack {
    ~AcceptRecorder() { disconnect_all(); }
    void Accepted(hx::ErrorID error, ControlConnector*, Ptr<ControlConnector> accepted)
    {
        seen.push_back({error, accepted.get()});
    }
    std::vector<std::pair<hx::ErrorID, ControlConnector*>> seen;
};

TEST_F(StackTest, FailedAcceptingClosesTheListeningStack)
{
    AcceptRecorder accepts;
    stack().mAcceptEvent.connect(&accepts, &AcceptRecorder::Accepted);
    ASSERT_EQ(stack().Listen(mSettings, 0), hx::NoError);
    Layer().ReportListen(hx::NoError, "here");
    ASSERT_TRUE(stack().IsAccepting());
    hx::test::LogCapture log;
    Layer().ReportAccept(hx::sl_ConnectionClosed, sl::AcceptHandle::m_invalidHandle);
    EXPECT_TRUE(stack().IsClosed());
    EXPECT_EQ(stack().mLastError.load(), hx::sl_ConnectionClosed);
    ASSERT_EQ(accepts.seen.size(), 1u);
    EXPECT_EQ(accepts.seen[0], std::make_pair(hx::sl_ConnectionClosed, static_cast<ControlConnector*>(nullptr)));
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("serialization/src/BottomStack: 1168: P-T: $"), std::string::npos) << log.last();
    EXPECT_NE(log.last().find(" : accepting has failed, error: sl_ConnectionClosed"), std::string::npos);
}

TEST_F(StackTest, CloseIsHandedDownOnceAndSignalledWhenTheChainHasClosed)
{
    SignalRecorder signals;
    signals.Attach(stack());
    EXPECT_EQ(stack().Close(hx::NoError), hx::sl_WrongState);
    EXPECT_EQ(stack().mLastError.load(), hx::sl_WrongState);
    ConnectNow();
    EXPECT_EQ(stack().Close(hx::sl_UserCancelsConnection), hx::NoError);
    EXPECT_TRUE(stack().IsClosing());
    EXPECT_EQ(stack().Close(hx::NoError), hx::sl_WrongState);
    Layer().ReportClose(hx::sl_ConnectionClosed);
    EXPECT_TRUE(stack().IsClosed());
    EXPECT_EQ(stack().sl::TransportStackPolicy<ScriptedLayer>::mPreviousState.load(), sl::CLOSING);
    EXPECT_EQ(stack().mLastError.load(), hx::sl_ConnectionClosed);
    EXPECT_EQ(signals.Seen(),
              (std::vector<std::string>{"connect 0", "close " + std::to_string(hx::sl_ConnectionClosed)}));
    EXPECT_EQ(Layer().mCalls,
              (std::vector<std::string>{"Connect", "Close " + std::to_string(hx::sl_UserCancelsConnection)}));
}

TEST_F(StackTest, CompletionsMoveTheStateWhateverItWas)
{
    ConnectNow();
    ASSERT_EQ(stack().Close(hx::NoError), hx::NoError);
    Layer().ReportConnect(hx::NoError);
    EXPECT_TRUE(stack().IsConnected());
}

TEST_F(StackTest, OpeningZeroesTheTrafficAndClosingKeepsIt)
{
    stack().StartReceive(3);
    ConnectNow();
    Package sent = MakePackage(3, 10);
    stack().WriteEvent(sent);
    Package received = MakePackage(3, 7);
    Layer().ReportRead(hx::NoError, received);
    ASSERT_EQ(stack().GetSentPackets(0), (ControlConnector::Counts{1, 10}));
    ASSERT_EQ(stack().GetReceivedPackets(), (ControlConnector::Counts{1, 7}));
    ASSERT_EQ(stack().Close(hx::NoError), hx::NoError);
    Layer().ReportClose(hx::NoError);
    EXPECT_EQ(stack().GetSentPackets(0), (ControlConnector::Counts{1, 10}));
    ASSERT_EQ(stack().Connect(mSettings), hx::NoError);
    EXPECT_EQ(stack().GetSentPackets(9), (ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().GetReceivedPackets(), (ControlConnector::Counts{0, 0}));
    // The port table stays through closing and connecting again.
    EXPECT_EQ(stack().GetPortEntry(3).first, 1);
}

// A package the layer kept when the connection closed is never reported;
// the next connection starts with empty books all the same.
TEST_F(StackTest, OpeningDropsWhatThePreviousConnectionLeftScheduled)
{
    Layer().mFinishWritesAtOnce = false;
    stack().StartReceive(3);
    ConnectNow();
    Package kept = MakePackage(3, 10);
    stack().WriteEvent(kept);
    ASSERT_EQ(stack().Close(hx::NoError), hx::NoError);
    Layer().ReportClose(hx::NoError);
    ConnectNow();
    EXPECT_EQ(stack().GetScheduledPackets(9), (ControlConnector::Counts{0, 0}));
    // The same package object written on the new connection is a new write.
    stack().WriteEvent(kept);
    EXPECT_EQ(stack().GetScheduledPackets(0), (ControlConnector::Counts{1, 10}));
    Layer().ReportWriteFinish(hx::NoError, kept);
    EXPECT_EQ(stack().GetScheduledPackets(9), (ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().GetPendingBytes(sl::PriorityLevel{9}), 0u);
    EXPECT_EQ(stack().GetSentPackets(0), (ControlConnector::Counts{1, 10}));
}

TEST_F(StackTest, PropertiesFromTheChainArePublished)
{
    SignalRecorder signals;
    signals.Attach(stack());
    std::string text = " --SetOutBandwidth 1 4000 900";
    EXPECT_EQ(Layer().ReportProperties(text), hx::NoError);
    EXPECT_EQ(signals.Seen(), std::vector<std::string>{"property  --SetOutBandwidth 1 4000 900"});
}

// ---- sinks and sources

TEST_F(StackTest, PortTableCountsStartsAndStopsPerPort)
{
    stack().StartReceive(7);
    stack().StartReceive(7);
    const auto first = stack().GetPortEntry(7);
    EXPECT_EQ(first.first, 2);
    ASSERT_TRUE(first.second);
    EXPECT_EQ(first.second->GetPriority(), 0);
    stack().StopReceive(7);
    EXPECT_EQ(stack().GetPortEntry(7).first, 1);
    EXPECT_EQ(stack().GetPortEntry(7).second.get(), first.second.get());
    stack().StopReceive(7);
    EXPECT_EQ(stack().GetPortCount(), 0u);
    stack().StartReceive(7);
    EXPECT_NE(stack().GetPortEntry(7).second.get(), first.second.get()) << "a new record";
    EXPECT_EQ(stack().mReceiveCount.load(), 1);
}

TEST_F(StackTest, StopOfAnUnknownPortIsLoggedAndChangesNoEntry)
{
    stack().StartReceive(1);
    stack().StartReceive(2);
    hx::test::LogCapture log;
    stack().StopReceive(9);
    ASSERT_EQ(log.count(), 1);
    const std::string line = log.last();
    EXPECT_EQ(line.rfind("serialization/src/BottomStack: 1669: P-T: $", 0), 0u) << line;
    std::ostringstream self;
    self << ", this: $" << static_cast<const void*>(&stack());
    EXPECT_NE(line.find(self.str()), std::string::npos) << line;
    EXPECT_NE(line.find(" : removed unknown service: 9, have still 2 elements within the queue."), std::string::npos)
        << line;
    EXPECT_EQ(stack().GetPortCount(), 2u);
    EXPECT_EQ(stack().mReceiveCount.load(), 1) << "stepped down all the same";
}

TEST_F(StackTest, SinksConnectAndDisconnectByPort)
{
    RecordingSink a;
    RecordingSink b;
    EXPECT_EQ(stack().Notifying(4, a), hx::NoError);
    EXPECT_EQ(stack().GetNumberConnectedSinks(), 0u);
    EXPECT_EQ(stack().ConnectSink(4, a), hx::NoError);
    EXPECT_EQ(stack().ConnectSink(5, b), hx::NoError);
    EXPECT_EQ(stack().ConnectSink(4, b), hx::NoError);
    stack().DisconnectAll(4);
    EXPECT_EQ(a.mReceiveCount.load(), 0);
    EXPECT_EQ(b.mReceiveCount.load(), 1);
    EXPECT_EQ(stack().GetNumberConnectedSinks(), 1u);
    stack().DisconnectSink(5, b);
    EXPECT_EQ(b.mReceiveCount.load(), 0);
    EXPECT_EQ(stack().GetPortCount(), 0u) << "receiving sinks make no port-table entry";
}

// ---- send path

TEST_F(StackTest, PackagesAreCountedAtTheirLevelUntilWritten)
{
    Layer().mFinishWritesAtOnce = false;
    stack().StartReceive(3);
    ConnectNow();
    Package own5 = MakePackage(3, 100, 5);
    Package plain = MakePackage(3, 20);
    Package other = MakePackage(3, 30);
    stack().WriteEvent(own5);
    stack().WriteEvent(plain);
    stack().WriteEvent(other);
    EXPECT_EQ(own5->mMessageProperties.get(), plain->mMessageProperties.get()) << "one record per port";
    EXPECT_EQ(stack().GetScheduledPackets(5), (ControlConnector::Counts{1, 100}));
    EXPECT_EQ(stack().GetScheduledPackets(0), (ControlConnector::Counts{2, 50}));
    EXPECT_EQ(stack().GetPendingBytes(sl::PriorityLevel{9}), 150u);
    EXPECT_EQ(stack().GetScheduledPackets(10), (ControlConnector::Counts{0, 0}));
    // Headers that layers add later do not unbalance the books.
    plain->WriteBytes("hdr", 3);
    Layer().ReportWriteFinish(hx::NoError, plain);
    Layer().ReportWriteFinish(hx::sl_ConnectionClosed, own5);
    EXPECT_EQ(stack().mLastError.load(), hx::sl_ConnectionClosed);
    EXPECT_EQ(stack().GetSentPackets(0), (ControlConnector::Counts{1, 20}));
    EXPECT_EQ(stack().GetSentPackets(5), (ControlConnector::Counts{1, 100}));
    EXPECT_EQ(stack().GetScheduledPackets(9), (ControlConnector::Counts{1, 30}));
    // A finish for a package that is not scheduled moves nothing.
    Package stranger = MakePackage(3, 1);
    Layer().ReportWriteFinish(hx::NoError, stranger);
    EXPECT_EQ(stack().GetSentPackets(9), (ControlConnector::Counts{2, 120}));
}

// Senders pace on the pending figure: past 4 GiB under way it must stay at
// the top of its range, never wrap to a small count.
TEST_F(StackTest, PendingBytesAboveTheRangeOfTheFigureStayAtItsTop)
{
    constexpr uint32_t kMiB = 1u << 20;
    Layer().mFinishWritesAtOnce = false;
    stack().StartReceive(3);
    ConnectNow();
    // Package objects of their own over one set of 64 MiB.
    const Package level0 = MakePackage(3, 64 * kMiB);
    const Package level1 = MakePackage(3, 64 * kMiB, 1);
    std::vector<Package> written;
    for (int i = 0; i < 80; ++i) {
        written.emplace_back(new SerialScatterGather(i < 70 ? *level0 : *level1));
        stack().WriteEvent(written.back());
    }
    EXPECT_EQ(stack().GetPendingBytes(sl::PriorityLevel{0}), UINT32_MAX);
    EXPECT_EQ(stack().GetPendingBytes(sl::PriorityLevel{1}), 640 * kMiB);
    EXPECT_EQ(stack().GetPendingBytes(sl::PriorityLevel{9}), UINT32_MAX);
    for (int i = 0; i < 70; ++i) {
        Layer().ReportWriteFinish(hx::NoError, written[i]);
    }
    EXPECT_EQ(stack().GetPendingBytes(sl::PriorityLevel{0}), 0u);
    EXPECT_EQ(stack().GetPendingBytes(sl::PriorityLevel{9}), 640 * kMiB);
}

TEST_F(StackTest, RefusedWriteIsTakenOutOfTheBooks)
{
    stack().StartReceive(3);
    ConnectNow();
    Layer().mWriteResult = hx::sl_WrongState;
    Package package = MakePackage(3, 64);
    stack().WriteEvent(package);
    EXPECT_EQ(stack().mLastError.load(), hx::sl_WrongState);
    EXPECT_EQ(stack().GetScheduledPackets(9), (ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().GetSentPackets(9), (ControlConnector::Counts{0, 0}));
}

TEST_F(StackTest, WriteFinishedInsideTheLayerIsBookedBeforeWriteEventReturns)
{
    stack().StartReceive(3);
    ConnectNow();
    ControlConnector::Counts seenInside{};
    Layer().mInsideWrite = [&](Package&) { seenInside = stack().GetScheduledPackets(0); };
    Package package = MakePackage(3, 64);
    stack().WriteEvent(package);
    EXPECT_EQ(seenInside, (ControlConnector::Counts{1, 64})) << "counted before the layer sees it";
    EXPECT_EQ(stack().GetScheduledPackets(9), (ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().GetSentPackets(0), (ControlConnector::Counts{1, 64}));
    // A second finish for it finds nothing left to move.
    Layer().ReportWriteFinish(hx::NoError, package);
    EXPECT_EQ(stack().GetSentPackets(9), (ControlConnector::Counts{1, 64}));

    // Finished inside, then refused: sent, and the error is kept.
    Layer().mResultAfterWrite = hx::sl_ConnectionClosed;
    Package refused = MakePackage(3, 10);
    stack().WriteEvent(refused);
    EXPECT_EQ(stack().mLastError.load(), hx::sl_ConnectionClosed);
    EXPECT_EQ(stack().GetScheduledPackets(9), (ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().GetSentPackets(0), (ControlConnector::Counts{2, 74}));
}

TEST_F(StackTest, PackageWrittenAgainWhileUnderWayKeepsItsOneEntry)
{
    Layer().mFinishWritesAtOnce = false;
    stack().StartReceive(3);
    ConnectNow();
    Package package = MakePackage(3, 40);
    stack().WriteEvent(package);
    stack().WriteEvent(package);
    EXPECT_EQ(Layer().mWritten.size(), 2u);
    EXPECT_EQ(stack().GetScheduledPackets(0), (ControlConnector::Counts{1, 40}));
    // Refused the second time round: the first write's entry stays.
    Layer().mWriteResult = hx::sl_WrongState;
    stack().WriteEvent(package);
    EXPECT_EQ(stack().mLastError.load(), hx::sl_WrongState);
    EXPECT_EQ(stack().GetScheduledPackets(0), (ControlConnector::Counts{1, 40}));
    Layer().ReportWriteFinish(hx::NoError, package);
    Layer().ReportWriteFinish(hx::NoError, package);
    EXPECT_EQ(stack().GetScheduledPackets(9), (ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().GetSentPackets(0), (ControlConnector::Counts{1, 40}));
}

// The level of a package follows its records, which the application may
// change while the layer still holds the package.
TEST_F(StackTest, PackageWhoseLevelChangesWhileUnderWayIsBookedAtTheLevelItWasCountedAt)
{
    Layer().mFinishWritesAtOnce = false;
    stack().StartReceive(3);
    ConnectNow();
    Package package = MakePackage(3, 100, 5);
    stack().WriteEvent(package);
    ASSERT_EQ(stack().GetScheduledPackets(5), (ControlConnector::Counts{1, 100}));
    package->mObjectProperties->SetPriority(2);
    Layer().ReportWriteFinish(hx::NoError, package);
    EXPECT_EQ(stack().GetScheduledPackets(9), (ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().GetSentPackets(5), (ControlConnector::Counts{1, 100}));
    EXPECT_EQ(stack().GetSentPackets(9), (ControlConnector::Counts{1, 100}));
}

TEST_F(StackTest, WritesReachTheLayerOnlyWhenConnected)
{
    stack().StartReceive(3);
    const auto write = [&] {
        Package package = MakePackage(3, 8);
        stack().WriteEvent(package);
    };
    write();
    ASSERT_EQ(stack().Listen(mSettings, 1), hx::NoError);
    write();
    Layer().ReportListen(hx::NoError, "here");
    write();
    ASSERT_EQ(stack().Close(hx::NoError), hx::NoError);
    write();
    EXPECT_TRUE(Layer().mWritten.empty());
    EXPECT_EQ(stack().GetScheduledPackets(9), (ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().mLastError.load(), hx::NoError);
}

TEST_F(StackTest, PackageForAPortNobodySendsOnIsDroppedWithOneLine)
{
    ConnectNow();
    hx::test::LogCapture log;
    Package package = MakePackage(11, 8);
    stack().WriteEvent(package);
    EXPECT_TRUE(Layer().mWritten.empty());
    EXPECT_FALSE(package->mMessageProperties);
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("package for port 11, which no domain sends on, dropped"), std::string::npos);
}

TEST_F(StackTest, WritesFollowThePortRecordAcrossStopsAndRestarts)
{
    // A sender writes package after package on one port; the record it
    // attaches must still follow the table when the port goes and returns.
    ConnectNow();
    stack().StartReceive(3);
    const auto write = [&] {
        Package package = MakePackage(3, 4);
        stack().WriteEvent(package);
        return package->mMessageProperties;
    };
    const auto first = stack().GetPortEntry(3).second;
    EXPECT_EQ(write().get(), first.get());
    EXPECT_EQ(write().get(), first.get());
    stack().StartReceive(4);
    stack().StopReceive(4);
    EXPECT_EQ(write().get(), first.get()) << "another port's end leaves this one's record";

    stack().StopReceive(3);
    {
        hx::test::LogCapture log;
        EXPECT_FALSE(write());
        EXPECT_EQ(log.count(), 1) << "the port has no entry any more";
    }
    stack().StartReceive(3);
    const auto second = stack().GetPortEntry(3).second;
    ASSERT_NE(second.get(), first.get());
    EXPECT_EQ(write().get(), second.get());
    EXPECT_EQ(Layer().mWritten.size(), 4u);
}

// A layer may keep a package after its port's entry went (and came back
// with a new record): the package's record stays readable until the stack
// ends, whether its write finished or still waits.
TEST_F(StackTest, KeptPackagesKeepTheirPortRecordAfterThePortGoes)
{
    ConnectNow();
    for (const bool finishAtOnce : {true, false}) {
        SCOPED_TRACE(finishAtOnce ? "finished at once" : "still scheduled");
        Layer().mFinishWritesAtOnce = finishAtOnce;
        Layer().mWritten.clear();
        stack().StartReceive(3);
        const sl::TransportProperties* record = stack().GetPortEntry(3).second.get();
        Package package = MakePackage(3, 4);
        stack().WriteEvent(package);
        package = nullptr;
        stack().StopReceive(3);
        stack().StartReceive(3);
        stack().StopReceive(3);
        ASSERT_EQ(Layer().mWritten.size(), 1u);
        const Package& kept = Layer().mWritten.front();
        EXPECT_EQ(kept->mMessageProperties.get(), record);
        EXPECT_EQ(kept->GetPriority(), 0);
    }
}

// ---- receive path

TEST_F(StackTest, ReadsAreDeliveredAtOnceInOrderPerPortWithTheStackId)
{
    RecordingSink five;
    RecordingSink nine;
    ASSERT_EQ(stack().ConnectSink(5, five), hx::NoError);
    ASSERT_EQ(stack().ConnectSink(9, nine), hx::NoError);
    std::vector<Package> packages{MakePackage(5, 1), MakePackage(9, 2), MakePackage(5, 3), MakePackage(12, 4)};
    for (Package& package : packages) {
        Layer().ReportRead(hx::NoError, package);
    }
    ASSERT_EQ(five.Count(), 2u);
    ASSERT_EQ(nine.Count(), 1u);
    EXPECT_EQ(five.Packages()[0]->size(), 1u);
    EXPECT_EQ(five.Packages()[1]->size(), 3u);
    for (const Package& package : {five.Packages()[0], nine.Packages()[0]}) {
        EXPECT_EQ(package->mSenderId, stack().mSinkId);
    }
    EXPECT_EQ(stack().GetReceivedPackets(), (ControlConnector::Counts{4, 10})) << "the package to nobody counts";
}

TEST_F(StackTest, ReadPackageGoesToALoneReceiverAsItIsAndToSeveralAsCopies)
{
    RecordingSink lone;
    RecordingSink a;
    RecordingSink b;
    ASSERT_EQ(stack().ConnectSink(5, lone), hx::NoError);
    ASSERT_EQ(stack().ConnectSink(6, a), hx::NoError);
    ASSERT_EQ(stack().ConnectSink(6, b), hx::NoError);
    Package direct = MakePackage(5, 1);
    const SerialScatterGather* const directObject = direct.get();
    Layer().ReportRead(hx::NoError, direct);
    ReadUnderDataLock(5, {2});
    Tick();
    Package shared = MakePackage(6, 3);
    Layer().ReportRead(hx::NoError, shared);

    ASSERT_EQ(lone.Count(), 2u);
    EXPECT_EQ(lone.Packages()[0].get(), directObject) << "the layer gave it up with its report";
    EXPECT_EQ(lone.Packages()[1]->size(), 2u);
    ASSERT_EQ(a.Count(), 1u);
    ASSERT_EQ(b.Count(), 1u);
    EXPECT_NE(a.Packages()[0].get(), b.Packages()[0].get());
    EXPECT_NE(a.Packages()[0].get(), shared.get());
    EXPECT_EQ(stack().GetReceivedPackets(), (ControlConnector::Counts{3, 6}));
}

TEST_F(StackTest, FailedReadIsLoggedAndDeliversNothing)
{
    RecordingSink sink;
    ASSERT_EQ(stack().ConnectSink(5, sink), hx::NoError);
    hx::test::LogCapture log;
    Package package = MakePackage(5, 1);
    Layer().ReportRead(hx::sl_ConnectionClosed, package);
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_EQ(stack().mLastError.load(), hx::sl_ConnectionClosed);
    ASSERT_EQ(log.count(), 1);
    EXPECT_EQ(log.last().rfind("serialization/src/BottomStack: 1407: P-T: $", 0), 0u) << log.last();
    EXPECT_NE(log.last().find(" : read has failed with error code: sl_ConnectionClosed"), std::string::npos)
        << log.last();
}

TEST_F(StackTest, ReadUnderTheDataLockIsDeliveredByTheTimerWithinOneTick)
{
    RecordingSink sink;
    ASSERT_EQ(stack().ConnectSink(5, sink), hx::NoError);
    ReadUnderDataLock(5, {1, 2});
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_TRUE(stack().HasReadTimer());
    Tick();
    ASSERT_EQ(sink.Count(), 2u);
    EXPECT_EQ(sink.Packages()[1]->size(), 2u);
    EXPECT_FALSE(stack().HasReadTimer()) << "one run, then the timer is gone";
    Tick();
    EXPECT_EQ(sink.Count(), 2u);
}

TEST_F(StackTest, DirectReadTakesTheDeferredOnesAlongAndEndsTheTimer)
{
    RecordingSink sink;
    ASSERT_EQ(stack().ConnectSink(5, sink), hx::NoError);
    ReadUnderDataLock(5, {1});
    Package direct = MakePackage(5, 2);
    Layer().ReportRead(hx::NoError, direct);
    ASSERT_EQ(sink.Count(), 2u);
    EXPECT_EQ(sink.Packages()[0]->size(), 1u);
    EXPECT_FALSE(stack().HasReadTimer());
    Tick();
    EXPECT_EQ(sink.Count(), 2u);
}

TEST_F(StackTest, ReadReportedByAReceivingHandlerComesAfterTheCurrentOne)
{
    RecordingSink sink;
    ASSERT_EQ(stack().ConnectSink(5, sink), hx::NoError);
    sink.mOnWrite = [&](Package& package) {
        if (package->size() == 1) {
            Package reply = MakePackage(5, 2);
            Layer().ReportRead(hx::NoError, reply);
            EXPECT_EQ(sink.Count(), 1u) << "not delivered inside the handler";
        }
    };
    Package first = MakePackage(5, 1);
    Layer().ReportRead(hx::NoError, first);
    ASSERT_EQ(sink.Count(), 2u);
    EXPECT_EQ(sink.Packages()[1]->size(), 2u);
}

// ---- teardown

TEST_F(StackTest, TeardownOfAChainThatNeverClosesIsBounded)
{
    ConnectNow();
    sl::test::gClockStep = 100;
    const uint64_t before = sl::test::gClockNow.load();
    mControl->DeleteThis();
    mControl = nullptr;
    const uint64_t spent = sl::test::gClockNow.load() - before;
    EXPECT_GE(spent, 2500u);
    EXPECT_LT(spent, 4000u);
}

TEST_F(StackTest, TeardownDropsQueuedReadsAndRemovesTheTimer)
{
    RecordingSink sink;
    ASSERT_EQ(stack().ConnectSink(5, sink), hx::NoError);
    ReadUnderDataLock(5, {1});
    Layer().mCloseAtOnce = true;
    mControl->DeleteThis();
    mControl = nullptr;
    Tick();
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(StackTest, AStackSharedThroughPtrOutlivesDeleteThis)
{
    Ptr<ControlConnector> shared(mControl);
    Layer().mCloseAtOnce = true;
    mControl->DeleteThis();
    EXPECT_EQ(shared->GetRefCount(), 1);
    EXPECT_TRUE(shared->IsClosed());
    mControl = nullptr;
}

}  // namespace stack_test

namespace stack_test {

TEST(AcceptHandleTest, DefaultHandlesAreNumberedUpwardsAndNoneIsMinusOne)
{
    const sl::AcceptHandle first;
    const sl::AcceptHandle second;
    EXPECT_EQ(second.mValue, first.mValue + 1);
    EXPECT_GT(first.mValue, 0);
    EXPECT_LT(first, second);
    EXPECT_EQ(sl::AcceptHandle::m_invalidHandle.mValue, -1);
}

}  // namespace stack_test
