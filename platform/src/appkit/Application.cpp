#include "Application.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "runloop/EventQueue.h"

struct platform::NSAutoreleasePool {
    NSAutoreleasePool();
    ~NSAutoreleasePool();
};

namespace platform {

namespace {

std::atomic<bool> gLoadFails{false};
std::atomic<uint32_t> gLoadCalls{0};
std::atomic<bool> gMultiThreaded{false};
std::atomic<bool> gActive{false};
std::atomic<int64_t> gLivePools{0};

std::mutex& MenuLock()
{
    static std::mutex lock;
    return lock;
}

std::optional<CGFloat>& MenuBarHeight()
{
    static std::optional<CGFloat> height;
    return height;
}

}  // namespace

NSAutoreleasePool::NSAutoreleasePool()
{
    ++gLivePools;
}

NSAutoreleasePool::~NSAutoreleasePool()
{
    --gLivePools;
}

bool NSApplicationLoad()
{
    gLoadCalls.fetch_add(1);
    return !gLoadFails.load();
}

void DetachNewThread(void (*fn)(void*), void* arg)
{
    // Joined at once: nothing here needs the thread to outlive the call, and
    // a joined thread cannot outlive the process's statics.
    std::thread(fn, arg).join();
    gMultiThreaded.store(true);
}

bool IsMultiThreaded()
{
    return gMultiThreaded.load();
}

bool NSAppIsActive()
{
    return gActive.load();
}

bool NSAppHasMainMenu()
{
    std::lock_guard<std::mutex> guard(MenuLock());
    return MenuBarHeight().has_value();
}

CGFloat NSAppMenuBarHeight()
{
    std::lock_guard<std::mutex> guard(MenuLock());
    return MenuBarHeight().value_or(0);
}

CGSConnectionID NSAppContextID()
{
    return CGSDefaultConnection();
}

NSAutoreleasePool* NSAutoreleasePoolCreate()
{
    return new NSAutoreleasePool();
}

void NSAutoreleasePoolDrain(NSAutoreleasePool* pool)
{
    delete pool;
}

void SetApplicationLoadFails(bool fails)
{
    gLoadFails.store(fails);
}

uint32_t ApplicationLoadCalls()
{
    return gLoadCalls.load();
}

void SetApplicationActive(bool active)
{
    gActive.store(active);
}

void SetMainMenu(std::optional<CGFloat> menuBarHeight)
{
    std::lock_guard<std::mutex> guard(MenuLock());
    MenuBarHeight() = menuBarHeight;
}

int64_t LiveAutoreleasePools()
{
    return gLivePools.load();
}

void ResetApplication()
{
    gLoadFails.store(false);
    gLoadCalls.store(0);
    gMultiThreaded.store(false);
    gActive.store(false);
    SetMainMenu(std::nullopt);
}

}  // namespace platform

// The application framework's user-interface objects.

namespace platform {

namespace {

constexpr uint32_t kEventClassAppKit = FourCharCode("apKt");
constexpr uint32_t kEventAppKitPerform = 1;
constexpr CGWindowLevel kModalPanelLevel = 10;
constexpr auto kAlertPoll = std::chrono::milliseconds(20);
constexpr auto kDetachedPoll = std::chrono::milliseconds(10);
constexpr size_t kKeptLogLines = 1000;

struct DetachedThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

struct OpenAlertEntry {
    AlertShown shown;
    bool answered = false;
};

// The framework's process-wide state. mLock guards the fields below it; the
// user-interface objects themselves change on the main thread only.
struct AppKitState {
    std::atomic<std::thread::id> mainThread{std::thread::id()};
    std::atomic<bool> alertsAtOnce{false};
    std::atomic<uint64_t> refused{0};
    std::atomic<uint64_t> dispatched{0};

