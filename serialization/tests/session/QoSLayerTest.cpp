#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "replication/TransportProperties.h"
#include "session/MuxFrame.h"
#include "session/QoSFrame.h"
#include "session/SessionTestSupport.h"

namespace qos_layer_test {

using sl::test::MakeLevelPackage;
using Muxer = sl::UrpMuxerLayer<sl::QoSLayer<sl::test::ScriptedLayer>>;
using Chain = sl::test::WriteFinishRecorder<Muxer>;
using QoS = sl::QoSLayer<sl::test::ScriptedLayer>;

// Bytes that deflate cannot shrink, so that sizes on the wire are known.
using sl::test::Noise;

// A frame of the peer's QoS layer: header and body.
std::string FrameBytes(int level, uint32_t sequence, const std::string& body)
{
    sl::QoSFrameHeader header;
    header.mLevel = sl::PriorityLevel{level};
    header.mSequence = sequence;
    header.mLength = static_cast<uint32_t>(body.size());
    uint8_t bytes[sl::QoSFrameHeader::kBytes];
    header.Write(bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes)) + body;
}

class QoSLayerTest : public sl::test::StackFixture<Chain> {
public:
    Muxer& Mux() { return static_cast<Muxer&>(stack()); }
    QoS& Qos() { return static_cast<QoS&>(stack()); }
    Chain& Recorder() { return static_cast<Chain&>(stack()); }
    std::vector<sl::test::WireFrame> Frames()
    {
        std::vector<sl::test::WireFrame> frames;
        for (const auto& written : Layer().mWritten) {
            frames.push_back(sl::test::ParseWireFrame(*written));
        }
        return frames;
    }
    std::string Properties()
    {
        std::string text;
        stack().GetProperties(text);
        return text;
    }
    void Send(uint16_t port, const std::string& bytes, int level)
    {
        auto package = MakeLevelPackage(port, bytes, level);
        stack().WriteEvent(package);
    }
};

TEST_F(QoSLayerTest, WriteBeforeConnectedIsWrongStateAndLeavesThePackage)
{
    auto package = MakeLevelPackage(3, "abc", 2);
    EXPECT_EQ(Mux().Write(package), 0x20003);
    EXPECT_EQ(sl::test::BytesOf(*package), "abc");
    EXPECT_FALSE(Mux().IsCompressionActive(sl::PriorityLevel{2})) << "nothing went into a stream";
    ConnectNow();
    EXPECT_EQ(Mux().Write(package), hx::NoError);
    // Queued as a fresh stream of its level frames it; the package keeps its bytes.
    sl::SerialScatterGather framed(*package);
    sl::MuxFrame fresh;
    ASSERT_EQ(fresh.Frame(framed, sl::PriorityLevel{2}), hx::NoError);
    EXPECT_EQ(Qos().GetPendingBytes(sl::PriorityLevel{9}), framed.size());
    EXPECT_EQ(sl::test::BytesOf(*package), "abc");
}

TEST_F(QoSLayerTest, WithdrawnPackageIsRefusedBeforeItIsCompressed)
{
    ConnectNow();
    auto package = MakeLevelPackage(3, "abc", 2);
    package->mObjectProperties->SetCancelled(true);
    EXPECT_EQ(Mux().Write(package), hx::sl_ApplicationCancelsPackage);
    EXPECT_EQ(sl::test::BytesOf(*package), "abc");
    EXPECT_FALSE(Mux().IsCompressionActive(sl::PriorityLevel{2}));
}

