// The proxy login for real: a component's detection through squid with
// Basic log-on, towards a relay gateway of the suite's own that the
// process's server list names for server 5. The detection asks the user
// through kProxyLoginRequested and the proxy-login callback; the answer comes from the
// event's reaction on the component thread.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ComponentTestSupport.h"
#include "facade/EventIds.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "recording/SessionEventLog.h"
#include "support/TestSinks.h"
#include "presentation/ServerKeys.h"
#include "support/ConnectionServer.h"
#include "support/DetectionGateway.h"
#include "support/OutsideService.h"
#include "support/SquidProxy.h"
#include "transport/ConnectionSettingsManager.h"
#include "transport/ServerList.h"

namespace events = varno::events;

namespace al::test {
namespace {

using sl::test::SquidProxy;
using varno::ProxyLoginSettings;

constexpr in_addr_t kGatewayAddress = 0x7F00005E;  // 127.0.0.94
constexpr char kGateway[] = "127.0.0.94";
constexpr char kLabel[] = " HTTP Proxy 127.0.0.1";

// The records the proxy-login callback received, on the component thread.
struct ProxyRecords {
    std::mutex lock;
    std::vector<ProxyLoginSettings> records;

    static void Deliver(varno::FlatInterfaceFacade*, const ProxyLoginSettings& record, void* self)
    {
        auto* delivered = static_cast<ProxyRecords*>(self);
        std::lock_guard<std::mutex> guard(delivered->lock);
        delivered->records.push_back(record);
    }
    std::vector<ProxyLoginSettings> Records()
    {
        std::lock_guard<std::mutex> guard(lock);
        return records;
    }
};

ProxyLoginSettings Answer(const std::string& login, const std::string& password)
{
    ProxyLoginSettings answer;
    answer.mProxyLogin = login;
    answer.mProxyPassword = password;
    return answer;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class StandardInterfaceSquidTest : public ComponentPairTest {
protected:
    StandardInterfaceSquidTest() { mComponentAtSetUp = false; }

    // The process's server list holds server 5 with this suite's gateway,
    // once, before its first use.
    static bool ServerIsDefined()
    {
        static const bool defined = [] {
            sl::test::ConnectionServer::Options options;
            options.sessionId = sl::test::ConnectionServer::kServerFiveSessionId;
            options.tunnelAddress = kGateway;
            sl::test::ConnectionServer definition(sl::test::ServerKeys::First(), {}, options);
            return sl::SetServerDefinitions(definition.ServerDefinition()) == hx::NoError;
        }();
        return defined;
    }
    static void SetUpTestSuite() { ServerIsDefined(); }

    void SetUp() override
    {
        ComponentPairTest::SetUp();
        if (!ServerIsDefined()) {
            GTEST_SKIP() << "the process's server list was built before this suite could file its server";
        }
        if (::access("/usr/sbin/squid", X_OK) != 0) {
            SL_WITHOUT_SERVICE("squid is not installed");
        }
        mGateway = std::make_unique<sl::test::DetectionGateway>(kGatewayAddress);
        if (!mGateway->Ready()) {
            SL_WITHOUT_SERVICE("ports 80 and 443 of 127.0.0.94 cannot be bound here");
        }
        mSquid = std::make_unique<SquidProxy>(SquidProxy::BASIC);
        ASSERT_TRUE(mSquid->Ready());
        // A manager of the test's own: no settings proven by an earlier test.
        mManager = std::make_unique<sl::ConnectionSettingsManager>();
        mA = std::make_unique<Component>(nullptr, nullptr, true);
        ASSERT_EQ(mA->GetConstructionResult(), hx::NoError);
        mEvents.Listen(*mA, {events::kDetectionDone, events::kProxyLoginRequested});
        ASSERT_EQ(mA->SessionManagement_RegisterProxyLoginRequestEventHandler(&ProxyRecords::Deliver, &mRecords),
                  hx::NoError);
        mRpc = std::make_unique<sl::test::TestServer>("squidtest/");
        (*mRpc)->ConnectSink(0, mPeer);
        mRpc->Publish(&mA->GetProxyLoginSettings());
        sl::test::AddSubscriber(mA->GetProxyLoginSettings(), mPeer.mSinkId);
        mPublished = true;
    }
    void TearDown() override
    {
        // The stacks on sockets go first.
        CutShortUnendedCloses();
        if (mPublished) {
            (*mRpc)->RemoveObject(&mA->GetProxyLoginSettings());
            (*mRpc)->DisconnectSink(0, mPeer);
        }
        mRpc.reset();
        mA.reset();
        mManager.reset();
        mSquid.reset();
        mGateway.reset();
        ComponentPairTest::TearDown();
    }

    // Detects the way to server 5 through squid; each question is met by
    // react, on the component thread.
    void Detect(std::function<void(varno::FlatInterfaceFacade&)> react)
    {
        mEvents.SetReaction([react](varno::FlatInterfaceFacade& component, const SessionEvent& event) {
            if (event.id == events::kProxyLoginRequested) {
                react(component);
            }
        });
        const varno::ConnectionSettings proxy{false, "127.0.0.1", std::to_string(mSquid->Port()), false};
        varno::SessionSettings session;
        session.mSessionId = sl::test::ConnectionServer::kServerFiveSessionId;
        ASSERT_EQ(mA->SessionManagement_DetectConnectionSettings(proxy, session), hx::NoError);
    }
    bool AwaitDetection()
    {
        return hx::test::WaitUntil([this] { return mEvents.Count(events::kDetectionDone) >= 1; });
    }
    // No log line and no message to the record's subscriber holds text.
    void ExpectNowhere(const hx::test::LogCapture& log, const std::string& text)
    {
        for (const std::string& line : log.lines()) {
            EXPECT_FALSE(Contains(line, text)) << line;
        }
        for (const sl::SerialDomain::Package& package : mPeer.Packages()) {
            EXPECT_FALSE(Contains(sl::test::PacketText(*package), text)) << sl::test::PacketText(*package);
        }
    }
    size_t PeerMessagesWith(const std::string& text) const
    {
        size_t count = 0;
        for (const sl::SerialDomain::Package& package : mPeer.Packages()) {
            count += Contains(sl::test::PacketText(*package), text) ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<sl::test::DetectionGateway> mGateway;
    std::unique_ptr<SquidProxy> mSquid;
    std::unique_ptr<sl::ConnectionSettingsManager> mManager;
    std::unique_ptr<sl::test::TestServer> mRpc;
    sl::test::RecordingSink mPeer;
    bool mPublished = false;
    SessionEventLog mEvents;
    ProxyRecords mRecords;
};

TEST_F(StandardInterfaceSquidTest, TheAcceptedLoginPassesSquidAndTheDetectionSucceeds)
{
    hx::test::LogCapture log;
    Detect([](varno::FlatInterfaceFacade& c) {
        c.SessionManagement_SetProxyLoginData(Answer(SquidProxy::kUser, SquidProxy::kPassword), true);
    });
    ASSERT_TRUE(AwaitDetection()) << ::testing::PrintToString(mEvents.Lines());
    EXPECT_EQ(mEvents.Lines(), (std::vector<std::string>{"5/0", "4/0"}));
    const std::vector<ProxyLoginSettings> records = mRecords.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].mProxyName, kLabel);
    const sl::CONNECTION_SETTINGS detected = mA->GetStackSettings();
    EXPECT_EQ(detected.network_settings.access, sl::NETWORK_SETTINGS::PROXY_SSL);
    EXPECT_TRUE(detected.network_settings.verified);
    EXPECT_EQ(detected.network_settings.proxy_login, SquidProxy::kUser);
    EXPECT_EQ(mA->GetConnectionFlags(), 0u) << "a detection alone starts no connection";
    EXPECT_TRUE(hx::test::WaitUntil([&] {
        return Contains(mSquid->AccessLog(), std::string("CONNECT ") + kGateway + ":443 200 " + SquidProxy::kUser);
    })) << mSquid->AccessLog();
    EXPECT_TRUE(Contains(mSquid->AccessLog(), std::string("GET http://") + kGateway + "/detect.cgi 407 -"))
        << mSquid->AccessLog();
    EXPECT_EQ(mGateway->Requests().size(), 3u) << "the GET, the POST and the request through the tunnel";
    EXPECT_GE(PeerMessagesWith("OnSetProxyLogin"), 1u) << "the subscriber is told of the record";
    ExpectNowhere(log, SquidProxy::kPassword);
    EXPECT_FALSE(Contains(mSquid->AccessLog(), SquidProxy::kPassword));
}

TEST_F(StandardInterfaceSquidTest, ARefusalEndsTheDetectionAsTheUsersCancel)
{
    hx::test::LogCapture log;
    Detect([](varno::FlatInterfaceFacade& c) {
        c.SessionManagement_SetProxyLoginData(Answer(SquidProxy::kUser, "typed-then-refused"), false);
    });
    ASSERT_TRUE(AwaitDetection()) << ::testing::PrintToString(mEvents.Lines());
    EXPECT_EQ(mEvents.Lines(), (std::vector<std::string>{"5/0", "4/" + std::to_string(hx::sl_UserCancelsConnection)}));
    EXPECT_EQ(mA->GetConnectionFlags(), 0u);
    EXPECT_FALSE(mA->GetStackSettings().network_settings.verified);
    EXPECT_TRUE(mGateway->Requests().empty()) << "squid let nothing through";
    EXPECT_FALSE(Contains(mSquid->AccessLog(), SquidProxy::kUser)) << mSquid->AccessLog();
    ExpectNowhere(log, "typed-then-refused");
}

TEST_F(StandardInterfaceSquidTest, LeavingDuringTheQuestionEndsTheDetectionAtOnce)
{
    const auto asked = std::chrono::steady_clock::now();
    Detect([](varno::FlatInterfaceFacade& c) { c.SessionManagement_ExitSession(); });
    ASSERT_TRUE(AwaitDetection()) << ::testing::PrintToString(mEvents.Lines());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)) << "not after the time-out";
    EXPECT_EQ(mEvents.Lines(), (std::vector<std::string>{"5/0", "4/" + std::to_string(hx::sl_UserCancelsConnection)}));
    EXPECT_TRUE(mGateway->Requests().empty());
}

}  // namespace
}  // namespace al::test
