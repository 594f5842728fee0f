#include "support/HostileXClients.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::test {

namespace {

// A requestor that went while its answer was written is no reason to end
// the test: the errors an owner's thread meets are let pass, every other
// thread's go to the handler that was there before.
thread_local bool tOwnersThread = false;
XErrorHandler gEarlierHandler = nullptr;

int LetOwnersErrorPass(Display* display, XErrorEvent* error)
{
    if (tOwnersThread || !gEarlierHandler) {
        return 0;
    }
    return gEarlierHandler(display, error);
}

Display* Connect(const std::string& display)
{
    static std::once_flag handler;
    std::call_once(handler, [] { gEarlierHandler = XSetErrorHandler(&LetOwnersErrorPass); });
    return XOpenDisplay(display.c_str());
}

}  // namespace

struct HostileOwner::Client {
    using Clock = std::chrono::steady_clock;
    // One INCR answer under way.
    struct Trickle {
        Window requestor = 0;
        Atom property = 0;
        size_t sent = 0;
        bool waiting = true;  // for the requestor to delete the last piece
        Clock::time_point due{};
        bool done = false;
    };

    Client(const std::string& display, Options options) : options(std::move(options))
    {
        connection = Connect(display);
        if (!connection) {
            return;
        }
        clipboard = XInternAtom(connection, "CLIPBOARD", False);
        targets = XInternAtom(connection, "TARGETS", False);
        utf8 = XInternAtom(connection, "UTF8_STRING", False);
        incr = XInternAtom(connection, "INCR", False);
        window = XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 1, 1, 0, 0, 0);
        Take();
        XSync(connection, False);
        thread = std::thread([this] { Run(); });
    }
    ~Client()
    {
        stop = true;
        if (thread.joinable()) {
            thread.join();
        }
        if (connection) {
            // the errors of the owner's last answers, to a requestor gone
            // meanwhile, may come only with the close
            const bool owners = std::exchange(tOwnersThread, true);
            XCloseDisplay(connection);
            tOwnersThread = owners;
        }
    }

    void Take()
    {
        XSetSelectionOwner(connection, clipboard, window, CurrentTime);
        XFlush(connection);
        ++takes;
    }

    void Run()
    {
        tOwnersThread = true;
        auto nextTake = Clock::now() + options.period;
        while (!stop) {
            pollfd wait{ConnectionNumber(connection), POLLIN, 0};
            ::poll(&wait, 1, 5);
            while (XPending(connection) > 0) {
                XEvent event;
                XNextEvent(connection, &event);
                Handle(event);
            }
            const auto now = Clock::now();
            if (takeAgain.exchange(false) || (options.kind == Kind::Silent && now >= nextTake)) {
                Take();
                nextTake = now + options.period;
            }
            for (Trickle& trickle : trickles) {
                if (!trickle.done && !trickle.waiting && now >= trickle.due) {
                    SendPiece(trickle);
                }
            }
            std::erase_if(trickles, [](const Trickle& t) { return t.done; });
        }
    }

    void Handle(const XEvent& event)
    {
        if (event.type == SelectionRequest) {
            ++requests;
            if (options.kind != Kind::Silent) {
                Answer(event.xselectionrequest);
            }
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            for (Trickle& trickle : trickles) {
                if (trickle.requestor == event.xproperty.window && trickle.property == event.xproperty.atom) {
                    trickle.waiting = false;
                    trickle.due = Clock::now() + options.period;
                }
            }
        }
    }

    void Answer(const XSelectionRequestEvent& request)
    {
        const Atom property = request.property != None ? request.property : request.target;
        bool given = true;
        if (request.target == targets) {
            std::vector<long> list{static_cast<long>(targets)};
            if (options.kind == Kind::ManyTargets) {
                // numbers no atom has, then the text's
                for (size_t i = 1; i + 1 < options.targets; ++i) {
                    list.push_back(static_cast<long>(0x10000000 + i));
                }
            }
            list.push_back(static_cast<long>(utf8));
            XChangeProperty(connection, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        } else if (request.target == utf8 && options.kind == Kind::Trickling) {
            XSelectInput(connection, request.requestor, PropertyChangeMask);
            const long size = static_cast<long>(options.text.size());
            XChangeProperty(connection, request.requestor, property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            trickles.push_back(Trickle{request.requestor, property});
        } else if (request.target == utf8) {
            XChangeProperty(connection, request.requestor, property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(options.text.data()),
                            static_cast<int>(options.text.size()));
        } else {
            given = false;
        }
        XSelectionEvent answer{};
        answer.type = SelectionNotify;
        answer.requestor = request.requestor;
        answer.selection = request.selection;
        answer.target = request.target;
        answer.time = request.time;
        answer.property = given ? property : None;
        XSendEvent(connection, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
        XFlush(connection);
    }

    // The next byte, or the empty piece that ends the answer.
    void SendPiece(Trickle& trickle)
    {
        const size_t length = std::min<size_t>(1, options.text.size() - trickle.sent);
        XChangeProperty(connection, trickle.requestor, trickle.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(options.text.data() + trickle.sent),
                        static_cast<int>(length));
        XFlush(connection);
        trickle.sent += length;
        trickle.waiting = true;
        trickle.done = length == 0;
    }

    const Options options;
    Display* connection = nullptr;
    Window window = 0;
    Atom clipboard = 0;
    Atom targets = 0;
    Atom utf8 = 0;
    Atom incr = 0;
    std::vector<Trickle> trickles;  // the thread's
    std::atomic<bool> stop{false};
    std::atomic<bool> takeAgain{false};
    std::atomic<int> requests{0};
    std::atomic<int> takes{0};
    std::thread thread;
};

HostileOwner::HostileOwner(const std::string& display, Options options)
    : mClient(std::make_unique<Client>(display, std::move(options)))
{
}

HostileOwner::~HostileOwner() = default;

bool HostileOwner::Started() const
{
    return mClient->connection != nullptr;
}

int HostileOwner::Requests() const
{
    return mClient->requests.load();
}

int HostileOwner::Takes() const
{
    return mClient->takes.load();
}

void HostileOwner::TakeAgain()
{
    mClient->takeAgain = true;
}

namespace {

bool FillRoot(Display* display, int x, int y, int width, int height, uint32_t rgb)
{
    if (!display || width <= 0 || height <= 0) {
        return false;
    }
    GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    XSetForeground(display, gc, rgb);
    XFillRectangle(display, DefaultRootWindow(display), gc, x, y, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    XFreeGC(display, gc);
    XSync(display, False);
    return true;
}

}  // namespace

struct ServerGrab::Connection {
    Display* display = nullptr;
    bool held = false;
};

ServerGrab::ServerGrab(const std::string& display) : mConnection(std::make_unique<Connection>())
{
    mConnection->display = Connect(display);
}

ServerGrab::~ServerGrab()
{
    if (mConnection->display) {
        Release();
        XCloseDisplay(mConnection->display);
    }
}

bool ServerGrab::Grab()
{
    if (!mConnection->display) {
        return false;
    }
    XGrabServer(mConnection->display);
    XSync(mConnection->display, False);
    mConnection->held = true;
    return true;
}

void ServerGrab::Release()
{
    if (mConnection->held) {
        XUngrabServer(mConnection->display);
        XSync(mConnection->display, False);
        mConnection->held = false;
    }
}

bool ServerGrab::Fill(int x, int y, int width, int height, uint32_t rgb)
{
    return FillRoot(mConnection->display, x, y, width, height, rgb);
}

struct RootPainter::Connection {
    Display* display = nullptr;
};

RootPainter::RootPainter(const std::string& display) : mConnection(std::make_unique<Connection>())
{
    mConnection->display = Connect(display);
}

RootPainter::~RootPainter()
{
    if (mConnection->display) {
        XCloseDisplay(mConnection->display);
    }
}

bool RootPainter::Fill(int x, int y, int width, int height, uint32_t rgb)
{
    return FillRoot(mConnection->display, x, y, width, height, rgb);
}

}  // namespace platform::test
