// The main machine's sequences over the fake facade and the accessors: each
// row drives a started machine and names the states it ends in, the facade
// calls and the core's and accessor's calls from its last step.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "InSessionTestSupport.h"

namespace {

using namespace insession_test;
using Strings = std::vector<std::string>;

class InSessionSequenceTest;

struct Sequence {
    const char* name;
    // Drives the machine; the journals are emptied before its last step.
    std::function<void(InSessionSequenceTest&)> before;
    std::function<void(InSessionSequenceTest&)> last;
    States states;
    Strings calls;
    Strings hooks;
};

void PrintTo(const Sequence& sequence, std::ostream* os)
{
    *os << sequence.name;
}

class InSessionSequenceTest : public InSessionTest, public ::testing::WithParamInterface<Sequence> {
public:
    void Started()
    {
        ASSERT_TRUE(mMachine->InitFsm());
        ASSERT_EQ(mMachine->Start(), hx::NoError);
    }
    void Single(Handle transfer, varno::EventId id, hx::ErrorID error = hx::NoError)
    {
        mFacade.RaiseSingleHandle(transfer, id, error);
    }
    void Double(Handle servicePoint, Handle transfer, varno::EventId id)
    {
        mFacade.RaiseDoubleHandle(kNone, servicePoint, transfer, id, hx::NoError);
    }
    void Desktop(Handle transfer, Handle user, varno::EventId id)
    {
        mFacade.RaiseTripleHandle(kDesktopSp, transfer, user, id, hx::NoError);
    }
    void Forget() { InSessionTest::Forget(); }
    TestMachine& Machine() { return *mMachine; }
    shared_test::FakeFacade& Facade() { return mFacade; }
    DesktopSharingAccessorInterface& Sharing() { return *mDesktop; }
    UserStateAccessorInterface& Users() { return *mUsers; }

};

// Shared beginnings.
void ShowingMyScreen(InSessionSequenceTest& t)
{
    t.Started();
    t.Machine().GuiEventStartShowMyScreen();
    t.Single(kShowing, 24);
}

void AnnaShowing(InSessionSequenceTest& t)
{
    t.Started();
    t.Desktop(kAnnaShowing, kAnna, 26);
}

const Sequence kSequences[] = {
    {"StartWithNobodyShowingSeesTheStage",
     [](InSessionSequenceTest&) {},
     [](InSessionSequenceTest& t) { t.Started(); },
     {101, 111, 0},
     {"RegisterEventHandler(24,function)",
      "RegisterEventHandler(22,function)",
      "RegisterEventHandler(23,function)",
      "RegisterEventHandler(21,function)",
      "RegisterEventHandler(double)(19,function)",
      "RegisterEventHandler(double)(20,function)",
      "ServicePointManagement_RegisterServicePointEventHandler(triple)({DesktopSp},28,function)",
      "ServicePointManagement_RegisterServicePointEventHandler(triple)({DesktopSp},26,function)",
      "ServicePointManagement_RegisterServicePointEventHandler(triple)({RemoteControlSp},28,function)",
      "ServicePointManagement_RegisterServicePointEventHandler(triple)({RemoteControlSp},26,function)",
      "ServicePointManagement_RegisterServicePointEventHandler(triple)({RemoteControlSp},29,function)",
      "ServicePointManagement_RegisterServicePointEventHandler(triple)({RemoteControlSp},27,function)",
      "StreamServices_StartTransferFromServicePoint({DesktopSp},out)",
      "Services_SetServicePropertyAsString({Display},ViewerMode,InternalViewer)",
      "StreamServices_ApplyDataTransfer({Display})",
      "StreamServices_StartTransferToServicePoint({PointerSp},out)",
      "StreamServices_StartTransferFromServicePoint({VoiceSp},out)",
      "StreamServices_ApplyDataTransfer({VoiceReceive})",
      "StreamServices_StartTransferToServicePoint({VoiceSp},out)",
      "StreamServices_CancelTransfer({None})"},
     {"SeeingStarted({Display})",
      "DoUpdateGui",
      "OnMeStartedSeeing"}},
    {"StartWhileAnotherShowsSeesHim",
     [](InSessionSequenceTest& t) { t.Sharing().ShowingStarted(t.Users().GetUserInfo(kAnna), kAnnaShowing); },
     [](InSessionSequenceTest& t) { t.Started(); },
     {104, 111, 116},
     {"RegisterEventHandler(24,function)",
      "RegisterEventHandler(22,function)",
      "RegisterEventHandler(23,function)",
      "RegisterEventHandler(21,function)",
      "RegisterEventHandler(double)(19,function)",
      "RegisterEventHandler(double)(20,function)",
      "ServicePointManagement_RegisterServicePointEventHandler(triple)({DesktopSp},28,function)",
      "ServicePointManagement_RegisterServicePointEventHandler(triple)({DesktopSp},26,function)",
      "ServicePointManagement_RegisterServicePointEventHandler(triple)({RemoteControlSp},28,function)",
      "ServicePointManagement_RegisterServicePointEventHandler(triple)({RemoteControlSp},26,function)",
      "ServicePointManagement_RegisterServicePointEventHandler(triple)({RemoteControlSp},29,function)",
      "ServicePointManagement_RegisterServicePointEventHandler(triple)({RemoteControlSp},27,function)",
      "StreamServices_StartTransferFromServicePoint({DesktopSp},out)",
      "Services_SetServicePropertyAsString({Display},ViewerMode,InternalViewer)",
      "StreamServices_ApplyDataTransfer({Display})",
      "StreamServices_StartTransferToServicePoint({PointerSp},out)",
      "StreamServices_StartTransferFromServicePoint({VoiceSp},out)",
      "StreamServices_ApplyDataTransfer({VoiceReceive})",
      "StreamServices_StartTransferToServicePoint({VoiceSp},out)",
      "SetPropertyAsString(special:template_data_tags:$(showing_user_name),Anna)"},
     {"SeeingStarted({Display})",
      "DoUpdateGui",
      "DoUpdateGui",
      "OnMeStartedSeeing",
      "OnUserStartedShowing({Anna})"}},
    {"ShowingWithoutRequestWaitsForMyTransfer",
     [](InSessionSequenceTest& t) { t.Started(); },
     [](InSessionSequenceTest& t) { t.Machine().GuiEventStartShowMyScreen(); },
     {110, 111, 0},
     {"StreamServices_CancelTransfer({Display})",
      "StreamServices_StartTransferToServicePoint({DesktopSp},out)",
      "StreamServices_StartTransferFromServicePoint({PointerSp},out)",
      "StreamServices_CancelTransfer({None})"},
     {"SeeingStopped",
      "DoUpdateGui"}},
    {"ShowingWithoutRequestShowsOnceEstablished",
     [](InSessionSequenceTest& t) {
         t.Started();
         t.Machine().GuiEventStartShowMyScreen();
     },
     [](InSessionSequenceTest& t) { t.Single(kShowing, 24); },
     {102, 111, 0},
     {"StreamServices_CancelTransfer({None})",
      "StreamServices_EnableTransfer({PointerReceive},true)"},
     {"ShowingStarted({Own},{Showing})",
      "DoUpdateGui",
      "OnMeStoppedSeeing",
      "OnUserStartedShowing({Own})",
      "DoUpdateGui"}},
    {"ShowingWhileAnotherShowsAsksHimToStop",
     AnnaShowing,
     [](InSessionSequenceTest& t) { t.Machine().GuiEventStartShowMyScreen(); },
     {109, 111, 116},
     {"StreamServices_RequestCancelTransfer({Anna},{AnnaShowing})"},
     {"DoUpdateGui"}},
    {"ShowingWhileAnotherShowsStartsOnTheAcceptedCancel",
     [](InSessionSequenceTest& t) {
         AnnaShowing(t);
         t.Machine().GuiEventStartShowMyScreen();
     },
     [](InSessionSequenceTest& t) { t.Single(kAnnaShowing, 22); },
     {110, 111, 116},
     {"StreamServices_CancelTransfer({Display})",
      "StreamServices_StartTransferToServicePoint({DesktopSp},out)",
      "StreamServices_StartTransferFromServicePoint({PointerSp},out)",
      "StreamServices_CancelTransfer({None})"},
     {"SeeingStopped",
      "DoUpdateGui"}},
    {"ShowingWhileAnotherShowsShowsOnceEstablished",
     [](InSessionSequenceTest& t) {
         AnnaShowing(t);
         t.Machine().GuiEventStartShowMyScreen();
         t.Single(kAnnaShowing, 22);
     },
     [](InSessionSequenceTest& t) { t.Single(kShowing, 24); },
     {102, 111, 116},
     {"StreamServices_CancelTransfer({None})",
      "StreamServices_EnableTransfer({PointerReceive},true)"},
     {"ShowingStarted({Own},{Showing})",
      "DoUpdateGui",
      "OnMeStoppedSeeing",
      "OnUserStartedShowing({Own})",
      "DoUpdateGui"}},
    {"RequestToSeeMyScreenAsksTheUser",
     [](InSessionSequenceTest& t) { t.Started(); },
     [](InSessionSequenceTest& t) { t.Double(kDesktopSp, kAnnaWantsToSee, 19); },
     {105, 111, 0},
     {},
     {"DoDisplayShowScreenQuestion"}},
    {"RequestAnsweredYesAcceptsTheTransfer",
     [](InSessionSequenceTest& t) {
         t.Started();
         t.Double(kDesktopSp, kAnnaWantsToSee, 19);
     },
     [](InSessionSequenceTest& t) { t.Machine().GuiShowScreenQuestionYes(false, kNone); },
     {110, 111, 0},
     {"StreamServices_CancelTransfer({Display})",
      "StreamServices_StartTransfer({AnnaWantsToSee})",
      "StreamServices_StartTransferFromServicePoint({PointerSp},out)",
      "StreamServices_CancelTransfer({None})"},
     {"SeeingStopped",
      "DoUpdateGui"}},
    {"RequestAnsweredYesShowsOnceEstablished",
     [](InSessionSequenceTest& t) {
         t.Started();
         t.Double(kDesktopSp, kAnnaWantsToSee, 19);
         t.Machine().GuiShowScreenQuestionYes(false, kNone);
     },
     [](InSessionSequenceTest& t) { t.Single(kAnnaWantsToSee, 24); },
     {102, 111, 0},
     {"StreamServices_CancelTransfer({None})",
      "StreamServices_EnableTransfer({PointerReceive},true)"},
     {"ShowingStarted({Own},{AnnaWantsToSee})",
      "DoUpdateGui",
      "OnMeStoppedSeeing",
      "OnUserStartedShowing({Own})",
      "DoUpdateGui"}},
    {"RequestAnsweredNoRefusesTheTransfer",
     [](InSessionSequenceTest& t) {
         t.Started();
         t.Double(kDesktopSp, kAnnaWantsToSee, 19);
     },
     [](InSessionSequenceTest& t) { t.Machine().GuiShowScreenQuestionNo(); },
     {101, 111, 0},
     {"StreamServices_NotStartTransfer({AnnaWantsToSee})",
      "StreamServices_CancelTransfer({None})"},
     {"DoUpdateGui",
      "DoUpdateGui",
      "OnMeStartedSeeing"}},
    {"RequestWhileAnotherShowsAsksTheUser",
     [](InSessionSequenceTest& t) {
         t.Started();
         t.Desktop(kBenShowing, kBen, 26);
     },
     [](InSessionSequenceTest& t) { t.Double(kDesktopSp, kAnnaWantsToSee, 19); },
     {106, 111, 116},
     {},
     {"DoDisplayShowScreenQuestion"}},
    {"RequestWhileAnotherShowsAnsweredYesAsksHimToStop",
     [](InSessionSequenceTest& t) {
         t.Started();
         t.Desktop(kBenShowing, kBen, 26);
         t.Double(kDesktopSp, kAnnaWantsToSee, 19);
     },
     [](InSessionSequenceTest& t) { t.Machine().GuiShowScreenQuestionYes(false, kNone); },
     {108, 111, 116},
     {"StreamServices_RequestCancelTransfer({Ben},{BenShowing})"},
     {"DoUpdateGui"}},
    {"RequestWhileAnotherShowsAcceptsOnTheAcceptedCancel",
     [](InSessionSequenceTest& t) {
         t.Started();
         t.Desktop(kBenShowing, kBen, 26);
         t.Double(kDesktopSp, kAnnaWantsToSee, 19);
         t.Machine().GuiShowScreenQuestionYes(false, kNone);
     },
     [](InSessionSequenceTest& t) { t.Single(kBenShowing, 22); },
     {110, 111, 116},
     {"StreamServices_CancelTransfer({Display})",
      "StreamServices_StartTransfer({AnnaWantsToSee})",
      "StreamServices_StartTransferFromServicePoint({PointerSp},out)",
      "StreamServices_CancelTransfer({None})"},
     {"SeeingStopped",
      "DoUpdateGui"}},
    {"AskingAnotherToShowKeepsTheRequestPending",
     [](InSessionSequenceTest& t) { t.Started(); },
     [](InSessionSequenceTest& t) { t.Machine().GuiEventStartShowOtherScreen(kAnna); },
     {101, 111, 0},
     {"StreamServices_RequestTransferToServicePoint({Anna},{DesktopSp},out)"},
     {"DoUpdateGui"}},
    {"AskingAnotherToShowRefusedChangesNoState",
     [](InSessionSequenceTest& t) {
         t.Started();
         t.Machine().GuiEventStartShowOtherScreen(kAnna);
     },
     [](InSessionSequenceTest& t) { t.Single(kShowRequest, 23); },
     {101, 111, 0},
     {},
     {}},
    {"AskingAnotherToShowSeesHimWhenHeSends",
     [](InSessionSequenceTest& t) {
         t.Started();
         t.Machine().GuiEventStartShowOtherScreen(kAnna);
     },
     [](InSessionSequenceTest& t) { t.Desktop(kShowRequest, kAnna, 26); },
     {104, 111, 116},
     {"SetPropertyAsString(special:template_data_tags:$(showing_user_name),Anna)"},
     {"ShowingStarted({Anna},{ShowRequest})",
      "DoUpdateGui",
      "DoUpdateGui",
      "OnMeStartedSeeing",
      "OnUserStartedShowing({Anna})",
      "DoUpdateGui"}},
    {"StoppingWhileShowingReportsTheStop",
     ShowingMyScreen,
     [](InSessionSequenceTest& t) { t.Machine().GuiEventStopShowMyScreen(); },
     {101, 111, 0},
     {"StreamServices_CancelTransfer({PointerReceive})",
      "StreamServices_CancelTransfer({Showing})",
      "StreamServices_StartTransferFromServicePoint({DesktopSp},out)",
      "Services_SetServicePropertyAsString({Display},ViewerMode,InternalViewer)",
      "StreamServices_ApplyDataTransfer({Display})",
      "StreamServices_CancelTransfer({None})"},
     {"ShowingStopped",
      "SeeingStarted({Display})",
      "DoUpdateGui",
      "OnUserStoppedShowing({Own})",
      "DoUpdateGui",
      "OnMeStartedSeeing"}},
    {"StoppingWhilePausedDoesNotReportTheStop",
     [](InSessionSequenceTest& t) {
         ShowingMyScreen(t);
         t.Machine().GuiEventPauseShowing();
     },
     [](InSessionSequenceTest& t) { t.Machine().GuiEventStopShowMyScreen(); },
     {101, 111, 0},
     {"StreamServices_CancelTransfer({PointerReceive})",
      "StreamServices_CancelTransfer({Showing})",
      "StreamServices_StartTransferFromServicePoint({DesktopSp},out)",
      "Services_SetServicePropertyAsString({Display},ViewerMode,InternalViewer)",
      "StreamServices_ApplyDataTransfer({Display})",
      "StreamServices_CancelTransfer({None})"},
     {"ShowingStopped",
      "SeeingStarted({Display})",
      "DoUpdateGui",
      "DoUpdateGui",
      "OnMeStartedSeeing"}},
    {"StageAskingMeToStopEndsMyShowing",
     ShowingMyScreen,
     [](InSessionSequenceTest& t) { t.Single(kShowing, 21); },
     {101, 111, 0},
     {"StreamServices_CancelTransfer({PointerReceive})",
      "StreamServices_CancelTransfer({Showing})",
      "StreamServices_StartTransferFromServicePoint({DesktopSp},out)",
      "Services_SetServicePropertyAsString({Display},ViewerMode,InternalViewer)",
      "StreamServices_ApplyDataTransfer({Display})",
      "StreamServices_CancelTransfer({None})"},
     {"ShowingStopped",
      "SeeingStarted({Display})",
      "DoUpdateGui",
      "OnUserStoppedShowing({Own})",
      "DoUpdateGui",
      "OnMeStartedSeeing"}},
    {"PausingDisablesMyTransfer",
     ShowingMyScreen,
     [](InSessionSequenceTest& t) { t.Machine().GuiEventPauseShowing(); },
     {103, 111, 0},
     {"StreamServices_EnableTransfer({Showing},false)"},
     {}},
    {"ResumingEnablesMyTransfer",
     [](InSessionSequenceTest& t) {
         ShowingMyScreen(t);
         t.Machine().GuiEventPauseShowing();
     },
     [](InSessionSequenceTest& t) { t.Machine().GuiEventResumeShowing(); },
     {102, 111, 0},
     {"StreamServices_EnableTransfer({Showing},true)",
      "StreamServices_CancelTransfer({None})",
      "StreamServices_EnableTransfer({PointerReceive},true)"},
     {"DoUpdateGui",
      "OnMeStoppedSeeing",
      "OnUserStartedShowing({Own})"}},
    {"FailedStartIsReportedAndUndone",
     [](InSessionSequenceTest& t) {
         t.Started();
         t.Facade().SetResultFor("StreamServices_StartTransferToServicePoint", kDesktopSp, hx::vuror_NotImplemented);
     },
     [](InSessionSequenceTest& t) { t.Machine().GuiEventStartShowMyScreen(); },
     {101, 111, 0},
     {"StreamServices_CancelTransfer({Display})",
      "StreamServices_StartTransferToServicePoint({DesktopSp},out)",
      "StreamServices_CancelTransfer({Showing})",
      "StreamServices_StartTransferFromServicePoint({DesktopSp},out)",
      "Services_SetServicePropertyAsString({Display},ViewerMode,InternalViewer)",
      "StreamServices_ApplyDataTransfer({Display})"},
     {"SeeingStopped",
      "SeeingStarted({Display})",
      "DoUpdateGui",
      "ErrorEvent(2,true,false,Conferencing state machine error)",
      "HandleError(2,131072,32869,0)"}},
    {"OtherStoppingShowingReturnsToTheStage",
     AnnaShowing,
     [](InSessionSequenceTest& t) { t.Desktop(kAnnaShowing, kAnna, 28); },
     {101, 111, 116},
     {"StreamServices_CancelTransfer({None})"},
     {"OnUserStoppedShowing({Anna})",
      "ShowingStopped",
      "DoUpdateGui",
      "DoUpdateGui",
      "OnMeStartedSeeing"}},
};

TEST_P(InSessionSequenceTest, EndsInItsStatesWithItsCalls)
{
    const Sequence& sequence = GetParam();
    sequence.before(*this);
    Forget();
    sequence.last(*this);
    EXPECT_EQ(Now(), sequence.states);
    EXPECT_EQ(Calls(), Expand(sequence.calls));
    EXPECT_EQ(Hooks(), Expand(sequence.hooks));
}

INSTANTIATE_TEST_SUITE_P(Sequences, InSessionSequenceTest, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

}  // namespace
