#pragma once

#include <cstddef>

// The shared X display's CLIPBOARD selection behind the general pasteboard
// (Pasteboard.h, the pasteboard "com.apple.pasteboard.clipboard"), as the
// shared display's pasteboard back end (SharedDisplayX11.h):
// - reading: the owner's TARGETS, then its UTF8_STRING, else its STRING
//   (Latin-1, handed on as UTF-8), whole or in INCR pieces;
// - owning: a clear makes this process the owner; it answers TARGETS,
//   TIMESTAMP, UTF8_STRING and STRING from the pasteboard's UTF-8 text, in
//   INCR pieces above the server's maximum request size;
// - change notices: another client's new ownership (XFixes) is a change of
//   the pasteboard by another program.
// What another client sends is bounded: at most the limit of text, every
// answer of the owner (and every step of a requestor taking INCR pieces
// from us) within the answer bound, a whole read within fifteen of them;
// beyond, the read or the answer ends with one log line.

namespace platform::x11 {

inline constexpr size_t kDefaultClipboardLimit = size_t{32} << 20;
inline constexpr int kDefaultSelectionAnswerMs = 2000;

// Test hooks; any thread.
void SetClipboardLimit(size_t bytes);
void SetSelectionAnswerBound(int ms);

}  // namespace platform::x11
