// The session road over the in-memory pair: the component's stack starts
// closed, a scripted detection answers its requests, the far end's server
// end answers the enter request from a script, and the test reports the
// pair's listen, connect and close.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentTestSupport.h"
#include "facade/EventIds.h"
#include "facade/GlobalProperties.h"
#include "LogCapture.h"
#include "conference/ScriptedDetection.h"
#include "recording/SessionEventLog.h"
#include "engine/VarnoFactory.h"

namespace events = varno::events;

namespace al::test {
namespace {

using varno::Handle;
using Component = varno::VarnoComponent;
using Lines = std::vector<std::string>;
using Network = sl::NETWORK_SETTINGS;

constexpr Handle kGranted{0x01000007, 7};
const std::string kPortPn = "public:ConnectionPortOnServer";

class StandardInterfaceRoadTest : public ComponentPairTest {
protected:
    void SetUp() override
    {
        ComponentPairTest::SetUp();
        // The component's stack starts closed, as a new one is.
        mViewerPeer = nullptr;
        mPartnerPeer = nullptr;
        mClient->Close(hx::sl_UserCancelsConnection);
        mServer->Close(hx::sl_UserCancelsConnection);
        Step(2);
        // The close reports of the closes above come before any registration.
        platform::EventQueue::Main().RunUntilIdle();
        mA->SetDetectionService(mDetection);
        mEvents.Listen(*mA,
                       {events::kSessionCreated, events::kSessionClosed, events::kSessionEntered, events::kSessionLeft,
                        events::kDetectionDone, events::kProxyLoginRequested, events::kSessionPasswordRequested,
                        events::kEncryptionKeyRequested, events::kAnswerWithoutRequest});
        mServerEnd.mScript = [this](ConferenceServerEnd& end, const Recorded& call) {
            // The far end sends its state once the component's end is there
            // to take it: its first request says so.
            if (!mServerSends) {
                mServerSends = end.ConnectSink(end.GetPort(), *mServer->GetTopSinkConnector()) == hx::NoError;
            }
            if (call.number == ConferenceCommandRMI::kEnterSessionRequest) {
                end.mEnterSessionAnswer.Update(-1, kGranted, mAnswer.load());
            }
        };
    }
    void TearDown() override
    {
        if (mServerEndBound) {
            const uint16_t port = mServerEnd.GetPort();
            mServer->GetTopSourceConnector()->DisconnectAll(port);
            mServerEnd.DisconnectAll(port);
            mServerEndBound = false;
        }
        ComponentPairTest::TearDown();
    }

    // Ticks, carries and serves the main queue until done, bounded.
    bool Await(const std::function<bool()>& done)
    {
        return PumpUntil([&] {
            platform::EventQueue::Main().RunUntilIdle();
            return done();
        });
    }
    void Settle()
    {
        Step(4);
        platform::EventQueue::Main().RunUntilIdle();
    }
    static varno::SessionSettings Session(const std::string& id, const std::string& password = "")
    {
        varno::SessionSettings settings;
        settings.mSessionId = id;
        settings.mSessionPassword = password;
        return settings;
    }
    static varno::UserInformation User(const std::string& name)
    {
        varno::UserInformation user;
        user.mUserName = name;
        user.mUserNumber = 3;
        user.mExtraNumber1 = 9;
        return user;
    }
    static varno::ConnectionSettings Detect() { return varno::ConnectionSettings{true, "", "", false}; }
    static void DirectTo1911(sl::CONNECTION_SETTINGS& settings)
    {
        settings.network_settings.access = Network::DIRECT_CONNECTION;
        settings.network_settings.target_port = 1911;
    }

    // The far end takes the connection: its server end bound, both
    // transports report connected, the negotiation runs.
    void Connected()
    {
        const uint16_t port = mServerEnd.GetPort();
        ASSERT_EQ(mServer->Listen(mSettings, 1), hx::NoError);
        ASSERT_EQ(mServer->GetTopSourceConnector()->ConnectSink(port, mServerEnd), hx::NoError);
        mServerEndBound = true;
        mServerSends = false;
        Bottom(*mServer).ReportListen(hx::NoError, "memory");
        Bottom(*mClient).ReportConnect(hx::NoError);
        Bottom(*mServer).ReportConnect(hx::NoError);
        ASSERT_TRUE(Await([&] { return mClient->IsConnected() && mServer->IsConnected(); }));
    }
    // Enters through the whole road; the granted handle answers.
    void Enter()
    {
        ASSERT_EQ(mA->SessionManagement_EnterSession(Session("12345678"), User("me"), Detect()), hx::NoError);
        mDetection.Finish(hx::NoError, &DirectTo1911);
        Connected();
        ASSERT_TRUE(Await([&] { return mEvents.Count(events::kSessionEntered) == 1; }));
    }

