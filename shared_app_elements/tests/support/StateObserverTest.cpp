// The observe channel and the local observer in one process, over a pair of
// local-connection stacks in an area of the test's own: a scripted state
// tree (a root without a core) on one side, the observer's lines on the
// other.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "accessors/AccessorTestSupport.h"
#include "accessors/DesktopSharingAccessor.h"
#include "LogCapture.h"
#include "control/ObserveChannel.h"
#include "accessors/SessionStateAccessor.h"
#include "facade/UserInformation.h"
#include "accessors/UserStateAccessor.h"
#include "accessors/VurorAccessInterface.h"
#include "support/ReflectedObjects.h"
#include "local_connection/LocalConnection.h"
#include "stack/ControlConnector.h"
#include "stack/StackBuilds.h"
#include "transport/ConnectionSettings.h"
#include "local_connection/LocalConnectionTestSupport.h"
#include "support/StateObserver.h"

namespace {

using Lines = std::vector<std::string>;
using shared_test::StateLines;
using shared_test::StateObserver;

constexpr uint32_t kObserverConnectMs = 10000;

// What the observer printed, in order.
class PrintedLines {
public:
    StateObserver::LineSink Sink()
    {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(mLock);
            mLines.push_back(line);
        };
    }
    Lines Taken() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mLines;
    }
    bool Has(const std::string& line) const
    {
        const Lines lines = Taken();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    ::testing::AssertionResult WaitFor(const std::string& line) const
    {
        if (hx::test::WaitUntil([&] { return Has(line); })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no \"" << line << "\" in " << ::testing::PrintToString(Taken());
    }

private:
    mutable std::mutex mLock;
    Lines mLines;
};

// A user's record as the component files it.
varno::UserInformation UserRecord(varno::Handle handle, const std::string& name)
{
    varno::UserInformation record;
    record.mUserHandle = handle;
    record.mUserName = name;
    return record;
}

class StateObserverTest : public accessor_test::WithWorker, public sl::test::TestAreaPrefix {
protected:
    StateObserverTest()
    {
        sl::LocalConnection::Exit();
        mRoot = new VurorAccessInterface();
        mSession = static_cast<SessionStateAccessor*>(mRoot->mSessionStateAccessor.get());
        mUsers = static_cast<UserStateAccessor*>(mSession->GetUserStateAccessor());
        mDesktop = static_cast<DesktopSharingAccessor*>(mSession->GetDesktopSharingAccessor());
        mChannel = std::make_unique<ObserveChannel>(*mRoot);
    }
    ~StateObserverTest() override
    {
        mObserver.reset();
        mChannel.reset();
        mRoot = nullptr;
        sl::LocalConnection::Exit();
    }
    // The channel open, the observer connected and the first copy in.
    void Observe()
    {
        ASSERT_EQ(mChannel->Open("observe-test"), hx::NoError);
        mObserver = std::make_unique<StateObserver>(mPrinted.Sink());
        ASSERT_EQ(mObserver->Connect("observe-test", kObserverConnectMs), hx::NoError);
        ASSERT_TRUE(mPrinted.WaitFor("session state 200 Undefined")) << ::testing::PrintToString(mPrinted.Taken());
    }
    UserStateAccessorInterface::UserInfoPtr Enter(varno::Handle handle, const std::string& name)
    {
        mUsers->AddNewUser(handle);
        mUsers->SetUserInfo(handle, UserRecord(handle, name));
        mUsers->MoveUserToSession(handle);
        return mUsers->GetUserInfo(handle);
    }

    hx::smart_ptr::Ptr<VurorAccessInterface> mRoot;
    SessionStateAccessor* mSession = nullptr;
    UserStateAccessor* mUsers = nullptr;
    DesktopSharingAccessor* mDesktop = nullptr;
    std::unique_ptr<ObserveChannel> mChannel;
    PrintedLines mPrinted;
    std::unique_ptr<StateObserver> mObserver;
};

TEST_F(StateObserverTest, TheCopyGivesTheStateAsItIsThenEachChangeOneLine)
{
    mRoot->mApplicationStateAccessor->SetApplicationState(ApplicationStateAccessorInterface::Running);
    Observe();
    ASSERT_TRUE(mPrinted.WaitFor("application state 103 Running"));
    for (auto state : {SessionStateAccessorInterface::NotConnected, SessionStateAccessorInterface::DetectingConnection,
                       SessionStateAccessorInterface::DetectingConnection,
                       SessionStateAccessorInterface::CreatingSession,
                       SessionStateAccessorInterface::InitializingSession,
                       SessionStateAccessorInterface::ConnectedInteractiveSession}) {
        mSession->SetConnectionState(state);
    }
    mSession->SetAccessId("48213977");
    ASSERT_TRUE(mPrinted.WaitFor("access id 48213977"));
    const Lines expected = {"application state 103 Running",
                            "session state 200 Undefined",
                            "session state 202 NotConnected",
                            "session state 203 DetectingConnection",
                            "session state 205 CreatingSession",
                            "session state 209 InitializingSession",
                            "session state 212 ConnectedInteractiveSession",
                            "access id 48213977"};
    Lines seen = mPrinted.Taken();
    // The four copies come in the order their answers do.
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                              [](const std::string& line) { return line.rfind("application", 0) == 0; }),
               seen.end());
    EXPECT_EQ(seen, Lines(expected.begin() + 1, expected.end())) << "a repeated state gives no line";
    EXPECT_TRUE(mPrinted.Has(expected[0]));
}

