#include "SharedDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <setjmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "runloop/CallbackList.h"
#include "runloop/MainQueueNotices.h"
#include "SharedDisplayX11.h"
#include "system/Sanitizers.h"
#include "system/SigPipeGuard.h"

#ifdef HX_UNDER_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

namespace {

using x11shared::BackEnd;
using Clock = std::chrono::steady_clock;

// How long the pump waits for the connection while another thread waits
// for a display that does not answer, before it looks for a stop.
constexpr int kPumpPollMs = 200;
// Events one hold of the connection dispatches at most: a client that
// floods the display does not keep the others from it.
constexpr int kEventsPerHold = 256;

std::atomic<int> gAnswerMs{kSharedDisplayAnswerMs};

// The back ends over the shared display, in the order they attach.
std::vector<BackEnd*> BackEnds()
{
    return {&x11shared::ScreenBackEnd(), &x11shared::WindowBackEnd(), &x11shared::PointerBackEnd(),
            &x11shared::InputBackEnd(), &x11shared::PasteboardBackEnd()};
}

struct Shared {
    // The connection's lock, recursive (Hold): it guards display and every
    // Xlib call on it. holdLock guards the hold's fields and is held only
    // briefly, never while waiting for the server.
    std::mutex holdLock;
    std::condition_variable holdChanged;
    // The answer watch's own: it wakes when a hold begins while it waits
    // for none, and at the answer bound of the hold it saw, not at every
    // hold's end.
    std::condition_variable watchChanged;
    bool watchIdle = false;
    std::thread::id holder;
    int depth = 0;
    Clock::time_point heldSince;  // of the outermost hold
    // The holder has waited for the server beyond the answer bound.
    bool silent = false;
    // The sharing stops: a display that does not answer is broken off.
    bool stopping = false;
    bool brokenOff = false;
    bool watchEnds = false;
    std::thread watch;

    Display* display = nullptr;

    // Guards the fields below; taken under holdLock, never the other way.
    std::mutex lock;
    std::string name;
    SharedDisplayStatus status = SharedDisplayStatus::NotShared;
    std::thread pump;
    std::array<int, 2> wake{-1, -1};

    std::atomic<bool> stop{false};
    // Set by Xlib's I/O error handling, inside whatever call found it.
    std::atomic<bool> broken{false};
    std::atomic<Display*> current{nullptr};
};

// Orders ShareDisplay and StopSharingDisplay; taken before any other.
std::mutex& StartStopLock()
{
    static std::mutex& lock = *new std::mutex;
    return lock;
}

// Never destroyed: the pump may outlive static destruction at exit.
Shared& TheShared()
{
    static Shared& shared = *new Shared;
    return shared;
}

CallbackList<SharedDisplayCallback>& Callbacks()
{
    static CallbackList<SharedDisplayCallback> callbacks;
    return callbacks;
}

void Wake()
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(TheShared().wake[1], &byte, 1);
}

void DrainWake(int fd)
{
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
}

void Announce(SharedDisplayChange change)
{
    PostNotice(NoticeKind::SharedDisplay, [change] {
        Callbacks().Deliver([change](SharedDisplayCallback callback, void* user) { callback(change, user); });
    });
}

void SetStatus(SharedDisplayStatus status)
{
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.status = status;
}

