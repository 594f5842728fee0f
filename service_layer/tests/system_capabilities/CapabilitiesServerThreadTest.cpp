#include "system_capabilities/CapabilitiesServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "capture/CaptureTestSupport.h"
#include "time/LayerTimer.h"

namespace {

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

}  // namespace
