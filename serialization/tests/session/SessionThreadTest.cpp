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
#include "TestSinks.h"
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

TEST(SessionThreadTest, PackagesWrittenWhileTheSendTimerRunsArriveInOrder)
{
    ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), nullptr);
    auto timer = std::make_unique<hx::LayerTimer>(4);
    sl::test::RecordingSink sink;
    {
        hx::smart_ptr::Ptr<Stack> client(new Stack());
        hx::smart_ptr::Ptr<Stack> server(new Stack());
        ASSERT_NO_FATAL_FAILURE(ConnectPair(*client, *server, sink));

        constexpr uint32_t kPackages = 300;
        for (uint32_t i = 0; i < kPackages; ++i) {
            auto package = sl::test::MakeLevelPackage(4, "package " + std::to_string(i), 2);
            client->WriteEvent(package);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sink.Count() < kPackages && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(sink.Count(), kPackages);
        const auto packages = sink.Packages();
        for (uint32_t i = 0; i < kPackages; ++i) {
            EXPECT_EQ(sl::test::BytesOf(*packages[i]), "package " + std::to_string(i));
        }
        client->StopReceive(4);
        server->DisconnectSink(4, sink);
        ASSERT_EQ(client->Close(hx::NoError), hx::NoError);
        ASSERT_EQ(server->Close(hx::NoError), hx::NoError);
    }
    timer.reset();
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
