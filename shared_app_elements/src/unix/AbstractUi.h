#pragma once

#include <string>

#include "ErrorID.h"
#include "conference/ProxyLoginSettings.h"
#include "Signal.h"
#include "reflection/Handle.h"

class Settings;

// What the control layer asks of a user interface: the sixteen signals by
// which it reports the user's commands (each delivered across threads to a
// slot bound to another thread, with copies of its arguments) and the
// operations by which the control layer shows states, questions,
// participants and errors. Which thread calls what is the implementation's
// contract; the base holds no state beyond its signals.
class AbstractUi {
public:
    enum UiState {
        UiState_Disconnected = 0,
        UiState_Connected = 1,
    };

    explicit AbstractUi(Settings* settings) : mSettings(settings) {}
    virtual ~AbstractUi() = default;
    AbstractUi(const AbstractUi&) = delete;
    AbstractUi& operator=(const AbstractUi&) = delete;

    virtual bool Init() = 0;
    virtual bool Show() = 0;
    // The line as a statement of the log at the info level: what the
    // control layer says of its work is for developers, not the terminal.
    virtual void AddLog(const std::string& line);
    virtual void ClearLog();
    virtual void SetStatus(unsigned int state, const std::string& text);
    virtual std::string GetSessionId() = 0;
    virtual void SetSessionId(const std::string& id) = 0;
    virtual UiState GetState() = 0;
    virtual void SetState(UiState state) = 0;
    virtual void AskPassword() = 0;
    // The question again after a wrong password, with the tries the
    // connection has left; by default the same question as the first.
    virtual void AskPasswordAgain(int triesLeft);
    // The attempt that asked for the password has ended without an answer
    // (the connection was lost, a wait ran out): the question goes. Does
    // nothing by default.
    virtual void EndPasswordQuestion();
    // Refuses: emits SigProxySettingsDenied.
    virtual void AskProxyLoginData(const varno::ProxyLoginSettings& settings);
    virtual void UserEntered(varno::Handle user, const std::string& name);
    virtual void UserLeft(varno::Handle user);
    virtual void UserShowing(varno::Handle user, bool showing);
    virtual void UserAllowingControl(varno::Handle user, bool allowing);
    virtual void ClearUsers();
    // Which participant is the user himself, for the table to mark; none
    // (the unset handle) once the session is left. Does nothing by default.
    virtual void SetOwnUser(varno::Handle user);
    // While a joiner waits for the session's creator to come, and when the
    // wait ends. Does nothing by default.
    virtual void OnWaitingForCreator(bool waiting);
    // Writes an error line; an interface shows the error to its user and
    // may wait for his answer, so the control layer calls it (and
    // ShowMessage) only outside the machines' locks.
    virtual void ShowError(hx::ErrorID id);
    // A message for the user that no error id names (the shared display's
    // loss); nothing by default.
    virtual void ShowMessage(const std::string& caption, const std::string& text);
    virtual void OnMeShowing(bool showing);
    virtual void OnMeGettingControlled(bool controlled);
    // Refuses: emits SigShowScreenResponse(false). An interface that cannot
    // ask its user must not let the screen be shown.
    virtual void AskShowScreen();

    Settings* mSettings;

    hx::delegate::signal0<> SigQuit;
    hx::delegate::signal0<> SigConnectSession;
    hx::delegate::signal0<> SigCreateSession;
    hx::delegate::signal0<> SigCloseConnection;
    hx::delegate::signal0<> SigShowMy;
    hx::delegate::signal0<> SigStopShowMy;
    hx::delegate::signal0<> SigShowOther;
    hx::delegate::signal0<> SigAllowRemoteControl;
    hx::delegate::signal0<> SigDisallowRemoteControl;
    hx::delegate::signal1<const std::string&> SigSendFile;
    hx::delegate::signal1<const std::string&> SigPasswordEntered;
    hx::delegate::signal0<> SigPasswordDenied;
    hx::delegate::signal1<bool> SigChangeZoom;
    hx::delegate::signal1<bool> SigShowScreenResponse;
    hx::delegate::signal0<> SigProxySettingsDenied;
    hx::delegate::signal1<const varno::ProxyLoginSettings&> SigProxySettingsEntered;
};
