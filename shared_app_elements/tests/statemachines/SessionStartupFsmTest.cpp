// The session start-up machine over the fake facade, the recording core and
// recording accessors: creating and entering a session, the error and leave
// transitions, the idle entry, the element callbacks, the failure reports
// and log lines, and the initial-text reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "statemachines/AllUsersFsmForStandard.h"
#include "facade/EventIds.h"
#include "facade/GlobalProperties.h"
#include "statemachines/InSessionFsmForMeeting.h"
#include "LogCapture.h"
#include "statemachines/SessionStartupFsmForStandard.h"
#include "TextPattern.h"
#include "support/StateMachineDoubles.h"

namespace events = varno::events;

namespace {

using shared_test::HandingFacade;
using shared_test::HandleWords;
using varno::Handle;
using StartupMachine = SessionStartupFsmForStandard<InSessionFsmForMeeting, AllUsersFsmForStandard>;
using Element = InSessionFsmForMeeting::SessionElementType;

const Handle kOwnUser{0x01000000u, 7};
const Handle kPeerUser{0x01000000u, 9};
const Handle kServer;

// The service points a joined session has, as the server describes them.
struct FoundServicePoint {
    const char* name;
    varno::ServiceTypeId type;
    Element element;
};
const FoundServicePoint kFoundServicePoints[] = {
    {"EntranceScreen", 1, InSessionFsmForMeeting::EntranceScreen},
    {"AnyDesktopName", 1, InSessionFsmForMeeting::DesktopServicePoint},
    {"Session_RTSP", 3, InSessionFsmForMeeting::RemoteControlServicePoint},
    {"Session_PTSP", 4, InSessionFsmForMeeting::PointerMouseServicePoint},
    {"Session_FTSP", 7, InSessionFsmForMeeting::FileTransferServicePoint},
    {"Session_CTSP", 5, InSessionFsmForMeeting::ClipboardServicePoint},
    {"Session_VTSP", 8, InSessionFsmForMeeting::VoiceServicePoint},
    {"Session_XTSP", 10, InSessionFsmForMeeting::XmlServicePoint},
};

class SessionStartupFsmTest : public ::testing::Test {
protected:
    SessionStartupFsmTest()
    {
        mCore.mOnSessionStart = [this] { mMachine->SessionStartupStateMachine(SessionStartupEvent_StartActionDone); };
        mCore.mOnSessionEnd = [this] { mMachine->SessionStartupStateMachine(SessionStartupEvent_EndActionDone); };
        mCore.mStore.SetPropertyAsString(al::GlobalProperties::misc_settings::PauseScreenNamePn, "StandardPauseScreen",
                                         true);
        mMachine->mCreateEntranceRoom = true;
        EXPECT_TRUE(mMachine->InitFsm());
    }
    ~SessionStartupFsmTest() override { mMachine->UninitFsm(); }

