#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <tuple>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "support/TestSinks.h"
#include "presentation/PipeLayer.h"
#include "session/CheckSumFrame.h"
#include "session/LayerVersions.h"
#include "session/MuxFrame.h"
#include "session/NegotiationRecords.h"
#include "session/SessionTestSupport.h"

namespace session_stack_test {

using sl::test::CheckSumChain;
using sl::test::MakeLevelPackage;
using sl::test::QoSChain;
using sl::test::RecordingSink;
using sl::test::StackPairFixture;

class QoSPairTest : public StackPairFixture<QoSChain> {};
class CheckSumPairTest : public StackPairFixture<CheckSumChain> {};

TEST_F(QoSPairTest, EndsNegotiateAndKeepThePeersRecordsTyped24)
{
    ConnectBoth();
    EXPECT_TRUE(mClient->IsConnected());
    EXPECT_TRUE(mServer->IsConnected());
    EXPECT_EQ(mClientSignals.Seen(), (std::vector<std::string>{"connect 0"}));
    EXPECT_EQ(mServerSignals.Seen(), (std::vector<std::string>{"listen 0", "connect 0"}));
    for (sl::BottomStack<QoSChain>* stack : {mClient.get(), mServer.get()}) {
        // Multiplexer (2), QoS, negotiation, transport: all protocol layers.
        ASSERT_EQ(stack->mPeerVersions.size(), 5u);
        for (const sl::ClassVersion& version : stack->mPeerVersions) {
            EXPECT_EQ(version.mType, 24);
        }
        const sl::ClassVersion qos = stack->GetPeerVersion("QoSLayer");
        EXPECT_EQ(qos.mType, 24);
        EXPECT_EQ(qos.GetVersion(), "1.114");
        EXPECT_EQ(qos.GetCompatibleVersion(), "1.106");
    }
}

TEST_F(QoSPairTest, ReconnectingKeepsOnlyTheLastPeersRecords)
{
    ConnectBoth();
    ASSERT_EQ(mClient->Close(hx::NoError), hx::NoError);
    ASSERT_EQ(mServer->Close(hx::NoError), hx::NoError);
    ASSERT_TRUE(mClient->IsClosed());
    ConnectBoth();
    ASSERT_TRUE(mClient->IsConnected());
    EXPECT_EQ(mClient->mPeerVersions.size(), 5u);
}

// Versions of a class both ends use, which neither accepts of the other.
TEST_F(QoSPairTest, VersionMismatchClosesBothEnds)
{
    sl::ClassVersionList newer;
    newer.push_back(sl::ClassVersion(static_cast<sl::ClassVersion::Type>(24), "SessionClass", "$Revision: 2.0 $",
                                     "$Revision: 2.0 $"));
    sl::ClassVersionList older;
    older.push_back(sl::ClassVersion(static_cast<sl::ClassVersion::Type>(24), "SessionClass", "$Revision: 1.0 $",
                                     "$Revision: 1.0 $"));
    mClient->SetUpperVersions(newer);
    mServer->SetUpperVersions(older);
    ConnectBoth();
    EXPECT_TRUE(mClient->IsClosed());
    EXPECT_TRUE(mServer->IsClosed());
    EXPECT_EQ(mClientSignals.Seen(),
              (std::vector<std::string>{"connect " + std::to_string(hx::sl_ProtocollVersionToNew)}));
    EXPECT_EQ(mServerSignals.Seen(), (std::vector<std::string>{
                                         "listen 0", "connect " + std::to_string(hx::sl_ProtocollVersionToOld)}));
    EXPECT_TRUE(mClient->mPeerVersions.empty());
}

// A transport that reports its close later, as a socket does, may still
// hand up what the peer sent meanwhile: versions arriving once the
// negotiation has failed, or once the connect is being closed from above,
// must not connect the stack.
TEST_F(QoSPairTest, VersionsArrivingAfterTheNegotiationEndedDoNotConnect)
{
    using Negotiation = sl::NegotiationLayer<sl::test::ScriptedLayer>;
    struct Case {
        const char* name;
        bool badMessageFirst;
    };
    for (const Case& c : {Case{"after a bad message", true}, Case{"after a close from above", false}}) {
        SCOPED_TRACE(c.name);
        hx::smart_ptr::Ptr<Stack> stack(new Stack());
        sl::test::ScriptedLayer& bottom = Bottom(*stack);
        sl::test::SignalRecorder signals;
        signals.Attach(*stack);
        ASSERT_EQ(stack->Connect(mSettings), hx::NoError);
        bottom.ReportConnect(hx::NoError);
        ASSERT_TRUE(stack->IsConnecting());
        if (c.badMessageFirst) {
            auto bad = MakeLevelPackage(0, "x");
            bottom.ReportRead(hx::NoError, bad);
        } else {
            ASSERT_EQ(stack->Close(hx::NoError), hx::NoError);
        }
        // The peer's versions, which match this end's own.
        hx::smart_ptr::Ptr<sl::SerialScatterGather> versions(new sl::SerialScatterGather());
        static_cast<Negotiation&>(*stack).OwnRecords().Write(*versions);
        bottom.ReportRead(hx::NoError, versions);
        EXPECT_FALSE(stack->IsConnected());
        bottom.ReportClose(hx::NoError);
        EXPECT_TRUE(stack->IsClosed());
        const std::vector<std::string> seen = signals.Seen();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "connect 0"), 0) << ::testing::PrintToString(seen);
        signals.disconnect_all();
    }
}

