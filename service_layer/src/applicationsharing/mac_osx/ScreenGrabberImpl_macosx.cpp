#include "ScreenGrabberImpl_macosx.h"

#include <algorithm>
#include <vector>

#include <cstdio>

#include "FullLog.h"
#include "system/SystemSymbols.h"
#include "graphic/BitmapFileHeader.h"
#include "graphic/Int32.h"
#include "capture/mac_osx/CocoaWindowHelpers.h"

namespace service_layer {

namespace {

constexpr uint32_t kColourBits = 0x00FFFFFFu;

// The part of a grab of source to dest that can be done: the screen pixels
// of source inside the readable area whose places in the bitmap exist, and
// the place of the first. Each pixel keeps its offset from source's corner.
struct GrabArea {
    hx::Rect screen;
    hx::Point at;
};

GrabArea ClipGrab(const hx::Rect& source, const hx::Rect& readable, const hx::Point& dest, const hx::Bitmap& bitmap)
{
    const int64_t shiftX = int64_t{dest.x} - source.left;
    const int64_t shiftY = int64_t{dest.y} - source.top;
    const int64_t width = bitmap.IsEmpty() ? 0 : bitmap.Width();
    const int64_t height = bitmap.IsEmpty() ? 0 : bitmap.Height();
    const int64_t left = std::max({int64_t{source.left}, int64_t{readable.left}, -shiftX});
    const int64_t top = std::max({int64_t{source.top}, int64_t{readable.top}, -shiftY});
    const int64_t right = std::min({int64_t{source.right}, int64_t{readable.right}, width - shiftX});
    const int64_t bottom = std::min({int64_t{source.bottom}, int64_t{readable.bottom}, height - shiftY});
    if (left >= right || top >= bottom) {
        return GrabArea{};
    }
    return GrabArea{hx::Rect(static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                             static_cast<int32_t>(bottom)),
                    hx::Point(static_cast<int32_t>(left + shiftX), static_cast<int32_t>(top + shiftY))};
}

// The system leaves the fourth byte undefined; a defined 0 lets equal
// screens compare equal and keeps stray transparency out of the tiles.
void ClearTopBytes(hx::Bitmap& bitmap, const hx::Rect& rect)
{
    const hx::Rect r = rect.Intersection(bitmap.Bounds());
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint32_t* row = bitmap.Pixels() + static_cast<size_t>(y) * static_cast<size_t>(bitmap.Width());
        for (int32_t x = r.left; x < r.right; ++x) {
            row[x] &= kColourBits;
        }
    }
}

// Read at every grab: a mode change of the main display moves the bottom
// edge that OpenGL counts rows from.
hx::Rect MainDisplayBounds()
{
    return hx::Rect(CGDisplayBounds(CGMainDisplayID()));
}

hx::Rect RectAt(const hx::Point& at, int64_t width, int64_t height)
{
    return hx::Rect(at.x, at.y, hx::Saturate32(at.x + width), hx::Saturate32(at.y + height));
}

template <class Function>
Function LookUp(const char* name)
{
    return reinterpret_cast<Function>(platform::FindSystemSymbol(name));
}

}  // namespace

ScreenGrabberImpl::ScreenGrabberImpl()
{
    auto* createDisplayImage = LookUp<DisplayImageFunction>("CGDisplayCreateImage");
    auto* createDisplayRectImage = LookUp<DisplayRectImageFunction>("CGDisplayCreateImageForRect");
    auto* createBitmapContext = LookUp<BitmapContextFunction>("CGBitmapContextCreateWithData");
    char found[160];
    std::snprintf(found, sizeof found, "CGDisplayCreateImage functions: %p, %p, %p\n",
                  reinterpret_cast<void*>(createDisplayImage), reinterpret_cast<void*>(createDisplayRectImage),
                  reinterpret_cast<void*>(createBitmapContext));
    hx::FullLog(hx::LogInfo) << found;
    mScreenImagesAvailable = createDisplayImage && createDisplayRectImage && createBitmapContext;
    if (mScreenImagesAvailable) {
        mCreateDisplayImage = createDisplayImage;
        mCreateDisplayRectImage = createDisplayRectImage;
        mCreateBitmapContext = createBitmapContext;
        mColorSpace = CGColorSpaceCreateDeviceRGB();
    }
    hx::FullLog(hx::LogProfile) << HX_LOG_POS << "CGDisplayCreate functions available: "
                                << (mScreenImagesAvailable ? 1 : 0);
    Init();
}

