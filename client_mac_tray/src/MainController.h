#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "appkit/Application.h"
#include "Delegate.h"

class MacClientApp;
class MacUiAdapter;
class UserListDataSource;

// The status-bar controller: made by the interface file "MainMenu" as the
// application's delegate, it starts the client application, owns the
// status item with its two menus, the three windows and the alert, runs the
// client loop on a thread of its own and turns the user's actions into the
// adapter's signals; the adapter calls back to change what the user sees.
// Threads: actions, delegate methods and every change of a user-interface
// object on the main thread; setState, setSessionId, showErrorWithCaption
// and the others may be called on the client thread too, and their
// user-interface work is posted to the main thread's message loop.
// mValuesLock guards state, sessionId, currShowing, currAllowingControl and
// the status message, which the main thread reads while the client thread
// writes them.
class MainController : public platform::NSObject,
                       public platform::NSApplicationDelegate,
                       public hx::delegate::comfort::CallBack {
public:
    MainController();
    ~MainController() override;

    // The controller's start-up, once the interface file has connected it.
    bool init() override;
    bool setOutlet(const std::string& name, platform::NSObject* object) override;
    bool respondsToAction(const platform::SEL& action) const override;
    bool performAction(const platform::SEL& action, platform::NSObject* sender) override;
    bool hasKey(const std::string& key) const override;
    platform::NSString valueForKey(const std::string& key) const override;
    bool setValueForKey(const std::string& key, const platform::NSString& value) override;

    // Actions.
    void connect(platform::NSObject* sender);
    void disconnect(platform::NSObject* sender);
    void quit(platform::NSObject* sender);
    void toggleShowMy(platform::NSObject* sender);
    void toggleAllowRemoteControl(platform::NSObject* sender);
    void sessionPasswordEntered(platform::NSObject* sender);
    void sessionPasswordCanceled(platform::NSObject* sender);
    void showScreenAllow(platform::NSObject* sender);
    void showScreenDeny(platform::NSObject* sender);
    void showConnect(platform::NSObject* sender);
    void showSessionPasswordWindow(platform::NSObject* sender);

    // What the adapter calls.
    void setSessionId(const platform::NSString& id);
    platform::NSString getSessionId() const;
    platform::NSString sessionId() const { return getSessionId(); }
    void setState(int state);
    int getState() const;
    void askPassword();
    // The password window again, saying the last password was wrong and
    // how many tries are left.
    void askPasswordAgain(int triesLeft);
    // The password window closes when its attempt has ended; any thread.
    void endPasswordQuestion();
    void askShowScreen();
    // While an attempt to enter or open a session is under way the menu
    // offers to stop it; any thread.
    void setConnecting(bool connecting);
    // The participant window says while the user waits for the session's
    // creator; any thread.
    void setWaitingForCreator(bool waiting);
    // The state message of a state between not connected and connected
    // (the session state's text, "Connecting to Session"); "" for the state
    // message that setState gives. Any thread.
    void setStatusMessage(const std::string& text);
    // Returns once the user has answered the alert, or on the client thread
    // once he asked to quit.
    void showErrorWithCaption(const platform::NSString& message, const platform::NSString& caption);
    void onMeShowing(bool showing);
    void onMeGettingControlled(bool controlled);
    UserListDataSource* getUserListDataSource() const { return userListDataSource; }

    void setStateMessage(const platform::NSString& message);
    const platform::NSString& currStateMessage() const { return mCurrStateMessage; }
    bool currShowing() const;
    bool currAllowingControl() const;
    // The client thread's body; then runLoopEnded.
    void runClientLoop(platform::NSObject* sender);
    void runLoopEnded();
    void destroy();

    void applicationDidFinishLaunching() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override;
    void applicationWillTerminate() override;

    MacUiAdapter* adapter() const { return macUiAdapter; }
    // The client application once init made it; null before or when a test
    // put an adapter of its own in place.
    MacClientApp* clientApp() const { return macClientApp.get(); }
    // What the front end's options ask of the run, set after init and
    // before the run loop starts: open a session as the client loop starts,
    // or join the session id as a click on Connect would.
    void setCreateSessionOnRun(bool create);
    void setJoinOnRun(const std::string& sessionId);
    // Runs work now on the main thread, else posts it there without waiting.
    void PerformOnMain(std::function<void()> work);

protected:
    // Makes the client application and initialises it; the adapter when it
    // came up, null after logging otherwise. Tests put an adapter of their
    // own in its place.
    virtual MacUiAdapter* StartClientApp();
    // Runs the client loop of the application; returns when it has ended.
    virtual void RunClientApp();

    std::unique_ptr<MacClientApp> macClientApp;
    MacUiAdapter* macUiAdapter = nullptr;

private:
    void ApplyState(int state);
    // The state message: "Waiting for Password" while the attempt asks for
    // it, else the status message, else the one of the state, 0 or 1.
    void ShowStateMessage(int state);
    void AskedForPassword(bool asked);
    void ApplySessionId(platform::NSString id);
    void ApplyTerminate();
    void JoinOnRun();
    void RunWork(std::function<void()> work);
    void RunAlert(platform::NSString message, platform::NSString caption);
    void RaiseAndShow(platform::NSPanelWindow* window);
    static void SetNotice(platform::NSTextField* notice, const std::string& text);

    platform::NSTextField* sessionIdField = nullptr;
    platform::NSPanelWindow* connectWindow = nullptr;
    platform::NSTextField* sessionPasswordField = nullptr;
    platform::NSPanelWindow* sessionPasswordWindow = nullptr;
    platform::NSPanelWindow* askShowScreenDialog = nullptr;
    platform::NSMenu* connectedMenu = nullptr;
    platform::NSMenu* connectingMenu = nullptr;
    UserListDataSource* userListDataSource = nullptr;
    platform::NSMenuItem* statusItem1 = nullptr;
    platform::NSMenuItem* statusItem2 = nullptr;
    platform::NSMenuItem* showMyItem = nullptr;
    platform::NSMenuItem* allowControlItem = nullptr;
    // Beside the outlets above: the notices of the three windows and the
    // connecting menu's disconnect.
    platform::NSTextField* sessionIdNotice = nullptr;
    platform::NSTextField* sessionPasswordNotice = nullptr;
    platform::NSTextField* sessionNotice = nullptr;
    platform::NSMenuItem* stopConnectingItem = nullptr;
    std::atomic<bool> mConnecting{false};

    mutable std::mutex mValuesLock;
    bool mCurrShowing = false;
    bool mCurrAllowingControl = false;
    platform::NSString mSessionId;
    int mState = 0;
    std::string mStatusMessage;  // guarded by mValuesLock

    bool mPasswordAsked = false;  // main thread: a password question of the attempt is open

    platform::NSString mCurrStateMessage;  // main thread
    std::string mJoinOnRun;                // set before the client thread starts
    // Until the client loop's first state: the join waits for it, as
    // the session cannot be entered before the application has started.
    std::atomic<bool> mJoinPending{false};
    platform::NSStatusBar* statusBar = nullptr;
    platform::NSStatusItem* statusItem = nullptr;
    std::shared_ptr<platform::NSImage> offlineImage;
    std::shared_ptr<platform::NSImage> onlineImage;
    std::shared_ptr<platform::NSImage> showingImage;
    // Set once the user asked to quit or the application terminates: a
    // client thread waiting for an alert's answer gives up and goes on to
    // its end, which terminates the application.
    std::atomic<bool> mQuitting{false};
};