TEST_F(StateObserverTest, UsersEnterAndLeaveWithTheirNamesEscaped)
{
    Enter({0x01000001, 1}, "UserA");
    Observe();
    ASSERT_TRUE(mPrinted.WaitFor("user in session UserA"));
    Enter({0x01000002, 2}, "User\nB");
    ASSERT_TRUE(mPrinted.WaitFor("user in session User\\x0aB"));
    mUsers->RemoveUser({0x01000002, 2});
    ASSERT_TRUE(mPrinted.WaitFor("user left session User\\x0aB"));
    const Lines taken = mPrinted.Taken();
    EXPECT_EQ(std::count_if(taken.begin(), taken.end(),
                            [](const std::string& line) { return line.rfind("user ", 0) == 0; }),
              3);
}

TEST_F(StateObserverTest, ShowingSeeingAndControlRolesAreReported)
{
    Observe();
    const auto userA = Enter({0x01000001, 1}, "UserA");
    const auto userB = Enter({0x01000002, 2}, "UserB");
    mDesktop->ShowingStarted(userA, {7, 7});
    ASSERT_TRUE(mPrinted.WaitFor("showing UserA"));
    mDesktop->SeeingStarted({8, 8});
    ASSERT_TRUE(mPrinted.WaitFor("seeing started"));
    mDesktop->RemoteControllerStarted(userB, {9, 9});
    ASSERT_TRUE(mPrinted.WaitFor("controlling UserB"));
    mDesktop->RemoteControlledStarted(userA, {9, 9});
    ASSERT_TRUE(mPrinted.WaitFor("controlled UserA"));
    mDesktop->RemoteControllingStopped();
    ASSERT_TRUE(mPrinted.WaitFor("controlling none"));
    ASSERT_TRUE(mPrinted.WaitFor("controlled none"));
    mDesktop->SeeingStopped();
    ASSERT_TRUE(mPrinted.WaitFor("seeing stopped"));
    mDesktop->ShowingStopped();
    ASSERT_TRUE(mPrinted.WaitFor("showing none"));
}

TEST_F(StateObserverTest, AnObserverThatGoesIsLetGoAndTheNextGetsTheState)
{
    Observe();
    hx::test::LogCapture log;
    mObserver.reset();
    // The observer's end closes its stack; the channel keeps listening.
    EXPECT_TRUE(hx::test::WaitUntil([&] { return mChannel->BoundPeers() == 0; }));
    PrintedLines again;
    StateObserver second(again.Sink());
    ASSERT_EQ(second.Connect("observe-test", kObserverConnectMs), hx::NoError);
    EXPECT_TRUE(again.WaitFor("session state 200 Undefined"));
    EXPECT_EQ(mChannel->BoundPeers(), 1u);
}

// A peer of the channel's own: an image of the application accessor on a
// server of its own, bound to a stack connected to the channel.
class ApplicationPeer {
public:
    // An image that notes the error reports it receives.
    class Image : public ApplicationStateAccessorInterface {
    public:
        void ErrorEvent(hx::ErrorID error, bool, bool, const std::string& where) override
        {
            std::lock_guard<std::mutex> guard(mLock);
            mErrors.push_back(std::to_string(error) + " " + where);
        }
        Lines Errors() const
        {
            std::lock_guard<std::mutex> guard(mLock);
            return mErrors;
        }

    private:
        mutable std::mutex mLock;
        Lines mErrors;
    };

    ApplicationPeer() : mServer("peer/"), mStack(sl::Create_LOCAL_CONNECTION_STACK()), mImage(new Image())
    {
        ObserveChannel::AddStateTreeTypes(*mServer->GetTypeRepository());
        mImage->SetPath(std::string(ObserveChannel::kNodeName) + "/" + ObserveChannel::kApplicationPath);
        mServer.Publish(mImage.get());
    }
    ~ApplicationPeer()
    {
        mStack->Close(hx::sl_UserCancelsConnection);
        EXPECT_TRUE(hx::test::WaitUntil([&] { return mStack->IsClosed(); }));
        if (mBound) {
            ObserveChannel::UnbindServer(*mServer.mServer, *mStack);
        }
        mServer->RemoveObject(mImage.get());
        mStack->DeleteThis();
    }
    bool Connect(const std::string& channel)
    {
        sl::CONNECTION_SETTINGS settings;
        settings.channel_access_type = sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION;
        settings.network_settings.target_address = channel;
        if (mStack->Connect(settings) != hx::NoError || !hx::test::WaitUntil([&] { return mStack->IsConnected(); })) {
            return false;
        }
        ObserveChannel::BindServer(*mServer.mServer, *mStack);
        mBound = true;
        return true;
    }
    int32_t Channel() const { return mStack->GetTopSinkConnector()->mSinkId; }