TEST(SessionPairMismatchTest, QoSEndAndCheckSumEndRefuseEachOther)
{
    sl::test::HandTicks ticks;
    auto timer = std::make_unique<hx::LayerTimer>(16, ticks);
    {
        hx::smart_ptr::Ptr<sl::BottomStack<QoSChain>> qos(new sl::BottomStack<QoSChain>());
        hx::smart_ptr::Ptr<sl::BottomStack<CheckSumChain>> checked(new sl::BottomStack<CheckSumChain>());
        auto& qosBottom = static_cast<sl::test::ScriptedLayer&>(*qos);
        auto& checkedBottom = static_cast<sl::test::ScriptedLayer&>(*checked);
        sl::test::ScriptedLayer::Join(qosBottom, checkedBottom);
        qosBottom.mCloseAtOnce = true;
        checkedBottom.mCloseAtOnce = true;
        sl::CONNECTION_SETTINGS settings;
        ASSERT_EQ(qos->Connect(settings), hx::NoError);
        ASSERT_EQ(checked->Connect(settings), hx::NoError);
        qosBottom.ReportConnect(hx::NoError);
        checkedBottom.ReportConnect(hx::NoError);
        EXPECT_TRUE(qos->IsClosed());
        EXPECT_TRUE(checked->IsClosed());
        EXPECT_EQ(qos->mLastError.load(), hx::sl_ProtocollVersionMismatch);
        EXPECT_EQ(checked->mLastError.load(), hx::sl_ProtocollVersionMismatch);
    }
    timer.reset();
}

