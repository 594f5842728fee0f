#include "system_capabilities/ServiceLayerStartup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ErrorID.h"
#include "log/LogManipulators.h"
#include "log/LogTiming.h"
#include "remote_control/InputControlServer.h"
#include "system_capabilities/CapabilitiesServer.h"
#include "system_capabilities/CapabilitiesTestSupport.h"

namespace {

using service::system_capabilities::CapabilitiesServer;
using service_layer::InitializeServiceLayer;
using service_layer::ReleaseServiceLayer;

class ServiceLayerStartupTest : public capabilities_test::CapabilitiesTest {
protected:
    void TearDown() override
    {
        while (service_layer::IsServiceLayerInitialized()) {
            ReleaseServiceLayer();
        }
        CapabilitiesTest::TearDown();
    }

    static std::string StartUpTiming()
    {
        std::ostringstream dump;
        hx::DumpTiming(dump, hx::START_UP);
        return dump.str();
    }
};

TEST_F(ServiceLayerStartupTest, OnlyTheBalancingReleaseReleases)
{
    EXPECT_EQ(InitializeServiceLayer(), hx::NoError);
    EXPECT_EQ(InitializeServiceLayer(), hx::NoError);
    EXPECT_EQ(ReleaseServiceLayer(), hx::hx_LibIsNotInitialized);
    EXPECT_NE(CapabilitiesServer::GetSingletonPtr(), nullptr);
    EXPECT_TRUE(service_layer::IsServiceLayerInitialized());

    EXPECT_EQ(ReleaseServiceLayer(), hx::NoError);
    EXPECT_EQ(CapabilitiesServer::GetSingletonPtr(), nullptr);
    EXPECT_FALSE(service_layer::IsServiceLayerInitialized());
    EXPECT_EQ(ReleaseServiceLayer(), hx::hx_LibIsNotInitialized);
    EXPECT_FALSE(service_layer::IsServiceLayerInitialized());
}

TEST_F(ServiceLayerStartupTest, TheLastReleaseDropsTheSharedInputControlObject)
{
    using service::remote_control::InputControlServer;
    ASSERT_EQ(InitializeServiceLayer(), hx::NoError);
    const hx::smart_ptr::Ptr<InputControlServer> held = InputControlServer::LocalCreate(nullptr);
    ASSERT_EQ(ReleaseServiceLayer(), hx::NoError);
    EXPECT_FALSE(InputControlServer::gSharedInputControlServer);
    EXPECT_EQ(held->GetRefCount(), 1) << "its holder keeps it";
    EXPECT_NE(InputControlServer::LocalCreate(nullptr), held);
    InputControlServer::LocalDestroy();
}

TEST_F(ServiceLayerStartupTest, AReleaseBeforeAnyStartChangesNothing)
{
    EXPECT_EQ(ReleaseServiceLayer(), hx::hx_LibIsNotInitialized);
    EXPECT_EQ(service_layer::gServiceLeayerInitialized.load(), 0);
    EXPECT_EQ(InitializeServiceLayer(), hx::NoError);
    EXPECT_NE(CapabilitiesServer::GetSingletonPtr(), nullptr);
}

// A thread that only asks whether the service layer runs finds it whole once
// the answer is yes.
TEST_F(ServiceLayerStartupTest, StartedMeansTheFirstStartIsDone)
{
    for (int cycle = 0; cycle < 20; ++cycle) {
        std::atomic<bool> whole{false};
        std::thread watcher([&] {
            // Spins rather than sleeps, to see the earliest yes; bounded should the start never come.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!service_layer::IsServiceLayerInitialized() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            whole = CapabilitiesServer::GetSingletonPtr() != nullptr;
        });
        ASSERT_EQ(InitializeServiceLayer(), hx::NoError);
        watcher.join();
        EXPECT_TRUE(whole.load()) << "cycle " << cycle;
        ASSERT_EQ(ReleaseServiceLayer(), hx::NoError);
    }
}

TEST_F(ServiceLayerStartupTest, EachFirstStartRecordsOneTimingSample)
{
    InitializeServiceLayer();
    InitializeServiceLayer();
    EXPECT_EQ(hx::TimingSampleCount(hx::START_UP), 1u);
    EXPECT_NE(StartUpTiming().find("service_layer::InitializeServiceLayer (Line 93)"), std::string::npos)
        << StartUpTiming();
    ReleaseServiceLayer();
    ReleaseServiceLayer();

    InitializeServiceLayer();
    EXPECT_EQ(hx::TimingSampleCount(hx::START_UP), 2u);
}

TEST_F(ServiceLayerStartupTest, TheStartPublishesTheCapabilitiesOfThisProcess)
{
    ASSERT_TRUE(platform::SetDisplays(capture_test::kTwoDisplays));
    InitializeServiceLayer();
    CapabilitiesServer* server = CapabilitiesServer::GetSingletonPtr();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->mPath, "SystemCapabilities");
    EXPECT_EQ(server->mUpdateIntervall, 10u);
    const std::vector<hx::Rect> displays = {hx::Rect(0, 0, 1440, 900), hx::Rect(-1280, 124, 0, 1148)};
    EXPECT_EQ(server->mMonitors, displays);
    EXPECT_EQ(server->mApplicationConfiguration.count("cCommandLine"), 1u);
}

// Functions whose compiler-written names the name builder cuts.
namespace naming {
std::string FreeFunction(int)
{
    return hx::MakeMSVCLikeFuncAndLine(__PRETTY_FUNCTION__, 7);
}
struct Widget {
    virtual ~Widget() = default;
    virtual std::string Virtual(unsigned int) const { return hx::MakeMSVCLikeFuncAndLine(__PRETTY_FUNCTION__, 8); }
    static std::string Static() { return hx::MakeMSVCLikeFuncAndLine(__PRETTY_FUNCTION__, 9); }
};
template <class T>
std::string TemplateName(const T&)
{
    return hx::MakeMSVCLikeFuncAndLine(__PRETTY_FUNCTION__, 10);
}
}  // namespace naming

TEST(ServiceLayerNameBuilder, CutsCompilerFunctionNamesToTheQualifiedName)
{
    EXPECT_EQ(naming::FreeFunction(0), "{anonymous}::naming::FreeFunction (Line 7)");
    EXPECT_EQ(naming::Widget().Virtual(1), "{anonymous}::naming::Widget::Virtual (Line 8)");
    EXPECT_EQ(naming::Widget::Static(), "{anonymous}::naming::Widget::Static (Line 9)");
    // The blank in "with T = int" comes after the "(": the name is whole.
    EXPECT_EQ(naming::TemplateName(1), "{anonymous}::naming::TemplateName (Line 10)");
    EXPECT_EQ(hx::MakeMSVCLikeFuncAndLine(
                  "virtual void service::system_capabilities::CapabilitiesServer::SetUpdatePeriodRequest(unsigned int)",
                  122),
              "service::system_capabilities::CapabilitiesServer::SetUpdatePeriodRequest (Line 122)");
    EXPECT_EQ(hx::MakeMSVCLikeFuncAndLine("(lambda)", 3), " (Line 3)");
    EXPECT_EQ(hx::MakeMSVCLikeFuncAndLine("void Holder<int, int>::Run()", 4), "int>::Run (Line 4)");
}

}  // namespace