    std::mutex lock;
    std::unique_ptr<NSApplication> app;
    NSApplication::Factory principal;
    EventHandlerRef handler = EventHandlerRef::none;
    std::deque<std::function<void()>> mainCalls;
    AppKitFront* front = nullptr;
    std::vector<std::unique_ptr<NSStatusItem>> statusItems;
    std::vector<NSPanelWindow*> windowOrder;  // on screen, front first
    NSPanelWindow* keyWindow = nullptr;
    std::vector<OpenAlertEntry> alerts;  // innermost last
    std::vector<std::string> logged;
    std::string bundlePath;
    std::vector<DetachedThread> detached;
};

AppKitState& Kit()
{
    static AppKitState state;
    return state;
}

void Report(AppKitChange change)
{
    AppKitFront* front;
    {
        std::lock_guard<std::mutex> guard(Kit().lock);
        front = Kit().front;
    }
    if (front) {
        front->Show(change);
    }
}

OSStatus AppKitEventHandler(const Event&, void*)
{
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> guard(Kit().lock);
        if (Kit().mainCalls.empty()) {
            return noErr;
        }
        call = std::move(Kit().mainCalls.front());
        Kit().mainCalls.pop_front();
    }
    call();
    return noErr;
}

std::string CellText(const NSObjectValue& value)
{
    if (const NSString* text = std::get_if<NSString>(&value)) {
        return CFStringToUTF8(*text);
    }
    if (const NSNumber* number = std::get_if<NSNumber>(&value)) {
        return std::to_string(number->value);
    }
    return "";
}

std::string ProgramFolder()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    std::string folder(path, static_cast<size_t>(n));
    const size_t slash = folder.find_last_of('/');
    return slash == std::string::npos ? "." : folder.substr(0, slash);
}

}  // namespace

CGWindowLevel CGWindowLevelForKey(CGWindowLevelKey key)
{
    return key == kCGModalPanelWindowLevelKey ? kModalPanelLevel : 0;
}

bool IsMainThread()
{
    const std::thread::id main = Kit().mainThread.load();
    return main != std::thread::id() && main == std::this_thread::get_id();
}

bool RequireMainThread(const char* what)
{
    if (IsMainThread()) {
        return true;
    }
    Kit().refused.fetch_add(1);
    NSLog("%@ refused: not on the main thread", {what});
    return false;
}

void PerformOnMainThread(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> guard(Kit().lock);
        if (!Kit().app) {
            return;
        }
        Kit().mainCalls.push_back(std::move(fn));
    }
    EventQueue::Main().PostEventToQueue({kEventClassAppKit, kEventAppKitPerform});
}

namespace {
std::atomic<NSLogDestination> gNSLogDestination{nullptr};
}  // namespace