// The connection held by this thread while it lives, when Taken(): waited
// for while another thread holds it, but not while the display does not
// answer (nor beyond until, when given). At stop (evenIfSilent) it is waited
// for until the holder has come back from the display broken off.
class Hold {
public:
    explicit Hold(std::optional<Clock::time_point> until = std::nullopt, bool evenIfSilent = false)
    {
        Shared& shared = TheShared();
        std::unique_lock<std::mutex> lock(shared.holdLock);
        if (shared.depth > 0 && shared.holder == std::this_thread::get_id()) {
            ++shared.depth;
            mTaken = true;
            return;
        }
        while (shared.depth > 0) {
            if (shared.silent && !evenIfSilent) {
                return;
            }
            if (!until) {
                shared.holdChanged.wait(lock);
            } else if (shared.holdChanged.wait_until(lock, *until) == std::cv_status::timeout && shared.depth > 0) {
                return;
            }
        }
        shared.holder = std::this_thread::get_id();
        shared.depth = 1;
        shared.heldSince = Clock::now();
        if (shared.watchIdle) {
            shared.watchChanged.notify_one();
        }
        mTaken = true;
    }
    ~Hold()
    {
        if (!mTaken) {
            return;
        }
        Shared& shared = TheShared();
        std::lock_guard<std::mutex> lock(shared.holdLock);
        if (--shared.depth > 0) {
            return;
        }
        shared.holder = std::thread::id();
        if (std::exchange(shared.silent, false) && !shared.broken.load()) {
            // the request that waited has its answer: sharing goes on
            SetStatus(SharedDisplayStatus::Attached);
            Announce(SharedDisplayChange::AnswersAgain);
        }
        shared.holdChanged.notify_all();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    bool Taken() const { return mTaken; }

private:
    bool mTaken = false;
};

// A call waiting in a connection whose socket is shut down returns as from
// a server that went away.
void BreakOff(Shared& shared)
{
    if (Display* display = shared.current.load(); display && !shared.brokenOff) {
        shared.brokenOff = true;
        ::shutdown(ConnectionNumber(display), SHUT_RDWR);
    }
}

// The answer watch's thread, from ShareDisplay to StopSharingDisplay: a
// hold that lasts beyond the answer bound waits for a display that does
// not answer.
void WatchAnswers()
{
    Shared& shared = TheShared();
    std::unique_lock<std::mutex> lock(shared.holdLock);
    while (!shared.watchEnds) {
        if (shared.silent && shared.stopping) {
            BreakOff(shared);
        }
        // a broken connection's holder comes back at once
        if (shared.depth == 0 || shared.silent || shared.broken.load()) {
            shared.watchIdle = true;
            shared.watchChanged.wait(lock);
            shared.watchIdle = false;
            continue;
        }
        // the hold now, which may be another one after a wait
        const Clock::time_point due = shared.heldSince + std::chrono::milliseconds(gAnswerMs.load());
        if (Clock::now() < due) {
            shared.watchChanged.wait_until(lock, due);
            continue;
        }
        shared.silent = true;
        SetStatus(SharedDisplayStatus::NotAnswering);
        Announce(SharedDisplayChange::NotAnswering);
        // those who wait for the connection give up
        shared.holdChanged.notify_all();
    }
}

// Xlib calls this once the connection broke, from inside the call that
// found it; the call then returns and the pump detaches the back ends.
void OnConnectionLost(Display*, void*)
{
    TheShared().broken = true;
    Wake();
}

// Xlib leaves a broken display locked for the thread that found the
// break, which may be any thread: XCloseDisplay elsewhere would wait for it
// forever. Such a display is given up and only its socket closed.
void Abandon(Display* display)
{
    static std::vector<Display*>& abandoned = *new std::vector<Display*>;
    abandoned.push_back(display);
    ::close(ConnectionNumber(display));
}

// Set on the thread inside XOpenDisplay: a server that goes away while the
// display is opened breaks it before its own exit handler can be set, and
// Xlib's would end the process. The I/O error handler jumps back out of
// the opening instead, with the display that broke.
thread_local sigjmp_buf* tOpening = nullptr;
thread_local Display* tBrokenOpening = nullptr;

// What Xlib allocated for a display that broke while it was opened goes
// with the jump, out of the leak checker's sight.
void IgnoreLeaks(bool ignore)
{
#ifdef HX_UNDER_ASAN
    ignore ? __lsan_disable() : __lsan_enable();
#else
    (void)ignore;
#endif
}

// Nothing with a destructor lives in this frame: the jump skips no cleanup.
Display* OpenDisplay(const char* name)
{
    sigjmp_buf opening;
    if (sigsetjmp(opening, 0) != 0) {
        IgnoreLeaks(false);
        Abandon(std::exchange(tBrokenOpening, nullptr));
        return nullptr;
    }
    IgnoreLeaks(true);
    tOpening = &opening;
    Display* display = XOpenDisplay(name);
    tOpening = nullptr;
    IgnoreLeaks(false);
    return display;
}

// Opened without the connection held, as a server that takes no new
// client would keep the holder waiting; null with why when it cannot be.
Display* Connect(const std::string& name, std::string* reason)
{
    Display* display = nullptr;
    {
        // a server that goes while it is opened takes the opening's writes
        const SigPipeGuard quiet;
        display = OpenDisplay(name.c_str());
    }
    if (!display && reason) {
        *reason = "the X display " + name + " cannot be opened";
    }
    return display;
}

// Called with the connection held: the back ends use the display.
void AttachConnection(Display* display)
{
    Shared& shared = TheShared();
    XSetIOErrorExitHandler(display, &OnConnectionLost, nullptr);
    shared.broken = false;
    shared.display = display;
    shared.current = display;
    for (BackEnd* backEnd : BackEnds()) {
        backEnd->Attach(display);
    }
    XFlush(display);
}

// A server that went away before anyone read from it: seen on the socket,
// without a request that would run into the break.
bool HungUp(Display* display)
{
    pollfd socket{ConnectionNumber(display), POLLRDHUP, 0};
    return ::poll(&socket, 1, 0) > 0 && (socket.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
}

// Called with the connection held.
void CloseConnection(bool gone)
{
    Shared& shared = TheShared();
    Display* display = std::exchange(shared.display, nullptr);
    if (!display) {
        return;
    }
    // After a break Xlib takes no further request: each one after the one
    // that found it waits forever for the display's lock.
    gone = gone || shared.broken.load() || HungUp(display);
    const std::vector<BackEnd*> backEnds = BackEnds();
    for (auto it = backEnds.rbegin(); it != backEnds.rend(); ++it) {
        gone = gone || shared.broken.load();
        (*it)->Detach(display, gone);
    }
    shared.current = nullptr;
    if (gone || shared.broken.load()) {
        Abandon(display);
    } else {
        XCloseDisplay(display);
    }
    shared.broken = false;
}

// Called with the connection held: events read off the socket that no
// poll of it would show, Xlib's queue and the one below it.
bool EventsWaiting(Display* display)
{
    return !TheShared().broken.load() && XEventsQueued(display, QueuedAfterReading) > 0;
}

// Called with the connection held, after Dispatch: how long the pump may
// sleep, -1 for until an event comes.
int SleepMs()
{
    int ms = -1;
    for (BackEnd* backEnd : BackEnds()) {
        const int bound = backEnd->NextDrainedMs();
        if (bound >= 0 && (ms < 0 || bound < ms)) {
            ms = bound;
        }
    }
    return ms;
}

// Called with the connection held: the events waiting, up to
// kEventsPerHold, to every back end; true when more wait.
bool Dispatch(Display* display)
{
    const std::vector<BackEnd*> backEnds = BackEnds();
    int dispatched = 0;
    while (!TheShared().broken.load() && dispatched < kEventsPerHold && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        ++dispatched;
        for (BackEnd* backEnd : backEnds) {
            backEnd->Handle(display, event);
        }
    }
    for (BackEnd* backEnd : backEnds) {
        if (!TheShared().broken.load()) {
            backEnd->Drained(display);
        }
    }
    return EventsWaiting(display);
}

void WaitForWake(int fd, int ms)
{
    pollfd wait{fd, POLLIN, 0};
    ::poll(&wait, 1, ms);
}

void Pump(std::string name, int wake)
{
    Shared& shared = TheShared();
    while (!shared.stop.load()) {
        int fd = -1;
        int sleepMs = -1;
        bool more = false;
        // only the pump changes the display while it runs
        Display* fresh = shared.display ? nullptr : Connect(name, nullptr);
        {
            const Hold hold(Clock::now() + std::chrono::milliseconds(kPumpPollMs));
            if (!hold.Taken()) {
                // another thread waits for a display that does not answer
                if (fresh) {
                    XCloseDisplay(fresh);
                }
                WaitForWake(wake, kPumpPollMs);
                DrainWake(wake);
                continue;
            }
            const SigPipeGuard quiet;
            if (shared.display && shared.broken.load()) {
                CloseConnection(true);
                SetStatus(SharedDisplayStatus::Gone);
                Announce(SharedDisplayChange::WentAway);
            } else if (fresh) {
                AttachConnection(fresh);
                SetStatus(SharedDisplayStatus::Attached);
                Announce(SharedDisplayChange::Reattached);
            }
            if (shared.display) {
                more = Dispatch(shared.display);
                fd = shared.broken.load() ? -1 : ConnectionNumber(shared.display);
                sleepMs = SleepMs();
            }
        }
        if (shared.stop.load()) {
            break;
        }
        if (more) {
            continue;
        }
        if (fd < 0) {
            WaitForWake(wake, shared.broken.load() ? 0 : kSharedDisplayRetryMs);
            DrainWake(wake);
            continue;
        }
        // Events that another thread's request read off the socket come
        // with a wake (WithDisplay), as do a stop and a break.
        std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake, POLLIN, 0}}};
        ::poll(fds.data(), fds.size(), sleepMs);
        if (fds[1].revents != 0) {
            DrainWake(wake);
        }
    }
}

}  // namespace

