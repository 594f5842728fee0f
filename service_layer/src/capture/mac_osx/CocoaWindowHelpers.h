#pragma once

#include <cstdint>

#include "coregraphics/CGGeometry.h"

// Window pictures, the own-window test and the self-made mouse-event
// deadline, over the application framework and the window server.
// Pixels: the window server's pictures hold red, green, blue, alpha bytes;
// the system's layout is blue, green, red and a fourth byte. The copies
// convert by exchanging the first and third byte of every pixel.
// Threads: the window functions from one thread at a time (the framework's
// set-up is once-only and safe from any thread); the deadline is written by
// the code that injects mouse events and read by the event dispatch on the
// main thread.

namespace service_layer {

// Makes the application framework usable by this process, also when it has
// been already.
void InitializeCocoa();

// Copies width x height pixels from (srcX, srcY) of src to (dstX, dstY) of
// dst, exchanging red and blue, clipped to both images (rows of srcWidth and
// dstWidth pixels). Negative starts shorten the copy and move the other start.
void CopyPixelData(const unsigned int* src, unsigned int* dst, int srcWidth, int srcHeight, int srcX, int srcY,
                   int dstWidth, int dstHeight, int dstX, int dstY, int width, int height);
// The same without clipping: both rectangles must lie inside their images.
void CopyPixelDataUnchecked(const unsigned int* src, unsigned int* dst, int srcWidth, int srcHeight, int srcX,
                            int srcY, int dstWidth, int dstHeight, int dstX, int dstY, int width, int height);

// 0 with the window's size; 1 when the window server does not know the window.
int GetWindowSize(uint32_t windowId, int* width, int* height);
// The window's picture, unconverted, into dst of dstSize bytes: 0 with its
// size; 1 unknown window; 2 buffer too small (nothing written); 5 no picture
// made (a side not between 1 and 16384, the framework refused, or the window
// went meanwhile).
int GrabWindowContentUnfiltered(uint32_t windowId, unsigned int* dst, int dstSize, int* width, int* height);
// The whole window picture, converted, at (dstX, dstY) of a dstWidth x
// dstHeight image, clipped to it: 0; 1 unknown window, no destination or
// nothing to copy (the picture lies wholly outside the image); 2 the picture
// is not 32 bits per pixel; 5 no picture made (also when the window went
// meanwhile).
int GrabWindowContentTo(uint32_t windowId, int* dst, int dstX, int dstY, int dstWidth, int dstHeight);
// width x height pixels from (srcX, srcY) of the window picture, converted,
// to (dstX, dstY) of a dstWidth x dstHeight image, clipped like
// CopyPixelData; width and height both -1 stand for the window's size. 0; 1
// unknown window or nothing to copy; 3 the picture is not 32 bits per pixel;
// 5 no picture made (also when the window went meanwhile).
int GrabWindowContentToEx(uint32_t windowId, int* dst, int dstWidth, int dstHeight, int dstX, int dstY, int srcX,
                          int srcY, int width, int height);

// Whether a point of the screen (global coordinates) may lie on this
// program's own user interface: its menu bar while it is the active
// application, or a window of this process.
bool MaybeOwnWindow(CGPoint point);

// Mouse events count as made by this program for the given seconds from now
// (the last call wins; a duration not above 0 ends the time at once).
void SetIgnoreMouseEvents(double seconds);
bool GetIgnoreMouseEvents();

// The monotonic clock, in microseconds, that the deadline runs on; tests
// give their own, null restores the process's.
using MonotonicClock = uint64_t (*)();
void SetMouseEventClock(MonotonicClock clock);

}  // namespace service_layer
