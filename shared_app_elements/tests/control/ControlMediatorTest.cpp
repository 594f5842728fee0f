// The control mediator's construction, initialisation, client loop and
// closing hooks over the fake facade and the scripted interface.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/GlobalProperties.h"
#include "engine/EventIds.h"
#include "LogCapture.h"
#include "support/MediatorTestSupport.h"

namespace events = varno::events;

namespace mediator_test {
namespace {

using Chain = StandardStateMachineChain;
using MedUi = shared_test::ScriptedUi;

class ControlMediatorTest : public MediatorTest {
protected:
    // The machines started as the client loop starts them.
    void StartMachines()
    {
        mMediator->GetStateMachines().ApplicationStartupStateMachine(ApplicationStartupEvent_Start);
    }
};

void ForeignProxyLoginHandler(varno::FlatInterfaceFacade*, const varno::ProxyLoginSettings&, void*) {}

TEST_F(ControlMediatorTest, ConstructionFillsTheConfigurationStore)
{
    hx::configuration::PropertyStoreInterface& store = mMediator->GetVurorAccessInterface()->mConfigurationData;
    std::string pause;
    EXPECT_TRUE(store.GetPropertyAsString(al::GlobalProperties::misc_settings::PauseScreenNamePn, pause, true));
    EXPECT_EQ(pause, "StandardPauseScreen");
    int32_t detection = 0;
    EXPECT_TRUE(
        store.GetPropertyAsInt(al::GlobalProperties::connection_settings::UseAutoDetectionPn, detection, true));
    EXPECT_EQ(detection, 1);
    EXPECT_EQ(mMediator->GetLastSessionState(), 200);
    EXPECT_FALSE(mMediator->IsInSession());
    EXPECT_FALSE(mMediator->IsRemoteControlAllowed());
    EXPECT_EQ(mMediator->GetAnnouncedUser(), Handle());
    EXPECT_EQ(mMediator->GetStateMachines().mCreateParameter, 4);
    EXPECT_EQ(mMediator->GetStateMachines().mEntranceScreenName, "EntranceScreen");
}

TEST_F(ControlMediatorTest, InitConnectsTheSixteenSignalsInTheMachinesOrder)
{
    ASSERT_TRUE(mMediator->Init());
    EXPECT_EQ(mMediator->mConnected, (std::vector<int>{1, 2, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 14}));
    EXPECT_EQ(Logs(), (std::vector<std::string>{"Initializing ControlMediator", "Successfull"}));
    EXPECT_TRUE(mMediator->GetStateMachines().mCreateEntranceRoom);
    EXPECT_TRUE(mFacade.IsRegistered(varno::events::kWindowAdded));
}

TEST_F(ControlMediatorTest, EachSignalReachesItsSlot)
{
    ASSERT_TRUE(mMediator->Init());
    StartMachines();
    AddUser(kMedAnna, "Anna");
    mMediator->DoDisplayUserAnnouncement(kMedAnna);
    struct Case {
        MedUi::SignalId signal;
        std::string text;
        bool flag;
        std::function<bool()> reached;
    };
    const std::vector<Case> cases = {
        {MedUi::AllowRemoteControl, "", false, [this] { return mMediator->IsRemoteControlAllowed(); }},
        {MedUi::DisallowRemoteControl, "", false, [this] { return !mMediator->IsRemoteControlAllowed(); }},
        {MedUi::PasswordEntered, "secret", false,
         [this] { return ArgumentsOf("SessionManagement_SetEncryptionKey").back() == "secret,true"; }},
        {MedUi::PasswordDenied, "", false,
         [this] { return ArgumentsOf("SessionManagement_SetEncryptionKey").back() == ",false"; }},
        {MedUi::ChangeZoom, "", false, [this] { return mSettings.Get<std::string>("EnableZoom") == "0"; }},
        {MedUi::ShowScreenResponse, "", true, [this] { return CountLog("Showing 0 windows ...") == 1; }},
        {MedUi::ShowMy, "", false, [this] { return CountLog("Showing 0 windows ...") == 2; }},
        {MedUi::StopShowMy, "", false, [this] { return CountLog("Stopping showing...") == 1; }},
        {MedUi::ProxySettingsDenied, "", false,
         [this] { return mFacade.CountOf("SessionManagement_SetProxyLoginData") == 1; }},
        {MedUi::ProxySettingsEntered, "", false,
         [this] { return mFacade.CountOf("SessionManagement_SetProxyLoginData") == 2; }},
        {MedUi::ConnectSession, "", false, [this] { return mFacade.CountOf("SessionManagement_EnterSession") == 1; }},
        {MedUi::CloseConnection, "", false, [this] { return mFacade.CountOf("SessionManagement_ExitSession") == 1; }},
        {MedUi::Quit, "", false, [this] { return mMediator->IsQuitRequested(); }},
    };
    for (const Case& c : cases) {
        mUi.Emit(c.signal, c.text, c.flag);
        EXPECT_TRUE(c.reached()) << "signal " << c.signal;
    }
}

TEST_F(ControlMediatorTest, AFailingMachineStartLeavesEverySignalUnconnected)
{
    // Another handler of the proxy login requests makes the machines' registration fail.
    mFacade.SessionManagement_RegisterProxyLoginRequestEventHandler(&ForeignProxyLoginHandler, nullptr);
    EXPECT_FALSE(mMediator->Init());
    EXPECT_TRUE(mMediator->mConnected.empty());
    EXPECT_EQ(Logs(), std::vector<std::string>{"Initializing ControlMediator"});
    EXPECT_FALSE(mFacade.IsRegistered(varno::events::kWindowAdded));
    mFacade.ClearCalls();
    mUi.Clear();
    for (int signal = 0; signal < ControlMediator::kCommandCount; ++signal) {
        mUi.Emit(MedUi::SignalId(signal), "/", true);
    }
    EXPECT_TRUE(mFacade.Calls().empty());
    EXPECT_TRUE(mUi.Calls().empty());
    EXPECT_FALSE(mMediator->IsQuitRequested());
    EXPECT_FALSE(mMediator->IsRemoteControlAllowed());
}

TEST_F(ControlMediatorTest, AutoCreateRunsTheCreateCommandOnceBeforeTheFirstSleep)
{
    ASSERT_TRUE(mMediator->Init());
    size_t createsAtFirstSleep = 0;
    mOnSleep = [&](int sleeps) {
        if (sleeps == 1) {
            createsAtFirstSleep = mFacade.CountOf("SessionManagement_CreateSession");
        }
        if (sleeps == 3) {
            mUi.Emit(MedUi::Quit);
        }
    };
    mMediator->Run(true);
    EXPECT_EQ(createsAtFirstSleep, 1u);
    EXPECT_EQ(mFacade.CountOf("SessionManagement_CreateSession"), 1u);
    EXPECT_EQ(mSleeps, 3);
    const std::vector<std::string> logs = Logs();
    EXPECT_EQ(CountLog("Running ControlMediator"), 1u);
    EXPECT_EQ(CountLog("DoDisplayStartSplash, kicking it away."), 1u);
    EXPECT_EQ(CountLog("DoSessionStartGuiAction, responding."), 1u);
}

TEST_F(ControlMediatorTest, AQuitOutsideASessionEndsTheLoopAfterTheCurrentSleep)
{
    ASSERT_TRUE(mMediator->Init());
    mOnSleep = [&](int sleeps) {
        if (sleeps == 2) {
            mUi.Emit(MedUi::Quit);
        }
    };
    mMediator->Run();
    EXPECT_EQ(mSleeps, 2);
    // The machine's own refresh when it goes idle, then one after each sleep.
    EXPECT_EQ(CountUi("SetStatus(202,Not Connected)"), 3u);
    EXPECT_EQ(mMediator->GetStateMachines().GetStartupState(), Chain::State_Idle);
    EXPECT_EQ(mFacade.CountOf("SessionManagement_ExitSession"), 0u);
    EXPECT_EQ(mFacade.CountOf("SessionManagement_CloseSession"), 0u);
}

TEST_F(ControlMediatorTest, AQuitBeforeTheLoopEndsItAtOnce)
{
    ASSERT_TRUE(mMediator->Init());
    mUi.Emit(MedUi::Quit);
    mMediator->Run();
    EXPECT_EQ(mSleeps, 0);
}

// A session the machines entered; the component reports it closed when
// the test says so.
class ControlMediatorQuitTest : public ControlMediatorTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mMediator->Init());
        mOnSleep = [this](int sleeps) {
            if (sleeps == 1) {
                mMediator->GetStateMachines().mState = Chain::State_InSession;
                mMediator->OnEnteredSession();
            }
            if (sleeps == 2) {
                mUi.Emit(MedUi::Quit);
            }
            if (sleeps == mClosedAt) {
                mMediator->GetStateMachines().SessionStartupStateMachine(SessionStartupEvent_SessionClosed);
            }
        };
    }
    int mClosedAt = 0;
};