bool ShareDisplay(const std::string& name, std::string* reason)
{
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });
    x11shared::InstallErrorHandler();
    Shared& shared = TheShared();
    // one start or stop at a time; the fields' lock is not held while the
    // connection is opened (the pump takes them the other way round)
    std::lock_guard<std::mutex> one(StartStopLock());
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        if (shared.status != SharedDisplayStatus::NotShared) {
            if (reason) {
                *reason = "the X display " + shared.name + " is shared already";
            }
            return false;
        }
    }
    if (name.empty()) {
        if (reason) {
            *reason = "no X display was named";
        }
        return false;
    }
    std::array<int, 2> wake{-1, -1};
    if (::pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        if (reason) {
            *reason = "no pipe for the X display's pump";
        }
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.wake = wake;
    }
    Display* display = Connect(name, reason);
    if (!display) {
        std::lock_guard<std::mutex> guard(shared.lock);
        ::close(shared.wake[0]);
        ::close(shared.wake[1]);
        shared.wake = {-1, -1};
        return false;
    }
    {
        const Hold hold;
        const SigPipeGuard quiet;
        AttachConnection(display);
    }
    shared.watch = std::thread(&WatchAnswers);
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.name = name;
    shared.status = SharedDisplayStatus::Attached;
    shared.stop = false;
    shared.pump = std::thread(&Pump, name, shared.wake[0]);
    return true;
}

