#include "remote_control/mac_osx/InputEvents_macosx.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "capture/DisplayDescription.h"
#include "FullLog.h"
#include "coregraphics/InputSink.h"
#include "graphic/Region.h"
#include "x11/SystemCursor.h"
#include "capture/mac_osx/CocoaWindowHelpers.h"
#include "remote_control/mac_osx/KeyboardMap_macosx.h"
#include "remote_control/mac_osx/RemoteControlPeerClient_macosx.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace service_layer::InputEvents {

namespace {

// A key or button that the injection holds down for a partner: a key code,
// an X keysym (on a display that takes keys by keysym), or a button number
// (1 left, 2 middle, 3 right) of either mouse entry.
struct HeldInput {
    enum Kind : uint8_t { Key, Keysym, Button, StandardButton };
    Kind kind;
    uint32_t code;
    friend bool operator==(const HeldInput&, const HeldInput&) = default;
};

// The modifier keys, in the order they are pressed and released.
struct ModifierKey {
    uint32_t flag;
    CGKeyCode keyCode;
};
constexpr ModifierKey kModifierKeys[] = {
    {KeyboardMap_macosx::MOD_SHIFT, 0x38},     {KeyboardMap_macosx::MOD_CONTROL, 0x3B},
    {KeyboardMap_macosx::MOD_COMMAND, 0x37},   {KeyboardMap_macosx::MOD_ALT, 0x3A},
    {KeyboardMap_macosx::MOD_CAPS_LOCK, 0x39},
};

constexpr unsigned kMouseMoved = kCGEventMouseMoved;
constexpr double kScaledFullRange = 32767.0;
// A wheel value is 60 per step the partner's wheel turned.
constexpr int32_t kWheelUnitsPerStep = 60;
// Steps posted for one event at the most: what one call costs stays small.
constexpr int32_t kMaxWheelSteps = 16;

std::mutex& InjectionLock()
{
    static std::mutex lock;
    return lock;
}

// Guarded by the injection lock.
bool leftButtonPressed = false;
bool midButtonPressed = false;
bool rightButtonPressed = false;
bool lp = false;
bool mp = false;
bool rp = false;
std::vector<HeldInput> gHeldInput;
// What a wheel value left below a whole step, carried to the next one.
int32_t gWheelRemainder = 0;

void NoteHeld(HeldInput input, bool down)
{
    const auto found = std::find(gHeldInput.begin(), gHeldInput.end(), input);
    if (down && found == gHeldInput.end()) {
        gHeldInput.push_back(input);
    } else if (!down && found != gHeldInput.end()) {
        gHeldInput.erase(found);
    }
}

// Under the injection lock.
void PostKey(unsigned short charCode, CGKeyCode keyCode, bool down)
{
    CGPostKeyboardEvent(charCode, keyCode, down);
    NoteHeld({HeldInput::Key, keyCode}, down);
}

CGPoint ToCGPoint(const hx::Point& p)
{
    return CGPoint{static_cast<CGFloat>(p.x), static_cast<CGFloat>(p.y)};
}

// Under the injection lock.
void PostMouseEventLocked(unsigned button, unsigned type, const hx::Point& position)
{
    if (type == kMouseMoved && position == lastInjectedPosition.load()) {
        return;
    }
    const CGPoint point = ToCGPoint(position);
    const bool press =
        type == kCGEventLeftMouseDown || type == kCGEventRightMouseDown || type == kCGEventOtherMouseDown;
    if (press && MaybeOwnWindow(point)) {
        hx::FullLog(hx::LogProfile) << HX_LOG_POS
                                    << "Mouse click could reach own menu bar, which would bring a event messup, so we "
                                       "are ignoring this injection."
                                    << std::endl;
        return;
    }
    CGEventSourceRef source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
    CGEventSourceSetUserData(source, static_cast<int64_t>(kInjectedEventMark));
    CGEventRef event = CGEventCreateMouseEvent(source, type, point, button);
    CGEventSetType(event, type);
    CGEventPost(kCGSessionEventTap, event);
    CFRelease(event);
    CFRelease(source);
    hx::FullLog(hx::LogVerbose) << "PostMouseEvent: " << button << ", " << type << ", " << position << "\n";
}

// Under the injection lock.
void EnsureModifierLocked(uint32_t modifiers, bool down)
{
    for (const ModifierKey& modifier : kModifierKeys) {
        if (modifiers & modifier.flag) {
            PostKey(0, modifier.keyCode, down);
        }
    }
}

// Under the injection lock.
void ReallyPressKeyLocked(uint32_t keyCode, uint32_t modifiers, bool hasKey, unsigned short charCode, bool down)
{
    const auto code = static_cast<CGKeyCode>(keyCode);
    if (down) {
        EnsureModifierLocked(modifiers, true);
        if (hasKey) {
            PostKey(charCode, code, true);
        }
    } else {
        if (hasKey) {
            PostKey(charCode, code, false);
        }
        EnsureModifierLocked(modifiers, false);
    }
}

// Under the injection lock: an up bit wins over the down bit.
void UpdateButton(bool& pressed, MODIFIERS flags, MODIFIERS downBit, MODIFIERS upBit, uint32_t button)
{
    const bool now = (flags & upBit) ? false : (flags & downBit) ? true : pressed;
    if (now != pressed) {
        NoteHeld({HeldInput::Button, button}, now);
    }
    pressed = now;
}

// Under the injection lock: the Standard entry's press or release of one
// button, each when its bit is set.
void PostStandardButton(bool& pressed, MODIFIERS flags, MODIFIERS bit, bool down, uint32_t button, unsigned eventType,
                        unsigned eventButton, const hx::Point& position)
{
    if ((flags & bit) == 0) {
        return;
    }
    pressed = down;
    NoteHeld({HeldInput::StandardButton, button}, down);
    PostMouseEventLocked(eventButton, eventType, position);
}

// Under the injection lock: the button states as they are now, in call
// order with every other pointer event.
void HandToMainThread(void (*post)(const CGPoint&, bool, bool, bool, bool), const CGPoint& position,
                      bool updateCursor)
{
    hx::MessageLoop::GetDynamicSingletonPtr()->Execute(post, position, updateCursor, leftButtonPressed,
                                                       rightButtonPressed, midButtonPressed);
}

// Main thread: wheel steps, unless over this program's own menu bar or
// windows, like a press.
void PostWheelOnMainThread(const CGPoint& position, int32_t steps)
{
    if (MaybeOwnWindow(position)) {
        hx::FullLog(hx::LogVerbose) << "Ignoring, could hit our own menu\n";
        return;
    }
    CGPostScrollWheelEvent(1, steps, 0);
}

// Under the injection lock: the whole steps of the wheel value, handed to
// the main thread after the pointer event of the same call.
void HandWheelToMainThread(const CGPoint& position, short wheel)
{
    const int32_t units = gWheelRemainder + wheel;
    gWheelRemainder = units % kWheelUnitsPerStep;
    const int32_t steps = std::clamp(units / kWheelUnitsPerStep, -kMaxWheelSteps, kMaxWheelSteps);
    if (steps != 0) {
        hx::MessageLoop::GetDynamicSingletonPtr()->Execute(&PostWheelOnMainThread, position, steps);
    }
}

// The keysym of a character: Latin-1 characters are their own keysyms, the
// control characters a keyboard types have keys of their own, and the rest
// of Unicode has keysyms of its own; 0 for none (the other control
// characters, which Mac layouts give the function and navigation keys).
uint32_t KeysymOfCharacter(uint32_t character)
{
    switch (character) {
    case 0x08:
        return 0xFF08;  // BackSpace
    case 0x09:
        return 0xFF09;  // Tab
    case 0x0A:
    case 0x0D:
        return 0xFF0D;  // Return
    case 0x1B:
        return 0xFF1B;  // Escape
    case 0x7F:
        return 0xFFFF;  // Delete
    default:
        break;
    }
    if ((character >= 0x20 && character < 0x7F) || (character >= 0xA0 && character <= 0xFF)) {
        return character;
    }
    const bool unicode = character > 0xFF && character <= 0x10FFFF && (character < 0xD800 || character > 0xDFFF);
    return unicode ? 0x01000000 | character : 0;
}

// The keysyms a Mac's keyboard map gives its F1 to F4 keys and its Help key
// (at the place of a PC's Insert), and the keys they are to a display.
struct KeypadName {
    uint32_t sent;
    uint32_t typed;
};
constexpr KeypadName kMacKeypadNames[] = {
    {0xFF91, 0xFFBE}, {0xFF92, 0xFFBF}, {0xFF93, 0xFFC0}, {0xFF94, 0xFFC1}, {0xFF9E, 0xFF63},
};

// The keysym a display types for a key call: the character's, as on a Mac
// the character wins (the keyboard map names some keys by a keysym of
// another character), else the keysym as the display names the key.
uint32_t DisplayKeysym(unsigned x11, unsigned character)
{
    if (character != RemoteControlPeerClient_macosx::kSequenceCharacter) {
        if (const uint32_t keysym = KeysymOfCharacter(character); keysym != 0) {
            return keysym;
        }
    }
    for (const KeypadName& name : kMacKeypadNames) {
        if (name.sent == x11) {
            return name.typed;
        }
    }
    return x11;
}

// Under the injection lock: the key through the display's keyboard map.
void PressKeyOnDisplay(unsigned x11, unsigned character, bool down)
{
    const uint32_t keysym = DisplayKeysym(x11, character);
    if (keysym == 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Did not found suitable combination for key x11: " << x11
                                  << " utf: " << character << " down: " << down << std::endl;
        return;
    }
    const bool ofSequence = character == RemoteControlPeerClient_macosx::kSequenceCharacter;
    if (platform::PostKeysymEvent(keysym, down,
                                  ofSequence ? platform::KeysymUse::KeyOfSequence : platform::KeysymUse::Typed)) {
        NoteHeld({HeldInput::Keysym, keysym}, down);
    }
}

// Main thread: a release cannot operate the program's own controls, so it
// is posted wherever the pointer is.
void PostReleaseOnMainThread(const CGPoint& position, bool, bool left, bool right, bool middle)
{
    CGPostMouseEvent(position, false, 3, left, right, middle);
}

// Under the injection lock.
void ReleaseHeld(const HeldInput& input, const hx::Point& at)
{
    switch (input.kind) {
    case HeldInput::Key:
        CGPostKeyboardEvent(0, static_cast<CGKeyCode>(input.code), false);
        break;
    case HeldInput::Keysym:
        platform::PostKeysymEvent(input.code, false);
        break;
    case HeldInput::Button:
        (input.code == 1 ? leftButtonPressed : input.code == 2 ? midButtonPressed : rightButtonPressed) = false;
        HandToMainThread(&PostReleaseOnMainThread, ToCGPoint(at), false);
        break;
    case HeldInput::StandardButton:
        if (input.code == 1) {
            lp = false;
            PostMouseEventLocked(0, kCGEventLeftMouseUp, at);
        } else if (input.code == 2) {
            mp = false;
            PostMouseEventLocked(2, kCGEventOtherMouseUp, at);
        } else {
            rp = false;
            PostMouseEventLocked(0, kCGEventRightMouseUp, at);
        }
        break;
    }
}

}  // namespace