    hx::ErrorID Feed(int32_t event) { return mMachine->SessionStartupStateMachine(SessionStartupEvents(event)); }
    int32_t State() const { return mMachine->GetStartupState(); }
    void Connection(Handle handle, varno::EventId id, hx::ErrorID error = hx::NoError)
    {
        mFacade.RaiseSingleHandle(handle, id, error);
    }
    void Idle()
    {
        Feed(SessionStartupEvent_Start);
        ASSERT_EQ(State(), StartupMachine::State_Idle);
    }
    // From idle through the create request to the initialisation, the rooms
    // created.
    void ToInitializingCreated()
    {
        Idle();
        Feed(SessionStartupEvent_CreateSession);
        Connection(kServer, events::kDetectionDone);
        Connection(kOwnUser, events::kSessionCreated);
        ASSERT_EQ(State(), StartupMachine::State_InitializingCreated);
    }
    // ... and every element created and confirmed.
    void ToInSessionCreated()
    {
        ToInitializingCreated();
        Connection(mMachine->GetSessionElement(InSessionFsmForMeeting::EntranceRoom), events::kRoomCreated);
        Connection(mMachine->GetSessionElement(InSessionFsmForMeeting::SessionRoom), events::kRoomCreated);
        for (int element = InSessionFsmForMeeting::EntranceScreen; element <= InSessionFsmForMeeting::XmlServicePoint;
             ++element) {
            if (element != InSessionFsmForMeeting::SessionRoom) {
                Connection(mMachine->GetSessionElement(Element(element)), events::kServicePointCreated);
            }
        }
        ASSERT_EQ(State(), StartupMachine::State_InSession);
    }
    void ToInitializingEntered()
    {
        Idle();
        Feed(SessionStartupEvent_EnterSession);
        Connection(kServer, events::kDetectionDone);
        Connection(kOwnUser, events::kSessionEntered);
        ASSERT_EQ(State(), StartupMachine::State_InitializingEntered);
    }
    // The session room's record naming the eight service points 21 to 28.
    void AnswerSessionRoom(Handle sessionRoom)
    {
        varno::RoomInformation room;
        room.mRoom = sessionRoom;
        room.mName = "SessionRoom";
        for (uint32_t n = 1; n <= 8; ++n) {
            room.mServicePoints.push_back(HandingFacade::ServicePoint(20 + n));
        }
        mFacade.RaiseRoomInformation(sessionRoom, room, events::kRoomInformation, hx::NoError);
    }
    // ... and their records, one of each kind; before runs ahead of each.
    void AnswerServicePoints(const std::function<void(const FoundServicePoint&)>& before = {})
    {
        uint32_t n = 0;
        for (const FoundServicePoint& found : kFoundServicePoints) {
            if (before) {
                before(found);
            }
            varno::ServicePointInformation info;
            info.mServicePoint = HandingFacade::ServicePoint(20 + ++n);
            info.mName = found.name;
            info.mServiceType = found.type;
            mFacade.RaiseServicePointInformation(info.mServicePoint, info, events::kServicePointInformation,
                                                 hx::NoError);
        }
    }
    size_t CoreCount(const std::string& operation) const
    {
        const std::vector<std::string> calls = mCore.Operations();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), operation));
    }
    size_t Reports() const
    {
        size_t count = 0;
        for (const std::string& call : mCore.Operations()) {
            count += call.rfind("HandleError(", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    shared_test::MainLoopOnThisThread mLoop;
    shared_test::OrderedRecord mRecord;
    HandingFacade mFacade;
    shared_test::MachineCore mCore{mFacade};
    hx::smart_ptr::Ptr<shared_test::RecordingSessionState> mSession{new shared_test::RecordingSessionState(mRecord)};
    std::unique_ptr<StartupMachine> mMachine{
        new StartupMachine(mFacade, mCore, *mSession, "EntranceScreen", 4, 86400, true, true, true)};
};

TEST_F(SessionStartupFsmTest, InitRegistersTheCallbacksInOrderAndSetsTheTemplateTags)
{
    std::vector<std::string> registrations;
    std::vector<std::string> tags;
    for (const auto& call : mFacade.Calls()) {
        if (call.operation.find("Register") != std::string::npos) {
            registrations.push_back(call.operation + "(" + call.arguments.substr(0, call.arguments.find(',')) + ")");
        } else if (call.operation == "SetPropertyAsString") {
            tags.push_back(call.arguments);
        }
    }
    ASSERT_GE(registrations.size(), 14u);
    EXPECT_EQ(registrations[0].rfind("SessionManagement_RegisterProxyLoginRequestEventHandler", 0), 0u);
    const auto call = [](const std::string& name, varno::EventId id) {
        return name + "(" + std::to_string(id) + ")";
    };
    const std::string plain = "RegisterEventHandler";
    const std::vector<std::string> expected = {
        call(plain, events::kSessionCreated),
        call(plain, events::kSessionClosed),
        call(plain, events::kSessionEntered),
        call(plain, events::kSessionLeft),
        call(plain, events::kDetectionDone),
        call(plain, events::kSessionPasswordRequested),
        call(plain, events::kEncryptionKeyRequested),
        call("RegisterMemoryBlockEventHandler", events::kInitialText),
        call(plain, events::kRoomEvent),
        call(plain, events::kRoomCreated),
        call(plain, events::kServicePointCreated),
        call(plain, events::kServicePointEvent),
        call("SessionManagement_RegisterSessionInformationEventHandler", events::kSessionInformation),
        call("RoomManagement_RegisterRoomInformationEventHandler", events::kRoomInformation),
        call("ServicePointManagement_RegisterServicePointInformationEventHandler", events::kServicePointInformation)};
    EXPECT_EQ(std::vector<std::string>(registrations.begin() + 1, registrations.begin() + 16), expected);
    ASSERT_GE(tags.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 5),
              (std::vector<std::string>{"special:template_data_tags:$(custom_data_1),-",
                                        "special:template_data_tags:$(session_id),-",
                                        "special:template_data_tags:$(session_password),-",
                                        "special:template_data_tags:$(user_name),-",
                                        "special:template_data_tags:$(showing_user_name),-"}));
    // The user machines' handlers come with it; a second init is refused.
    EXPECT_TRUE(mFacade.IsRegistered(events::kAllUsers));
    EXPECT_FALSE(mMachine->InitFsm());
    EXPECT_TRUE(mMachine->UninitFsm());
    for (varno::EventId id :
         {events::kSessionCreated, events::kDetectionDone, events::kEncryptionKeyRequested, events::kRoomCreated,
          events::kServicePointEvent, events::kSessionInformation, events::kRoomInformation,
          events::kServicePointInformation, events::kAllUsers, events::kInitialText}) {
        EXPECT_FALSE(mFacade.IsRegistered(id)) << id;
    }
    EXPECT_TRUE(mMachine->InitFsm());
}

TEST_F(SessionStartupFsmTest, FakeThisIsTheMachineThatRanInitLast)
{
    EXPECT_EQ(StartupMachine::GetSetFakeThis(nullptr), mMachine.get());
    {
        shared_test::FakeFacade other;
        StartupMachine second(other, mCore, *mSession, "EntranceScreen", 4, 86400, true, true, true);
        EXPECT_EQ(StartupMachine::GetSetFakeThis(nullptr), mMachine.get());
        EXPECT_TRUE(second.InitFsm());
        EXPECT_EQ(StartupMachine::GetSetFakeThis(nullptr), &second);
        second.UninitFsm();
    }
    // A machine that is gone is not handed out.
    EXPECT_EQ(StartupMachine::GetSetFakeThis(nullptr), nullptr);
    EXPECT_EQ(StartupMachine::GetSetFakeThis(mMachine.get()), mMachine.get());
}

TEST(SessionStartupFakeThisTest, IsNullBeforeAnyInit)
{
    EXPECT_EQ(StartupMachine::GetSetFakeThis(nullptr), nullptr);
}

TEST_F(SessionStartupFsmTest, CreatingBuildsTheRoomsAndServicePointsAndEntersTheSession)
{
    Idle();
    mRecord.Clear();
    Feed(SessionStartupEvent_CreateSession);
    EXPECT_EQ(State(), StartupMachine::State_Creating);
    EXPECT_EQ(CoreCount("DoSessionStartGuiAction"), 1u);
    EXPECT_EQ(mFacade.CountOf("SessionManagement_CreateSession"), 1u);
    Connection(kServer, events::kDetectionDone);
    EXPECT_EQ(State(), StartupMachine::State_CreateUnderWay);
    Connection(kOwnUser, events::kSessionCreated);
    EXPECT_EQ(State(), StartupMachine::State_InitializingCreated);
    EXPECT_EQ(mMachine->GetSessionElement(InSessionFsmForMeeting::EntranceRoom), HandingFacade::Room(1));
    EXPECT_EQ(mMachine->GetSessionElement(InSessionFsmForMeeting::SessionRoom), HandingFacade::Room(2));
    Connection(HandingFacade::Room(1), events::kRoomCreated);
    Connection(HandingFacade::Room(2), events::kRoomCreated);
    // The entrance screen first, then the session room's seven.
    const std::vector<Element> created = {
        InSessionFsmForMeeting::EntranceScreen,           InSessionFsmForMeeting::DesktopServicePoint,
        InSessionFsmForMeeting::RemoteControlServicePoint, InSessionFsmForMeeting::PointerMouseServicePoint,
        InSessionFsmForMeeting::FileTransferServicePoint,  InSessionFsmForMeeting::ClipboardServicePoint,
        InSessionFsmForMeeting::VoiceServicePoint,         InSessionFsmForMeeting::XmlServicePoint};
    for (uint32_t n = 1; n <= 8; ++n) {
        EXPECT_EQ(mMachine->GetSessionElement(created[n - 1]), HandingFacade::ServicePoint(n)) << n;
    }
    std::vector<std::string> servicePoints;
    for (const auto& call : mFacade.Calls()) {
        if (call.operation == "ServicePointManagement_CreateServicePoint") {
            servicePoints.push_back(call.arguments);
        }
    }
    const std::string room1 = HandleWords(HandingFacade::Room(1));
    const std::string room2 = HandleWords(HandingFacade::Room(2));
    EXPECT_EQ(servicePoints,
              (std::vector<std::string>{room1 + ",EntranceScreen,1,out", room2 + ",StandardPauseScreen,1,out",
                                        room2 + ",Session_RTSP,3,out", room2 + ",Session_PTSP,4,out",
                                        room2 + ",Session_FTSP,7,out", room2 + ",Session_CTSP,5,out",
                                        room2 + ",Session_VTSP,8,out", room2 + ",Session_XTSP,10,out"}));
    for (uint32_t n = 1; n <= 8; ++n) {
        EXPECT_EQ(State(), StartupMachine::State_InitializingCreated) << n;
        Connection(HandingFacade::ServicePoint(n), events::kServicePointCreated);
    }
    EXPECT_EQ(State(), StartupMachine::State_InSession);
    EXPECT_EQ(mSession->States(), (std::vector<int>{203, 205, 209, 212}));
    EXPECT_EQ(CoreCount("OnEnteringSession"), 1u);
    EXPECT_EQ(CoreCount("OnEnteredSession"), 1u);
    EXPECT_EQ(mRecord.CountOf("SetUserInfo(" + HandleWords(kOwnUser) + ",)"), 1u);
    EXPECT_EQ(mSession->GetUserStateAccessor()->GetLocalUserHandle(), kOwnUser);
    EXPECT_EQ(mMachine->GetFollowedUsers(), std::vector<Handle>{kOwnUser});
    EXPECT_EQ(mMachine->mOwnUser.mUserNumber, 0u);
    EXPECT_EQ(mMachine->mOwnUser.mUserSessionIndex, 0u);
    EXPECT_EQ(Reports(), 0u);
}

TEST_F(SessionStartupFsmTest, EnteringFindsTheElementsByNameAndTheDesktopByType)
{
    mCore.mStore.SetPropertyAsString(al::GlobalProperties::private_settings::EncryptionKeyPn, "key", true);
    ToInitializingEntered();
    EXPECT_EQ(mMachine->mOwnUser.mUserNumber, 0xFFFFFFFFu);
    EXPECT_EQ(mMachine->mOwnUser.mUserSessionIndex, 0xFFFFFFFFu);
    EXPECT_EQ(mSession->States(), (std::vector<int>{202, 203, 206, 209}));
    EXPECT_EQ(mFacade.CountOf("SessionManagement_QuerySessionInformation"), 1u);
    const Handle entrance = HandingFacade::Room(11);
    const Handle sessionRoom = HandingFacade::Room(12);
    varno::SessionInformation session;
    session.mSessionId = "123456";
    session.mRooms = {entrance, sessionRoom};
    mFacade.RaiseSessionInformation(session, events::kSessionInformation, hx::NoError);
    EXPECT_EQ(mSession->GetAccessId(), "123456");
    EXPECT_EQ(mFacade.CountOf("RoomManagement_QueryRoomInformation"), 2u);
    varno::RoomInformation room;
    room.mRoom = entrance;
    room.mName = "EntranceRoom";
    mFacade.RaiseRoomInformation(entrance, room, events::kRoomInformation, hx::NoError);
    AnswerSessionRoom(sessionRoom);
    EXPECT_EQ(mFacade.CountOf("ServicePointManagement_QueryServicePointInformation"), 8u);
    AnswerServicePoints([this](const FoundServicePoint& found) {
        EXPECT_EQ(State(), StartupMachine::State_InitializingEntered) << found.name;
    });
    EXPECT_EQ(State(), StartupMachine::State_InSession);
    EXPECT_EQ(mMachine->GetSessionElement(InSessionFsmForMeeting::EntranceRoom), entrance);
    EXPECT_EQ(mMachine->GetSessionElement(InSessionFsmForMeeting::SessionRoom), sessionRoom);
    uint32_t n = 0;
    for (const FoundServicePoint& found : kFoundServicePoints) {
        EXPECT_EQ(mMachine->GetSessionElement(found.element), HandingFacade::ServicePoint(20 + ++n)) << found.name;
    }
    std::vector<std::string> properties;
    for (const auto& call : mFacade.Calls()) {
        if (call.operation == "SetPropertyAsString" && call.arguments.find(",-") == std::string::npos) {
            properties.push_back(call.arguments);
        }
    }
    EXPECT_EQ(properties, (std::vector<std::string>{"special:template_data_tags:$(session_id),123456",
                                                    "special:template_data_tags:$(session_password),key"}));
}

TEST_F(SessionStartupFsmTest, ARoomTheSessionRecordRepeatsIsQueriedOnce)
{
    ToInitializingEntered();
    const Handle entrance = HandingFacade::Room(11);
    const Handle sessionRoom = HandingFacade::Room(12);
    varno::SessionInformation session;
    session.mSessionId = "123456";
    session.mRooms.assign(32767, entrance);
    session.mRooms.insert(session.mRooms.begin() + 5, sessionRoom);
    session.mRooms.push_back(sessionRoom);
    mFacade.RaiseSessionInformation(session, events::kSessionInformation, hx::NoError);
    EXPECT_EQ(mFacade.CountOf("RoomManagement_QueryRoomInformation"), 2u);
}

TEST_F(SessionStartupFsmTest, ServicePointsWithUsersStartTheirRoles)
{
    ToInitializingEntered();
    mSession->GetUserStateAccessor()->AddNewUser(kPeerUser);
    const Handle transfer{0x03000000u, 1};
    const Handle controlledTransfer{0x03000000u, 2};
    varno::ServicePointInformation desktop;
    desktop.mName = "StandardPauseScreen";
    desktop.mServiceType = 1;
    desktop.mSendingUsers = {kPeerUser};
    desktop.mSendingTransfers = {transfer};
    mFacade.RaiseServicePointInformation(desktop.mServicePoint, desktop, events::kServicePointInformation, hx::NoError);
    varno::ServicePointInformation control;
    control.mName = "Session_RTSP";
    control.mServiceType = 3;
    control.mSendingUsers = {kPeerUser};
    control.mSendingTransfers = {transfer};
    control.mReceivingUsers = {kOwnUser};
    control.mReceivingTransfers = {controlledTransfer};
    mFacade.RaiseServicePointInformation(control.mServicePoint, control, events::kServicePointInformation, hx::NoError);
    const std::string peer = HandleWords(kPeerUser);
    const std::string own = HandleWords(kOwnUser);
    const std::vector<std::string> entries = mRecord.Entries();
    for (const std::string& expected :
         {"ShowingStarted(" + peer + "," + HandleWords(transfer) + ")",
          "RemoteControllerStarted(" + peer + "," + HandleWords(transfer) + ")",
          "RemoteControlledStarted(" + own + "," + HandleWords(controlledTransfer) + ")"}) {
        EXPECT_NE(std::find(entries.begin(), entries.end(), expected), entries.end()) << expected;
    }
    EXPECT_EQ(CoreCount("OnUserStartedRemoteControlling(" + peer + ")"), 1u);
    EXPECT_EQ(CoreCount("OnUserStartedRemoteControlled(" + own + ")"), 1u);
}

// The start-up's answers come before the in-session monitors listen: a
// partner who starts showing in between is heard of by no event, so the
// desktop is asked once more when they do.
TEST_F(SessionStartupFsmTest, APartnerWhoStartsShowingBeforeTheMonitorsListenIsSeen)
{
    ToInitializingEntered();
    mSession->GetUserStateAccessor()->AddNewUser(kPeerUser);
    const Handle sessionRoom = HandingFacade::Room(12);
    varno::SessionInformation session;
    session.mSessionId = "123456";
    session.mRooms = {sessionRoom};
    mFacade.RaiseSessionInformation(session, events::kSessionInformation, hx::NoError);
    AnswerSessionRoom(sessionRoom);
    AnswerServicePoints();
    ASSERT_EQ(State(), StartupMachine::State_InSession);
    EXPECT_EQ(mMachine->GetState(), InSessionFsmForMeeting::State_NobodyShowing);
    const Handle desktopPoint = mMachine->GetSessionElement(InSessionFsmForMeeting::DesktopServicePoint);
    ASSERT_EQ(mFacade.CountOf("ServicePointManagement_QueryServicePointInformation"), 9u);
    const auto queries = [this] {
        std::vector<std::string> found;
        for (const auto& call : mFacade.Calls()) {
            if (call.operation == "ServicePointManagement_QueryServicePointInformation") {
                found.push_back(call.arguments);
            }
        }
        return found;
    };
    EXPECT_EQ(queries().back(), HandleWords(desktopPoint));

    const Handle transfer{0x05000000u, 3};
    const std::string started = "ShowingStarted(" + HandleWords(kPeerUser) + "," + HandleWords(transfer) + ")";
    varno::ServicePointInformation desktop;
    desktop.mServicePoint = desktopPoint;
    desktop.mName = "AnyDesktopName";
    desktop.mServiceType = 1;
    // My own showing and an answer without a transfer start nothing.
    desktop.mSendingUsers = {kOwnUser};
    desktop.mSendingTransfers = {Handle{0x05000000u, 4}};
    mFacade.RaiseServicePointInformation(desktopPoint, desktop, events::kServicePointInformation, hx::NoError);
    desktop.mSendingUsers = {kPeerUser};
    desktop.mSendingTransfers.clear();
    mFacade.RaiseServicePointInformation(desktopPoint, desktop, events::kServicePointInformation, hx::NoError);
    EXPECT_EQ(mMachine->GetState(), InSessionFsmForMeeting::State_NobodyShowing);

    desktop.mSendingTransfers = {transfer};
    mFacade.RaiseServicePointInformation(desktopPoint, desktop, events::kServicePointInformation, hx::NoError);
    EXPECT_EQ(mMachine->GetState(), InSessionFsmForMeeting::State_OtherShowing);
    EXPECT_EQ(mSession->GetDesktopSharingAccessor()->GetShowingUser(), kPeerUser);
    // The same sender again (its event came before the answer) is no second start.
    mFacade.RaiseServicePointInformation(desktopPoint, desktop, events::kServicePointInformation, hx::NoError);
    const std::vector<std::string> entries = mRecord.Entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), started), 1) << started;
    EXPECT_EQ(mMachine->GetState(), InSessionFsmForMeeting::State_OtherShowing);
}

