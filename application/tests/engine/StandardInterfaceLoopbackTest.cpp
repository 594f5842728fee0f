// The session road for real: components with the product's stack and the
// process's connection detection against the test connection server on
// loopback, which answers the detection's probe and speaks the conference
// protocol from a script. The server is filed in the process's server list
// under the id its session id names, on one port for the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentTestSupport.h"
#include "conference/ConferenceTestServer.h"
#include "facade/EventIds.h"
#include "facade/GlobalProperties.h"
#include "recording/SessionEventLog.h"
#include "presentation/ServerKeys.h"
#include "socket/TcpIpDirectLayer_w_Select.h"
#include "support/ConnectionServer.h"
#include "transport/ConnectionSettingsManager.h"
#include "transport/ServerList.h"

namespace events = varno::events;

namespace al::test {
namespace {

using sl::test::ConnectionServer;
using Lines = std::vector<std::string>;

constexpr varno::EventId kLoopbackEvents[] = {
    events::kSessionCreated,      events::kSessionEntered,           events::kSessionLeft,
    events::kDetectionDone,       events::kSessionPasswordRequested, events::kEncryptionKeyRequested,
    events::kAnswerWithoutRequest};

class StandardInterfaceLoopbackTest : public ComponentPairTest {
protected:
    StandardInterfaceLoopbackTest() { mComponentAtSetUp = false; }

    static ConnectionServer::Options ServerOptions()
    {
        static const uint16_t port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
        ConnectionServer::Options options;
        options.sessionId = ConnectionServer::kServerFiveSessionId;
        options.port = port;
        options.probeFront = true;
        options.bare = true;
        return options;
    }
    // The process's server list holds the server once, before its first use.
    static bool ServerIsDefined()
    {
        static const bool defined = [] {
            ConnectionServer definition(sl::test::ServerKeys::First(), {}, ServerOptions());
            return sl::SetServerDefinitions(definition.ServerDefinition()) == hx::NoError;
        }();
        return defined;
    }

    // Before any fixture: its stack settings build the server list.
    static void SetUpTestSuite() { ServerIsDefined(); }

    void SetUp() override
    {
        ComponentPairTest::SetUp();
        if (!ServerIsDefined()) {
            GTEST_SKIP() << "the process's server list was built before this suite could file the test server";
        }
        mManager = std::make_unique<sl::ConnectionSettingsManager>();
        mServer5 = std::make_unique<ConnectionServer>(
            sl::test::ServerKeys::First(), [this](const std::function<bool()>& done) { return Await(done); },
            ServerOptions());
        mConference = std::make_unique<ConferenceTestServer>(*mServer5);
        ASSERT_TRUE(mServer5->Start());
    }
    void TearDown() override
    {
        for (auto* member : {&mA, &mB}) {
            if (*member) {
                (*member)->SessionManagement_ExitSession();
                EXPECT_TRUE(Await([&] { return !(*member)->IsEntered(); }));
            }
        }
        // The members' and the server's stacks on sockets go first.
        CutShortUnendedCloses();
        mB.reset();
        mA.reset();
        if (mConference) {
            mConference->Detach();
        }
        mServer5.reset();
        mConference.reset();
        mManager.reset();
        ComponentPairTest::TearDown();
    }

    // Ticks the layer timer and serves the main queue until done, bounded.
    bool Await(const std::function<bool()>& done)
    {
        return hx::test::WaitUntil([&] {
            Tick();
            platform::EventQueue::Main().RunUntilIdle();
            return done();
        });
    }
    std::unique_ptr<Component> MakeMember(SessionEventLog& log)
    {
        auto member = std::make_unique<Component>(nullptr, nullptr, true);
        EXPECT_EQ(member->GetConstructionResult(), hx::NoError);
        for (varno::EventId id : kLoopbackEvents) {
            log.Listen(*member, {id});
        }
        return member;
    }
    static varno::SessionSettings Session(const std::string& id)
    {
        varno::SessionSettings settings;
        settings.mSessionId = id;
        return settings;
    }
    static varno::UserInformation User(const std::string& name)
    {
        varno::UserInformation user;
        user.mUserName = name;
        return user;
    }
    static varno::ConnectionSettings Detect() { return varno::ConnectionSettings{true, "", "", false}; }

    bool AwaitEvent(const SessionEventLog& log, varno::EventId id, size_t count = 1)
    {
        return Await([&] { return log.Count(id) >= count; });
    }

