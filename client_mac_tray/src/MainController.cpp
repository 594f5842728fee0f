#include "MainController.h"

#include <map>

#include "MacClientApp.h"
#include "front/MacUiAdapter.h"
#include "ProcessEntry.h"
#include "front/SessionIdInput.h"
#include "front/UserListDataSource.h"
#include "mac_osx/CFStringConversion.h"
#include "threading/AutoEvent.h"
#include "threading/Wait.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace {

using platform::NSObject;
using platform::NSString;

constexpr CGFloat kStatusItemLength = 32.0f;
constexpr CGFloat kStatusImageSide = 28.0f;
// How often a client thread waiting for the user's answer looks whether the
// application is going.
constexpr uint32_t kAnswerLookMs = 100;

NSString Text(const char* utf8)
{
    return platform::CFStringCreateWithUTF8(utf8);
}

using Action = void (MainController::*)(NSObject*);

const std::map<platform::SEL, Action>& Actions()
{
    static const std::map<platform::SEL, Action> actions = {
        {"connect:", &MainController::connect},
        {"disconnect:", &MainController::disconnect},
        {"quit:", &MainController::quit},
        {"toggleShowMy:", &MainController::toggleShowMy},
        {"toggleAllowRemoteControl:", &MainController::toggleAllowRemoteControl},
        {"sessionPasswordEntered:", &MainController::sessionPasswordEntered},
        {"sessionPasswordCanceled:", &MainController::sessionPasswordCanceled},
        {"showScreenAllow:", &MainController::showScreenAllow},
        {"showScreenDeny:", &MainController::showScreenDeny},
        {"showConnect:", &MainController::showConnect},
        {"showSessionPasswordWindow:", &MainController::showSessionPasswordWindow},
    };
    return actions;
}

std::shared_ptr<platform::NSImage> StatusImage(const char* name)
{
    const std::string path = platform::NSBundlePathForResource(name, "png");
    std::shared_ptr<platform::NSImage> image =
        path.empty() ? nullptr : platform::NSImage::initWithContentsOfFile(path);
    if (!image) {
        platform::NSLog("Status image %@ is missing", {name});
        return nullptr;
    }
    image->setSize(CGSize{kStatusImageSide, kStatusImageSide});
    return image;
}

// The outlet's object as the kind the outlet holds; false for another kind.
template <class T>
bool Connect(T*& outlet, NSObject* object)
{
    outlet = dynamic_cast<T*>(object);
    return outlet != nullptr;
}

}  // namespace

MainController::MainController() = default;

MainController::~MainController() = default;

bool MainController::init()
{
    macUiAdapter = StartClientApp();
    if (!macUiAdapter) {
        platform::NSLog("MacClientApp returned an error");
        platform::NSApplication::sharedApplication()->terminate(this);
        return false;
    }
    statusBar = platform::NSStatusBar::systemStatusBar();
    statusItem = statusBar->statusItemWithLength(kStatusItemLength);
    offlineImage = StatusImage("revOzuRavu_offline_48");
    onlineImage = StatusImage("revOzuRavu_online_48");
    showingImage = StatusImage("revOzuRavu_normal_48");
    statusItem->setImage(offlineImage);
    statusItem->setMenu(connectingMenu);
    setStateMessage(Text("notConneced"));
    std::lock_guard<std::mutex> guard(mValuesLock);
    mSessionId = Text("");
    return true;
}

MacUiAdapter* MainController::StartClientApp()
{
    macClientApp = std::make_unique<MacClientApp>(this);
    int argc = 0;
    char** argv = nullptr;
    PutArgcArgv(&argc, &argv);
    if (!macClientApp->Init(argc, argv)) {
        return nullptr;
    }
    return macClientApp->GetUi();
}

void MainController::RunClientApp()
{
    macClientApp->Run(false);
}

bool MainController::setOutlet(const std::string& name, NSObject* object)
{
    if (name == "sessionIdField") {
        return Connect(sessionIdField, object);
    }
    if (name == "connectWindow") {
        return Connect(connectWindow, object);
    }
    if (name == "sessionPasswordField") {
        return Connect(sessionPasswordField, object);
    }
    if (name == "sessionPasswordWindow") {
        return Connect(sessionPasswordWindow, object);
    }
    if (name == "askShowScreenDialog") {
        return Connect(askShowScreenDialog, object);
    }
    if (name == "connectedMenu") {
        return Connect(connectedMenu, object);
    }
    if (name == "connectingMenu") {
        return Connect(connectingMenu, object);
    }
    if (name == "userListDataSource") {
        return Connect(userListDataSource, object);
    }
    if (name == "statusItem1") {
        return Connect(statusItem1, object);
    }
    if (name == "statusItem2") {
        return Connect(statusItem2, object);
    }
    if (name == "showMyItem") {
        return Connect(showMyItem, object);
    }
    if (name == "allowControlItem") {
        return Connect(allowControlItem, object);
    }
    if (name == "sessionIdNotice") {
        return Connect(sessionIdNotice, object);
    }
    if (name == "sessionPasswordNotice") {
        return Connect(sessionPasswordNotice, object);
    }
    if (name == "sessionNotice") {
        return Connect(sessionNotice, object);
    }
    if (name == "stopConnectingItem") {
        return Connect(stopConnectingItem, object);
    }
    return false;
}