TEST_F(SessionStartupFsmTest, ARoomOfAnotherNameIsIgnoredAndAnEmptySessionRoomReservesNothing)
{
    ToInitializingEntered();
    varno::RoomInformation room;
    room.mRoom = HandingFacade::Room(30);
    room.mName = "EntranceRoom2";
    room.mServicePoints = {HandingFacade::ServicePoint(30)};
    mFacade.RaiseRoomInformation(room.mRoom, room, events::kRoomInformation, hx::NoError);
    EXPECT_EQ(mMachine->GetSessionElement(InSessionFsmForMeeting::EntranceRoom), Handle());
    EXPECT_EQ(mMachine->GetSessionElement(InSessionFsmForMeeting::SessionRoom), Handle());
    EXPECT_EQ(mFacade.CountOf("ServicePointManagement_QueryServicePointInformation"), 0u);
    // Nothing is awaited: the first service-point answer, of no rule,
    // finds every element confirmed.
    room.mName = "SessionRoom";
    room.mServicePoints.clear();
    mFacade.RaiseRoomInformation(room.mRoom, room, events::kRoomInformation, hx::NoError);
    EXPECT_EQ(mMachine->GetSessionElement(InSessionFsmForMeeting::SessionRoom), room.mRoom);
    EXPECT_EQ(State(), StartupMachine::State_InitializingEntered);
    varno::ServicePointInformation info;
    info.mName = "Unknown";
    info.mServiceType = 9;
    mFacade.RaiseServicePointInformation(info.mServicePoint, info, events::kServicePointInformation, hx::NoError);
    EXPECT_EQ(State(), StartupMachine::State_InSession);
}