void StopSharingDisplay()
{
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> one(StartStopLock());
    std::thread pump;
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        if (shared.status == SharedDisplayStatus::NotShared) {
            return;
        }
        shared.stop = true;
        pump = std::move(shared.pump);
    }
    {
        // a request that waits for a display that does not answer, the
        // pump's or another thread's, returns once it is broken off
        std::lock_guard<std::mutex> lock(shared.holdLock);
        shared.stopping = true;
        shared.holdChanged.notify_all();
        shared.watchChanged.notify_all();
    }
    Wake();
    pump.join();
    {
        const Hold hold(std::nullopt, true);
        const SigPipeGuard quiet;
        // a connection that broke before the pump saw it takes no request
        CloseConnection(shared.broken.load() || shared.brokenOff);
        const std::vector<BackEnd*> backEnds = BackEnds();
        for (auto it = backEnds.rbegin(); it != backEnds.rend(); ++it) {
            (*it)->Stopped();
        }
    }
    {
        std::lock_guard<std::mutex> lock(shared.holdLock);
        shared.watchEnds = true;
        shared.watchChanged.notify_all();
    }
    shared.watch.join();
    {
        std::lock_guard<std::mutex> lock(shared.holdLock);
        shared.watchEnds = false;
        shared.stopping = false;
        shared.brokenOff = false;
        shared.silent = false;
    }
    DropNotices(NoticeKind::SharedDisplay);
    std::lock_guard<std::mutex> guard(shared.lock);
    ::close(shared.wake[0]);
    ::close(shared.wake[1]);
    shared.wake = {-1, -1};
    shared.name.clear();
    shared.status = SharedDisplayStatus::NotShared;
}