TEST_F(QoSLayerTest, CloseReportsEveryQueuedPackageWithTheCloseError)
{
    stack().StartReceive(3);
    ConnectNow();
    const std::vector<int> levels = {5, 0, 8, 0, 2};
    std::vector<sl::SerialScatterGather*> queued;
    for (size_t i = 0; i < levels.size(); ++i) {
        auto package = MakeLevelPackage(3, "package " + std::to_string(i), levels[i]);
        queued.push_back(package.get());
        stack().WriteEvent(package);
    }
    ASSERT_TRUE(Recorder().mFinished.empty());
    Layer().ReportClose(hx::sl_ConnectionClosed);
    // Levels 0 to 8 in turn, each from its front.
    const std::vector<size_t> order = {1, 3, 4, 0, 2};
    ASSERT_EQ(Recorder().mFinished.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(Recorder().mFinished[i].first, hx::sl_ConnectionClosed);
        EXPECT_EQ(Recorder().mFinished[i].second.get(), queued[order[i]]);
        EXPECT_EQ(Recorder().mFinished[i].second->size(), 0u) << "payload emptied";
    }
    EXPECT_EQ(stack().GetScheduledPackets(9), (sl::ControlConnector::Counts{0, 0}));
    EXPECT_EQ(Qos().GetPendingBytes(sl::PriorityLevel{9}), 0u);
    EXPECT_TRUE(stack().IsClosed());
    stack().StopReceive(3);
}

// A sender that writes its next package whenever one is reported finished
// writes from inside the close's reports too, at a level drained already or
// not yet: the stack is left waiting for none of them. Each package the
// layer took is reported exactly once; one it refused was never counted.
TEST_F(QoSLayerTest, PackageWrittenFromACloseReportIsNotLost)
{
    stack().StartReceive(3);
    // Kept alive, so that no later package takes a lost one's address.
    std::vector<QoS::Package> kept;
    for (int nextLevel : {0, 5, 8}) {
        ConnectNow();
        Recorder().mFinished.clear();
        const sl::ControlConnector::Counts before = stack().GetScheduledPackets(9);
        std::vector<sl::SerialScatterGather*> queued;
        for (int level : {0, 5}) {
            auto package = MakeLevelPackage(3, "queued at " + std::to_string(level), level);
            queued.push_back(package.get());
            kept.push_back(package);
            stack().WriteEvent(package);
        }
        std::vector<QoS::Package> next;
        Recorder().mThen = [&](hx::ErrorID, QoS::Package& finished) {
            if (std::find(queued.begin(), queued.end(), finished.get()) != queued.end()) {
                next.push_back(MakeLevelPackage(3, "next", nextLevel));
                kept.push_back(next.back());
                stack().WriteEvent(next.back());
            }
        };
        Layer().ReportClose(hx::sl_ConnectionClosed);
        Recorder().mThen = nullptr;
        EXPECT_EQ(next.size(), queued.size()) << "next at level " << nextLevel;
        std::map<sl::SerialScatterGather*, int> reports;
        for (const auto& [error, package] : Recorder().mFinished) {
            EXPECT_EQ(error, hx::sl_ConnectionClosed) << "next at level " << nextLevel;
            ++reports[package.get()];
        }
        for (sl::SerialScatterGather* package : queued) {
            EXPECT_EQ(reports[package], 1) << "next at level " << nextLevel;
        }
        for (const auto& package : next) {
            EXPECT_LE(reports[package.get()], 1) << "next at level " << nextLevel;
        }
        EXPECT_EQ(stack().GetScheduledPackets(9), before) << "next at level " << nextLevel;
        EXPECT_EQ(Qos().GetPendingBytes(sl::PriorityLevel{9}), 0u) << "next at level " << nextLevel;
    }
    stack().StopReceive(3);
}

// Every level loaded beyond a static budget: over many ticks each level's
// share of the bytes sent follows its weight.
TEST_F(QoSLayerTest, HigherLevelsOvertakeLowerOnesByTheirWeights)
{
    const std::map<int, uint16_t> portOfLevel = {{0, 20}, {2, 22}, {3, 23}, {5, 25}, {8, 28}};
    for (const auto& [level, port] : portOfLevel) {
        stack().StartReceive(port);
    }
    std::string properties = " --SetStaticBandwidth 800000";
    stack().SetProperties(properties);
    ConnectNow();
    for (int i = 0; i < 300; ++i) {
        for (const auto& [level, port] : portOfLevel) {
            Send(port, Noise(200, static_cast<uint32_t>(i * 16 + level)), level);
        }
    }
    const int ticks = 100;
    for (int i = 0; i < ticks; ++i) {
        Tick();
    }
    std::map<int, uint64_t> bytes;
    uint64_t total = 0;
    for (const auto& frame : Frames()) {
        bytes[frame.mHeader.mLevel] += frame.mBody.size() + sl::QoSFrameHeader::kBytes;
        total += frame.mBody.size() + sl::QoSFrameHeader::kBytes;
    }
    // 800000 bits a second are 1600 bytes a 16 ms tick; one frame may go over.
    EXPECT_LE(total, 1600u * ticks + 300u);
    EXPECT_GE(total, 1600u * (ticks - 1));
    ASSERT_GT(bytes[0], 0u);
    const double unit = static_cast<double>(bytes[0]) / 13.0;
    for (const auto& [level, port] : portOfLevel) {
        const double share = sl::kQoSBindings[level].mShare;
        EXPECT_NEAR(static_cast<double>(bytes[level]) / unit, share, share * 0.1) << "level " << level;
    }
    for (const auto& [level, port] : portOfLevel) {
        stack().StopReceive(port);
    }
}

