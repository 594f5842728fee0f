#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CGError.h"
#include "CGGeometry.h"
#include "CoreGraphics.h"

// Event posting into the window server and the reading of its pointer and
// keyboard modifiers, as remote input uses them. The sink records every
// event posted, in order, and keeps a pointer that follows posted mouse
// events; tests read the record, move the pointer as the local user would
// and hold modifier keys.
// While the process shares an X display (SharedDisplay.h) that has XTest
// and XKB, the posted pointer and wheel events reach that display instead
// and the record keeps none; a running input log still gets its lines.
// Any thread; one lock guards the record, the pointer and the held
// modifiers are atomic; the shared display's lock serialises its use.

using CGButtonCount = uint32_t;
using CGWheelCount = uint32_t;
using CGCharCode = uint16_t;
using CGKeyCode = uint16_t;
using CGMouseButton = uint32_t;
constexpr CGMouseButton kCGMouseButtonLeft = 0;
constexpr CGMouseButton kCGMouseButtonRight = 1;
constexpr CGMouseButton kCGMouseButtonCenter = 2;

using CGEventType = uint32_t;
constexpr CGEventType kCGEventLeftMouseDown = 1;
constexpr CGEventType kCGEventLeftMouseUp = 2;
constexpr CGEventType kCGEventRightMouseDown = 3;
constexpr CGEventType kCGEventRightMouseUp = 4;
constexpr CGEventType kCGEventMouseMoved = 5;
constexpr CGEventType kCGEventLeftMouseDragged = 6;
constexpr CGEventType kCGEventRightMouseDragged = 7;
constexpr CGEventType kCGEventOtherMouseDown = 25;
constexpr CGEventType kCGEventOtherMouseUp = 26;

using CGEventSourceStateID = int32_t;
constexpr CGEventSourceStateID kCGEventSourceStateHIDSystemState = 1;
using CGEventTapLocation = uint32_t;
constexpr CGEventTapLocation kCGSessionEventTap = 1;

struct __CGEventSource;
using CGEventSourceRef = __CGEventSource*;
struct __CGEvent;
using CGEventRef = __CGEvent*;

// One mouse event: the buttons' states after it (the server derives presses
// and releases from their change); the pointer moves to position. Only three
// buttons are known.
CGError CGPostMouseEvent(CGPoint position, bool updateCursor, CGButtonCount buttonCount, bool left, bool right,
                         bool middle);
// Records made here are freed with CFRelease; null for an unknown state.
CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state);
// Events created from the source afterwards carry the value.
void CGEventSourceSetUserData(CGEventSourceRef source, int64_t userData);
CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType type, CGPoint position, CGMouseButton button);
void CGEventSetType(CGEventRef event, CGEventType type);
// A mouse event enters the stream and the pointer moves to its position.
void CGEventPost(CGEventTapLocation tap, CGEventRef event);
// On an attached X display a Mac key code means nothing: keys go there by
// keysym (platform::PostKeysymEvent), and this posts nothing and fails.
CGError CGPostKeyboardEvent(CGCharCode charCode, CGKeyCode keyCode, bool down);
// Wheel steps (lines): wheel1 vertical, positive up; wheel2 horizontal,
// positive to the left; more than two wheels are refused.
CGError CGPostScrollWheelEvent(CGWheelCount wheelCount, int32_t wheel1, int32_t wheel2);

namespace platform {

// The Carbon pointer and modifiers (in this namespace: the graphics types
// have a Point of their own); a point is vertical, then horizontal.
struct Point {
    short v;
    short h;
};
// The pointer in global coordinates, each rounded and kept to 16 bits.
void GetGlobalMouse(Point* globalMouse);
// The modifier keys held: command 0x0100, shift 0x0200, caps lock 0x0400,
// option 0x0800, control 0x1000.
uint32_t GetCurrentKeyModifiers();

// Whether the posting calls above reach a shared X display (else the
// record). The display lets go of every key and button it holds for the
// process when its connection closes, and sends nothing when it broke.
bool InjectsIntoDisplay();
// A key by X keysym through the attached display's keyboard map, with the
// modifier keys it needs; false when no display is attached or no key can
// type it (one log line). A key of a sequence (its modifiers' keysyms sent
// before it) is pressed as the key that has the keysym, under the
// modifiers held.
enum class KeysymUse : uint8_t { Typed, KeyOfSequence };
bool PostKeysymEvent(uint32_t keysym, bool down, KeysymUse use = KeysymUse::Typed);
// Lets go of every key and button the attached display holds for the
// process and gives its spare keycodes their empty map back.
void ReleaseDisplayInput();
// For a back end over a real screen: where GetGlobalMouse reads the
// pointer, in global coordinates; when it answers false the sink's own
// pointer answers. Null: the sink's pointer.
using PointerSource = bool (*)(CGPoint* position);
void SetPointerSource(PointerSource source);

struct PostedInputEvent {
    enum Kind : uint8_t {
        MouseState,  // CGPostMouseEvent
        MouseEvent,  // CGEventPost of a mouse event
        Key,         // CGPostKeyboardEvent
        Scroll,      // CGPostScrollWheelEvent
    };
    Kind kind = MouseState;
    CGPoint position;
    bool left = false;
    bool right = false;
    bool middle = false;
    bool updateCursor = false;
    CGEventType eventType = 0;
    CGMouseButton button = 0;
    int64_t mark = 0;  // the source's user data
    CGKeyCode keyCode = 0;
    CGCharCode charCode = 0;
    bool down = false;
    int32_t wheel1 = 0;
    int32_t wheel2 = 0;
};

// Test hooks.
std::vector<PostedInputEvent> PostedInputEvents();
// Reads and clears the record.
std::vector<PostedInputEvent> TakePostedInputEvents();
// Called with every event once it is recorded, on the posting thread and
// outside the sink's lock; an empty function removes it.
void SetPostedInputObserver(std::function<void(const PostedInputEvent&)> observer);
// Clears the record, keeping its memory.
void ClearPostedInputEvents();
// The local user moves the pointer.
void MoveLocalPointer(CGPoint position);
CGPoint PointerPosition();
// The modifier word GetCurrentKeyModifiers answers.
void HoldKeyModifiers(uint32_t modifiers);
// Sources and events made and not yet released.
int64_t LiveInputRecords();
// Empty record, no observer, pointer at (0, 0), no modifiers; a running log
// goes on.
void ResetInputSink();

// The input record as a file, for the stand-in's users outside the process:
// from now on each recorded event is one line of the file (truncated
// first), flushed at once. False after one line on standard error when it
// cannot be written.
bool StartInputSinkLog(const std::string& path);
void StopInputSinkLog();
// The event's line: kind ("mouse-state", "mouse-event", "key", "scroll"),
// the position rounded to whole pixels (0 0 for a key or a scroll), the
// buttons held or pressed as "buttons=LRM" with "-" for each one up, the
// key code as "key=0xNN" (a scroll: its steps as "wheel=V,H") and "down",
// "up" or "-" (a mouse state, a move, a scroll).
std::string InputEventLine(const PostedInputEvent& event);

}  // namespace platform
