#pragma once

// The vocabulary of pointer and keyboard input that every input path of
// remote control speaks, and the process-wide signals through which the
// viewer's input reaches the peer channels. A scope of types, free
// operations and process-wide state; it holds no instances. The platform
// operations (injection and reading of the pointer and keys) are declared in
// remote_control/mac_osx/InputEvents_macosx.h.

#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "reflection/Handle.h"
#include "Signal.h"
#include "graphic/Rect.h"

namespace service_layer::InputEvents {

// Button transitions, modifier keys and key-event flags as one bit set. A
// mouse event carries only transitions: a press sets the button's MaskDown
// bit once, the release its MaskUp bit once; a move sets none. Key events
// also carry the platform keyboard-modifier word in the low 16 bits, so
// those bits mean what the path that carries them says.
enum MODIFIERS : uint32_t {
    rfbNone = 0x0,
    rfbButton1MaskUp = 0x1,
    rfbButton2MaskUp = 0x2,
    rfbButton3MaskUp = 0x4,
    rfbButton4MaskUp = 0x8,
    rfbButton1MaskDown = 0x10,
    rfbButton2MaskDown = 0x20,
    rfbButton3MaskDown = 0x40,
    rfbButton4MaskDown = 0x80,
    rfbLShift = 0x100,
    rfbLAlt = 0x200,
    rfbLControl = 0x400,
    rfbLSuper = 0x800,
    rfbLHyper = 0x1000,
    rfbLMeta = 0x2000,
    rfbRShift = 0x4000,
    rfbRAlt = 0x8000,
    rfbRControl = 0x10000,
    rfbRSuper = 0x20000,
    rfbRHyper = 0x40000,
    rfbRMeta = 0x80000,
    rfbCapsLock = 0x100000,
    rfbShiftLock = 0x200000,
    rfbKeyPressed = 0x400000,
    rfbKeyReleased = 0x800000,
    rfbKeyExtended = 0x1000000,
    rfbKeyBlocked = 0x2000000,
    rfbKeyFromVuror = 0x4000000,
    // The key bits 0x100 to 0x1000000 except rfbRControl, as the value has
    // always been.
    rfbKeyFlags = 0x1FEFF00,
    rfbMouseUpFlags = 0xF,
    rfbMouseDownFlags = 0xF0,
    rfbMouseFlags = 0xFF,
};

constexpr MODIFIERS operator|(MODIFIERS a, MODIFIERS b)
{
    return static_cast<MODIFIERS>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr MODIFIERS operator&(MODIFIERS a, MODIFIERS b)
{
    return static_cast<MODIFIERS>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}

// The pointer shapes that travel with pointer positions; NONE hides the
// pointer on the partner's side.
enum MOUSE_SHAPE_NAME : int32_t {
    ARROW = 0,
    IBEAM = 1,
    WAIT = 2,
    CROSS = 3,
    UPARROW = 4,
    SIZEALL = 5,
    APPSTARTING = 6,
    SIZENWSE = 7,
    SIZENESW = 8,
    SIZEWE = 9,
    SIZENS = 10,
    SIZE = 11,
    ICON = 12,
    HAND = 13,
    HELP = 14,
    NONE = 15,
};

// Exactly the named values, by their integer value; a combination of flags
// has a name only when it equals a named value. Built before main, never
// changed; the input-control object publishes both to its clients.
extern const std::map<int32_t, std::string> MODIFIERS2String;
extern const std::map<int32_t, std::string> MOUSE_SHAPE_NAME2String;

// The name, also on a stream in hex mode; a value without one as
// "unknown MODIFIERS id (<value>)", the value under the stream's formatting.
std::ostream& operator<<(std::ostream& os, MODIFIERS value);
std::ostream& operator<<(std::ostream& os, MOUSE_SHAPE_NAME value);

// (user, platform virtual key code, rfbKeyPressed or rfbKeyReleased with the
// platform keyboard-modifier word in the low 16 bits, always true from the
// viewer). The viewer passes the unset handle.
using RemoteKeyEvent = hx::delegate::signal4<varno::Handle, unsigned short, MODIFIERS, bool, void, true>;
// (user, button transitions, wheel delta times 60 or 0, position in pixels
// of the shared desktop picture).
using RemoteMouseEvent = hx::delegate::signal4<varno::Handle, MODIFIERS, short, hx::Point, void, true>;
using ReceiveInputFocusEvent = hx::delegate::signal1<bool, void, true>;
// Nobody raises or connects to it; it has the remote key signal's arguments.
using SystemKeyEvent = RemoteKeyEvent;

// Each returns one process-wide signal, created at the first call (safe
// against concurrent first calls) and released at exit with its slots
// disconnected. Any thread connects and emits; slots connected with a thread
// run there.
RemoteKeyEvent& GetRemoteKeyEvent();
RemoteMouseEvent& GetRemoteMouseEvent();
ReceiveInputFocusEvent& GetReceiveInputFocusEvent();
SystemKeyEvent& GetSystemKeyEvent();

// True while a slot is connected to the remote key signal: this side's
// keyboard input is being forwarded to a partner.
bool IsRemoteControlling();

// The position last handed to the platform pointer injection, in global
// display pixels; (0, 0) until the first injection. Written by the thread
// that injects remote input and read by the capture thread: one atomic
// value, so both coordinates are always read as they were written together.
extern std::atomic<hx::Point> lastInjectedPosition;

}  // namespace service_layer::InputEvents
