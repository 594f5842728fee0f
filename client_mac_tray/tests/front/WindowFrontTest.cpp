// The window front on an X server of the suite's own: the strip in each
// state of what the user sees, the menus, the windows, the table and the
// alert as the screen shows them (equal to the pictures in
// tests/data/window_front, compared by ImageMagick), and the user's part
// played by xdotool: menus opened, items and buttons clicked, keys typed.
// HX_WRITE_REFERENCES=1 writes the screenshots as the reference pictures
// instead, for a person to look at before they are checked in.
#include "front/WindowFront.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "carbon/CarbonEvents.h"
#include "carbon/CarbonWindows.h"
#include "support/ShellTestSupport.h"
#include "viewer/XvfbServer.h"

namespace shell_test {
namespace {

using platform::CFStringCreateWithUTF8;
using platform::x11::WindowId;

constexpr auto kFrontBound = std::chrono::milliseconds(10000);

// The session id the controller holds when connect: fires.
struct ConnectIdNote : public hx::delegate::comfort::CallBack {
    void Note() { ids.push_back(ui->GetSessionId()); }
    MacUiAdapter* ui = nullptr;
    std::vector<std::string> ids;
};

class WindowFrontTest : public ShellFixture {
protected:
    static void SetUpTestSuite() { sServer = new viewer_test::XvfbServer; }
    static void TearDownTestSuite()
    {
        // no connection outlives the server
        platform::ResetWindows();
        delete sServer;
        sServer = nullptr;
    }

    void SetUp() override
    {
        if (sServer->Display().empty()) {
            GTEST_SKIP() << "Xvfb did not start";
        }
        ShellFixture::SetUp();
        ASSERT_TRUE(WindowFront::Open(sServer->Display()));
        platform::SetAppKitFront(nullptr);
        windows.Start({"A", 0, 0}, loaded.get());
        platform::SetAppKitFront(&windows);
        journal.ConnectAll(*adapter);
        connectIds.ui = adapter;
        adapter->SigConnectSession.connect(&connectIds, &ConnectIdNote::Note);
    }
    void TearDown() override
    {
        platform::SetAppKitFront(nullptr);
        windows.Stop();
        ShellFixture::TearDown();
        platform::ResetWindows();
    }

    bool ServeDrawn(WindowId window)
    {
        return window && Serve([&] { return windows.Drawn(window); });
    }

    static std::string Output(const std::string& command)
    {
        const std::string line = "DISPLAY=" + sServer->Display() + " timeout 20 " + command + " 2>&1";
        std::string out;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            char chunk[256];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
                out.append(chunk, n);
            }
            ::pclose(pipe);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
            out.pop_back();
        }
        return out;
    }
    static std::string Name(WindowId window) { return Output("xdotool getwindowname " + std::to_string(window)); }

    // The window's screenshot equals the reference picture.
    static void ExpectPicture(WindowId window, const std::string& reference)
    {
        const std::string expected = std::string(HX_TEST_DATA_DIR) + "/window_front/" + reference;
        if (const char* write = std::getenv("HX_WRITE_REFERENCES"); write && std::string(write) == "1") {
            ASSERT_EQ(sServer->Run("import -window " + std::to_string(window) + " png:" + expected), 0);
            return;
        }
        const std::string shot = ::testing::TempDir() + "/window_front_" + std::to_string(::getpid()) + "_" + reference;
        ASSERT_EQ(sServer->Run("import -window " + std::to_string(window) + " png:" + shot), 0) << reference;
        const std::string differing = Output("compare -metric AE " + expected + " " + shot + " null:");
        EXPECT_EQ(differing, "0") << reference << " differs from the screen (" << shot << " kept)";
        if (differing == "0") {
            std::remove(shot.c_str());
        }
    }