TEST_F(ControlMediatorQuitTest, AQuitInASessionLeavesItOnceAndWaitsUntilItIsLeft)
{
    mClosedAt = 6;
    mMediator->Run();
    EXPECT_EQ(mSleeps, 6);
    // The leave reached the machine once, which asked the component to exit.
    EXPECT_EQ(mFacade.CountOf("SessionManagement_ExitSession"), 1u);
    EXPECT_EQ(CountLog("OnLeavingSession"), 1u);
    EXPECT_EQ(CountLog("OnLeftSession"), 1u);
    EXPECT_FALSE(mMediator->IsInSession());
    EXPECT_EQ(mMediator->GetStateMachines().GetStartupState(), Chain::State_Idle);
}

TEST_F(ControlMediatorQuitTest, TheLeaveAtQuitGivesUpAfterItsBound)
{
    hx::test::LogCapture log;
    mMediator->Run();
    // Two loop steps, then 30 s of waiting.
    EXPECT_EQ(mNow, 200u + 30000u);
    EXPECT_EQ(mFacade.CountOf("SessionManagement_ExitSession"), 2u);
    EXPECT_TRUE(log.Contains("The session was not left within 30 s of the quit; exiting it"));
}

TEST_F(ControlMediatorQuitTest, TheLeaveBoundIsASetting)
{
    mSettings.Set<std::string>(ControlMediator::kLeaveWaitSetting, "2");
    mMediator->Run();
    EXPECT_EQ(mNow, 200u + 2000u);
}

