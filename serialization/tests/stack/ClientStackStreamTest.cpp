#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "presentation/ServerKeys.h"
#include "replication/SerialScatterGather.h"
#include "replication/SinkConnector.h"
#include "session/QoSLayerBase.h"
#include "socket/DirectLayerTestSupport.h"
#include "stack/StackBuilds.h"
#include "stack/StackTestSupport.h"
#include "support/ConnectionServer.h"

namespace client_stack_stream_test {

using Package = sl::LayerCallBacks::Package;
using sl::test::ConnectionServer;

constexpr uint16_t kStreamPort = 0x0B02;
constexpr int kLevels = sl::kPriorityLevels;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kPackages = 10000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr uint32_t kPackages = 10000;
#else
constexpr uint32_t kPackages = 100000;
#endif
#else
constexpr uint32_t kPackages = 100000;
#endif

// Packages sent and not yet received, at most, as an application's own flow
// control keeps them.
constexpr uint32_t kWindow = 2000;
constexpr auto kStreamBound = std::chrono::seconds(240);

constexpr uint32_t kHeaderBytes = 5;

// The bytes of the package of a level and number: its header (the level,
// the number, little endian), then bytes that follow from the three and
// the size. Written through a pointer: the tests run unoptimised, and every
// package is made twice, to send and to check.
std::string Content(int level, uint32_t number, uint32_t size)
{
    std::string bytes(size, '\0');
    char* const out = bytes.data();
    out[0] = static_cast<char>(level);
    for (uint32_t i = 0; i < 4; ++i) {
        out[1 + i] = static_cast<char>(number >> (8 * i));
    }
    uint32_t seed = number * 2654435761u + static_cast<uint32_t>(level) * 40503u + size;
    for (uint32_t i = kHeaderBytes; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(i % 64 < 48 ? (i / 64 + number) & 0xFF : seed >> 24);
    }
    return bytes;
}

// Mostly small packages, some of several blocks, now and then a large one.
uint32_t SizeOf(std::mt19937& random)
{
    const uint32_t kind = random() % 100;
    if (kind < 80) {
        return kHeaderBytes + random() % 700;
    }
    if (kind < 99) {
        // every package carries its level and number
        return std::max<uint32_t>(kHeaderBytes, random() % 20000);
    }
    return 65536 + random() % 131072;
}

// Checks what a stack delivers on the stream port: per level, every package
// in the order sent and with the bytes sent. Called on the delivering thread.
class LevelChecker : public sl::SinkConnector {
public:
    ~LevelChecker() override { disconnect_all(); }
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override
    {
        std::string bytes(package->size(), '\0');
        package->copy(bytes.data());
        // The stack hands packages up without their level: the header says it.
        const int level = bytes.size() >= kHeaderBytes ? static_cast<uint8_t>(bytes[0]) : -1;
        std::lock_guard<std::mutex> guard(mMutex);
        ++mReceived;
        if (level < 0 || level >= kLevels || mExpected[level].size() <= mNext[level]) {
            ++mWrong;
            return;
        }
        const uint32_t size = mExpected[level][mNext[level]];
        if (bytes != Content(level, mNext[level], size)) {
            ++mWrong;
        }
        ++mNext[level];
    }
    // The sizes sent at a level, in order; before they can arrive.
    void Expect(int level, uint32_t size)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mExpected[level].push_back(size);
    }
    uint32_t Received() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mReceived;
    }
    uint32_t Wrong() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mWrong;
    }

private:
    mutable std::mutex mMutex;
    std::array<std::vector<uint32_t>, kLevels> mExpected;
    std::array<uint32_t, kLevels> mNext{};
    uint32_t mReceived = 0;
    uint32_t mWrong = 0;
};

// One client stack connected to the test connection server, streaming on
// the stream port at the nine levels.
struct Stream {
    explicit Stream(uint32_t seed) : client(sl::Create_AUTH_TUNNEL_STACK_W_QOS()), random(seed) {}

    void SendNext()
    {
        const int level = static_cast<int>(random() % kLevels);
        const uint32_t size = SizeOf(random);
        const std::string bytes = Content(level, sent[level]++, size);
        checker.Expect(level, size);
        Package package(new sl::SerialScatterGather());
        package->mClassId = kStreamPort;
        package->mMessageProperties = sl::QoSLayerBase::LevelRecord(sl::PriorityLevel{level});
        package->WriteBytes(bytes.data(), size);
        client->GetTopSinkConnector()->WriteEvent(package);
        ++total;
    }

    sl::ControlConnector* client;
    ConnectionServer::Client* peer = nullptr;
    LevelChecker checker;
    std::mt19937 random;
    std::array<uint32_t, kLevels> sent{};
    uint32_t total = 0;
};