TEST_F(SessionStartupFsmTest, ConnectionEventsInTheRequestStates)
{
    // 114 registers the own user in 106 like 113; 113 in 107 is ignored.
    Idle();
    Feed(SessionStartupEvent_CreateSession);
    Connection(kServer, events::kDetectionDone);
    Connection(kOwnUser, events::kSessionEntered);
    EXPECT_EQ(State(), StartupMachine::State_InitializingCreated);
    EXPECT_EQ(mSession->GetUserStateAccessor()->GetLocalUserHandle(), kOwnUser);
    EXPECT_EQ(mMachine->GetFollowedUsers(), std::vector<Handle>{kOwnUser});
    Idle();
    Feed(SessionStartupEvent_EnterSession);
    Connection(kServer, events::kDetectionDone);
    EXPECT_EQ(State(), StartupMachine::State_EnterUnderWay);
    Connection(kOwnUser, events::kSessionCreated);
    EXPECT_EQ(State(), StartupMachine::State_EnterUnderWay);
    EXPECT_TRUE(mMachine->GetFollowedUsers().empty());
}

// The states in which an attempt waits for the server: the answer to the
// create or enter request, then the session's elements.
struct WaitingState {
    const char* name;
    int32_t state;
    // What ends the attempt when its wait runs out.
    hx::ErrorID timeout;
    bool building;
};

