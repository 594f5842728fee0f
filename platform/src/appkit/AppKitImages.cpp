#include "AppKitImages.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "coregraphics/CoreGraphics.h"

namespace platform {

namespace {

constexpr int kMaxImageSide = 16384;
// Images drawn on screen are small: the status images are 28 x 28.
constexpr int64_t kMaxDecodedPixels = int64_t{4096} * 4096;
constexpr size_t kMaxPNGFileBytes = size_t{64} << 20;
constexpr size_t kHeaderBytes = 12;

std::atomic<bool> gCreationFails{false};
std::atomic<int> gTIFFBitsPerPixel{32};
std::atomic<int64_t> gLiveReps{0};

thread_local std::vector<NSGraphicsContext*> tCurrentContexts;
thread_local int tSavedStates = 0;

void PutWord(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

uint32_t GetWord(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

NSBitmapImageRep::NSBitmapImageRep(int width, int height, int bytesPerRow, int bitsPerPixel)
    : mWidth(width), mHeight(height), mBytesPerRow(bytesPerRow), mBitsPerPixel(bitsPerPixel),
      mData((static_cast<size_t>(bytesPerRow) * static_cast<size_t>(height) + 3) / 4)
{
    ++gLiveReps;
}

NSBitmapImageRep::~NSBitmapImageRep()
{
    --gLiveReps;
}

std::shared_ptr<NSBitmapImageRep> NSBitmapImageRep::Create(int pixelsWide, int pixelsHigh, int bitsPerSample,
                                                           int samplesPerPixel, bool hasAlpha, bool isPlanar,
                                                           const std::string& colorSpaceName, int bytesPerRow,
                                                           int bitsPerPixel)
{
    const bool samplesFit = (samplesPerPixel == 3 && !hasAlpha) || (samplesPerPixel == 4 && hasAlpha);
    if (gCreationFails.load() || bitsPerSample != 8 || !samplesFit || isPlanar ||
        colorSpaceName != NSDeviceRGBColorSpace || bitsPerPixel % 8 != 0 || bitsPerPixel < samplesPerPixel * 8 ||
        bitsPerPixel > 32 || pixelsWide < 1 || pixelsHigh < 1 || pixelsWide > kMaxImageSide || pixelsHigh > kMaxImageSide ||
        bytesPerRow < pixelsWide * (bitsPerPixel / 8)) {
        return nullptr;
    }
    return std::shared_ptr<NSBitmapImageRep>(new NSBitmapImageRep(pixelsWide, pixelsHigh, bytesPerRow, bitsPerPixel));
}

std::shared_ptr<NSBitmapImageRep> NSBitmapImageRep::imageRepWithData(const NSData& data)
{
    if (data.bytes.size() < kHeaderBytes) {
        return nullptr;
    }
    const uint32_t width = GetWord(data.bytes.data());
    const uint32_t height = GetWord(data.bytes.data() + 4);
    const uint32_t bitsPerPixel = GetWord(data.bytes.data() + 8);
    if ((bitsPerPixel != 24 && bitsPerPixel != 32) || width < 1 || height < 1 || width > kMaxImageSide ||
        height > kMaxImageSide || data.bytes.size() - kHeaderBytes != size_t{width} * height * (bitsPerPixel / 8)) {
        return nullptr;
    }
    const int bytes = static_cast<int>(bitsPerPixel / 8);
    auto rep = Create(static_cast<int>(width), static_cast<int>(height), 8, bytes, bytes == 4, false,
                      NSDeviceRGBColorSpace, static_cast<int>(width) * bytes, static_cast<int>(bitsPerPixel));
    if (rep) {
        std::memcpy(rep->bitmapData(), data.bytes.data() + kHeaderBytes, data.bytes.size() - kHeaderBytes);
    }
    return rep;
}

NSGraphicsContext::NSGraphicsContext(std::shared_ptr<NSBitmapImageRep> rep, ::CGContext* port)
    : mRep(std::move(rep)), mPort(port)
{
}

NSGraphicsContext::~NSGraphicsContext()
{
    CGContextRelease(mPort);
}

std::shared_ptr<NSGraphicsContext> NSGraphicsContext::graphicsContextWithBitmapImageRep(
    const std::shared_ptr<NSBitmapImageRep>& rep)
{
    if (!rep || rep->bitsPerPixel() != 32) {
        return nullptr;
    }
    CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    CGContextRef port = CGBitmapContextCreate(rep->bitmapData(), static_cast<size_t>(rep->pixelsWide()),
                                              static_cast<size_t>(rep->pixelsHigh()), 8,
                                              static_cast<size_t>(rep->bytesPerRow()), space, 0);
    CGColorSpaceRelease(space);
    if (!port) {
        return nullptr;
    }
    return std::shared_ptr<NSGraphicsContext>(new NSGraphicsContext(rep, port));
}

NSGraphicsContext* NSGraphicsContext::currentContext()
{
    return tCurrentContexts.empty() ? nullptr : tCurrentContexts.back();
}

void NSGraphicsContext::saveGraphicsState()
{
    ++tSavedStates;
}

void NSGraphicsContext::restoreGraphicsState()
{
    if (tSavedStates > 0) {
        --tSavedStates;
    }
}

NSImage::NSImage(CGSize size)
{
    const bool fits = std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 1 &&
                      size.height >= 1 && size.width <= kMaxImageSide && size.height <= kMaxImageSide;
    if (fits) {
        const int width = static_cast<int>(size.width);
        mRep = NSBitmapImageRep::Create(width, static_cast<int>(size.height), 8, 4, true, false, NSDeviceRGBColorSpace,
                                        width * 4, 32);
    }
}

std::shared_ptr<NSImage> NSImage::initWithContentsOfFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    bool tooLarge = false;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[8192];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            if (bytes.size() + n > kMaxPNGFileBytes) {
                tooLarge = true;
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        std::fclose(file);
    }
    int width = 0;
    int height = 0;
    if (!ReadPNGSize(bytes.data(), bytes.size(), width, height)) {
        std::fprintf(stderr, "NSImage: %s is no PNG image that can be shown\n", path.c_str());
        return nullptr;
    }
    std::shared_ptr<NSImage> image(new NSImage());
    const size_t slash = path.find_last_of('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    // an image too large to draw keeps its name and size
    if (!tooLarge && int64_t{width} * height <= kMaxDecodedPixels &&
        !DecodePNG(bytes.data(), bytes.size(), image->mPixels, image->mPixelsWide, image->mPixelsHigh)) {
        std::fprintf(stderr, "NSImage: %s cannot be decoded; it draws as nothing\n", path.c_str());
    }
    image->mName = std::move(name);
    image->mSize = CGSize{static_cast<CGFloat>(width), static_cast<CGFloat>(height)};
    return image;
}

bool NSImage::DecodePNG(const uint8_t* bytes, size_t size, std::vector<uint32_t>& pixels, int& width, int& height)
{
    pixels.clear();
    int sideWidth = 0;
    int sideHeight = 0;
    if (!ReadPNGSize(bytes, size, sideWidth, sideHeight) || int64_t{sideWidth} * sideHeight > kMaxDecodedPixels) {
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, size)) {
        return false;
    }
    // the header libpng read must be the one checked above
    if (image.width != static_cast<uint32_t>(sideWidth) || image.height != static_cast<uint32_t>(sideHeight)) {
        png_image_free(&image);
        return false;
    }
    // B, G, R, A bytes: 0xAARRGGBB words on this little-endian machine
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> decoded(size_t{image.width} * image.height);
    if (!png_image_finish_read(&image, nullptr, decoded.data(), static_cast<png_int_32>(image.width * 4), nullptr)) {
        png_image_free(&image);
        return false;
    }
    pixels = std::move(decoded);
    width = sideWidth;
    height = sideHeight;
    return true;
}

bool NSImage::ReadPNGSize(const uint8_t* bytes, size_t size, int& width, int& height)
{
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!bytes || size < 24 || std::memcmp(bytes, kSignature, sizeof kSignature) != 0 ||
        std::memcmp(bytes + 12, "IHDR", 4) != 0) {
        return false;
    }
    auto bigEndian = [bytes](size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
               uint32_t{bytes[at + 3]};
    };
    const uint32_t w = bigEndian(16);
    const uint32_t h = bigEndian(20);
    if (bigEndian(8) != 13 || w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide) {
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// The image keeps its one context: locks may nest, and the thread's stack
// of current contexts names it once per lock.
void NSImage::lockFocus()
{
    if (!mFocus) {
        mFocus = NSGraphicsContext::graphicsContextWithBitmapImageRep(mRep);
    }
    tCurrentContexts.push_back(mFocus.get());
}

void NSImage::unlockFocus()
{
    if (!tCurrentContexts.empty() && tCurrentContexts.back() == mFocus.get()) {
        tCurrentContexts.pop_back();
    }
}

NSData NSImage::TIFFRepresentation() const
{
    NSData data;
    if (!mRep) {
        return data;
    }
    const int bitsPerPixel = gTIFFBitsPerPixel.load();
    const size_t pixels = static_cast<size_t>(mRep->pixelsWide()) * static_cast<size_t>(mRep->pixelsHigh());
    PutWord(data.bytes, static_cast<uint32_t>(mRep->pixelsWide()));
    PutWord(data.bytes, static_cast<uint32_t>(mRep->pixelsHigh()));
    PutWord(data.bytes, static_cast<uint32_t>(bitsPerPixel));
    const unsigned char* p = const_cast<NSBitmapImageRep&>(*mRep).bitmapData();
    for (size_t i = 0; i < pixels; ++i, p += 4) {
        data.bytes.insert(data.bytes.end(), p, p + bitsPerPixel / 8);
    }
    return data;
}

void SetImageRepCreationFails(bool fails)
{
    gCreationFails.store(fails);
}

void SetTIFFBitsPerPixel(int bitsPerPixel)
{
    gTIFFBitsPerPixel.store(bitsPerPixel == 24 ? 24 : 32);
}

int64_t LiveImageReps()
{
    return gLiveReps.load();
}

int GraphicsStateDepth()
{
    return tSavedStates;
}

void ResetAppKitImages()
{
    gCreationFails.store(false);
    gTIFFBitsPerPixel.store(32);
}

}  // namespace platform
