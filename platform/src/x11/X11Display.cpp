#include "X11Display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "SharedDisplayX11.h"
#include "XkbKeys.h"
#include "x11/KeyPlaces.h"

namespace platform::x11 {

namespace {

// How long the pump waits on the connection before it looks for a stop.
constexpr int kPumpPollMs = 200;

struct Connection {
    std::mutex lock;  // guards the fields below, not the Xlib calls
    Display* display = nullptr;
    std::string name;
    Atom deleteWindow = 0;
    std::vector<InputSink> sinks;
    XFontStruct* font = nullptr;  // loaded at the first text
    bool fontTried = false;
    std::thread pump;
    std::array<int, 2> wake{-1, -1};
    std::atomic<bool> stop{false};
};

Connection& TheConnection()
{
    static Connection& connection = *new Connection;
    return connection;
}

Display* DisplayOf()
{
    Connection& connection = TheConnection();
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.display;
}

// The keymap's generation: one more at every change of the window display's
// keyboard map, and when the display opens or closes.
std::atomic<uint64_t> gKeymapGeneration{0};

struct PumpState {
    // The X key codes held, each with the Mac key its press gave, so that a
    // repeat and the release name the same key.
    std::map<unsigned int, uint32_t> keysDown;
};

// The keypad's keys that X types as navigation keys while Num Lock is off,
// and the Mac's navigation key of the same name: a Mac's keypad types only
// digits.
struct KeypadNavigation {
    KeySym keysym;
    uint32_t macKey;
};
constexpr KeypadNavigation kKeypadNavigation[] = {
    {XK_KP_Home, 0x73}, {XK_KP_Left, 0x7B}, {XK_KP_Up, 0x7E},    {XK_KP_Right, 0x7C},  {XK_KP_Down, 0x7D},
    {XK_KP_Prior, 0x74}, {XK_KP_Next, 0x79}, {XK_KP_End, 0x77},  {XK_KP_Insert, 0x72}, {XK_KP_Delete, 0x75},
};

bool IsKeypadDigitOrPoint(uint32_t macKey)
{
    return macKey == 0x41 || (macKey >= 0x52 && macKey <= 0x5C);
}

// The Mac key at the key's place; the keypad's digits and point that X types
// as navigation keys are those keys, and 5 without Num Lock none.
uint32_t MacKeyOf(XKeyEvent& event)
{
    const uint32_t place = MacKeyOfKeycode(event.keycode);
    if (place == kNoMacKey || !IsKeypadDigitOrPoint(place)) {
        return place;
    }
    unsigned int consumed = 0;
    KeySym keysym = NoSymbol;
    XkbLookupKeySym(event.display, static_cast<KeyCode>(event.keycode), event.state, &consumed, &keysym);
    for (const KeypadNavigation& key : kKeypadNavigation) {
        if (key.keysym == keysym) {
            return key.macKey;
        }
    }
    return keysym == XK_KP_Begin ? kNoMacKey : place;
}

// Every sink sees every event and picks the windows it made.
void Deliver(const Input& input)
{
    Connection& connection = TheConnection();
    std::vector<InputSink> sinks;
    {
        std::lock_guard<std::mutex> guard(connection.lock);
        sinks = connection.sinks;
    }
    for (InputSink sink : sinks) {
        sink(input);
    }
}

void TranslateButton(const XButtonEvent& event, bool down)
{
    Input input{down ? Input::ButtonDown : Input::ButtonUp, event.window};
    input.x = event.x_root;
    input.y = event.y_root;
    input.windowX = event.x;
    input.windowY = event.y;
    input.modifiers = MacModifiers(event.state);
    switch (event.button) {
    case Button1:
        input.button = 1;
        break;
    case Button3:
        input.button = 2;
        break;
    case Button2:
        input.button = 3;
        break;
    case Button4:
    case Button5:
        if (!down) {
            return;
        }
        input.kind = Input::Wheel;
        input.wheelDelta = event.button == Button4 ? 1 : -1;
        break;
    default:
        // Buttons 6 and 7 turn a horizontal wheel; 8 on are further buttons.
        if (event.button < 8) {
            return;
        }
        input.button = static_cast<uint16_t>(event.button - 4);
        break;
    }
    Deliver(input);
}

void TranslateKey(PumpState& state, XKeyEvent& event, bool down)
{
    Input input{Input::KeyDown, event.window};
    input.modifiers = MacModifiers(event.state);
    const auto held = state.keysDown.find(event.keycode);
    if (down && held != state.keysDown.end()) {
        input.kind = Input::KeyRepeat;
        input.keyCode = held->second;
    } else if (down) {
        input.keyCode = MacKeyOf(event);
        if (input.keyCode == kNoMacKey) {
            return;
        }
        state.keysDown.emplace(event.keycode, input.keyCode);
    } else {
        // a key whose press this window did not see has nothing to let go of
        if (held == state.keysDown.end()) {
            return;
        }
        input.kind = Input::KeyUp;
        input.keyCode = held->second;
        state.keysDown.erase(held);
    }
    Deliver(input);
}

void Translate(Display* display, Atom deleteWindow, PumpState& state, XEvent& event)
{
    switch (event.type) {
    case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
            Deliver(Input{Input::CloseRequested, event.xclient.window});
        }
        break;
    case ConfigureNotify: {
        Input input{Input::Configured, event.xconfigure.window};
        input.x = event.xconfigure.x;
        input.y = event.xconfigure.y;
        // A real notice gives the place inside the parent, which is a
        // reparenting manager's frame; only the manager's own (sent) notice
        // gives the place on the screen.
        Window child = 0;
        if (!event.xconfigure.send_event &&
            !XTranslateCoordinates(display, event.xconfigure.window, DefaultRootWindow(display), 0, 0, &input.x,
                                   &input.y, &child)) {
            break;
        }
        input.width = event.xconfigure.width;
        input.height = event.xconfigure.height;
        Deliver(input);
        break;
    }
    case Expose:
        if (event.xexpose.count == 0) {
            Deliver(Input{Input::Exposed, event.xexpose.window});
        }
        break;
    case MapNotify:
        Deliver(Input{Input::Mapped, event.xmap.window});
        break;
    case ButtonPress:
    case ButtonRelease:
        TranslateButton(event.xbutton, event.type == ButtonPress);
        break;
    case MotionNotify: {
        const bool dragging = event.xmotion.state & (Button1Mask | Button2Mask | Button3Mask);
        Input input{dragging ? Input::Dragged : Input::Moved, event.xmotion.window};
        input.x = event.xmotion.x_root;
        input.y = event.xmotion.y_root;
        input.windowX = event.xmotion.x;
        input.windowY = event.xmotion.y;
        input.modifiers = MacModifiers(event.xmotion.state);
        Deliver(input);
        break;
    }
    case KeyPress:
    case KeyRelease:
        TranslateKey(state, event.xkey, event.type == KeyPress);
        break;
    case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request != MappingPointer) {
            gKeymapGeneration.fetch_add(1);
        }
        break;
    default:
        break;
    }
}