class AttemptEndTest : public SessionStartupFsmTest {
protected:
    static constexpr uint64_t kEnterWait = 5000;
    static constexpr uint64_t kElementsWait = 7000;

    AttemptEndTest()
    {
        mMachine->SetStartupClock([this] { return mNow; });
        mMachine->SetStartupWaits(kEnterWait, kElementsWait);
    }
    void CreateUnderWay()
    {
        Idle();
        Feed(SessionStartupEvent_CreateSession);
        Connection(kServer, events::kDetectionDone);
    }
    void EnterUnderWay()
    {
        Idle();
        Feed(SessionStartupEvent_EnterSession);
        Connection(kServer, events::kDetectionDone);
    }
    // Reaches the case's state with a fresh record; false when it was not reached.
    bool Reach(const WaitingState& c)
    {
        switch (c.state) {
        case StartupMachine::State_CreateUnderWay: CreateUnderWay(); break;
        case StartupMachine::State_EnterUnderWay: EnterUnderWay(); break;
        case StartupMachine::State_InitializingCreated: ToInitializingCreated(); break;
        default: ToInitializingEntered(); break;
        }
        mCore.Clear();
        mFacade.ClearCalls();
        mRecord.Clear();
        return State() == c.state;
    }
    void Advance(uint64_t ms)
    {
        mNow += ms;
        mMachine->CheckStartupWaits();
    }

    uint64_t mNow = 1000;
};

const WaitingState kWaitingStates[] = {
    {"create under way", StartupMachine::State_CreateUnderWay, hx::vuror_EnterNotAnswered, false},
    {"enter under way", StartupMachine::State_EnterUnderWay, hx::vuror_EnterNotAnswered, false},
    {"created session built", StartupMachine::State_InitializingCreated, hx::vuror_EnterNotAnswered, true},
    {"entered session found", StartupMachine::State_InitializingEntered, hx::vuror_SessionCreatorMissing, true},
};

TEST_F(AttemptEndTest, ALeaveWhileARequestIsAnsweredOrTheSessionIsBuiltEndsTheAttempt)
{
    for (const WaitingState& c : kWaitingStates) {
        ASSERT_TRUE(Reach(c)) << c.name;
        EXPECT_EQ(Feed(SessionStartupEvent_LeaveSession), hx::NoError) << c.name;
        EXPECT_EQ(State(), StartupMachine::State_Idle) << c.name;
        EXPECT_EQ(mFacade.CountOf("SessionManagement_ExitSession"), 1u) << c.name;
        EXPECT_EQ(CoreCount("OnLeavingSession"), c.building ? 1u : 0u) << c.name;
        EXPECT_EQ(CoreCount("OnLeftSession"), 1u) << c.name;
        EXPECT_EQ(Reports(), 0u) << c.name << ": the user's own leave is no error";
    }
}

TEST_F(AttemptEndTest, ALostConnectionEndsTheAttemptInEveryState)
{
    const struct {
        const char* name;
        varno::EventId id;
        hx::ErrorID error;
        hx::ErrorID reported;
    } losses[] = {
        {"disconnected with an error", events::kSessionLeft, hx::vuror_ConnectionClosed, hx::vuror_ConnectionClosed},
        {"disconnected", events::kSessionLeft, hx::NoError, hx::vuror_ConnectionClosed},
        {"closed", events::kSessionClosed, hx::NoError, hx::vuror_ConnectionClosed},
        {"closed by another", events::kSessionClosed, hx::vuror_CanceledByOtherUser, hx::vuror_CanceledByOtherUser},
    };
    for (const WaitingState& c : kWaitingStates) {
        for (const auto& loss : losses) {
            ASSERT_TRUE(Reach(c)) << c.name << ", " << loss.name;
            Connection(kServer, loss.id, loss.error);
            EXPECT_EQ(State(), StartupMachine::State_Idle) << c.name << ", " << loss.name;
            EXPECT_EQ(CoreCount("HandleError(" + std::to_string(loss.reported) + ",131072,32869,0)"), 1u)
                << c.name << ", " << loss.name;
            EXPECT_EQ(CoreCount("OnLeftSession"), 1u) << c.name << ", " << loss.name;
        }
    }
}

TEST_F(AttemptEndTest, AWaitThatRunsOutEndsTheAttemptWithAnErrorTheUserSees)
{
    for (const WaitingState& c : kWaitingStates) {
        ASSERT_TRUE(Reach(c)) << c.name;
        const uint64_t wait = c.building ? kElementsWait : kEnterWait;
        hx::test::LogCapture log;
        Advance(wait - 1);
        EXPECT_EQ(State(), c.state) << c.name;
        Advance(1);
        EXPECT_EQ(State(), StartupMachine::State_Idle) << c.name;
        EXPECT_EQ(mFacade.CountOf("SessionManagement_ExitSession"), 1u) << c.name << ": the connection is closed";
        EXPECT_EQ(CoreCount("OnLeavingSession"), c.building ? 1u : 0u) << c.name;
        EXPECT_EQ(CoreCount("HandleError(" + std::to_string(c.timeout) + ",131072,32869,0)"), 1u) << c.name;
        EXPECT_EQ(mRecord.CountOf("ErrorEvent(" + std::to_string(c.timeout) +
                                  ",true,false,Session startup state machine error)"),
                  1u)
            << c.name;
        EXPECT_EQ(log.count(), 1) << c.name;
        // Ended: no second report.
        Advance(wait);
        EXPECT_EQ(Reports(), 1u) << c.name;
    }
}

