#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "AppKitImages.h"
#include "corefoundation/CFString.h"
#include "coregraphics/CGGeometry.h"
#include "coregraphics/WindowServer.h"

namespace platform {

class InterfaceBuilder;

// Makes the application framework usable from code that is not an
// application bundle's own; false when it cannot be loaded. Any thread.
bool NSApplicationLoad();

// Runs fn(arg) on a new thread; from then on the framework treats the
// process as multithreaded. Returns once that thread has run.
void DetachNewThread(void (*fn)(void*), void* arg);
bool IsMultiThreaded();

// The shared application object: whether it is the active application, its
// main menu (with the height of the menu bar it shows) and the window-server
// connection of its graphics context. Any thread.
bool NSAppIsActive();
bool NSAppHasMainMenu();
// 0 without a main menu.
CGFloat NSAppMenuBarHeight();
CGSConnectionID NSAppContextID();

// An autorelease pool: made by alloc and init, ended by drain.
struct NSAutoreleasePool;
NSAutoreleasePool* NSAutoreleasePoolCreate();
void NSAutoreleasePoolDrain(NSAutoreleasePool* pool);

// Test hooks.
void SetApplicationLoadFails(bool fails);
uint32_t ApplicationLoadCalls();
void SetApplicationActive(bool active);
// A main menu whose bar has the given height, or none.
void SetMainMenu(std::optional<CGFloat> menuBarHeight);
// Pools made and not drained.
int64_t LiveAutoreleasePools();
// Forgets the calls, the failure switch, the multithreaded mode, the active
// flag and the main menu.
void ResetApplication();

// The application framework's user-interface objects as the status-bar
// shell uses them: the shared application with its delegate and event
// dispatch, the status bar, menus, windows, text fields, buttons, the table
// view, alert panels and the log. Every object changes on the main thread
// only (the thread that made the shared application); a change asked for on
// another thread is logged and refused. What the user sees is reported, one
// change at a time, to the front that SetAppKitFront installed (a headless
// front prints it; without one nothing is shown). Objects made by an
// interface file belong to it (InterfaceFile.h); the status items to the
// status bar.

using NSString = CFStringRef;
using SEL = std::string;
using NSInteger = int64_t;
using CGWindowLevel = int32_t;

constexpr NSInteger NSOffState = 0;
constexpr NSInteger NSOnState = 1;
constexpr NSInteger NSAlertDefaultReturn = 1;

enum CGWindowLevelKey : int32_t { kCGBaseWindowLevelKey = 0, kCGNormalWindowLevelKey = 4, kCGModalPanelWindowLevelKey = 8 };
// The level of the key: 10 for the modal panel, 0 for the others.
CGWindowLevel CGWindowLevelForKey(CGWindowLevelKey key);

// Whether the calling thread is the framework's main thread; before the
// shared application exists no thread is.
bool IsMainThread();
// True on the main thread; elsewhere logs that `what` was refused and
// returns false.
bool RequireMainThread(const char* what);
// Runs fn on the main thread's event loop, after the events before it; any
// thread. Dropped when no shared application is there to run it.
void PerformOnMainThread(std::function<void()> fn);

// Writes the format with each "%@" replaced by the next argument (UTF-8) as
// one line to the system log: the destination the program set, else
// standard error. Any thread.
void NSLog(std::string_view format, std::initializer_list<std::string> args = {});
// Where NSLog's lines go (a program's own log); null for standard error.
// Set before the threads that log start.
using NSLogDestination = void (*)(const std::string& line);
void SetNSLogDestination(NSLogDestination destination);

// A number object: a flag or an integer.
struct NSNumber {
    NSInteger value = 0;
    static NSNumber numberWithChar(char flag) { return NSNumber{flag}; }
    bool operator==(const NSNumber&) const = default;
};

// A table cell's value: nil, a string or a number.
using NSObjectValue = std::variant<std::monostate, NSString, NSNumber>;

// The base of the framework's and the program's objects: an interface file
// names it, connects its outlets, sends it actions and binds to its keys.
class NSObject {
public:
    NSObject() = default;
    virtual ~NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;

