#pragma once

// A user interface for the tests of the control layer: it records every
// call in order, answers its queries as the test sets them, and emits any of
// the sixteen signals on request.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "conference/ProxyLoginSettings.h"
#include "threading/ThreadInfo.h"
#include "unix/AbstractUi.h"

namespace shared_test {

// Threads: any; mLock guards the journal and the answers.
class ScriptedUi : public AbstractUi {
public:
    // The signals in member order.
    enum SignalId {
        Quit,
        ConnectSession,
        CreateSession,
        CloseConnection,
        ShowMy,
        StopShowMy,
        ShowOther,
        AllowRemoteControl,
        DisallowRemoteControl,
        SendFile,
        PasswordEntered,
        PasswordDenied,
        ChangeZoom,
        ShowScreenResponse,
        ProxySettingsDenied,
        ProxySettingsEntered,
    };

    struct Entry {
        std::string call;  // the operation and its arguments, "SetStatus(3,text)"
        uint32_t thread;
    };

    explicit ScriptedUi(Settings* settings = nullptr) : AbstractUi(settings) {}

    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<std::string> calls;
        for (const Entry& entry : mEntries) {
            calls.push_back(entry.call);
        }
        return calls;
    }
    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mEntries;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEntries.clear();
    }

    // Emits one signal; text and flag are the argument of the signals that
    // carry one, proxy that of SigProxySettingsEntered.
    void Emit(SignalId id, const std::string& text = std::string(), bool flag = false,
              const varno::ProxyLoginSettings& proxy = varno::ProxyLoginSettings())
    {
        switch (id) {
        case Quit: SigQuit(); break;
        case ConnectSession: SigConnectSession(); break;
        case CreateSession: SigCreateSession(); break;
        case CloseConnection: SigCloseConnection(); break;
        case ShowMy: SigShowMy(); break;
        case StopShowMy: SigStopShowMy(); break;
        case ShowOther: SigShowOther(); break;
        case AllowRemoteControl: SigAllowRemoteControl(); break;
        case DisallowRemoteControl: SigDisallowRemoteControl(); break;
        case SendFile: SigSendFile(text); break;
        case PasswordEntered: SigPasswordEntered(text); break;
        case PasswordDenied: SigPasswordDenied(); break;
        case ChangeZoom: SigChangeZoom(flag); break;
        case ShowScreenResponse: SigShowScreenResponse(flag); break;
        case ProxySettingsDenied: SigProxySettingsDenied(); break;
        case ProxySettingsEntered: SigProxySettingsEntered(proxy); break;
        }
    }

    bool Init() override { return Add("Init"), mInitAnswer.load(); }
    bool Show() override { return Add("Show"), mShowAnswer.load(); }
    void AddLog(const std::string& line) override { Add("AddLog(" + line + ")"); }
    void ClearLog() override { Add("ClearLog"); }
    void SetStatus(unsigned int state, const std::string& text) override
    {
        Add("SetStatus(" + std::to_string(state) + "," + text + ")");
    }
    std::string GetSessionId() override
    {
        Add("GetSessionId");
        std::lock_guard<std::mutex> guard(mLock);
        return mSessionId;
    }
    void SetSessionId(const std::string& id) override
    {
        Add("SetSessionId(" + id + ")");
        std::lock_guard<std::mutex> guard(mLock);
        mSessionId = id;
    }
    UiState GetState() override
    {
        Add("GetState");
        return mState;
    }
    void SetState(UiState state) override
    {
        Add("SetState(" + std::to_string(state) + ")");
        mState = state;
    }
    void AskPassword() override { Add("AskPassword"); }
    void AskPasswordAgain(int triesLeft) override { Add("AskPasswordAgain(" + std::to_string(triesLeft) + ")"); }
    void EndPasswordQuestion() override { Add("EndPasswordQuestion"); }
    void AskProxyLoginData(const varno::ProxyLoginSettings& settings) override
    {
        Add("AskProxyLoginData(" + settings.mProxyName + ")");
    }
    void UserEntered(varno::Handle user, const std::string& name) override
    {
        Add("UserEntered(" + Text(user) + "," + name + ")");
    }
    void UserLeft(varno::Handle user) override { Add("UserLeft(" + Text(user) + ")"); }
    void UserShowing(varno::Handle user, bool showing) override
    {
        Add("UserShowing(" + Text(user) + "," + Flag(showing) + ")");
    }
    void UserAllowingControl(varno::Handle user, bool allowing) override
    {
        Add("UserAllowingControl(" + Text(user) + "," + Flag(allowing) + ")");
    }
    void ClearUsers() override { Add("ClearUsers"); }
    void SetOwnUser(varno::Handle user) override { Add("SetOwnUser(" + Text(user) + ")"); }
    void OnWaitingForCreator(bool waiting) override { Add(std::string("OnWaitingForCreator(") + Flag(waiting) + ")"); }
    void ShowError(hx::ErrorID id) override { Add("ShowError(" + std::to_string(id) + ")"); }
    void OnMeShowing(bool showing) override { Add(std::string("OnMeShowing(") + Flag(showing) + ")"); }
    void OnMeGettingControlled(bool controlled) override
    {
        Add(std::string("OnMeGettingControlled(") + Flag(controlled) + ")");
    }
    void AskShowScreen() override { Add("AskShowScreen"); }

    std::atomic<bool> mInitAnswer{true};
    std::atomic<bool> mShowAnswer{true};

private:
    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEntries.push_back({call, hx::threading::GetCurrentThreadNumber()});
    }
    static std::string Text(varno::Handle handle)
    {
        return std::to_string(handle.mWord0) + ":" + std::to_string(handle.mWord1);
    }
    static const char* Flag(bool value) { return value ? "true" : "false"; }

    mutable std::mutex mLock;
    std::vector<Entry> mEntries;
    std::string mSessionId;
    std::atomic<UiState> mState{UiState_Disconnected};
};

}  // namespace shared_test
