#include "system_capabilities/CapabilitiesServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/MessageTestSupport.h"
#include "corefoundation/Preferences.h"
#include "support/ReflectedObjects.h"
#include "support/TestSinks.h"
#include "command_line/CommandLineArgument.h"
#include "command_line/CommandLineInterface.h"
#include "configuration/ConfigurationManager.h"
#include "configuration/RegistryManager.h"
#include "system_capabilities/CapabilitiesTestSupport.h"

namespace {

using capabilities_test::CountingServer;
using hx::Rect;
using hx::smart_ptr::Ptr;
using service::system_capabilities::CapabilitiesRMI;
using service::system_capabilities::CapabilitiesServer;

class CapabilitiesServerTest : public capabilities_test::CapabilitiesTest {};

TEST(CapabilitiesServerTicks, PeriodsBecomeWholeTicksNeitherZeroNorOverflowing)
{
    struct Row {
        unsigned int period;
        int ticks;
    };
    const Row rows[] = {
        {1, 6}, {5, 31}, {10, 62}, {20, 125}, {0, 1}, {42949, 268431}, {42950, 268437}, {0xFFFFFFFF, 0x7FFFFFFF},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CapabilitiesServer::RefreshTicks(row.period, 16000), row.ticks) << row.period;
    }
    EXPECT_EQ(CapabilitiesServer::RefreshTicks(10, 0), 1000000) << "a tick of zero counts as one microsecond";
}

TEST_F(CapabilitiesServerTest, CreateMakesOneServerAndNamesItEachTime)
{
    ASSERT_TRUE(platform::SetDisplays(capture_test::kTwoDisplays));
    CapabilitiesServer* server = CapabilitiesServer::Create("SystemCapabilities");
    EXPECT_EQ(server, CapabilitiesServer::GetSingletonPtr());
    EXPECT_TRUE(CapabilitiesServer::IsDynamic());
    EXPECT_NE(dynamic_cast<service::system_capabilities::CapabilitiesServer_unix*>(server), nullptr);
    EXPECT_EQ(server->mPath, "SystemCapabilities");
    EXPECT_EQ(server->mUpdateIntervall, 10u);
    EXPECT_EQ(server->mMonitors, (std::vector<Rect>{Rect(0, 0, 1440, 900), Rect(-1280, 124, 0, 1148)}));

    EXPECT_EQ(CapabilitiesServer::Create("caps/Other"), server);
    EXPECT_EQ(server->mPath, "caps/Other");
}

TEST_F(CapabilitiesServerTest, TheRefreshRunsOncePerPeriod)
{
    CountingServer server;
    ASSERT_GT(TicksToNextRefresh(server, 62), 0);
    EXPECT_EQ(TicksToNextRefresh(server, 200), 62);

    struct Row {
        unsigned int period;
        int ticks;
    };
    for (const Row row : {Row{20, 125}, Row{1, 6}, Row{5, 31}, Row{10, 62}}) {
        server.SetUpdatePeriodRequest(row.period);
        EXPECT_EQ(server.mUpdateIntervall, row.period);
        ASSERT_GT(TicksToNextRefresh(server, row.ticks), 0);
        const int before = server.mRefreshes;
        Step(row.ticks * 10);
        EXPECT_EQ(server.mRefreshes - before, 10) << "one timer for period " << row.period;
    }
}

TEST_F(CapabilitiesServerTest, RequestingTheCurrentPeriodChangesNothing)
{
    CountingServer server;
    ASSERT_GT(TicksToNextRefresh(server, 62), 0);
    Step(30);
    server.SetUpdatePeriodRequest(10);
    EXPECT_EQ(TicksToNextRefresh(server, 62), 32) << "the timer kept its phase";
}

TEST_F(CapabilitiesServerTest, ADestroyedServerIsRefreshedNoMore)
{
    auto server = std::make_unique<CountingServer>();
    ASSERT_GT(TicksToNextRefresh(*server, 62), 0);
    server.reset();
    Step(200);
}

// A peer's period request still reaches a server while its derived
// destructors run, after they stopped the refresh: the object leaves its
// server only in the base's destructor. The request must not bring the
// refresh back, or the timer would call into the object once it is gone.
TEST_F(CapabilitiesServerTest, AStoppedRefreshStaysStoppedWhateverPeriodIsRequested)
{
    CountingServer server;
    ASSERT_GT(TicksToNextRefresh(server, 62), 0);
    server.Stop();
    for (const unsigned int period : {1u, 0u, 10u}) {
        server.SetUpdatePeriodRequest(period);
        EXPECT_EQ(server.mUpdateIntervall, period) << "the period is still published";
    }
    const int before = server.mRefreshes;
    Step(200);
    EXPECT_EQ(server.mRefreshes, before);
}