bool MainController::respondsToAction(const platform::SEL& action) const
{
    return Actions().count(action) != 0;
}

bool MainController::performAction(const platform::SEL& action, NSObject* sender)
{
    auto it = Actions().find(action);
    if (it == Actions().end()) {
        return false;
    }
    (this->*(it->second))(sender);
    return true;
}

bool MainController::hasKey(const std::string& key) const
{
    return key == "sessionId" || key == "currStateMessage" || key == "currShowing" || key == "currAllowingControl";
}

NSString MainController::valueForKey(const std::string& key) const
{
    if (key == "sessionId") {
        return getSessionId();
    }
    if (key == "currStateMessage") {
        return mCurrStateMessage;
    }
    if (key == "currShowing") {
        return Text(currShowing() ? "1" : "0");
    }
    if (key == "currAllowingControl") {
        return Text(currAllowingControl() ? "1" : "0");
    }
    return nullptr;
}

bool MainController::setValueForKey(const std::string& key, const NSString& value)
{
    // the others are read-only
    if (key != "sessionId") {
        return false;
    }
    std::lock_guard<std::mutex> guard(mValuesLock);
    mSessionId = value;
    return true;
}

void MainController::connect(NSObject*)
{
    // An id that cannot be one is refused here, with the reason, before
    // anything is tried; the blanks and dashes of a grouped id go.
    std::string id;
    std::string reason;
    if (!SessionIdInput::Read(platform::CFStringToUTF8(getSessionId()), id, reason)) {
        SetNotice(sessionIdNotice, reason);
        RaiseAndShow(connectWindow);
        return;
    }
    SetNotice(sessionIdNotice, "");
    if (sessionIdField) {
        sessionIdField->typeText(Text(id.c_str()));
    } else {
        setValueForKey("sessionId", Text(id.c_str()));
    }
    macUiAdapter->SigConnectSession();
    if (connectWindow) {
        connectWindow->performClose(this);
    }
}

void MainController::SetNotice(platform::NSTextField* notice, const std::string& text)
{
    if (notice) {
        notice->setStringValue(Text(text.c_str()));
    }
}

void MainController::disconnect(NSObject*)
{
    macUiAdapter->SigCloseConnection();
}

void MainController::quit(NSObject*)
{
    mQuitting.store(true);
    macUiAdapter->SigQuit();
}

void MainController::toggleShowMy(NSObject*)
{
    if (currShowing()) {
        macUiAdapter->SigStopShowMy();
    } else {
        macUiAdapter->SigShowMy();
    }
}

void MainController::toggleAllowRemoteControl(NSObject*)
{
    bool wasAllowing;
    {
        std::lock_guard<std::mutex> guard(mValuesLock);
        wasAllowing = mCurrAllowingControl;
        mCurrAllowingControl = !wasAllowing;
    }
    if (wasAllowing) {
        macUiAdapter->SigDisallowRemoteControl();
    } else {
        macUiAdapter->SigAllowRemoteControl();
    }
}

void MainController::sessionPasswordEntered(NSObject*)
{
    const std::string password =
        hx::CFStringToCPPString(sessionPasswordField ? sessionPasswordField->stringValue() : nullptr);
    macUiAdapter->SigPasswordEntered(password);
    if (sessionPasswordWindow) {
        sessionPasswordWindow->performClose(this);
    }
    AskedForPassword(false);
}

void MainController::sessionPasswordCanceled(NSObject*)
{
    macUiAdapter->SigPasswordDenied();
    if (sessionPasswordWindow) {
        sessionPasswordWindow->performClose(this);
    }
    AskedForPassword(false);
}

void MainController::showScreenAllow(NSObject*)
{
    macUiAdapter->SigShowScreenResponse(true);
    if (askShowScreenDialog) {
        askShowScreenDialog->performClose(this);
    }
}

void MainController::showScreenDeny(NSObject*)
{
    macUiAdapter->SigShowScreenResponse(false);
    if (askShowScreenDialog) {
        askShowScreenDialog->performClose(this);
    }
}