TEST_F(AttemptEndTest, EachStateHasItsOwnWait)
{
    // The answer came just before the enter wait ran out: the elements'
    // wait starts afresh.
    EnterUnderWay();
    Advance(kEnterWait - 1);
    Connection(kOwnUser, events::kSessionEntered);
    ASSERT_EQ(State(), StartupMachine::State_InitializingEntered);
    Advance(kElementsWait - 1);
    EXPECT_EQ(State(), StartupMachine::State_InitializingEntered);
    Advance(1);
    EXPECT_EQ(State(), StartupMachine::State_Idle);
    // In the session nothing is waited for.
    ToInSessionCreated();
    Advance(10 * kElementsWait);
    EXPECT_EQ(State(), StartupMachine::State_InSession);
}

TEST_F(AttemptEndTest, TheEnterWaitRestsWhileTheUserIsAsked)
{
    const struct {
        const char* name;
        std::function<void()> ask;
    } questions[] = {
        {"password", [this] { Connection(kServer, events::kEncryptionKeyRequested, hx::vuror_WrongEncryptionKey); }},
        {"proxy login", [this] { mFacade.RaiseProxyLoginRequest(varno::ProxyLoginSettings()); }},
    };
    for (const auto& q : questions) {
        EnterUnderWay();
        Advance(kEnterWait / 2);
        q.ask();
        Advance(10 * kEnterWait);
        EXPECT_EQ(State(), StartupMachine::State_EnterUnderWay) << q.name;
        // The answer starts the wait again.
        Feed(SessionStartupEvent_QuestionAnswered);
        Advance(kEnterWait - 1);
        EXPECT_EQ(State(), StartupMachine::State_EnterUnderWay) << q.name;
        Advance(1);
        EXPECT_EQ(State(), StartupMachine::State_Idle) << q.name;
    }
}

TEST_F(SessionStartupFsmTest, AnErrorWhileTheRoomsAreBuiltClosesWithoutACloseRequestAndReportsOnce)
{
    mCore.mOnSessionEnd = nullptr;
    ToInitializingCreated();
    mRecord.Clear();
    Connection(HandingFacade::Room(1), events::kRoomCreated, hx::vuror_RoomCreationFailed);
    EXPECT_EQ(State(), StartupMachine::State_Ended);
    EXPECT_EQ(mMachine->mLastError, hx::vuror_RoomCreationFailed);
    EXPECT_EQ(mSession->States(), std::vector<int>{211});
    EXPECT_EQ(mFacade.CountOf("SessionManagement_CloseSession"), 0u);
    EXPECT_EQ(CoreCount("OnLeavingSession"), 1u);
    EXPECT_EQ(CoreCount("DoSessionEndGuiAction"), 1u);
    EXPECT_EQ(Reports(), 1u);
    EXPECT_EQ(CoreCount("HandleError(7,131072,32869,0)"), 1u);
    EXPECT_EQ(mRecord.CountOf("ErrorEvent(7,true,false,Session startup state machine error)"), 1u);
    // The end action done: back to idle.
    Feed(SessionStartupEvent_EndActionDone);
    EXPECT_EQ(State(), StartupMachine::State_Idle);
}

TEST_F(SessionStartupFsmTest, OnlyAnIdleEntryAfterASessionOrRequestReportsTheSessionLeft)
{
    Idle();
    EXPECT_EQ(CoreCount("OnLeftSession"), 0u);
    EXPECT_EQ(mSession->States(), std::vector<int>{202});
    for (const char* text : {"SetAccessId()", "SetSessionLink()", "SetDetailLogLocation()", "SetDetailLogAsXML()",
                             "RemoveAllUsers"}) {
        EXPECT_EQ(mRecord.CountOf(text), 1u) << text;
    }
    Feed(SessionStartupEvent_EnterSession);
    EXPECT_EQ(State(), StartupMachine::State_Entering);
    Connection(kServer, events::kSessionEntered, hx::vuror_WrongSessionPassword);
    EXPECT_EQ(State(), StartupMachine::State_Idle);
    EXPECT_EQ(CoreCount("OnLeftSession"), 1u);
    EXPECT_EQ(Reports(), 1u);
    EXPECT_EQ(CoreCount("HandleError(45,131072,32869,0)"), 1u);
}

TEST_F(SessionStartupFsmTest, TheIdleEntryEndsShowingAndControlAndSkipsTheUpdateWhileClosing)
{
    Idle();
    DesktopSharingAccessorInterface& desktop = *mSession->GetDesktopSharingAccessor();
    varno::UserInformation* peer = new varno::UserInformation();
    peer->mUserHandle = kPeerUser;
    DesktopSharingAccessorInterface::UserInfoPtr record(peer);
    desktop.ShowingStarted(record, Handle{0x03000000u, 1});
    desktop.RemoteControllerStarted(record, Handle{0x03000000u, 2});
    mRecord.Clear();
    mCore.mClosing = true;
    const size_t updates = CoreCount("DoUpdateGui");
    Feed(SessionStartupEvent_Start);
    EXPECT_EQ(mRecord.CountOf("ShowingStopped"), 1u);
    EXPECT_EQ(mRecord.CountOf("RemoteControllingStopped"), 1u);
    EXPECT_EQ(CoreCount("DoUpdateGui"), updates);
    EXPECT_EQ(CoreCount("OnLeftSession"), 1u);
}

