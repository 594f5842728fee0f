// The status-bar controller over the program's interface file: actions to
// signals, what the user sees by state, the participant table and the
// adapter's operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ErrorID.h"
#include "MyApplication.h"
#include "ProxyLoginSettings.h"
#include "ShellTestSupport.h"
#include "StringResources.h"
#include "mac_osx/CFStringConversion.h"
#include "mac_osx/CocoaWindowHelpers.h"

namespace shell_test {
namespace {

using platform::CFStringCreateWithUTF8;

class MainControllerTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        if (adapter) {
            journal.ConnectAll(*adapter);
        }
    }

    std::vector<std::string> Fire(const std::vector<std::string>& actions)
    {
        for (const std::string& action : actions) {
            EXPECT_TRUE(loaded->sendAction(action)) << action;
        }
        return std::exchange(journal.got, {});
    }

    SignalJournal journal;
};

TEST_F(MainControllerTest, StartUpShowsTheOfflineItemWithTheConnectingMenu)
{
    ASSERT_EQ(platform::StatusItems().size(), 1u);
    EXPECT_EQ(platform::StatusItems()[0]->length(), 32.0f);
    EXPECT_EQ(StatusImage(), "revOzuRavu_offline_48");
    EXPECT_EQ(platform::StatusItems()[0]->image()->size().width, 28.0f);
    EXPECT_EQ(platform::StatusItems()[0]->image()->size().height, 28.0f);
    EXPECT_EQ(StatusMenu(), "connectingMenu");
    EXPECT_EQ(StateMessage(), "notConneced");
    EXPECT_EQ(platform::CFStringToUTF8(Item("statusItem1")->title()), "notConneced");
    EXPECT_EQ(adapter->GetSessionId(), "");
    EXPECT_EQ(app->delegate(), controller);
}

TEST_F(MainControllerTest, ActionsEmitTheirSignals)
{
    struct Case {
        std::vector<std::string> actions;
        std::vector<std::string> signals;
    };
    const Case cases[] = {
        {{"connect:"}, {"ConnectSession"}},
        {{"disconnect:"}, {"CloseConnection"}},
        {{"quit:"}, {"Quit"}},
        // the flag follows onMeShowing, not the toggle
        {{"toggleShowMy:", "toggleShowMy:"}, {"ShowMy", "ShowMy"}},
        // the toggle inverts its own flag
        {{"toggleAllowRemoteControl:", "toggleAllowRemoteControl:"}, {"AllowRemoteControl", "DisallowRemoteControl"}},
        {{"sessionPasswordCanceled:"}, {"PasswordDenied"}},
        {{"showScreenAllow:"}, {"ShowScreenResponse(1)"}},
        {{"showScreenDeny:"}, {"ShowScreenResponse(0)"}},
        {{"showConnect:", "showSessionPasswordWindow:"}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fire(c.actions), c.signals) << c.actions[0];
    }
    EXPECT_EQ(Item("allowControlItem")->state(), platform::NSOffState);
}

TEST_F(MainControllerTest, ShowingFlagDecidesTheToggle)
{
    adapter->OnMeShowing(true);
    EXPECT_EQ(Item("showMyItem")->state(), platform::NSOnState);
    EXPECT_EQ(Fire({"toggleShowMy:"}), std::vector<std::string>{"StopShowMy"});
    adapter->OnMeGettingControlled(true);
    EXPECT_EQ(Item("allowControlItem")->state(), platform::NSOnState);
    EXPECT_EQ(Fire({"toggleAllowRemoteControl:"}), std::vector<std::string>{"DisallowRemoteControl"});
}

TEST_F(MainControllerTest, StateDecidesMenuMessageAndImage)
{
    loaded->typeIntoField("sessionIdField", CFStringCreateWithUTF8("123456"));
    struct Case {
        int state;
        bool showing;
        std::string menu;
        std::string message;
        std::string image;
    };
    const Case cases[] = {
        {0, false, "connectingMenu", "Not connected...", "revOzuRavu_offline_48"},
        {1, false, "connectedMenu", "Connected to 123456...", "revOzuRavu_online_48"},
        {1, true, "connectedMenu", "Connected to 123456...", "revOzuRavu_normal_48"},
        // stored, nothing visible changes
        {7, false, "connectedMenu", "Connected to 123456...", "revOzuRavu_normal_48"},
        {0, true, "connectingMenu", "Not connected...", "revOzuRavu_offline_48"},
    };
    for (const Case& c : cases) {
        adapter->OnMeShowing(c.showing);
        controller->setState(c.state);
        EXPECT_EQ(controller->getState(), c.state);
        EXPECT_EQ(adapter->GetState(), c.state == 1 ? AbstractUi::UiState_Connected : AbstractUi::UiState_Disconnected);
        EXPECT_EQ(StatusMenu(), c.menu) << c.state;
        EXPECT_EQ(StateMessage(), c.message) << c.state;
        EXPECT_EQ(platform::CFStringToUTF8(Item("statusItem2")->title()), c.message) << c.state;
        EXPECT_EQ(StatusImage(), c.image) << c.state << c.showing;
    }
}