// A window's creation at level 1 goes before its content at level 5 of the
// same port, though level 5 weighs more; level 8 (another group) overtakes.
TEST_F(QoSLayerTest, PortKeepsItsOrderAcrossTheLevelsOfOneGroup)
{
    for (uint16_t port : {10, 11}) {
        stack().StartReceive(port);
    }
    ConnectNow();
    std::vector<sl::SerialScatterGather*> sent;
    const auto send = [&](uint16_t port, int level) {
        auto package = MakeLevelPackage(port, Noise(300, port * 10u + static_cast<uint32_t>(level)), level);
        sent.push_back(package.get());
        stack().WriteEvent(package);
    };
    send(11, 1);  // 0: another port's creation
    send(10, 1);  // 1: creation
    send(10, 5);  // 2: content
    send(11, 5);  // 3: the other port's content
    send(10, 8);  // 4: another group
    Tick();
    std::vector<sl::SerialScatterGather*> order;
    for (const auto& [error, package] : Recorder().mFinished) {
        EXPECT_EQ(error, hx::NoError);
        order.push_back(package.get());
    }
    ASSERT_EQ(order.size(), sent.size());
    EXPECT_EQ(order[0], sent[4]);
    const auto position = [&](size_t i) { return std::find(order.begin(), order.end(), sent[i]) - order.begin(); };
    EXPECT_LT(position(1), position(2));
    EXPECT_LT(position(0), position(3));
    for (uint16_t port : {10, 11}) {
        stack().StopReceive(port);
    }
}

TEST_F(QoSLayerTest, PropertiesSwitchTheSendBandwidthAndReportTheFigures)
{
    struct Case {
        const char* set;
        const char* figures;
    };
    const Case cases[] = {
        {"", " --SetOutBandwidth 1 40000 0 --SetInBandwidth 40000 0 --LatencyInMs 250"},
        {" --SetStaticBandwidth 80000", " --SetOutBandwidth 0 10000 1000 --SetInBandwidth 40000 0 --LatencyInMs 250"},
        {" --SetDynamicBandwidth", " --SetOutBandwidth 1 40000 0"},
        {" --SetOutBandwidth 0 16000", " --SetOutBandwidth 0 2000 1000"},
        {" --SetOutBandwidth 1 16000", " --SetOutBandwidth 1 40000 0"},
        {" --SetOutBandwidth 0 16000 --SetStaticBandwidth 0", " --SetOutBandwidth 0 2000 1000"},
    };
    for (const Case& c : cases) {
        std::string text = c.set;
        stack().SetProperties(text);
        EXPECT_NE(Properties().find(c.figures), std::string::npos) << c.set << " gave " << Properties();
    }
}

TEST_F(QoSLayerTest, FiguresFollowTheTrafficOfTheLastSecond)
{
    stack().StartReceive(3);
    ConnectNow();
    for (int i = 0; i < 70; ++i) {
        Send(3, Noise(500, static_cast<uint32_t>(i)), 4);
        Tick();
    }
    const std::string figures = Properties();
    // About 500 bytes and a frame header every 16 ms; never busy.
    EXPECT_NE(figures.find(" --SetOutBandwidth 1 3"), std::string::npos) << figures;
    EXPECT_NE(figures.find(" 0 --SetInBandwidth 0 1000"), std::string::npos) << figures;
    stack().StopReceive(3);
}

