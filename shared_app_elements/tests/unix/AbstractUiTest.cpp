#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Delegate.h"
#include "LogCapture.h"
#include "conference/ProxyLoginSettings.h"
#include "support/ScriptedUi.h"
#include "unix/AbstractUi.h"

namespace {

// Only what AbstractUi leaves pure.
class MinimalUi : public AbstractUi {
public:
    MinimalUi() : AbstractUi(nullptr) {}
    bool Init() override { return true; }
    bool Show() override { return true; }
    std::string GetSessionId() override { return std::string(); }
    void SetSessionId(const std::string&) override {}
    UiState GetState() override { return UiState_Disconnected; }
    void SetState(UiState) override {}
    void AskPassword() override {}
};

// Journals what each slot receives.
struct Slots : public hx::delegate::comfort::CallBack {
    std::vector<std::string> got;
    void Quit() { got.push_back("Quit"); }
    void ConnectSession() { got.push_back("ConnectSession"); }
    void CreateSession() { got.push_back("CreateSession"); }
    void CloseConnection() { got.push_back("CloseConnection"); }
    void ShowMy() { got.push_back("ShowMy"); }
    void StopShowMy() { got.push_back("StopShowMy"); }
    void ShowOther() { got.push_back("ShowOther"); }
    void AllowRemoteControl() { got.push_back("AllowRemoteControl"); }
    void DisallowRemoteControl() { got.push_back("DisallowRemoteControl"); }
    void SendFile(const std::string& path) { got.push_back("SendFile(" + path + ")"); }
    void PasswordEntered(const std::string& password) { got.push_back("PasswordEntered(" + password + ")"); }
    void PasswordDenied() { got.push_back("PasswordDenied"); }
    void ChangeZoom(bool on) { got.push_back(std::string("ChangeZoom(") + (on ? "true" : "false") + ")"); }
    void ShowScreenResponse(bool allowed)
    {
        got.push_back(std::string("ShowScreenResponse(") + (allowed ? "true" : "false") + ")");
    }
    void ProxySettingsDenied() { got.push_back("ProxySettingsDenied"); }
    void ProxySettingsEntered(const varno::ProxyLoginSettings& settings)
    {
        got.push_back("ProxySettingsEntered(" + settings.mProxyName + "," + settings.mProxyLogin + ")");
    }

    void ConnectAll(AbstractUi& ui)
    {
        ui.SigQuit.connect(this, &Slots::Quit);
        ui.SigConnectSession.connect(this, &Slots::ConnectSession);
        ui.SigCreateSession.connect(this, &Slots::CreateSession);
        ui.SigCloseConnection.connect(this, &Slots::CloseConnection);
        ui.SigShowMy.connect(this, &Slots::ShowMy);
        ui.SigStopShowMy.connect(this, &Slots::StopShowMy);
        ui.SigShowOther.connect(this, &Slots::ShowOther);
        ui.SigAllowRemoteControl.connect(this, &Slots::AllowRemoteControl);
        ui.SigDisallowRemoteControl.connect(this, &Slots::DisallowRemoteControl);
        ui.SigSendFile.connect(this, &Slots::SendFile);
        ui.SigPasswordEntered.connect(this, &Slots::PasswordEntered);
        ui.SigPasswordDenied.connect(this, &Slots::PasswordDenied);
        ui.SigChangeZoom.connect(this, &Slots::ChangeZoom);
        ui.SigShowScreenResponse.connect(this, &Slots::ShowScreenResponse);
        ui.SigProxySettingsDenied.connect(this, &Slots::ProxySettingsDenied);
        ui.SigProxySettingsEntered.connect(this, &Slots::ProxySettingsEntered);
    }
};

TEST(AbstractUiTest, SignalsCarryTheirArgumentsInMemberOrder)
{
    shared_test::ScriptedUi ui;
    Slots slots;
    slots.ConnectAll(ui);
    varno::ProxyLoginSettings proxy;
    proxy.mProxyName = "proxy.local";
    proxy.mProxyLogin = "ann";
    for (int id = shared_test::ScriptedUi::Quit; id <= shared_test::ScriptedUi::ProxySettingsEntered; ++id) {
        ui.Emit(static_cast<shared_test::ScriptedUi::SignalId>(id), "text " + std::to_string(id), id % 2 == 0, proxy);
    }
    const std::vector<std::string> expected = {
        "Quit",
        "ConnectSession",
        "CreateSession",
        "CloseConnection",
        "ShowMy",
        "StopShowMy",
        "ShowOther",
        "AllowRemoteControl",
        "DisallowRemoteControl",
        "SendFile(text 9)",
        "PasswordEntered(text 10)",
        "PasswordDenied",
        "ChangeZoom(true)",
        "ShowScreenResponse(false)",
        "ProxySettingsDenied",
        "ProxySettingsEntered(proxy.local,ann)",
    };
    EXPECT_EQ(slots.got, expected);
    // Emitting records no call of the interface.
    EXPECT_TRUE(ui.Calls().empty());
}

// What the control layer says of its work is for the log, at the info
// level, a line each; the user's terminal sees none of it.
TEST(AbstractUiTest, AddLogWritesToTheLogOnly)
{
    MinimalUi ui;
    hx::test::LogCapture log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ui.AddLog("first line");
    ui.AddLog("");
    ui.SetStatus(3, "status");
    ui.ClearLog();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"first line\n", "\n"}));
    EXPECT_EQ(log.levels(), (std::vector<int>{hx::LogInfo, hx::LogInfo}));
}

TEST(AbstractUiTest, DefaultShowErrorWritesItsErrorLine)
{
    MinimalUi ui;
    hx::test::LogCapture log;
    ui.ShowError(hx::vuror_WrongSessionPassword);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.levels()[0], hx::LogError);
    const std::string line = log.last();
    EXPECT_NE(line.find("shared_app_elements/src/unix/AbstractUi: 109: "), std::string::npos) << line;
    EXPECT_NE(line.find(" ShowError: vuror_WrongSessionPassword TODO: This shall be implemented"), std::string::npos)
        << line;
}

TEST(AbstractUiTest, DefaultQuestionsRefuseAtOnce)
{
    MinimalUi ui;
    Slots slots;
    slots.ConnectAll(ui);
    varno::ProxyLoginSettings proxy;
    proxy.mProxyName = "proxy.local";
    ui.AskProxyLoginData(proxy);
    ui.AskShowScreen();
    EXPECT_EQ(slots.got, (std::vector<std::string>{"ProxySettingsDenied", "ShowScreenResponse(false)"}));
}

TEST(AbstractUiTest, ParticipantAndIndicatorDefaultsDoNothing)
{
    MinimalUi ui;
    Slots slots;
    slots.ConnectAll(ui);
    hx::test::LogCapture log;
    testing::internal::CaptureStdout();
    ui.UserEntered(varno::Handle(1, 2), "Ann");
    ui.UserShowing(varno::Handle(1, 2), true);
    ui.UserAllowingControl(varno::Handle(1, 2), true);
    ui.UserLeft(varno::Handle(1, 2));
    ui.ClearUsers();
    ui.OnMeShowing(true);
    ui.OnMeGettingControlled(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_TRUE(slots.got.empty());
    EXPECT_EQ(ui.mSettings, nullptr);
}

}  // namespace
