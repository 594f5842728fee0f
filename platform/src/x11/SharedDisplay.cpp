#include "SharedDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "runloop/CallbackList.h"
#include "runloop/MainQueueNotices.h"
#include "SharedDisplayX11.h"
#include "system/SigPipeGuard.h"

namespace platform {

namespace {

using x11shared::BackEnd;

// How long the pump waits on the connection before it looks for a stop.
constexpr int kPumpPollMs = 200;

// The back ends over the shared display, in the order they attach.
std::vector<BackEnd*> BackEnds()
{
    return {&x11shared::ScreenBackEnd(), &x11shared::WindowBackEnd(), &x11shared::PointerBackEnd(),
            &x11shared::InputBackEnd(), &x11shared::PasteboardBackEnd()};
}

struct Shared {
    // Guards display and every Xlib call on it.
    std::recursive_mutex connection;
    Display* display = nullptr;

    // Guards the fields below; never held while waiting for connection.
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

void Announce(bool attached)
{
    PostNotice(NoticeKind::SharedDisplay, [attached] {
        Callbacks().Deliver([attached](SharedDisplayCallback callback, void* user) { callback(attached, user); });
    });
}

void SetStatus(SharedDisplayStatus status)
{
    Shared& shared = TheShared();
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.status = status;
}

// Xlib calls this once the connection broke, from inside the call that
// found it; the call then returns and the pump detaches the back ends.
void OnConnectionLost(Display*, void*)
{
    TheShared().broken = true;
    Wake();
}

// Called with the connection locked; false with why when the display
// does not answer.
bool OpenConnection(const std::string& name, std::string* reason)
{
    Shared& shared = TheShared();
    Display* display = XOpenDisplay(name.c_str());
    if (!display) {
        if (reason) {
            *reason = "the X display " + name + " cannot be opened";
        }
        return false;
    }
    XSetIOErrorExitHandler(display, &OnConnectionLost, nullptr);
    shared.broken = false;
    shared.display = display;
    shared.current = display;
    for (BackEnd* backEnd : BackEnds()) {
        backEnd->Attach(display);
    }
    XFlush(display);
    return true;
}

// A server that went away before anyone read from it: seen on the socket,
// without a request that would run into the break.
bool HungUp(Display* display)
{
    pollfd socket{ConnectionNumber(display), POLLRDHUP, 0};
    return ::poll(&socket, 1, 0) > 0 && (socket.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
}

// Called with the connection locked.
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
        // Xlib leaves a broken display locked for the thread that found the
        // break, which may be any thread: XCloseDisplay elsewhere would wait
        // for it forever. The display is given up and only its socket closed.
        static std::vector<Display*>& abandoned = *new std::vector<Display*>;
        abandoned.push_back(display);
        ::close(ConnectionNumber(display));
    } else {
        XCloseDisplay(display);
    }
    shared.broken = false;
}

// Called with the connection locked: every event waiting, to every back end.
void Dispatch(Display* display)
{
    const std::vector<BackEnd*> backEnds = BackEnds();
    while (!TheShared().broken.load() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        for (BackEnd* backEnd : backEnds) {
            backEnd->Handle(display, event);
        }
    }
    for (BackEnd* backEnd : backEnds) {
        if (!TheShared().broken.load()) {
            backEnd->Drained(display);
        }
    }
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
        {
            std::lock_guard<std::recursive_mutex> guard(shared.connection);
            const SigPipeGuard quiet;
            if (shared.display && shared.broken.load()) {
                CloseConnection(true);
                SetStatus(SharedDisplayStatus::Gone);
                Announce(false);
            } else if (!shared.display && OpenConnection(name, nullptr)) {
                SetStatus(SharedDisplayStatus::Attached);
                Announce(true);
            }
            if (shared.display) {
                Dispatch(shared.display);
                fd = shared.broken.load() ? -1 : ConnectionNumber(shared.display);
            }
        }
        if (shared.stop.load()) {
            break;
        }
        if (fd < 0) {
            WaitForWake(wake, shared.broken.load() ? 0 : kSharedDisplayRetryMs);
            DrainWake(wake);
            continue;
        }
        std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake, POLLIN, 0}}};
        ::poll(fds.data(), fds.size(), kPumpPollMs);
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
    {
        std::lock_guard<std::recursive_mutex> connection(shared.connection);
        const SigPipeGuard quiet;
        if (!OpenConnection(name, reason)) {
            std::lock_guard<std::mutex> guard(shared.lock);
            ::close(shared.wake[0]);
            ::close(shared.wake[1]);
            shared.wake = {-1, -1};
            return false;
        }
    }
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
    Wake();
    pump.join();
    {
        std::lock_guard<std::recursive_mutex> connection(shared.connection);
        const SigPipeGuard quiet;
        // a connection that broke before the pump saw it takes no request
        CloseConnection(shared.broken.load());
        const std::vector<BackEnd*> backEnds = BackEnds();
        for (auto it = backEnds.rbegin(); it != backEnds.rend(); ++it) {
            (*it)->Stopped();
        }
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

}  // namespace platform

namespace platform::x11shared {

namespace {

thread_local ErrorTrap* tTrap = nullptr;

XIOErrorHandler gPreviousIOHandler = nullptr;

// The shared display's loss is handled by its own exit handler, without a
// word here; the viewer's connection keeps Xlib's own report.
int OnIOError(Display* display)
{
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
    std::lock_guard<std::recursive_mutex> guard(shared.connection);
    if (!shared.display || shared.broken.load()) {
        return false;
    }
    // a server that went meanwhile is found as a broken connection
    const SigPipeGuard quiet;
    work(shared.display);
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