TEST_F(QoSLayerTest, LayerBelowThatWritesNothingForTheMaximumTimeOutIsClosed)
{
    stack().StartReceive(3);
    stack().SetMaxTimeOut(160);
    Layer().mFinishWritesAtOnce = false;
    ConnectNow();
    Send(3, "stuck", 1);
    Tick();
    ASSERT_EQ(Qos().GetFramesInFlight(), 1);
    for (int i = 0; i < 9; ++i) {
        Tick();
    }
    EXPECT_EQ(Layer().mCalls.back(), "Connect");
    Tick();
    EXPECT_EQ(Layer().mCalls.back(), "Close " + std::to_string(hx::sl_TimeOut));
    stack().StopReceive(3);
}

// What the peer sends is checked frame by frame; a bad one closes the
// connection with its error and nothing of it goes up.
TEST_F(QoSLayerTest, BadFramesCloseTheConnection)
{
    struct Case {
        const char* name;
        std::string bytes;
        hx::ErrorID error;
    };
    sl::QoSFrameHeader header;
    header.mLength = 4;
    uint8_t good[sl::QoSFrameHeader::kBytes];
    header.Write(good);
    std::string badCheck(reinterpret_cast<const char*>(good), sizeof(good));
    badCheck[3] ^= 1;
    header.mSequence = 1;
    uint8_t late[sl::QoSFrameHeader::kBytes];
    header.Write(late);
    const Case cases[] = {
        {"check", badCheck + "abcd", hx::sl_DataContentError},
        {"sequence", std::string(reinterpret_cast<const char*>(late), sizeof(late)) + "abcd", hx::sl_DataContentError},
        {"body", std::string(reinterpret_cast<const char*>(good), sizeof(good)) + "\xff\xff\xff\xff",
         hx::dl_CompressionError},
        {"short body", std::string(reinterpret_cast<const char*>(good), sizeof(good)) + "\x01", hx::NoError},
    };
    for (const Case& c : cases) {
        ConnectNow();
        Layer().mCalls.clear();
        auto package = MakeLevelPackage(0, c.bytes);
        Layer().ReportRead(hx::NoError, package);
        EXPECT_EQ(stack().GetReceivedPackets().first, 0u) << c.name;
        if (c.error == hx::NoError) {
            EXPECT_TRUE(Layer().mCalls.empty()) << c.name << ": waits for the rest";
            EXPECT_EQ(Qos().GetReaderState(), 2) << c.name;
        } else {
            EXPECT_EQ(Layer().mCalls, (std::vector<std::string>{"Close " + std::to_string(c.error)})) << c.name;
        }
        Layer().ReportClose(hx::NoError);
        EXPECT_EQ(Qos().GetReaderState(), 0) << c.name;
    }
}

// A package that does not inflate closes the connection: the good frames
// read with it after it belong to a connection given up and do not go up.
TEST_F(QoSLayerTest, FramesAfterABadPackageInTheSameReadDoNotGoUp)
{
    stack().StartReceive(3);
    ConnectNow();
    sl::MuxFrame peer;
    std::string good[2];
    for (std::string& bytes : good) {
        sl::SerialScatterGather package;
        package.mClassId = 3;
        package.WriteBytes("good", 4);
        ASSERT_EQ(peer.Frame(package, sl::PriorityLevel{2}), hx::NoError);
        bytes = sl::test::BytesOf(package);
    }
    const std::string bad("\x03\x00\xff\xff\xff\xff", 6);
    auto read = MakeLevelPackage(0, FrameBytes(2, 0, good[0]) + FrameBytes(0, 1, bad) + FrameBytes(2, 2, good[1]));
    Layer().ReportRead(hx::NoError, read);
    EXPECT_EQ(Layer().mCalls.back(), "Close " + std::to_string(hx::dl_CompressionError));
    EXPECT_EQ(stack().GetReceivedPackets().first, 1u) << "only the frame before the bad one";
    Layer().ReportClose(hx::dl_CompressionError);
    stack().StopReceive(3);
}

}  // namespace qos_layer_test
