// The main machine's sequences over the fake facade and the accessors: each
// row drives a started machine and names the states it ends in, the facade
// calls and the core's and accessor's calls from its last step.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "InSessionTestSupport.h"
#include "facade/EventIds.h"

namespace events = varno::events;

namespace {

using namespace insession_test;
class InSessionSequenceTest : public SequenceDriver {};

// The handlers a started machine registers, in their order, then rest.
std::vector<std::string> InSessionStartCalls(std::vector<std::string> rest)
{
    const auto plain = [](varno::EventId id) { return "RegisterEventHandler(" + std::to_string(id) + ",function)"; };
    const auto twice = [](varno::EventId id) {
        return "RegisterEventHandler(double)(" + std::to_string(id) + ",function)";
    };
    const auto triple = [](const std::string& point, varno::EventId id) {
        return "ServicePointManagement_RegisterServicePointEventHandler(triple)({" + point + "}," +
               std::to_string(id) + ",function)";
    };
    std::vector<std::string> calls = {plain(events::kTransferEstablished),
                                      plain(events::kRequestAccepted),
                                      plain(events::kRequestRefused),
                                      plain(events::kTransferStopAsked),
                                      twice(events::kSendingRequested),
                                      twice(events::kReceivingRequested),
                                      triple("DesktopSp", events::kTransferEnded),
                                      triple("DesktopSp", events::kTransferBegan),
                                      triple("RemoteControlSp", events::kTransferEnded),
                                      triple("RemoteControlSp", events::kTransferBegan),
                                      triple("RemoteControlSp", events::kTransferEnded2),
                                      triple("RemoteControlSp", events::kTransferBegan2)};
    calls.insert(calls.end(), rest.begin(), rest.end());
    return calls;
}

const Sequence kSequences[] = {
    {"StartWithNobodyShowingSeesTheStage",
     [](SequenceDriver&) {},
     [](SequenceDriver& t) { t.Started(); },
     {101, 111, 0},
     InSessionStartCalls({"StreamServices_StartTransferFromServicePoint({DesktopSp},out)",
      "Services_SetServicePropertyAsString({Display},ViewerMode,InternalViewer)",
      "Services_SetServicePropertyAsInt({Display},InternalViewerShown,0)",
      "StreamServices_ApplyDataTransfer({Display})",
      "StreamServices_StartTransferToServicePoint({PointerSp},out)",
      "StreamServices_StartTransferFromServicePoint({VoiceSp},out)",
      "StreamServices_ApplyDataTransfer({VoiceReceive})",
      "StreamServices_StartTransferToServicePoint({VoiceSp},out)",
      "StreamServices_CancelTransfer({None})",
      "ServicePointManagement_QueryServicePointInformation({DesktopSp})"}),
     {"SeeingStarted({Display})", "DoUpdateGui", "OnMeStartedSeeing"}},
    {"StartWhileAnotherShowsSeesHim",
     [](SequenceDriver& t) { t.Sharing().ShowingStarted(t.Users().GetUserInfo(kAnna), kAnnaShowing); },
     [](SequenceDriver& t) { t.Started(); },
     {104, 111, 116},
     InSessionStartCalls({"StreamServices_StartTransferFromServicePoint({DesktopSp},out)",
      "Services_SetServicePropertyAsString({Display},ViewerMode,InternalViewer)",
      "Services_SetServicePropertyAsInt({Display},InternalViewerShown,1)",
      "StreamServices_ApplyDataTransfer({Display})",
      "StreamServices_StartTransferToServicePoint({PointerSp},out)",
      "StreamServices_StartTransferFromServicePoint({VoiceSp},out)",
      "StreamServices_ApplyDataTransfer({VoiceReceive})",
      "StreamServices_StartTransferToServicePoint({VoiceSp},out)",
      "SetPropertyAsString(special:template_data_tags:$(showing_user_name),Anna)",
      "Services_SetServicePropertyAsInt({Display},InternalViewerShown,1)",
      "ServicePointManagement_QueryServicePointInformation({DesktopSp})"}),
     {"SeeingStarted({Display})", "DoUpdateGui", "DoUpdateGui", "OnMeStartedSeeing", "OnUserStartedShowing({Anna})"}},
    {"ShowingWithoutRequestWaitsForMyTransfer",
     [](SequenceDriver& t) { t.Started(); },
     [](SequenceDriver& t) { t.Machine().GuiEventStartShowMyScreen(); },
     {110, 111, 0},
     {"StreamServices_CancelTransfer({Display})", "StreamServices_StartTransferToServicePoint({DesktopSp},out)",
      "StreamServices_StartTransferFromServicePoint({PointerSp},out)", "StreamServices_CancelTransfer({None})"},
     {"SeeingStopped", "DoUpdateGui"}},
    {"ShowingWithoutRequestShowsOnceEstablished",
     [](SequenceDriver& t) {
         t.Started();
         t.Machine().GuiEventStartShowMyScreen();
     },
     [](SequenceDriver& t) { t.Single(kShowing, 24); },
     {102, 111, 0},
     {"StreamServices_CancelTransfer({None})", "StreamServices_EnableTransfer({PointerReceive},true)"},
     {"ShowingStarted({Own},{Showing})", "DoUpdateGui", "OnMeStoppedSeeing", "OnUserStartedShowing({Own})",
      "DoUpdateGui"}},
    {"ShowingWhileAnotherShowsAsksHimToStop",
     AnnaShowing,
     [](SequenceDriver& t) { t.Machine().GuiEventStartShowMyScreen(); },
     {109, 111, 116},
     {"StreamServices_RequestCancelTransfer({Anna},{AnnaShowing})"},
     {"DoUpdateGui"}},
    {"ShowingWhileAnotherShowsStartsOnTheAcceptedCancel",
     [](SequenceDriver& t) {
         AnnaShowing(t);
         t.Machine().GuiEventStartShowMyScreen();
     },
     [](SequenceDriver& t) { t.Single(kAnnaShowing, 22); },
     {110, 111, 116},
     {"StreamServices_CancelTransfer({Display})", "StreamServices_StartTransferToServicePoint({DesktopSp},out)",
      "StreamServices_StartTransferFromServicePoint({PointerSp},out)", "StreamServices_CancelTransfer({None})"},
     {"SeeingStopped", "DoUpdateGui"}},
    {"ShowingWhileAnotherShowsShowsOnceEstablished",
     [](SequenceDriver& t) {
         AnnaShowing(t);
         t.Machine().GuiEventStartShowMyScreen();
         t.Single(kAnnaShowing, 22);
     },
     [](SequenceDriver& t) { t.Single(kShowing, 24); },
     {102, 111, 116},
     {"StreamServices_CancelTransfer({None})", "StreamServices_EnableTransfer({PointerReceive},true)"},
     {"ShowingStarted({Own},{Showing})", "DoUpdateGui", "OnMeStoppedSeeing", "OnUserStartedShowing({Own})",
      "DoUpdateGui"}},
    {"RequestToSeeMyScreenAsksTheUser",
     [](SequenceDriver& t) { t.Started(); },
     [](SequenceDriver& t) { t.Double(kDesktopSp, kAnnaWantsToSee, 19); },
     {105, 111, 0},
     {},
     {"DoDisplayShowScreenQuestion"}},
    {"RequestAnsweredYesAcceptsTheTransfer",
     [](SequenceDriver& t) {
         t.Started();
         t.Double(kDesktopSp, kAnnaWantsToSee, 19);
     },
     [](SequenceDriver& t) { t.Machine().GuiShowScreenQuestionYes(false, kNone); },
     {110, 111, 0},
     {"StreamServices_CancelTransfer({Display})", "StreamServices_StartTransfer({AnnaWantsToSee})",
      "StreamServices_StartTransferFromServicePoint({PointerSp},out)", "StreamServices_CancelTransfer({None})"},
     {"SeeingStopped", "DoUpdateGui"}},
    {"RequestAnsweredYesShowsOnceEstablished",
     [](SequenceDriver& t) {
         t.Started();
         t.Double(kDesktopSp, kAnnaWantsToSee, 19);
         t.Machine().GuiShowScreenQuestionYes(false, kNone);
     },
     [](SequenceDriver& t) { t.Single(kAnnaWantsToSee, 24); },
     {102, 111, 0},
     {"StreamServices_CancelTransfer({None})", "StreamServices_EnableTransfer({PointerReceive},true)"},
     {"ShowingStarted({Own},{AnnaWantsToSee})", "DoUpdateGui", "OnMeStoppedSeeing", "OnUserStartedShowing({Own})",
      "DoUpdateGui"}},
    {"RequestAnsweredNoRefusesTheTransfer",
     [](SequenceDriver& t) {
         t.Started();
         t.Double(kDesktopSp, kAnnaWantsToSee, 19);
     },
     [](SequenceDriver& t) { t.Machine().GuiShowScreenQuestionNo(); },
     {101, 111, 0},
     {"StreamServices_NotStartTransfer({AnnaWantsToSee})", "StreamServices_CancelTransfer({None})"},
     {"DoUpdateGui", "DoUpdateGui", "OnMeStartedSeeing"}},
    {"RequestWhileAnotherShowsAsksTheUser",
     [](SequenceDriver& t) {
         t.Started();
         t.Desktop(kBenShowing, kBen, 26);
     },
     [](SequenceDriver& t) { t.Double(kDesktopSp, kAnnaWantsToSee, 19); },
     {106, 111, 116},
     {},
     {"DoDisplayShowScreenQuestion"}},
    {"RequestWhileAnotherShowsAnsweredYesAsksHimToStop",
     [](SequenceDriver& t) {
         t.Started();
         t.Desktop(kBenShowing, kBen, 26);
         t.Double(kDesktopSp, kAnnaWantsToSee, 19);
     },
     [](SequenceDriver& t) { t.Machine().GuiShowScreenQuestionYes(false, kNone); },
     {108, 111, 116},
     {"StreamServices_RequestCancelTransfer({Ben},{BenShowing})"},
     {"DoUpdateGui"}},
    {"RequestWhileAnotherShowsAcceptsOnTheAcceptedCancel",
     [](SequenceDriver& t) {
         t.Started();
         t.Desktop(kBenShowing, kBen, 26);
         t.Double(kDesktopSp, kAnnaWantsToSee, 19);
         t.Machine().GuiShowScreenQuestionYes(false, kNone);
     },
     [](SequenceDriver& t) { t.Single(kBenShowing, 22); },
     {110, 111, 116},
     {"StreamServices_CancelTransfer({Display})", "StreamServices_StartTransfer({AnnaWantsToSee})",
      "StreamServices_StartTransferFromServicePoint({PointerSp},out)", "StreamServices_CancelTransfer({None})"},
     {"SeeingStopped", "DoUpdateGui"}},
    {"AskingAnotherToShowKeepsTheRequestPending",
     [](SequenceDriver& t) { t.Started(); },
     [](SequenceDriver& t) { t.Machine().GuiEventStartShowOtherScreen(kAnna); },
     {101, 111, 0},
     {"StreamServices_RequestTransferToServicePoint({Anna},{DesktopSp},out)"},
     {"DoUpdateGui"}},
    {"AskingAnotherToShowRefusedChangesNoState",
     [](SequenceDriver& t) {
         t.Started();
         t.Machine().GuiEventStartShowOtherScreen(kAnna);
     },
     [](SequenceDriver& t) { t.Single(kShowRequest, 23); },
     {101, 111, 0},
     {},
     {}},
    {"AskingAnotherToShowSeesHimWhenHeSends",
     [](SequenceDriver& t) {
         t.Started();
         t.Machine().GuiEventStartShowOtherScreen(kAnna);
     },
     [](SequenceDriver& t) { t.Desktop(kShowRequest, kAnna, 26); },
     {104, 111, 116},
     {"SetPropertyAsString(special:template_data_tags:$(showing_user_name),Anna)",
      "Services_SetServicePropertyAsInt({Display},InternalViewerShown,1)"},
     {"ShowingStarted({Anna},{ShowRequest})", "DoUpdateGui", "DoUpdateGui", "OnMeStartedSeeing",
      "OnUserStartedShowing({Anna})", "DoUpdateGui"}},
    {"StoppingWhileShowingReportsTheStop",
     ShowingMyScreen,
     [](SequenceDriver& t) { t.Machine().GuiEventStopShowMyScreen(); },
     {101, 111, 0},
     {"StreamServices_CancelTransfer({PointerReceive})", "StreamServices_CancelTransfer({Showing})",
      "StreamServices_StartTransferFromServicePoint({DesktopSp},out)",
      "Services_SetServicePropertyAsString({Display},ViewerMode,InternalViewer)",
      "Services_SetServicePropertyAsInt({Display},InternalViewerShown,0)",
      "StreamServices_ApplyDataTransfer({Display})", "StreamServices_CancelTransfer({None})"},
     {"ShowingStopped", "SeeingStarted({Display})", "DoUpdateGui", "OnUserStoppedShowing({Own})", "DoUpdateGui",
      "OnMeStartedSeeing"}},
    {"StoppingWhilePausedDoesNotReportTheStop",
     [](SequenceDriver& t) {
         ShowingMyScreen(t);
         t.Machine().GuiEventPauseShowing();
     },
     [](SequenceDriver& t) { t.Machine().GuiEventStopShowMyScreen(); },
     {101, 111, 0},
     {"StreamServices_CancelTransfer({PointerReceive})", "StreamServices_CancelTransfer({Showing})",
      "StreamServices_StartTransferFromServicePoint({DesktopSp},out)",
      "Services_SetServicePropertyAsString({Display},ViewerMode,InternalViewer)",
      "Services_SetServicePropertyAsInt({Display},InternalViewerShown,0)",
      "StreamServices_ApplyDataTransfer({Display})", "StreamServices_CancelTransfer({None})"},
     {"ShowingStopped", "SeeingStarted({Display})", "DoUpdateGui", "DoUpdateGui", "OnMeStartedSeeing"}},
    {"StageAskingMeToStopEndsMyShowing",
     ShowingMyScreen,
     [](SequenceDriver& t) { t.Single(kShowing, 21); },
     {101, 111, 0},
     {"StreamServices_CancelTransfer({PointerReceive})", "StreamServices_CancelTransfer({Showing})",
      "StreamServices_StartTransferFromServicePoint({DesktopSp},out)",
      "Services_SetServicePropertyAsString({Display},ViewerMode,InternalViewer)",
      "Services_SetServicePropertyAsInt({Display},InternalViewerShown,0)",
      "StreamServices_ApplyDataTransfer({Display})", "StreamServices_CancelTransfer({None})"},
     {"ShowingStopped", "SeeingStarted({Display})", "DoUpdateGui", "OnUserStoppedShowing({Own})", "DoUpdateGui",
      "OnMeStartedSeeing"}},
    {"PausingDisablesMyTransfer",
     ShowingMyScreen,
     [](SequenceDriver& t) { t.Machine().GuiEventPauseShowing(); },
     {103, 111, 0},
     {"StreamServices_EnableTransfer({Showing},false)"},
     {}},
    {"ResumingEnablesMyTransfer",
     [](SequenceDriver& t) {
         ShowingMyScreen(t);
         t.Machine().GuiEventPauseShowing();
     },
     [](SequenceDriver& t) { t.Machine().GuiEventResumeShowing(); },
     {102, 111, 0},
     {"StreamServices_EnableTransfer({Showing},true)", "StreamServices_CancelTransfer({None})",
      "StreamServices_EnableTransfer({PointerReceive},true)"},
     {"DoUpdateGui", "OnMeStoppedSeeing", "OnUserStartedShowing({Own})"}},
    {"FailedStartIsReportedAndUndone",
     [](SequenceDriver& t) {
         t.Started();
         t.Facade().SetResultFor("StreamServices_StartTransferToServicePoint", kDesktopSp, hx::vuror_NotImplemented);
     },
     [](SequenceDriver& t) { t.Machine().GuiEventStartShowMyScreen(); },
     {101, 111, 0},
     {"StreamServices_CancelTransfer({Display})", "StreamServices_StartTransferToServicePoint({DesktopSp},out)",
      "StreamServices_CancelTransfer({Showing})", "StreamServices_StartTransferFromServicePoint({DesktopSp},out)",
      "Services_SetServicePropertyAsString({Display},ViewerMode,InternalViewer)",
      "Services_SetServicePropertyAsInt({Display},InternalViewerShown,0)",
      "StreamServices_ApplyDataTransfer({Display})"},
     {"SeeingStopped", "SeeingStarted({Display})", "DoUpdateGui",
      "ErrorEvent(2,true,false,Conferencing state machine error)", "HandleError(2,131072,32869,0)"}},
    {"OtherStoppingShowingReturnsToTheStage",
     AnnaShowing,
     [](SequenceDriver& t) { t.Desktop(kAnnaShowing, kAnna, 28); },
     {101, 111, 116},
     // the viewer's window goes with the partner's picture
     {"Services_SetServicePropertyAsInt({Display},InternalViewerShown,0)", "StreamServices_CancelTransfer({None})"},
     {"OnUserStoppedShowing({Anna})", "ShowingStopped", "DoUpdateGui", "DoUpdateGui", "OnMeStartedSeeing"}},
};

TEST_P(InSessionSequenceTest, EndsInItsStatesWithItsCalls)
{
    Run();
}

INSTANTIATE_TEST_SUITE_P(Sequences, InSessionSequenceTest, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

}  // namespace
