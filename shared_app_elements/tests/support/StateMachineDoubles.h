#pragma once

// What the tests of the state machines share: a facade that hands out a new
// handle for every room and service point it creates, a core that records
// the hooks too and lets a test answer the splash and session GUI actions,
// accessors that record what the machines tell them, and the main-thread
// message loop on the test's thread, so that re-posted calls run at once.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appkit/Application.h"
#include "accessors/DesktopSharingAccessor.h"
#include "runloop/EventQueue.h"
#include "accessors/SessionStateAccessor.h"
#include "accessors/UserStateAccessor.h"
#include "configuration/MapPropertyStore.h"
#include "support/FakeFacade.h"
#include "support/RecordingVurorCore.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace shared_test {

// What several doubles record, in the order it happened.
class OrderedRecord {
public:
    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEntries.push_back(what);
    }
    std::vector<std::string> Entries() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mEntries;
    }
    size_t CountOf(const std::string& what) const
    {
        size_t count = 0;
        for (const std::string& entry : Entries()) {
            count += entry == what ? 1 : 0;
        }
        return count;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEntries.clear();
    }

private:
    mutable std::mutex mLock;
    std::vector<std::string> mEntries;
};

inline std::string HandleWords(varno::Handle handle)
{
    return std::to_string(handle.mWord0) + ":" + std::to_string(handle.mWord1);
}

// Every created room and service point gets the next handle of kind 0x05
// (rooms) or 0x06 (service points), numbered from 1.
class HandingFacade : public FakeFacade {
public:
    static varno::Handle Room(uint32_t n) { return {0x05000000u, n}; }
    static varno::Handle ServicePoint(uint32_t n) { return {0x06000000u, n}; }

    hx::ErrorID RoomManagement_CreateRoom(const std::string& name, varno::Handle& room, bool flag) override
    {
        const hx::ErrorID result = FakeFacade::RoomManagement_CreateRoom(name, room, flag);
        if (result == hx::NoError) {
            std::lock_guard<std::mutex> guard(mLock);
            room = Room(++mRooms);
        }
        return result;
    }
    hx::ErrorID ServicePointManagement_CreateServicePoint(varno::Handle room, const std::string& name,
                                                          varno::ServiceTypeId type,
                                                          varno::Handle& servicePoint) override
    {
        const hx::ErrorID result = FakeFacade::ServicePointManagement_CreateServicePoint(room, name, type,
                                                                                        servicePoint);
        if (result == hx::NoError) {
            std::lock_guard<std::mutex> guard(mLock);
            servicePoint = ServicePoint(++mServicePoints);
        }
        return result;
    }

private:
    std::mutex mLock;
    uint32_t mRooms = 0;
    uint32_t mServicePoints = 0;
};

// The recording core with the hooks recorded as well, separate answers for
// the update check and the closing query, a configuration store of its own,
// and actions the test gives to the splash and session GUI hooks (the
// control mediator feeds the machines from there).
class MachineCore : public RecordingVurorCore {
public:
    using RecordingVurorCore::RecordingVurorCore;

    void DoDisplayStartSplash() override { Hook("DoDisplayStartSplash", mOnStartSplash); }
    void DoDisplayEndSplash() override { Hook("DoDisplayEndSplash", mOnEndSplash); }
    void DoSessionStartGuiAction() override { Hook("DoSessionStartGuiAction", mOnSessionStart); }
    void DoSessionEndGuiAction() override { Hook("DoSessionEndGuiAction", mOnSessionEnd); }
    bool IsUpToDate() override
    {
        Add("IsUpToDate");
        return mUpToDate;
    }
    bool IsClosing() override
    {
        Add("IsClosing");
        return mClosing;
    }
    hx::configuration::PropertyStoreInterface* GetConfigPropertyStore() override { return &mStore; }

    void OnApplicationStartupFinished() override { Add("OnApplicationStartupFinished"); }
    void OnEnteringSession() override { Add("OnEnteringSession"); }
    void OnEnteredSession() override { Add("OnEnteredSession"); }
    void OnLeavingSession() override { Add("OnLeavingSession"); }
    void OnLeftSession() override { Add("OnLeftSession"); }
    void OnUserEntered(varno::UserInformation& user) override
    {
        Add("OnUserEntered(" + HandleWords(user.mUserHandle) + "," + user.mUserName + ")");
    }
    void OnUserLeft(const varno::UserInformation& user) override
    {
        Add("OnUserLeft(" + HandleWords(user.mUserHandle) + ")");
    }
    void OnUserStartedRemoteControlling(varno::Handle user) override
    {
        Add("OnUserStartedRemoteControlling(" + HandleWords(user) + ")");
    }
    void OnUserStartedRemoteControlled(varno::Handle user) override
    {
        Add("OnUserStartedRemoteControlled(" + HandleWords(user) + ")");
    }

    std::atomic<bool> mUpToDate{true};
    std::atomic<bool> mClosing{false};
    hx::configuration::MapPropertyStore mStore;
    std::function<void()> mOnStartSplash;
    std::function<void()> mOnEndSplash;
    std::function<void()> mOnSessionStart;
    std::function<void()> mOnSessionEnd;

private:
    void Hook(const std::string& name, const std::function<void()>& action)
    {
        Add(name);
        if (action) {
            action();
        }
    }
};