TEST_F(QoSPairTest, PrioritisedPackagesArriveCompressedAndInflateWithPythonZlib)
{
    ConnectBoth();
    ASSERT_TRUE(mClient->IsConnected());
    std::vector<std::string> wire;
    Bottom(*mClient).mWireTap = [&](const sl::SerialScatterGather& frame) { wire.push_back(sl::test::BytesOf(frame)); };
    RecordingSink sink;
    ASSERT_EQ(mServer->ConnectSink(7, sink), hx::NoError);
    ASSERT_EQ(mServer->ConnectSink(9, sink), hx::NoError);
    mClient->StartReceive(7);
    mClient->StartReceive(9);

    struct Sent {
        uint16_t port;
        int level;
        std::string text;
    };
    std::vector<Sent> sent;
    for (int i = 0; i < 12; ++i) {
        const int level = std::vector<int>{0, 1, 5, 8}[i % 4];
        std::string text;
        for (int r = 0; r < 40; ++r) {
            text += "window " + std::to_string(i) + " row " + std::to_string(r) + ";";
        }
        sent.push_back({static_cast<uint16_t>(i % 3 == 0 ? 9 : 7), level, text});
    }
    sent.push_back({7, 3, ""});
    for (const Sent& one : sent) {
        auto package = MakeLevelPackage(one.port, one.text, one.level);
        mClient->WriteEvent(package);
    }
    EXPECT_EQ(sink.Count(), 0u) << "packages wait for the send timer";
    Tick(2);
    ASSERT_EQ(sink.Count(), sent.size());

    // In the order sent per port and level; levels of different groups
    // overtake each other.
    using Key = std::pair<uint16_t, int>;
    std::map<Key, std::vector<const Sent*>> sentOf;
    for (const Sent& one : sent) {
        sentOf[{one.port, one.level}].push_back(&one);
    }
    std::map<Key, size_t> next;
    for (const auto& package : sink.Packages()) {
        const Key key{package->mClassId, package->GetPriority()};
        ASSERT_LT(next[key], sentOf[key].size());
        EXPECT_EQ(sl::test::BytesOf(*package), sentOf[key][next[key]++]->text) << "port " << key.first;
    }

    ASSERT_EQ(wire.size(), sent.size());
    std::vector<std::tuple<int, std::string, std::string>> payloads;
    size_t wireBytes = 0;
    size_t plainBytes = 0;
    next.clear();
    for (const std::string& bytes : wire) {
        const sl::test::WireFrame frame = sl::test::ParseWireFrame(*MakeLevelPackage(0, bytes));
        ASSERT_GE(frame.mBody.size(), sl::MuxFrame::kHeaderBytes);
        const uint16_t header = static_cast<uint8_t>(frame.mBody[0]) | static_cast<uint8_t>(frame.mBody[1]) << 8;
        const Key key{static_cast<uint16_t>(header & sl::MuxFrame::kPortMask), static_cast<int>(frame.mHeader.mLevel)};
        ASSERT_LT(next[key], sentOf[key].size());
        const Sent& one = *sentOf[key][next[key]++];
        payloads.emplace_back(one.level, frame.mBody.substr(sl::MuxFrame::kHeaderBytes), one.text);
        wireBytes += frame.mBody.size();
        plainBytes += one.text.size();
    }
    EXPECT_LT(wireBytes * 4, plainBytes) << "compressed";
    EXPECT_TRUE(sl::test::InflatesWithPythonZlib(payloads));
    mClient->StopReceive(7);
    mClient->StopReceive(9);
}

TEST_F(CheckSumPairTest, EndsNegotiateAndExchangeCheckedPackages)
{
    ConnectBoth();
    ASSERT_TRUE(mClient->IsConnected());
    ASSERT_TRUE(mServer->IsConnected());
    EXPECT_EQ(mClient->mPeerVersions.size(), 4u) << "the checksum record is not sent";
    RecordingSink sink;
    ASSERT_EQ(mServer->ConnectSink(5, sink), hx::NoError);
    mClient->StartReceive(5);
    for (const std::string& text : {std::string("one"), std::string(70000, 'z'), std::string()}) {
        auto package = MakeLevelPackage(5, text, 6);
        mClient->WriteEvent(package);
    }
    ASSERT_EQ(sink.Count(), 3u) << "no queue: sent at once";
    EXPECT_EQ(sl::test::BytesOf(*sink.Packages()[1]), std::string(70000, 'z'));
    EXPECT_EQ(mClient->GetSentPackets(9).first, 3u);
    mClient->StopReceive(5);
}

// A package written again, while still queued or once sent, reaches the peer
// with its own bytes each time, and the sender's package keeps them.
template <class t_chain>
class RewrittenPackagePairTest : public StackPairFixture<t_chain> {};
using PairChains = ::testing::Types<QoSChain, CheckSumChain>;
TYPED_TEST_SUITE(RewrittenPackagePairTest, PairChains);

TYPED_TEST(RewrittenPackagePairTest, EachWriteReachesThePeerAsThePackagesOwnBytes)
{
    this->ConnectBoth();
    ASSERT_TRUE(this->mClient->IsConnected());
    RecordingSink sink;
    ASSERT_EQ(this->mServer->ConnectSink(5, sink), hx::NoError);
    this->mClient->StartReceive(5);
    const std::string text = "the same package, written twice";
    auto package = MakeLevelPackage(5, text, 4);
    this->mClient->WriteEvent(package);
    this->mClient->WriteEvent(package);
    EXPECT_EQ(sl::test::BytesOf(*package), text) << "the sender's package is not framed";
    this->Tick(2);
    ASSERT_EQ(sink.Count(), 2u);
    for (const auto& received : sink.Packages()) {
        EXPECT_EQ(sl::test::BytesOf(*received), text);
        EXPECT_EQ(received->mClassId, 5);
    }
    EXPECT_EQ(this->mClient->GetScheduledPackets(9), (sl::ControlConnector::Counts{0, 0}));
    this->mClient->StopReceive(5);
    this->mServer->DisconnectSink(5, sink);
}