void MainController::RaiseAndShow(platform::NSPanelWindow* window)
{
    if (window) {
        window->setLevel(platform::CGWindowLevelForKey(platform::kCGModalPanelWindowLevelKey));
        window->makeKeyAndOrderFront(this);
    }
}

void MainController::showConnect(NSObject*)
{
    RaiseAndShow(connectWindow);
}

void MainController::showSessionPasswordWindow(NSObject*)
{
    if (sessionPasswordWindow) {
        sessionPasswordWindow->makeKeyAndOrderFront(this);
    }
}

void MainController::setSessionId(const NSString& id)
{
    {
        std::lock_guard<std::mutex> guard(mValuesLock);
        mSessionId = id;
    }
    if (platform::IsMainThread()) {
        ApplySessionId(id);
    } else if (hx::MessageLoop* loop = hx::MessageLoop::GetSingletonPtr()) {
        loop->Execute(this, &MainController::ApplySessionId, id);
    }
}

void MainController::ApplySessionId(NSString)
{
    // the binding shows the stored id in the field
    didChangeValueForKey("sessionId");
}

NSString MainController::getSessionId() const
{
    std::lock_guard<std::mutex> guard(mValuesLock);
    return mSessionId;
}

void MainController::setState(int state)
{
    {
        std::lock_guard<std::mutex> guard(mValuesLock);
        mState = state;
    }
    if (platform::IsMainThread()) {
        ApplyState(state);
    } else if (hx::MessageLoop* loop = hx::MessageLoop::GetSingletonPtr()) {
        loop->Execute(this, &MainController::ApplyState, state);
        if (mJoinPending.exchange(false)) {
            loop->Execute(this, &MainController::JoinOnRun);
        }
    }
}

void MainController::ApplyState(int state)
{
    if (!statusItem) {
        return;
    }
    if (state == 0) {
        statusItem->setMenu(connectingMenu);
        ShowStateMessage(state);
        statusItem->setImage(offlineImage);
    } else if (state == 1) {
        statusItem->setMenu(connectedMenu);
        ShowStateMessage(state);
        statusItem->setImage(currShowing() ? showingImage : onlineImage);
    }
}

void MainController::ShowStateMessage(int state)
{
    if (!statusItem) {
        return;
    }
    std::string status;
    {
        std::lock_guard<std::mutex> guard(mValuesLock);
        status = mStatusMessage;
    }
    if (mPasswordAsked) {
        setStateMessage(Text("Waiting for Password"));
    } else if (!status.empty()) {
        setStateMessage(Text(status.c_str()));
    } else if (state == 0) {
        setStateMessage(Text("Not connected..."));
    } else if (state == 1) {
        const NSString shown = sessionIdField ? sessionIdField->stringValue() : nullptr;
        setStateMessage(Text(("Connected to " + platform::CFStringToUTF8(shown) + "...").c_str()));
    }
}

void MainController::setStatusMessage(const std::string& text)
{
    {
        std::lock_guard<std::mutex> guard(mValuesLock);
        if (mStatusMessage == text) {
            return;
        }
        mStatusMessage = text;
    }
    // the latest text, whichever thread's call runs last
    PerformOnMain([this] {
        std::string status;
        {
            std::lock_guard<std::mutex> guard(mValuesLock);
            status = mStatusMessage;
        }
        // not connected or connected, no question of the attempt is open
        if (status.empty()) {
            mPasswordAsked = false;
        }
        ShowStateMessage(getState());
    });
}

int MainController::getState() const
{
    std::lock_guard<std::mutex> guard(mValuesLock);
    return mState;
}

void MainController::PerformOnMain(std::function<void()> work)
{
    if (platform::IsMainThread()) {
        work();
    } else if (hx::MessageLoop* loop = hx::MessageLoop::GetSingletonPtr()) {
        loop->Execute(this, &MainController::RunWork, work);
    }
}

void MainController::RunWork(std::function<void()> work)
{
    work();
}

void MainController::askPassword()
{
    PerformOnMain([this] {
        SetNotice(sessionPasswordNotice, "");
        RaiseAndShow(sessionPasswordWindow);
        AskedForPassword(true);
    });
}

void MainController::AskedForPassword(bool asked)
{
    mPasswordAsked = asked;
    ShowStateMessage(getState());
}

void MainController::askPasswordAgain(int triesLeft)
{
    const std::string notice =
        "Wrong password: " + (triesLeft == 1 ? std::string("1 try") : std::to_string(triesLeft) + " tries") + " left.";
    PerformOnMain([this, notice] {
        SetNotice(sessionPasswordNotice, notice);
        RaiseAndShow(sessionPasswordWindow);
        AskedForPassword(true);
    });
}

void MainController::endPasswordQuestion()
{
    PerformOnMain([this] {
        if (sessionPasswordWindow && sessionPasswordWindow->isVisible()) {
            sessionPasswordWindow->performClose(this);
        }
    });
}

