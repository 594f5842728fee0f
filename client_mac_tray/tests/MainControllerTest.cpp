// The status-bar controller over the program's interface file: actions to
// signals, what the user sees by state, the participant table and the
// adapter's operations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ErrorCause.h"
#include "ErrorID.h"
#include "MyApplication.h"
#include "conference/ProxyLoginSettings.h"
#include "support/ShellTestSupport.h"
#include "frame/StringResources.h"
#include "mac_osx/CFStringConversion.h"
#include "capture/mac_osx/CocoaWindowHelpers.h"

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
    loaded->typeIntoField("sessionIdField", CFStringCreateWithUTF8("48213977"));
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

// The blanks and dashes of a grouped id are no part of it; an id that cannot
// be one is refused in the connect window at once, with the reason.
TEST_F(MainControllerTest, ConnectTakesGroupedIdsAndRefusesOthersWithTheReason)
{
    const std::string kEmpty = "Type the session ID first.";
    const std::string kDigits = "A session ID has only digits (blanks and dashes between them are ignored).";
    struct Case {
        std::string typed;
        std::string id;      // "" for refused
        std::string notice;  // the connect window's notice afterwards
    };
    const Case cases[] = {
        {"1122 8816", "11228816", ""},
        {"1122-8816", "11228816", ""},
        {" 11-22 88-16\t", "11228816", ""},
        {"", "", kEmpty},
        {" - -", "", kEmpty},
        {"1122x8816", "", kDigits},
        {"1122_8816", "", kDigits},
        {"\xD9\xA1\xD9\xA2", "", kDigits},
        {"48213977", "48213977", ""},
    };
    std::string shown;
    for (const Case& c : cases) {
        controller->showConnect(nullptr);
        loaded->typeIntoField("sessionIdField", CFStringCreateWithUTF8(c.typed.c_str()));
        front.Take();
        EXPECT_EQ(Fire({"connect:"}),
                  c.id.empty() ? std::vector<std::string>{} : std::vector<std::string>{"ConnectSession"})
            << c.typed;
        EXPECT_EQ(platform::CFStringToUTF8(loaded->objectAs<platform::NSTextField>("sessionIdNotice")->stringValue()),
                  c.notice)
            << c.typed;
        const auto* window = loaded->objectAs<platform::NSPanelWindow>("connectWindow");
        EXPECT_EQ(window->isVisible(), c.id.empty()) << c.typed;
        if (!c.id.empty()) {
            EXPECT_EQ(adapter->GetSessionId(), c.id) << c.typed;
        } else {
            EXPECT_EQ(platform::KeyWindow(), "connectWindow") << c.typed;
        }
        // a notice that changes is a line the headless front prints
        const std::vector<std::string> lines = front.Take();
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "field sessionIdNotice value " + c.notice) != lines.end(),
                  c.notice != shown)
            << c.typed;
        shown = c.notice;
    }
}

// After a wrong password the window says so and how many tries are left;
// the first question of an attempt says nothing of the kind.
TEST_F(MainControllerTest, AWrongPasswordIsSaidWithTheTriesLeft)
{
    const auto notice = [this] {
        return platform::CFStringToUTF8(
            loaded->objectAs<platform::NSTextField>("sessionPasswordNotice")->stringValue());
    };
    adapter->AskPassword();
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(platform::KeyWindow(), "sessionPasswordWindow");
    Fire({"sessionPasswordCanceled:"});
    adapter->AskPasswordAgain(2);
    EXPECT_EQ(notice(), "Wrong password: 2 tries left.");
    EXPECT_EQ(platform::KeyWindow(), "sessionPasswordWindow");
    adapter->AskPasswordAgain(1);
    EXPECT_EQ(notice(), "Wrong password: 1 try left.");
    adapter->AskPassword();
    EXPECT_EQ(notice(), "");
    const std::vector<std::string> lines = front.Take();
    for (const char* line :
         {"field sessionPasswordNotice value Wrong password: 2 tries left.",
          "field sessionPasswordNotice value Wrong password: 1 try left.", "field sessionPasswordNotice value "}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

// An attempt that ended while the password was asked closes the window and
// empties what was typed; with the window closed already nothing changes.
TEST_F(MainControllerTest, TheEndOfTheQuestionClosesThePasswordWindow)
{
    platform::NSPanelWindow* window = loaded->objectAs<platform::NSPanelWindow>("sessionPasswordWindow");
    ASSERT_TRUE(window);
    adapter->AskPassword();
    loaded->typeIntoField("sessionPasswordField", platform::CFStringCreateWithUTF8("half"));
    ASSERT_TRUE(window->isVisible());
    front.Take();
    adapter->EndPasswordQuestion();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(platform::CFStringToUTF8(loaded->objectAs<platform::NSTextField>("sessionPasswordField")->stringValue()),
              "");
    const std::vector<std::string> lines = front.Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "window sessionPasswordWindow closed"), lines.end());
    adapter->EndPasswordQuestion();
    EXPECT_EQ(front.Take(), std::vector<std::string>{});
}

