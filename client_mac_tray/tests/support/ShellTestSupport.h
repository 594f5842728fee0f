#pragma once

// What the shell's tests share: standard output caught around a call, a
// front that records the visible changes, and the interface file "MainMenu"
// loaded with a controller whose adapter stands alone (no frame behind it).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "appkit/Application.h"
#include "runloop/EventQueue.h"
#include "front/HeadlessFront.h"
#include "system/InterfaceFile.h"
#include "LogCapture.h"
#include "front/MacUiAdapter.h"
#include "MainController.h"
#include "conference/ProxyLoginSettings.h"
#include "front/UserListDataSource.h"

namespace shell_test {

// The log's statements that the capture received, one after the other,
// each without the head ("LogInfo:3: ") that a running log gives it.
inline std::string LoggedText(const hx::test::LogCapture& log)
{
    std::string text;
    for (const std::string& line : log.lines()) {
        const size_t colon = line.rfind("Log", 0) == 0 ? line.find(':') : std::string::npos;
        const size_t end = colon == std::string::npos ? std::string::npos : line.find(": ", colon + 1);
        const bool headed = end != std::string::npos &&
                            line.find_first_not_of("-0123456789", colon + 1) == end;
        text += headed ? line.substr(end + 2) : line;
    }
    return text;
}

// Standard output of the calls between construction and Text().
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        mSaved = ::dup(STDOUT_FILENO);
        mFile = std::tmpfile();
        ::dup2(::fileno(mFile), STDOUT_FILENO);
    }
    ~StdoutCapture() { Text(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string Text()
    {
        if (mSaved >= 0) {
            std::fflush(stdout);
            ::dup2(mSaved, STDOUT_FILENO);
            ::close(mSaved);
            mSaved = -1;
            std::rewind(mFile);
            char chunk[4096];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, mFile)) > 0;) {
                mText.append(chunk, n);
            }
            std::fclose(mFile);
        }
        return mText;
    }

private:
    int mSaved = -1;
    FILE* mFile = nullptr;
    std::string mText;
};

// The lines the headless front would print, kept instead.
class RecordingFront : public platform::AppKitFront {
public:
    void Show(const platform::AppKitChange& change) override
    {
        for (const std::string& line : HeadlessFront::Lines(change)) {
            mLines.push_back(line);
        }
    }
    std::vector<std::string> Take() { return std::exchange(mLines, {}); }

    std::vector<std::string> mLines;
};

// Counts the quit signal.
struct SignalJournalQuit : public hx::delegate::comfort::CallBack {
    void Quit() { ++quits; }
    int quits = 0;
};

// What the adapter's signals carried, in order.
struct SignalJournal : public hx::delegate::comfort::CallBack {
    std::vector<std::string> got;
    void Quit() { got.push_back("Quit"); }
    void ConnectSession() { got.push_back("ConnectSession"); }
    void CloseConnection() { got.push_back("CloseConnection"); }
    void ShowMy() { got.push_back("ShowMy"); }
    void StopShowMy() { got.push_back("StopShowMy"); }
    void Allow() { got.push_back("AllowRemoteControl"); }
    void Disallow() { got.push_back("DisallowRemoteControl"); }
    void Password(const std::string& password) { got.push_back("PasswordEntered(" + password + ")"); }
    void PasswordDenied() { got.push_back("PasswordDenied"); }
    void ShowScreen(bool allowed) { got.push_back(allowed ? "ShowScreenResponse(1)" : "ShowScreenResponse(0)"); }
    void ProxyEntered(const varno::ProxyLoginSettings& settings)
    {
        got.push_back("ProxySettingsEntered(" + settings.mProxyName + "," + settings.mProxyLogin + "," +
                      settings.mProxyPassword + ")");
    }
    void ProxyDenied() { got.push_back("ProxySettingsDenied"); }