    // The object's name in its interface file; "" for one made in code.
    const std::string& identifier() const { return mIdentifier; }
    void setIdentifier(std::string identifier) { mIdentifier = std::move(identifier); }

    // Called by the interface file's loader once every connection is made;
    // false is an initialisation that answered nil.
    virtual bool init() { return true; }
    // Connects the named outlet; false for a name the class has none of or
    // an object of the wrong kind.
    virtual bool setOutlet(const std::string& name, NSObject* object);
    // Whether the object answers the action; performAction then carries it
    // out (false when it does not answer it).
    virtual bool respondsToAction(const SEL& action) const;
    virtual bool performAction(const SEL& action, NSObject* sender);
    // Key-value coding of text properties: whether the key exists, its value
    // (null for none), and setting it (false for an unknown key).
    virtual bool hasKey(const std::string& key) const;
    virtual NSString valueForKey(const std::string& key) const;
    virtual bool setValueForKey(const std::string& key, const NSString& value);

    // Key-value observing: observer runs on the main thread after the key
    // changed through didChangeValueForKey.
    void addObserverForKey(const std::string& key, std::function<void()> observer);

protected:
    void didChangeValueForKey(const std::string& key);

private:
    std::string mIdentifier;
    std::multimap<std::string, std::function<void()>> mObservers;
};

// A change the user can see, as the front receives it; texts are UTF-8 as
// the objects hold them (the front escapes what it prints).
struct AppKitChange {
    enum class Kind {
        StatusImage,    // texts: the image's name ("" for none)
        StatusMenu,     // texts: the menu's identifier ("" for none)
        StatusRemoved,  // the status item left the status bar
        ItemTitle,      // object: the menu item; texts: the title
        ItemState,      // object: the menu item; number: the check state
        ItemHidden,     // object: the menu item; number: 1 hidden, 0 shown
        WindowShown,    // object: the window; number: its level
        WindowClosed,   // object: the window
        FieldValue,     // object: the field; texts: the value, empty for a secure field
        TableRows,      // object: the table; number: the row count
        TableRow,       // object: the table; number: the row; texts: "identifier=value" per column
        AlertOpened,    // texts: caption, message
        AlertAnswered,  // number: the button's return value
    };
    Kind kind;
    std::string object;
    std::vector<std::string> texts;
    NSInteger number = 0;
    bool secure = false;
};

// Where visible changes go; the headless front now, a window front later.
// Called on the main thread.
class AppKitFront {
public:
    virtual ~AppKitFront() = default;
    virtual void Show(const AppKitChange& change) = 0;
};
// The front that receives the changes from now on; null for none. The
// caller keeps it alive while it is installed.
void SetAppKitFront(AppKitFront* front);

// A control that sends its action to its target when the user uses it.
class NSControl : public NSObject {
public:
    const SEL& action() const { return mAction; }
    void setAction(SEL action) { mAction = std::move(action); }
    NSObject* target() const { return mTarget; }
    void setTarget(NSObject* target) { mTarget = target; }
    // Sends the action as a click does; false when nobody answers it.
    bool sendAction();

private:
    SEL mAction;
    NSObject* mTarget = nullptr;
};

class NSMenu;

// A menu item with its title and check state; a hidden item is not in its
// menu as the user sees it and cannot be used.
class NSMenuItem : public NSControl {
public:
    const NSString& title() const { return mTitle; }
    void setTitle(const NSString& title);
    NSInteger state() const { return mState; }
    void setState(NSInteger state);
    bool isHidden() const { return mHidden; }
    void setHidden(bool hidden);

private:
    friend class InterfaceBuilder;