    std::unique_ptr<sl::ConnectionSettingsManager> mManager;
    std::unique_ptr<ConnectionServer> mServer5;
    std::unique_ptr<ConferenceTestServer> mConference;
    SessionEventLog mEventsA;
    SessionEventLog mEventsB;
};

TEST_F(StandardInterfaceLoopbackTest, OneCreatesAndAnotherEntersThroughTheDetectedWay)
{
    mA = MakeMember(mEventsA);
    const std::string id = mServer5->SessionId();
    ASSERT_EQ(mA->SessionManagement_CreateSession(Session(id), User("A"), Detect()), hx::NoError);
    ASSERT_TRUE(AwaitEvent(mEventsA, events::kSessionCreated)) << ::testing::PrintToString(mEventsA.Lines());
    EXPECT_EQ(mEventsA.Lines(), (Lines{EventLine(events::kDetectionDone, 0), EventLine(events::kSessionCreated, 0)}));
    EXPECT_GE(mServer5->Probes(), 1) << "the detection probed the server";
    EXPECT_TRUE(mA->IsEntered());
    EXPECT_EQ(mA->GetOwnHandle(), ConferenceTestServer::UserHandle(1));
    EXPECT_EQ(mA->GetHandleManager().GetId(), 1u);
    std::string serverId;
    EXPECT_EQ(mA->GetPropertyAsString(al::GlobalProperties::server_data::SessionIdPn, serverId), hx::NoError);
    EXPECT_EQ(serverId, id);
    EXPECT_EQ(mA->GetStackSettings().network_settings.access, sl::NETWORK_SETTINGS::DIRECT_CONNECTION);

    mB = MakeMember(mEventsB);
    ASSERT_EQ(mB->SessionManagement_EnterSession(Session(id), User("B"), Detect()), hx::NoError);
    ASSERT_TRUE(AwaitEvent(mEventsB, events::kSessionEntered)) << ::testing::PrintToString(mEventsB.Lines());
    EXPECT_EQ(mEventsB.Lines(), (Lines{EventLine(events::kDetectionDone, 0), EventLine(events::kSessionEntered, 0)}));
    EXPECT_EQ(mB->GetOwnHandle(), ConferenceTestServer::UserHandle(2));
    const std::vector<Recorded> requests = mConference->Requests(2);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].number, ConferenceCommandRMI::kEnterSessionRequest);
    ASSERT_TRUE(requests[0].user);
    EXPECT_EQ(requests[0].user->mUserName, "B");

    ASSERT_EQ(mB->SessionManagement_ExitSession(), hx::NoError);
    ASSERT_TRUE(AwaitEvent(mEventsB, events::kSessionLeft));
    EXPECT_EQ(mEventsB.Lines().back(), EventLine(events::kSessionLeft, 0));
    EXPECT_FALSE(mB->IsEntered());
}

TEST_F(StandardInterfaceLoopbackTest, ACreateWithoutASessionIdReachesTheInstalledServer)
{
    mA = MakeMember(mEventsA);
    ASSERT_EQ(mA->SessionManagement_CreateSession(Session(""), User("A"), Detect()), hx::NoError);
    ASSERT_TRUE(AwaitEvent(mEventsA, events::kSessionCreated)) << ::testing::PrintToString(mEventsA.Lines());
    EXPECT_EQ(mEventsA.Lines(), (Lines{EventLine(events::kDetectionDone, 0), EventLine(events::kSessionCreated, 0)}));
    EXPECT_EQ(mA->GetStackSettings().server_id, 5);
    EXPECT_TRUE(mA->IsEntered());
    EXPECT_EQ(mA->GetOwnHandle(), ConferenceTestServer::UserHandle(1));
    const std::vector<Recorded> requests = mConference->Requests(1);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].number, ConferenceCommandRMI::kEnterSessionRequest);
    ASSERT_TRUE(requests[0].user);
    EXPECT_EQ(requests[0].user->mUserName, "A");
    std::string serverId;
    EXPECT_EQ(mA->GetPropertyAsString(al::GlobalProperties::server_data::SessionIdPn, serverId), hx::NoError);
    EXPECT_EQ(serverId, mServer5->SessionId());
}

// The session information a query delivers, on the component thread.
struct DeliveredSession {
    std::mutex lock;
    std::vector<varno::SessionInformation> records;

    static void Deliver(varno::FlatInterfaceFacade*, const varno::SessionInformation& info, varno::EventId,
                        hx::ErrorID, void* self)
    {
        auto* delivered = static_cast<DeliveredSession*>(self);
        std::lock_guard<std::mutex> guard(delivered->lock);
        delivered->records.push_back(info);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return records.size();
    }
};

