#pragma once

#include <string>

// The platform half of the input events: a partner's pointer and keyboard
// input posted into the window server, and the local pointer, modifiers and
// pointer shape read back. Positions are global display pixels, injected
// unscaled; only GetCurrentMousePos scales, to 0..0x7FFF over the virtual
// display.
// Threads: any thread injects. One lock serialises each mouse entry's button
// states with its hand-over to the main thread, and each key press with its
// modifier keys, so that input from two threads never interleaves inside one
// event; pointer events are posted on the main thread through the message
// loop, in call order, key events on the calling thread. The capture thread
// reads the pointer.

#include <cstdint>

#include "coregraphics/CGGeometry.h"
#include "remote_control/InputEvents.h"

namespace service_layer::InputEvents {

// Written into the user data of every event source PostMouseEvent makes:
// the events are this program's own.
inline constexpr uint64_t kInjectedEventMark = 0x48584D4F55534531ull;

// The button transitions update the held buttons (an up bit wins over the
// down bit of the same button); a plain move (flags 0) alone moves the
// visible cursor. The wheel is used only where the input reaches an X
// display: its whole steps (60 a step) follow the pointer event, at most
// 16 for one call, unless over this program's own user interface. Always 0.
int32_t SetCurrentMousePos(MODIFIERS flags, hx::Point position, short wheel);
// The same as one event object per transition: a move or drag, then the
// presses and releases in button order. Always 0.
int32_t SetCurrentMousePosStandard(MODIFIERS flags, hx::Point position, short wheel);
// Main thread: posts the button states at the position, unless a button is
// down over this program's own menu bar or windows.
void ExecCGPostMouseEvent(const CGPoint& position, bool updateCursor, bool left, bool right, bool middle);
// One mouse event of the type; presses over the program's own user
// interface are dropped, a move to the last injected position too.
void PostMouseEvent(unsigned button, unsigned type, const hx::Point& position);
// The key that types the character, else the keysym's key, with the
// modifiers it needs; an error line when the keyboard map has neither.
// Where the input reaches an X display, the keysym (else the character's)
// goes through that display's keyboard map instead.
void PressKey(unsigned x11, unsigned character, bool down);
// Down: the modifiers, then the key; up: the key, then the modifiers.
void ReallyPressKey(uint32_t keyCode, uint32_t modifiers, bool hasKey, unsigned short charCode, bool down);
// One key event per modifier of the word: shift, control, command, option,
// caps lock, in this order whether pressing or releasing.
void EnsureModifier(uint32_t modifiers, bool down);
// The pointer scaled to 0..0x7FFF over the virtual display ((0, 0) when it
// has no area), and whether it stands where remote input last put it.
void GetCurrentMousePos(hx::Point& position, bool& atInjected);
// The pointer in global display pixels, unscaled.
hx::Point GetCurrentPointerPixels();
MODIFIERS GetCurrentKeyboardModifiers();
// The shape of the system cursor now (ShapeOfCursor): the virtual
// screen's is the arrow; a shared display's is what it shows.
MOUSE_SHAPE_NAME GetCurrentMouseShape();
// The shape a cursor of that name stands for, by the X cursor font's and
// the desktop cursor themes' names; NONE for a cursor of which nothing can
// be seen, ARROW for a name not known.
MOUSE_SHAPE_NAME ShapeOfCursor(const std::string& name, bool invisible);

// Releases every key and button that the injection holds down for a
// partner, in reverse order of pressing, so that nothing stays pressed
// once the partner may no longer control.
void ReleaseHeldInput();

}  // namespace service_layer::InputEvents