TEST_F(SessionStartupFsmTest, LeavingAndClosingFromTheSession)
{
    const struct {
        const char* name;
        int32_t event;
        varno::EventId connection;
        hx::ErrorID error;
        const char* request;
    } cases[] = {
        {"leave, then disconnected", SessionStartupEvent_LeaveSession, events::kSessionLeft, hx::NoError,
         "SessionManagement_ExitSession"},
        {"leave, then closed", SessionStartupEvent_LeaveSession, events::kSessionClosed, hx::NoError,
         "SessionManagement_ExitSession"},
        {"closed by the server", 0, events::kSessionClosed, hx::NoError, nullptr},
        {"disconnected", 0, events::kSessionLeft, hx::NoError, nullptr},
        {"an error", 0, events::kSessionLeft, hx::vuror_ConnectionClosed, nullptr},
    };
    for (const auto& c : cases) {
        ToInSessionCreated();
        mFacade.ClearCalls();
        const size_t leaving = CoreCount("OnLeavingSession");
        const size_t left = CoreCount("OnLeftSession");
        if (c.event != 0) {
            Feed(c.event);
            EXPECT_EQ(State(), StartupMachine::State_Leaving) << c.name;
        }
        Connection(kServer, c.connection, c.error);
        EXPECT_EQ(State(), StartupMachine::State_Idle) << c.name;
        EXPECT_EQ(CoreCount("OnLeavingSession"), leaving + 1) << c.name;
        EXPECT_EQ(CoreCount("OnLeftSession"), left + 1) << c.name;
        EXPECT_EQ(mFacade.CountOf("SessionManagement_ExitSession"), c.request ? 1u : 0u) << c.name;
    }
    EXPECT_EQ(Reports(), 1u);
}

TEST_F(SessionStartupFsmTest, ALeaveBeforeTheRequestIsUnderWayExitsOrCloses)
{
    Idle();
    Feed(SessionStartupEvent_EnterSession);
    Feed(SessionStartupEvent_LeaveSession);
    EXPECT_EQ(mFacade.CountOf("SessionManagement_ExitSession"), 1u);
    EXPECT_EQ(State(), StartupMachine::State_Idle);
    Feed(SessionStartupEvent_CreateSession);
    mFacade.SetResult("SessionManagement_CloseSession", hx::vuror_ConnectionClosed);
    EXPECT_EQ(Feed(SessionStartupEvent_LeaveSession), hx::vuror_ConnectionClosed);
    EXPECT_EQ(mFacade.CountOf("SessionManagement_CloseSession"), 1u);
    EXPECT_EQ(Reports(), 1u);
}

TEST_F(SessionStartupFsmTest, ARefusedRequestIsReportedAndLeavesTheMachineInItsRequestState)
{
    Idle();
    mFacade.SetResult("SessionManagement_EnterSession", hx::vuror_InvalidServerSpecified);
    EXPECT_EQ(Feed(SessionStartupEvent_EnterSession), hx::vuror_InvalidServerSpecified);
    EXPECT_EQ(State(), StartupMachine::State_Entering);
    EXPECT_EQ(Reports(), 1u);
}

TEST_F(SessionStartupFsmTest, TheConnectionSettingsComeFromTheConfiguration)
{
    using Connection = al::GlobalProperties::connection_settings;
    mCore.mStore.SetPropertyAsInt(Connection::UseAutoDetectionPn, 1, true);
    Idle();
    Feed(SessionStartupEvent_EnterSession);
    EXPECT_TRUE(mMachine->mConnectionSettings.mAutoDetect);
    varno::ConnectionSettings settings{};
    mMachine->InitConnectionSettingsFromProperties(settings);
    EXPECT_TRUE(settings.mDirectConnection);
    mCore.mStore.SetPropertyAsInt(Connection::UseProxyConnectionPn, 1, true);
    mCore.mStore.SetPropertyAsString(Connection::ProxyAddressPn, "proxy.example", true);
    mCore.mStore.SetPropertyAsString(Connection::ProxyPortPn, "8080", true);
    settings.mAutoDetect = true;
    mMachine->InitConnectionSettingsFromProperties(settings);
    EXPECT_FALSE(settings.mDirectConnection);
    EXPECT_EQ(settings.mProxyAddress, "proxy.example");
    EXPECT_EQ(settings.mProxyPort, "8080");
    EXPECT_TRUE(settings.mAutoDetect);
}

TEST_F(SessionStartupFsmTest, EventTwoChangesNothingAndEventOneAlwaysGoesToIdle)
{
    for (int round = 0; round < 2; ++round) {
        if (round == 0) {
            ToInitializingCreated();
        } else {
            ToInSessionCreated();
        }
        const int32_t state = State();
        const size_t calls = mFacade.Calls().size();
        EXPECT_EQ(Feed(SessionStartupEvent_None), hx::NoError);
        EXPECT_EQ(State(), state);
        EXPECT_EQ(mFacade.Calls().size(), calls);
        const size_t idle = mRecord.CountOf("RemoveAllUsers");
        Feed(SessionStartupEvent_Start);
        EXPECT_EQ(State(), StartupMachine::State_Idle);
        EXPECT_EQ(mRecord.CountOf("RemoveAllUsers"), idle + 1);
    }
}

TEST_F(SessionStartupFsmTest, TheProxyLoginAndKeyRequestsReachTheUser)
{
    varno::ProxyLoginSettings settings;
    settings.mProxyName = "proxy";
    settings.mProxyLogin = "login";
    mFacade.RaiseProxyLoginRequest(settings);
    ASSERT_EQ(mCore.ProxyRecords().size(), 1u);
    EXPECT_EQ(mCore.ProxyRecords()[0].mProxyLogin, "login");
    Connection(kServer, events::kEncryptionKeyRequested, hx::vuror_WrongEncryptionKey);
    EXPECT_EQ(CoreCount("DoAskSessionPassword(false)"), 1u);
    // An error with kSessionPasswordRequested and a kEncryptionKeyRequested without one are ignored.
    Connection(kServer, events::kSessionPasswordRequested, hx::vuror_ConnectionClosed);
    Connection(kServer, events::kEncryptionKeyRequested);
    EXPECT_EQ(CoreCount("DoAskSessionPassword(false)"), 1u);
    EXPECT_EQ(mMachine->mLastError, hx::NoError);
}

