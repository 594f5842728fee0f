#pragma once

// What the in-session machine's tests share: a session of three users (the
// own one first) on fixed service points, a facade that hands out one fixed
// transfer per service point and direction, a core and a desktop-sharing
// accessor that note their calls in one journal, and the machine with its
// fields readable.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "appkit/Application.h"
#include "accessors/DesktopSharingAccessor.h"
#include "runloop/EventQueue.h"
#include "statemachines/InSessionFsmForMeeting.h"
#include "accessors/SessionStateAccessor.h"
#include "accessors/UserStateAccessor.h"
#include "support/FakeFacade.h"
#include "support/RecordingVurorCore.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace insession_test {

using varno::Handle;
using M = InSessionFsmForMeeting;

inline const Handle kNone;
inline const Handle kOwn(0x01000000, 1);
inline const Handle kAnna(0x01000000, 2);
inline const Handle kBen(0x01000000, 3);
inline const Handle kStranger(0x01000000, 9);

inline const Handle kSessionRoom(0x02000000, 3);
inline const Handle kDesktopSp(0x03000000, 4);
inline const Handle kRemoteControlSp(0x03000000, 5);
inline const Handle kPointerSp(0x03000000, 6);
inline const Handle kVoiceSp(0x03000000, 9);

// Transfers the facade hands out.
inline const Handle kDisplay(0x04000000, 0x41);         // from the desktop service point
inline const Handle kShowing(0x04000000, 0x42);         // to the desktop service point
inline const Handle kShowRequest(0x04000000, 0x43);     // asked of a participant, desktop
inline const Handle kRcReceive(0x04000000, 0x51);       // from the remote-control service point
inline const Handle kRcRequest(0x04000000, 0x53);       // asked of a participant, remote control
inline const Handle kPointerReceive(0x04000000, 0x61);  // from the pointer-mouse service point
inline const Handle kPointerSend(0x04000000, 0x62);     // to the pointer-mouse service point
inline const Handle kVoiceReceive(0x04000000, 0x91);
inline const Handle kVoiceSend(0x04000000, 0x92);
// Transfers of other participants.
inline const Handle kAnnaShowing(0x04000000, 0xA2);
inline const Handle kBenShowing(0x04000000, 0xB2);
inline const Handle kAnnaWantsToSee(0x04000000, 0xA3);
inline const Handle kAnnaControlling(0x04000000, 0xA5);
inline const Handle kAnnaOffer(0x04000000, 0xA6);
inline const Handle kBenControlling(0x04000000, 0xB5);

inline std::string Text(Handle handle)
{
    return std::to_string(handle.mWord0) + ":" + std::to_string(handle.mWord1);
}

// Texts with "{Name}" for the handle kName above, in the facade's form.
inline std::vector<std::string> Expand(const std::vector<std::string>& texts)
{
    static const std::vector<std::pair<std::string, Handle>> handles = {
        {"None", kNone},
        {"Own", kOwn},
        {"Anna", kAnna},
        {"Ben", kBen},
        {"DesktopSp", kDesktopSp},
        {"RemoteControlSp", kRemoteControlSp},
        {"PointerSp", kPointerSp},
        {"VoiceSp", kVoiceSp},
        {"Display", kDisplay},
        {"Showing", kShowing},
        {"ShowRequest", kShowRequest},
        {"RcReceive", kRcReceive},
        {"RcRequest", kRcRequest},
        {"PointerReceive", kPointerReceive},
        {"PointerSend", kPointerSend},
        {"VoiceReceive", kVoiceReceive},
        {"VoiceSend", kVoiceSend},
        {"AnnaShowing", kAnnaShowing},
        {"BenShowing", kBenShowing},
        {"AnnaWantsToSee", kAnnaWantsToSee},
        {"AnnaControlling", kAnnaControlling},
        {"AnnaOffer", kAnnaOffer},
        {"BenControlling", kBenControlling},
    };
    std::vector<std::string> expanded;
    for (std::string text : texts) {
        for (const auto& [name, handle] : handles) {
            const std::string key = "{" + name + "}";
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key)) {
                text.replace(at, key.size(), Text(handle));
            }
        }
        expanded.push_back(text);
    }
    return expanded;
}