ScreenGrabberImpl::~ScreenGrabberImpl()
{
    if (mContext) {
        CGLDestroyContext(mContext);
    }
    CGColorSpaceRelease(mColorSpace);
}

void ScreenGrabberImpl::Init()
{
    if (mInitialised) {
        return;
    }
    if (mScreenImagesAvailable) {
        mInitialised = true;
        return;
    }
    const CGLPixelFormatAttribute attributes[] = {
        kCGLPFAFullScreen, kCGLPFADisplayMask,
        static_cast<CGLPixelFormatAttribute>(CGDisplayIDToOpenGLDisplayMask(CGMainDisplayID())), 0};
    CGLPixelFormatObj pixelFormat = nullptr;
    GLint formats = 0;
    CGLChoosePixelFormat(attributes, &pixelFormat, &formats);
    if (!pixelFormat) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "No Fullscreen OpenGL Context support, ScreenGrabberImpl aborting...";
        return;
    }
    CGLCreateContext(pixelFormat, nullptr, &mContext);
    CGLDestroyPixelFormat(pixelFormat);
    if (!mContext) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Could not get OpenGL context, ScreenGrabberImpl aborting...";
        return;
    }
    CGLSetCurrentContext(mContext);
    CGLSetFullScreen(mContext);
    mInitialised = true;
}

void ScreenGrabberImpl::InitPixelReading(int rowLength)
{
    if (mScreenImagesAvailable || !mContext) {
        return;
    }
    CGLSetCurrentContext(mContext);
    CGLSetFullScreen(mContext);
    glReadBuffer(GL_FRONT);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
}

hx::ErrorID ScreenGrabberImpl::GrabFromScreen(hx::Bitmap& bitmap, unsigned int)
{
    if (!mInitialised) {
        return hx::sl_GeneralException;
    }
    if (mScreenImagesAvailable) {
        CGImageRef image = mCreateDisplayImage(CGMainDisplayID());
        if (!image) {
            // A display without pixels has nothing to grab.
            return MainDisplayBounds().IsEmpty() ? hx::NoError : NoImage();
        }
        mImageFailed = false;
        InsertCgImageIntoBitmap(image, hx::Point(0, 0), bitmap);
        CGImageRelease(image);
        return hx::NoError;
    }
    const hx::Rect mainDisplay = MainDisplayBounds();
    if (bitmap.Width() != mainDisplay.Width() || bitmap.Height() != mainDisplay.Height() || bitmap.IsEmpty()) {
        return GrabWithOpenGL(bitmap, hx::Point(0, 0), hx::Rect(0, 0, bitmap.Width(), bitmap.Height()));
    }
    InitPixelReading(0);
    hx::threading::BasicLock<> lock(bitmap);
    const hx::Rect whole(0, 0, mainDisplay.Width(), mainDisplay.Height());
    glReadPixels(0, 0, whole.right, whole.bottom, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bitmap.Pixels());
    FlipY(bitmap, whole);
    ClearTopBytes(bitmap, whole);
    return hx::NoError;
}

hx::ErrorID ScreenGrabberImpl::GrabFromScreen(hx::Bitmap& bitmap, const hx::Point& dest, const hx::Rect& source,
                                              unsigned int)
{
    if (!mInitialised) {
        return hx::sl_GeneralException;
    }
    return mScreenImagesAvailable ? GrabWithScreenImages(bitmap, dest, source) : GrabWithOpenGL(bitmap, dest, source);
}

hx::ErrorID ScreenGrabberImpl::GrabFromScreen(hx::Bitmap& bitmap, const hx::Region& region, unsigned int flags)
{
    const hx::Rect box = region.GetRgnBox();
    return GrabFromScreen(bitmap, box.TopLeft(), box, flags);
}

