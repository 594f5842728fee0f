#include "graphic/mac_osx/BitmapContext_macosx.h"

#include "graphic/Bitmap.h"

namespace hx {

BitmapContext* BitmapContext::CreateBitmapContext(Bitmap* bitmap)
{
    return new macosx::BitmapContext_macosx(bitmap);
}

namespace macosx {

CGColorSpace* gColorSpace = nullptr;

BitmapContext_macosx::BitmapContext_macosx(Bitmap* bitmap)
{
    CGColorSpaceRef space = gColorSpace;
    const bool ownSpace = space == nullptr;
    if (ownSpace) {
        space = CGColorSpaceCreateWithName(kCGColorSpaceGenericRGB);
    }
    const bool hasPixels = bitmap->m_dimension.x > 0 && bitmap->m_dimension.y > 0;
    const size_t width = hasPixels ? static_cast<size_t>(bitmap->m_dimension.x) : 0;
    const size_t height = hasPixels ? static_cast<size_t>(bitmap->m_dimension.y) : 0;
    m_cgContext = CGBitmapContextCreate(bitmap->m_pixels, width, height, 8, width * 4, space, kBitmapInfo);
    if (ownSpace) {
        CFRelease(space);
    }
}

BitmapContext_macosx::~BitmapContext_macosx()
{
    if (m_cgContext) {
        CFRelease(m_cgContext);
    }
}

void BitmapContext_macosx::SetColorSpace(CGColorSpace* space)
{
    gColorSpace = space;
    CGColorSpaceRetain(space);
}

CGColorSpace* BitmapContext_macosx::GetColorSpace()
{
    return gColorSpace;
}

}  // namespace macosx
}  // namespace hx