// While an attempt runs (from the detection until the session is whole) the
// menu shown while not connected offers the disconnect.
TEST_F(MainControllerTest, TheMenuOffersToStopAnAttemptWhileItRuns)
{
    platform::NSMenuItem* stop = Item("stopConnectingItem");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->action(), "disconnect:");
    struct Case {
        unsigned int state;
        bool offered;
    };
    const Case cases[] = {{202, false}, {203, true},  {205, true},  {207, true},
                          {209, true},  {212, false}, {210, false}, {201, false}};
    for (const Case& c : cases) {
        adapter->SetStatus(c.state, "");
        EXPECT_EQ(!stop->isHidden(), c.offered) << c.state;
    }
    adapter->SetStatus(203, "");
    EXPECT_EQ(Fire({"disconnect:"}), std::vector<std::string>{"CloseConnection"});
    const std::vector<std::string> lines = front.Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "item stopConnectingItem hidden 0"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "item stopConnectingItem hidden 1"), lines.end());
}

// Between not connected and connected the strip says the session state's
// own text, "Waiting for Password" while the attempt asks for it; the two
// ends say what the state gives them.
TEST_F(MainControllerTest, BetweenTheEndsTheStateMessageIsTheStatesText)
{
    loaded->typeIntoField("sessionIdField", CFStringCreateWithUTF8("123456"));
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string message;
    };
    const Step steps[] = {
        {"not connected", [this] { adapter->SetState(AbstractUi::UiState_Disconnected);
                                    adapter->SetStatus(202, "Not Connected"); }, "Not connected..."},
        {"detecting", [this] { adapter->SetStatus(203, "Detecting Connection"); }, "Detecting Connection"},
        {"a state without a text", [this] { adapter->SetStatus(204, ""); }, "Detecting Connection"},
        {"connecting", [this] { adapter->SetStatus(206, "Connecting to Session"); }, "Connecting to Session"},
        {"asked", [this] { adapter->AskPassword(); }, "Waiting for Password"},
        {"refreshed while asked", [this] { adapter->SetStatus(206, "Connecting to Session"); },
         "Waiting for Password"},
        {"answered", [this] { Fire({"sessionPasswordEntered:"}); }, "Connecting to Session"},
        {"asked again", [this] { adapter->AskPasswordAgain(2); }, "Waiting for Password"},
        {"answered again", [this] { Fire({"sessionPasswordEntered:"}); }, "Connecting to Session"},
        {"initialising", [this] { adapter->SetStatus(209, "Initializing Session"); }, "Initializing Session"},
        {"connected, before its status", [this] { adapter->SetState(AbstractUi::UiState_Connected); },
         "Initializing Session"},
        {"connected", [this] { adapter->SetStatus(212, "Connected Interactive Session"); }, "Connected to 123456..."},
        {"leaving", [this] { adapter->SetStatus(210, "Leaving Session"); }, "Leaving Session"},
        {"left", [this] { adapter->SetState(AbstractUi::UiState_Disconnected);
                           adapter->SetStatus(202, "Not Connected"); }, "Not connected..."},
        {"asked, then the attempt ended", [this] { adapter->SetStatus(203, "Detecting Connection");
                                                    adapter->AskPassword();
                                                    adapter->SetStatus(202, "Not Connected"); }, "Not connected..."},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(StateMessage(), step.message) << step.what;
        EXPECT_EQ(platform::CFStringToUTF8(Item("statusItem2")->title()), step.message) << step.what;
    }
    EXPECT_EQ(StatusMenu(), "connectingMenu");
}