    sl::test::TestServer mServer;
    sl::ControlConnector* const mStack;
    hx::smart_ptr::Ptr<Image> mImage;
    bool mBound = false;
};

TEST_F(StateObserverTest, APeersRequestReachesTheAccessorWhichReportsItNotImplemented)
{
    ASSERT_EQ(mChannel->Open("observe-test"), hx::NoError);
    ApplicationPeer peer;
    ASSERT_TRUE(peer.Connect("observe-test"));
    // Bound on the channel's side before the peer asks.
    ASSERT_TRUE(hx::test::WaitUntil([&] { return mChannel->BoundPeers() == 1; }));
    ASSERT_EQ(peer.mImage->Subscribe(peer.Channel(), false), hx::NoError);
    ASSERT_TRUE(hx::test::WaitUntil([&] {
        hx::threading::ReaderLock guard(peer.mImage.get());
        return (peer.mImage->mSubscribtionState & sl::IExternizable::STATE_SUBSCRIBED) != 0;
    }));
    peer.mImage->RemoteInvoke(sl::AdressLabel(peer.Channel()), &ApplicationStateAccessorInterface::UpdateNow);
    ASSERT_TRUE(hx::test::WaitUntil([&] { return !peer.mImage->Errors().empty(); }));
    EXPECT_EQ(peer.mImage->Errors(),
              Lines{std::to_string(hx::vuror_NotImplemented) +
                    " Not implemented in this version shared_app_elements/src/ApplicationStateAccessor: 131"});
}

TEST_F(StateObserverTest, TheObserverSeesTheChannelClose)
{
    Observe();
    mChannel->Close();
    EXPECT_TRUE(hx::test::WaitUntil([&] { return mObserver->IsClosed(); }));
}

TEST_F(StateObserverTest, NobodyListeningIsRefusedAndBadNamesNeverReachTheArea)
{
    StateObserver observer(mPrinted.Sink());
    EXPECT_EQ(observer.Connect("nobody-here", kObserverConnectMs), hx::sl_ConnectionRefused);
    hx::test::LogCapture log;
    for (const std::string& name : std::vector<std::string>{"", "a%1", "a/b", std::string(65, 'c'), std::string("a\0b", 3)}) {
        EXPECT_EQ(mChannel->Open(name), hx::hx_WrongParameter) << name;
        EXPECT_FALSE(mChannel->IsOpen());
    }
    ObserveChannel second(*mRoot);
    ASSERT_EQ(mChannel->Open("observe-test"), hx::NoError);
    EXPECT_EQ(mChannel->Open("observe-other"), hx::hx_WrongParameter) << "open already";
    EXPECT_EQ(second.Open("observe-test"), hx::sl_PortNameIsBusy);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_TRUE(ObserveChannel::IsValidChannelName(std::string(64, 'c')));
    EXPECT_TRUE(ObserveChannel::IsValidChannelName("hx-run-A.1_b"));
}

TEST(StateLinesTest, EachValueGivesALineOnlyWhenItChanges)
{
    StateLines lines;
    const shared_test::ObservedUser ann{"observed/s1", "ann"};
    const shared_test::ObservedUser otherAnn{"observed/s2", "ann"};
    const shared_test::ObservedUser nobody;
    struct Case {
        StateLines::Line line;
        StateLines::Line expected;
    };
    const Case cases[] = {
        {lines.Application(100), "application state 100 Undefined"},
        {lines.Application(100), std::nullopt},
        {lines.Application(7), "application state 7 unknown"},
        {lines.Session(213), "session state 213 ConnectedRemoteSession"},
        {lines.Session(214), "session state 214 unknown"},
        {lines.AccessId(""), std::nullopt},
        {lines.AccessId("1 2"), "access id 1 2"},
        {lines.AccessId(""), "access id "},
        {lines.UserLeft(ann), std::nullopt},
        {lines.UserIn(ann), "user in session ann"},
        {lines.UserIn(ann), std::nullopt},
        {lines.UserIn(otherAnn), "user in session ann"},
        {lines.UserIn(nobody), std::nullopt},
        {lines.UserLeft(ann), "user left session ann"},
        {lines.UserLeft(ann), std::nullopt},
        {lines.Showing(nobody), std::nullopt},
        {lines.Showing(ann), "showing ann"},
        {lines.Showing(nobody), "showing none"},
        {lines.Seeing(false), std::nullopt},
        {lines.Seeing(true), "seeing started"},
        {lines.Seeing(true), std::nullopt},
        {lines.Controlling({"k", "x\x01"}), "controlling x\\x01"},
        {lines.Controlled(nobody), std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].line, cases[i].expected) << "case " << i;
    }
}

}  // namespace
