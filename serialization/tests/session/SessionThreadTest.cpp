// Two QoS stack ends on the real layer-timer thread: the send timer takes
// packages out under the sending stack's data lock while the test thread
// writes more, and the receiving end delivers on the timer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ErrorID.h"
#include "support/TestSinks.h"
#include "replication/TransportProperties.h"
#include "session/SessionTestSupport.h"
#include "time/LayerTimer.h"

namespace session_thread_test {

using Stack = sl::BottomStack<sl::test::QoSChain>;

// The two ends joined over transports that report their close at once and
// connected; port 4 of the client goes to the sink at the server.
void ConnectPair(Stack& client, Stack& server, sl::test::RecordingSink& sink)
{
    auto& clientBottom = static_cast<sl::test::ScriptedLayer&>(client);
    auto& serverBottom = static_cast<sl::test::ScriptedLayer&>(server);
    sl::test::ScriptedLayer::Join(clientBottom, serverBottom);
    clientBottom.mCloseAtOnce = true;
    serverBottom.mCloseAtOnce = true;
    sl::CONNECTION_SETTINGS settings;
    ASSERT_EQ(client.Connect(settings), hx::NoError);
    ASSERT_EQ(server.Connect(settings), hx::NoError);
    clientBottom.ReportConnect(hx::NoError);
    serverBottom.ReportConnect(hx::NoError);
    ASSERT_TRUE(client.IsConnected());
    ASSERT_EQ(server.ConnectSink(4, sink), hx::NoError);
    client.StartReceive(4);
}

// Waits, bounded, until the sink has count packages.
bool AwaitPackages(const sl::test::RecordingSink& sink, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sink.Count() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return sink.Count() == count;
}

// The pair of ConnectPair apart and closed again.
void ClosePair(Stack& client, Stack& server, sl::test::RecordingSink& sink)
{
    client.StopReceive(4);
    server.DisconnectSink(4, sink);
    ASSERT_EQ(client.Close(hx::NoError), hx::NoError);
    ASSERT_EQ(server.Close(hx::NoError), hx::NoError);
}

// A pair of ConnectPair on a real layer timer of 4 ms ticks, which goes
// after the stacks.
struct TimedPair {
    TimedPair() : timer(std::make_unique<hx::LayerTimer>(4)) {}
    ~TimedPair()
    {
        client = nullptr;
        server = nullptr;
        timer.reset();
    }

    std::unique_ptr<hx::LayerTimer> timer;
    sl::test::RecordingSink sink;
    hx::smart_ptr::Ptr<Stack> client{new Stack()};
    hx::smart_ptr::Ptr<Stack> server{new Stack()};
};

TEST(SessionThreadTest, PackagesWrittenWhileTheSendTimerRunsArriveInOrder)
{
    ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), nullptr);
    TimedPair pair;
    auto& sink = pair.sink;
    auto& client = pair.client;
    auto& server = pair.server;
    {
        ASSERT_NO_FATAL_FAILURE(ConnectPair(*client, *server, sink));

        constexpr uint32_t kPackages = 300;
        for (uint32_t i = 0; i < kPackages; ++i) {
            auto package = sl::test::MakeLevelPackage(4, "package " + std::to_string(i), 2);
            client->WriteEvent(package);
        }
        ASSERT_TRUE(AwaitPackages(sink, kPackages));
        const auto packages = sink.Packages();
        for (uint32_t i = 0; i < kPackages; ++i) {
            EXPECT_EQ(sl::test::BytesOf(*packages[i]), "package " + std::to_string(i));
        }
        ClosePair(*client, *server, sink);
    }
}

