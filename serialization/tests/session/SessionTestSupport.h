#pragma once

// Two stack ends over the in-memory pair with the session layers on top, a
// hand-ticked layer timer and helpers to read what went over the wire.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ErrorID.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "replication/TransportProperties.h"
#include "session/CheckSumLayer.h"
#include "session/NegotiationLayer.h"
#include "session/QoSFrame.h"
#include "session/QoSLayer.h"
#include "session/UrpMuxerLayer.h"
#include "socket/SocketEventMultiplexer.h"
#include "stack/BottomStack.h"
#include "stack/StackTestLayers.h"
#include "stack/StackTestSupport.h"
#include "time/LayerTimer.h"

namespace sl::test {

using QoSChain = UrpMuxerLayer<QoSLayer<NegotiationLayer<ScriptedLayer>>>;
using CheckSumChain = UrpMuxerLayer<CheckSumLayer<NegotiationLayer<ScriptedLayer>>>;

// Records the write-finished reports that reach the top of the chain below
// it, in order: (error, package), then passes them on to the stack and last
// to mThen, if set, as a sender above the stack would react.
template <class t_lower>
class WriteFinishRecorder : public PassLayer<t_lower> {
public:
    using Package = LayerCallBacks::Package;

    void ConnectCallBacks(const LayerCallBacks& callbacks)
    {
        mAbove = callbacks;
        LayerCallBacks own = callbacks;
        own.mOnWriteFinish = &OnWriteFinish;
        own.mWriteFinishUser = this;
        t_lower::ConnectCallBacks(own);
    }
    static void OnWriteFinish(hx::ErrorID error, Package& package, void* context)
    {
        auto* layer = static_cast<WriteFinishRecorder*>(context);
        layer->mFinished.emplace_back(error, package);
        layer->mAbove.mOnWriteFinish(error, package, layer->mAbove.mWriteFinishUser);
        if (layer->mThen) {
            layer->mThen(error, package);
        }
    }
    hx::ErrorID Write(Package& package) { return t_lower::Write(package); }