hx::ErrorID ScreenGrabberImpl::GrabWithScreenImages(hx::Bitmap& bitmap, const hx::Point& dest, const hx::Rect& source)
{
    const CGDirectDisplayID display = CGMainDisplayID();
    const hx::Rect mainDisplay(CGDisplayBounds(display));
    const GrabArea area = ClipGrab(source, mainDisplay, dest, bitmap);
    if (area.screen.IsEmpty()) {
        return hx::NoError;
    }
    // The display's own coordinates start at its top-left corner.
    const hx::Rect onDisplay = area.screen.Translate(hx::Point(-mainDisplay.left, -mainDisplay.top));
    CGImageRef image = mCreateDisplayRectImage(display, hx::Rect::ConvertToCGRect(onDisplay));
    if (!image) {
        return NoImage();
    }
    mImageFailed = false;
    InsertCgImageIntoBitmap(image, area.at, bitmap);
    CGImageRelease(image);
    return hx::NoError;
}

// The window server makes no image of a display that sleeps: the bitmap
// keeps what it held, which is no picture of the screen now. Polling goes on
// meanwhile, so only the first failure after an image is logged.
hx::ErrorID ScreenGrabberImpl::NoImage()
{
    if (!mImageFailed) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no image of the main display: nothing grabbed";
    }
    mImageFailed = true;
    return hx::sl_GeneralException;
}

hx::ErrorID ScreenGrabberImpl::GrabWithOpenGL(hx::Bitmap& bitmap, const hx::Point& dest, const hx::Rect& source)
{
    InitPixelReading(bitmap.IsEmpty() ? 0 : bitmap.Width());
    const hx::Rect mainDisplay = MainDisplayBounds();
    const GrabArea area = ClipGrab(source, mainDisplay, dest, bitmap);
    if (area.screen.IsEmpty()) {
        return hx::NoError;
    }
    const int32_t width = area.screen.Width();
    const int32_t height = area.screen.Height();
    const hx::Rect target = RectAt(area.at, width, height);
    hx::threading::BasicLock<> lock(bitmap);
    // OpenGL counts rows upwards from the display's bottom edge.
    glReadPixels(area.screen.left - mainDisplay.left, mainDisplay.bottom - area.screen.bottom, width, height,
                 GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 bitmap.Pixels() + static_cast<size_t>(area.at.y) * static_cast<size_t>(bitmap.Width()) + area.at.x);
    FlipY(bitmap, target);
    ClearTopBytes(bitmap, target);
    return hx::NoError;
}

ScreenView ScreenGrabberImpl::ViewScreen(const hx::Rect& source)
{
    if (!mInitialised || !mScreenImagesAvailable) {
        return ScreenView();
    }
    const CGDirectDisplayID display = CGMainDisplayID();
    const hx::Rect mainDisplay(CGDisplayBounds(display));
    const hx::Rect area = source.Intersection(mainDisplay);
    if (area.IsEmpty()) {
        return ScreenView();
    }
    CGImageRef image = mCreateDisplayRectImage(
        display, hx::Rect::ConvertToCGRect(area.Translate(hx::Point(-mainDisplay.left, -mainDisplay.top))));
    if (!image) {
        return ScreenView();
    }
    mImageFailed = false;
    // Only pixels laid out as a grab writes them can be compared in place.
    const size_t rowBytes = CGImageGetBytesPerRow(image);
    const bool usable = CGImageGetBitsPerPixel(image) == 32 &&
                        (CGImageGetBitmapInfo(image) & kCGBitmapByteOrderMask) == kCGBitmapByteOrder32Little &&
                        CGImageGetWidth(image) == static_cast<size_t>(area.Width()) &&
                        CGImageGetHeight(image) == static_cast<size_t>(area.Height()) && rowBytes % 4 == 0 &&
                        rowBytes / 4 >= static_cast<size_t>(area.Width());
    CFDataRef data = usable ? CGDataProviderCopyData(CGImageGetDataProvider(image)) : nullptr;
    CGImageRelease(image);
    const size_t needed = (static_cast<size_t>(area.Height()) - 1) * rowBytes + static_cast<size_t>(area.Width()) * 4;
    if (!data || CFDataGetLength(data) < 0 || static_cast<size_t>(CFDataGetLength(data)) < needed) {
        CFRelease(data);
        return ScreenView();
    }
    return ScreenView(area, reinterpret_cast<const uint32_t*>(CFDataGetBytePtr(data)), rowBytes / 4,
                      ScreenView::Keeper(data, &CFRelease));
}

