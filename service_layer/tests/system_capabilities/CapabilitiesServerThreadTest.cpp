#include "system_capabilities/CapabilitiesServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "capture/CaptureTestSupport.h"
#include "time/LayerTimer.h"

namespace {

// Counts its refreshes, which run on the layer-timer thread.
class ThreadCountingServer : public service::system_capabilities::CapabilitiesServer {
public:
    ~ThreadCountingServer() override { StopRefresh(); }
    void PeriodicRefreshProperties(const unsigned long long&) override { ++mRefreshes; }
    std::atomic<int> mRefreshes{0};
};

class CapabilitiesServerThreadTest : public capture_test::CaptureTest {};

TEST_F(CapabilitiesServerThreadTest, AServerGoesSafelyWhileItsRefreshRuns)
{
    hx::LayerTimer timer(1);
    ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), &timer);
    for (int round = 0; round < 10; ++round) {
        auto server = std::make_unique<ThreadCountingServer>();
        // Period 0 refreshes every tick.
        server->SetUpdatePeriodRequest(0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server->mRefreshes.load() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_GE(server->mRefreshes.load(), 2) << "round " << round;
        server->SetUpdatePeriodRequest(round % 2);
        server.reset();
    }
    hx::LayerTimer::ReleaseSingleton();
}

}  // namespace