void Pump(Display* display, Atom deleteWindow, int wake)
{
    Connection& connection = TheConnection();
    PumpState state;
    std::array<pollfd, 2> fds{{{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}}};
    while (!connection.stop.load()) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            Translate(display, deleteWindow, state, event);
        }
        poll(fds.data(), fds.size(), kPumpPollMs);
    }
}

}  // namespace

bool Open(const std::string& displayName, InputSink sink)
{
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });
    Connection& connection = TheConnection();
    std::lock_guard<std::mutex> guard(connection.lock);
    if (connection.display) {
        if (sink && std::find(connection.sinks.begin(), connection.sinks.end(), sink) == connection.sinks.end()) {
            connection.sinks.push_back(sink);
        }
        return true;
    }
    if (displayName.empty()) {
        return false;
    }
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) {
        return false;
    }
    if (pipe(connection.wake.data()) != 0) {
        XCloseDisplay(display);
        return false;
    }
    // a window that went while its request was under way answers with an
    // error, which Xlib's own handler would end the process on
    x11shared::InstallErrorHandler();
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    connection.display = display;
    connection.name = displayName;
    connection.deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    connection.sinks.clear();
    if (sink) {
        connection.sinks.push_back(sink);
    }
    connection.stop = false;
    connection.pump = std::thread(&Pump, display, connection.deleteWindow, connection.wake[0]);
    gKeymapGeneration.fetch_add(1);
    return true;
}