TEST_F(ControlMediatorQuitTest, ASessionLeftBeforeTheQuitEndsTheLoopAtOnce)
{
    mOnSleep = [this](int sleeps) {
        if (sleeps == 1) {
            mMediator->OnEnteredSession();
            mMediator->OnLeftSession();
            mUi.Emit(MedUi::Quit);
        }
    };
    mMediator->Run();
    EXPECT_EQ(mSleeps, 1);
    EXPECT_EQ(mFacade.CountOf("SessionManagement_ExitSession"), 0u);
}

// A join whose server never answers the enter request: the client loop ends
// the attempt once the setting's seconds have passed on its clock.
class ControlMediatorWaitTest : public ControlMediatorTest {
protected:
    void SetUp() override
    {
        DeliverOnThisThread();
        ASSERT_TRUE(mMediator->Init());
    }
    void Raise(varno::Handle handle, varno::EventId id, hx::ErrorID error)
    {
        mFacade.RaiseSingleHandle(handle, id, error);
        Pump();
    }
    // Runs the loop: after the first step the join is under way; then the
    // actions at their steps. Returns the loop's time when the attempt ended.
    uint64_t JoinAndWait(const std::map<int, std::function<void()>>& actions = {})
    {
        uint64_t ended = 0;
        mOnSleep = [&](int sleeps) {
            if (sleeps == 1) {
                mUi.Emit(MedUi::ConnectSession);
                Raise(Handle(), 4, hx::NoError);
                ASSERT_EQ(mMediator->GetStateMachines().GetStartupState(), Chain::State_EnterUnderWay);
            }
            if (const auto action = actions.find(sleeps); action != actions.end()) {
                action->second();
            }
            if (ended == 0 && sleeps > 1 && mMediator->GetStateMachines().GetStartupState() == Chain::State_Idle) {
                ended = mNow;
            }
            if (sleeps == 2000) {
                mUi.Emit(MedUi::Quit);
            }
        };
        mMediator->Run();
        return ended;
    }
};

