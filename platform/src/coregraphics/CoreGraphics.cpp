#include "CoreGraphics.h"

#include "corefoundation/CFRecord.h"
#include "carbon/MacRoman.h"
#include "x11/MonitorLayout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

std::atomic<int64_t> gLiveColorSpaces{0};
std::atomic<int64_t> gLiveBitmapContexts{0};
std::atomic<int64_t> gLiveImages{0};
std::atomic<int64_t> gLiveData{0};

}  // namespace

struct CGColorSpace : CFRecord {
    CGColorSpace() : CFRecord(ColorSpace) { ++gLiveColorSpaces; }
    ~CGColorSpace() { --gLiveColorSpaces; }
};

struct CGContext : CFRecord {
    CGContext(void* d, size_t w, size_t h, size_t row, CGColorSpaceRef s, CGBitmapInfo i,
              CGBitmapContextReleaseDataCallback callback, void* callbackInfo)
        : CFRecord(BitmapContext),
          data(d),
          width(w),
          height(h),
          bytesPerRow(row),
          space(CGColorSpaceRetain(s)),
          info(i),
          releaseCallback(callback),
          releaseInfo(callbackInfo)
    {
        ++gLiveBitmapContexts;
    }
    ~CGContext()
    {
        CGColorSpaceRelease(space);
        if (releaseCallback) {
            releaseCallback(releaseInfo, data);
        }
        --gLiveBitmapContexts;
    }

    void* data;
    size_t width;
    size_t height;
    size_t bytesPerRow;
    CGColorSpaceRef space;
    CGBitmapInfo info;
    CGBitmapContextReleaseDataCallback releaseCallback;
    void* releaseInfo;
};

struct CGImage;

// Part of its image: it names the image whose pixels it provides.
struct CGDataProvider {
    const CGImage* image;
};

struct CGImage : CFRecord {
    CGImage(size_t w, size_t h, std::shared_ptr<const uint32_t[]> o, const uint32_t* f, size_t s,
            uint32_t* toClear = nullptr)
        : CFRecord(Image),
          width(w),
          height(h),
          owner(std::move(o)),
          first(f),
          stride(s),
          provider{this},
          clears(toClear != nullptr),
          topBytesToClear(toClear)
    {
        ++gLiveImages;
    }
    ~CGImage() { --gLiveImages; }

    // The pixels as every reader of the image's bytes sees them: top bytes
    // clear.
    void ClearTopBytesOnce() const
    {
        if (topBytesToClear) {
            platform::ClearTopBytes(topBytesToClear, stride, static_cast<int>(width), static_cast<int>(height));
            topBytesToClear = nullptr;
        }
    }

    size_t width;
    size_t height;
    std::shared_ptr<const uint32_t[]> owner;
    const uint32_t* first;
    size_t stride;
    CGDataProvider provider;
    // An image whose top bytes are cleared late: drawing and copying its
    // bytes out may run on several threads, the clearing writes the pixels.
    const bool clears;
    mutable std::mutex readLock;
    mutable uint32_t* topBytesToClear;
};

struct __CFData : CFRecord {
    __CFData(std::shared_ptr<const void> o, const uint8_t* b, CFIndex l)
        : CFRecord(Data), owner(std::move(o)), bytes(b), length(l)
    {
        ++gLiveData;
    }
    ~__CFData() { --gLiveData; }

