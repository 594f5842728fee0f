#pragma once

// What the tests of the control mediator share: a mediator that records the
// order in which it connects the interface's signals, over the fake facade,
// the scripted interface and settings in memory, with the main-thread
// message loop on the test's thread and a client loop whose sleeps advance
// a clock of the test's own.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/ControlMediator.h"
#include "accessors/DesktopSharingAccessorInterface.h"
#include "system/Keychain.h"
#include "accessors/SessionStateAccessorInterface.h"
#include "settings/Settings.h"
#include "accessors/UserStateAccessorInterface.h"
#include "settings/XMLSettingsBackend.h"
#include "support/FakeFacade.h"
#include "support/ScriptedUi.h"
#include "support/StateMachineDoubles.h"

namespace mediator_test {

using varno::Handle;

inline const Handle kMedMe(0x01000000u, 1);
inline const Handle kMedAnna(0x01000000u, 2);
inline const Handle kMedBen(0x01000000u, 3);
inline const Handle kMedSeeing(0x07000000u, 9);

// Each block connection's handle names its service point: kind 0x08, the
// service point's number.
class ConnectingFacade : public shared_test::FakeFacade {
public:
    hx::ErrorID BlockServices_StartConnectionToServicePoint(varno::Handle servicePoint,
                                                            varno::Handle& connection) override
    {
        const hx::ErrorID result = FakeFacade::BlockServices_StartConnectionToServicePoint(servicePoint, connection);
        connection = varno::Handle(0x08000000u, servicePoint.mWord1);
        return result;
    }
};

class RecordingMediator : public ControlMediator {
public:
    using ControlMediator::ControlMediator;
    std::vector<int> mConnected;

protected:
    void ConnectCommand(CommandSignal member) override
    {
        mConnected.push_back(member);
        ControlMediator::ConnectCommand(member);
    }
};

// A keychain of the test's own for its life.
class OwnKeychain {
public:
    OwnKeychain() : mPrevious(platform::SetKeychain(std::make_shared<platform::MemoryKeychain>())) {}
    ~OwnKeychain() { platform::SetKeychain(mPrevious); }
    OwnKeychain(const OwnKeychain&) = delete;
    OwnKeychain& operator=(const OwnKeychain&) = delete;

private:
    std::shared_ptr<platform::Keychain> mPrevious;
};

class MediatorTest : public ::testing::Test {
protected:
    MediatorTest()
    {
        mMediator->SetLoopTiming(
            [this](uint32_t ms) {
                mNow += ms;
                ++mSleeps;
                if (mOnSleep) {
                    mOnSleep(mSleeps);
                }
            },
            [this] { return mNow; });
    }

    // The fake delivers its events on this thread, as the component does on
    // its own: events that the machines re-post run at the next Pump.
    void DeliverOnThisThread() { mFacade.SetComponentThread(hx::threading::ThreadObj::GetThreadInfo(pthread_self())); }
    void Pump() { platform::EventQueue::Main().RunUntilIdle(); }

    SessionStateAccessorInterface& Session() { return *mMediator->GetVurorAccessInterface()->mSessionStateAccessor; }
    UserStateAccessorInterface& Users() { return *Session().GetUserStateAccessor(); }
    DesktopSharingAccessorInterface& Desktop() { return *Session().GetDesktopSharingAccessor(); }
    void SetState(int state) { Session().SetConnectionState(SessionStateAccessorInterface::SessionState(state)); }

    // A participant in the session, the own one when local.
    void AddUser(Handle user, const std::string& name, bool local = false)
    {
        varno::UserInformation info;
        info.mUserHandle = user;
        info.mUserName = name;
        Users().AddNewUser(user);
        Users().SetUserInfo(user, info);
        Users().MoveUserToSession(user);
        if (local) {
            Users().SetLocalUserHandle(user);
        }
    }

    // The texts the mediator wrote to the interface's log.
    std::vector<std::string> Logs() const
    {
        std::vector<std::string> logs;
        for (const std::string& call : mUi.Calls()) {
            if (call.rfind("AddLog(", 0) == 0) {
                logs.push_back(call.substr(7, call.size() - 8));
            }
        }
        return logs;
    }
    size_t CountLog(const std::string& text) const
    {
        size_t count = 0;
        for (const std::string& line : Logs()) {
            count += line == text ? 1 : 0;
        }
        return count;
    }
    size_t CountUi(const std::string& call) const
    {
        size_t count = 0;
        for (const std::string& entry : mUi.Calls()) {
            count += entry == call ? 1 : 0;
        }
        return count;
    }
    // The arguments of every call of operation, in order.
    std::vector<std::string> ArgumentsOf(const std::string& operation) const
    {
        std::vector<std::string> arguments;
        for (const auto& call : mFacade.Calls()) {
            if (call.operation == operation) {
                arguments.push_back(call.arguments);
            }
        }
        return arguments;
    }

    shared_test::MainLoopOnThisThread mLoop;
    OwnKeychain mKeychain;
    ConnectingFacade mFacade;
    XMLSettingsBackend mBackend;
    Settings mSettings{&mBackend};
    shared_test::ScriptedUi mUi{&mSettings};
    std::unique_ptr<RecordingMediator> mMediator{new RecordingMediator(mFacade, 7, 3000, &mSettings, &mUi)};
    uint64_t mNow = 0;
    int mSleeps = 0;
    std::function<void(int sleeps)> mOnSleep;
};

}  // namespace mediator_test
