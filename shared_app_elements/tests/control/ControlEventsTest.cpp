// The hooks the machines call: the status line, the participant list, the
// session's start and end, showing and seeing, the questions to the user,
// errors and the shared windows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ErrorCause.h"
#include "LogCapture.h"
#include "support/MediatorTestSupport.h"

namespace mediator_test {
namespace {

using EventsChain = StandardStateMachineChain;

class ControlEventsTest : public MediatorTest {
protected:
    // The interface's calls but the log lines.
    std::vector<std::string> UiCalls() const
    {
        std::vector<std::string> calls;
        for (const std::string& call : mUi.Calls()) {
            if (call.rfind("AddLog(", 0) != 0) {
                calls.push_back(call);
            }
        }
        return calls;
    }
    void Refresh(int state)
    {
        SetState(state);
        mMediator->DoUpdateGui();
    }
};

TEST_F(ControlEventsTest, TheStatusLineFollowsTheSessionState)
{
    Session().SetAccessId("12345678");
    struct Case {
        int state;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {200, {"SetState(0)", "SetStatus(200,Undefined)"}},
        {201, {"SetState(0)", "SetStatus(201,Error)"}},
        {202, {"SetState(0)", "SetStatus(202,Not Connected)"}},
        {203, {"SetStatus(203,Detecting Connection)"}},
        {204, {"SetStatus(204,)"}},
        {205, {"SetStatus(205,Creating Session)"}},
        {206, {"SetSessionId(12345678)", "SetStatus(206,Connecting to Session)"}},
        {207, {"SetStatus(207,Waiting for Password)"}},
        {208, {"SetStatus(208,Waiting for Authentication)"}},
        {209, {"SetStatus(209,Initializing Session)"}},
        {210, {"SetStatus(210,Leaving Session)"}},
        {211, {"SetStatus(211,Closing Session)"}},
        {212, {"SetState(1)", "SetSessionId(12345678)", "SetStatus(212,Connected Interactive Session)"}},
        {213, {"SetState(1)", "SetSessionId(12345678)", "SetStatus(213,Connected Remote Session)"}},
    };
    for (const Case& c : cases) {
        mUi.Clear();
        Refresh(c.state);
        EXPECT_EQ(UiCalls(), c.calls) << c.state;
        EXPECT_EQ(mMediator->GetLastSessionState(), c.state);
    }
}

TEST_F(ControlEventsTest, TheFirstRefreshInTheFirstStateLogsNoChange)
{
    Refresh(200);
    EXPECT_TRUE(Logs().empty());
}

TEST_F(ControlEventsTest, AStateChangeIsLoggedOnce)
{
    Refresh(202);
    mUi.Clear();
    Refresh(205);
    Refresh(205);
    EXPECT_EQ(Logs(), std::vector<std::string>{"New State: Creating Session"});
}

TEST_F(ControlEventsTest, LeavingFeedsTheEndOfTheSessionOnEveryRefresh)
{
    ASSERT_TRUE(mMediator->Init());
    mMediator->GetStateMachines().ApplicationStartupStateMachine(ApplicationStartupEvent_Start);
    for (int refresh = 0; refresh < 2; ++refresh) {
        mMediator->GetStateMachines().mState = EventsChain::State_Ended;
        Refresh(210);
        // The end of the session took the machine back to idle.
        EXPECT_EQ(mMediator->GetStateMachines().GetStartupState(), EventsChain::State_Idle) << refresh;
    }
}

// A machine's refresh may run inside a component callback, under the
// component's callback lock, which the start-up machine's registrations take
// under its own lock: the end of the session waits for the main loop's next
// step instead of taking the start-up machine's lock there.
TEST_F(ControlEventsTest, AMachinesRefreshFeedsTheEndOfTheSessionFromTheMainLoop)
{
    ASSERT_TRUE(mMediator->Init());
    mMediator->GetStateMachines().ApplicationStartupStateMachine(ApplicationStartupEvent_Start);
    mMediator->GetStateMachines().mState = EventsChain::State_Ended;
    SetState(210);
    mUi.Clear();
    mMediator->UpdateGui();
    // The refresh itself ran before UpdateGui returned.
    EXPECT_EQ(mUi.Calls(),
              (std::vector<std::string>{"SetStatus(210,Leaving Session)", "AddLog(New State: Leaving Session)"}));
    EXPECT_EQ(mMediator->GetStateMachines().GetStartupState(), EventsChain::State_Ended);
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(mMediator->GetStateMachines().GetStartupState(), EventsChain::State_Idle);
}

TEST_F(ControlEventsTest, HooksThatOnlyLogTheirNames)
{
    varno::UserInformation user;
    const varno::BlockInformation block;
    mMediator->OnOwnUserInformation(user);
    mMediator->OnApplicationStartupFinished();
    mMediator->OnEnteringSession();
    mMediator->OnMeStoppedSeeing();
    mMediator->OnUserStartedRemoteControlling(kMedAnna);
    mMediator->OnUserStoppedRemoteControlling(kMedAnna);
    mMediator->OnUserMountedFile(block);
    mMediator->OnUserDownloadedFile(block);
    mMediator->OnNewFileAvailable(block);
    mMediator->OnNewClipboardAvailable(block);
    mMediator->DoFirstStartDialog();
    mMediator->DoDisplayUpdateQuestion();
    EXPECT_EQ(Logs(), (std::vector<std::string>{
                          "OnOwnUserInformation", "OnApplicationStartupFinished", "OnEnteringSession",
                          "OnMeStoppedSeeing", "OnUserStartedRemoteControlling", "OnUserStartedRemoteControlling",
                          "OnUserMountedFile", "OnUserDownloadedFile", "OnNewFileAvaiable", "OnNewClipboardAvaiable",
                          "DoFirstStartDialog", "DoDisplayUpdateQuestion ()"}));
    EXPECT_TRUE(UiCalls().empty());
}

TEST_F(ControlEventsTest, ParticipantsEnterAndLeaveTheList)
{
    varno::UserInformation anna;
    anna.mUserHandle = kMedAnna;
    anna.mUserName = "Anna";
    mMediator->OnUserEntered(anna);
    mMediator->OnUserLeft(anna);
    EXPECT_EQ(mUi.Calls(), (std::vector<std::string>{"UserEntered(16777216:2,Anna)", "AddLog(OnUserEntered)",
                                                     "UserLeft(16777216:2)", "AddLog(OnUserLeft)"}));
}

TEST_F(ControlEventsTest, EnteringAttachesTheTransfersAndListsTheOwnUser)
{
    ASSERT_TRUE(mMediator->Init());
    AddUser(kMedMe, "Carl", true);
    mSettings.Set<std::string>("Username", "Carl");
    mUi.Emit(shared_test::ScriptedUi::CreateSession);
    Session().SetAccessId("12345678");
    mMediator->GetStateMachines().SetSessionElement(Handle(0x06000000u, 8),
                                                    InSessionFsmForMeeting::ClipboardServicePoint);
    mMediator->GetStateMachines().SetSessionElement(Handle(0x06000000u, 7),
                                                    InSessionFsmForMeeting::FileTransferServicePoint);
    mFacade.ClearCalls();
    mUi.Clear();
    mMediator->OnEnteredSession();
    EXPECT_TRUE(mMediator->IsInSession());
    EXPECT_EQ(ArgumentsOf("BlockServices_StartConnectionToServicePoint"),
              (std::vector<std::string>{"100663296:8,out", "100663296:7,out"}));
    EXPECT_EQ(mUi.Calls(), (std::vector<std::string>{"AddLog(OnEnteredSession 12345678)", "SetOwnUser(16777216:1)",
                                                     "UserEntered(16777216:1,Carl)"}));
    // The clipboard is not offered unless the user said so.
    EXPECT_EQ(mMediator->GetClipboardMountMode(), 0);

    mUi.Clear();
    mFacade.ClearCalls();
    mMediator->OnLeavingSession();
    EXPECT_EQ(mUi.Calls(), (std::vector<std::string>{"AddLog(OnLeavingSession)", "ClearUsers",
                                                     "SetOwnUser(4294967295:4294967295)"}));
    EXPECT_EQ(ArgumentsOf("BlockServices_CancelConnectionToServicePoint"),
              (std::vector<std::string>{"134217728:8", "134217728:7"}));
    mMediator->OnLeftSession();
    EXPECT_FALSE(mMediator->IsInSession());
    EXPECT_EQ(Logs().back(), "OnLeftSession");
}

TEST_F(ControlEventsTest, TheClipboardIsOfferedOnlyWhenTheUserSaidSo)
{
    struct Case {
        const char* setting;  // null: not stored
        int mode;
    };
    for (const Case c : {Case{nullptr, 0}, Case{"0", 0}, Case{"yes", 0}, Case{"1", 1}}) {
        RecordingMediator mediator(mFacade, 7, 3000, &mSettings, &mUi);
        if (c.setting) {
            mSettings.Set<std::string>("AutoShareClipboard", c.setting);
        }
        mediator.OnEnteredSession();
        EXPECT_EQ(mediator.GetClipboardMountMode(), c.mode) << (c.setting ? c.setting : "absent");
        mediator.OnLeavingSession();
    }
}

TEST_F(ControlEventsTest, SeeingAppliesTheZoomAndTheCaption)
{
    Desktop().SeeingStarted(kMedSeeing);
    mMediator->OnMeStartedSeeing();
    EXPECT_EQ(Logs().front(), "OnMeStartedSeeing");
    EXPECT_EQ(ArgumentsOf("Services_SetServicePropertyAsInt"),
              std::vector<std::string>{"117440512:9,InternalViewerZoom,1"});
    EXPECT_EQ(mSettings.Get<std::string>("EnableZoom"), "1");
    EXPECT_EQ(ArgumentsOf("Services_SetServicePropertyAsString"),
              std::vector<std::string>{"117440512:9,InternalViewerCaption,quorvel"});
    mFacade.ClearCalls();
    mSettings.Set<std::string>("EnableZoom", "0");
    mMediator->OnMeStartedSeeing();
    EXPECT_EQ(ArgumentsOf("Services_SetServicePropertyAsInt"),
              std::vector<std::string>{"117440512:9,InternalViewerZoom,0"});
}

TEST_F(ControlEventsTest, ShowingAndControlReachTheListAndTheOwnState)
{
    AddUser(kMedMe, "Carl", true);
    AddUser(kMedAnna, "Anna");
    mMediator->OnUserStartedShowing(kMedAnna);
    mMediator->OnUserStoppedShowing(kMedAnna);
    mMediator->OnUserStartedShowing(kMedMe);
    mMediator->OnUserStoppedShowing(kMedMe);
    mMediator->OnUserStartedRemoteControlled(kMedAnna);
    mMediator->OnUserStartedRemoteControlled(kMedMe);
    mMediator->OnUserStoppedRemoteControlled(kMedMe);
    EXPECT_EQ(mUi.Calls(), (std::vector<std::string>{
                               "AddLog(OnUserStartedShowing)", "UserShowing(16777216:2,true)",
                               "UserShowing(16777216:2,false)", "AddLog(OnUserStoppedShowing)",
                               "AddLog(OnUserStartedShowing)", "OnMeShowing(true)", "UserShowing(16777216:1,true)",
                               "UserShowing(16777216:1,false)", "AddLog(OnUserStoppedShowing)", "OnMeShowing(false)",
                               "UserAllowingControl(16777216:2,true)", "AddLog(OnUserStartedRemoteControlled)",
                               "UserAllowingControl(16777216:1,true)", "OnMeGettingControlled(true)",
                               "AddLog(OnUserStartedRemoteControlled)", "UserAllowingControl(16777216:1,false)",
                               "OnMeGettingControlled(false)", "AddLog(OnUserStoppedRemoteControlled)"}));
    EXPECT_EQ(mFacade.CountOf("Services_SetServicePropertyAsString"), 2u);
}

TEST_F(ControlEventsTest, QuestionsReachTheInterface)
{
    mMediator->DoDisplayShowScreenQuestion();
    mMediator->DoAskSessionPassword(false);
    mMediator->DoAskSessionPassword(true);
    varno::ProxyLoginSettings proxy;
    proxy.mProxyName = "gate";
    mMediator->DoAskProxyLoginData(proxy);
    EXPECT_EQ(mUi.Calls(),
              (std::vector<std::string>{"AddLog(DoDisplayShowScreenQuestion)", "AskShowScreen",
                                        "AddLog(DoAskSessionPassword (ForRemoteSession:0))", "AskPassword",
                                        // the second question of one attempt follows a wrong password
                                        "AddLog(DoAskSessionPassword (ForRemoteSession:1))", "AskPasswordAgain(2)",
                                        "AddLog(DoAskProxyLoginData)", "AskProxyLoginData(gate)"}));
}

TEST_F(ControlEventsTest, AnAnnouncementNamesTheParticipantAndMayShowTheScreen)
{
    AddUser(kMedAnna, "Anna");
    mMediator->DoDisplayUserAnnouncement(kMedAnna);
    EXPECT_EQ(mMediator->GetAnnouncedUser(), kMedAnna);
    EXPECT_EQ(Logs(), (std::vector<std::string>{"DoDisplayUserAnnouncement", "Username: Anna"}));

    mUi.Clear();
    mSettings.Set<std::string>("AutoSelfShow", "1");
    hx::test::LogCapture log;
    mMediator->DoDisplayUserAnnouncement(kMedBen);
    EXPECT_EQ(mMediator->GetAnnouncedUser(), kMedBen);
    EXPECT_TRUE(log.Contains("Where is my new User?"));
    EXPECT_EQ(Logs(), (std::vector<std::string>{"DoDisplayUserAnnouncement", "Showing 0 windows ..."}));
}

TEST_F(ControlEventsTest, TheGuiActionsAnswerTheMachines)
{
    mMediator->DoSessionStartGuiAction();
    mMediator->DoSessionEndGuiAction();
    mMediator->DoDisplayStartSplash();
    mMediator->DoDisplayEndSplash();
    EXPECT_EQ(Logs(), (std::vector<std::string>{"DoSessionStartGuiAction, responding.",
                                                "DoSessionEndGuiAction, responding",
                                                "DoDisplayStartSplash, kicking it away.",
                                                "DoDisplayEndSplash, kicking it away."}));
}

TEST_F(ControlEventsTest, AnErrorIsLoggedAndShown)
{
    hx::test::LogCapture log;
    EXPECT_TRUE(mMediator->HandleError(hx::vuror_SessionTimeOut, hx::sl_PortNameIsBusy, 3, 4));
    EXPECT_TRUE(log.Contains("Error=vuror_SessionTimeOut, hxError==sl_PortNameIsBusy, messageContext=3, 4)"))
        << log.last();
    EXPECT_EQ(UiCalls(), std::vector<std::string>{"ShowError(" + std::to_string(hx::vuror_SessionTimeOut) + ")"});
}

// Each question after the first of an attempt says how many of the
// connection's tries are left; a new attempt starts again at its first.
TEST_F(ControlEventsTest, APasswordQuestionAfterAWrongOneCountsTheTriesLeft)
{
    for (int i = 0; i < ControlMediator::kPasswordTries; ++i) {
        mMediator->DoAskSessionPassword(false);
    }
    mMediator->ControlConnectSession();
    mMediator->DoAskSessionPassword(false);
    mMediator->ControlCreateSession();
    mMediator->DoAskSessionPassword(false);
    std::vector<std::string> asked;
    for (const std::string& call : UiCalls()) {
        if (call.rfind("AskPassword", 0) == 0) {
            asked.push_back(call);
        }
    }
    EXPECT_EQ(ControlMediator::kPasswordTries, 3);
    EXPECT_EQ(asked, (std::vector<std::string>{"AskPassword", "AskPasswordAgain(2)", "AskPasswordAgain(1)",
                                               "AskPassword", "AskPassword"}));
}

// Cancelling the password window is the user's own choice: the attempt
// ends without an alert, and the cause of nothing is kept.
TEST_F(ControlEventsTest, TheUsersOwnCancelIsNoErrorToShow)
{
    hx::ErrorCause::Note("left from the cancelled attempt");
    EXPECT_TRUE(mMediator->HandleError(hx::sl_UserCancelsConnection, hx::sl_GeneralException, 0, 0));
    EXPECT_EQ(UiCalls(), std::vector<std::string>{});
    EXPECT_EQ(hx::ErrorCause::Peek(), "");
    EXPECT_TRUE(mMediator->HandleError(hx::vuror_ConnectionClosed, hx::sl_GeneralException, 0, 0));
    EXPECT_EQ(UiCalls(), std::vector<std::string>{"ShowError(" + std::to_string(hx::vuror_ConnectionClosed) + ")"});
}

// A wait that ran out is an alert whose cause says which wait it was,
// unless the place that ended it said more.
TEST_F(ControlEventsTest, AWaitThatRanOutSaysWhichItWas)
{
    struct Case {
        hx::ErrorID error;
        std::string noted;  // by the place that ended the wait
        std::string cause;
    };
    const Case cases[] = {
        {hx::vuror_EnterNotAnswered, "", "the server did not answer the request for the session in time"},
        {hx::vuror_SessionCreatorMissing, "", "nobody opened the session: its creator did not come in time"},
        {hx::vuror_SessionCreatorMissing, "nobody opened session 11228816 within 60 s",
         "nobody opened session 11228816 within 60 s"},
        {hx::vuror_ConnectionClosed, "", ""},
    };
    for (const Case& c : cases) {
        hx::ErrorCause::Clear();
        if (!c.noted.empty()) {
            hx::ErrorCause::Note(c.noted);
        }
        mUi.Clear();
        EXPECT_TRUE(mMediator->HandleError(c.error, hx::sl_TimeOut, 0, 0));
        EXPECT_EQ(UiCalls(), std::vector<std::string>{"ShowError(" + std::to_string(c.error) + ")"});
        EXPECT_EQ(hx::ErrorCause::Take(), c.cause) << c.error;
    }
}

// A new attempt forgets the cause of the last one's failure.
TEST_F(ControlEventsTest, ANewAttemptForgetsTheLastCause)
{
    hx::ErrorCause::Note("127.0.0.1:40999 refused the connection");
    mMediator->ControlConnectSession();
    EXPECT_EQ(hx::ErrorCause::Peek(), "");
    hx::ErrorCause::Note("127.0.0.1:40999 refused the connection");
    mMediator->ControlCreateSession();
    EXPECT_EQ(hx::ErrorCause::Peek(), "");
}

// An entered session that is not yet whole waits for its creator: after a
// moment of the client loop the interface is told, and told again when the
// wait is over; the creator's own start of his session is no such wait.
TEST_F(ControlEventsTest, AJoinerWaitingForTheCreatorIsToldSo)
{
    std::vector<std::pair<int, std::string>> told;  // at which loop step
    auto note = [&](int sleeps) {
        for (const std::string& call : UiCalls()) {
            if (call.rfind("OnWaitingForCreator", 0) == 0) {
                told.emplace_back(sleeps, call);
            }
        }
        mUi.Clear();
    };
    const int steps = static_cast<int>(ControlMediator::kCreatorWaitNoticeMs / ControlMediator::kLoopStepMs);
    mOnSleep = [&](int sleeps) {
        note(sleeps - 1);
        // the machines' states as the loop steps past them
        if (sleeps == 1) {
            mMediator->GetStateMachines().mState = EventsChain::State_InitializingEntered;
        } else if (sleeps == steps + 6) {
            mMediator->GetStateMachines().mState = EventsChain::State_InSession;
        } else if (sleeps == steps + 11) {
            mMediator->GetStateMachines().mState = EventsChain::State_InitializingCreated;
        } else if (sleeps == 3 * steps + 20) {
            mUi.Emit(shared_test::ScriptedUi::Quit);
        }
    };
    ASSERT_TRUE(mMediator->Init());
    mMediator->Run();
    note(mSleeps);
    // every join waits a moment: told only after the notice's wait
    EXPECT_EQ(told, (std::vector<std::pair<int, std::string>>{{steps + 1, "OnWaitingForCreator(true)"},
                                                              {steps + 6, "OnWaitingForCreator(false)"}}));
}

TEST_F(ControlEventsTest, ANewSharedWindowIsShownWhenTheSettingSaysSo)
{
    ASSERT_TRUE(mMediator->Init());
    const Handle window(0x09000000u, 5);
    mSettings.Set<std::string>("AutoShowWindows", "1");
    mFacade.RaiseSingleHandle(window, varno::events::kWindowAdded, hx::NoError);
    EXPECT_EQ(ArgumentsOf("ApplicationManagement_ShowWindow"), std::vector<std::string>{"150994944:5"});
    mSettings.Set<std::string>("AutoShowWindows", "0");
    mFacade.RaiseSingleHandle(window, varno::events::kWindowAdded, hx::NoError);
    EXPECT_EQ(mFacade.CountOf("ApplicationManagement_ShowWindow"), 1u);
}

}  // namespace
}  // namespace mediator_test
