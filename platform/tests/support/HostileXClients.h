#pragma once

// X clients that treat a shared display badly, each on a connection of its
// own, as a test starts them beside the process that shares the display:
// clipboard owners that answer late, in a trickle or with too much, and a
// client that holds the server grabbed. Each is ended by the test (its
// destructor); every wait of theirs is bounded.
// Xlib's macros come with this header: a test file that includes it is
// compiled alone.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace platform::test {

// The CLIPBOARD's owner on a thread of its own.
class HostileOwner {
public:
    enum class Kind {
        // takes the clipboard every period and answers nothing
        Silent,
        // answers UTF8_STRING in INCR pieces of one byte, a piece a period
        Trickling,
        // lists `targets` targets (UTF8_STRING the last), then answers the text whole
        ManyTargets,
    };
    struct Options {
        Kind kind = Kind::Silent;
        std::chrono::milliseconds period{100};
        std::string text = "hostile";
        size_t targets = 5000;
    };

    HostileOwner(const std::string& display, Options options) : mOptions(std::move(options))
    {
        mDisplay = XOpenDisplay(display.c_str());
        if (!mDisplay) {
            return;
        }
        mClipboard = XInternAtom(mDisplay, "CLIPBOARD", False);
        mTargets = XInternAtom(mDisplay, "TARGETS", False);
        mUtf8 = XInternAtom(mDisplay, "UTF8_STRING", False);
        mIncr = XInternAtom(mDisplay, "INCR", False);
        mWindow = XCreateSimpleWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, 1, 1, 0, 0, 0);
        Take();
        mThread = std::thread([this] { Run(); });
    }
    ~HostileOwner()
    {
        mStop = true;
        if (mThread.joinable()) {
            mThread.join();
        }
        if (mDisplay) {
            XCloseDisplay(mDisplay);
        }
    }
    HostileOwner(const HostileOwner&) = delete;
    HostileOwner& operator=(const HostileOwner&) = delete;

    // The clipboard is this owner's (it took it before the constructor
    // returned).
    bool Started() const { return mDisplay != nullptr; }
    // The requests other clients made of it.
    int Requests() const { return mRequests.load(); }
    // How often it took the clipboard.
    int Takes() const { return mTakes.load(); }
    // It takes the clipboard again (from another thread).
    void TakeAgain() { mTakeAgain = true; }

private:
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

    void Take()
    {
        XSetSelectionOwner(mDisplay, mClipboard, mWindow, CurrentTime);
        XFlush(mDisplay);
        ++mTakes;
    }

    void Run()
    {
        auto nextTake = Clock::now() + mOptions.period;
        while (!mStop) {
            pollfd wait{ConnectionNumber(mDisplay), POLLIN, 0};
            ::poll(&wait, 1, 5);
            while (XPending(mDisplay) > 0) {
                XEvent event;
                XNextEvent(mDisplay, &event);
                Handle(event);
            }
            const auto now = Clock::now();
            if (mTakeAgain.exchange(false) || (mOptions.kind == Kind::Silent && now >= nextTake)) {
                Take();
                nextTake = now + mOptions.period;
            }
            for (Trickle& trickle : mTrickles) {
                if (!trickle.done && !trickle.waiting && now >= trickle.due) {
                    SendPiece(trickle);
                }
            }
            std::erase_if(mTrickles, [](const Trickle& t) { return t.done; });
        }
    }

    void Handle(const XEvent& event)
    {
        if (event.type == SelectionRequest) {
            ++mRequests;
            if (mOptions.kind != Kind::Silent) {
                Answer(event.xselectionrequest);
            }
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            for (Trickle& trickle : mTrickles) {
                if (trickle.requestor == event.xproperty.window && trickle.property == event.xproperty.atom) {
                    trickle.waiting = false;
                    trickle.due = Clock::now() + mOptions.period;
                }
            }
        }
    }

    void Answer(const XSelectionRequestEvent& request)
    {
        const Atom property = request.property != None ? request.property : request.target;
        bool given = true;
        if (request.target == mTargets) {
            std::vector<long> targets{static_cast<long>(mTargets)};
            if (mOptions.kind == Kind::ManyTargets) {
                // numbers no atom has, then the text's
                for (size_t i = 1; i + 1 < mOptions.targets; ++i) {
                    targets.push_back(static_cast<long>(0x10000000 + i));
                }
            }
            targets.push_back(static_cast<long>(mUtf8));
            XChangeProperty(mDisplay, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
        } else if (request.target == mUtf8 && mOptions.kind == Kind::Trickling) {
            XSelectInput(mDisplay, request.requestor, PropertyChangeMask);
            const long size = static_cast<long>(mOptions.text.size());
            XChangeProperty(mDisplay, request.requestor, property, mIncr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            mTrickles.push_back(Trickle{request.requestor, property});
        } else if (request.target == mUtf8) {
            XChangeProperty(mDisplay, request.requestor, property, mUtf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(mOptions.text.data()),
                            static_cast<int>(mOptions.text.size()));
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
        XSendEvent(mDisplay, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
        XFlush(mDisplay);
    }

    // The next byte, or the empty piece that ends the answer.
    void SendPiece(Trickle& trickle)
    {
        const size_t length = std::min<size_t>(1, mOptions.text.size() - trickle.sent);
        XChangeProperty(mDisplay, trickle.requestor, trickle.property, mUtf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(mOptions.text.data() + trickle.sent),
                        static_cast<int>(length));
        XFlush(mDisplay);
        trickle.sent += length;
        trickle.waiting = true;
        trickle.done = length == 0;
    }

    const Options mOptions;
    Display* mDisplay = nullptr;
    Window mWindow = 0;
    Atom mClipboard = 0;
    Atom mTargets = 0;
    Atom mUtf8 = 0;
    Atom mIncr = 0;
    std::vector<Trickle> mTrickles;  // the thread's
    std::atomic<bool> mStop{false};
    std::atomic<bool> mTakeAgain{false};
    std::atomic<int> mRequests{0};
    std::atomic<int> mTakes{0};
    std::thread mThread;
};

// A client that holds the server grabbed: no other client's request is
// served meanwhile. Released at the latest by its destructor.
class ServerGrab {
public:
    explicit ServerGrab(const std::string& display) : mDisplay(XOpenDisplay(display.c_str())) {}
    ~ServerGrab()
    {
        if (mDisplay) {
            Release();
            XCloseDisplay(mDisplay);
        }
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

    // True once the server holds the grab.
    bool Grab()
    {
        if (!mDisplay) {
            return false;
        }
        XGrabServer(mDisplay);
        XSync(mDisplay, False);
        mHeld = true;
        return true;
    }
    void Release()
    {
        if (mHeld) {
            XUngrabServer(mDisplay);
            XSync(mDisplay, False);
            mHeld = false;
        }
    }

private:
    Display* mDisplay;
    bool mHeld = false;
};

}  // namespace platform::test
