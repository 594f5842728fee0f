// Random sequences of the session component's transfer events (the ids
// kSendingRequested to kTransferEnded2, handles from a small pool, random
// errors), GUI operations and failing facade calls, fed to the in-session
// machine over the fake facade. Every state must stay 0 or a state of its
// machine's table.
//
// Input: operations of three bytes: what, then two arguments. What below the
// number of transfer ids raises the transfer event kSendingRequested + what;
// below that and the GUI operations' number calls a GUI operation; else sets
// the answer of one facade operation.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "appkit/Application.h"
#include "accessors/DesktopSharingAccessor.h"
#include "facade/EventIds.h"
#include "runloop/EventQueue.h"
#include "statemachines/InSessionFsmForMeeting.h"
#include "accessors/SessionStateAccessor.h"
#include "ThreadTestSupport.h"
#include "accessors/UserStateAccessor.h"
#include "support/FakeFacade.h"
#include "support/RecordingVurorCore.h"
#include "threading/ThreadPool.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace {

using varno::Handle;
using M = InSessionFsmForMeeting;
namespace events = varno::events;

constexpr int kTransferEventIds = events::kTransferEnded2 - events::kSendingRequested + 1;
constexpr int kGuiOperations = 13;

const Handle kUsers[] = {Handle(0x01000000, 1), Handle(0x01000000, 2), Handle(0x01000000, 3)};
const Handle kPoints[] = {Handle(0x03000000, 4), Handle(0x03000000, 5), Handle(0x03000000, 6),
                          Handle(0x03000000, 9)};
// What the facade hands out, and a few transfers of the other users.
const Handle kTransfers[] = {Handle(0x04000000, 1), Handle(0x04000000, 2), Handle(0x04000000, 3),
                             Handle(0x04000000, 4), Handle(0x04000000, 5), Handle(0x04000000, 6),
                             Handle(0x04000000, 7), Handle(0x04000000, 8), Handle()};
const char* const kOperations[] = {"StreamServices_StartTransferFromServicePoint",
                                   "StreamServices_StartTransferToServicePoint",
                                   "StreamServices_RequestTransferToServicePoint",
                                   "StreamServices_RequestCancelTransfer",
                                   "StreamServices_CancelTransfer",
                                   "StreamServices_StartTransfer",
                                   "StreamServices_NotStartTransfer",
                                   "StreamServices_EnableTransfer",
                                   "StreamServices_ApplyDataTransfer",
                                   "Services_SetServicePropertyAsString"};

template <class T, size_t N>
const T& Pick(const T (&table)[N], uint8_t byte)
{
    return table[byte % N];
}

const std::set<int> kMainStates = {0, 101, 102, 103, 104, 105, 106, 108, 109, 110};
const std::set<int> kShowingStates = {0, 111, 112, 113, 114, 115};
const std::set<int> kSeeingStates = {0, 116, 117, 118};

// The test's thread is the main thread for every input, so the core's
// user-interface calls run at once.
void AdoptMainThread()
{
    static hx::MessageLoop* const loop = [] {
        platform::EventQueue::Main().Reset();
        platform::ResetApplication();
        auto* made = new hx::MessageLoop();
        made->AssignCurrentThread2();
        return made;
    }();
    (void)loop;
}

hx::threading::ThreadPoolBase& SharedPool()
{
    static hx::threading::ThreadPoolBase* const pool = new hx::threading::ThreadPoolBase(1);
    return *pool;
}

// One session: three users, the service points, a pool of one helper whose
// grant jobs run at once and are waited for after every operation.
struct Session {
    Session()
    {
        users = accessor.GetUserStateAccessor();
        users->SetLocalUserHandle(kUsers[0]);
        for (const Handle user : kUsers) {
            varno::UserInformation info;
            info.mUserHandle = user;
            info.mUserName = "user";
            users->AddNewUser(user);
            users->SetUserInfo(user, info);
            users->MoveUserToSession(user);
        }
        for (size_t i = 0; i < 4; ++i) {
            facade.SetOutputFor("StreamServices_StartTransferFromServicePoint", kPoints[i], kTransfers[i]);
            facade.SetOutputFor("StreamServices_StartTransferToServicePoint", kPoints[i], kTransfers[4 + i]);
            facade.SetOutputFor("StreamServices_RequestTransferToServicePoint", kPoints[i], kTransfers[(i + 2) % 8]);
        }
        machine.emplace(facade, core, accessor, true);
        machine->SetGrantScheduling(pool, [](uint32_t) {});
        const M::SessionElementType elements[] = {M::DesktopServicePoint, M::RemoteControlServicePoint,
                                                  M::PointerMouseServicePoint, M::VoiceServicePoint};
        for (size_t i = 0; i < 4; ++i) {
            machine->SetSessionElement(kPoints[i], elements[i]);
        }
    }
    ~Session()
    {
        machine.reset();
        facade.ClearCalls();
    }

