#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "frame/IRemotePropertiesInterface.h"
#include "MachineLock.h"
#include "conference/ProxyLoginSettings.h"
#include "conference/ServicePointInformation.h"
#include "recording/SessionRecords.h"
#include "engine/UserInformation.h"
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
    // The bounded wait of the current state ran out (CheckStartupWaits).
    SessionStartupEvent_WaitRanOut = 125,
    // The user answered a question of the connect: a password or a proxy login.
    SessionStartupEvent_QuestionAnswered = 126,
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
// mLastError; its failure reports reach the user once the thread holds no
// machine's lock (MachineLock). It is taken before the in-session and user
// machines' locks, never while one of them is held. The component calls
// the single-handle callbacks under its registry lock, which the machine's
// own registrations take under mStartupLock: those events are re-posted to
// the component thread and run once the delivery has returned.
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

    // How long the create or enter answer and then the session's elements
    // are waited for, and the clock the waits run on (milliseconds; by
    // default the monotonic clock).
    static constexpr uint64_t kDefaultEnterWaitMs = 60000;
    static constexpr uint64_t kDefaultElementsWaitMs = 60000;
    void SetStartupWaits(uint64_t enterMs, uint64_t elementsMs);
    void SetStartupClock(std::function<uint64_t()> clock);
    // Ends the attempt with its error when the current state's wait has run
    // out; the client loop calls it at every step. A wait rests while a
    // question to the user is open.
    void CheckStartupWaits();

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
    // Writes the state and starts the wait it has, or ends the wait.
    void SetState(int32_t state);
    void ArmWait(uint64_t ms, hx::ErrorID error);
    uint64_t StartupNow() const;
    // A leave, a lost connection or a wait that ran out ends an attempt that
    // has not reached the session; false for another event.
    bool EndsAttempt(SessionStartupEvents event, hx::ErrorID& result);
    // The connection is closed here, a session being built is left, and
    // error (none for the user's own leave) is the call's result.
    void EndAttempt(hx::ErrorID error, hx::ErrorID& result);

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

    mutable MachineLock mStartupLock;
    std::shared_ptr<SessionStartupPostedHold> mPostedHold;
    // The waits, under mStartupLock but for mQuestionOpen, which the proxy
    // question sets on the detection's thread.
    uint64_t mEnterWaitMs = kDefaultEnterWaitMs;
    uint64_t mElementsWaitMs = kDefaultElementsWaitMs;
    std::function<uint64_t()> mStartupClock;
    bool mWaitArmed = false;
    uint64_t mWaitStart = 0;
    uint64_t mWaitMs = 0;
    hx::ErrorID mWaitError = hx::NoError;
    std::atomic<bool> mQuestionOpen{false};
};
