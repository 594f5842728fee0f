#include "CoreGraphics.h"

#include <atomic>

namespace {

std::atomic<int64_t> gLiveColorSpaces{0};
std::atomic<int64_t> gLiveBitmapContexts{0};

}  // namespace

// Every record starts with its kind and reference count, so that CFRelease
// can take any of them.
struct CFRecord {
    enum Kind : uint32_t { ColorSpace = 0x43535043, BitmapContext = 0x42435458 };

    explicit CFRecord(Kind k) : kind(k) {}
    Kind kind;
    std::atomic<CFIndex> retainCount{1};
};

struct __CFString {
    const char* text;
};

struct CGColorSpace : CFRecord {
    CGColorSpace() : CFRecord(ColorSpace) { ++gLiveColorSpaces; }
    ~CGColorSpace() { --gLiveColorSpaces; }
};

struct CGContext : CFRecord {
    CGContext(void* d, size_t w, size_t h, size_t row, CGColorSpaceRef s, CGBitmapInfo i)
        : CFRecord(BitmapContext), data(d), width(w), height(h), bytesPerRow(row), space(CGColorSpaceRetain(s)), info(i)
    {
        ++gLiveBitmapContexts;
    }
    ~CGContext()
    {
        CGColorSpaceRelease(space);
        --gLiveBitmapContexts;
    }

    void* data;
    size_t width;
    size_t height;
    size_t bytesPerRow;
    CGColorSpaceRef space;
    CGBitmapInfo info;
};

namespace {

const __CFString kGenericRGBName{"kCGColorSpaceGenericRGB"};

}  // namespace

const CFStringRef kCGColorSpaceGenericRGB = &kGenericRGBName;

CGColorSpaceRef CGColorSpaceCreateWithName(CFStringRef name)
{
    if (name != kCGColorSpaceGenericRGB) {
        return nullptr;
    }
    return new CGColorSpace();
}

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space)
{
    if (space) {
        space->retainCount.fetch_add(1, std::memory_order_relaxed);
    }
    return space;
}

void CGColorSpaceRelease(CGColorSpaceRef space)
{
    CFRelease(space);
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo)
{
    if (!data || !space || width == 0 || height == 0 || bitsPerComponent != 8 || bytesPerRow / 4 < width) {
        return nullptr;
    }
    return new CGContext(data, width, height, bytesPerRow, space, bitmapInfo);
}

void* CGBitmapContextGetData(CGContextRef context)
{
    return context ? context->data : nullptr;
}

size_t CGBitmapContextGetWidth(CGContextRef context)
{
    return context ? context->width : 0;
}

size_t CGBitmapContextGetHeight(CGContextRef context)
{
    return context ? context->height : 0;
}

size_t CGBitmapContextGetBytesPerRow(CGContextRef context)
{
    return context ? context->bytesPerRow : 0;
}

CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef context)
{
    return context ? context->info : 0;
}

CGColorSpaceRef CGBitmapContextGetColorSpace(CGContextRef context)
{
    return context ? context->space : nullptr;
}

void CGContextRelease(CGContextRef context)
{
    CFRelease(context);
}

void CFRelease(CFTypeRef object)
{
    if (!object) {
        return;
    }
    auto* record = static_cast<CFRecord*>(const_cast<void*>(object));
    if (record->retainCount.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    if (record->kind == CFRecord::ColorSpace) {
        delete static_cast<CGColorSpace*>(record);
    } else {
        delete static_cast<CGContext*>(record);
    }
}

CFIndex CFGetRetainCount(CFTypeRef object)
{
    return object ? static_cast<const CFRecord*>(object)->retainCount.load(std::memory_order_relaxed) : 0;
}

namespace platform {

int64_t LiveColorSpaces()
{
    return gLiveColorSpaces.load();
}

int64_t LiveBitmapContexts()
{
    return gLiveBitmapContexts.load();
}

}  // namespace platform