    ScriptedDetection mDetection;
    SessionEventLog mEvents;
    std::atomic<hx::ErrorID> mAnswer{hx::NoError};
    bool mServerSends = false;
};

TEST_F(StandardInterfaceRoadTest, CreateListensThenEntersWithTheGrantedHandle)
{
    ASSERT_EQ(mA->SessionManagement_CreateSession(Session(""), User("me"), Detect()), hx::NoError);
    EXPECT_EQ(mA->GetConnectionFlags(), uint32_t{Component::CREATE_REQUESTED});
    EXPECT_EQ(mDetection.LastRequest().detection_type, sl::CONNECTION_SETTINGS::DETECTION_CREATE_SESSION);
    EXPECT_EQ(mDetection.LastRequest().network_settings.access, Network::ACCESS_UNKNOWN);
    mDetection.Finish(hx::NoError, &DirectTo1911);
    Settle();
    EXPECT_EQ(mEvents.Lines(), Lines{EventLine(events::kDetectionDone, 0)});
    EXPECT_EQ(Bottom(*mClient).mCalls.back(), "Listen 1");
    EXPECT_EQ(mA->GetStackSettings().role, 0);
    EXPECT_EQ(mA->GetConnectionFlags(), uint32_t{Component::CREATE_LISTENING});
    Connected();
    ASSERT_TRUE(Await([&] { return mEvents.Count(events::kSessionCreated) == 1; }));
    EXPECT_EQ(mEvents.Lines(), (Lines{EventLine(events::kDetectionDone, 0), EventLine(events::kSessionCreated, 0)}));
    EXPECT_EQ(mEvents.Events().back().handle, kGranted);
    EXPECT_EQ(mA->GetOwnHandle(), kGranted);
    EXPECT_EQ(mA->GetOwnUser().mUserHandle, kGranted);
    EXPECT_EQ(mA->GetHandleManager().GetId(), 7u);
    EXPECT_TRUE(mA->IsEntered());
    EXPECT_EQ(mA->GetConnectionFlags(), 0u);
    EXPECT_EQ(mA->Uninit(), hx::vuror_ComponentIsConnected);
    // The request carried this user's record as given, without the numbers
    // the component does not take over.
    const std::vector<Recorded> requests = mServerEnd.mRequests.Calls();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].user);
    EXPECT_EQ(requests[0].user->mUserName, "me");
    EXPECT_EQ(requests[0].user->mUserNumber, 3u);
    EXPECT_EQ(requests[0].user->mExtraNumber1, 0u);

    ASSERT_EQ(mA->SessionManagement_ExitSession(), hx::NoError);
    ASSERT_TRUE(Await([&] { return mEvents.Count(events::kSessionLeft) == 1; }));
    EXPECT_EQ(mEvents.Lines().back(), EventLine(events::kSessionLeft, 0));
    EXPECT_FALSE(mA->IsEntered());
    EXPECT_EQ(mA->Uninit(), hx::NoError);
}

TEST_F(StandardInterfaceRoadTest, TheFactoryDestroysAnEnteredComponentOnlyOnceItHasLeft)
{
    Enter();
    // The entered component handed to a factory as the one it makes; the
    // fixture runs the libraries.
    auto running = [] { return true; };
    auto refused = [] {
        ADD_FAILURE() << "a running library was started or released";
        return hx::NoError;
    };
    varno::VarnoComponentFactory factory(
        [this](sl::RPC_Server*, service::applicationsharing::IDesktopSwitching*, bool) { return mA.release(); },
        {running, refused, running, refused, refused, running, refused, refused});
    varno::FlatInterfaceFacade* instance = factory.CreateVarno(nullptr, nullptr);
    ASSERT_NE(instance, nullptr);
    varno::spVarnoFactory = &factory;
    EXPECT_EQ(varno::DestroyVarnoInstance(instance), hx::vuror_ComponentIsConnected);
    EXPECT_EQ(factory.GetInstanceCount(), 1) << "the component stays";
    ASSERT_EQ(instance->SessionManagement_ExitSession(), hx::NoError);
    ASSERT_TRUE(Await([&] { return mEvents.Count(events::kSessionLeft) == 1; }));
    EXPECT_EQ(varno::DestroyVarnoInstance(instance), hx::NoError);
    EXPECT_EQ(factory.GetInstanceCount(), 0);
    varno::spVarnoFactory = nullptr;
}

TEST_F(StandardInterfaceRoadTest, EnterConnectsAndSendsDefaultSessionSettings)
{
    ASSERT_EQ(mA->SessionManagement_CreateSession(Session("", "create's secret"), User("me"), Detect()),
              hx::NoError);
    mA->SessionManagement_ExitSession();
    Settle();
    mEvents.Clear();
    Enter();
    EXPECT_EQ(mEvents.Lines(), (Lines{EventLine(events::kDetectionDone, 0), EventLine(events::kSessionEntered, 0)}));
    EXPECT_EQ(Bottom(*mClient).mCalls.back().rfind("Connect", 0), 0u);
    EXPECT_EQ(mA->GetStackSettings().role, 2);
    EXPECT_EQ(mA->GetSessionInformation().mSessionId, "12345678");
    EXPECT_TRUE(mA->IsEntered());
    const std::vector<Recorded> requests = mServerEnd.mRequests.Calls();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].settings);
    EXPECT_EQ(*requests[0].settings, varno::SessionSettings()) << "no password of another session travels";
}