TEST_F(StandardInterfaceLoopbackTest, TheCreatorsSessionInformationCarriesTheSessionIdTheServerGave)
{
    mConference->SetScript([](ConferenceServerEnd& end, uint32_t n, const Recorded& request) {
        ConferenceTestServer::AnswerEnter(end, n, request);
        if (request.number == ConferenceCommandRMI::kQuerySessionInformation) {
            varno::SessionInformation info;
            info.mSessionId = "99999999";
            end.mSendSessionInformation.Update(-1, info, events::kSessionInformation, hx::NoError);
        }
    });
    mA = MakeMember(mEventsA);
    DeliveredSession delivered;
    ASSERT_EQ(mA->SessionManagement_RegisterSessionInformationEventHandler(events::kSessionInformation,
                                                                           &DeliveredSession::Deliver, &delivered),
              hx::NoError);
    ASSERT_EQ(mA->SessionManagement_CreateSession(Session(""), User("A"), Detect()), hx::NoError);
    ASSERT_TRUE(AwaitEvent(mEventsA, events::kSessionCreated)) << ::testing::PrintToString(mEventsA.Lines());
    ASSERT_EQ(mA->SessionManagement_QuerySessionInformation(), hx::NoError);
    ASSERT_TRUE(Await([&] { return delivered.Count() >= 1; }));
    std::lock_guard<std::mutex> guard(delivered.lock);
    EXPECT_EQ(delivered.records[0].mSessionId, mServer5->SessionId());
    mA->SessionManagement_RegisterSessionInformationEventHandler(events::kSessionInformation, nullptr, nullptr);
}

// B enters a session whose server asks for a password. The question
// blocks the thread that ticks the stack, the test's, so the answers come
// from the question's event, on the component thread.
class LoopbackPasswordTest : public StandardInterfaceLoopbackTest {
protected:
    // answer: what the n-th question (from 1) is answered with.
    void EnterAsked(std::function<void(varno::FlatInterfaceFacade&, size_t)> answer)
    {
        mServer5->RequirePassword("Right One");
        mEventsB.SetReaction([this, answer](varno::FlatInterfaceFacade& component, const SessionEvent& event) {
            if (event.id == events::kEncryptionKeyRequested) {
                answer(component, ++mAsked);
            }
        });
        mB = MakeMember(mEventsB);
        ASSERT_EQ(mB->SessionManagement_EnterSession(Session(mServer5->SessionId()), User("B"), Detect()),
                  hx::NoError);
    }
    std::atomic<size_t> mAsked{0};
};

TEST_F(LoopbackPasswordTest, TheRightAnswerEnters)
{
    EnterAsked([](varno::FlatInterfaceFacade& c, size_t) { c.SessionManagement_SetEncryptionKey("right one", true); });
    ASSERT_TRUE(AwaitEvent(mEventsB, events::kSessionEntered));
    EXPECT_EQ(mEventsB.Lines(),
              (Lines{EventLine(events::kDetectionDone, 0), EventLine(events::kEncryptionKeyRequested, 46),
                     EventLine(events::kSessionEntered, 0)}));
    EXPECT_TRUE(mB->IsEntered());
}

TEST_F(LoopbackPasswordTest, ThreeWrongAnswersEndWithTheWrongPassword)
{
    EnterAsked([](varno::FlatInterfaceFacade& c, size_t) { c.SessionManagement_SetEncryptionKey("wrong", true); });
    ASSERT_TRUE(AwaitEvent(mEventsB, events::kSessionEntered));
    EXPECT_EQ(mEventsB.Lines(),
              (Lines{EventLine(events::kDetectionDone, 0), EventLine(events::kEncryptionKeyRequested, 46),
                     EventLine(events::kEncryptionKeyRequested, 46), EventLine(events::kEncryptionKeyRequested, 46),
                     EventLine(events::kSessionEntered, hx::vuror_WrongSessionPassword)}));
    EXPECT_FALSE(mB->IsEntered());
}

TEST_F(LoopbackPasswordTest, ADeclinedAnswerSendsNoPassword)
{
    EnterAsked([](varno::FlatInterfaceFacade& c, size_t) { c.SessionManagement_SetEncryptionKey("right one", false); });
    ASSERT_TRUE(AwaitEvent(mEventsB, events::kSessionEntered));
    EXPECT_EQ(mEventsB.Lines(),
              (Lines{EventLine(events::kDetectionDone, 0), EventLine(events::kEncryptionKeyRequested, 46),
                     EventLine(events::kSessionEntered, hx::sl_UserCancelsConnection)}));
    EXPECT_FALSE(mB->IsEntered());
    EXPECT_EQ(mConference->Ends(), 0u) << "the server accepted no connection";
}

TEST_F(LoopbackPasswordTest, LeavingWhileAskedEndsTheQuestionAtOnce)
{
    const auto asked = std::chrono::steady_clock::now();
    EnterAsked([](varno::FlatInterfaceFacade& c, size_t) { c.SessionManagement_ExitSession(); });
    ASSERT_TRUE(AwaitEvent(mEventsB, events::kSessionLeft));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30)) << "not after the time-out";
    EXPECT_EQ(mEventsB.Lines(),
              (Lines{EventLine(events::kDetectionDone, 0), EventLine(events::kEncryptionKeyRequested, 46),
                     EventLine(events::kSessionLeft, 0)}));
    EXPECT_FALSE(mB->IsEntered());
    EXPECT_EQ(mConference->Ends(), 0u);
}

}  // namespace
}  // namespace al::test
