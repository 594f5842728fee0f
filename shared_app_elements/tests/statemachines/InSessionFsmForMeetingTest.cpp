// The in-session machine's life cycle, session elements, address push and
// component callbacks, over the fake facade and the accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "facade/GlobalProperties.h"
#include "facade/EventIds.h"
#include "InSessionTestSupport.h"
#include "LogCapture.h"

namespace events = varno::events;

namespace {

using namespace insession_test;
using Strings = std::vector<std::string>;

size_t LinesWith(const hx::test::LogCapture& log, const std::string& text)
{
    size_t count = 0;
    for (const std::string& line : log.lines()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

class InSessionMachineTest : public InSessionTest {
protected:
    void Started()
    {
        ASSERT_TRUE(mMachine->InitFsm());
        ASSERT_EQ(mMachine->Start(), hx::NoError);
    }
    void ShowingMyScreen()
    {
        Started();
        mMachine->GuiEventStartShowMyScreen();
        mFacade.RaiseSingleHandle(kShowing, events::kTransferEstablished, hx::NoError);
        ASSERT_EQ(mMachine->GetState(), M::State_MeShowing);
    }
    size_t CountCalls(const std::string& operation, const std::string& arguments) const
    {
        const Strings calls = Calls();
        return std::count(calls.begin(), calls.end(), operation + "(" + arguments + ")");
    }
};

// ---- life cycle

TEST_F(InSessionMachineTest, InitRegistersTheSixComponentWideCallbacks)
{
    EXPECT_TRUE(mMachine->InitFsm());
    for (const varno::EventId id : {events::kSendingRequested, events::kReceivingRequested, events::kTransferStopAsked,
                                    events::kRequestAccepted, events::kRequestRefused, events::kTransferEstablished}) {
        EXPECT_TRUE(mFacade.IsRegistered(id)) << id;
    }
    // All six are tried even when one fails: a second registration of an
    // id is refused by the component.
    EXPECT_FALSE(mMachine->InitFsm());
    EXPECT_EQ(mFacade.CountOf("RegisterEventHandler") + mFacade.CountOf("RegisterEventHandler(double)"), 12u);
}

TEST_F(InSessionMachineTest, StartWhoseThirdRegistrationFailsStopsThere)
{
    ASSERT_TRUE(mMachine->InitFsm());
    mFacade.SetResultFor("ServicePointManagement_RegisterServicePointEventHandler(triple)", kRemoteControlSp,
                         hx::vuror_NotImplemented);
    mFacade.ClearCalls();
    EXPECT_EQ(mMachine->Start(), hx::vuror_NotImplemented);
    EXPECT_EQ(Calls(), Expand({"ServicePointManagement_RegisterServicePointEventHandler(triple)({DesktopSp},28,function)",
                               "ServicePointManagement_RegisterServicePointEventHandler(triple)({DesktopSp},26,function)",
                               "ServicePointManagement_RegisterServicePointEventHandler(triple)({RemoteControlSp},28,"
                               "function)"}));
    EXPECT_EQ(Now(), (States{0, 0, 0}));
    EXPECT_TRUE(Hooks().empty());
}

TEST_F(InSessionMachineTest, UninitRemovesAllTwelveRegistrationsAndCancelsTheOpenTransfers)
{
    Started();
    mFacade.ClearCalls();
    EXPECT_TRUE(mMachine->UninitFsm());
    size_t removals = 0;
    for (const auto& call : mFacade.Calls()) {
        removals += call.arguments.ends_with(",null") ? 1 : 0;
    }
    EXPECT_EQ(removals, 12u);
    for (const varno::EventId id : {events::kSendingRequested, events::kReceivingRequested, events::kTransferStopAsked,
                                    events::kRequestAccepted, events::kRequestRefused, events::kTransferEstablished}) {
        EXPECT_FALSE(mFacade.IsRegistered(id)) << id;
    }
    // The display, the pointer-mouse and the two voice transfers were open.
    const Strings calls = Calls();
    const Strings cancels(calls.end() - 4, calls.end());
    EXPECT_EQ(cancels, Expand({"StreamServices_CancelTransfer({Display})", "StreamServices_CancelTransfer({PointerSend})",
                               "StreamServices_CancelTransfer({VoiceReceive})",
                               "StreamServices_CancelTransfer({VoiceSend})"}));
    EXPECT_EQ(mMachine->mDisplayTransfer, kNone);
    EXPECT_EQ(mMachine->mVoiceSendTransfer, kNone);
    // Everything can be registered again.
    EXPECT_TRUE(mMachine->InitFsm());
    EXPECT_EQ(mMachine->Start(), hx::NoError);
}

TEST_F(InSessionMachineTest, UninitOfRegistrationsNeverMadeIsNoError)
{
    EXPECT_TRUE(mMachine->UninitFsm());
}

TEST_F(InSessionMachineTest, UninitReportsAFailedCancelButMakesEveryCall)
{
    Started();
    mFacade.SetResult("StreamServices_CancelTransfer", hx::vuror_NotImplemented);
    mFacade.ClearCalls();
    EXPECT_FALSE(mMachine->UninitFsm());
    EXPECT_EQ(mFacade.CountOf("StreamServices_CancelTransfer"), 4u);
    EXPECT_EQ(mMachine->mDisplayTransfer, kNone);
}

TEST_F(InSessionMachineTest, BeforeStartEveryEventButStartAndStopIsIgnored)
{
    ASSERT_TRUE(mMachine->InitFsm());
    for (int event = 4; event <= 127; ++event) {
        mMachine->InSessionStateMachine(static_cast<M::InSessionEvents>(event));
        mMachine->InSessionShowingStateMachine(static_cast<M::InSessionEvents>(event));
        mMachine->InSessionSeeingStateMachine(static_cast<M::InSessionEvents>(event));
    }
    EXPECT_EQ(Now(), (States{0, 0, 0}));
    EXPECT_EQ(Calls().size(), 6u);  // the registrations
}

TEST_F(InSessionMachineTest, ClearForgetsEverythingAndResetsTheTemplateProperties)
{
    ShowingMyScreen();
    mMachine->GuiEventStartShowOtherScreen(kAnna);
    mMachine->mAutoAllowControl = true;
    mMachine->mAutoAllowUser = kAnna;
    mMachine->AddEmptySessionElements(2);
    mFacade.ClearCalls();
    mMachine->ClearAllSessionElements();
    using Tags = al::GlobalProperties::template_data_tags;
    EXPECT_EQ(Calls(), (Strings{"SetPropertyAsString(" + Tags::CustomData1Pn + ",-)",
                                "SetPropertyAsString(" + Tags::SessionIdPn + ",-)",
                                "SetPropertyAsString(" + Tags::SessionPasswordPn + ",-)",
                                "SetPropertyAsString(" + Tags::UserNamePn + ",-)",
                                "SetPropertyAsString(" + Tags::ShowingUserNamePn + ",-)"}));
    EXPECT_FALSE(mMachine->mAutoAllowControl);
    for (const Handle handle : {mMachine->mAutoAllowUser, mMachine->mDisplayTransfer, mMachine->mShowingTransfer,
                                mMachine->mPointerReceiveTransfer, mMachine->mPointerSendTransfer,
                                mMachine->mVoiceReceiveTransfer, mMachine->mVoiceSendTransfer, mMachine->mPartnerUser}) {
        EXPECT_EQ(handle, kNone);
    }
    EXPECT_TRUE(mMachine->mPendingRequests.empty());
    EXPECT_TRUE(mMachine->mUnconfirmedElements.empty());
    for (int element = 0; element < M::kSessionElementCount; ++element) {
        EXPECT_EQ(mMachine->GetSessionElement(static_cast<M::SessionElementType>(element)), kNone);
    }
}

// ---- session elements

TEST_F(InSessionMachineTest, ElementsAreConfirmedOnceEachAndReportedOnce)
{
    TestMachine machine(mFacade, mCore, mSession, false);
    const Handle room(0x02000000, 1);
    const Handle point(0x03000000, 1);
    machine.SetSessionElement(room, M::SessionRoom);
    machine.SetSessionElement(point, M::ClipboardServicePoint);
    machine.SetSessionElement(point, M::FileTransferServicePoint);
    machine.AddEmptySessionElements(1);
    EXPECT_EQ(machine.GetSessionElement(M::ClipboardServicePoint), point);
    EXPECT_FALSE(machine.AllSessionElementsConfirmed());
    machine.ConfirmSessionElement(room);
    machine.ConfirmSessionElement(point);
    EXPECT_EQ(machine.mUnconfirmedElements, (std::multiset<Handle>{point, kNone}));
    EXPECT_FALSE(machine.AllSessionElementsConfirmed());
    machine.ConfirmSessionElement(point);
    machine.SetAndConfirmEmptySessionElement(room, M::EntranceRoom);
    EXPECT_EQ(machine.GetSessionElement(M::EntranceRoom), room);
    EXPECT_TRUE(machine.AllSessionElementsConfirmed());
    EXPECT_FALSE(machine.AllSessionElementsConfirmed());
    EXPECT_TRUE(machine.UninitFsm());
    EXPECT_TRUE(machine.AllSessionElementsConfirmed());
}

TEST_F(InSessionMachineTest, ConfirmingAnEmptyElementWithoutPlaceholderRemovesNothing)
{
    TestMachine machine(mFacade, mCore, mSession, false);
    const Handle mine(0x02000000, 7);
    machine.SetSessionElement(mine, M::SessionRoom);
    machine.SetAndConfirmEmptySessionElement(Handle(0x03000000, 8), M::XmlServicePoint);
    EXPECT_EQ(machine.mUnconfirmedElements, (std::multiset<Handle>{mine}));
    EXPECT_EQ(machine.GetSessionElement(M::XmlServicePoint), Handle(0x03000000, 8));
    machine.AddEmptySessionElements(0);
    machine.AddEmptySessionElements(-3);
    EXPECT_EQ(machine.mUnconfirmedElements.size(), 1u);
    EXPECT_FALSE(machine.AllSessionElementsConfirmed());
}

TEST_F(InSessionMachineTest, ElementsOutsideTheTableAreNeitherStoredNorRead)
{
    TestMachine machine(mFacade, mCore, mSession, false);
    machine.SetSessionElement(kDesktopSp, static_cast<M::SessionElementType>(11));
    machine.SetSessionElement(kDesktopSp, static_cast<M::SessionElementType>(-1));
    EXPECT_TRUE(machine.mUnconfirmedElements.empty());
    EXPECT_EQ(machine.GetSessionElement(static_cast<M::SessionElementType>(11)), kNone);
    EXPECT_TRUE(machine.AllSessionElementsConfirmed());
}

// ---- the address push

TEST_F(InSessionMachineTest, StoppingTheAddressPushSendsTheGoldenBlockToEveryone)
{
    Started();
    mMachine->GuiEventStartUrlPush("http://example.org/a");
    EXPECT_EQ(mMachine->mUrlPushUrl, "http://example.org/a");
    EXPECT_EQ(mMachine->GuiEventStopUrlPush(), hx::NoError);
    EXPECT_EQ(mMachine->mUrlPushUrl, "");
    const std::vector<uint8_t> golden = {0x55, 0x72, 0x6C, 0x50, 0x75, 0x73, 0x68, 0x3A, 0x00};
    const auto messages = mFacade.CustomMessages();
    ASSERT_EQ(messages.size(), 6u);
    const std::string start = "UrlPush:http://example.org/a";
    const Handle users[] = {kOwn, kAnna, kBen};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(messages[i].first, users[i]);
        EXPECT_EQ(messages[i].second, std::vector<uint8_t>(start.c_str(), start.c_str() + start.size() + 1));
        EXPECT_EQ(messages[i + 3].first, users[i]);
        EXPECT_EQ(messages[i + 3].second, golden);
    }
    EXPECT_EQ(Now().main, M::State_NobodyShowing);
}

TEST_F(InSessionMachineTest, AnAddressPushOfAPartnerOnlyNotesTheAddress)
{
    Started();
    mMachine->VurorEventStartUrlPush("http://example.org/b");
    EXPECT_EQ(mMachine->mUrlPushUrl, "http://example.org/b");
    mMachine->VurorEventStopUrlPush();
    EXPECT_EQ(mMachine->mUrlPushUrl, "");
    EXPECT_TRUE(mFacade.CustomMessages().empty());
}

// ---- main machine corners

TEST_F(InSessionMachineTest, ShowingUserStoppingWhileAskedIsLoggedAndIgnored)
{
    hx::test::LogCapture log;
    Started();
    mFacade.RaiseDoubleHandle(kNone, kDesktopSp, kAnnaWantsToSee, events::kSendingRequested, hx::NoError);
    mMachine->InSessionStateMachine(M::Event_ShowingUserStopped);
    EXPECT_EQ(Now().main, M::State_F0_AskToShow);
    EXPECT_TRUE(log.Contains("  - ignoring illegal message-state combination 105 in state State_F0_AskToShow"));
}

TEST_F(InSessionMachineTest, ShowingUserStoppingWhileMyCancelIsPendingIsSilent)
{
    hx::test::LogCapture log;
    Started();
    mFacade.RaiseTripleHandle(kDesktopSp, kAnnaShowing, kAnna, events::kTransferBegan, hx::NoError);
    mMachine->GuiEventStartShowMyScreen();
    ASSERT_EQ(Now().main, M::State_WaitForCancelThenShowWoRequest);
    mFacade.RaiseTripleHandle(kDesktopSp, kAnnaShowing, kAnna, events::kTransferEnded, hx::NoError);
    EXPECT_EQ(Now().main, M::State_WaitForCancelThenShowWoRequest);
    EXPECT_FALSE(log.Contains("ignoring illegal"));
    // A stop of a transfer nobody asked to cancel is logged.
    mMachine->mEventTransfer = kBenShowing;
    mMachine->InSessionStateMachine(M::Event_ShowingUserStopped);
    EXPECT_TRUE(log.Contains("ignoring illegal message-state combination 105 in state "
                             "State_E3_WaitForCancelRequestAnswer"));
}

TEST_F(InSessionMachineTest, ASecondPointerStartOpensNothing)
{
    Started();
    ASSERT_EQ(mMachine->mPointerSendTransfer, kPointerSend);
    mFacade.ClearCalls();
    mMachine->InSessionStateMachine(M::Event_Start);
    EXPECT_EQ(mFacade.CountOf("StreamServices_StartTransferToServicePoint"), 1u);  // the voice alone
}

TEST_F(InSessionMachineTest, TheSharedMemoryViewerIsAskedForWithoutTheInternalOne)
{
    TestMachine machine(mFacade, mCore, mSession, false);
    SetElements(machine);
    machine.InSessionStateMachine(M::Event_Start);
    EXPECT_EQ(CountCalls("Services_SetServicePropertyAsString", Text(kDisplay) + ",ViewerMode,SharedMemory"), 1u);
}

TEST_F(InSessionMachineTest, AFailedShowingTransferWithNobodyElseShowingReturnsToTheStage)
{
    Started();
    mMachine->GuiEventStartShowMyScreen();
    ASSERT_EQ(mMachine->mPointerReceiveTransfer, kPointerReceive);
    mFacade.ClearCalls();
    mFacade.RaiseSingleHandle(kShowing, events::kTransferEstablished, hx::vuror_NotImplemented);
    EXPECT_EQ(Now().main, M::State_NobodyShowing);
    EXPECT_EQ(mMachine->mShowingTransfer, kNone);
    EXPECT_EQ(mMachine->mPointerReceiveTransfer, kNone);
    EXPECT_EQ(CountCalls("StreamServices_CancelTransfer", Text(kPointerReceive)), 1u);
    // The user can show again.
    EXPECT_EQ(mMachine->GuiEventStartShowMyScreen(), hx::NoError);
    EXPECT_EQ(Now().main, M::State_WaitForMyTransfer);
}

TEST_F(InSessionMachineTest, AFailedShowingTransferWhileAnotherShowsSeesHim)
{
    Started();
    mMachine->GuiEventStartShowMyScreen();
    mDesktop->ShowingStarted(mUsers->GetUserInfo(kAnna), kAnnaShowing);
    mFacade.RaiseSingleHandle(kShowing, events::kTransferEstablished, hx::vuror_NotImplemented);
    EXPECT_EQ(Now().main, M::State_OtherShowing);
}

TEST_F(InSessionMachineTest, AFailedOtherTransferIsSilent)
{
    Started();
    mMachine->GuiEventStartShowMyScreen();
    mFacade.ClearCalls();
    mCore.Forget();
    mFacade.RaiseSingleHandle(kPointerReceive, events::kTransferEstablished, hx::vuror_NotImplemented);
    EXPECT_EQ(Now().main, M::State_WaitForMyTransfer);
    EXPECT_EQ(mMachine->mShowingTransfer, kShowing);
    EXPECT_EQ(mMachine->mPointerReceiveTransfer, kPointerReceive);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(Hooks().empty());
}

// ---- component callbacks

TEST_F(InSessionMachineTest, AnAcceptedRequestPresentTwiceLosesOneOccurrence)
{
    Started();
    mMachine->GuiEventStartShowOtherScreen(kAnna);
    mMachine->GuiEventStartShowOtherScreen(kAnna);
    ASSERT_EQ(mMachine->mPendingRequests.count(kShowRequest), 2u);
    mFacade.RaiseSingleHandle(kShowRequest, events::kRequestAccepted, hx::NoError);
    EXPECT_EQ(mMachine->mPendingRequests.count(kShowRequest), 1u);
    EXPECT_EQ(Now().main, M::State_NobodyShowing);
}

TEST_F(InSessionMachineTest, ARefusedCancelEndsTheWithdrawalAndKeepsTheGrantRequest)
{
    ShowingMyScreen();
    mMachine->GuiEventAllowRemoteControl(kAnna);
    ASSERT_EQ(mMachine->mRcRequestTransfer, kRcRequest);
    // Anna's control starts before the request's answer; then it is withdrawn.
    mFacade.RaiseTripleHandle(kRemoteControlSp, kAnnaControlling, kAnna, events::kTransferBegan, hx::NoError);
    mMachine->GuiEventDisallowRemoteControl();
    ASSERT_EQ(Now().showing, M::ShowState_WaitForCancelAnswer);
    ASSERT_EQ(mMachine->mRcCancelTransfer, kAnnaControlling);
    mFacade.RaiseSingleHandle(kAnnaControlling, events::kRequestRefused, hx::NoError);
    EXPECT_EQ(Now().showing, M::ShowState_NotControlled);
    EXPECT_EQ(mMachine->mRcCancelTransfer, kNone);
    EXPECT_EQ(mMachine->mRcRequestTransfer, kRcRequest);
}

TEST_F(InSessionMachineTest, MyOwnShowingTransferStartingUpdatesTheAccessorOnly)
{
    ShowingMyScreen();
    mCore.Forget();
    mFacade.RaiseTripleHandle(kDesktopSp, kShowing, kOwn, events::kTransferBegan, hx::NoError);
    EXPECT_EQ(Now().main, M::State_MeShowing);
    EXPECT_EQ(Hooks(), Expand({"ShowingStarted({Own},{Showing})", "DoUpdateGui"}));
}

TEST_F(InSessionMachineTest, RemoteControlStopsWhileNobodyShowsDoNothing)
{
    Started();
    mFacade.ClearCalls();
    mCore.Forget();
    for (const varno::EventId id : {events::kTransferEnded, events::kTransferEnded2}) {
        mFacade.RaiseTripleHandle(kRemoteControlSp, kAnnaControlling, kAnna, id, hx::NoError);
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(Hooks().empty());
    EXPECT_EQ(Now(), (States{101, 111, 0}));
}

TEST_F(InSessionMachineTest, NoComponentEventResumesAPausedShowing)
{
    ShowingMyScreen();
    mMachine->GuiEventAllowRemoteControl(kAnna);
    mMachine->GuiEventPauseShowing();
    ASSERT_EQ(Now().main, M::State_MeShowingPaused);
    const Handle transfers[] = {kShowing, kRcRequest, kRcReceive, kPointerReceive, kAnnaShowing, kAnnaWantsToSee,
                                kAnnaControlling, kNone};
    const Handle points[] = {kDesktopSp, kRemoteControlSp, kPointerSp};
    for (const Handle transfer : transfers) {
        for (const varno::EventId id :
             {events::kRequestAccepted, events::kRequestRefused, events::kTransferEstablished}) {
            mFacade.RaiseSingleHandle(transfer, id, hx::NoError);
        }
        for (const Handle point : points) {
            mFacade.RaiseDoubleHandle(kNone, point, transfer, events::kSendingRequested, hx::NoError);
            for (const varno::EventId id :
                 {events::kTransferBegan, events::kTransferBegan2, events::kTransferEnded, events::kTransferEnded2}) {
                mFacade.RaiseTripleHandle(point, transfer, kAnna, id, hx::NoError);
            }
        }
    }
    EXPECT_NE(Now().main, M::State_MeShowing);
    EXPECT_NE(Now().main, M::State_WaitForMyTransfer);
}

TEST_F(InSessionMachineTest, AnEstablishedForgottenShowingTransferChangesNothing)
{
    ShowingMyScreen();
    mMachine->GuiEventStopShowMyScreen();
    ASSERT_EQ(Now().main, M::State_NobodyShowing);
    mFacade.RaiseSingleHandle(kShowing, events::kTransferEstablished, hx::NoError);
    EXPECT_EQ(Now().main, M::State_NobodyShowing);
}

TEST_F(InSessionMachineTest, AnAcceptedCancelAfterTheWaitEndedChangesNothing)
{
    Started();
    mFacade.RaiseTripleHandle(kDesktopSp, kAnnaShowing, kAnna, events::kTransferBegan, hx::NoError);
    mMachine->GuiEventStartShowMyScreen();
    ASSERT_EQ(Now().main, M::State_WaitForCancelThenShowWoRequest);
    // Ben takes the stage before Anna's cancel is answered.
    mFacade.RaiseTripleHandle(kDesktopSp, kBenShowing, kBen, events::kTransferBegan, hx::NoError);
    ASSERT_EQ(Now().main, M::State_OtherShowing);
    mFacade.ClearCalls();
    mFacade.RaiseSingleHandle(kAnnaShowing, events::kRequestAccepted, hx::NoError);
    EXPECT_EQ(Now().main, M::State_OtherShowing);
    EXPECT_EQ(mFacade.CountOf("StreamServices_StartTransferToServicePoint"), 0u);
    EXPECT_TRUE(mMachine->mPendingRequests.empty());
}

TEST_F(InSessionMachineTest, CallbackErrorsAreLoggedOnce)
{
    hx::test::LogCapture log;
    Started();
    mFacade.RaiseSingleHandle(kRcRequest, events::kRequestAccepted, hx::vuror_NotImplemented);
    mFacade.RaiseDoubleHandle(kNone, kDesktopSp, kAnnaWantsToSee, events::kSendingRequested, hx::vuror_NotImplemented);
    mFacade.RaiseTripleHandle(kRemoteControlSp, kAnnaControlling, kAnna, events::kTransferBegan,
                              hx::vuror_NotImplemented);
    mFacade.RaiseTripleHandle(kDesktopSp, kAnnaShowing, kAnna, events::kTransferBegan, hx::vuror_NotImplemented);
    EXPECT_EQ(LinesWith(log, "  - got error " + hx::ErrorID2String().at(hx::vuror_NotImplemented) + " in single handle event handler"), 1u);
    EXPECT_EQ(LinesWith(log, " in double handle event handler"), 3u);
    EXPECT_EQ(Now(), (States{101, 111, 0}));
    EXPECT_EQ(mMachine->mRequestedShowTransfer, kNone);
}

TEST_F(InSessionMachineTest, StoppingTheSeeingSideForgetsMyControlEvenWhenTheCancelFails)
{
    Started();
    mFacade.RaiseTripleHandle(kDesktopSp, kAnnaShowing, kAnna, events::kTransferBegan, hx::NoError);
    mFacade.RaiseDoubleHandle(kNone, kRemoteControlSp, kAnnaOffer, events::kSendingRequested, hx::NoError);
    ASSERT_EQ(mMachine->mRcSendTransfer, kAnnaOffer);
    mFacade.SetResult("StreamServices_CancelTransfer", hx::vuror_NotImplemented);
    EXPECT_EQ(mMachine->InSessionSeeingStateMachine(M::Event_Stop), hx::NoError);
    EXPECT_EQ(mMachine->mRcSendTransfer, kNone);
    EXPECT_EQ(Now().seeing, M::SeeState_Controlling);
}

// ---- a local stop holds against the component's later answers

TEST_F(InSessionMachineTest, StoppingWhileMyTransferIsSetUpCancelsIt)
{
    Started();
    mMachine->GuiEventStartShowMyScreen();
    mFacade.ClearCalls();
    EXPECT_EQ(mMachine->GuiEventStopShowMyScreen(), hx::NoError);
    EXPECT_EQ(Now().main, M::State_NobodyShowing);
    EXPECT_EQ(CountCalls("StreamServices_CancelTransfer", Text(kShowing)), 1u);
    EXPECT_EQ(CountCalls("StreamServices_CancelTransfer", Text(kPointerReceive)), 1u);
    EXPECT_EQ(mMachine->mDisplayTransfer, kDisplay);
    mFacade.RaiseSingleHandle(kShowing, events::kTransferEstablished, hx::NoError);
    EXPECT_EQ(Now().main, M::State_NobodyShowing);
    EXPECT_EQ(mDesktop->GetShowingUser(), kNone);
}

TEST_F(InSessionMachineTest, StoppingWhileTheShowerIsAskedToStopKeepsSeeingHim)
{
    Started();
    mFacade.RaiseTripleHandle(kDesktopSp, kAnnaShowing, kAnna, events::kTransferBegan, hx::NoError);
    mMachine->GuiEventStartShowMyScreen();
    ASSERT_EQ(Now().main, M::State_WaitForCancelThenShowWoRequest);
    mMachine->GuiEventStopShowMyScreen();
    EXPECT_EQ(Now().main, M::State_OtherShowing);
    mFacade.ClearCalls();
    mFacade.RaiseSingleHandle(kAnnaShowing, events::kRequestAccepted, hx::NoError);
    EXPECT_EQ(Now().main, M::State_OtherShowing);
    EXPECT_EQ(mFacade.CountOf("StreamServices_StartTransferToServicePoint"), 0u);
}

TEST_F(InSessionMachineTest, StoppingAfterAYesWhileAnotherShowsRefusesTheRequest)
{
    Started();
    mFacade.RaiseTripleHandle(kDesktopSp, kBenShowing, kBen, events::kTransferBegan, hx::NoError);
    mFacade.RaiseDoubleHandle(kNone, kDesktopSp, kAnnaWantsToSee, events::kSendingRequested, hx::NoError);
    mMachine->GuiShowScreenQuestionYes(false, kNone);
    ASSERT_EQ(Now().main, M::State_WaitForCancelThenShowOnRequest);
    mFacade.ClearCalls();
    mMachine->GuiEventStopShowMyScreen();
    EXPECT_EQ(Now().main, M::State_OtherShowing);
    EXPECT_EQ(CountCalls("StreamServices_NotStartTransfer", Text(kAnnaWantsToSee)), 1u);
    mFacade.RaiseSingleHandle(kBenShowing, events::kRequestAccepted, hx::NoError);
    EXPECT_EQ(Now().main, M::State_OtherShowing);
    EXPECT_EQ(mFacade.CountOf("StreamServices_StartTransfer"), 0u);
}

}  // namespace