TEST_F(StandardInterfaceRoadTest, ASecondRequestOfAKindWhileTheFirstWaitsIsRefused)
{
    for (bool create : {true, false}) {
        SCOPED_TRACE(create);
        const auto request = [&](const std::string& id) {
            return create ? mA->SessionManagement_CreateSession(Session(id), User("me"), Detect())
                          : mA->SessionManagement_EnterSession(Session(id), User("me"), Detect());
        };
        ASSERT_EQ(request("11111111"), hx::NoError);
        EXPECT_EQ(request("22222222"), hx::vuror_OperationAlreadyRunning);
        EXPECT_EQ(mA->GetConnectSessionSettings().mSessionId, "11111111");
        EXPECT_EQ(mDetection.Requests(), create ? 1u : 2u);
        mA->SessionManagement_ExitSession();
        Settle();
    }
}

TEST_F(StandardInterfaceRoadTest, RefusedAnswerIsReportedThenTheStackCloses)
{
    mAnswer = hx::vuror_WrongSessionPassword;
    Enter();
    ASSERT_TRUE(Await([&] { return mEvents.Count(events::kSessionLeft) == 1; }));
    EXPECT_EQ(mEvents.Lines(), (Lines{EventLine(events::kDetectionDone, 0), EventLine(events::kSessionEntered, 45),
                                      EventLine(events::kSessionLeft, 0)}));
    EXPECT_FALSE(mA->IsEntered());
    EXPECT_TRUE(mClient->IsClosed());
}

TEST_F(StandardInterfaceRoadTest, AnswerAfterLeavingIsEightyNineAndEntersNothing)
{
    ASSERT_EQ(mA->SessionManagement_EnterSession(Session("12345678"), User("me"), Detect()), hx::NoError);
    mDetection.Finish(hx::NoError, &DirectTo1911);
    Settle();
    mA->SessionManagement_ExitSession();
    Settle();
    Handle granted = kGranted;
    hx::ErrorID ok = hx::NoError;
    mA->OnEnterSessionAnswer(granted, ok);
    Settle();
    EXPECT_EQ(mEvents.Lines().back(), EventLine(events::kAnswerWithoutRequest, 0));
    EXPECT_FALSE(mA->IsEntered()) << "a closed connection is no session";
}

TEST_F(StandardInterfaceRoadTest, ListenAddressGivesTheSessionIdAndNoEvent)
{
    ASSERT_EQ(mA->SessionManagement_CreateSession(Session(""), User("me"), Detect()), hx::NoError);
    mDetection.Finish(hx::NoError, &DirectTo1911);
    Settle();
    mEvents.Clear();
    Bottom(*mClient).ReportListen(hx::NoError, " --SessionId \"12345678\"");
    Settle();
    EXPECT_EQ(mA->GetSessionInformation().mSessionId, "12345678");
    std::string stored;
    EXPECT_EQ(mA->GetPropertyAsString(al::GlobalProperties::server_data::SessionIdPn, stored), hx::NoError);
    EXPECT_EQ(stored, "12345678");
    EXPECT_TRUE(mEvents.Lines().empty());
    EXPECT_EQ(mA->GetConnectionFlags(), uint32_t{Component::CREATE_LISTENING});
}

TEST_F(StandardInterfaceRoadTest, ServerPortFollowsTheDetectedAccess)
{
    struct Case {
        Network::NETWORK_ACCESS_TYPE access;
        int32_t port;
    };
    for (const Case& c : {Case{Network::DIRECT_CONNECTION, 1911}, Case{Network::PROXY_HTTP_POST, 80},
                          Case{Network::PROXY_SSL, 443}, Case{Network::ACCESS_UNKNOWN, -1},
                          Case{Network::DIRECT_PORT_443, 443}, Case{Network::DIRECT_PORT_80, 80}}) {
        SCOPED_TRACE(c.access);
        mEvents.Clear();
        ASSERT_EQ(mA->SessionManagement_DetectConnectionSettings(Detect(), Session("12345678")), hx::NoError);
        mDetection.Finish(hx::NoError, [&](sl::CONNECTION_SETTINGS& settings) {
            settings.network_settings.access = c.access;
            settings.network_settings.target_port = 1911;
        });
        Settle();
        int port = 0;
        EXPECT_EQ(mA->GetPropertyAsInt(kPortPn, port), hx::NoError);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(mEvents.Lines(), Lines{EventLine(events::kDetectionDone, 0)});
    }
    EXPECT_EQ(mA->SetPropertyAsInt(kPortPn, 5), hx::NoError);
    int port = 0;
    mA->GetPropertyAsInt(kPortPn, port);
    EXPECT_EQ(port, 80) << "the name is not writable from outside";
}