    void ConnectAll(MacUiAdapter& ui)
    {
        ui.SigQuit.connect(this, &SignalJournal::Quit);
        ui.SigConnectSession.connect(this, &SignalJournal::ConnectSession);
        ui.SigCloseConnection.connect(this, &SignalJournal::CloseConnection);
        ui.SigShowMy.connect(this, &SignalJournal::ShowMy);
        ui.SigStopShowMy.connect(this, &SignalJournal::StopShowMy);
        ui.SigAllowRemoteControl.connect(this, &SignalJournal::Allow);
        ui.SigDisallowRemoteControl.connect(this, &SignalJournal::Disallow);
        ui.SigPasswordEntered.connect(this, &SignalJournal::Password);
        ui.SigPasswordDenied.connect(this, &SignalJournal::PasswordDenied);
        ui.SigShowScreenResponse.connect(this, &SignalJournal::ShowScreen);
        ui.SigProxySettingsEntered.connect(this, &SignalJournal::ProxyEntered);
        ui.SigProxySettingsDenied.connect(this, &SignalJournal::ProxyDenied);
    }
};

// A controller whose adapter is its own: the client application and its
// frame stay out of the test.
class StandaloneController : public MainController {
public:
    ~StandaloneController() override = default;

protected:
    MacUiAdapter* StartClientApp() override
    {
        mOwnAdapter = std::make_unique<MacUiAdapter>(this, nullptr);
        return mOwnAdapter.get();
    }
    void RunClientApp() override {}

private:
    std::unique_ptr<MacUiAdapter> mOwnAdapter;
};

// The program's interface file, loaded on the test's thread, which is the
// main thread; what the user sees goes to front.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::EventQueue::Main().Reset();
        platform::ResetAppKit();
        platform::SetAppKitFront(&front);
        platform::RegisterInterfaceClass("MainController", [] { return std::make_unique<StandaloneController>(); });
        platform::RegisterInterfaceClass("UserListDataSource", [] { return std::make_unique<UserListDataSource>(); });
        app = platform::NSApplication::sharedApplication();
        std::string error;
        loaded = platform::LoadInterfaceFile(platform::NSBundleResourcePath() + "/MainMenu.xml", app, error);
        ASSERT_TRUE(loaded) << error;
        controller = loaded->objectAs<MainController>("mainController");
        ASSERT_TRUE(controller);
        adapter = controller->adapter();
        ASSERT_TRUE(adapter);
        users = loaded->objectAs<UserListDataSource>("userListDataSource");
        front.Take();
    }
    void TearDown() override
    {
        loaded.reset();
        platform::UnregisterInterfaceClass("MainController");
        platform::UnregisterInterfaceClass("UserListDataSource");
        platform::SetAppKitFront(nullptr);
        platform::ResetAppKit();
        platform::EventQueue::Main().Reset();
    }

    // Dispatches the main event queue until done says so, at most bound.
    template <class Done>
    bool Serve(Done done, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            platform::EventQueue::Main().RunEvents(1, std::chrono::milliseconds(20));
        }
        return true;
    }

    std::string StateMessage() const { return platform::CFStringToUTF8(controller->currStateMessage()); }
    std::string StatusImage() const
    {
        const auto items = platform::StatusItems();
        return items.empty() || !items[0]->image() ? "" : items[0]->image()->name();
    }
    std::string StatusMenu() const
    {
        const auto items = platform::StatusItems();
        return items.empty() || !items[0]->menu() ? "" : items[0]->menu()->identifier();
    }
    platform::NSMenuItem* Item(const std::string& name) const { return loaded->objectAs<platform::NSMenuItem>(name); }
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (const auto& row : loaded->objectAs<platform::NSTableView>("userTable")->shownRows()) {
            std::string text;
            for (const std::string& cell : row) {
                text += (text.empty() ? "" : "|") + cell;
            }
            rows.push_back(text);
        }
        return rows;
    }

    RecordingFront front;
    platform::NSApplication* app = nullptr;
    std::unique_ptr<platform::LoadedInterface> loaded;
    MainController* controller = nullptr;
    MacUiAdapter* adapter = nullptr;
    UserListDataSource* users = nullptr;
};

}  // namespace shell_test