SharedDisplayStatus SharedDisplay()
{
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.status;
}

std::string SharedDisplayName()
{
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.name;
}

void AddSharedDisplayCallback(SharedDisplayCallback callback, void* user)
{
    if (callback) {
        Callbacks().Add(callback, user);
    }
}

void RemoveSharedDisplayCallback(SharedDisplayCallback callback, void* user)
{
    Callbacks().Remove(callback, user);
}

void SetSharedDisplayAnswerBound(int ms)
{
    gAnswerMs = ms;
    std::lock_guard<std::mutex> lock(TheShared().holdLock);
    TheShared().watchChanged.notify_all();
}

}  // namespace platform

namespace platform::x11shared {

namespace {

thread_local ErrorTrap* tTrap = nullptr;

XIOErrorHandler gPreviousIOHandler = nullptr;

// The shared display's loss is handled by its own exit handler, without a
// word here; the viewer's connection keeps Xlib's own report.
int OnIOError(Display* display)
{
    if (sigjmp_buf* opening = std::exchange(tOpening, nullptr)) {
        tBrokenOpening = display;
        siglongjmp(*opening, 1);
    }
    if (display == TheShared().current.load()) {
        return 0;
    }
    return gPreviousIOHandler ? gPreviousIOHandler(display) : 0;
}

}  // namespace

int TrapError(Display* display, XErrorEvent* error)
{
    for (ErrorTrap* trap = tTrap; trap; trap = trap->mOuter) {
        if (trap->mDisplay == display) {
            if (trap->mCode == 0) {
                trap->mCode = error->error_code;
            }
            break;
        }
    }
    return 0;
}

void InstallErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(&TrapError);
        gPreviousIOHandler = XSetIOErrorHandler(&OnIOError);
    });
}

ErrorTrap::ErrorTrap(Display* display) : mDisplay(display), mOuter(tTrap)
{
    tTrap = this;
}

ErrorTrap::~ErrorTrap()
{
    tTrap = mOuter;
}

int ErrorTrap::Code()
{
    if (!Broken()) {
        XSync(mDisplay, False);
    }
    return mCode;
}

bool WithDisplay(const std::function<void(Display*)>& work)
{
    Shared& shared = TheShared();
    const Hold hold;
    if (!hold.Taken() || !shared.display || shared.broken.load()) {
        return false;
    }
    // a server that went meanwhile is found as a broken connection
    const SigPipeGuard quiet;
    work(shared.display);
    if (EventsWaiting(shared.display)) {
        Wake();
    }
    return true;
}

bool Broken()
{
    return TheShared().broken.load();
}

bool AddInputMask(Display* display, Window window, long mask)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        return false;
    }
    if ((attributes.your_event_mask & mask) != mask) {
        XSelectInput(display, window, attributes.your_event_mask | mask);
    }
    return true;
}

}  // namespace platform::x11shared