// The user accessor, recording the user operations the machines call.
class RecordingUserState : public UserStateAccessor {
public:
    explicit RecordingUserState(OrderedRecord& record) : mRecord(record) {}
    void AddNewUser(varno::Handle h) override
    {
        mRecord.Add("AddNewUser(" + HandleWords(h) + ")");
        UserStateAccessor::AddNewUser(h);
    }
    void SetUserInfo(varno::Handle h, const varno::UserInformation& info) override
    {
        mRecord.Add("SetUserInfo(" + HandleWords(h) + "," + info.mUserName + ")");
        UserStateAccessor::SetUserInfo(h, info);
    }
    void MoveUserToSession(varno::Handle h) override
    {
        mRecord.Add("MoveUserToSession(" + HandleWords(h) + ")");
        UserStateAccessor::MoveUserToSession(h);
    }
    void RemoveUser(varno::Handle h) override
    {
        mRecord.Add("RemoveUser(" + HandleWords(h) + ")");
        UserStateAccessor::RemoveUser(h);
    }
    void RemoveAllUsers() override
    {
        mRecord.Add("RemoveAllUsers");
        UserStateAccessor::RemoveAllUsers();
    }

private:
    OrderedRecord& mRecord;
};

// The desktop-sharing accessor, recording the role changes.
class RecordingDesktopSharing : public DesktopSharingAccessor {
public:
    explicit RecordingDesktopSharing(OrderedRecord& record) : mRecord(record) {}
    void ShowingStarted(UserInfoPtr user, varno::Handle transfer) override
    {
        mRecord.Add("ShowingStarted(" + HandleWords(HandleOf(user)) + "," + HandleWords(transfer) + ")");
        DesktopSharingAccessor::ShowingStarted(user, transfer);
    }
    void ShowingStopped() override
    {
        mRecord.Add("ShowingStopped");
        DesktopSharingAccessor::ShowingStopped();
    }
    void RemoteControlledStarted(UserInfoPtr user, varno::Handle transfer) override
    {
        mRecord.Add("RemoteControlledStarted(" + HandleWords(HandleOf(user)) + "," + HandleWords(transfer) + ")");
        DesktopSharingAccessor::RemoteControlledStarted(user, transfer);
    }
    void RemoteControllerStarted(UserInfoPtr user, varno::Handle transfer) override
    {
        mRecord.Add("RemoteControllerStarted(" + HandleWords(HandleOf(user)) + "," + HandleWords(transfer) + ")");
        DesktopSharingAccessor::RemoteControllerStarted(user, transfer);
    }
    void RemoteControllingStopped() override
    {
        mRecord.Add("RemoteControllingStopped");
        DesktopSharingAccessor::RemoteControllingStopped();
    }

private:
    OrderedRecord& mRecord;
};

// The session accessor with recording children, recording the states, the
// texts and the error reports.
class RecordingSessionState : public SessionStateAccessor {
public:
    explicit RecordingSessionState(OrderedRecord& record) : mRecord(record)
    {
        mUserStateAccessor = UserAccessorPtr(new RecordingUserState(record));
        mDesktopSharingAccessor = DesktopSharingAccessorPtr(new RecordingDesktopSharing(record));
    }
    void SetConnectionState(SessionState state) override
    {
        mRecord.Add("SetConnectionState(" + std::to_string(state) + ")");
        SessionStateAccessor::SetConnectionState(state);
    }
    void SetAccessId(const std::string& id) override
    {
        mRecord.Add("SetAccessId(" + id + ")");
        SessionStateAccessor::SetAccessId(id);
    }
    void SetSessionLink(const std::string& link) override
    {
        mRecord.Add("SetSessionLink(" + link + ")");
        SessionStateAccessor::SetSessionLink(link);
    }
    void SetDetailLogLocation(const std::string& location) override
    {
        mRecord.Add("SetDetailLogLocation(" + location + ")");
        SessionStateAccessor::SetDetailLogLocation(location);
    }
    void SetDetailLogAsXML(const std::string& text) override
    {
        mRecord.Add("SetDetailLogAsXML(" + text + ")");
        SessionStateAccessor::SetDetailLogAsXML(text);
    }
    void ErrorEvent(hx::ErrorID error, bool flag1, bool flag2, const std::string& where) override
    {
        mRecord.Add("ErrorEvent(" + std::to_string(error) + "," + (flag1 ? "true" : "false") + "," +
                    (flag2 ? "true" : "false") + "," + where + ")");
    }
    // The states reported, in order.
    std::vector<int> States() const
    {
        std::vector<int> states;
        const std::string prefix = "SetConnectionState(";
        for (const std::string& entry : mRecord.Entries()) {
            if (entry.rfind(prefix, 0) == 0) {
                states.push_back(std::stoi(entry.substr(prefix.size())));
            }
        }
        return states;
    }

private:
    OrderedRecord& mRecord;
};

// The test's thread adopts the main-thread message loop for the guard's
// life: the core's re-posted questions and updates run at once on it.
class MainLoopOnThisThread {
public:
    MainLoopOnThisThread()
    {
        hx::MessageLoop::ReleaseSingleton();
        platform::EventQueue::Main().Reset();
        platform::ResetApplication();
        mLoop.emplace();
        mLoop->AssignCurrentThread2();
    }
    ~MainLoopOnThisThread()
    {
        platform::EventQueue::Main().RunUntilIdle();
        mLoop->EndForAssignedThread();
        mLoop.reset();
        platform::EventQueue::Main().Reset();
        platform::ResetApplication();
    }
    MainLoopOnThisThread(const MainLoopOnThisThread&) = delete;
    MainLoopOnThisThread& operator=(const MainLoopOnThisThread&) = delete;

private:
    std::optional<hx::MessageLoop> mLoop;
};

}  // namespace shared_test