void MainController::setConnecting(bool connecting)
{
    if (mConnecting.exchange(connecting) == connecting) {
        return;
    }
    // the latest value, whichever thread's call runs last
    PerformOnMain([this] {
        if (stopConnectingItem) {
            stopConnectingItem->setHidden(!mConnecting.load());
        }
    });
}

void MainController::setWaitingForCreator(bool waiting)
{
    PerformOnMain([this, waiting] { SetNotice(sessionNotice, waiting ? "Waiting for the session's creator..." : ""); });
}

void MainController::askShowScreen()
{
    PerformOnMain([this] { RaiseAndShow(askShowScreenDialog); });
}

void MainController::showErrorWithCaption(const NSString& message, const NSString& caption)
{
    if (platform::IsMainThread()) {
        RunAlert(message, caption);
        return;
    }
    hx::MessageLoop* loop = hx::MessageLoop::GetSingletonPtr();
    if (!loop) {
        return;
    }
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> answered(new hx::threading::CountableEvent());
    loop->Execute(this, &MainController::RunAlert, message, caption, answered);
    // A quit needs the client loop to go on to its end; and the main thread
    // may stop serving its queue when the application goes.
    while (hx::threading::WaitForObject(answered, kAnswerLookMs) == hx::threading::EVENT_TIMEOUT &&
           !mQuitting.load()) {
    }
}

void MainController::RunAlert(NSString message, NSString caption)
{
    platform::NSRunAlertPanel(caption, message, Text("Ok"));
}

void MainController::onMeShowing(bool showing)
{
    {
        std::lock_guard<std::mutex> guard(mValuesLock);
        mCurrShowing = showing;
    }
    PerformOnMain([this, showing] {
        if (showMyItem) {
            showMyItem->setState(showing ? platform::NSOnState : platform::NSOffState);
        }
    });
}

void MainController::onMeGettingControlled(bool controlled)
{
    {
        std::lock_guard<std::mutex> guard(mValuesLock);
        mCurrAllowingControl = controlled;
    }
    PerformOnMain([this, controlled] {
        if (allowControlItem) {
            allowControlItem->setState(controlled ? platform::NSOnState : platform::NSOffState);
        }
    });
}

bool MainController::currShowing() const
{
    std::lock_guard<std::mutex> guard(mValuesLock);
    return mCurrShowing;
}

bool MainController::currAllowingControl() const
{
    std::lock_guard<std::mutex> guard(mValuesLock);
    return mCurrAllowingControl;
}

void MainController::setStateMessage(const NSString& message)
{
    mCurrStateMessage = message;
    didChangeValueForKey("currStateMessage");
    if (statusItem1) {
        statusItem1->setTitle(message);
    }
    if (statusItem2) {
        statusItem2->setTitle(message);
    }
}

void MainController::runClientLoop(NSObject*)
{
    RunClientApp();
    runLoopEnded();
}

void MainController::setCreateSessionOnRun(bool create)
{
    if (macClientApp) {
        macClientApp->SetCreateSessionOnRun(create);
    }
}

void MainController::setJoinOnRun(const std::string& sessionId)
{
    mJoinOnRun = sessionId;
    mJoinPending.store(!sessionId.empty());
}

void MainController::JoinOnRun()
{
    const NSString id = platform::CFStringCreateWithUTF8(mJoinOnRun);
    if (sessionIdField) {
        sessionIdField->typeText(id);
    } else {
        setValueForKey("sessionId", id);
    }
    connect(this);
}

void MainController::runLoopEnded()
{
    if (platform::IsMainThread()) {
        ApplyTerminate();
    } else if (hx::MessageLoop* loop = hx::MessageLoop::GetSingletonPtr()) {
        loop->Execute(this, &MainController::ApplyTerminate);
    }
}

void MainController::ApplyTerminate()
{
    platform::NSApplication::sharedApplication()->terminate(this);
}

void MainController::destroy()
{
    if (statusBar && statusItem) {
        statusBar->removeStatusItem(statusItem);
        statusItem = nullptr;
    }
}

void MainController::applicationDidFinishLaunching()
{
    platform::NSLog("We did finish launching");
    platform::DetachNewThreadSelector([this] { runClientLoop(nullptr); });
}

bool MainController::applicationShouldTerminateAfterLastWindowClosed()
{
    platform::NSLog("applictionShouldTerminateAfterLastWindowClosed was called, answering NO");
    return false;
}

void MainController::applicationWillTerminate()
{
    platform::NSLog("applictionWillTerminate");
    mQuitting.store(true);
    if (macUiAdapter) {
        macUiAdapter->SigQuit();
    }
}