TEST_F(StandardInterfaceRoadTest, DetectionOnlyChoosesItsKindAndStartsNoConnection)
{
    struct Case {
        const char* id;
        uint32_t flag;
        sl::CONNECTION_SETTINGS::DETECTION_TYPE kind;
    };
    for (const Case& c : {Case{"", Component::DETECT_FOR_CREATE, sl::CONNECTION_SETTINGS::DETECTION_CREATE_SESSION},
                          Case{"12345678", Component::DETECT_FOR_ENTER, sl::CONNECTION_SETTINGS::DETECTION_SESSION_ID}}) {
        SCOPED_TRACE(c.id);
        mEvents.Clear();
        const size_t calls = Bottom(*mClient).mCalls.size();
        ASSERT_EQ(mA->SessionManagement_DetectConnectionSettings(Detect(), Session(c.id)), hx::NoError);
        EXPECT_EQ(mA->GetConnectionFlags(), c.flag);
        EXPECT_EQ(mDetection.LastRequest().detection_type, c.kind);
        mDetection.Finish();
        Settle();
        EXPECT_EQ(mEvents.Lines(), Lines{EventLine(events::kDetectionDone, 0)});
        EXPECT_EQ(mA->GetConnectionFlags(), 0u);
        EXPECT_EQ(Bottom(*mClient).mCalls.size(), calls) << "no connection was started";
    }
    EXPECT_TRUE(mDetection.SettingsCallbackInstalled());
}

TEST_F(StandardInterfaceRoadTest, StaleKeyChangesNothing)
{
    ASSERT_EQ(mA->SessionManagement_EnterSession(Session("12345678"), User("me"), Detect()), hx::NoError);
    mDetection.Emit("sessionid:87654321", hx::NoError, ScriptedDetection::Copy(mDetection.LastRequest()));
    Settle();
    EXPECT_TRUE(mEvents.Lines().empty());
    EXPECT_EQ(mA->GetConnectionFlags(), uint32_t{Component::ENTER_REQUESTED});
    EXPECT_EQ(mA->GetDetectionKey(), "sessionid:12345678");
}

TEST_F(StandardInterfaceRoadTest, FailedDetectionAndRefusedConnectEndTheRequest)
{
    struct Case {
        const char* what;
        hx::ErrorID detection;
        hx::ErrorID connect;
        hx::ErrorID reported;
    };
    for (const Case& c : {Case{"detection", hx::sl_ServerNotFound, hx::NoError, hx::vuror_InvalidServerSpecified},
                          Case{"connect", hx::NoError, hx::sl_ToManyConcurrentConnections,
                               hx::zorir_IziZaziVodozarezuRuvurazidir}}) {
        SCOPED_TRACE(c.what);
        mEvents.Clear();
        Bottom(*mClient).mConnectResult = c.connect;
        ASSERT_EQ(mA->SessionManagement_EnterSession(Session("12345678"), User("me"), Detect()), hx::NoError);
        mDetection.Finish(c.detection, &DirectTo1911);
        Settle();
        EXPECT_EQ(mEvents.Lines(), Lines{EventLine(events::kDetectionDone, c.reported)});
        EXPECT_EQ(mA->GetConnectionFlags(), 0u);
        Bottom(*mClient).mConnectResult = hx::NoError;
        mClient->Close(hx::sl_UserCancelsConnection);
        Settle();
    }
}

TEST_F(StandardInterfaceRoadTest, CloseReportsTheCloseEventWithTheMappedError)
{
    for (const auto& [reason, reported] :
         {std::pair{hx::sl_ConnectionClosed, hx::vuror_ConnectionClosed}, std::pair{hx::sl_UserCancelsConnection, hx::NoError},
          std::pair{hx::sl_WrongPassword, hx::vuror_WrongSessionPassword}}) {
        SCOPED_TRACE(reason);
        mEvents.Clear();
        Enter();
        ASSERT_TRUE(mA->IsEntered());
        Bottom(*mClient).ReportClose(reason);
        ASSERT_TRUE(Await([&] { return mEvents.Count(events::kSessionLeft) == 1; }));
        EXPECT_EQ(mEvents.Lines().back(), EventLine(events::kSessionLeft, reported));
        EXPECT_FALSE(mA->IsEntered());
        mServer->Close(hx::sl_UserCancelsConnection);
        const uint16_t port = mServerEnd.GetPort();
        mServer->GetTopSourceConnector()->DisconnectAll(port);
        mServerEnd.DisconnectAll(port);
        mServerEndBound = false;
        Settle();
    }
}

TEST_F(StandardInterfaceRoadTest, LeavingAClosedStackReportsAtOnce)
{
    ASSERT_TRUE(mClient->IsClosed());
    EXPECT_EQ(mA->SessionManagement_ExitSession(), hx::NoError);
    Settle();
    EXPECT_EQ(mEvents.Lines(), Lines{EventLine(events::kSessionLeft, 0)});
}

