#include "unix/AbstractUi.h"

#include "FullLog.h"

void AbstractUi::AddLog(const std::string& line)
{
    // for whoever reads the log, not for the user's terminal
    hx::FullLog(hx::LogInfo) << line << "\n";
}

void AbstractUi::ClearLog() {}
void AbstractUi::SetStatus(unsigned int, const std::string&) {}

void AbstractUi::AskProxyLoginData(const varno::ProxyLoginSettings&)
{
    SigProxySettingsDenied();
}

void AbstractUi::AskPasswordAgain(int)
{
    AskPassword();
}

void AbstractUi::EndPasswordQuestion() {}

void AbstractUi::UserEntered(varno::Handle, const std::string&) {}
void AbstractUi::UserLeft(varno::Handle) {}
void AbstractUi::UserShowing(varno::Handle, bool) {}
void AbstractUi::UserAllowingControl(varno::Handle, bool) {}
void AbstractUi::ClearUsers() {}
void AbstractUi::SetOwnUser(varno::Handle) {}
void AbstractUi::OnWaitingForCreator(bool) {}

void AbstractUi::ShowError(hx::ErrorID id)
{
    hx::FullLog(hx::LogError) << hx::LogPosition{"shared_app_elements/src/unix/AbstractUi", 109} << " ShowError: " << id
                              << " TODO: This shall be implemented";
}

void AbstractUi::ShowMessage(const std::string&, const std::string&) {}
void AbstractUi::OnMeShowing(bool) {}
void AbstractUi::OnMeGettingControlled(bool) {}

void AbstractUi::AskShowScreen()
{
    SigShowScreenResponse(false);
}