// Over a transport that holds what it is given until it has written it.
class HeldCheckSumWriteTest
    : public sl::test::StackFixture<sl::UrpMuxerLayer<sl::CheckSumLayer<sl::test::ScriptedLayer>>> {};

TEST_F(HeldCheckSumWriteTest, PackageWrittenAgainWhileHeldBelowIsFramedAfreshAndBookedOnce)
{
    Layer().mFinishWritesAtOnce = false;
    stack().StartReceive(5);
    ConnectNow();
    const std::string text = "held below while written again";
    auto package = MakeLevelPackage(5, text, 3);
    stack().WriteEvent(package);
    stack().WriteEvent(package);
    EXPECT_EQ(sl::test::BytesOf(*package), text);
    ASSERT_EQ(Layer().mWritten.size(), 2u);
    EXPECT_NE(Layer().mWritten[0].get(), Layer().mWritten[1].get());
    // As the peer takes them apart: checksum frames, then level 0's stream.
    sl::CheckSumFrameReader reader;
    reader.Start();
    sl::MuxFrame peer;
    for (const auto& written : Layer().mWritten) {
        hx::mem::MemoryAtomList wire = *written;
        ASSERT_EQ(reader.Append(wire), hx::NoError);
        hx::mem::MemoryAtomList payload;
        hx::ErrorID error = hx::NoError;
        ASSERT_TRUE(reader.Next(payload, error));
        sl::SerialScatterGather received;
        received.swap(payload);
        ASSERT_EQ(peer.Unframe(received, sl::PriorityLevel{0}), hx::NoError);
        EXPECT_EQ(sl::test::BytesOf(received), text);
        EXPECT_EQ(received.mClassId, 5);
    }
    EXPECT_EQ(stack().GetScheduledPackets(3), (sl::ControlConnector::Counts{1, text.size()}));
    for (auto& written : Layer().mWritten) {
        Layer().ReportWriteFinish(hx::NoError, written);
    }
    EXPECT_EQ(stack().GetScheduledPackets(9), (sl::ControlConnector::Counts{0, 0}));
    EXPECT_EQ(stack().GetSentPackets(3), (sl::ControlConnector::Counts{1, text.size()}));
    stack().StopReceive(5);
}

// One end over a transport that reports its close some time after it is asked.
class CheckSumEndTest
    : public sl::test::StackFixture<sl::UrpMuxerLayer<sl::CheckSumLayer<sl::test::ScriptedLayer>>> {};

// A package too short for a channel header closes the connection: the good
// frames read with it after it belong to a connection given up and do not go up.
TEST_F(CheckSumEndTest, FramesAfterABadPackageInTheSameReadDoNotGoUp)
{
    stack().StartReceive(5);
    ConnectNow();
    sl::MuxFrame peer;
    auto read = MakeLevelPackage(0, "");
    for (const bool good : {true, false, true}) {
        sl::SerialScatterGather payload;
        payload.mClassId = 5;
        if (good) {
            payload.WriteBytes("good", 4);
            ASSERT_EQ(peer.Frame(payload, sl::PriorityLevel{0}), hx::NoError);
        } else {
            payload.WriteBytes("\x05", 1);
        }
        ASSERT_EQ(sl::CheckSumFrame::Wrap(payload), hx::NoError);
        read->push_back(payload);
    }
    Layer().ReportRead(hx::NoError, read);
    EXPECT_EQ(Layer().mCalls.back(), "Close " + std::to_string(hx::sl_DataContentError));
    EXPECT_EQ(stack().GetReceivedPackets().first, 1u) << "only the frame before the bad one";
    Layer().ReportClose(hx::sl_DataContentError);
    stack().StopReceive(5);
}

