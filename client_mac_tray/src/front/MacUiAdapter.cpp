#include "MacUiAdapter.h"

#include <sstream>

#include "ErrorCause.h"
#include "MainController.h"
#include "accessors/SessionStateAccessorInterface.h"
#include "frame/StringResources.h"
#include "UserListDataSource.h"
#include "mac_osx/CFStringConversion.h"

MacUiAdapter::MacUiAdapter(MainController* controller, Settings* settings)
    : AbstractUi(settings), mController(controller)
{
}

bool MacUiAdapter::Init()
{
    return true;
}

bool MacUiAdapter::Show()
{
    return true;
}

std::string MacUiAdapter::GetSessionId()
{
    return hx::CFStringToCPPString(mController->getSessionId());
}

void MacUiAdapter::SetSessionId(const std::string& id)
{
    mController->setSessionId(hx::CPPStringToCFString(id));
}

AbstractUi::UiState MacUiAdapter::GetState()
{
    // a stored value outside the two states is none of them: not connected
    return mController->getState() == UiState_Connected ? UiState_Connected : UiState_Disconnected;
}

void MacUiAdapter::SetState(UiState state)
{
    mController->setState(state);
}

void MacUiAdapter::AskPassword()
{
    mController->askPassword();
}

void MacUiAdapter::AskPasswordAgain(int triesLeft)
{
    mController->askPasswordAgain(triesLeft);
}

void MacUiAdapter::EndPasswordQuestion()
{
    mController->endPasswordQuestion();
}

void MacUiAdapter::SetStatus(unsigned int state, const std::string& text)
{
    using State = SessionStateAccessorInterface;
    const auto now = static_cast<int64_t>(state);
    // from detecting a way to the server until the session is whole
    mController->setConnecting(now >= State::SessionState_DetectingConnection &&
                               now <= State::SessionState_InitializingSession);
    // Between not connected and connected the strip says the state's text;
    // a state without one (waiting for the proxy login) leaves it as it is.
    if (now <= State::SessionState_NotConnected || now >= State::SessionState_ConnectedInteractiveSession) {
        mController->setStatusMessage("");
    } else if (!text.empty()) {
        mController->setStatusMessage(text);
    }
}

void MacUiAdapter::AskProxyLoginData(const varno::ProxyLoginSettings& settings)
{
    SigProxySettingsEntered(settings);
}

void MacUiAdapter::WithUserList(std::function<void(UserListDataSource&)> change)
{
    // the table changes on the main thread, whoever reports the change
    mController->PerformOnMain([controller = mController, change = std::move(change)] {
        if (UserListDataSource* source = controller->getUserListDataSource()) {
            change(*source);
        }
    });
}

void MacUiAdapter::UserEntered(varno::Handle user, const std::string& name)
{
    const platform::NSString shown = hx::CPPStringToCFString(name);
    WithUserList([user, shown](UserListDataSource& source) { source.userEntered(user, shown); });
}

void MacUiAdapter::UserLeft(varno::Handle user)
{
    WithUserList([user](UserListDataSource& source) { source.userLeft(user); });
}

void MacUiAdapter::UserShowing(varno::Handle user, bool showing)
{
    WithUserList([user, showing](UserListDataSource& source) { source.userSetShowing(user, showing); });
}

void MacUiAdapter::UserAllowingControl(varno::Handle user, bool allowing)
{
    WithUserList([user, allowing](UserListDataSource& source) { source.userAllowsControl(user, allowing); });
}

void MacUiAdapter::ClearUsers()
{
    WithUserList([](UserListDataSource& source) { source.clearAll(); });
}

void MacUiAdapter::SetOwnUser(varno::Handle user)
{
    WithUserList([user](UserListDataSource& source) { source.setOwnUser(user); });
}

void MacUiAdapter::OnWaitingForCreator(bool waiting)
{
    mController->setWaitingForCreator(waiting);
}

void MacUiAdapter::ErrorTexts(hx::ErrorID id, const std::string& cause, std::string& caption, std::string& text)
{
    std::string message;
    std::string details;
    // an unknown id leaves the texts empty
    StringResources::GetDynamicSingletonPtr()->GetErrorMessage(id, caption, message, details);
    std::ostringstream out;
    for (const std::string& line : {message, cause}) {
        if (!line.empty()) {
            out << line << "\n";
        }
    }
    out << "(id=" << id << ")\n";
    text = out.str();
    if (caption.empty()) {
        caption = "General Error";
    }
}

void MacUiAdapter::ShowError(hx::ErrorID id)
{
    std::string caption;
    std::string text;
    ErrorTexts(id, hx::ErrorCause::Take(), caption, text);
    mController->showErrorWithCaption(hx::CPPStringToCFString(text), hx::CPPStringToCFString(caption));
}

void MacUiAdapter::ShowMessage(const std::string& caption, const std::string& text)
{
    mController->showErrorWithCaption(hx::CPPStringToCFString(text), hx::CPPStringToCFString(caption));
}

void MacUiAdapter::OnMeShowing(bool showing)
{
    mController->onMeShowing(showing);
}

void MacUiAdapter::OnMeGettingControlled(bool controlled)
{
    mController->onMeGettingControlled(controlled);
}

void MacUiAdapter::AskShowScreen()
{
    mController->askShowScreen();
}