TEST_F(StandardInterfaceRoadTest, DisconnectCallsReportByTheCloseRequest)
{
    struct Case {
        bool closeFirst;
        bool byOtherUser;
        std::string reported;
    };
    // On the closed stack each report comes at once, from the pool. The
    // close request needs a domain to go out on.
    BindProbe();
    for (const Case& c : {Case{true, false, EventLine(events::kSessionClosed, 0)},
                          Case{false, false, EventLine(events::kSessionClosed, 57)},
                          Case{true, true, EventLine(events::kSessionLeft, 57)}}) {
        mEvents.Clear();
        if (c.closeFirst) {
            mA->SessionManagement_CloseSession();
        }
        mA->OnDoDisconnect(c.byOtherUser);
        ASSERT_TRUE(Await([&] { return !mEvents.Lines().empty(); }));
        EXPECT_EQ(mEvents.Lines(), Lines{c.reported});
        EXPECT_FALSE(mA->IsCloseRequested());
    }
}

TEST_F(StandardInterfaceRoadTest, DetectionAnsweredFromInsideTheRequestIsNotLost)
{
    mDetection.AnswerAtOnce({hx::NoError, nullptr});
    ASSERT_EQ(mA->SessionManagement_EnterSession(Session("12345678"), User("me"), Detect()), hx::NoError);
    Settle();
    EXPECT_EQ(mEvents.Lines(), Lines{EventLine(events::kDetectionDone, 0)});
    EXPECT_EQ(mA->GetConnectionFlags(), uint32_t{Component::ENTER_CONNECTING});
}

TEST_F(StandardInterfaceRoadTest, DetectionAnsweredFromAnotherThreadMeanwhileIsNotLost)
{
    for (int round = 0; round < 20; ++round) {
        mEvents.Clear();
        std::atomic<bool> stop{false};
        // Answers whatever key is asked for, as soon as it is asked.
        const size_t before = mDetection.Requests();
        std::thread answerer([&] {
            size_t seen = before;
            while (!stop.load()) {
                if (mDetection.Requests() > seen) {
                    seen = mDetection.Requests();
                    mDetection.Finish(hx::sl_ServerNotFound);
                }
                std::this_thread::yield();
            }
        });
        ASSERT_EQ(mA->SessionManagement_EnterSession(Session("12345678"), User("me"), Detect()), hx::NoError);
        const bool reported = Await([&] { return mEvents.Count(events::kDetectionDone) == 1; });
        stop = true;
        answerer.join();
        ASSERT_TRUE(reported) << round;
        EXPECT_EQ(mA->GetConnectionFlags(), 0u);
    }
}


// What the information callbacks received, in order, as lines.
struct Received {
    std::mutex lock;
    std::vector<std::string> lines;
    varno::SessionInformation session;
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }
};

std::string HandleText(Handle h)
{
    return std::to_string(h.mWord0) + ":" + std::to_string(h.mWord1);
}

void OnDouble(varno::FlatInterfaceFacade*, Handle first, Handle second, varno::EventId id, hx::ErrorID error,
              void* self)
{
    static_cast<Received*>(self)->Add("double " + std::to_string(id) + " " + HandleText(first) + " " +
                                      HandleText(second) + " " + std::to_string(error));
}

void OnPerObject(varno::FlatInterfaceFacade*, Handle first, Handle, varno::EventId id, hx::ErrorID, void* self)
{
    static_cast<Received*>(self)->Add("object " + std::to_string(id) + " " + HandleText(first));
}

void OnTriple(varno::FlatInterfaceFacade*, Handle owner, Handle first, Handle, varno::EventId id, hx::ErrorID,
              void* self)
{
    static_cast<Received*>(self)->Add("triple " + std::to_string(id) + " " + HandleText(owner) + " " +
                                      HandleText(first));
}

void OnList(varno::FlatInterfaceFacade*, Handle h, const std::vector<Handle>& list, varno::EventId id,
            hx::ErrorID error, void* self)
{
    static_cast<Received*>(self)->Add("list " + std::to_string(id) + " " + HandleText(h) + " " +
                                      std::to_string(list.size()) + " " + std::to_string(error));
}

void OnBlockInfo(varno::FlatInterfaceFacade*, Handle h, const varno::BlockInformation&, varno::EventId id,
                 hx::ErrorID error, void* self)
{
    static_cast<Received*>(self)->Add("block " + std::to_string(id) + " " + HandleText(h) + " " +
                                      std::to_string(error));
}

void OnSession(varno::FlatInterfaceFacade*, const varno::SessionInformation& info, varno::EventId id, hx::ErrorID,
               void* self)
{
    auto* received = static_cast<Received*>(self);
    {
        std::lock_guard<std::mutex> guard(received->lock);
        received->session = info;
    }
    received->Add("session " + std::to_string(id) + " " + info.mSessionId);
}

void OnUser(varno::FlatInterfaceFacade*, Handle h, const varno::UserInformation& info, varno::EventId id, hx::ErrorID,
            void* self)
{
    static_cast<Received*>(self)->Add("user " + std::to_string(id) + " " + HandleText(h) + " " + info.mUserName);
}

