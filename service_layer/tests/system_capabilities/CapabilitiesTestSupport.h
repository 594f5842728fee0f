#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "capture/CaptureTestSupport.h"
#include "io/Path.h"
#include "time/SteppedLayerTimer.h"
#include "log/LogTiming.h"
#include "system_capabilities/CapabilitiesServer.h"
#include "time/LayerTimer.h"

namespace capabilities_test {

// A capabilities server that counts its refreshes.
class CountingServer : public service::system_capabilities::CapabilitiesServer {
public:
    CountingServer() { AllowRefresh(); }
    explicit CountingServer(const OptionList& options) : CapabilitiesServer(options) { AllowRefresh(); }
    ~CountingServer() override { StopRefresh(); }
    void PeriodicRefreshProperties(const unsigned long long&) override { ++mRefreshes; }
    // What its destructor does first.
    void Stop() { StopRefresh(); }
    int mRefreshes = 0;
};

// Fresh displays, a layer timer stepped by hand (16 ms a tick), no
// capabilities server and an empty start-up timing, before and after.
class CapabilitiesTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), &mTimer.mTimer);
        Clean();
    }
    void TearDown() override
    {
        Clean();
        CaptureTest::TearDown();
    }
    static void Clean()
    {
        hx::ISingleton<service::system_capabilities::CapabilitiesServer>::ReleaseSingleton();
        hx::ResetTiming(hx::START_UP);
        hx::io::Path::mCommandLineArgs.clear();
    }
    void Step(int ticks) { mTimer.Step(ticks); }
    // Ticks until the next refresh of server, at most limit.
    int TicksToNextRefresh(const CountingServer& server, int limit)
    {
        const int before = server.mRefreshes;
        for (int ticks = 1; ticks <= limit; ++ticks) {
            Step(1);
            if (server.mRefreshes != before) {
                return ticks;
            }
        }
        return -1;
    }

    hx::test::SteppedLayerTimer mTimer;
};

}  // namespace capabilities_test