// The core's hooks join the journal of the recording core.
class HookCore : public shared_test::RecordingVurorCore {
public:
    using RecordingVurorCore::RecordingVurorCore;

    void Note(const std::string& what) const { Add(what); }
    void Forget()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEntries.clear();
    }

    void OnMeStartedSeeing() override { Add("OnMeStartedSeeing"); }
    void OnMeStoppedSeeing() override { Add("OnMeStoppedSeeing"); }
    void OnUserStartedShowing(Handle user) override { Add("OnUserStartedShowing(" + Text(user) + ")"); }
    void OnUserStoppedShowing(Handle user) override { Add("OnUserStoppedShowing(" + Text(user) + ")"); }
    void OnUserStartedRemoteControlling(Handle user) override
    {
        Add("OnUserStartedRemoteControlling(" + Text(user) + ")");
    }
    void OnUserStoppedRemoteControlling(Handle user) override
    {
        Add("OnUserStoppedRemoteControlling(" + Text(user) + ")");
    }
    void OnUserStartedRemoteControlled(Handle user) override
    {
        Add("OnUserStartedRemoteControlled(" + Text(user) + ")");
    }
    void OnUserStoppedRemoteControlled(Handle user) override
    {
        Add("OnUserStoppedRemoteControlled(" + Text(user) + ")");
    }
};

// The desktop-sharing accessor, its setters and reports noted in the core's
// journal before they run.
class NotingDesktop : public DesktopSharingAccessor {
public:
    explicit NotingDesktop(const HookCore& core) : mCore(core) {}

    void SeeingStarted(Handle transfer) override
    {
        mCore.Note("SeeingStarted(" + Text(transfer) + ")");
        DesktopSharingAccessor::SeeingStarted(transfer);
    }
    void SeeingStopped() override
    {
        mCore.Note("SeeingStopped");
        DesktopSharingAccessor::SeeingStopped();
    }
    void ShowingStarted(UserInfoPtr user, Handle transfer) override
    {
        mCore.Note("ShowingStarted(" + Text(HandleOf(user)) + "," + Text(transfer) + ")");
        DesktopSharingAccessor::ShowingStarted(user, transfer);
    }
    void ShowingStopped() override
    {
        mCore.Note("ShowingStopped");
        DesktopSharingAccessor::ShowingStopped();
    }
    void RemoteControlledStarted(UserInfoPtr user, Handle transfer) override
    {
        mCore.Note("RemoteControlledStarted(" + Text(HandleOf(user)) + "," + Text(transfer) + ")");
        DesktopSharingAccessor::RemoteControlledStarted(user, transfer);
    }
    void RemoteControllerStarted(UserInfoPtr user, Handle transfer) override
    {
        mCore.Note("RemoteControllerStarted(" + Text(HandleOf(user)) + "," + Text(transfer) + ")");
        DesktopSharingAccessor::RemoteControllerStarted(user, transfer);
    }
    void RemoteControllingStopped() override
    {
        mCore.Note("RemoteControllingStopped");
        DesktopSharingAccessor::RemoteControllingStopped();
    }
    void ErrorEvent(hx::ErrorID error, bool flag1, bool flag2, const std::string& where) override
    {
        mCore.Note("ErrorEvent(" + std::to_string(error) + "," + (flag1 ? "true" : "false") + "," +
                   (flag2 ? "true" : "false") + "," + where + ")");
    }

private:
    const HookCore& mCore;
};

