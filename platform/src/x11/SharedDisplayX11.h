#pragma once

#include <X11/Xlib.h>

#include <functional>

// The shared display's connection as the back ends over it see it (the
// stand-ins' X forms: screen, windows, pointer, input, pasteboard). One
// connection, one lock: every Xlib call on it is made with the connection
// lock held, by the pump thread in the calls below or by any other thread
// through WithDisplay. The lock is recursive; under it a back end may take
// the stand-ins' own locks, never the other way round. A holder that waits
// for the server beyond the answer bound makes the display one that does
// not answer (SharedDisplay.h): until it comes back nobody else waits for
// the lock.
// Xlib's macros stay in the files that include this header.

namespace platform::x11shared {

class BackEnd {
public:
    virtual ~BackEnd() = default;

    // The pump thread, the connection locked: the display answers (first
    // open or again after it went). The back end selects its events, looks
    // for its extensions and sets its stand-in to the display's state.
    virtual void Attach(Display* display) = 0;
    // Every event of the connection, extension events too, in order.
    virtual void Handle(Display* display, XEvent& event) = 0;
    // After the events that were waiting: a back end that gathers a burst
    // of events acts on it here, once.
    virtual void Drained(Display*) {}
    // After Drained: within how many milliseconds the back end needs
    // Drained again though no event comes (a bound it keeps); -1 while it
    // keeps none. The pump sleeps until an event or the nearest bound.
    virtual int NextDrainedMs() { return -1; }
    // After the last event: the connection closes (gone false), or it broke
    // (gone true: no request may be made on it any more). The back end lets
    // go of what it holds of the connection; its stand-in keeps the
    // display's last state while it is tried again.
    virtual void Detach(Display* display, bool gone) = 0;
    // The display is shared no more (after the last Detach, whether the
    // display answered at the end or not): the stand-in becomes what it was
    // before the first Attach. Called with the connection locked.
    virtual void Stopped() = 0;
};

// Runs work with the connection locked on the calling thread; false, work
// not run, when no display is attached or it does not answer (then at
// once, or as soon as the holder it waited for is found waiting too long). A connection that breaks inside
// work is noticed by the pump, which detaches the back ends afterwards;
// work sees it through Broken(). Events that work's requests read off the
// socket wake the pump, which sleeps on the socket alone.
bool WithDisplay(const std::function<void(Display*)>& work);
// The connection broke (an I/O error was reported on it) and is not yet
// detached.
bool Broken();

// The X error of the requests made inside a trap, on this thread, with the
// connection locked (as in WithDisplay or a BackEnd call): Code() makes
// the server answer everything sent so far and gives the first error's
// code, 0 for none. Errors outside a trap are ignored, as is a window that
// went while a request about it was on its way.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    int Code();

private:
    friend int TrapError(Display* display, XErrorEvent* error);
    Display* mDisplay;
    ErrorTrap* mOuter;
    int mCode = 0;
};

// Adds mask to the events this connection selects on the window (other
// back ends select on the same windows, the root above all); false when
// the window is gone.
bool AddInputMask(Display* display, Window window, long mask);

// The root-window point of the main display's top-left corner, where
// global coordinates start; set by the screen back end.
void MainDisplayRootOrigin(int& x, int& y);

// The process posted input into the display: the next pointer reading
// asks the display rather than wait for the move's notice. Called with the
// connection locked.
void PointerMayHaveMoved();

// The back ends, each in the file of its stand-in's X form; they attach
// in this order and detach in the reverse one.
BackEnd& ScreenBackEnd();
BackEnd& WindowBackEnd();
BackEnd& InputBackEnd();
BackEnd& PasteboardBackEnd();
BackEnd& PointerBackEnd();

// Installs the error handler every X connection of the process shares
// (the viewer's too): errors go to the trap of the thread that waits for
// them, or nowhere.
void InstallErrorHandler();

}  // namespace platform::x11shared
