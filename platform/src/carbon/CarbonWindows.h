#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CarbonEvents.h"
#include "coregraphics/CoreGraphics.h"
#include "coregraphics/InputSink.h"
#include "system/MacTypes.h"

// Carbon document windows and the Cocoa window over one, for the viewer.
// With a display (UseWindowDisplay, by default $DISPLAY) each window is a
// real X11 window whose input arrives on the main event queue as the
// Carbon events of its target; without one, windows exist only here and
// tests post their events. A window's frame is what the OpenGL stand-in
// (AGL.h) swapped into it last.
// Threads: any thread; window records are kept under one lock, never held
// while handlers run.

namespace platform {

// A QuickDraw rectangle in global coordinates.
struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

struct OpaqueWindowPtr;
using WindowRef = OpaqueWindowPtr*;
struct OpaqueGrafPtr;
using CGrafPtr = OpaqueGrafPtr*;
using WindowClass = uint32_t;
using WindowAttributes = uint32_t;
using WindowRegionCode = uint16_t;
using ThemeCursor = uint32_t;

constexpr WindowClass kDocumentWindowClass = 6;
constexpr WindowAttributes kWindowStandardHandlerAttribute = 1u << 25;
constexpr WindowRegionCode kWindowStructureRgn = 0;
constexpr WindowRegionCode kWindowContentRgn = 33;
constexpr OSStatus errInvalidWindowRef = -5600;
// The frame of this stand-in's windows: a title bar above the content, no
// border elsewhere. The structure region is the content grown by it.
constexpr int16_t kWindowTitleBarHeight = 22;

// The event classes and kinds, parameter names and types a window's events
// carry.
constexpr uint32_t kEventClassWindow = FourCharCode("wind");
constexpr uint32_t kEventClassMouse = FourCharCode("mous");
constexpr uint32_t kEventClassKeyboard = FourCharCode("keyb");
constexpr uint32_t kEventWindowDrawContent = 2;
constexpr uint32_t kEventWindowBoundsChanging = 26;
constexpr uint32_t kEventWindowClose = 72;
constexpr uint32_t kEventMouseDown = 1;
constexpr uint32_t kEventMouseUp = 2;
constexpr uint32_t kEventMouseMoved = 5;
constexpr uint32_t kEventMouseDragged = 6;
constexpr uint32_t kEventMouseWheelMoved = 10;
constexpr uint32_t kEventRawKeyDown = 1;
constexpr uint32_t kEventRawKeyRepeat = 2;
constexpr uint32_t kEventRawKeyUp = 3;
constexpr EventParamName kEventParamDirectObject = FourCharCode("----");
constexpr EventParamName kEventParamWindowRef = FourCharCode("wind");
constexpr EventParamName kEventParamMouseLocation = FourCharCode("mloc");
constexpr EventParamName kEventParamMouseButton = FourCharCode("mbtn");
constexpr EventParamName kEventParamMouseWheelAxis = FourCharCode("mwax");
constexpr EventParamName kEventParamMouseWheelDelta = FourCharCode("mwdl");
constexpr EventParamName kEventParamKeyCode = FourCharCode("kcod");
constexpr EventParamName kEventParamKeyModifiers = FourCharCode("kmod");
constexpr EventParamType typeWindowRef = FourCharCode("wind");
constexpr EventParamType typeQDPoint = FourCharCode("QDpt");
constexpr EventParamType typeMouseButton = FourCharCode("mbtn");
constexpr EventParamType typeMouseWheelAxis = FourCharCode("mwax");
constexpr EventParamType typeSInt32 = FourCharCode("long");
constexpr EventParamType typeUInt32 = FourCharCode("magn");
constexpr uint16_t kEventMouseWheelAxisY = 1;

// noErr and the new window; the error set by SetCreateNewWindowFails and no
// window otherwise, paramErr for a rectangle without area.
OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes attributes, const Rect* contentBounds,
                         WindowRef* outWindow);
// Removes the window, its target and handlers; an unknown window is ignored.
void DisposeWindow(WindowRef window);
void ShowWindow(WindowRef window);
void HideWindow(WindowRef window);
// Brings the window to the front and gives it the user focus.
void SelectWindow(WindowRef window);
OSStatus SetWindowTitleWithCFString(WindowRef window, ::CFStringRef title);
OSStatus GetWindowBounds(WindowRef window, WindowRegionCode region, Rect* bounds);
// New content size, its top-left corner kept.
void SizeWindow(WindowRef window, int16_t width, int16_t height, bool update);
// The window's drawing port; null for an unknown window.
CGrafPtr GetWindowPort(WindowRef window);
// The window with the user focus, null for none.
WindowRef GetUserFocusWindow();
OSStatus SetThemeCursor(ThemeCursor cursor);
EventTargetRef GetWindowEventTarget(WindowRef window);

// The Cocoa window over a Carbon window (alloc, then initWithWindowRef:);
// its messages act on that window. It is released when it closes.
class NSWindow {
public:
    static NSWindow* alloc();
    NSWindow* initWithWindowRef(WindowRef window);
    void makeKeyAndOrderFront(void* sender);
    void setTitle(::CFStringRef title);
    void close();

private:
    NSWindow() = default;
    WindowRef mWindow = nullptr;
};

// For the OpenGL stand-in.
// The window a port draws, by its number (0 for none); stays valid when the
// window goes.
uint64_t WindowNumberOfPort(CGrafPtr port);
// The content size of a live window; false when it is gone.
bool WindowContentSize(uint64_t window, int* width, int* height);
// Keeps the frame as the window's last one and shows it on the display.
void PresentWindowFrame(uint64_t window, std::vector<uint32_t> pixels, int width, int height);

// Test hooks.
// The display new windows open on (empty: none); the choice takes effect
// when no window is open. Without a call, $DISPLAY.
void UseWindowDisplay(const std::string& displayName);
// Whether windows are on a display now.
bool WindowsOnDisplay();
// The X11 window of a window on a display, 0 otherwise.
unsigned long WindowXID(WindowRef window);
void SetCreateNewWindowFails(OSStatus error);
std::string WindowTitle(WindowRef window);
bool WindowVisible(WindowRef window);
ThemeCursor CurrentThemeCursor();
size_t LiveWindows();
size_t LiveCocoaWindows();
// The last frame swapped into the window, rows from the top (0xAARRGGBB);
// empty when none was.
std::vector<uint32_t> LastWindowFrame(WindowRef window, int* width, int* height);
// Frames swapped into the window so far.
uint64_t WindowFrameCount(WindowRef window);
// Called with every frame swapped into a window (rows from the top,
// 0xAARRGGBB), on the swapping thread while the windows' lock is held: it
// must not call the window functions. An empty function removes it.
using WindowFrameObserver =
    std::function<void(WindowRef window, const std::vector<uint32_t>& pixels, int width, int height)>;
void SetWindowFrameObserver(WindowFrameObserver observer);
// Events a user makes on a window, posted to the main event queue as the
// display's would be: the window class with the window as direct object;
// the mouse with the window, location (global), button, and for the wheel
// its axis and delta; the keyboard with key code and modifier flags.
void PostWindowEvent(WindowRef window, uint32_t kind);
void PostMouseEvent(WindowRef window, uint32_t kind, Point globalLocation, uint16_t button, uint16_t wheelAxis = 0,
                    int32_t wheelDelta = 0);
void PostKeyEvent(WindowRef window, uint32_t kind, uint32_t keyCode, uint32_t modifiers);
// Disposes every window, closes the display connection, forgets the focus,
// cursor, failure, display choice and frame observer.
void ResetWindows();

}  // namespace platform