// Two requests overlap: the second comes while the first tells the
// subscribers, after it stored its period and before it armed its timer.
// The refresh must follow the period that stays published.
TEST_F(CapabilitiesServerTest, OverlappingRequestsLeaveTheRefreshAtThePublishedPeriod)
{
    sl::test::TestServer host("node/");
    sl::test::RecordingSink sink;
    host->ConnectSink(0, sink);
    CountingServer server;
    server.SetPath(CapabilitiesRMI::CapabilitiesSingletonInstanceName);
    host.Publish(&server);
    sl::test::AddSubscriber(server, sink.mSinkId);
    ASSERT_GT(TicksToNextRefresh(server, 62), 0);

    bool overlapped = false;
    sink.mOnWrite = [&](auto&) {
        if (!overlapped) {
            overlapped = true;
            server.SetUpdatePeriodRequest(20);
        }
    };
    server.SetUpdatePeriodRequest(5);
    sink.mOnWrite = nullptr;
    ASSERT_TRUE(overlapped);
    EXPECT_EQ(server.mUpdateIntervall, 20u);
    ASSERT_GT(TicksToNextRefresh(server, 125), 0);
    EXPECT_EQ(TicksToNextRefresh(server, 300), 125) << "the refresh runs at the published period";
    const int before = server.mRefreshes;
    Step(125 * 4);
    EXPECT_EQ(server.mRefreshes - before, 4) << "one timer";

    host->RemoveObject(&server);
    host->DisconnectAll(0);
}

// Counts the resolution signals of the server.
struct ResolutionCounter : hx::delegate::comfort::CallBack {
    explicit ResolutionCounter(CapabilitiesRMI& object)
    {
        object.mResolutionChangedSignal.connect(this, &ResolutionCounter::OnResolution);
    }
    void OnResolution() { ++count; }
    int count = 0;
};

TEST_F(CapabilitiesServerTest, ADisplayChangeIsPublishedOnce)
{
    CountingServer server;
    ResolutionCounter counter(server);
    EXPECT_EQ(server.mMonitors, std::vector<Rect>{Rect(0, 0, 1440, 900)});

    ASSERT_TRUE(platform::ReconfigureDisplays(capture_test::kTwoDisplays));
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(server.mMonitors, (std::vector<Rect>{Rect(0, 0, 1440, 900), Rect(-1280, 124, 0, 1148)}));
    EXPECT_EQ(counter.count, 1);

    ASSERT_TRUE(platform::ReconfigureDisplays(capture_test::kTwoDisplays));
    platform::EventQueue::Main().RunUntilIdle();
    server.DisplayEvent();
    EXPECT_EQ(counter.count, 1);
}

TEST_F(CapabilitiesServerTest, ADestroyedServerHearsNoDisplayChange)
{
    auto server = std::make_unique<CountingServer>();
    server.reset();
    ASSERT_TRUE(platform::ReconfigureDisplays(capture_test::kTwoDisplays));
    EXPECT_GT(platform::EventQueue::Main().RunUntilIdle(), 0u);
}

TEST_F(CapabilitiesServerTest, PublishedOptionsHideSecrets)
{
    hx::ConfigurationManager manager(std::make_shared<platform::MemoryPreferences>());
    hx::commandLineInterface* options = manager.GetRegistryManager()->GetCommandLineInterface();
    ASSERT_TRUE(options->addArgument("password", nullptr, 0, hx::Secret(hx::cLArgString())));
    ASSERT_TRUE(options->addArgument("user", nullptr, 0, hx::cLArgString()));
    options->init("--user bob --password hunter2");
    hx::io::Path::mCommandLineArgs = "client --user bob --password hunter2";

    CountingServer server({{"user", {"bob"}}, {"password", {"hunter2"}}});
    const CapabilitiesRMI::ApplicationConfiguration expected = {
        {"cCommandLine", {"client --user bob --password ***"}},
        {"password", {"***"}},
        {"user", {"bob"}},
    };
    EXPECT_EQ(server.mApplicationConfiguration, expected);
}

TEST_F(CapabilitiesServerTest, APeerServerReceivesTheNewMonitors)
{
    sl::test::TestServer host("host/");
    sl::test::TestServer peer("peer/");
    host->Connect(*peer.mServer, *peer.mServer);
    CountingServer server;
    server.SetPath(CapabilitiesRMI::CapabilitiesSingletonInstanceName);
    host.Publish(&server);
    Ptr<CapabilitiesRMI> image(new CapabilitiesRMI());
    image->SetPath("host/SystemCapabilities");
    peer.Publish(image.get());
    ASSERT_EQ(image->Subscribe(host->mSinkId, false), hx::NoError);
    EXPECT_EQ(image->mSubscribtionState, 12);
    EXPECT_EQ(server.GetNumberSubscribers(), 1);
    const uint64_t received = peer->mReceivedMessages;

    ASSERT_TRUE(platform::ReconfigureDisplays(capture_test::kTwoDisplays));
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(image->mMonitors, (std::vector<Rect>{Rect(0, 0, 1440, 900), Rect(-1280, 124, 0, 1148)}));
    EXPECT_EQ(peer->mReceivedMessages, received + 1);

    server.SetUpdatePeriodRequest(20);
    EXPECT_EQ(image->mUpdateIntervall, 20u);

    peer->RemoveObject(image.get());
    host->RemoveObject(&server);
    host->Disconnect(*peer.mServer, *peer.mServer);
}

}  // namespace