bool IsOpen() { return DisplayOf() != nullptr; }

std::string OpenDisplayName()
{
    Connection& connection = TheConnection();
    std::lock_guard<std::mutex> guard(connection.lock);
    return connection.display ? connection.name : std::string();
}

void Close()
{
    Connection& connection = TheConnection();
    std::thread pump;
    Display* display = nullptr;
    XFontStruct* font = nullptr;
    {
        std::lock_guard<std::mutex> guard(connection.lock);
        if (!connection.display) {
            return;
        }
        display = std::exchange(connection.display, nullptr);
        font = std::exchange(connection.font, nullptr);
        connection.fontTried = false;
        connection.sinks.clear();
        pump = std::move(connection.pump);
        connection.stop = true;
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(connection.wake[1], &byte, 1);
    pump.join();
    if (font) {
        XFreeFont(display, font);
    }
    XCloseDisplay(display);
    gKeymapGeneration.fetch_add(1);
    close(connection.wake[0]);
    close(connection.wake[1]);
    connection.wake = {-1, -1};
}

namespace {

WindowId MakeWindow(int x, int y, int width, int height, long events, bool borderless)
{
    Display* display = DisplayOf();
    if (!display || width <= 0 || height <= 0) {
        return 0;
    }
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.event_mask = events;
    // a borderless window is placed and stacked by its program alone, as a
    // status strip or a popup menu is
    attributes.override_redirect = borderless ? True : False;
    const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWBackPixel | CWEventMask | CWOverrideRedirect, &attributes);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    // Without a window manager the window stays where it is asked to be.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display, window, &hints);
    XFlush(display);
    return window;
}

}  // namespace

WindowId CreateWindow(int x, int y, int width, int height)
{
    return MakeWindow(x, y, width, height,
                      ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                          KeyPressMask | KeyReleaseMask,
                      false);
}

WindowId CreatePanel(int x, int y, int width, int height, bool borderless)
{
    return MakeWindow(x, y, width, height,
                      ExposureMask | StructureNotifyMask | ButtonPressMask | KeyPressMask | KeyReleaseMask,
                      borderless);
}

void DestroyWindow(WindowId window)
{
    if (Display* display = DisplayOf(); display && window) {
        XDestroyWindow(display, window);
        XSync(display, False);
    }
}

void SetName(WindowId window, const std::string& utf8)
{
    if (Display* display = DisplayOf(); display && window) {
        Xutf8SetWMProperties(display, window, utf8.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr);
        XFlush(display);
    }
}

void Map(WindowId window)
{
    if (Display* display = DisplayOf(); display && window) {
        XMapRaised(display, window);
        XFlush(display);
    }
}

void Unmap(WindowId window)
{
    if (Display* display = DisplayOf(); display && window) {
        XUnmapWindow(display, window);
        XFlush(display);
    }
}

void Focus(WindowId window)
{
    if (Display* display = DisplayOf(); display && window) {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XFlush(display);
    }
}

void Resize(WindowId window, int width, int height)
{
    if (Display* display = DisplayOf(); display && window && width > 0 && height > 0) {
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFlush(display);
    }
}

void Put(WindowId window, const uint32_t* pixels, int width, int height)
{
    Display* display = DisplayOf();
    if (!display || !window || !pixels || width <= 0 || height <= 0) {
        return;
    }
    const int screen = DefaultScreen(display);
    const auto depth = static_cast<unsigned>(DefaultDepth(display, screen));
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), depth,
                                 ZPixmap, 0, reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    if (!image) {
        return;
    }
    GC gc = XCreateGC(display, window, 0, nullptr);
    XPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(display, gc);
    image->data = nullptr;  // the caller's pixels
    XDestroyImage(image);
    XSync(display, False);
}