// The client's stack against the test connection server over loopback, on a
// layer timer that the test ticks.
class ClientStackStreamTest : public sl::test::DirectLayerFixture {
public:
    void SetUp() override
    {
        DirectLayerFixture::SetUp();
        mPreviousClock = sl::ControlConnector::SetClock(&sl::test::SteppedClock);
        sl::test::gClockStep = 0;
        server = std::make_unique<ConnectionServer>(
            sl::test::ServerKeys::First(), [this](const std::function<bool()>& condition) { return TickUntil(condition); });
        ASSERT_TRUE(server->Start());
    }
    void TearDown() override
    {
        for (auto& stream : streams) {
            if (stream->peer) {
                stream->peer->stack().GetTopSourceConnector()->DisconnectSink(kStreamPort, stream->checker);
            }
            stream->client->Close(hx::sl_UserCancelsConnection);
        }
        EXPECT_TRUE(TickUntil([this] {
            for (auto& stream : streams) {
                if (!stream->client->IsClosed()) {
                    return false;
                }
            }
            return true;
        }));
        server.reset();
        sl::test::gClockStep = 100;
        for (auto& stream : streams) {
            stream->client->DeleteThis();
        }
        streams.clear();
        sl::ControlConnector::SetClock(mPreviousClock);
        DirectLayerFixture::TearDown();
    }

    // A connected client whose packages the server's end checks.
    Stream* Open(uint32_t seed)
    {
        streams.push_back(std::make_unique<Stream>(seed));
        Stream& stream = *streams.back();
        EXPECT_EQ(stream.client->Connect(server->ClientSettings()), hx::NoError);
        if (!TickUntil([&] { return stream.client->IsConnected() || stream.client->IsClosed(); }) ||
            !stream.client->IsConnected()) {
            return nullptr;
        }
        stream.peer = server->AwaitClient();
        if (!stream.peer) {
            return nullptr;
        }
        stream.peer->stack().GetTopSourceConnector()->ConnectSink(kStreamPort, stream.checker);
        stream.client->GetTopSinkConnector()->StartReceive(kStreamPort);
        return &stream;
    }

    // Sends count packages on each stream, in turns, keeping at most the
    // window unreceived per stream; true once all arrived within the bound.
    // progress: for each stream, what the others had received when it was
    // half through.
    bool StreamAll(const std::vector<Stream*>& ways, uint32_t count, std::vector<uint32_t>& othersAtHalf)
    {
        othersAtHalf.assign(ways.size(), 0);
        std::vector<bool> halfSeen(ways.size(), false);
        const auto deadline = std::chrono::steady_clock::now() + kStreamBound;
        for (;;) {
            bool done = true;
            for (Stream* way : ways) {
                while (way->total < count && way->total - way->checker.Received() < kWindow) {
                    way->SendNext();
                }
                done = done && way->checker.Received() >= count;
            }
            for (size_t i = 0; i < ways.size(); ++i) {
                if (!halfSeen[i] && ways[i]->checker.Received() >= count / 2) {
                    halfSeen[i] = true;
                    for (size_t j = 0; j < ways.size(); ++j) {
                        othersAtHalf[i] += j == i ? 0 : ways[j]->checker.Received();
                    }
                }
            }
            if (done) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Tick();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    sl::ControlConnector::Clock mPreviousClock = nullptr;
    std::unique_ptr<ConnectionServer> server;
    std::vector<std::unique_ptr<Stream>> streams;
};

TEST_F(ClientStackStreamTest, PackagesOfEveryLevelArriveWholeAndInOrder)
{
    Stream* stream = Open(11);
    ASSERT_NE(stream, nullptr);
    std::vector<uint32_t> unused;
    ASSERT_TRUE(StreamAll({stream}, kPackages, unused)) << stream->checker.Received() << " of " << kPackages;
    EXPECT_EQ(stream->checker.Received(), kPackages);
    EXPECT_EQ(stream->checker.Wrong(), 0u);
    for (int level = 0; level < kLevels; ++level) {
        EXPECT_GT(stream->sent[level], 0u) << "level " << level;
    }
}

TEST_F(ClientStackStreamTest, TwoConnectionsSharingTheMultiplexerBothProgress)
{
    Stream* first = Open(21);
    ASSERT_NE(first, nullptr);
    Stream* second = Open(22);
    ASSERT_NE(second, nullptr);
    std::vector<uint32_t> othersAtHalf;
    ASSERT_TRUE(StreamAll({first, second}, kPackages / 4, othersAtHalf));
    for (Stream* stream : {first, second}) {
        EXPECT_EQ(stream->checker.Received(), kPackages / 4);
        EXPECT_EQ(stream->checker.Wrong(), 0u);
    }
    // Neither waited for the other to finish.
    EXPECT_GT(othersAtHalf[0], 0u);
    EXPECT_GT(othersAtHalf[1], 0u);
}

}  // namespace client_stack_stream_test