int32_t SetCurrentMousePos(MODIFIERS flags, hx::Point position, short wheel)
{
    std::lock_guard<std::mutex> guard(InjectionLock());
    UpdateButton(leftButtonPressed, flags, rfbButton1MaskDown, rfbButton1MaskUp, 1);
    UpdateButton(midButtonPressed, flags, rfbButton2MaskDown, rfbButton2MaskUp, 2);
    UpdateButton(rightButtonPressed, flags, rfbButton3MaskDown, rfbButton3MaskUp, 3);
    HandToMainThread(&ExecCGPostMouseEvent, ToCGPoint(position), flags == 0);
    if (wheel != 0 && platform::InjectsIntoDisplay()) {
        HandWheelToMainThread(ToCGPoint(position), wheel);
    }
    lastInjectedPosition.store(position);
    return 0;
}

void ExecCGPostMouseEvent(const CGPoint& position, bool updateCursor, bool left, bool right, bool middle)
{
    // one line per injected event: for the log's most detailed level
    hx::FullLog(hx::LogVerbose) << "Executing CGPostMouseEvent " << position.x << "," << position.y
                                << " updateCursor:" << updateCursor << " l/r/m " << left << "/" << right << "/"
                                << middle << "\n";
    if (left || right || middle) {
        if (MaybeOwnWindow(position)) {
            hx::FullLog(hx::LogVerbose) << "Ignoring, could hit our own menu\n";
            return;
        }
        SetIgnoreMouseEvents(0.25);
    }
    CGPostMouseEvent(position, updateCursor, 3, left, right, middle);
}