namespace {

// The status strip's and the panels' text: the fixed 6 x 13 font of the
// core fonts (xfonts-base), in its Unicode encoding where the server has it.
constexpr const char* kFontNames[] = {"-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso10646-1", "fixed"};
constexpr int kFallbackCharWidth = 6;
constexpr int kFallbackAscent = 11;
constexpr int kFallbackDescent = 2;

// The connection's core font, loaded at its first use; null, after one
// line, when the server has none of them.
XFontStruct* Font(Display* display)
{
    Connection& connection = TheConnection();
    {
        std::lock_guard<std::mutex> guard(connection.lock);
        if (connection.fontTried || connection.display != display) {
            return connection.font;
        }
        connection.fontTried = true;
    }
    XFontStruct* font = nullptr;
    for (const char* name : kFontNames) {
        if ((font = XLoadQueryFont(display, name)) != nullptr) {
            break;
        }
    }
    if (!font) {
        std::fprintf(stderr, "X11: the display has no font %s (xfonts-base); text is not drawn\n", kFontNames[0]);
    }
    std::lock_guard<std::mutex> guard(connection.lock);
    connection.font = font;
    return font;
}

std::vector<XChar2b> Chars(const std::u16string& text)
{
    std::vector<XChar2b> chars;
    chars.reserve(text.size());
    for (const char16_t unit : text) {
        chars.push_back(XChar2b{static_cast<unsigned char>(unit >> 8), static_cast<unsigned char>(unit & 0xFF)});
    }
    return chars;
}

void DrawShape(Display* display, Drawable canvas, GC gc, XFontStruct* font, const Shape& shape)
{
    XSetForeground(display, gc, shape.color & 0xFFFFFF);
    switch (shape.kind) {
    case Shape::Fill:
        if (shape.width > 0 && shape.height > 0) {
            XFillRectangle(display, canvas, gc, shape.x, shape.y, static_cast<unsigned>(shape.width),
                           static_cast<unsigned>(shape.height));
        }
        break;
    case Shape::Frame:
        if (shape.width > 1 && shape.height > 1) {
            XDrawRectangle(display, canvas, gc, shape.x, shape.y, static_cast<unsigned>(shape.width - 1),
                           static_cast<unsigned>(shape.height - 1));
        }
        break;
    case Shape::Text:
        if (font && !shape.text.empty()) {
            std::vector<XChar2b> chars = Chars(shape.text);
            XDrawString16(display, canvas, gc, shape.x, shape.y, chars.data(), static_cast<int>(chars.size()));
        }
        break;
    case Shape::Image: {
        const size_t count =
            static_cast<size_t>(std::max(shape.width, 0)) * static_cast<size_t>(std::max(shape.height, 0));
        if (count == 0 || shape.pixels.size() != count) {
            break;
        }
        const int screen = DefaultScreen(display);
        std::vector<uint32_t> pixels = shape.pixels;
        XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                                     static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(shape.width),
                                     static_cast<unsigned>(shape.height), 32, shape.width * 4);
        if (image) {
            XPutImage(display, canvas, gc, image, 0, 0, shape.x, shape.y, static_cast<unsigned>(shape.width),
                      static_cast<unsigned>(shape.height));
            image->data = nullptr;  // the vector's
            XDestroyImage(image);
        }
        break;
    }
    }
}

}  // namespace

void Move(WindowId window, int x, int y)
{
    if (Display* display = DisplayOf(); display && window) {
        XMoveWindow(display, window, x, y);
        XFlush(display);
    }
}

void Raise(WindowId window)
{
    if (Display* display = DisplayOf(); display && window) {
        XRaiseWindow(display, window);
        XFlush(display);
    }
}