TEST_F(MainControllerTest, TheParticipantWindowSaysWhileTheCreatorIsAwaited)
{
    adapter->OnWaitingForCreator(true);
    adapter->OnWaitingForCreator(false);
    EXPECT_EQ(front.Take(), (std::vector<std::string>{"field sessionNotice value Waiting for the session's creator...",
                                                      "field sessionNotice value "}));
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

// The user's own row is marked; participants of one name are told apart by
// their numbers, and the mark goes with the session.
TEST_F(MainControllerTest, TheOwnRowIsMarkedAndTwinsAreToldApart)
{
    const varno::Handle first(0x01000001u, 1);
    const varno::Handle second(0x01000002u, 2);
    const varno::Handle third(0x01000003u, 3);
    adapter->SetOwnUser(second);
    adapter->UserEntered(second, "MacClient");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"MacClient (you)|0|0"}));
    adapter->UserEntered(third, "MacClient");
    adapter->UserEntered(first, "MacClient");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"MacClient #1|0|0", "MacClient #2 (you)|0|0", "MacClient #3|0|0"}));
    adapter->UserEntered(third, "Ann");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"MacClient #1|0|0", "MacClient #2 (you)|0|0", "Ann|0|0"}));
    adapter->UserLeft(first);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"MacClient (you)|0|0", "Ann|0|0"}));
    EXPECT_EQ(users->shownName(second), "MacClient (you)");
    EXPECT_EQ(users->shownName(first), "") << "a participant who left";
    adapter->ClearUsers();
    adapter->UserEntered(second, "MacClient");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"MacClient|0|0"})) << "the mark outlived the session";
    adapter->SetOwnUser(second);
    adapter->SetOwnUser(varno::Handle());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"MacClient|0|0"}));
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
        std::string cause;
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
    // the id on a line of its own, under the message and the cause
    const Case cases[] = {
        {named, "", "General Error", "(id=" + name.str() + ")\n"},
        {unnamed, "", "General Error", "(id=unknown ErrorID id (196607))\n"},
        {unnamed, "a cause", "General Error", "a cause\n(id=unknown ErrorID id (196607))\n"},
        {hx::vuror_ConnectionClosed, "", "Connection error",
         "The connection was unexpectedly interrupted.\n(id=vuror_ConnectionClosed)\n"},
        {hx::sl_UnknownNetworkProperties, "127.0.0.1:40999 refused the connection", "Connection Error",
         "The specified connection parameters could not be determined automatically.\n"
         "127.0.0.1:40999 refused the connection\n(id=sl_UnknownNetworkProperties)\n"},
    };
    for (const Case& c : cases) {
        std::string shownCaption;
        std::string shownText;
        MacUiAdapter::ErrorTexts(c.id, c.cause, shownCaption, shownText);
        EXPECT_EQ(shownCaption, c.caption) << c.id;
        EXPECT_EQ(shownText, c.text) << c.id;
    }
    // the alert takes the cause noted for the failure, once
    platform::SetAlertsAnsweredAtOnce(true);
    hx::ErrorCause::Clear();
    hx::ErrorCause::Note("127.0.0.1:40123 closed the connection");
    adapter->ShowError(hx::vuror_ConnectionClosed);
    EXPECT_EQ(hx::ErrorCause::Peek(), "");
    adapter->ShowError(unnamed);
    const std::vector<std::string> lines = front.Take();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "alert caption Connection error", "alert text The connection was unexpectedly interrupted.",
                         "alert text 127.0.0.1:40123 closed the connection", "alert text (id=vuror_ConnectionClosed)",
                         "alert answered 1", "alert caption General Error",
                         "alert text (id=unknown ErrorID id (196607))", "alert answered 1"}));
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
            hx::test::LogCapture log;
            StdoutCapture out;
            platform::PostEventToApplication(type);
            EXPECT_EQ(out.Text(), "") << type;
            EXPECT_EQ(LoggedText(log), selfMade ? kLine : "") << type;
        }
    }
    service_layer::SetIgnoreMouseEvents(10.0);
    gClockCalls = 0;
    for (const platform::NSInteger type : {0, 5, 8, 9, 10, 22, 27}) {
        hx::test::LogCapture log;
        StdoutCapture out;
        platform::PostEventToApplication(type);
        EXPECT_EQ(out.Text(), "") << type;
        EXPECT_EQ(LoggedText(log), "") << type;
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
