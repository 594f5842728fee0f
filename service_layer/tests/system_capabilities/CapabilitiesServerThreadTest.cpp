#include "system_capabilities/CapabilitiesServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "support/ServerTimerPass.h"
#include "time/SteppedLayerTimer.h"
#include "support/TestSinks.h"
#include "ThreadTestSupport.h"
#include "coregraphics/Displays.h"
#include "runloop/EventQueue.h"
#include "capture/CaptureTestSupport.h"
#include "system_capabilities/CapabilitiesTestSupport.h"
#include "time/LayerTimer.h"

namespace {

using capabilities_test::CountingServer;

// Counts its refreshes, which run on the layer-timer thread. Its
// construction may last some ticks of the timer that the base's constructor
// started, so that a refresh let through too early meets a half-built object.
class ThreadCountingServer : public service::system_capabilities::CapabilitiesServer {
public:
    explicit ThreadCountingServer(std::chrono::milliseconds building)
    {
        std::this_thread::sleep_for(building);
        mBuilt = true;
        AllowRefresh();
    }
    ~ThreadCountingServer() override { StopRefresh(); }
    void PeriodicRefreshProperties(const unsigned long long&) override
    {
        mEarly = mEarly || !mBuilt;
        ++mRefreshes;
    }
    std::atomic<int> mRefreshes{0};
    std::atomic<bool> mBuilt{false};
    std::atomic<bool> mEarly{false};
};

class CapabilitiesServerThreadTest : public capture_test::CaptureTest {};

TEST_F(CapabilitiesServerThreadTest, AServerComesAndGoesSafelyWhileItsRefreshRuns)
{
    hx::LayerTimer timer(1);
    ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), &timer);
    for (int round = 0; round < 10; ++round) {
        // The first round's timer is young: its first refresh comes within
        // a few ticks of the base's constructor.
        auto server = std::make_unique<ThreadCountingServer>(std::chrono::milliseconds(round == 0 ? 50 : 0));
        // Period 0 refreshes every tick.
        server->SetUpdatePeriodRequest(0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server->mRefreshes.load() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_GE(server->mRefreshes.load(), 2) << "round " << round;
        EXPECT_FALSE(server->mEarly.load()) << "refreshed inside its constructor, round " << round;
        server->SetUpdatePeriodRequest(round % 2);
        server.reset();
    }
    hx::LayerTimer::ReleaseSingleton();
}

// A peer's period request runs under the RPC server's lock, and the server's
// own timer pass takes that lock on the layer-timer thread while it runs as
// a callback. Replacing the refresh timer must not wait for that thread's
// callbacks, or each thread waits for the other for good.
TEST_F(CapabilitiesServerThreadTest, APeriodRequestDoesNotWaitForTheServersTimerPass)
{
    // Left behind, with the threads, if they deadlock.
    auto* timer = new hx::test::SteppedLayerTimer();
    auto* rpc = new sl::test::TestServer("node/");
    auto* server = new capabilities_test::CountingServer();
    ASSERT_TRUE(sl::test::RequestBesideTheServersTimerPass(*rpc->mServer, *timer,
                                                           [server] { server->SetUpdatePeriodRequest(5); }))
        << "the period request and the server's timer pass wait for each other";
    EXPECT_EQ(server->mUpdateIntervall, 5u);
    const int before = server->mRefreshes;
    timer->Step(31);
    EXPECT_EQ(server->mRefreshes - before, 1) << "one timer for the new period";
    delete server;
    delete rpc;
    delete timer;
}

// Display changes reach the server on the thread that notices them. A
// server that goes meanwhile must not be called while its destructors run:
// the class that overrides the refresh stops the display slot with it.
TEST_F(CapabilitiesServerThreadTest, AServerGoesSafelyWhileTheDisplaysChange)
{
    hx::test::SteppedLayerTimer timer;
    const std::vector<platform::VirtualDisplay> oneDisplay = {{1, CGRectMake(0, 0, 1440, 900)}};
    Description();
    const int stopped = hx::test::EndObjectsWhile(
        200, 1,
        [] {
            auto* server = new CountingServer();
            return [server] { delete server; };
        },
        [&](int changes) {
            platform::ReconfigureDisplays(changes % 2 ? capture_test::kTwoDisplays : oneDisplay);
            platform::EventQueue::Main().RunUntilIdle();
        });
    EXPECT_EQ(stopped, -1) << "the display changes stopped";
}

// A peer's call is dispatched on the thread that reads its channel, and the
// server is nobody's counted object: the RPC server cannot tell that it is
// going. A subscription sends the whole state, so it must not reach a
// server whose derived destructors are letting its members go
// (ThreadSanitizer, or AddressSanitizer on the freed members, tells).
TEST_F(CapabilitiesServerThreadTest, APeersSubscriptionDoesNotReachAServerWhoseMembersGo)
{
    using service::system_capabilities::CapabilitiesRMI;
    hx::test::SteppedLayerTimer timer;
    sl::test::TestServer host("node/");
    sl::test::RecordingSink peer;
    host->ConnectSink(0, peer);
    const std::string call =
        "<Msg><Cmd ref=\"" + CapabilitiesRMI::CapabilitiesSingletonInstanceName + "\" foo=\"SubscribeRequest\"/></Msg>";
    const int stopped = hx::test::EndObjectsWhile(
        100, 2,
        [&] {
            auto* server = new CountingServer();
            server->SetPath(CapabilitiesRMI::CapabilitiesSingletonInstanceName);
            host.Publish(server);
            return [server] { delete server; };
        },
        [&](int) {
            hx::smart_ptr::Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText(call);
            package->mSenderId = peer.mSinkId;
            host->WriteEvent(package);
            peer.Clear();
        });
    EXPECT_EQ(stopped, -1) << "the peer's calls stopped";
    host->DisconnectAll(0);
}

}  // namespace
