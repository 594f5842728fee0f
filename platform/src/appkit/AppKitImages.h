#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "coregraphics/CGGeometry.h"

struct CGContext;

namespace platform {

// The image objects of the application framework that window pictures pass
// through. Objects are shared by counted pointers, as the framework counts
// its objects. Any thread; an object is used by one thread at a time, and
// the current graphics context and the saved graphics states belong to the
// calling thread.

inline const std::string NSDeviceRGBColorSpace = "NSDeviceRGBColorSpace";

// An image's encoded form; opaque to its users.
struct NSData {
    std::vector<uint8_t> bytes;
};

// A bitmap image with its own storage, meshed samples, rows from the top.
class NSBitmapImageRep {
public:
    // The storage of pixelsWide x pixelsHigh pixels, zeroed. Null when the
    // parameters do not describe 8-bit samples, 3 or 4 of them per pixel,
    // meshed, with bitsPerPixel a multiple of 8 that holds the samples and
    // rows of at least pixelsWide x bitsPerPixel / 8 bytes; when a side is
    // not between 1 and 16384; or when a test made creation fail.
    static std::shared_ptr<NSBitmapImageRep> Create(int pixelsWide, int pixelsHigh, int bitsPerSample,
                                                    int samplesPerPixel, bool hasAlpha, bool isPlanar,
                                                    const std::string& colorSpaceName, int bytesPerRow,
                                                    int bitsPerPixel);
    // The image that data encodes; null for data that encodes none.
    static std::shared_ptr<NSBitmapImageRep> imageRepWithData(const NSData& data);
    ~NSBitmapImageRep();
    NSBitmapImageRep(const NSBitmapImageRep&) = delete;
    NSBitmapImageRep& operator=(const NSBitmapImageRep&) = delete;

    // Aligned for 32-bit words: a 32-bit image's pixels may be read as such.
    unsigned char* bitmapData() { return reinterpret_cast<unsigned char*>(mData.data()); }
    int pixelsWide() const { return mWidth; }
    int pixelsHigh() const { return mHeight; }
    int bitsPerPixel() const { return mBitsPerPixel; }
    int bytesPerRow() const { return mBytesPerRow; }

private:
    NSBitmapImageRep(int width, int height, int bytesPerRow, int bitsPerPixel);

    int mWidth;
    int mHeight;
    int mBytesPerRow;
    int mBitsPerPixel;
    std::vector<uint32_t> mData;
};

// A graphics context over an image; its port is a bitmap context over the
// image's storage, valid as long as the context.
class NSGraphicsContext {
public:
    // Null for a representation that is not 32 bits per pixel.
    static std::shared_ptr<NSGraphicsContext> graphicsContextWithBitmapImageRep(
        const std::shared_ptr<NSBitmapImageRep>& rep);
    // The calling thread's current context; null when it has none.
    static NSGraphicsContext* currentContext();
    static void saveGraphicsState();
    static void restoreGraphicsState();
    ~NSGraphicsContext();
    NSGraphicsContext(const NSGraphicsContext&) = delete;
    NSGraphicsContext& operator=(const NSGraphicsContext&) = delete;

    ::CGContext* graphicsPort() const { return mPort; }

private:
    NSGraphicsContext(std::shared_ptr<NSBitmapImageRep> rep, ::CGContext* port);

    std::shared_ptr<NSBitmapImageRep> mRep;
    ::CGContext* mPort;
};

// An image of 32-bit pixels, drawn into while the focus is locked on it; or
// an image read from a PNG file, of which its name, sizes and decoded
// pixels are kept.
class NSImage {
public:
    // An empty image when the size is not representable.
    explicit NSImage(CGSize size);
    // The PNG file's image, named by the file's name without folder and
    // extension; null (and one line on standard error) for a file that is
    // missing or no PNG image of 1 to 16384 pixels a side.
    static std::shared_ptr<NSImage> initWithContentsOfFile(const std::string& path);
    // The pixel sizes of the PNG image the bytes begin with; false when they
    // begin with none.
    static bool ReadPNGSize(const uint8_t* bytes, size_t size, int& width, int& height);
    // The pixels of the PNG image the bytes hold, 0xAARRGGBB (not
    // premultiplied), rows from the top, through libpng; false, with pixels
    // empty, for bytes that hold none or one of more than 4096 x 4096
    // pixels.
    static bool DecodePNG(const uint8_t* bytes, size_t size, std::vector<uint32_t>& pixels, int& width, int& height);
    // A PNG file's pixels at its pixel size, as DecodePNG gives them; empty
    // for an image made otherwise, too large or not decodable.
    const std::vector<uint32_t>& pngPixels() const { return mPixels; }
    int pngPixelsWide() const { return mPixelsWide; }
    int pngPixelsHigh() const { return mPixelsHigh; }
    const std::string& name() const { return mName; }
    // In points; a PNG image starts at its pixel size.
    CGSize size() const { return mSize; }
    void setSize(CGSize size) { mSize = size; }
    // Makes a context over the image current on the calling thread until
    // unlockFocus; locks nest, each ended by one unlockFocus.
    void lockFocus();
    void unlockFocus();
    // The encoded image, with as many bits per pixel as a test chose (32
    // unless told otherwise); empty for an empty image.
    NSData TIFFRepresentation() const;

private:
    NSImage() = default;

    std::shared_ptr<NSBitmapImageRep> mRep;
    std::shared_ptr<NSGraphicsContext> mFocus;
    std::string mName;
    CGSize mSize;
    std::vector<uint32_t> mPixels;
    int mPixelsWide = 0;
    int mPixelsHigh = 0;
};

// Test hooks.
void SetImageRepCreationFails(bool fails);
// 32 or 24: the bits per pixel of the images that TIFF data encode.
void SetTIFFBitsPerPixel(int bitsPerPixel);
int64_t LiveImageReps();
// The calling thread's saved graphics states.
int GraphicsStateDepth();
// Creation works again, TIFF data are 32-bit.
void ResetAppKitImages();

}  // namespace platform
