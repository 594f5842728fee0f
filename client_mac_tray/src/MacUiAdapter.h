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
    // Answers at once with the same record.
    void AskProxyLoginData(const varno::ProxyLoginSettings& settings) override;
    void UserEntered(varno::Handle user, const std::string& name) override;
    void UserLeft(varno::Handle user) override;
    void UserShowing(varno::Handle user, bool showing) override;
    void UserAllowingControl(varno::Handle user, bool allowing) override;
    void ClearUsers() override;
    // An alert with the error's message, " (id=", its name and ")".
    void ShowError(hx::ErrorID id) override;
    // An alert with the caption and the text.
    void ShowMessage(const std::string& caption, const std::string& text) override;
    void OnMeShowing(bool showing) override;
    void OnMeGettingControlled(bool controlled) override;
    // Asks the user in the show-screen dialog.
    void AskShowScreen() override;

    // The alert's caption and text for the error.
    static void ErrorTexts(hx::ErrorID id, std::string& caption, std::string& text);

private:
    // Runs the change on the participant table on the main thread.
    void WithUserList(std::function<void(UserListDataSource&)> change);

    MainController* mController;
};