    NSString mTitle;
    NSInteger mState = NSOffState;
    bool mHidden = false;
};

class NSMenu : public NSObject {
public:
    void addItem(NSMenuItem* item) { mItems.push_back(item); }
    const std::vector<NSMenuItem*>& itemArray() const { return mItems; }

private:
    std::vector<NSMenuItem*> mItems;
};

class NSButton : public NSControl {
public:
    const NSString& title() const { return mTitle; }
    void setTitle(const NSString& title) { mTitle = title; }

private:
    NSString mTitle;
};

// A text field; a secure field shows no text and reports none. Its value may
// be bound to a key of another object, both ways, as a binding is: what the
// user types sets the key, a change of the key shows in the field. A field
// that is not editable is a label: the user cannot type into it.
class NSTextField : public NSControl {
public:
    explicit NSTextField(bool secure = false) : mSecure(secure) {}
    const NSString& stringValue() const { return mValue; }
    void setStringValue(const NSString& value);
    bool isSecure() const { return mSecure; }
    bool isEditable() const { return mEditable; }
    void setEditable(bool editable) { mEditable = editable; }
    // What the user typed: the value, then the bound key.
    void typeText(const NSString& value);
    void bindValue(NSObject* object, const std::string& key);

private:
    friend class InterfaceBuilder;

    bool mSecure;
    bool mEditable = true;
    NSString mValue;
    NSObject* mBoundObject = nullptr;
    std::string mBoundKey;
};

class NSTableView;

struct NSTableColumn {
    std::string identifier;
    NSString title;
};

// What feeds a table view its rows.
class NSTableDataSource {
public:
    virtual ~NSTableDataSource() = default;
    virtual NSInteger numberOfRowsInTableView(NSTableView* table) = 0;
    virtual NSObjectValue tableViewObjectValue(NSTableView* table, const NSTableColumn& column, NSInteger row) = 0;
};

class NSTableView : public NSObject {
public:
    void addTableColumn(NSTableColumn column) { mColumns.push_back(std::move(column)); }
    const std::vector<NSTableColumn>& tableColumns() const { return mColumns; }
    NSTableDataSource* dataSource() const { return mDataSource; }
    void setDataSource(NSTableDataSource* source) { mDataSource = source; }
    // Asks the data source again; reports the rows that changed.
    void reloadData();
    // What the table shows: per row, per column, the cell's text.
    const std::vector<std::vector<std::string>>& shownRows() const { return mShown; }

private:
    std::vector<NSTableColumn> mColumns;
    NSTableDataSource* mDataSource = nullptr;
    std::vector<std::vector<std::string>> mShown;
};

// A window of an interface file: its level, whether it is on screen, its
// place in the order of the windows on screen (front first) and the
// controls it holds, in file order. Closing it empties its secure fields, so
// a password typed there does not outlive the window's use.
class NSPanelWindow : public NSObject {
public:
    NSPanelWindow();
    ~NSPanelWindow() override;
    const NSString& title() const { return mTitle; }
    void setTitle(const NSString& title) { mTitle = title; }
    // Fields, buttons and tables; the window does not own them.
    const std::vector<NSObject*>& subviews() const { return mSubviews; }
    void addSubview(NSObject* view) { mSubviews.push_back(view); }
    CGWindowLevel level() const { return mLevel; }
    void setLevel(CGWindowLevel level);
    bool isVisible() const { return mVisible; }
    bool isKeyWindow() const;
    void makeKeyAndOrderFront(NSObject* sender);
    // Closes the window as its close button does; it stays for a later show.
    void performClose(NSObject* sender);

private:
    NSString mTitle;
    CGWindowLevel mLevel = 0;
    bool mVisible = false;
    std::vector<NSObject*> mSubviews;
};

// A status item of the status bar: length, image and menu.
class NSStatusItem : public NSObject {
public:
    explicit NSStatusItem(CGFloat length) : mLength(length) {}
    CGFloat length() const { return mLength; }
    const std::shared_ptr<NSImage>& image() const { return mImage; }
    void setImage(const std::shared_ptr<NSImage>& image);
    NSMenu* menu() const { return mMenu; }
    void setMenu(NSMenu* menu);

private:
    CGFloat mLength;
    std::shared_ptr<NSImage> mImage;
    NSMenu* mMenu = nullptr;
};

class NSStatusBar {
public:
    static NSStatusBar* systemStatusBar();
    // Null off the main thread.
    NSStatusItem* statusItemWithLength(CGFloat length);
    void removeStatusItem(NSStatusItem* item);
};

// The resources of the program: the folder beside it unless a test chose
// another. The path of name.type there, or "" when there is no such file.
std::string NSBundlePathForResource(const std::string& name, const std::string& type);
std::string NSBundleResourcePath();

// An event as the application dispatches it.
struct NSEvent {
    NSInteger type = 0;
};

class NSApplicationDelegate {
public:
    virtual ~NSApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    virtual void applicationWillTerminate() {}
};

// The shared application: the first sharedApplication call makes it, of the
// principal class when one is set, and makes its thread the main thread.
class NSApplication : public NSObject {
public:
    using Factory = std::function<std::unique_ptr<NSApplication>()>;
    static NSApplication* sharedApplication();
    // The class sharedApplication makes; set before the first call.
    static void SetPrincipalClass(Factory factory);

