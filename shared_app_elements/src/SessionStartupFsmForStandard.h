#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "IRemotePropertiesInterface.h"
#include "Lockable.h"
#include "ProxyLoginSettings.h"
#include "ServicePointInformation.h"
#include "SessionRecords.h"
#include "UserInformation.h"
#include "reflection/Handle.h"

namespace varno {
class FlatInterfaceFacade;
}
class SessionStateAccessorInterface;
class VurorCoreInterface;
// Keeps a machine reachable for the events it re-posted, until it goes.
struct SessionStartupPostedHold;

// Events of the session start-up machine.
enum SessionStartupEvents : int32_t {
    SessionStartupEvent_Start = 1,
    SessionStartupEvent_None = 2,
    SessionStartupEvent_Entry = 4,
    SessionStartupEvent_StartActionDone = 101,
    SessionStartupEvent_CreateSession = 102,
    SessionStartupEvent_EnterSession = 103,
    SessionStartupEvent_LeaveSession = 104,
    SessionStartupEvent_EndActionDone = 106,
    SessionStartupEvent_RequestUnderWay = 112,
    SessionStartupEvent_SessionCreated = 113,
    SessionStartupEvent_SessionEntered = 114,
    SessionStartupEvent_SessionClosed = 115,
    SessionStartupEvent_Disconnected = 116,
    SessionStartupEvent_CreatedElementsConfirmed = 117,
    SessionStartupEvent_EnteredElementsConfirmed = 118,
    SessionStartupEvent_Error = 121,
    SessionStartupEvent_RemoteCommand = 124,
};

// Takes the client from idle into a session and back: asks the session
// component to create or enter a session, follows its connection-state
// events, registers the own user, builds or finds the session's rooms and
// service points and hands over to the in-session and user machines; on
// leave it exits or closes the session and cleans the observable state.
// Also the reader of the session's initial text.
// Threads: commands on the main thread, the start event and the leave at
// quit on the client-loop thread, the callbacks on the component thread.
// The recursive mStartupLock lets one event in at a time (a nested feed on
// the same thread passes) and guards every member of this layer and
// mLastError; it is taken before the in-session and user machines' locks,
// never while one of them is held. The component calls the single-handle
// callbacks under its registry lock, which the machine's own registrations
// take under mStartupLock: those events are re-posted to the component
// thread and run once the delivery has returned.
template <class InSessionType, class AllUsersType>
class SessionStartupFsmForStandard : public InSessionType, public AllUsersType, public IRemotePropertiesInterface {
public:
    enum StartupState : int32_t {
        State_Invalid = 100,
        State_Idle = 101,
        State_CreateRequested = 103,
        State_Entering = 104,
        State_Creating = 105,
        State_CreateUnderWay = 106,
        State_EnterUnderWay = 107,
        State_InitializingCreated = 110,
        State_InitializingEntered = 111,
        State_InSession = 113,
        State_Leaving = 114,
        State_Closing = 115,
        State_Ended = 116,
    };

    // The source position of the machine's error log lines.
    static constexpr char kLogSource[] = "shared_app_elements/src/SessionStartupFsmForStandard";
    // The remote-command prefix of an initial text: 0x01, the name, 0x11, 0x01.
    static constexpr char kRemoteCommandPrefix[] = "\x01RemoteComRequest\x11\x01";
    static constexpr size_t kRemoteCommandPrefixLength = 19;

    SessionStartupFsmForStandard(varno::FlatInterfaceFacade& facade, VurorCoreInterface& core,
                                 SessionStateAccessorInterface& sessionState, const std::string& entranceScreenName,
                                 int createParameter, int sessionTimeout, bool firstFlag, bool secondFlag,
                                 bool internalViewer);
    ~SessionStartupFsmForStandard() override;

    bool InitFsm();
    bool UninitFsm();
    hx::ErrorID SessionStartupStateMachine(SessionStartupEvents event);
    void InitConnectionSettingsFromProperties(varno::ConnectionSettings& settings);
    void CreateSessionServicepoints();

    bool IsRemoteSession() override { return false; }
    bool OnOverrideUserList(varno::FlatInterfaceFacade* facade, varno::Handle handle,
                            const std::vector<varno::Handle>& users, varno::EventId id, hx::ErrorID error) override;
    bool OnOverrideUserInformation(varno::FlatInterfaceFacade* facade, varno::Handle user,
                                   const varno::UserInformation& info, varno::EventId id, hx::ErrorID error) override;