TEST_F(ControlMediatorWaitTest, AServerThatNeverAnswersEndsTheJoinWithinItsSetting)
{
    const struct {
        const char* setting;  // null: not stored
        uint64_t seconds;
    } cases[] = {{nullptr, 60}, {"3", 3}, {"no number", 60}, {"0", 60}};
    for (const auto& c : cases) {
        mMediator.reset(new RecordingMediator(mFacade, 7, 3000, &mSettings, &mUi));
        mMediator->SetLoopTiming(
            [this](uint32_t ms) {
                mNow += ms;
                ++mSleeps;
                mOnSleep(mSleeps);
            },
            [this] { return mNow; });
        ASSERT_TRUE(mMediator->Init());
        mNow = 0;
        mSleeps = 0;
        mUi.Clear();
        if (c.setting) {
            mSettings.Set<std::string>(ControlMediator::kEnterWaitSetting, c.setting);
        }
        const uint64_t ended = JoinAndWait();
        // The join was under way after the first 100 ms step.
        EXPECT_GE(ended, 100 + c.seconds * 1000) << (c.setting ? c.setting : "absent");
        EXPECT_LE(ended, 100 + c.seconds * 1000 + ControlMediator::kLoopStepMs) << (c.setting ? c.setting : "absent");
        EXPECT_EQ(CountUi("ShowError(" + std::to_string(hx::vuror_EnterNotAnswered) + ")"), 1u)
            << (c.setting ? c.setting : "absent");
    }
}

TEST_F(ControlMediatorWaitTest, TheUsersAnswerToThePasswordStartsTheWaitAgain)
{
    mSettings.Set<std::string>(ControlMediator::kEnterWaitSetting, "3");
    const uint64_t ended = JoinAndWait({
        {2, [this] { Raise(Handle(), 7, hx::vuror_WrongEncryptionKey); }},
        {100, [this] { mUi.Emit(MedUi::PasswordEntered, "secret"); }},
    });
    // Asked at 200 ms, answered at 10 s: three seconds after the answer.
    EXPECT_GE(ended, 10000u + 3000u);
    EXPECT_LE(ended, 10000u + 3000u + ControlMediator::kLoopStepMs);
}

// Each attempt gives the component the silence after which its connection
// is lost: the setting's seconds, or none (the stack's own bound).
TEST_F(ControlMediatorWaitTest, TheSilenceSettingGoesWithEachAttempt)
{
    const std::string name = al::GlobalProperties::internal_vuror_settings::ConnectionSilencePn;
    const struct {
        const char* setting;  // null: not stored
        int ms;
    } cases[] = {{nullptr, 0}, {"4", 4000}, {"no number", 0}};
    for (const auto& c : cases) {
        if (c.setting) {
            mSettings.Set<std::string>(ControlMediator::kSilenceSetting, c.setting);
        }
        mFacade.ClearCalls();
        mUi.Emit(MedUi::ConnectSession);
        Pump();
        EXPECT_EQ(ArgumentsOf("SetPropertyAsInt"), std::vector<std::string>{name + "," + std::to_string(c.ms)})
            << (c.setting ? c.setting : "absent");
        mUi.Emit(MedUi::CloseConnection);
        Pump();
    }
}

// The connection goes while the user is asked for the password: the
// question goes with the attempt and the loss is said; a question he has
// answered is not taken back.
TEST_F(ControlMediatorWaitTest, AnAttemptThatEndsWhileThePasswordIsAskedTakesTheQuestionWithIt)
{
    for (const bool answered : {false, true}) {
        mMediator.reset(new RecordingMediator(mFacade, 7, 3000, &mSettings, &mUi));
        mMediator->SetLoopTiming(
            [this](uint32_t ms) {
                mNow += ms;
                ++mSleeps;
                mOnSleep(mSleeps);
            },
            [this] { return mNow; });
        ASSERT_TRUE(mMediator->Init());
        mUi.Clear();
        mSleeps = 0;
        JoinAndWait({
            {2, [this] { Raise(Handle(), 7, hx::vuror_WrongEncryptionKey); }},
            {3, [this, answered] {
                 if (answered) {
                     mUi.Emit(MedUi::PasswordEntered, "secret");
                 }
             }},
            {4, [this] { Raise(Handle(), 2, hx::vuror_ConnectionClosed); }},
            {5, [this] { mUi.Emit(MedUi::Quit); }},
        });
        const std::vector<std::string> calls = mUi.Calls();
        const auto asked = std::find(calls.begin(), calls.end(), "AskPassword");
        const auto ended = std::find(calls.begin(), calls.end(), "EndPasswordQuestion");
        const auto shown =
            std::find(calls.begin(), calls.end(), "ShowError(" + std::to_string(hx::vuror_ConnectionClosed) + ")");
        ASSERT_NE(asked, calls.end()) << answered;
        EXPECT_NE(shown, calls.end()) << answered << ": the loss is said";
        if (answered) {
            EXPECT_EQ(ended, calls.end()) << "an answered question was taken back";
        } else {
            EXPECT_NE(ended, calls.end()) << "the password question stayed after the attempt";
            EXPECT_LT(asked, ended);
        }
    }
}