    NSApplicationDelegate* delegate() const { return mDelegate; }
    void setDelegate(NSApplicationDelegate* delegate) { mDelegate = delegate; }
    // Tells the delegate that launching finished, then dispatches the main
    // event queue until terminate. Main thread.
    void run();
    bool isRunning() const { return mRunning; }
    // Tells the delegate, then ends run (at once when it has not started).
    // Main thread.
    void terminate(NSObject* sender);
    bool terminateRequested() const { return mTerminateRequested; }
    // Dispatches one event. Main thread.
    virtual void sendEvent(const NSEvent& event);

private:
    NSApplicationDelegate* mDelegate = nullptr;
    bool mRunning = false;
    bool mTerminateRequested = false;
};

// Starts body on a thread of its own that outlives the call, as a detached
// thread does; the process becomes multithreaded.
void DetachNewThreadSelector(std::function<void()> body);
// Waits until every detached thread has ended, at most bound, dispatching
// the main event queue meanwhile when called on the main thread (a thread
// may wait for the main thread); true when all ended.
bool WaitForDetachedThreads(std::chrono::milliseconds bound);

// A modal alert panel with the title, the message and the default button;
// returns when the user has answered it (NSAlertDefaultReturn), serving the
// main event queue meanwhile. Main thread; elsewhere refused with 0.
NSInteger NSRunAlertPanel(const NSString& title, const NSString& message, const NSString& defaultButton);

// Test hooks. Main thread, unless said otherwise.
struct AlertShown {
    std::string caption;
    std::string message;
};
// The open alert, if any.
std::optional<AlertShown> OpenAlert();
// Presses the open alert's button; false when none is open.
bool AnswerAlert();
// While set, every alert is answered as soon as it opens (and an open one
// at once). Any thread.
void SetAlertsAnsweredAtOnce(bool atOnce);
// Dispatches an event of the type through the shared application.
void PostEventToApplication(NSInteger type);
// The status items in the status bar, in order of creation.
std::vector<NSStatusItem*> StatusItems();
// Windows on screen, front first, by identifier; the key window's.
std::vector<std::string> WindowOrder();
std::string KeyWindow();
// Changes refused off the main thread since the last reset. Any thread.
uint64_t RefusedChanges();
// The lines NSLog wrote since the last reset, the last thousand. Any thread.
std::vector<std::string> LoggedLines();
// Events the base application dispatched since the last reset.
uint64_t DispatchedEvents();
// Where NSBundlePathForResource looks; "" for beside the program.
void SetBundleResourcePath(const std::string& folder);
// Drops the shared application (its thread is no longer the main thread),
// the status items, the window order, the alert state, the counts and the
// principal class; the front stays. Detached threads must have ended.
void ResetAppKit();

}  // namespace platform