void NSLog(std::string_view format, std::initializer_list<std::string> args)
{
    std::string line;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            line += next != args.end() ? *next++ : std::string("(null)");
            ++i;
        } else {
            line += format[i];
        }
    }
    {
        std::lock_guard<std::mutex> guard(Kit().lock);
        Kit().logged.push_back(line);
        if (Kit().logged.size() > kKeptLogLines) {
            Kit().logged.erase(Kit().logged.begin());
        }
    }
    if (const NSLogDestination destination = gNSLogDestination.load()) {
        destination(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

void SetNSLogDestination(NSLogDestination destination)
{
    gNSLogDestination.store(destination);
}

bool NSObject::setOutlet(const std::string&, NSObject*) { return false; }
bool NSObject::respondsToAction(const SEL&) const { return false; }
bool NSObject::performAction(const SEL&, NSObject*) { return false; }
bool NSObject::hasKey(const std::string&) const { return false; }
NSString NSObject::valueForKey(const std::string&) const { return nullptr; }
bool NSObject::setValueForKey(const std::string&, const NSString&) { return false; }

void NSObject::addObserverForKey(const std::string& key, std::function<void()> observer)
{
    mObservers.emplace(key, std::move(observer));
}

void NSObject::didChangeValueForKey(const std::string& key)
{
    auto [first, last] = mObservers.equal_range(key);
    for (auto it = first; it != last; ++it) {
        it->second();
    }
}

void SetAppKitFront(AppKitFront* front)
{
    std::lock_guard<std::mutex> guard(Kit().lock);
    Kit().front = front;
}

bool NSControl::sendAction()
{
    if (!RequireMainThread("sendAction") || !mTarget || mAction.empty() || !mTarget->respondsToAction(mAction)) {
        return false;
    }
    return mTarget->performAction(mAction, this);
}

void NSMenuItem::setTitle(const NSString& title)
{
    if (!RequireMainThread("setTitle")) {
        return;
    }
    const bool changed = CFStringToUTF8(title) != CFStringToUTF8(mTitle) || !mTitle;
    mTitle = title;
    if (changed) {
        Report({AppKitChange::Kind::ItemTitle, identifier(), {CFStringToUTF8(title)}});
    }
}

void NSMenuItem::setState(NSInteger state)
{
    if (!RequireMainThread("setState")) {
        return;
    }
    if (state != mState) {
        mState = state;
        Report({AppKitChange::Kind::ItemState, identifier(), {}, state});
    }
}

void NSMenuItem::setHidden(bool hidden)
{
    if (!RequireMainThread("setHidden")) {
        return;
    }
    if (hidden != mHidden) {
        mHidden = hidden;
        Report({AppKitChange::Kind::ItemHidden, identifier(), {}, hidden ? 1 : 0});
    }
}

void NSTextField::setStringValue(const NSString& value)
{
    if (!RequireMainThread("setStringValue")) {
        return;
    }
    const bool changed = CFStringToUTF8(value) != CFStringToUTF8(mValue);
    mValue = value;
    if (changed) {
        Report({AppKitChange::Kind::FieldValue, identifier(), {mSecure ? std::string() : CFStringToUTF8(value)}, 0,
                mSecure});
    }
}

void NSTextField::typeText(const NSString& value)
{
    if (!RequireMainThread("typeText")) {
        return;
    }
    setStringValue(value);
    if (mBoundObject) {
        mBoundObject->setValueForKey(mBoundKey, value);
    }
}

void NSTextField::bindValue(NSObject* object, const std::string& key)
{
    mBoundObject = object;
    mBoundKey = key;
    object->addObserverForKey(key, [this] { setStringValue(mBoundObject->valueForKey(mBoundKey)); });
}

void NSTableView::reloadData()
{
    if (!RequireMainThread("reloadData")) {
        return;
    }
    std::vector<std::vector<std::string>> rows;
    const NSInteger count = mDataSource ? mDataSource->numberOfRowsInTableView(this) : 0;
    for (NSInteger row = 0; row < count; ++row) {
        std::vector<std::string> cells;
        for (const NSTableColumn& column : mColumns) {
            cells.push_back(CellText(mDataSource->tableViewObjectValue(this, column, row)));
        }
        rows.push_back(std::move(cells));
    }
    if (rows == mShown) {
        return;
    }
    mShown = std::move(rows);
    Report({AppKitChange::Kind::TableRows, identifier(), {}, static_cast<NSInteger>(mShown.size())});
    for (size_t row = 0; row < mShown.size(); ++row) {
        AppKitChange change{AppKitChange::Kind::TableRow, identifier(), {}, static_cast<NSInteger>(row)};
        for (size_t c = 0; c < mColumns.size(); ++c) {
            change.texts.push_back(mColumns[c].identifier + "=" + mShown[row][c]);
        }
        Report(std::move(change));
    }
}

NSPanelWindow::NSPanelWindow() = default;

NSPanelWindow::~NSPanelWindow()
{
    std::lock_guard<std::mutex> guard(Kit().lock);
    std::erase(Kit().windowOrder, this);
    if (Kit().keyWindow == this) {
        Kit().keyWindow = nullptr;
    }
}

bool NSPanelWindow::isKeyWindow() const
{
    std::lock_guard<std::mutex> guard(Kit().lock);
    return Kit().keyWindow == this;
}

void NSPanelWindow::setLevel(CGWindowLevel level)
{
    if (RequireMainThread("setLevel")) {
        mLevel = level;
    }
}

void NSPanelWindow::makeKeyAndOrderFront(NSObject*)
{
    if (!RequireMainThread("makeKeyAndOrderFront")) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(Kit().lock);
        std::erase(Kit().windowOrder, this);
        Kit().windowOrder.insert(Kit().windowOrder.begin(), this);
        Kit().keyWindow = this;
    }
    mVisible = true;
    Report({AppKitChange::Kind::WindowShown, identifier(), {}, mLevel});
}

void NSPanelWindow::performClose(NSObject*)
{
    if (!RequireMainThread("performClose") || !mVisible) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(Kit().lock);
        std::erase(Kit().windowOrder, this);
        if (Kit().keyWindow == this) {
            Kit().keyWindow = Kit().windowOrder.empty() ? nullptr : Kit().windowOrder.front();
        }
    }
    mVisible = false;
    Report({AppKitChange::Kind::WindowClosed, identifier(), {}});
    for (NSObject* view : mSubviews) {
        if (auto* field = dynamic_cast<NSTextField*>(view); field && field->isSecure()) {
            field->setStringValue(CFStringCreateWithUTF8(""));
        }
    }
}

void NSStatusItem::setImage(const std::shared_ptr<NSImage>& image)
{
    if (!RequireMainThread("setImage")) {
        return;
    }
    const bool changed = image != mImage;
    mImage = image;
    if (changed) {
        Report({AppKitChange::Kind::StatusImage, identifier(), {image ? image->name() : std::string()}});
    }
}