// Writers on several threads share levels: each level's stream takes the
// packages in the order they reach the QoS queues, so every package inflates
// whole at the peer, none is lost, and each writer's packages of one level
// arrive in its order. Large packages and small ones of bytes that deflate
// differently make the streams switch their way from package to package.
TEST(SessionThreadTest, WritersOnManyThreadsLoseAndReorderNothingWithinALevel)
{
    ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), nullptr);
    TimedPair pair;
    auto& sink = pair.sink;
    auto& client = pair.client;
    auto& server = pair.server;
    {
        ASSERT_NO_FATAL_FAILURE(ConnectPair(*client, *server, sink));
        constexpr int kWriters = 4;
        constexpr uint32_t kPerWriter = 150;
        const auto body = [](int writer, uint32_t i) {
            std::string text = std::to_string(writer) + " " + std::to_string(i) + " ";
            const size_t size = i % 10 == 0 ? 20000 : 40 + i % 7;
            uint32_t seed = static_cast<uint32_t>(writer * 1000 + i);
            while (text.size() < size) {
                seed = seed * 1664525u + 1013904223u;
                text += i % 20 == 0 ? static_cast<char>(seed >> 24) : static_cast<char>('a' + i % 3);
            }
            return text;
        };
        std::vector<std::thread> writers;
        for (int writer = 0; writer < kWriters; ++writer) {
            writers.emplace_back([&, writer] {
                for (uint32_t i = 0; i < kPerWriter; ++i) {
                    auto package = sl::test::MakeLevelPackage(4, body(writer, i), writer % 2 == 0 ? 2 : 5);
                    client->WriteEvent(package);
                }
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
        const uint32_t total = kWriters * kPerWriter;
        ASSERT_TRUE(AwaitPackages(sink, total));
        std::map<int, uint32_t> next;
        for (const auto& package : sink.Packages()) {
            const std::string bytes = sl::test::BytesOf(*package);
            const int writer = std::stoi(bytes);
            const uint32_t i = static_cast<uint32_t>(std::stoul(bytes.substr(bytes.find(' ') + 1)));
            EXPECT_EQ(i, next[writer]) << "writer " << writer;
            EXPECT_EQ(bytes, body(writer, i));
            next[writer] = i + 1;
        }
        EXPECT_EQ(client->GetScheduledPackets(9), (sl::ControlConnector::Counts{0, 0}));
        EXPECT_EQ(client->GetSentPackets(9).first, total);
        ClosePair(*client, *server, sink);
    }
}

// A close, from above or from the transport below, while another thread
// writes and the send timer sends: every package handed to the stack is
// booked out once, written or refused, and nothing races.
TEST(SessionThreadTest, CloseWhileAnotherThreadWritesLeavesNothingBooked)
{
    ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), nullptr);
    auto timer = std::make_unique<hx::LayerTimer>(4);
    struct Case {
        const char* name;
        bool fromBelow;
    };
    for (const Case& c : {Case{"from above", false}, Case{"from below", true}}) {
        SCOPED_TRACE(c.name);
        sl::test::RecordingSink sink;
        hx::smart_ptr::Ptr<Stack> client(new Stack());
        hx::smart_ptr::Ptr<Stack> server(new Stack());
        ASSERT_NO_FATAL_FAILURE(ConnectPair(*client, *server, sink));

        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (uint32_t i = 0; !stop.load(); ++i) {
                auto package = sl::test::MakeLevelPackage(4, "package " + std::to_string(i), static_cast<int>(i % 9));
                client->WriteEvent(package);
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sink.Count() < 50 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (c.fromBelow) {
            // As a socket reports its close: under the stack's three locks.
            hx::threading::BasicLock<> control(client->mControlLock);
            hx::threading::BasicLock<> data(client->mDataLock);
            hx::threading::BasicLock<> state(client->mStateLock);
            static_cast<sl::test::ScriptedLayer&>(*client).Close(hx::sl_ConnectionClosed);
        } else {
            EXPECT_EQ(client->Close(hx::NoError), hx::NoError);
        }
        stop = true;
        writer.join();
        EXPECT_TRUE(client->IsClosed());
        EXPECT_EQ(client->GetScheduledPackets(9), (sl::ControlConnector::Counts{0, 0}));
        client->StopReceive(4);
        server->DisconnectSink(4, sink);
        server->Close(hx::NoError);
    }
    timer.reset();
}

// The application withdraws the packages of an object while another thread
// writes them: each is refused before it is compressed, or compressed and
// sent, so the level's stream stays whole and later packages inflate at
// the peer. The moment of the withdrawal falls anywhere in a write, so the
// rounds try many.
TEST(SessionThreadTest, PackagesWithdrawnWhileBeingWrittenLeaveTheLevelsStreamWhole)
{
    ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), nullptr);
    auto timer = std::make_unique<hx::LayerTimer>(4);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        sl::test::RecordingSink sink;
        hx::smart_ptr::Ptr<Stack> client(new Stack());
        hx::smart_ptr::Ptr<Stack> server(new Stack());
        ASSERT_NO_FATAL_FAILURE(ConnectPair(*client, *server, sink));

        const hx::smart_ptr::Ptr<sl::TransportProperties> withdrawn(new sl::TransportProperties(2));
        std::atomic<bool> stop{false};
        std::atomic<uint32_t> writes{0};
        std::thread writer([&] {
            while (!stop.load()) {
                auto package = sl::test::MakeLevelPackage(4, std::string(2000, 'w'));
                package->mObjectProperties = withdrawn;
                client->WriteEvent(package);
                ++writes;
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
        withdrawn->SetCancelled(true);
        const uint32_t cancelledAt = writes.load();
        const auto busy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (writes.load() < cancelledAt + 5 && std::chrono::steady_clock::now() < busy) {
            std::this_thread::yield();
        }
        stop = true;
        writer.join();

        // The same level's stream carries the next package.
        auto after = sl::test::MakeLevelPackage(4, "after", 2);
        client->WriteEvent(after);
        const auto arrived = [&] {
            const auto packages = sink.Packages();
            return !packages.empty() && sl::test::BytesOf(*packages.back()) == "after";
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!arrived() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(arrived());
        EXPECT_TRUE(server->IsConnected());
        client->StopReceive(4);
        server->DisconnectSink(4, sink);
        client->Close(hx::NoError);
        server->Close(hx::NoError);
    }
    timer.reset();
}

}  // namespace session_thread_test