    LayerCallBacks mAbove;
    std::vector<std::pair<hx::ErrorID, Package>> mFinished;
    std::function<void(hx::ErrorID, Package&)> mThen;
};

// A package of the given bytes on port, sent at level (none: level 0).
inline hx::smart_ptr::Ptr<SerialScatterGather> MakeLevelPackage(uint16_t port, const std::string& bytes,
                                                                int level = -1)
{
    hx::smart_ptr::Ptr<SerialScatterGather> package(new SerialScatterGather());
    package->mClassId = port;
    if (!bytes.empty()) {
        package->WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    if (level >= 0) {
        package->mObjectProperties = hx::smart_ptr::Ptr<TransportProperties>(new TransportProperties(level));
    }
    return package;
}

inline std::string BytesOf(const hx::mem::MemoryAtomList& list)
{
    std::string bytes(list.size(), '\0');
    list.copy(bytes.data());
    return bytes;
}

// The bytes as lower-case hex digits.
inline std::string HexOf(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// A frame as the QoS layer wrote it: its header and body.
struct WireFrame {
    QoSFrameHeader mHeader;
    std::string mBody;
};

inline WireFrame ParseWireFrame(const SerialScatterGather& frame)
{
    WireFrame parsed;
    const std::string bytes = BytesOf(frame);
    EXPECT_GE(bytes.size(), QoSFrameHeader::kBytes);
    uint8_t header[QoSFrameHeader::kBytes] = {};
    std::copy_n(bytes.data(), std::min<size_t>(bytes.size(), sizeof(header)), header);
    EXPECT_EQ(parsed.mHeader.Read(header), hx::NoError);
    parsed.mBody = bytes.substr(std::min<size_t>(bytes.size(), sizeof(header)));
    EXPECT_EQ(parsed.mBody.size(), parsed.mHeader.mLength);
    return parsed;
}

// Two ends of a chain joined as an in-memory pair, on a hand-ticked timer.
template <class t_chain>
class StackPairFixture : public ::testing::Test {
public:
    using Stack = BottomStack<t_chain>;

    void SetUp() override
    {
        ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), nullptr) << "another layer timer is in use";
        mTimer = std::make_unique<hx::LayerTimer>(16, mTicks);
        mPreviousClock = ControlConnector::SetClock(&SteppedClock);
        gClockStep = 0;
        mClient = hx::smart_ptr::Ptr<Stack>(new Stack());
        mServer = hx::smart_ptr::Ptr<Stack>(new Stack());
        ScriptedLayer::Join(Bottom(*mClient), Bottom(*mServer));
        // A transport that reports its close at once, as a socket pair does.
        Bottom(*mClient).mCloseAtOnce = true;
        Bottom(*mServer).mCloseAtOnce = true;
        mClientSignals.Attach(*mClient);
        mServerSignals.Attach(*mServer);
    }
    void TearDown() override
    {
        CutShortUnendedCloses();
        mClientSignals.disconnect_all();
        mServerSignals.disconnect_all();
        mClient = nullptr;
        mServer = nullptr;
        ControlConnector::SetClock(mPreviousClock);
        // A socket layer still polled would outlive the timer it is polled on.
        if (const SocketEventMultiplexer* poller = SocketEventMultiplexer::GetSingletonPtr()) {
            EXPECT_TRUE(poller->IsIdle()) << "a socket layer outlives the test's layer timer";
        }
        mTimer.reset();
    }

    static ScriptedLayer& Bottom(Stack& stack) { return static_cast<ScriptedLayer&>(stack); }
    // The stepped clock stands still: a stack's close that does not end
    // would wait for its bound for ever. A test that tears its own stacks
    // down before this fixture's teardown calls this first.
    static void CutShortUnendedCloses() { gClockStep = 100; }
    void Tick(int ticks = 1)
    {
        for (int i = 0; i < ticks; ++i) {
            mTicks.mNow += 16000;
            mTimer->Tick();
        }
    }
    // Both transports connect; the negotiation runs over the pair.
    void ConnectBoth()
    {
        ASSERT_EQ(mClient->Connect(mSettings), hx::NoError);
        ASSERT_EQ(mServer->Listen(mSettings, 1), hx::NoError);
        Bottom(*mServer).ReportListen(hx::NoError, "memory");
        Bottom(*mClient).ReportConnect(hx::NoError);
        Bottom(*mServer).ReportConnect(hx::NoError);
    }

    HandTicks mTicks;
    std::unique_ptr<hx::LayerTimer> mTimer;
    ControlConnector::Clock mPreviousClock = nullptr;
    hx::smart_ptr::Ptr<Stack> mClient;
    hx::smart_ptr::Ptr<Stack> mServer;
    SignalRecorder mClientSignals;
    SignalRecorder mServerSignals;
    CONNECTION_SETTINGS mSettings;
};

// Bytes that deflate cannot shrink, the same for a seed.
inline std::string Noise(size_t n, uint32_t seed)
{
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// Runs Python's zlib over "level payload expected" lines, one stream per
// level as the multiplexer keeps them; true when every payload inflated to
// what was sent.
inline bool InflatesWithPythonZlib(const std::vector<std::tuple<int, std::string, std::string>>& payloads)
{
    const std::string path = ::testing::TempDir() + "mux-payloads-" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream out(path);
        for (const auto& [level, payload, expected] : payloads) {
            out << level << " " << sl::test::HexOf(payload) << " " << sl::test::HexOf(expected) << "\n";
        }
    }
    const std::string script =
        "import sys, zlib\n"
        "streams = {}\n"
        "for line in open(sys.argv[1]):\n"
        "    level, payload, expected = line.split(' ')\n"
        "    stream = streams.setdefault(level, zlib.decompressobj())\n"
        "    got = stream.decompress(bytes.fromhex(payload))\n"
        "    if got != bytes.fromhex(expected.strip()) or stream.unconsumed_tail:\n"
        "        print('mismatch at level', level); sys.exit(1)\n"
        "print('ok')\n";
    const std::string command = "python3 -c \"" + script + "\" " + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    if (pipe) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe)) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    std::remove(path.c_str());
    return output == "ok\n";
}

}  // namespace sl::test
