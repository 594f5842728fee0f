#pragma once

#include <functional>
#include <string>

#include "unix/AbstractUi.h"

class MainController;
class UserListDataSource;

// The Mac user interface: each operation of the control layer goes to the
// status-bar controller or its participant table, and the controller emits
// this object's signals when the user acts. No lock of its own: the
// controller carries the work to the main thread where it must run there.
class MacUiAdapter : public AbstractUi {
public:
    MacUiAdapter(MainController* controller, Settings* settings);

    bool Init() override;
    bool Show() override;
    std::string GetSessionId() override;
    void SetSessionId(const std::string& id) override;
    UiState GetState() override;
    void SetState(UiState state) override;
    void AskPassword() override;
    // The password window with the notice that the last one was wrong.
    void AskPasswordAgain(int triesLeft) override;
    // Closes the password window, its text emptied.
    void EndPasswordQuestion() override;
    // The state's number tells the controller whether an attempt is under
    // way, so that its menu offers to stop it; between not connected and
    // connected the state's text is the strip's state message.
    void SetStatus(unsigned int state, const std::string& text) override;
    // Answers at once with the same record.
    void AskProxyLoginData(const varno::ProxyLoginSettings& settings) override;
    void UserEntered(varno::Handle user, const std::string& name) override;
    void UserLeft(varno::Handle user) override;
    void UserShowing(varno::Handle user, bool showing) override;
    void UserAllowingControl(varno::Handle user, bool allowing) override;
    void ClearUsers() override;
    // The table marks the user's own row.
    void SetOwnUser(varno::Handle user) override;
    void OnWaitingForCreator(bool waiting) override;
    // An alert with the error's message, the cause noted for it and, on a
    // line of its own, "(id=", its name and ")".
    void ShowError(hx::ErrorID id) override;
    // An alert with the caption and the text.
    void ShowMessage(const std::string& caption, const std::string& text) override;
    void OnMeShowing(bool showing) override;
    void OnMeGettingControlled(bool controlled) override;
    // Asks the user in the show-screen dialog.
    void AskShowScreen() override;

    // The alert's caption and text for the error: its message, the cause
    // (when there is one) on the next line, then the id's line and the
    // line end.
    static void ErrorTexts(hx::ErrorID id, const std::string& cause, std::string& caption, std::string& text);

private:
    // Runs the change on the participant table on the main thread.
    void WithUserList(std::function<void(UserListDataSource&)> change);

    MainController* mController;
};