    std::shared_ptr<const void> owner;
    const uint8_t* bytes;
    CFIndex length;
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

CGColorSpaceRef CGColorSpaceCreateDeviceRGB()
{
    return new CGColorSpace();
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo)
{
    return CGBitmapContextCreateWithData(data, width, height, bitsPerComponent, bytesPerRow, space, bitmapInfo,
                                         nullptr, nullptr);
}

CGContextRef CGBitmapContextCreateWithData(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                           size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo bitmapInfo,
                                           CGBitmapContextReleaseDataCallback releaseCallback, void* releaseInfo)
{
    if (!data || !space || width == 0 || height == 0 || bitsPerComponent != 8 || bytesPerRow / 4 < width) {
        return nullptr;
    }
    return new CGContext(data, width, height, bytesPerRow, space, bitmapInfo, releaseCallback, releaseInfo);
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

namespace {

bool DrawsInto(const CGContext& context)
{
    const CGBitmapInfo alpha = context.info & kCGBitmapAlphaInfoMask;
    return (context.info & kCGBitmapByteOrderMask) == kCGBitmapByteOrder32Little &&
           (alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaFirst ||
            alpha == kCGImageAlphaNoneSkipFirst);
}

// A drawing position far outside every context stays far outside.
int64_t Position(CGFloat v)
{
    if (!std::isfinite(v)) {
        return v < 0 ? INT32_MIN : INT32_MAX;
    }
    return static_cast<int64_t>(std::clamp<double>(std::floor(v), INT32_MIN, INT32_MAX));
}

}  // namespace

void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image)
{
    if (!context || !image || !DrawsInto(*context) || rect.size.width != static_cast<CGFloat>(image->width) ||
        rect.size.height != static_cast<CGFloat>(image->height)) {
        return;
    }
    const auto contextWidth = static_cast<int64_t>(context->width);
    const auto contextHeight = static_cast<int64_t>(context->height);
    const auto width = static_cast<int64_t>(image->width);
    const auto height = static_cast<int64_t>(image->height);
    const int64_t left = Position(rect.origin.x);
    const int64_t top = contextHeight - (Position(rect.origin.y) + height);
    const int64_t fromX = std::max<int64_t>(left, 0);
    const int64_t toX = std::min(left + width, contextWidth);
    const int64_t fromY = std::max<int64_t>(top, 0);
    const int64_t toY = std::min(top + height, contextHeight);
    // The drawn top byte is 0xFF whatever the image holds there.
    std::unique_lock<std::mutex> reading(image->readLock, std::defer_lock);
    if (image->clears) {
        reading.lock();
    }
    for (int64_t y = fromY; y < toY; ++y) {
        const uint32_t* src = image->first + static_cast<size_t>(y - top) * image->stride + (fromX - left);
        // The caller's rows need not start on a word boundary.
        unsigned char* dst = static_cast<unsigned char*>(context->data) +
                             static_cast<size_t>(y) * context->bytesPerRow + static_cast<size_t>(fromX) * 4;
        for (int64_t x = 0; x < toX - fromX; ++x) {
            const uint32_t word = src[x] | 0xFF000000u;
            std::memcpy(dst + x * 4, &word, 4);
        }
    }
}

size_t CGImageGetWidth(CGImageRef image)
{
    return image ? image->width : 0;
}

size_t CGImageGetHeight(CGImageRef image)
{
    return image ? image->height : 0;
}

size_t CGImageGetBitsPerPixel(CGImageRef image)
{
    return image ? 32 : 0;
}

size_t CGImageGetBytesPerRow(CGImageRef image)
{
    return image ? image->stride * 4 : 0;
}

CGBitmapInfo CGImageGetBitmapInfo(CGImageRef image)
{
    return image ? kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little : 0;
}

CGDataProviderRef CGImageGetDataProvider(CGImageRef image)
{
    return image ? &image->provider : nullptr;
}

CFDataRef CGDataProviderCopyData(CGDataProviderRef provider)
{
    if (!provider) {
        return nullptr;
    }
    const CGImage& image = *provider->image;
    if (image.clears) {
        std::lock_guard<std::mutex> reading(image.readLock);
        image.ClearTopBytesOnce();
    }
    const auto length = static_cast<CFIndex>(((image.height - 1) * image.stride + image.width) * 4);
    return new __CFData(image.owner, reinterpret_cast<const uint8_t*>(image.first), length);
}

const uint8_t* CFDataGetBytePtr(CFDataRef data)
{
    return data ? data->bytes : nullptr;
}

CFIndex CFDataGetLength(CFDataRef data)
{
    return data ? data->length : 0;
}

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length)
{
    if (length < 0 || (length > 0 && !bytes)) {
        return nullptr;
    }
    std::shared_ptr<uint8_t[]> copy(new uint8_t[static_cast<size_t>(length) + 1]);
    if (length > 0) {
        std::memcpy(copy.get(), bytes, static_cast<size_t>(length));
    }
    const uint8_t* first = copy.get();
    return new __CFData(std::move(copy), first, length);
}

void CGImageRelease(CGImageRef image)
{
    CFRelease(image);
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
    switch (record->kind) {
    case CFRecord::ColorSpace:
        delete static_cast<CGColorSpace*>(record);
        break;
    case CFRecord::BitmapContext:
        delete static_cast<CGContext*>(record);
        break;
    case CFRecord::Image:
        delete static_cast<CGImage*>(record);
        break;
    case CFRecord::Data:
        delete static_cast<__CFData*>(record);
        break;
    case CFRecord::EventSource:
    case CFRecord::Event:
        platform::DestroyInputRecord(record);
        break;
    case CFRecord::Array:
    case CFRecord::Pasteboard:
        platform::DestroyPasteboardRecord(record);
        break;
    case CFRecord::RunLoopTimer:
        platform::DestroyRunLoopTimer(record);
        break;
    case CFRecord::String:
        if (static_cast<__CFString*>(record)->counted) {
            delete static_cast<__CFString*>(record);
        }
        break;
    }
}

CFTypeRef CFRetain(CFTypeRef object)
{
    if (object) {
        static_cast<const CFRecord*>(object)->retainCount.fetch_add(1, std::memory_order_relaxed);
    }
    return object;
}

CFIndex CFGetRetainCount(CFTypeRef object)
{
    return object ? static_cast<const CFRecord*>(object)->retainCount.load(std::memory_order_relaxed) : 0;
}

namespace platform {

CGImageRef CreateImage(size_t width, size_t height, std::shared_ptr<const uint32_t[]> owner, const uint32_t* first,
                       size_t stride)
{
    if (width == 0 || height == 0) {
        return nullptr;
    }
    return new CGImage(width, height, std::move(owner), first, stride);
}

CGImageRef CreateImageClearingTopBytes(size_t width, size_t height, std::shared_ptr<uint32_t[]> owner, uint32_t* first,
                                       size_t stride)
{
    if (width == 0 || height == 0) {
        return nullptr;
    }
    return new CGImage(width, height, std::move(owner), first, stride, first);
}

int64_t LiveImages()
{
    return gLiveImages.load();
}

int64_t LiveData()
{
    return gLiveData.load();
}

int64_t LiveColorSpaces()
{
    return gLiveColorSpaces.load();
}

int64_t LiveBitmapContexts()
{
    return gLiveBitmapContexts.load();
}

}  // namespace platform

namespace {

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding)
{
    if (!text) {
        return nullptr;
    }
    if (encoding == kCFStringEncodingUTF8) {
        return new __CFString(std::string(text));
    }
    if (encoding != kCFStringEncodingMacRoman) {
        return nullptr;
    }
    std::string utf8;
    for (const char* p = text; *p; ++p) {
        const auto byte = static_cast<uint8_t>(*p);
        AppendUtf8(utf8, byte < 0x80 ? char32_t{byte} : char32_t{platform::kMacRomanHigh[byte - 0x80]});
    }
    return new __CFString(std::move(utf8));
}