void OnMemory(varno::FlatInterfaceFacade*, Handle first, Handle second, const varno::MemoryBlock& block,
              varno::EventId id, hx::ErrorID, void* self)
{
    static_cast<Received*>(self)->Add("memory " + std::to_string(id) + " " + HandleText(first) + " " +
                                      HandleText(second) + " " + block.mText);
}

class StandardInterfaceAnswersTest : public StandardInterfaceRoadTest {
protected:
    // Delivers a double-handle event as the command domain would.
    void Double(Handle owner, Handle first, Handle second, varno::EventId id, hx::ErrorID error = hx::NoError)
    {
        mA->OnDoubleHandleEvent(owner, first, second, id, error);
        Settle();
    }
    Received mReceived;
    // Outlives the component, whose transfer table may hold it.
    TestBlockProvider mBlockProvider;
};

TEST_F(StandardInterfaceAnswersTest, AnnouncedTransfersAreRecordedWithTheTypeTheirServicePointCarries)
{
    struct Case {
        Handle servicePoint;
        varno::EventId id;
        varno::ServiceTypeId type;
        bool toServicePoint;
    };
    const Handle transfer{0x05000001, 1};
    mEvents.Listen(*mA, {events::kTransferEstablished});
    for (const Case& c : {Case{Handle(0x04000002, 0x01000010), 19, 1, true},
                          Case{Handle(0x04000002, 0x07000011), 20, 7, false},
                          Case{Handle(0x08000002, 0x00000123), 19, 0x123, true}}) {
        Double(Handle(), c.servicePoint, transfer, c.id);
        varno::TransferConnectionDescriptor record;
        ASSERT_TRUE(mA->FindTransfer(transfer, record)) << c.id;
        EXPECT_EQ(record.mProvider, nullptr);
        EXPECT_EQ(record.mServicePoint, c.servicePoint);
        EXPECT_EQ(record.mServiceType, c.type);
        EXPECT_EQ(record.mSending, c.toServicePoint);
    }
    EXPECT_EQ(mA->BlockServices_QueryBlockData(transfer, Handle()), hx::vuror_InvalidHandle)
        << "a transfer without provider has no block service";
    Handle failed = transfer;
    varno::EventId id = events::kTransferEstablished;
    hx::ErrorID error = hx::vuror_ConnectionClosed;
    mA->OnSingleHandleEvent(failed, id, error);
    Settle();
    varno::TransferConnectionDescriptor record;
    EXPECT_FALSE(mA->FindTransfer(transfer, record)) << "a failed transfer is forgotten";
    EXPECT_EQ(mEvents.Lines(), Lines{EventLine(events::kTransferEstablished, hx::vuror_ConnectionClosed)})
        << "and still reported";
}

