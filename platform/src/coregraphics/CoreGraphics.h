#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CGGeometry.h"

// The part of CoreGraphics and CoreFoundation that bitmap contexts use:
// reference-counted colour-space, bitmap-context and image records. A
// context remembers its parameters and the caller's pixel memory; images
// are drawn into it unscaled.
// Any thread: reference counts and the live-object counters are atomic; an
// image is not changed once it was handed out.

struct __CFString;
using CFStringRef = const __CFString*;
using CFTypeRef = const void*;
using CFIndex = long;

struct CGColorSpace;
using CGColorSpaceRef = CGColorSpace*;
struct CGContext;
using CGContextRef = CGContext*;
struct CGImage;
using CGImageRef = CGImage*;
struct CGDataProvider;
using CGDataProviderRef = CGDataProvider*;
struct __CFData;
using CFDataRef = const __CFData*;
// The stand-ins have one allocator, the default one.
using CFAllocatorRef = const void*;
constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

using CGBitmapInfo = uint32_t;
constexpr CGBitmapInfo kCGImageAlphaPremultipliedFirst = 2;
constexpr CGBitmapInfo kCGImageAlphaFirst = 4;
constexpr CGBitmapInfo kCGImageAlphaNoneSkipFirst = 6;
constexpr CGBitmapInfo kCGBitmapAlphaInfoMask = 0x1F;
constexpr CGBitmapInfo kCGBitmapByteOrderMask = 0x7000;
constexpr CGBitmapInfo kCGBitmapByteOrder32Little = 2u << 12;

// Called with releaseInfo and the pixel memory when the context is freed.
using CGBitmapContextReleaseDataCallback = void (*)(void* releaseInfo, void* data);

extern const CFStringRef kCGColorSpaceGenericRGB;

// A new colour space with one reference; null for an unknown name.
CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name);
CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
// Takes one more reference; returns space (null stays null).
CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
void CGColorSpaceRelease(CGColorSpaceRef space);

// A context over the caller's memory, holding one reference on space, or
// null when the parameters do not describe 8-bit components of 4 bytes per
// pixel (zero sizes, rows shorter than width x 4, no memory, no space).
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo);
// The same; releaseCallback (when not null) runs when the context is freed.
CGContextRef CGBitmapContextCreateWithData(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                           size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo,
                                           CGBitmapContextReleaseDataCallback releaseCallback, void* releaseInfo);
void* CGBitmapContextGetData(CGContextRef context);
size_t CGBitmapContextGetWidth(CGContextRef context);
size_t CGBitmapContextGetHeight(CGContextRef context);
size_t CGBitmapContextGetBytesPerRow(CGContextRef context);
CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef context);
CGColorSpaceRef CGBitmapContextGetColorSpace(CGContextRef context);
void CGContextRelease(CGContextRef context);

// Draws the image into rect of the context, whose origin is the context's
// bottom-left corner (rows counted upwards, as CoreGraphics counts), so the
// image's top row lands on the context's row height - (y + image height).
// Cut to the context. Only the 32-bit little-endian layouts with the alpha
// or skipped byte first are drawn into, that byte being written as 0xFF
// (images are opaque); a null context or image, a rect of another size than
// the image (this stand-in does not scale) or another layout draws nothing.
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);

size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
// Images hold 32-bit pixels, 0xXXRRGGBB words (kCGImageAlphaNoneSkipFirst |
// kCGBitmapByteOrder32Little); 0 for a null image.
size_t CGImageGetBitsPerPixel(CGImageRef image);
size_t CGImageGetBytesPerRow(CGImageRef image);
CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image);
void CGImageRelease(CGImageRef image);
// The image's provider, which lives as long as the image (not retained);
// null for a null image.
CGDataProviderRef CGImageGetDataProvider(CGImageRef image);
// The provider's bytes as a new data record with one reference: the rows of
// the image, CGImageGetBytesPerRow apart, up to its last pixel. As an
// image's pixels never change, the record shows them instead of copying
// them. Null for a null provider.
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider);
const uint8_t* CFDataGetBytePtr(CFDataRef data);
CFIndex CFDataGetLength(CFDataRef data);
// A new data record with one reference holding a copy of the bytes; null
// for a negative length or missing bytes.
CFDataRef CFDataCreate(CFAllocatorRef allocator, const uint8_t* bytes, CFIndex length);

// Drops one reference of any record above; the last one frees it (a
// context then releases its colour space). Null is ignored.
void CFRelease(CFTypeRef object);
// Takes one more reference; returns object.
CFTypeRef CFRetain(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);

using CFStringEncoding = uint32_t;
constexpr CFStringEncoding kCFStringEncodingMacRoman = 0;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
// A new string with one reference from the C string's bytes in the encoding
// (Mac OS Roman or UTF-8); null for another encoding or no bytes. Its text
// is kept as UTF-8.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);

namespace platform {

// For the stand-ins that make images: a new image of width x height pixels
// that shows the caller's pixels, rows from the top stride words apart, each
// a word 0xXXRRGGBB, without copying them. The image keeps owner; nobody
// changes those pixels while it lives. Null for a zero side.
CGImageRef CreateImage(size_t width, size_t height, std::shared_ptr<const uint32_t[]> owner, const uint32_t* first,
                       size_t stride);
// The same for pixels whose top bytes may be set, such as a window server's
// copy: they are cleared in place when the image's bytes are first copied
// out, so an image that is only drawn (drawing sets that byte itself) costs
// no pass over them. The image may write the pixels while it lives.
CGImageRef CreateImageClearingTopBytes(size_t width, size_t height, std::shared_ptr<uint32_t[]> owner, uint32_t* first,
                                       size_t stride);

// Test hooks: records created and not yet freed.
int64_t LiveColorSpaces();
int64_t LiveBitmapContexts();
int64_t LiveImages();
int64_t LiveData();

}  // namespace platform