// The machine's four error lines, after the position prefix.
TEST_F(SessionStartupFsmTest, TheErrorLinesNameTheErrorAndTheHandle)
{
    hx::test::LogCapture log;
    Feed(SessionStartupEvent_CreateSession);
    mFacade.RaiseSessionInformation(varno::SessionInformation(), events::kSessionInformation,
                                    hx::vuror_ConnectionClosed);
    mFacade.RaiseRoomInformation(Handle{0x0500ABCDu, 0x12u}, varno::RoomInformation(), events::kRoomInformation,
                                 hx::vuror_InvalidHandle);
    mFacade.RaiseServicePointInformation(Handle{0x06000001u, 0xFFFFFFFFu}, varno::ServicePointInformation(),
                                         events::kServicePointInformation, hx::vuror_TooManyServicepoints);
    // Other ids with an error write nothing.
    mFacade.RaiseSessionInformation(varno::SessionInformation(), events::kRoomCreated, hx::vuror_ConnectionClosed);
    const std::vector<std::string> lines = log.lines();
    const std::vector<std::pair<int, std::string>> expected = {
        {2003, " got the message 102 in state State_Invalid!!"},
        {876, "got error vuror_ConnectionClosed while querying session info."},
        {944, "got error vuror_InvalidHandle while querying room info for room 0x0500abcd00000012"},
        {997, "got error vuror_TooManyServicepoints while querying servicepoint info for servicepoint "
              "0x06000001ffffffff"},
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const hx::test::TextPattern position("shared_app_elements/src/SessionStartupFsmForStandard: " +
                                             std::to_string(expected[i].first) + ": P-T: \\$[0-9a-f]+-\\$[^ ]+ : ");
        std::vector<std::string> match;
        size_t at = 0;
        ASSERT_TRUE(position.Find(lines[i], match, &at)) << lines[i];
        EXPECT_EQ(lines[i].substr(at + match[0].size()), expected[i].second) << lines[i];
    }
    EXPECT_EQ(log.levels(), std::vector<int>(4, hx::LogError));
}

// ---- the initial text

struct InitTextCase {
    const char* name;
    std::string bytes;
    // The pushed address, when one is set.
    const char* push;
    // What the server's text injects, when anything.
    const char* inject;
    bool command;
};

std::string RemoteCommand(const std::string& rest)
{
    return std::string(StartupMachine::kRemoteCommandPrefix, StartupMachine::kRemoteCommandPrefixLength) + rest;
}

const InitTextCase kInitTexts[] = {
    {"an empty push address", "UrlPush:", "", nullptr, false},
    {"a web page", "UrlPush:https://a.example/", "https://a.example/", nullptr, false},
    {"a plain web page", "UrlPush:http://a.example/x", "http://a.example/x", nullptr, false},
    {"a script address", "UrlPush:javascript:x", nullptr, nullptr, false},
    {"a file address", "UrlPush:file:///etc/passwd", nullptr, nullptr, false},
    {"a zero byte inside", std::string("conn\0ect", 8), nullptr, "conn", false},
    {"no zero byte before the end", "connect-string", nullptr, "connect-string", false},
    {"three arguments", RemoteCommand("remoteanswer\x01" "a\x01" "b\x01" "c"), nullptr, "c", true},
    {"two arguments", RemoteCommand("remoteanswer\x01" "a\x01" "b"), nullptr, nullptr, true},
    {"one empty argument", RemoteCommand("x\x01"), nullptr, nullptr, true},
    {"eighteen characters", "\x01RemoteComRequest\x11", nullptr, "\x01RemoteComRequest\x11", false},
};

class InitStringTest : public SessionStartupFsmTest {
protected:
    // The text in a block of exactly its bytes, so that a read past its end
    // is caught.
    void Raise(const std::string& bytes, Handle from)
    {
        std::unique_ptr<char[]> data(new char[bytes.size() + 1]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        const varno::MemoryBlock block(data.get(), static_cast<uint32_t>(bytes.size()), "");
        mFacade.RaiseMemoryBlock(from, Handle(), block, events::kInitialText, hx::NoError);
    }
    std::vector<std::string> Arguments(const std::string& operation) const
    {
        std::vector<std::string> arguments;
        for (const auto& call : mFacade.Calls()) {
            if (call.operation == operation) {
                arguments.push_back(call.arguments);
            }
        }
        return arguments;
    }
};

TEST_F(InitStringTest, OnlyTheServerInjectsAndOnlyWebPagesArePushed)
{
    // In state 100 the remote-command event is logged, which shows it.
    for (const InitTextCase& c : kInitTexts) {
        for (const Handle from : {kServer, kPeerUser}) {
            const bool server = from == kServer;
            const std::string who = std::string(c.name) + (server ? " from the server" : " from a participant");
            mFacade.ClearCalls();
            hx::test::LogCapture log;
            Raise(c.bytes, from);
            const std::vector<std::string> pushes = Arguments("SetPropertyAsString");
            const std::vector<std::string> injected = Arguments("InjectConnectionString");
            if (c.push != nullptr) {
                EXPECT_EQ(pushes, std::vector<std::string>{std::string("InternalViewerSimpleUrlPush,") + c.push})
                    << who;
            } else {
                EXPECT_TRUE(pushes.empty()) << who;
            }
            if (server && c.inject != nullptr) {
                EXPECT_EQ(injected, std::vector<std::string>{c.inject}) << who;
            } else {
                EXPECT_TRUE(injected.empty()) << who;
            }
            const bool commandSeen = log.Contains("got the message 124 in state State_Invalid!!");
            EXPECT_EQ(commandSeen, server && c.command) << who;
            // A refused text is logged once.
            const bool refused = c.push == nullptr && (!server || std::string(c.bytes).rfind("UrlPush:", 0) == 0);
            EXPECT_EQ(log.count(), (refused ? 1 : 0) + (commandSeen ? 1 : 0)) << who;
        }
    }
}

TEST_F(InitStringTest, TheRemoteCommandAndItsArgumentsAreKept)
{
    Idle();
    Raise(RemoteCommand("remoteanswer\x01" "a\x01" "b\x01" "c"), kServer);
    EXPECT_EQ(mMachine->GetRemoteCommand(), "remoteanswer");
    EXPECT_EQ(mMachine->GetRemoteArguments(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(State(), StartupMachine::State_Idle);
    Raise(RemoteCommand("x\x01"), kServer);
    EXPECT_EQ(mMachine->GetRemoteCommand(), "x");
    EXPECT_EQ(mMachine->GetRemoteArguments(), std::vector<std::string>{""});
    // A participant's text leaves the last command as it was.
    Raise(RemoteCommand("remoteanswer\x01" "1\x01" "2\x01" "3"), kPeerUser);
    EXPECT_EQ(mMachine->GetRemoteCommand(), "x");
}

TEST_F(InitStringTest, ARefusedTextIsLoggedEscaped)
{
    hx::test::LogCapture log;
    Raise("UrlPush:javascript:\nalert(1)", kPeerUser);
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("javascript:\\nalert(1)"), std::string::npos) << log.last();
    EXPECT_EQ(log.last().find('\n'), std::string::npos);
}

}  // namespace