// The lines of refused announcements among what the pair logs meanwhile.
size_t Refusals(const hx::test::LogCapture& log)
{
    size_t count = 0;
    for (const std::string& line : log.lines()) {
        count += line.find("announcement of transfer") != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST_F(StandardInterfaceAnswersTest, AnnouncementsOfTheWrongKindsAreRefusedWithALine)
{
    const Handle point{0x04000002, 0x01000010};
    const Handle transfer{0x05000001, 1};
    struct Case {
        Handle point;
        Handle transfer;
    };
    const Case cases[] = {
        {Handle(0x01000002, 0x01000010), transfer}, {Handle(0x03000002, 0x01000010), transfer},
        {Handle(0x05000002, 0x01000010), transfer}, {Handle(0x07000002, 0x01000010), transfer},
        {Handle(), transfer},                       {point, Handle(0x04000001, 1)},
        {point, Handle(0x06000001, 1)},             {point, Handle(0x07000001, 1)},
        {point, Handle()},
    };
    ASSERT_EQ(mA->RegisterEventHandler(events::kSendingRequested, &OnDouble, &mReceived, false), hx::NoError);
    for (const Case& c : cases) {
        hx::test::LogCapture log;
        Double(Handle(0x01000000, 9), c.point, c.transfer, 19);
        varno::TransferConnectionDescriptor record;
        EXPECT_FALSE(mA->FindTransfer(c.transfer, record)) << HandleText(c.point) << " " << HandleText(c.transfer);
        EXPECT_EQ(Refusals(log), 1u) << HandleText(c.point) << " " << HandleText(c.transfer);
    }
    EXPECT_TRUE(mReceived.Lines().empty()) << "a refused announcement reaches no one";
    Double(Handle(0x01000000, 9), point, transfer, 19);
    EXPECT_EQ(mReceived.Lines(), Lines{"double 19 " + HandleText(point) + " " + HandleText(transfer) + " 0"});
}

TEST_F(StandardInterfaceAnswersTest, UnansweredAnnouncementsAreBoundedAndGoWithTheirRequester)
{
    const Handle point{0x04000002, 0x01000010};
    const Handle gone{0x01000000, 9};
    const Handle stays{0x01000000, 10};
    const uint32_t bound = Component::kMaxUnansweredAnnouncements;
    const auto transfer = [](uint32_t n) { return Handle(0x05000001, n); };
    const auto held = [this](Handle t) {
        varno::TransferConnectionDescriptor record;
        return mA->FindTransfer(t, record);
    };
    {
        hx::test::LogCapture log;
        for (uint32_t n = 1; n <= bound + 5; ++n) {
            Double(n % 2 ? gone : stays, point, transfer(n), n % 2 ? 19 : 20);
        }
        EXPECT_EQ(Refusals(log), 5u) << "one line for each announcement beyond the bound";
    }
    for (uint32_t n = 1; n <= bound + 5; ++n) {
        EXPECT_EQ(held(transfer(n)), n <= bound) << n;
    }
    // An answer makes room; a second announcement of a held transfer takes none.
    EXPECT_EQ(mA->StreamServices_NotStartTransfer(transfer(2)), hx::NoError);
    Double(stays, point, transfer(4), 20);
    Double(stays, point, transfer(bound + 1), 20);
    EXPECT_TRUE(held(transfer(bound + 1)));
    Double(stays, point, transfer(bound + 2), 20);
    EXPECT_FALSE(held(transfer(bound + 2)));
    // The request refused: its announcement goes.
    Handle refused = transfer(4);
    varno::EventId id = events::kRequestRefused;
    hx::ErrorID error = hx::NoError;
    mA->OnSingleHandleEvent(refused, id, error);
    EXPECT_FALSE(held(transfer(4)));
    // The requester left: his announcements go, the others' stay.
    Handle user = gone;
    id = 33;
    mA->OnSingleHandleEvent(user, id, error);
    for (uint32_t n = 1; n <= bound + 1; ++n) {
        const bool expected = n % 2 == 0 && n != 2 && n != 4;
        EXPECT_EQ(held(transfer(n)), expected || n == bound + 1) << n;
    }
}

TEST_F(StandardInterfaceAnswersTest, DoubleHandleEventsTakeTheirRoutes)
{
    const Handle room{0x03000001, 2};
    const Handle other{0x03000001, 3};
    const Handle point{0x04000002, 0x03000010};
    const Handle first{0x11, 1};
    const Handle second{0x22, 2};
    for (varno::EventId id : {events::kRoomAddressedEvent, events::kTransferBegan2, events::kInitialText}) {
        ASSERT_EQ(mA->RegisterEventHandler(id, &OnDouble, &mReceived, false), hx::NoError);
    }
    Double(room, first, second, 12);
    Double(point, first, second, 27);
    Double(room, first, second, 40);
    EXPECT_EQ(mReceived.Lines(), (Lines{"double 12 17:1 34:2 0", "double 40 17:1 34:2 0"}))
        << "the owner reaches no general callback, 27 none without its own registration";
    mReceived.lines.clear();
    BindProbe();
    ASSERT_EQ(mA->RoomManagement_RegisterRoomEventHandler(room, events::kRoomAddressedEvent, &OnPerObject, &mReceived),
              hx::NoError);
    ASSERT_EQ(mA->ServicePointManagement_RegisterServicePointEventHandler(point, events::kTransferBegan2, &OnTriple,
                                                                          &mReceived),
              hx::NoError);
    Double(other, first, second, 12);
    Double(room, first, second, 12);
    Double(point, first, second, 27);
    EXPECT_EQ(mReceived.Lines(), (Lines{"object 12 17:1", "triple 27 67108866:50331664 17:1"}))
        << "once 12 has a room registration the general one no longer sees it";
}

TEST_F(StandardInterfaceAnswersTest, InformationReachesItsRegistrations)
{
    ASSERT_EQ(mA->SessionManagement_EnterSession(Session("12345678"), User("me"), Detect()), hx::NoError);
    ASSERT_EQ(mA->SessionManagement_RegisterSessionInformationEventHandler(events::kSessionInformation, &OnSession,
                                                                           &mReceived),
              hx::NoError);
    ASSERT_EQ(mA->RegisterHandleListEventHandler(events::kAllUsers, &OnList, &mReceived), hx::NoError);
    ASSERT_EQ(mA->UserManagement_RegisterUserInformationEventHandler(events::kUserInformation, &OnUser, &mReceived),
              hx::NoError);
    ASSERT_EQ(mA->RegisterMemoryBlockEventHandler(events::kInitialText, &OnMemory, &mReceived), hx::NoError);
    varno::SessionInformation info;
    info.mSessionId = "99999999";
    info.mRooms = {Handle(0x03000001, 2)};
    info.mSecondText = "from the server";
    varno::EventId id = events::kSessionInformation;
    hx::ErrorID error = hx::NoError;
    mA->OnSessionInformation(info, id, error);
    std::vector<Handle> none;
    id = 30;
    mA->OnAllUsers(none, id, error);
    Handle user{0x01000001, 9};
    varno::UserInformation record;
    record.mUserName = "partner";
    id = 31;
    const uint32_t updates = mA->GetVirtualMouseManager()->GetUpdateUserCalls();
    mA->OnUserInformation(user, record, id, error);
    Handle from{0x01000001, 4};
    varno::MemoryBlock block(nullptr, 0, "hello");
    mA->OnMemoryBlock(from, block, events::kInitialText, hx::NoError);
    Settle();
    EXPECT_EQ(mReceived.Lines(), (Lines{"session 8 12345678", "list 30 4294967295:4294967295 0 0",
                                        "user 31 16777217:9 partner", "memory 40 16777217:4 4294967295:4294967295 hello"}));
    EXPECT_EQ(mReceived.session.mRooms, info.mRooms);
    EXPECT_EQ(mReceived.session.mSecondText, "from the server");
    EXPECT_EQ(mA->GetVirtualMouseManager()->GetUpdateUserCalls(), updates + 1);
}

TEST_F(StandardInterfaceAnswersTest, BlockQueriesAnswerWithTheProvidersResults)
{
    ASSERT_EQ(mA->RegisterHandleListEventHandler(events::kAvailableBlocks, &OnList, &mReceived), hx::NoError);
    ASSERT_EQ(mA->BlockServices_RegisterBlockInfoEventHandler(events::kBlockInformation, &OnBlockInfo, &mReceived),
              hx::NoError);
    EXPECT_EQ(mA->BlockServices_QueryBlockData(Handle(0x06000001, 77), Handle()), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->BlockServices_QueryBlockInfo(Handle(0x06000001, 77), Handle()), hx::vuror_InvalidHandle);
    Settle();
    EXPECT_TRUE(mReceived.Lines().empty()) << "an unknown connection raises nothing";
    BindProbe();
    Handle connection;
    ASSERT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(7), connection), hx::NoError);
    const hx::ErrorID all = mA->BlockServices_QueryBlockData(connection, Handle());
    const Handle unknownBlock{0x07000001, 5};
    const hx::ErrorID info = mA->BlockServices_QueryBlockInfo(connection, unknownBlock);
    Settle();
    EXPECT_EQ(mReceived.Lines(), (Lines{"list 68 4294967295:4294967295 0 " + std::to_string(all),
                                        "block 65 117440513:5 " + std::to_string(info)}));
    EXPECT_NE(info, hx::NoError) << "the provider's error is passed on";
}