    // Waits for the grant jobs handed in so far; one helper runs them in
    // order. Without a helper no job was ever handed in.
    void DrainPool()
    {
        if (pool.NumberThreads() == std::pair<unsigned, unsigned>{0, 0}) {
            return;
        }
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        pool.Execute(hx::test::Op([done] { done->set_value(); }), true);
        ran.wait_for(std::chrono::milliseconds(hx::test::kBoundMs));
    }
    bool StatesOfTheTables() const
    {
        return kMainStates.count(machine->GetState()) && kShowingStates.count(machine->GetShowingState()) &&
               kSeeingStates.count(machine->GetSeeingState());
    }

    shared_test::FakeFacade facade;
    shared_test::RecordingVurorCore core{facade};
    SessionStateAccessor accessor;
    UserStateAccessorInterface* users = nullptr;
    // Shared by the inputs: every input's jobs have run when it ends.
    hx::threading::ThreadPoolBase& pool = SharedPool();
    std::optional<M> machine;
};

void RaiseEvent(Session& session, varno::EventId id, uint8_t first, uint8_t second)
{
    const hx::ErrorID error = (second & 0x80) ? hx::vuror_NotImplemented : hx::NoError;
    const Handle transfer = Pick(kTransfers, first);
    const Handle point = Pick(kPoints, second);
    const Handle user = Pick(kUsers, first >> 4);
    if (id <= events::kReceivingRequested) {
        session.facade.RaiseDoubleHandle(Handle(), point, transfer, id, error);
    } else if (id <= events::kTransferEstablished) {
        session.facade.RaiseSingleHandle(transfer, id, error);
    } else if (events::IsTripleHandleEvent(id)) {
        session.facade.RaiseTripleHandle(point, transfer, user, id, error);
    }
}

void CallGui(Session& session, uint8_t what, uint8_t first, uint8_t second)
{
    M& machine = *session.machine;
    const Handle user = (second & 0x40) ? Handle() : Pick(kUsers, first);
    switch (what) {
    case 0: machine.Start(); break;
    case 1: machine.GuiEventStartShowMyScreen(); break;
    case 2: machine.GuiEventStopShowMyScreen(); break;
    case 3: machine.GuiEventStartShowOtherScreen(user); break;
    case 4: machine.GuiEventAllowRemoteControl(user); break;
    case 5: machine.GuiEventDisallowRemoteControl(); break;
    case 6: machine.GuiShowScreenQuestionYes(second & 1, user); break;
    case 7: machine.GuiShowScreenQuestionNo(); break;
    case 8: machine.GuiEventPauseShowing(); break;
    case 9: machine.GuiEventResumeShowing(); break;
    case 10: machine.GuiEventStartUrlPush(std::string(first % 8, 'u')); break;
    case 11: machine.GuiEventStopUrlPush(); break;
    default: machine.UninitFsm(); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AdoptMainThread();
    Session session;
    session.machine->InitFsm();
    for (size_t at = 0; at + 3 <= size; at += 3) {
        const uint8_t what = data[at] % 28;
        if (what < kTransferEventIds) {
            RaiseEvent(session, events::kSendingRequested + what, data[at + 1], data[at + 2]);
        } else if (what < kTransferEventIds + kGuiOperations) {
            CallGui(session, what - kTransferEventIds, data[at + 1], data[at + 2]);
        } else {
            session.facade.SetResult(Pick(kOperations, data[at + 1]),
                                     (data[at + 2] & 1) ? hx::vuror_NotImplemented : hx::NoError);
        }
        session.DrainPool();
        if (!session.StatesOfTheTables()) {
            __builtin_trap();
        }
    }
    // What the grant jobs queued for the main thread.
    platform::EventQueue::Main().RunUntilIdle();
    return 0;
}