// Without a queue, what the end that connected first sends inside its
// connect report reaches the other end while that one is still inside
// sending its own versions, with the peer's waiting to be compared.
class ConnectSender : public hx::delegate::comfort::CallBack {
public:
    ~ConnectSender() { disconnect_all(); }
    void Connected(hx::ErrorID error, sl::ControlConnector* stack)
    {
        if (error == hx::NoError) {
            auto package = MakeLevelPackage(5, "hello", 0);
            static_cast<sl::BottomStack<CheckSumChain>*>(stack)->WriteEvent(package);
        }
    }
};

TEST_F(CheckSumPairTest, DataSentInsideTheConnectReportFollowsTheVersions)
{
    RecordingSink sink;
    ASSERT_EQ(mClient->ConnectSink(5, sink), hx::NoError);
    mServer->StartReceive(5);
    ConnectSender sender;
    mServer->mConnectEvent.connect(&sender, &ConnectSender::Connected);
    ASSERT_EQ(mClient->Connect(mSettings), hx::NoError);
    ASSERT_EQ(mServer->Connect(mSettings), hx::NoError);
    Bottom(*mServer).ReportConnect(hx::NoError);
    Bottom(*mClient).ReportConnect(hx::NoError);
    EXPECT_TRUE(mClient->IsConnected());
    EXPECT_TRUE(mServer->IsConnected());
    ASSERT_EQ(sink.Count(), 1u);
    EXPECT_EQ(sl::test::BytesOf(*sink.Packages()[0]), "hello");
    mServer->StopReceive(5);
}

// Over a transport that hands out bytes only when asked (the socket and
// encryption layers), each chain asks for its frames itself once connected.
template <class t_chain>
class StreamPairTest : public ::testing::Test {};
using StreamChains = ::testing::Types<sl::UrpMuxerLayer<sl::QoSLayer<sl::NegotiationLayer<sl::test::PipeLayer>>>,
                                      sl::UrpMuxerLayer<sl::CheckSumLayer<sl::NegotiationLayer<sl::test::PipeLayer>>>>;
TYPED_TEST_SUITE(StreamPairTest, StreamChains);

TYPED_TEST(StreamPairTest, PackagesCrossATransportThatReadsOnRequest)
{
    using Stack = sl::BottomStack<TypeParam>;
    sl::test::HandTicks ticks;
    auto timer = std::make_unique<hx::LayerTimer>(16, ticks);
    {
        hx::smart_ptr::Ptr<Stack> client(new Stack());
        hx::smart_ptr::Ptr<Stack> server(new Stack());
        auto& clientPipe = static_cast<sl::test::PipeLayer&>(*client);
        auto& serverPipe = static_cast<sl::test::PipeLayer&>(*server);
        sl::test::PipeLayer::Join(clientPipe, serverPipe);
        sl::CONNECTION_SETTINGS settings;
        ASSERT_EQ(client->Connect(settings), hx::NoError);
        ASSERT_EQ(server->Connect(settings), hx::NoError);
        clientPipe.ReportConnect(hx::NoError);
        serverPipe.ReportConnect(hx::NoError);
        sl::test::PumpBoth(clientPipe, serverPipe);
        ASSERT_TRUE(client->IsConnected());
        ASSERT_TRUE(server->IsConnected());

        RecordingSink sink;
        ASSERT_EQ(server->ConnectSink(5, sink), hx::NoError);
        client->StartReceive(5);
        const std::vector<std::string> texts = {"one", std::string(70000, 'z'), std::string()};
        for (const std::string& text : texts) {
            auto package = MakeLevelPackage(5, text, 6);
            client->WriteEvent(package);
        }
        for (int tick = 0; tick < 4; ++tick) {
            ticks.mNow += 16000;
            timer->Tick();
            sl::test::PumpBoth(clientPipe, serverPipe);
        }
        ASSERT_EQ(sink.Count(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(sl::test::BytesOf(*sink.Packages()[i]), texts[i]);
        }
        client->StopReceive(5);
        server->DisconnectSink(5, sink);
        ASSERT_EQ(client->Close(hx::NoError), hx::NoError);
        sl::test::PumpBoth(clientPipe, serverPipe);
        EXPECT_TRUE(client->IsClosed());
        EXPECT_TRUE(server->IsClosed());
    }
    timer.reset();
}

}  // namespace session_stack_test