TEST_F(StandardInterfaceAnswersTest, TheListOfAllBlocksIsRaisedWithTheProvidersError)
{
    ASSERT_EQ(mA->RegisterHandleListEventHandler(events::kAvailableBlocks, &OnList, &mReceived), hx::NoError);
    mBlockProvider.mAvailableBlocksResult = hx::vuror_NotImplemented;
    const Handle connection{0x06000001, 9};
    mA->EnterTransfer({&mBlockProvider, ServicePoint(7), 7, connection, false});
    EXPECT_EQ(mA->BlockServices_QueryBlockData(connection, Handle()), hx::vuror_NotImplemented);
    Settle();
    EXPECT_EQ(mReceived.Lines(), (Lines{"list 68 4294967295:4294967295 0 " + std::to_string(hx::vuror_NotImplemented)}));
}

TEST_F(StandardInterfaceAnswersTest, ResultsAnswersAndFacadeCallsFromThreeThreadsEndWithinTheBound)
{
    ASSERT_EQ(mA->SessionManagement_RegisterSessionInformationEventHandler(events::kSessionInformation, &OnSession,
                                                                           &mReceived),
              hx::NoError);
    ASSERT_EQ(mA->RegisterEventHandler(events::kInitialText, &OnDouble, &mReceived, false), hx::NoError);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    // Paced, so that the main queue's serving ends between the calls.
    std::thread detections([&] {
        while (!stop.load()) {
            mDetection.Finish(hx::sl_ServerNotFound);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread answers([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            varno::SessionInformation info;
            varno::EventId id = events::kSessionInformation;
            hx::ErrorID error = hx::NoError;
            mA->OnSessionInformation(info, id, error);
            Handle owner;
            Handle first{0x11, i};
            Handle second{0x22, i};
            id = 40;
            mA->OnDoubleHandleEvent(owner, first, second, id, error);
            ++answered;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int calls = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        mA->SessionManagement_EnterSession(Session("12345678"), User("me"), Detect());
        mA->SessionManagement_CreateSession(Session(""), User("me"), Detect());
        mA->SessionManagement_DetectConnectionSettings(Detect(), Session(""));
        mA->SessionManagement_ExitSession();
        ++calls;
        platform::EventQueue::Main().RunUntilIdle();
    }
    stop = true;
    detections.join();
    answers.join();
    Settle();
    EXPECT_GT(calls, 0);
    EXPECT_GT(answered.load(), 0);
    EXPECT_TRUE(OtherThreadTakes(mA->GetStateLock())) << "no lock is left held";
}

}  // namespace
}  // namespace al::test
