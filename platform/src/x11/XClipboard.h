#pragma once

#include <cstddef>

// The shared X display's CLIPBOARD selection behind the general pasteboard
// (Pasteboard.h, the pasteboard "com.apple.pasteboard.clipboard"), as the
// shared display's pasteboard back end (SharedDisplayX11.h):
// - reading: each new owner (an XFixes notice) is read once, on the pump
//   thread, without waiting on it: the owner's TARGETS, then its
//   UTF8_STRING, else its STRING (Latin-1, handed on as UTF-8), whole or in
//   INCR pieces. The pasteboard keeps its items until the read ends, then
//   holds its text, or nothing when there is none or the owner failed; a
//   new owner ends a read under way. An owner that did not answer is asked
//   again only when it takes the clipboard again;
// - owning: a clear makes this process the owner; it answers TARGETS,
//   TIMESTAMP, UTF8_STRING and STRING from the pasteboard's UTF-8 text, in
//   INCR pieces above the server's maximum request size.
// What another client sends is bounded: at most the limit of text, every
// answer of the owner (and every step of a requestor taking INCR pieces
// from us) within the answer bound, a whole read within fifteen of them;
// beyond, the read or the answer ends with one log line naming its cause.

namespace platform::x11 {

inline constexpr size_t kDefaultClipboardLimit = size_t{32} << 20;
inline constexpr int kDefaultSelectionAnswerMs = 2000;

// Test hooks; any thread.
void SetClipboardLimit(size_t bytes);
void SetSelectionAnswerBound(int ms);

}  // namespace platform::x11