TextMetrics MeasureText(const std::u16string& text)
{
    TextMetrics metrics{static_cast<int>(text.size()) * kFallbackCharWidth, kFallbackAscent, kFallbackDescent};
    Display* display = DisplayOf();
    XFontStruct* font = display ? Font(display) : nullptr;
    if (font) {
        std::vector<XChar2b> chars = Chars(text);
        metrics.width = XTextWidth16(font, chars.data(), static_cast<int>(chars.size()));
        metrics.ascent = font->ascent;
        metrics.descent = font->descent;
    }
    return metrics;
}

void Draw(WindowId window, int width, int height, const std::vector<Shape>& picture)
{
    Display* display = DisplayOf();
    if (!display || !window || width <= 0 || height <= 0) {
        return;
    }
    const int screen = DefaultScreen(display);
    // drawn aside and copied whole, so the window never shows half a picture
    const Pixmap canvas = XCreatePixmap(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        static_cast<unsigned>(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, canvas, 0, nullptr);
    XFontStruct* font = Font(display);
    if (font) {
        XSetFont(display, gc, font->fid);
    }
    for (const Shape& shape : picture) {
        DrawShape(display, canvas, gc, font, shape);
    }
    XCopyArea(display, canvas, window, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0);
    XFreeGC(display, gc);
    XFreePixmap(display, canvas);
    // drawn when this returns, for whoever looks at the screen next
    XSync(display, False);
}

uint32_t MacModifiers(unsigned int state)
{
    uint32_t flags = 0;
    flags |= (state & ShiftMask) ? 0x200u : 0u;
    flags |= (state & LockMask) ? 0x400u : 0u;
    flags |= (state & ControlMask) ? 0x1000u : 0u;
    // Alt and AltGr (level three) are the Mac's option: the layout's third
    // level is what option types
    flags |= (state & (Mod1Mask | Mod5Mask)) ? 0x800u : 0u;
    flags |= (state & Mod4Mask) ? 0x100u : 0u;
    return flags;
}

bool ReadKeyLevels(std::vector<KeyLevels>& keys)
{
    keys.clear();
    Display* display = DisplayOf();
    if (!display) {
        return false;
    }
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    XkbStateRec state{};
    if (!xkb || XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
        if (xkb) {
            XkbFreeKeyboard(xkb, 0, True);
        }
        return false;
    }
    const unsigned levelThree = XkbKeysymToModifiers(display, XK_ISO_Level3_Shift);
    const unsigned numLock = XkbKeysymToModifiers(display, XK_Num_Lock);
    for (uint32_t macKey = 0; macKey < 128; ++macKey) {
        const auto keycode = static_cast<int>(KeycodeOfMacKey(macKey));
        if (keycode == 0 || keycode < xkb->min_key_code || keycode > xkb->max_key_code ||
            XkbKeyNumGroups(xkb, keycode) == 0) {
            continue;
        }
        const int group = GroupOfKey(xkb, keycode, state.group);
        const XkbKeyTypeRec& type = *XkbKeyKeyType(xkb, keycode, group);
        const bool keypad = numLock != 0 && (type.mods.mask & numLock) != 0;
        const bool hasThird = levelThree != 0 && (type.mods.mask & levelThree) != 0;
        KeyLevels key;
        key.macKey = static_cast<uint16_t>(macKey);
        for (size_t column = 0; column < key.keysyms.size(); ++column) {
            const bool shift = (column & 1) != 0;
            const bool third = (column & 2) != 0;
            if (third && (keypad || !hasThird)) {
                continue;
            }
            const unsigned mods = keypad ? numLock : (shift ? ShiftMask : 0u) | (third ? levelThree : 0u);
            const int level = LevelOf(type, mods & type.mods.mask);
            if (level < XkbKeyGroupWidth(xkb, keycode, group)) {
                key.keysyms[column] = static_cast<uint32_t>(XkbKeySymEntry(xkb, keycode, level, group));
            }
        }
        keys.push_back(key);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return true;
}

uint64_t KeymapGeneration() { return gKeymapGeneration.load(); }

}  // namespace platform::x11