// The machine with the fields the tests read and set.
class TestMachine : public InSessionFsmForMeeting {
public:
    using InSessionFsmForMeeting::InSessionFsmForMeeting;
    using InSessionFsmForMeeting::mAutoAllowControl;
    using InSessionFsmForMeeting::mAutoAllowUser;
    using InSessionFsmForMeeting::mDisplayTransfer;
    using InSessionFsmForMeeting::mEventTransfer;
    using InSessionFsmForMeeting::mIncomingRcTransfer;
    using InSessionFsmForMeeting::mPartnerUser;
    using InSessionFsmForMeeting::mPendingRequests;
    using InSessionFsmForMeeting::mPointerReceiveTransfer;
    using InSessionFsmForMeeting::mPointerSendTransfer;
    using InSessionFsmForMeeting::mRcCancelTransfer;
    using InSessionFsmForMeeting::mRcReceiveTransfer;
    using InSessionFsmForMeeting::mRcRequestTransfer;
    using InSessionFsmForMeeting::mRcSendTransfer;
    using InSessionFsmForMeeting::mRequestedShowTransfer;
    using InSessionFsmForMeeting::mSessionElements;
    using InSessionFsmForMeeting::mShowingTransfer;
    using InSessionFsmForMeeting::mUnconfirmedElements;
    using InSessionFsmForMeeting::mUrlPushUrl;
    using InSessionFsmForMeeting::mVoiceReceiveTransfer;
    using InSessionFsmForMeeting::mVoiceSendTransfer;
};

struct States {
    int main = 0;
    int showing = 0;
    int seeing = 0;
    bool operator==(const States&) const = default;
};

inline void PrintTo(const States& states, std::ostream* os)
{
    *os << "{" << states.main << ", " << states.showing << ", " << states.seeing << "}";
}

inline States StatesOf(const InSessionFsmForMeeting& machine)
{
    return {machine.GetState(), machine.GetShowingState(), machine.GetSeeingState()};
}

// Sets up the facade's transfers and a session's users and elements.
inline void PrepareFacade(shared_test::FakeFacade& facade)
{
    facade.SetOutputFor("StreamServices_StartTransferFromServicePoint", kDesktopSp, kDisplay);
    facade.SetOutputFor("StreamServices_StartTransferFromServicePoint", kRemoteControlSp, kRcReceive);
    facade.SetOutputFor("StreamServices_StartTransferFromServicePoint", kPointerSp, kPointerReceive);
    facade.SetOutputFor("StreamServices_StartTransferFromServicePoint", kVoiceSp, kVoiceReceive);
    facade.SetOutputFor("StreamServices_StartTransferToServicePoint", kDesktopSp, kShowing);
    facade.SetOutputFor("StreamServices_StartTransferToServicePoint", kPointerSp, kPointerSend);
    facade.SetOutputFor("StreamServices_StartTransferToServicePoint", kVoiceSp, kVoiceSend);
    facade.SetOutputFor("StreamServices_RequestTransferToServicePoint", kDesktopSp, kShowRequest);
    facade.SetOutputFor("StreamServices_RequestTransferToServicePoint", kRemoteControlSp, kRcRequest);
}

inline void AddUser(UserStateAccessorInterface& users, Handle handle, const std::string& name)
{
    varno::UserInformation info;
    info.mUserHandle = handle;
    info.mUserName = name;
    users.AddNewUser(handle);
    users.SetUserInfo(handle, info);
    users.MoveUserToSession(handle);
}

inline void SetElements(InSessionFsmForMeeting& machine)
{
    machine.SetSessionElement(kSessionRoom, M::SessionRoom);
    machine.SetSessionElement(kDesktopSp, M::DesktopServicePoint);
    machine.SetSessionElement(kRemoteControlSp, M::RemoteControlServicePoint);
    machine.SetSessionElement(kPointerSp, M::PointerMouseServicePoint);
    machine.SetSessionElement(kVoiceSp, M::VoiceServicePoint);
    for (const Handle handle : {kSessionRoom, kDesktopSp, kRemoteControlSp, kPointerSp, kVoiceSp}) {
        machine.ConfirmSessionElement(handle);
    }
}