TEST_F(ControlMediatorWaitTest, TheSessionElementsHaveAWaitOfTheirOwn)
{
    mSettings.Set<std::string>(ControlMediator::kEnterWaitSetting, "2");
    mSettings.Set<std::string>(ControlMediator::kElementsWaitSetting, "4");
    uint64_t ended = 0;
    mOnSleep = [&](int sleeps) {
        if (sleeps == 1) {
            mUi.Emit(MedUi::CreateSession);
            Raise(Handle(), 4, hx::NoError);
        }
        if (sleeps == 3) {
            // Answered at 300 ms: the rooms are asked for and never confirmed.
            Raise(kMedMe, 0, hx::NoError);
            ASSERT_EQ(mMediator->GetStateMachines().GetStartupState(), Chain::State_InitializingCreated);
        }
        if (ended == 0 && sleeps > 3 && mMediator->GetStateMachines().GetStartupState() == Chain::State_Idle) {
            ended = mNow;
        }
        if (sleeps == 100) {
            mUi.Emit(MedUi::Quit);
        }
    };
    mMediator->Run();
    EXPECT_GE(ended, 300u + 4000u);
    EXPECT_LE(ended, 300u + 4000u + ControlMediator::kLoopStepMs);
    EXPECT_EQ(CountUi("ShowError(" + std::to_string(hx::vuror_EnterNotAnswered) + ")"), 1u);
}

TEST_F(ControlMediatorTest, ClosingAndStartUpHooksLogTheirNamesAndAnswer)
{
    EXPECT_FALSE(mMediator->CanClose());
    EXPECT_FALSE(mMediator->IsClosing());
    EXPECT_TRUE(mMediator->IsFirstStart());
    EXPECT_TRUE(mMediator->HasZeroFootprint());
    EXPECT_TRUE(mMediator->IsUpToDate());
    mMediator->ClearSecuritySettings();
    mMediator->StartClosingApp(true);
    mMediator->StartClosingApp(false);
    mMediator->StartClosingApp();
    mMediator->RearrangeControls();
    EXPECT_EQ(Logs(), (std::vector<std::string>{"CanClose", "IsClosing", "IsFirstStart", "HasZeroFootprint",
                                                "IsUpToDate", "ClearSecuritySettings",
                                                "StartClosingApp automatedClosing:1",
                                                "StartClosingApp automatedClosing:0",
                                                "StartClosingApp whatever this is", "Rearrange Controls"}));
}

TEST_F(ControlMediatorTest, UninitRemovesTheMachinesRegistrations)
{
    ASSERT_TRUE(mMediator->Init());
    EXPECT_TRUE(mFacade.IsRegistered(events::kSessionEntered));
    EXPECT_TRUE(mMediator->Uninit());
    EXPECT_FALSE(mFacade.IsRegistered(events::kSessionEntered));
}

TEST_F(ControlMediatorTest, DestructionLeavesNoRegistrationBehind)
{
    ASSERT_TRUE(mMediator->Init());
    mMediator.reset();
    EXPECT_FALSE(mFacade.IsRegistered(varno::events::kWindowAdded));
    EXPECT_FALSE(mFacade.IsRegistered(events::kSessionEntered));
}

TEST_F(ControlMediatorTest, TheSessionElementsAndConnectionsAreReadable)
{
    const Handle room(0x05000000u, 3);
    mMediator->GetStateMachines().SetSessionElement(room, InSessionFsmForMeeting::SessionRoom);
    EXPECT_EQ(mMediator->GetSessionElement(InSessionFsmForMeeting::SessionRoom), room);
    mMediator->GetStateMachines().SetSessionElement(Handle(0x06000000u, 8),
                                                    InSessionFsmForMeeting::ClipboardServicePoint);
    mMediator->GetStateMachines().SetSessionElement(Handle(0x06000000u, 7),
                                                    InSessionFsmForMeeting::FileTransferServicePoint);
    mMediator->OnEnteredSession();
    EXPECT_EQ(mMediator->GetClipboardConnection(), Handle(0x08000000u, 8));
    EXPECT_EQ(mMediator->GetFileTransferConnection(), Handle(0x08000000u, 7));
}

}  // namespace
}  // namespace mediator_test
