// The remote-control sub-machines: granting, withdrawing and following the
// control of my screen while I show, and accepting and ending my control of
// the screen I see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InSessionTestSupport.h"

namespace {

using namespace insession_test;

class InSessionRemoteControlTest : public SequenceDriver {};

// Anna asked to control my screen: my request is out.
void Granted(SequenceDriver& t)
{
    ShowingMyScreen(t);
    t.Machine().GuiEventAllowRemoteControl(kAnna);
}

// Anna controls my screen: my request accepted, her transfer and mine
// established.
void AnnaControls(SequenceDriver& t)
{
    Granted(t);
    t.Single(kRcRequest, 22);
    t.RemoteControl(kAnnaControlling, kAnna, 26);
    t.Single(kRcReceive, 24);
}

// Anna shows and offered me control, which I took.
void IControl(SequenceDriver& t)
{
    AnnaShowing(t);
    t.Double(kRemoteControlSp, kAnnaOffer, 19);
}

const Sequence kRemoteControlCases[] = {
    {"GrantingOpensMyTransferAndAsksThePartner",
     ShowingMyScreen,
     [](SequenceDriver& t) { t.Machine().GuiEventAllowRemoteControl(kAnna); },
     {102, 113, 0},
     {"StreamServices_StartTransferFromServicePoint({RemoteControlSp},out)",
      "StreamServices_RequestTransferToServicePoint({Anna},{RemoteControlSp},out)"},
     {"DoUpdateGui"}},
    {"AnAcceptedGrantPausesThePointers",
     Granted,
     [](SequenceDriver& t) { t.Single(kRcRequest, 22); },
     {102, 112, 0},
     {"StreamServices_EnableTransfer({PointerReceive},false)",
      "GetVirtualMouseManager()"},
     {"DoUpdateGui"}},
    {"WithdrawingAsksToCancelTheControl",
     AnnaControls,
     [](SequenceDriver& t) { t.Machine().GuiEventDisallowRemoteControl(); },
     {102, 115, 0},
     {"StreamServices_RequestCancelTransfer({Anna},{AnnaControlling})"},
     {}},
    {"AnAcceptedWithdrawalEndsTheControl",
     [](SequenceDriver& t) {
         AnnaControls(t);
         t.Machine().GuiEventDisallowRemoteControl();
     },
     [](SequenceDriver& t) { t.Single(kAnnaControlling, 22); },
     {102, 111, 0},
     {"StreamServices_CancelTransfer({RcReceive})",
      "StreamServices_EnableTransfer({PointerReceive},true)"},
     {"RemoteControllingStopped",
      "DoUpdateGui"}},
    {"GrantingAnotherWhileOneControlsCancelsFirst",
     AnnaControls,
     [](SequenceDriver& t) { t.Machine().GuiEventAllowRemoteControl(kBen); },
     {102, 114, 0},
     {"StreamServices_RequestCancelTransfer({Anna},{AnnaControlling})"},
     {}},
    {"GrantingAnotherAsksHimOnceTheFirstIsCancelled",
     [](SequenceDriver& t) {
         AnnaControls(t);
         t.Machine().GuiEventAllowRemoteControl(kBen);
     },
     [](SequenceDriver& t) { t.Single(kAnnaControlling, 22); },
     {102, 113, 0},
     {"StreamServices_RequestTransferToServicePoint({Ben},{RemoteControlSp},out)"},
     {"DoUpdateGui"}},
    {"TheControllerStoppingEndsTheControl",
     AnnaControls,
     [](SequenceDriver& t) { t.RemoteControl(kAnnaControlling, kAnna, 28); },
     {102, 111, 0},
     {"StreamServices_CancelTransfer({RcReceive})",
      "StreamServices_EnableTransfer({PointerReceive},true)"},
     {"RemoteControllingStopped",
      "DoUpdateGui"}},
    {"StopToTheShowingSubMachineCancelsTheControlledTransfer",
     AnnaControls,
     [](SequenceDriver& t) { t.Machine().InSessionShowingStateMachine(M::Event_Stop); },
     {102, 111, 0},
     {"StreamServices_CancelTransfer({RcReceive})",
      "StreamServices_EnableTransfer({PointerReceive},true)"},
     {"RemoteControllingStopped",
      "DoUpdateGui"}},
    {"AnOfferIsAcceptedAndMyPointerStops",
     AnnaShowing,
     [](SequenceDriver& t) { t.Double(kRemoteControlSp, kAnnaOffer, 19); },
     {104, 111, 117},
     {"StreamServices_StartTransfer({AnnaOffer})",
      "StreamServices_CancelTransfer({PointerSend})"},
     {"DoUpdateGui"}},
    {"TheStageAskingMeToStopControllingCancelsMyTransfer",
     IControl,
     [](SequenceDriver& t) { t.Single(kAnnaOffer, 21); },
     {104, 111, 116},
     {"StreamServices_CancelTransfer({AnnaOffer})",
      "StreamServices_StartTransferToServicePoint({PointerSp},out)"},
     {"DoUpdateGui"}},
    {"MyControlEndingCancelsMyTransfer",
     IControl,
     [](SequenceDriver& t) { t.RemoteControl(kAnnaOffer, kOwn, 29); },
     {104, 111, 116},
     {"StreamServices_CancelTransfer({AnnaOffer})",
      "StreamServices_StartTransferToServicePoint({PointerSp},out)"},
     {"DoUpdateGui"}},
    {"AThirdControllingIsFollowed",
     AnnaShowing,
     [](SequenceDriver& t) { t.RemoteControl(kBenControlling, kBen, 26); },
     {104, 111, 118},
     {},
     {"OnUserStartedRemoteControlling({Ben})",
      "RemoteControllerStarted({Ben},{BenControlling})",
      "DoUpdateGui"}},
    {"TheThirdStoppingReturnsToWatching",
     [](SequenceDriver& t) {
         AnnaShowing(t);
         t.RemoteControl(kBenControlling, kBen, 26);
     },
     [](SequenceDriver& t) { t.RemoteControl(kBenControlling, kBen, 28); },
     {104, 111, 116},
     {},
     {"OnUserStoppedRemoteControlling({Ben})",
      "DoUpdateGui",
      "RemoteControllingStopped",
      "DoUpdateGui"}},
    {"AThirdControllingWhileIControlIsIgnored",
     IControl,
     [](SequenceDriver& t) { t.RemoteControl(kBenControlling, kBen, 26); },
     {104, 111, 117},
     {},
     {"OnUserStartedRemoteControlling({Ben})",
      "RemoteControllerStarted({Ben},{BenControlling})",
      "DoUpdateGui"}},
    {"StopToTheSeeingSubMachineCancelsMyTransferAndKeepsTheState",
     [](SequenceDriver& t) {
         IControl(t);
         t.Facade().SetResult("StreamServices_CancelTransfer", hx::vuror_NotImplemented);
     },
     [](SequenceDriver& t) { t.Machine().InSessionSeeingStateMachine(M::Event_Stop); },
     {104, 111, 117},
     {"StreamServices_CancelTransfer({AnnaOffer})"},
     {}},
};

TEST_P(InSessionRemoteControlTest, EndsInItsStatesWithItsCalls)
{
    Run();
}

INSTANTIATE_TEST_SUITE_P(RemoteControl, InSessionRemoteControlTest, ::testing::ValuesIn(kRemoteControlCases),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });


}  // namespace