void ScreenGrabberImpl::InsertCgImageIntoBitmap(CGImage* image, const hx::Point& point, hx::Bitmap& bitmap)
{
    if (!mCreateBitmapContext) {
        return;
    }
    const int width = bitmap.IsEmpty() ? 0 : bitmap.Width();
    const int height = bitmap.IsEmpty() ? 0 : bitmap.Height();
    CGContextRef context = mCreateBitmapContext(bitmap.Pixels(), static_cast<size_t>(width),
                                                static_cast<size_t>(height), 8, static_cast<size_t>(width) * 4,
                                                mColorSpace, kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little,
                                                nullptr, nullptr);
    const auto imageWidth = static_cast<int64_t>(CGImageGetWidth(image));
    const auto imageHeight = static_cast<int64_t>(CGImageGetHeight(image));
    // CoreGraphics counts rows upwards from the context's bottom edge.
    CGContextDrawImage(context,
                       CGRectMake(static_cast<CGFloat>(point.x), static_cast<CGFloat>(height - imageHeight - point.y),
                                  static_cast<CGFloat>(imageWidth), static_cast<CGFloat>(imageHeight)),
                       image);
    CGContextRelease(context);
    ClearTopBytes(bitmap, RectAt(point, imageWidth, imageHeight));
}

void ScreenGrabberImpl::FlipY(hx::Bitmap& bitmap, const hx::Rect& rect)
{
    // A single row, as every line scan reads, stays as it is.
    if (rect.Height() < 2 || rect.Intersection(bitmap.Bounds()) != rect) {
        return;
    }
    const auto stride = static_cast<size_t>(bitmap.Width());
    const auto width = static_cast<size_t>(rect.Width());
    std::vector<uint32_t> temporary(width);
    uint32_t* const first = bitmap.Pixels() + static_cast<size_t>(rect.left);
    for (int32_t i = 0; i < rect.Height() / 2; ++i) {
        uint32_t* upper = first + static_cast<size_t>(rect.top + i) * stride;
        uint32_t* lower = first + static_cast<size_t>(rect.bottom - 1 - i) * stride;
        std::copy_n(upper, width, temporary.data());
        std::copy_n(lower, width, upper);
        std::copy_n(temporary.data(), width, lower);
    }
}

hx::ErrorID ScreenGrabberImpl::GrabFromWindow(hx::Bitmap& bitmap, const hx::Point& dest, unsigned int windowId,
                                              const hx::Point& source, const hx::Region& region)
{
    if (!mInitialised) {
        return hx::sl_GeneralException;
    }
    int width = 0;
    int height = 0;
    const int sizeResult = GetWindowSize(windowId, &width, &height);
    if (sizeResult != 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "GetWindowSize returned an error = " << sizeResult;
        return hx::sl_GeneralException;
    }
    if (width > hx::kMaxDimension || height > hx::kMaxDimension) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "window " << windowId << " of " << width << " x " << height
                                  << " pixels is larger than a screen";
        return hx::sl_GeneralException;
    }
    // One more column and row: the size was truncated, the room the picture
    // asks for counts the window's fractional size.
    std::vector<unsigned int> picture((static_cast<size_t>(std::max(width, 0)) + 1) *
                                      (static_cast<size_t>(std::max(height, 0)) + 1));
    int capturedWidth = 0;
    int capturedHeight = 0;
    const int grabResult = GrabWindowContentUnfiltered(windowId, picture.data(), static_cast<int>(picture.size() * 4),
                                                       &capturedWidth, &capturedHeight);
    if (grabResult != 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "GrabWindowContentUnfiltered returned error =" << grabResult
                                  << ", wid=" << windowId;
        return hx::sl_GeneralException;
    }
    // The picture's fourth byte is the window's alpha, not a pixel's colour.
    for (unsigned int& pixel : picture) {
        pixel &= kColourBits;
    }
    const hx::Rect box = region.GetRgnBox();
    const int64_t copyWidth = int64_t{box.Width()} + std::max<int64_t>(int64_t{box.left} - source.x, 0);
    const int64_t copyHeight = int64_t{box.Height()} + std::max<int64_t>(int64_t{box.top} - source.y, 0);
    hx::threading::BasicLock<> lock(bitmap);
    CopyPixelData(picture.data(), bitmap.Pixels(), capturedWidth, capturedHeight, source.x, source.y,
                  bitmap.IsEmpty() ? 0 : bitmap.Width(), bitmap.IsEmpty() ? 0 : bitmap.Height(), dest.x, dest.y,
                  hx::Saturate32(copyWidth), hx::Saturate32(copyHeight));
    return hx::NoError;
}

}  // namespace service_layer