    // Clicks the control where the front shows it.
    void Click(const platform::NSObject* control)
    {
        WindowId window = 0;
        int x = 0;
        int y = 0;
        ASSERT_TRUE(windows.ControlCentre(control, window, x, y));
        ASSERT_TRUE(ServeDrawn(window));
        ASSERT_EQ(sServer->Run("xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                               std::to_string(y) + " click 1"),
                  0);
    }
    void ClickStrip()
    {
        ASSERT_TRUE(ServeDrawn(windows.StripWindow()));
        ASSERT_EQ(sServer->Run("xdotool mousemove --window " + std::to_string(windows.StripWindow()) +
                               " 10 10 click 1"),
                  0);
    }
    // Types on the keyboard, into the window that has the focus.
    void Type(WindowId window, const std::string& xdotoolArguments)
    {
        ASSERT_TRUE(ServeDrawn(window));
        ASSERT_EQ(sServer->Run("xdotool " + xdotoolArguments), 0);
    }
    std::string FieldText(const std::string& field) const
    {
        return platform::CFStringToUTF8(loaded->objectAs<platform::NSTextField>(field)->stringValue());
    }

    static inline viewer_test::XvfbServer* sServer = nullptr;
    WindowFront windows;
    SignalJournal journal;
    ConnectIdNote connectIds;
};

TEST_F(WindowFrontTest, StripShowsEachStateAsItsPictureAndName)
{
    struct Case {
        std::function<void()> change;
        std::string name;
        std::string picture;
    };
    const Case cases[] = {
        {[] {}, "A: notConneced", "strip_start.png"},
        {[this] { adapter->SetState(AbstractUi::UiState_Disconnected); }, "A: Not connected...",
         "strip_disconnected.png"},
        {[this] {
             loaded->typeIntoField("sessionIdField", CFStringCreateWithUTF8("48213977"));
             adapter->SetState(AbstractUi::UiState_Connected);
         },
         "A: Connected to 48213977...", "strip_connected.png"},
        {[this] {
             adapter->OnMeShowing(true);
             adapter->SetState(AbstractUi::UiState_Connected);
         },
         "A: Connected to 48213977...", "strip_showing.png"},
    };
    for (const Case& c : cases) {
        c.change();
        const WindowId strip = windows.StripWindow();
        ASSERT_TRUE(ServeDrawn(strip)) << c.picture;
        EXPECT_EQ(Name(strip), c.name);
        ExpectPicture(strip, c.picture);
    }
}

TEST_F(WindowFrontTest, OnlyAChangeOfWhatAWindowShowsDrawsIt)
{
    // the windows come up at the size they keep: each is drawn once, when
    // the display shows it
    windows.Stop();
    adapter->SetState(AbstractUi::UiState_Disconnected);
    adapter->UserEntered(varno::Handle(1, 1), "Al");
    windows.Start({"A", 0, 0}, loaded.get());
    ASSERT_TRUE(ServeDrawn(windows.StripWindow()));
    ASSERT_TRUE(ServeDrawn(windows.PanelWindow("participantsWindow")));
    EXPECT_EQ(windows.Draws(), 2u);
    // the control loop repeats its state every 100 ms
    for (int i = 0; i < 10; ++i) {
        adapter->SetState(AbstractUi::UiState_Disconnected);
        adapter->UserShowing(varno::Handle(9, 9), true);
    }
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(windows.Draws(), 2u);
    adapter->UserShowing(varno::Handle(1, 1), true);
    ASSERT_TRUE(ServeDrawn(windows.PanelWindow("participantsWindow")));
    EXPECT_EQ(windows.Draws(), 3u) << "only the table shows something new";
}

TEST_F(WindowFrontTest, WindowsShowTheirControlsAndTheTableItsRows)
{
    controller->showConnect(nullptr);
    loaded->typeIntoField("sessionIdField", CFStringCreateWithUTF8("48213977"));
    ASSERT_TRUE(ServeDrawn(windows.PanelWindow("connectWindow")));
    EXPECT_EQ(Name(windows.PanelWindow("connectWindow")), "Connect");
    ExpectPicture(windows.PanelWindow("connectWindow"), "connect_window.png");
    controller->connect(nullptr);

    adapter->AskShowScreen();
    ASSERT_TRUE(ServeDrawn(windows.PanelWindow("askShowScreenDialog")));
    EXPECT_EQ(Name(windows.PanelWindow("askShowScreenDialog")), "Show your screen?");
    ExpectPicture(windows.PanelWindow("askShowScreenDialog"), "show_screen_dialog.png");
    controller->showScreenDeny(nullptr);

    // a control character in a name from a peer is drawn as a blank, not
    // as an escape; rows in handle order
    adapter->UserEntered(varno::Handle(1, 2), "Bea\x1B[2J");
    adapter->UserEntered(varno::Handle(1, 1), "Al");
    adapter->UserShowing(varno::Handle(1, 2), true);
    adapter->UserAllowingControl(varno::Handle(1, 1), true);
    ASSERT_TRUE(ServeDrawn(windows.PanelWindow("participantsWindow")));
    EXPECT_EQ(Name(windows.PanelWindow("participantsWindow")), "Participants");
    ExpectPicture(windows.PanelWindow("participantsWindow"), "participants_two_rows.png");

    // a peer's error text: its line end at the end and its control
    // characters draw nothing of their own
    windows.Show({platform::AppKitChange::Kind::AlertOpened, "", {"Session ended", "The partner left.\x07\n"}});
    ASSERT_TRUE(ServeDrawn(windows.AlertWindow()));
    EXPECT_EQ(Name(windows.AlertWindow()), "Session ended");
    ExpectPicture(windows.AlertWindow(), "alert.png");
    windows.Show({platform::AppKitChange::Kind::AlertAnswered, "", {}, 1});
    EXPECT_EQ(windows.AlertWindow(), 0u);
}

// An error's alert: its message wrapped at blanks, the cause under it and
// the id on a line of its own.
TEST_F(WindowFrontTest, AnAlertShowsTheMessageTheCauseAndTheIdInLines)
{
    std::string caption;
    std::string text;
    MacUiAdapter::ErrorTexts(hx::sl_UnknownNetworkProperties, "127.0.0.1:40999 refused the connection", caption, text);
    windows.Show({platform::AppKitChange::Kind::AlertOpened, "", {caption, text}});
    ASSERT_TRUE(ServeDrawn(windows.AlertWindow()));
    EXPECT_EQ(Name(windows.AlertWindow()), "Connection Error");
    ExpectPicture(windows.AlertWindow(), "alert_with_id.png");
    windows.Show({platform::AppKitChange::Kind::AlertAnswered, "", {}, 1});
}

// The user's own row is marked, and three participants of one name are told
// apart by their numbers.
TEST_F(WindowFrontTest, TheTableMarksTheOwnRowAndTellsTwinsApart)
{
    for (uint32_t n = 3; n >= 1; --n) {
        adapter->UserEntered(varno::Handle(0x01000000u | n, n), "MacClient");
    }
    adapter->SetOwnUser(varno::Handle(0x01000002u, 2));
    adapter->UserShowing(varno::Handle(0x01000001u, 1), true);
    adapter->UserAllowingControl(varno::Handle(0x01000002u, 2), true);
    ASSERT_TRUE(ServeDrawn(windows.PanelWindow("participantsWindow")));
    ExpectPicture(windows.PanelWindow("participantsWindow"), "participants_three_rows.png");
}

TEST_F(WindowFrontTest, PasswordFieldShowsBulletsAndIsEmptiedWhenItCloses)
{
    adapter->AskPassword();
    const WindowId window = windows.PanelWindow("sessionPasswordWindow");
    ASSERT_TRUE(ServeDrawn(window));
    ExpectPicture(window, "password_window.png");
    // after a wrong try: the notice, and a bullet for each character typed
    adapter->AskPasswordAgain(2);
    Type(window, "type --delay 20 abc");
    ASSERT_TRUE(Serve([&] { return FieldText("sessionPasswordField") == "abc"; }));
    ASSERT_TRUE(ServeDrawn(window));
    ExpectPicture(window, "password_wrong_try.png");
    // other characters of the same count: the same picture
    Type(window, "key --delay 20 BackSpace BackSpace BackSpace");
    Type(window, "type --delay 20 XYZ");
    ASSERT_TRUE(Serve([&] { return FieldText("sessionPasswordField") == "XYZ"; }));
    ASSERT_TRUE(ServeDrawn(window));
    ExpectPicture(window, "password_wrong_try.png");
    Type(window, "key --delay 20 BackSpace BackSpace BackSpace");
    Type(window, "type --delay 20 hunter2");
    ASSERT_TRUE(Serve([&] { return FieldText("sessionPasswordField") == "hunter2"; }));
    EXPECT_NE(Name(window).find("Session password"), std::string::npos);
    Type(window, "key Return");
    ASSERT_TRUE(Serve([&] { return !journal.got.empty(); }));
    EXPECT_EQ(journal.got, std::vector<std::string>{"PasswordEntered(hunter2)"});
    EXPECT_EQ(windows.PanelWindow("sessionPasswordWindow"), 0u);
    EXPECT_EQ(FieldText("sessionPasswordField"), "");
}

TEST_F(WindowFrontTest, MenusOpenOnTheStripAndTheirItemsFireTheirActions)
{
    ClickStrip();
    ASSERT_TRUE(Serve([&] { return windows.Drawn(windows.MenuWindow()); }));
    ExpectPicture(windows.MenuWindow(), "menu_connecting.png");
    // a second click on the strip closes the menu
    ClickStrip();
    ASSERT_TRUE(Serve([&] { return windows.MenuWindow() == 0; }));

    // while an attempt runs the menu offers to stop it
    adapter->SetStatus(203, "Detecting Connection");
    ClickStrip();
    ASSERT_TRUE(Serve([&] { return windows.Drawn(windows.MenuWindow()); }));
    ExpectPicture(windows.MenuWindow(), "menu_connecting_attempt.png");
    Click(Item("stopConnectingItem"));
    ASSERT_TRUE(Serve([&] { return !journal.got.empty(); }));
    EXPECT_EQ(std::exchange(journal.got, {}), std::vector<std::string>{"CloseConnection"});
    adapter->SetStatus(202, "Not Connected");

    ClickStrip();
    ASSERT_TRUE(Serve([&] { return windows.Drawn(windows.MenuWindow()); }));
    Click(Item("connectItem"));
    ASSERT_TRUE(Serve([&] { return windows.Drawn(windows.PanelWindow("connectWindow")); }));
    EXPECT_EQ(platform::KeyWindow(), "connectWindow");
    EXPECT_EQ(windows.MenuWindow(), 0u);
    Type(windows.PanelWindow("connectWindow"), "type --delay 20 482139770");
    Type(windows.PanelWindow("connectWindow"), "key BackSpace");
    ASSERT_TRUE(Serve([&] { return FieldText("sessionIdField") == "48213977"; }));
    Click(loaded->object("connectButton"));
    ASSERT_TRUE(Serve([&] { return !connectIds.ids.empty(); }));
    // the binding had the id in the controller before connect: fired
    EXPECT_EQ(connectIds.ids, std::vector<std::string>{"48213977"});
    EXPECT_EQ(std::exchange(journal.got, {}), std::vector<std::string>{"ConnectSession"});
    EXPECT_EQ(windows.PanelWindow("connectWindow"), 0u);

    adapter->SetState(AbstractUi::UiState_Connected);
    adapter->OnMeShowing(true);
    ClickStrip();
    ASSERT_TRUE(Serve([&] { return windows.Drawn(windows.MenuWindow()); }));
    ExpectPicture(windows.MenuWindow(), "menu_connected.png");
    Click(Item("allowControlItem"));
    ASSERT_TRUE(Serve([&] { return !journal.got.empty(); }));
    EXPECT_EQ(std::exchange(journal.got, {}), std::vector<std::string>{"AllowRemoteControl"});

    ClickStrip();
    ASSERT_TRUE(Serve([&] { return windows.Drawn(windows.MenuWindow()); }));
    Click(Item("quitConnectedItem"));
    ASSERT_TRUE(Serve([&] { return !journal.got.empty(); }));
    EXPECT_EQ(journal.got, std::vector<std::string>{"Quit"});
}

TEST_F(WindowFrontTest, ReturnPressesTheDefaultButtonAndOtherKeysTypeOnlyText)
{
    controller->showConnect(nullptr);
    const WindowId window = windows.PanelWindow("connectWindow");
    Type(window, "type --delay 20 a1");
    Type(window, "key --delay 20 Tab Escape F1 ctrl+b BackSpace shift+b");
    ASSERT_TRUE(Serve([&] { return FieldText("sessionIdField") == "aB"; }));
    // letters are no id: refused in the window, with the reason
    Type(window, "key Return");
    ASSERT_TRUE(Serve([&] { return !FieldText("sessionIdNotice").empty(); }));
    ASSERT_TRUE(ServeDrawn(window));
    ExpectPicture(window, "connect_window_refused.png");
    EXPECT_TRUE(connectIds.ids.empty());
    Type(window, "key --delay 20 BackSpace BackSpace");
    Type(window, "type --delay 20 '1122 8816'");
    Type(window, "key Return");
    ASSERT_TRUE(Serve([&] { return !connectIds.ids.empty(); }));
    EXPECT_EQ(connectIds.ids, std::vector<std::string>{"11228816"});
    EXPECT_EQ(FieldText("sessionIdNotice"), "");
}

TEST_F(WindowFrontTest, AlertIsAnsweredByItsOkButton)
{
    // where the alert's button will be: a shown alert of the same texts
    windows.Show({platform::AppKitChange::Kind::AlertOpened, "", {"Oops", "Try again."}});
    WindowId window = 0;
    int x = 0;
    int y = 0;
    ASSERT_TRUE(windows.ControlCentre(nullptr, window, x, y));
    windows.Show({platform::AppKitChange::Kind::AlertAnswered, "", {}, 1});

    std::promise<void> returned;
    std::atomic<bool> unblocked{false};
    std::thread user([&, x, y, done = returned.get_future()] {
        sServer->Run("xdotool search --sync --name '^Oops$' windowmap --sync %1 mousemove --window %1 " +
                     std::to_string(x) + " " + std::to_string(y) + " click 1");
        // a click that went astray must not keep the test waiting
        if (done.wait_for(kFrontBound) != std::future_status::ready) {
            unblocked.store(true);
            platform::SetAlertsAnsweredAtOnce(true);
        }
    });
    controller->showErrorWithCaption(CFStringCreateWithUTF8("Try again."), CFStringCreateWithUTF8("Oops"));
    returned.set_value();
    user.join();
    EXPECT_FALSE(unblocked.load()) << "the click did not answer the alert";
    EXPECT_EQ(windows.AlertWindow(), 0u);
}

platform::OSStatus CountMouseDown(platform::EventHandlerCallRef, platform::EventRef, void* count)
{
    ++*static_cast<int*>(count);
    return platform::noErr;
}

TEST_F(WindowFrontTest, ViewerWindowsShareTheDisplayWithTheFront)
{
    platform::UseWindowDisplay(sServer->Display());
    ASSERT_TRUE(platform::WindowsOnDisplay());
    const platform::Rect content{400, 400, 500, 600};
    platform::WindowRef viewer = nullptr;
    ASSERT_EQ(platform::CreateNewWindow(platform::kDocumentWindowClass, 0, &content, &viewer), platform::noErr);
    int downs = 0;
    static constexpr platform::EventTypeSpec kMouseDown{platform::kEventClassMouse, platform::kEventMouseDown};
    platform::InstallEventHandler(platform::GetWindowEventTarget(viewer), &CountMouseDown, 1, &kMouseDown, &downs,
                                  nullptr);
    platform::ShowWindow(viewer);
    const WindowId viewerWindow = platform::WindowXID(viewer);
    ASSERT_NE(viewerWindow, 0u);
    const std::string id = std::to_string(viewerWindow);
    ASSERT_EQ(sServer->Run("xdotool windowmap --sync " + id + " mousemove --window " + id + " 20 20 click 1"), 0);
    EXPECT_TRUE(Serve([&] { return downs == 1; })) << "the viewer's window lost its input";
    ClickStrip();
    EXPECT_TRUE(Serve([&] { return windows.Drawn(windows.MenuWindow()); })) << "the front lost its input";
    platform::DisposeWindow(viewer);
    ClickStrip();
    EXPECT_TRUE(Serve([&] { return windows.MenuWindow() == 0; })) << "the viewer's end took the display along";
}

TEST(WindowFrontKeys, PrintableCharactersOfTheCodePageAreTyped)
{
    struct Case {
        uint32_t keyCode;
        uint32_t modifiers;
        std::optional<char16_t> typed;
    };
    const Case cases[] = {
        {0x00, 0, u'a'},           {0x00, 0x0200, u'A'},        {0x12, 0, u'1'},
        {0x12, 0x0200, u'!'},      {0x31, 0, u' '},             {0x00, 0x0100, std::nullopt},
        {0x00, 0x1000, std::nullopt}, {0x30, 0, std::nullopt}, {0x24, 0, std::nullopt},
        {0x35, 0, std::nullopt},   {0x7A, 0, std::nullopt},     {0x38, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowFront::TypedCharacter(c.keyCode, c.modifiers), c.typed)
            << std::hex << c.keyCode << " " << c.modifiers;
    }
}

}  // namespace
}  // namespace shell_test