TEST_F(MainControllerTest, TypedIdReachesTheControllerBeforeConnect)
{
    EXPECT_EQ(adapter->GetSessionId(), "");
    loaded->typeIntoField("sessionIdField", CFStringCreateWithUTF8("778899"));
    EXPECT_EQ(adapter->GetSessionId(), "778899");
    Fire({"showConnect:"});
    EXPECT_EQ(platform::KeyWindow(), "connectWindow");
    EXPECT_EQ(loaded->objectAs<platform::NSPanelWindow>("connectWindow")->level(), 10);
    EXPECT_EQ(Fire({"connect:"}), std::vector<std::string>{"ConnectSession"});
    EXPECT_FALSE(loaded->objectAs<platform::NSPanelWindow>("connectWindow")->isVisible());
}

TEST_F(MainControllerTest, SetSessionIdShowsTheIdInTheFieldAndTheStateMessage)
{
    adapter->SetSessionId("48213977");
    EXPECT_EQ(adapter->GetSessionId(), "48213977");
    adapter->SetState(AbstractUi::UiState_Connected);
    EXPECT_EQ(StateMessage(), "Connected to 48213977...");
    const std::vector<std::string> lines = front.Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "field sessionIdField value 48213977"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "item statusItem1 title Connected to 48213977..."), lines.end());
}

TEST_F(MainControllerTest, PasswordReachesTheSignalInWindows1252)
{
    adapter->AskPassword();
    EXPECT_EQ(platform::KeyWindow(), "sessionPasswordWindow");
    EXPECT_EQ(loaded->objectAs<platform::NSPanelWindow>("sessionPasswordWindow")->level(), 10);
    // e acute, the euro sign and a character the code page lacks
    loaded->typeIntoField("sessionPasswordField", CFStringCreateWithUTF8("p\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD"));
    EXPECT_EQ(Fire({"sessionPasswordEntered:"}), std::vector<std::string>{"PasswordEntered(p\xE9\x80?)"});
    EXPECT_FALSE(loaded->objectAs<platform::NSPanelWindow>("sessionPasswordWindow")->isVisible());
    // the password does not outlive its window
    EXPECT_EQ(platform::CFStringToUTF8(loaded->objectAs<platform::NSTextField>("sessionPasswordField")->stringValue()),
              "");
    for (const std::string& line : front.Take()) {
        EXPECT_EQ(line.find("p\xC3\xA9"), std::string::npos) << "the password was shown: " << line;
    }
}

TEST_F(MainControllerTest, AskShowScreenOpensTheDialogWhoseButtonsAnswer)
{
    adapter->AskShowScreen();
    EXPECT_EQ(platform::KeyWindow(), "askShowScreenDialog");
    EXPECT_EQ(loaded->objectAs<platform::NSPanelWindow>("askShowScreenDialog")->level(), 10);
    EXPECT_TRUE(journal.got.empty()) << "the adapter answered for the user";
    EXPECT_EQ(Fire({"showScreenDeny:"}), std::vector<std::string>{"ShowScreenResponse(0)"});
    EXPECT_EQ(platform::WindowOrder(), std::vector<std::string>{});
}

TEST_F(MainControllerTest, RowsFollowHandleOrderAndKeepFlagsOnRename)
{
    const varno::Handle allOnes(0xFFFFFFFEu, 1);
    adapter->UserEntered(allOnes, "Zed");
    adapter->UserEntered(varno::Handle(1, 2), "Bea");
    adapter->UserEntered(varno::Handle(1, 1), "Al");
    adapter->UserShowing(varno::Handle(1, 2), true);
    adapter->UserAllowingControl(varno::Handle(1, 2), true);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Al|0|0", "Bea|1|1", "Zed|0|0"}));
    adapter->UserEntered(varno::Handle(1, 2), "Beatrix");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Al|0|0", "Beatrix|1|1", "Zed|0|0"}));
    adapter->UserShowing(varno::Handle(9, 9), true);
    adapter->UserAllowingControl(varno::Handle(9, 9), true);
    adapter->UserLeft(varno::Handle(9, 9));
    EXPECT_EQ(Rows().size(), 3u);
    adapter->UserLeft(varno::Handle(1, 1));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Beatrix|1|1", "Zed|0|0"}));
    adapter->ClearUsers();
    EXPECT_TRUE(Rows().empty());
}

TEST_F(MainControllerTest, UnknownColumnIsLoggedAndStaysEmpty)
{
    adapter->UserEntered(varno::Handle(1, 1), "Al");
    platform::NSTableView* table = loaded->objectAs<platform::NSTableView>("userTable");
    const platform::NSObjectValue value = users->tableViewObjectValue(table, {"color", nullptr}, 0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(value));
    const auto logged = platform::LoggedLines();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Illegal identifier: color"), logged.end());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(users->tableViewObjectValue(table, {"username", nullptr}, 1)));
}