// The test's thread is the main thread, so the core's user-interface calls
// run before they return; a session of three users with the machine
// initialised but not started.
class InSessionTest : public ::testing::Test {
protected:
    InSessionTest()
    {
        hx::MessageLoop::ReleaseSingleton();
        platform::EventQueue::Main().Reset();
        platform::ResetApplication();
        mLoop.emplace();
        mLoop->AssignCurrentThread2();
        mDesktop = new NotingDesktop(mCore);
        mSession.mDesktopSharingAccessor = mDesktop;
        mUsers = mSession.GetUserStateAccessor();
        mUsers->SetLocalUserHandle(kOwn);
        AddUser(*mUsers, kOwn, "me");
        AddUser(*mUsers, kAnna, "Anna");
        AddUser(*mUsers, kBen, "Ben");
        PrepareFacade(mFacade);
        mMachine.emplace(mFacade, mCore, mSession, true);
        SetElements(*mMachine);
    }
    ~InSessionTest() override
    {
        mMachine.reset();
        platform::EventQueue::Main().RunUntilIdle();
        mLoop->EndForAssignedThread();
        mLoop.reset();
        platform::EventQueue::Main().Reset();
        platform::ResetApplication();
    }

    // The facade's calls as "operation(arguments)", from the last Forget.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        for (const auto& call : mFacade.Calls()) {
            calls.push_back(call.operation + "(" + call.arguments + ")");
        }
        return calls;
    }
    std::vector<std::string> Hooks() const { return mCore.Operations(); }
    // Starts from here on with empty journals.
    void Forget()
    {
        mFacade.ClearCalls();
        mCore.Forget();
    }
    States Now() const { return StatesOf(*mMachine); }

    shared_test::FakeFacade mFacade;
    HookCore mCore{mFacade};
    SessionStateAccessor mSession;
    hx::smart_ptr::Ptr<NotingDesktop> mDesktop;
    UserStateAccessorInterface* mUsers = nullptr;
    std::optional<TestMachine> mMachine;
    std::optional<hx::MessageLoop> mLoop;
};

// Rows of sequences: each drives a started machine and names the states it
// ends in, the facade calls and the core's and accessor's calls of its last
// step.
class SequenceDriver;

struct Sequence {
    const char* name;
    // Drives the machine; the journals are emptied before its last step.
    std::function<void(SequenceDriver&)> before;
    std::function<void(SequenceDriver&)> last;
    States states;
    std::vector<std::string> calls;
    std::vector<std::string> hooks;
};

inline void PrintTo(const Sequence& sequence, std::ostream* os)
{
    *os << sequence.name;
}

class SequenceDriver : public InSessionTest, public ::testing::WithParamInterface<Sequence> {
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
    void RemoteControl(Handle transfer, Handle user, varno::EventId id)
    {
        mFacade.RaiseTripleHandle(kRemoteControlSp, transfer, user, id, hx::NoError);
    }

    // Runs the parameter's row and checks what it names.
    void Run()
    {
        const Sequence& sequence = GetParam();
        sequence.before(*this);
        Forget();
        sequence.last(*this);
        EXPECT_EQ(Now(), sequence.states);
        EXPECT_EQ(Calls(), Expand(sequence.calls));
        EXPECT_EQ(Hooks(), Expand(sequence.hooks));
        if (std::getenv("HX_PRINT_SEQUENCES")) {
            for (const auto& call : Calls()) std::printf("     \"%s\",\n", call.c_str());
            std::printf("---\n");
            for (const auto& hook : Hooks()) std::printf("     \"%s\",\n", hook.c_str());
        }
    }
};

// Shared beginnings.
inline void ShowingMyScreen(SequenceDriver& t)
{
    t.Started();
    t.Machine().GuiEventStartShowMyScreen();
    t.Single(kShowing, 24);
}

inline void AnnaShowing(SequenceDriver& t)
{
    t.Started();
    t.Desktop(kAnnaShowing, kAnna, 26);
}

}  // namespace insession_test