int32_t SetCurrentMousePosStandard(MODIFIERS flags, hx::Point position, short)
{
    std::lock_guard<std::mutex> guard(InjectionLock());
    if (flags == 0 && !(position == lastInjectedPosition.load())) {
        const unsigned type = lp ? kCGEventLeftMouseDragged : rp ? kCGEventRightMouseDragged : kMouseMoved;
        PostMouseEventLocked(0, type, position);
        lastInjectedPosition.store(position);
    }
    PostStandardButton(lp, flags, rfbButton1MaskDown, true, 1, kCGEventLeftMouseDown, 0, position);
    PostStandardButton(lp, flags, rfbButton1MaskUp, false, 1, kCGEventLeftMouseUp, 0, position);
    PostStandardButton(mp, flags, rfbButton2MaskDown, true, 2, kCGEventOtherMouseDown, 2, position);
    PostStandardButton(mp, flags, rfbButton2MaskUp, false, 2, kCGEventOtherMouseUp, 2, position);
    PostStandardButton(rp, flags, rfbButton3MaskDown, true, 3, kCGEventRightMouseDown, 0, position);
    PostStandardButton(rp, flags, rfbButton3MaskUp, false, 3, kCGEventRightMouseUp, 0, position);
    return 0;
}

void PostMouseEvent(unsigned button, unsigned type, const hx::Point& position)
{
    std::lock_guard<std::mutex> guard(InjectionLock());
    PostMouseEventLocked(button, type, position);
}