void NSStatusItem::setMenu(NSMenu* menu)
{
    if (!RequireMainThread("setMenu")) {
        return;
    }
    const bool changed = menu != mMenu;
    mMenu = menu;
    if (changed) {
        Report({AppKitChange::Kind::StatusMenu, identifier(), {menu ? menu->identifier() : std::string()}});
    }
}

NSStatusBar* NSStatusBar::systemStatusBar()
{
    static NSStatusBar bar;
    return &bar;
}

NSStatusItem* NSStatusBar::statusItemWithLength(CGFloat length)
{
    if (!RequireMainThread("statusItemWithLength")) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(Kit().lock);
    Kit().statusItems.push_back(std::make_unique<NSStatusItem>(length));
    return Kit().statusItems.back().get();
}

void NSStatusBar::removeStatusItem(NSStatusItem* item)
{
    if (!RequireMainThread("removeStatusItem")) {
        return;
    }
    std::unique_ptr<NSStatusItem> gone;
    {
        std::lock_guard<std::mutex> guard(Kit().lock);
        auto& items = Kit().statusItems;
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (it->get() == item) {
                gone = std::move(*it);
                items.erase(it);
                break;
            }
        }
    }
    if (gone) {
        Report({AppKitChange::Kind::StatusRemoved, "", {}});
    }
}

std::string NSBundleResourcePath()
{
    std::lock_guard<std::mutex> guard(Kit().lock);
    return Kit().bundlePath.empty() ? ProgramFolder() : Kit().bundlePath;
}

std::string NSBundlePathForResource(const std::string& name, const std::string& type)
{
    if (name.empty() || name.find('/') != std::string::npos || type.find('/') != std::string::npos) {
        return "";
    }
    const std::string path = NSBundleResourcePath() + "/" + name + (type.empty() ? "" : "." + type);
    return ::access(path.c_str(), R_OK) == 0 ? path : "";
}

NSApplication* NSApplication::sharedApplication()
{
    bool made = false;
    NSApplication* app;
    {
        std::lock_guard<std::mutex> guard(Kit().lock);
        if (!Kit().app) {
            Kit().app = Kit().principal ? Kit().principal() : std::make_unique<NSApplication>();
            Kit().mainThread.store(std::this_thread::get_id());
            made = true;
        }
        app = Kit().app.get();
    }
    if (made) {
        static constexpr EventTypeSpec kPerform[] = {{kEventClassAppKit, kEventAppKitPerform}};
        const EventHandlerRef handler = EventQueue::Main().InstallEventHandler(&AppKitEventHandler, kPerform, nullptr);
        std::lock_guard<std::mutex> guard(Kit().lock);
        Kit().handler = handler;
    }
    return app;
}

void NSApplication::SetPrincipalClass(Factory factory)
{
    std::lock_guard<std::mutex> guard(Kit().lock);
    Kit().principal = std::move(factory);
}

void NSApplication::run()
{
    if (!RequireMainThread("run")) {
        return;
    }
    mRunning = true;
    if (mDelegate && !mTerminateRequested) {
        mDelegate->applicationDidFinishLaunching();
    }
    EventQueue::Main().RunApplicationEventLoop();
    mRunning = false;
}

void NSApplication::terminate(NSObject*)
{
    if (!RequireMainThread("terminate") || mTerminateRequested) {
        return;
    }
    mTerminateRequested = true;
    if (mDelegate) {
        mDelegate->applicationWillTerminate();
    }
    EventQueue::Main().QuitApplicationEventLoop();
}

void NSApplication::sendEvent(const NSEvent&)
{
    if (RequireMainThread("sendEvent")) {
        Kit().dispatched.fetch_add(1);
    }
}

void DetachNewThreadSelector(std::function<void()> body)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), done] {
        body();
        done->store(true);
    });
    gMultiThreaded.store(true);
    std::lock_guard<std::mutex> guard(Kit().lock);
    Kit().detached.push_back({std::move(thread), std::move(done)});
}

bool WaitForDetachedThreads(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const bool serveMain = IsMainThread();
    for (;;) {
        std::vector<DetachedThread> ended;
        bool left;
        {
            std::lock_guard<std::mutex> guard(Kit().lock);
            auto& all = Kit().detached;
            for (auto it = all.begin(); it != all.end();) {
                if (it->done->load()) {
                    ended.push_back(std::move(*it));
                    it = all.erase(it);
                } else {
                    ++it;
                }
            }
            left = !all.empty();
        }
        for (DetachedThread& thread : ended) {
            thread.thread.join();
        }
        if (!left) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (serveMain) {
            EventQueue::Main().RunEvents(1, kDetachedPoll);
        } else {
            std::this_thread::sleep_for(kDetachedPoll);
        }
    }
}