TEST_F(MainControllerTest, ShowErrorTextsNameTheError)
{
    struct Case {
        hx::ErrorID id;
        std::string caption;
        std::string text;
    };
    // an id with a name but no row of the error table, and one without a name
    const hx::ErrorID named = hx::dl_GeneralGuiError;
    const auto unnamed = static_cast<hx::ErrorID>(0x2FFFF);
    std::string caption, message, details;
    ASSERT_FALSE(StringResources::GetDynamicSingletonPtr()->GetErrorMessage(named, caption, message, details));
    std::ostringstream name;
    name << named;
    const Case cases[] = {
        {named, "General Error", " (id=" + name.str() + ")\n"},
        {unnamed, "General Error", " (id=unknown ErrorID id (196607))\n"},
    };
    for (const Case& c : cases) {
        std::string shownCaption;
        std::string shownText;
        MacUiAdapter::ErrorTexts(c.id, shownCaption, shownText);
        EXPECT_EQ(shownCaption, c.caption);
        EXPECT_EQ(shownText, c.text);
    }
    platform::SetAlertsAnsweredAtOnce(true);
    adapter->ShowError(unnamed);
    const std::vector<std::string> lines = front.Take();
    EXPECT_EQ(lines, (std::vector<std::string>{"alert caption General Error",
                                               "alert text  (id=unknown ErrorID id (196607))\\x0A",
                                               "alert answered 1"}));
}

TEST_F(MainControllerTest, AlertWaitsForTheAnswer)
{
    platform::PerformOnMainThread([] { platform::AnswerAlert(); });
    controller->showErrorWithCaption(CFStringCreateWithUTF8("text"), CFStringCreateWithUTF8("Caption"));
    EXPECT_FALSE(platform::OpenAlert());
    const std::vector<std::string> lines = front.Take();
    EXPECT_EQ(lines.back(), "alert answered 1");
}

TEST_F(MainControllerTest, ProxyLoginIsAnsweredWithTheSameRecord)
{
    varno::ProxyLoginSettings proxy;
    proxy.mProxyName = "proxy.local";
    proxy.mProxyLogin = "ann";
    proxy.mProxyPassword = "pw";
    adapter->AskProxyLoginData(proxy);
    EXPECT_EQ(journal.got, std::vector<std::string>{"ProxySettingsEntered(proxy.local,ann,pw)"});
}

TEST_F(MainControllerTest, DelegateAnswersAndQuitsOnTermination)
{
    EXPECT_FALSE(controller->applicationShouldTerminateAfterLastWindowClosed());
    app->terminate(nullptr);
    EXPECT_EQ(journal.got, std::vector<std::string>{"Quit"});
    const auto logged = platform::LoggedLines();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "applictionWillTerminate"), logged.end());
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "applictionShouldTerminateAfterLastWindowClosed was called, answering NO"),
              logged.end());
    // the run loop ends at once: termination was asked for before it began
    app->run();
    controller->destroy();
    EXPECT_TRUE(platform::StatusItems().empty());
}

uint64_t gClockCalls = 0;
uint64_t CountingClock()
{
    ++gClockCalls;
    return 1000;
}

TEST(MyApplicationTest, ButtonAndDragEventsAreNotedWhileMouseEventsAreSelfMade)
{
    platform::ResetAppKit();
    platform::NSApplication::SetPrincipalClass([] { return std::make_unique<MyApplication>(); });
    ASSERT_TRUE(dynamic_cast<MyApplication*>(platform::NSApplication::sharedApplication()));
    service_layer::SetMouseEventClock(&CountingClock);
    const std::string kLine = "Ignoring mouse event as we think it is self-made\n";
    for (const bool selfMade : {true, false}) {
        service_layer::SetIgnoreMouseEvents(selfMade ? 10.0 : 0.0);
        for (const platform::NSInteger type : {1, 2, 3, 4, 6, 7, 25, 26}) {
            StdoutCapture out;
            platform::PostEventToApplication(type);
            EXPECT_EQ(out.Text(), selfMade ? kLine : "") << type;
        }
    }
    service_layer::SetIgnoreMouseEvents(10.0);
    gClockCalls = 0;
    for (const platform::NSInteger type : {0, 5, 8, 9, 10, 22, 27}) {
        StdoutCapture out;
        platform::PostEventToApplication(type);
        EXPECT_EQ(out.Text(), "") << type;
    }
    EXPECT_EQ(gClockCalls, 0u) << "a move or scroll asked whether mouse events are self-made";
    // every event is dispatched, noted or not
    EXPECT_EQ(platform::DispatchedEvents(), 23u);
    service_layer::SetIgnoreMouseEvents(0.0);
    service_layer::SetMouseEventClock(nullptr);
    platform::ResetAppKit();
}

}  // namespace
}  // namespace shell_test
