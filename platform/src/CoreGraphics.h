#pragma once

#include <cstddef>
#include <cstdint>

// The part of CoreGraphics and CoreFoundation that bitmap contexts use:
// reference-counted colour-space and bitmap-context records. A context only
// remembers its parameters and the caller's pixel memory; it draws nothing.
// Any thread: reference counts and the live-object counters are atomic.

struct __CFString;
using CFStringRef = const __CFString*;
using CFTypeRef = const void*;
using CFIndex = long;

struct CGColorSpace;
using CGColorSpaceRef = CGColorSpace*;
struct CGContext;
using CGContextRef = CGContext*;

using CGBitmapInfo = uint32_t;
constexpr CGBitmapInfo kCGImageAlphaPremultipliedFirst = 2;
constexpr CGBitmapInfo kCGBitmapAlphaInfoMask = 0x1F;
constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 2u << 12;

extern const CFStringRef kCGColorSpaceGenericRGB;

// A new colour space with one reference; null for an unknown name.
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);
// Takes one more reference; returns space (null stays null).
CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
void CGColorSpaceRelease(CGColorSpaceRef space);

// A context over the caller's memory, holding one reference on space, or
// null when the parameters do not describe 8-bit components of 4 bytes per
// pixel (zero sizes, rows shorter than width x 4, no memory, no space).
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo);
void* CGBitmapContextGetData(CGContextRef context);
size_t CGBitmapContextGetWidth(CGContextRef context);
size_t CGBitmapContextGetHeight(CGContextRef context);
size_t CGBitmapContextGetBytesPerRow(CGContextRef context);
CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef context);
CGColorSpaceRef CGBitmapContextGetColorSpace(CGContextRef context);
void CGContextRelease(CGContextRef context);

// Drops one reference of any record above; the last one frees it (a
// context then releases its colour space). Null is ignored.
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);

namespace platform {

// Test hooks: records created and not yet freed.
int64_t LiveColorSpaces();
int64_t LiveBitmapContexts();

}  // namespace platform