NSInteger NSRunAlertPanel(const NSString& title, const NSString& message, const NSString&)
{
    if (!RequireMainThread("NSRunAlertPanel")) {
        return 0;
    }
    size_t depth;
    {
        std::lock_guard<std::mutex> guard(Kit().lock);
        Kit().alerts.push_back({{CFStringToUTF8(title), CFStringToUTF8(message)}});
        depth = Kit().alerts.size();
    }
    Report({AppKitChange::Kind::AlertOpened, "", {CFStringToUTF8(title), CFStringToUTF8(message)}});
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(Kit().lock);
            OpenAlertEntry& mine = Kit().alerts[depth - 1];
            const bool ending = Kit().app && Kit().app->terminateRequested();
            if (mine.answered || Kit().alertsAtOnce.load() || ending) {
                Kit().alerts.pop_back();
                break;
            }
        }
        EventQueue::Main().RunEvents(1, kAlertPoll);
    }
    Report({AppKitChange::Kind::AlertAnswered, "", {}, NSAlertDefaultReturn});
    return NSAlertDefaultReturn;
}

std::optional<AlertShown> OpenAlert()
{
    std::lock_guard<std::mutex> guard(Kit().lock);
    if (Kit().alerts.empty()) {
        return std::nullopt;
    }
    return Kit().alerts.back().shown;
}

bool AnswerAlert()
{
    std::lock_guard<std::mutex> guard(Kit().lock);
    for (auto it = Kit().alerts.rbegin(); it != Kit().alerts.rend(); ++it) {
        if (!it->answered) {
            it->answered = true;
            return true;
        }
    }
    return false;
}

void SetAlertsAnsweredAtOnce(bool atOnce)
{
    Kit().alertsAtOnce.store(atOnce);
}

void PostEventToApplication(NSInteger type)
{
    if (NSApplication* app = NSApplication::sharedApplication(); RequireMainThread("sendEvent")) {
        app->sendEvent(NSEvent{type});
    }
}

std::vector<NSStatusItem*> StatusItems()
{
    std::lock_guard<std::mutex> guard(Kit().lock);
    std::vector<NSStatusItem*> items;
    for (const auto& item : Kit().statusItems) {
        items.push_back(item.get());
    }
    return items;
}

std::vector<std::string> WindowOrder()
{
    std::lock_guard<std::mutex> guard(Kit().lock);
    std::vector<std::string> order;
    for (const NSPanelWindow* window : Kit().windowOrder) {
        order.push_back(window->identifier());
    }
    return order;
}

std::string KeyWindow()
{
    std::lock_guard<std::mutex> guard(Kit().lock);
    return Kit().keyWindow ? Kit().keyWindow->identifier() : std::string();
}

uint64_t RefusedChanges()
{
    return Kit().refused.load();
}

std::vector<std::string> LoggedLines()
{
    std::lock_guard<std::mutex> guard(Kit().lock);
    return Kit().logged;
}

uint64_t DispatchedEvents()
{
    return Kit().dispatched.load();
}

void SetBundleResourcePath(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(Kit().lock);
    Kit().bundlePath = folder;
}

void ResetAppKit()
{
    std::unique_ptr<NSApplication> app;
    std::vector<std::unique_ptr<NSStatusItem>> items;
    EventHandlerRef handler;
    {
        std::lock_guard<std::mutex> guard(Kit().lock);
        app = std::move(Kit().app);
        items = std::move(Kit().statusItems);
        handler = Kit().handler;
        Kit().handler = EventHandlerRef::none;
        Kit().principal = nullptr;
        Kit().mainCalls.clear();
        Kit().windowOrder.clear();
        Kit().keyWindow = nullptr;
        Kit().alerts.clear();
        Kit().logged.clear();
        Kit().bundlePath.clear();
    }
    if (handler != EventHandlerRef::none) {
        EventQueue::Main().RemoveEventHandler(handler);
    }
    Kit().mainThread.store(std::thread::id());
    Kit().alertsAtOnce.store(false);
    Kit().refused.store(0);
    Kit().dispatched.store(0);
}

}  // namespace platform