    // Non-null: records and returns instance; null: the last one recorded.
    static SessionStartupFsmForStandard* GetSetFakeThis(SessionStartupFsmForStandard* instance);

    static void OnVurorProxyLoginEvent(varno::FlatInterfaceFacade* facade, const varno::ProxyLoginSettings& settings,
                                       void* machine);
    static void OnVurorConnectionStateEvent(varno::FlatInterfaceFacade* facade, varno::Handle handle,
                                            varno::EventId id, hx::ErrorID error, void* machine);
    static void OnInitString(varno::FlatInterfaceFacade* facade, varno::Handle from, varno::Handle to,
                             const varno::MemoryBlock& block, varno::EventId id, hx::ErrorID error, void* machine);
    static void OnVurorSessionElementEvent(varno::FlatInterfaceFacade* facade, varno::Handle handle,
                                           varno::EventId id, hx::ErrorID error, void* machine);
    static void OnVurorSessionInformation(varno::FlatInterfaceFacade* facade, const varno::SessionInformation& info,
                                          varno::EventId id, hx::ErrorID error, void* machine);
    static void OnVurorRoomInformation(varno::FlatInterfaceFacade* facade, varno::Handle room,
                                       const varno::RoomInformation& info, varno::EventId id, hx::ErrorID error,
                                       void* machine);
    static void OnVurorServicePointInformation(varno::FlatInterfaceFacade* facade, varno::Handle servicePoint,
                                               const varno::ServicePointInformation& info, varno::EventId id,
                                               hx::ErrorID error, void* machine);

    // For the mediator and the tests.
    int32_t GetStartupState() const;
    std::string GetRemoteCommand() const;
    std::vector<std::string> GetRemoteArguments() const;

    varno::ConnectionSettings mConnectionSettings{};
    bool mCreateEntranceRoom = false;
    varno::SessionSettings mSessionSettings;
    varno::UserInformation mOwnUser;
    varno::FlatInterfaceFacade* mStartupFacade;
    SessionStateAccessorInterface* mStartupSessionState;
    VurorCoreInterface* mStartupCore;
    std::string mEntranceRoomName = "EntranceRoom";
    std::string mSessionRoomName = "SessionRoom";
    std::string mEntranceScreenName;
    std::string mPauseScreenName;
    std::string mServicePointNames[6] = {"Session_RTSP", "Session_PTSP", "Session_CTSP",
                                         "Session_FTSP", "Session_VTSP", "Session_XTSP"};
    int32_t mCreateParameter;
    bool mFirstIdle = true;
    int32_t mState = State_Invalid;
    std::string mRemoteCommand;
    std::vector<std::string> mRemoteArguments;

protected:
    // Kept from the constructor; nothing reads them.
    int32_t mSessionTimeout;
    bool mFirstFlag;
    bool mSecondFlag;

private:
    using Machine = SessionStartupFsmForStandard;

    // One feed under the lock; result is the call's result so far.
    void Feed(SessionStartupEvents event, hx::ErrorID& result);
    void GoTo(int32_t state, hx::ErrorID& result);
    void EntryAction(hx::ErrorID& result);
    void IdleEntry();
    void RequestEntry(bool create, hx::ErrorID& result);
    void RegisterOwnUser();
    void ReadConnectionFlag();
    void ReportFailure(hx::ErrorID result);

    // The callbacks' bodies, under the lock.
    void ConnectionStateEvent(varno::Handle handle, varno::EventId id, hx::ErrorID error);
    void InitString(varno::Handle from, const varno::MemoryBlock& block);
    void ReadRemoteCommand(const std::string& text);
    void SessionElementEvent(varno::Handle handle, varno::EventId id, hx::ErrorID error);
    void SessionInfoArrived(const varno::SessionInformation& info, varno::EventId id, hx::ErrorID error);
    void RoomInfoArrived(const varno::RoomInformation& info, varno::Handle room, varno::EventId id,
                         hx::ErrorID error);
    void ServicePointInfoArrived(const varno::ServicePointInformation& info, varno::Handle servicePoint,
                                 varno::EventId id, hx::ErrorID error);

    // Runs event on the component thread after the delivery that holds the
    // component's registry lock, or at once when no delivery is under way.
    template <class Event>
    static void AfterDelivery(varno::FlatInterfaceFacade* facade, Machine* machine, Event event);

    mutable hx::threading::Lockable mStartupLock;
    std::shared_ptr<SessionStartupPostedHold> mPostedHold;
};