void PressKey(unsigned x11, unsigned character, bool down)
{
    if (platform::InjectsIntoDisplay()) {
        std::lock_guard<std::mutex> guard(InjectionLock());
        PressKeyOnDisplay(x11, character, down);
        return;
    }
    const KeyboardMap_macosx& map = *KeyboardMap_macosx::GetDynamicSingletonPtr();
    KeyboardMap_macosx::MacKey key;
    const uint32_t utf = character;
    const unsigned int keysym = x11;
    if (!map.RevLookupFromUTF(utf, key) && !map.RevLookupFromX11(keysym, key)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Did not found suitable combination for key x11: " << x11
                                  << " utf: " << character << " down: " << down << std::endl;
        return;
    }
    ReallyPressKey(key.keyCode, key.modifiers, key.hasKey, 0, down);
}

void ReallyPressKey(uint32_t keyCode, uint32_t modifiers, bool hasKey, unsigned short charCode, bool down)
{
    std::lock_guard<std::mutex> guard(InjectionLock());
    ReallyPressKeyLocked(keyCode, modifiers, hasKey, charCode, down);
}

void EnsureModifier(uint32_t modifiers, bool down)
{
    std::lock_guard<std::mutex> guard(InjectionLock());
    EnsureModifierLocked(modifiers, down);
}

hx::Point GetCurrentPointerPixels()
{
    platform::Point global{};
    platform::GetGlobalMouse(&global);
    return hx::Point(global.h, global.v);
}

void GetCurrentMousePos(hx::Point& position, bool& atInjected)
{
    const hx::Point pointer = GetCurrentPointerPixels();
    atInjected = pointer == lastInjectedPosition.load();
    const hx::Point size = DisplayDescription::GetDynamicSingletonPtr()->GetVirtualDisplaySize();
    if (size.x <= 0 || size.y <= 0) {
        position = hx::Point(0, 0);
        return;
    }
    const auto width = static_cast<float>(size.x);
    const auto height = static_cast<float>(size.y);
    position = hx::Point(static_cast<int32_t>(static_cast<float>(pointer.x) / width * kScaledFullRange),
                         static_cast<int32_t>(static_cast<float>(pointer.y) / height * kScaledFullRange));
}

MODIFIERS GetCurrentKeyboardModifiers()
{
    uint32_t flags = 0;
    KeyboardMap_macosx::LookupModifiers(platform::GetCurrentKeyModifiers(), flags);
    return static_cast<MODIFIERS>(flags);
}

MOUSE_SHAPE_NAME ShapeOfCursor(const std::string& name, bool invisible)
{
    if (invisible) {
        return NONE;
    }
    static const std::map<std::string, MOUSE_SHAPE_NAME> kShapes = {
        {"xterm", IBEAM},
        {"text", IBEAM},
        {"ibeam", IBEAM},
        {"watch", WAIT},
        {"wait", WAIT},
        {"crosshair", CROSS},
        {"cross", CROSS},
        {"tcross", CROSS},
        {"cross_reverse", CROSS},
        {"sb_up_arrow", UPARROW},
        {"up-arrow", UPARROW},
        {"center_ptr", UPARROW},
        {"fleur", SIZEALL},
        {"move", SIZEALL},
        {"all-scroll", SIZEALL},
        {"size_all", SIZEALL},
        {"left_ptr_watch", APPSTARTING},
        {"progress", APPSTARTING},
        {"top_left_corner", SIZENWSE},
        {"bottom_right_corner", SIZENWSE},
        {"nwse-resize", SIZENWSE},
        {"nw-resize", SIZENWSE},
        {"se-resize", SIZENWSE},
        {"size_fdiag", SIZENWSE},
        {"top_right_corner", SIZENESW},
        {"bottom_left_corner", SIZENESW},
        {"nesw-resize", SIZENESW},
        {"ne-resize", SIZENESW},
        {"sw-resize", SIZENESW},
        {"size_bdiag", SIZENESW},
        {"sb_h_double_arrow", SIZEWE},
        {"ew-resize", SIZEWE},
        {"col-resize", SIZEWE},
        {"left_side", SIZEWE},
        {"right_side", SIZEWE},
        {"e-resize", SIZEWE},
        {"w-resize", SIZEWE},
        {"size_hor", SIZEWE},
        {"sb_v_double_arrow", SIZENS},
        {"ns-resize", SIZENS},
        {"row-resize", SIZENS},
        {"top_side", SIZENS},
        {"bottom_side", SIZENS},
        {"n-resize", SIZENS},
        {"s-resize", SIZENS},
        {"size_ver", SIZENS},
        {"icon", ICON},
        {"hand1", HAND},
        {"hand2", HAND},
        {"pointer", HAND},
        {"pointing_hand", HAND},
        {"question_arrow", HELP},
        {"help", HELP},
        {"whats_this", HELP},
    };
    const auto found = kShapes.find(name);
    return found == kShapes.end() ? ARROW : found->second;
}

MOUSE_SHAPE_NAME GetCurrentMouseShape()
{
    const platform::SystemCursor cursor = platform::CurrentSystemCursor();
    return ShapeOfCursor(cursor.name, cursor.Invisible());
}

void ReleaseHeldInput()
{
    std::lock_guard<std::mutex> guard(InjectionLock());
    const std::vector<HeldInput> held = std::exchange(gHeldInput, {});
    const hx::Point at = lastInjectedPosition.load();
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        ReleaseHeld(*it, at);
    }
    gWheelRemainder = 0;
    // and what the display holds for these keys (their modifier keys, the
    // spare keycodes that typed keysyms on no key)
    platform::ReleaseDisplayInput();
}

}  // namespace service_layer::InputEvents
