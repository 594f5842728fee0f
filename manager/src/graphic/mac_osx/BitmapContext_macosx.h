#pragma once

#include "coregraphics/CoreGraphics.h"
#include "graphic/BitmapContext.h"

namespace hx::macosx {

// A CoreGraphics bitmap context that draws straight into the bitmap's pixels
// (blue, green, red, premultiplied alpha in memory). The colour space set by
// SetColorSpace is a plain process-wide value: set it before contexts are
// made on other threads.
class BitmapContext_macosx : public BitmapContext {
public:
    explicit BitmapContext_macosx(Bitmap* bitmap);
    ~BitmapContext_macosx() override;
    BitmapContext_macosx(const BitmapContext_macosx&) = delete;
    BitmapContext_macosx& operator=(const BitmapContext_macosx&) = delete;

    // Null when the platform refused the parameters.
    CGContextRef GetContext() const { return m_cgContext; }

    // Later contexts use space; one reference is kept for the process.
    static void SetColorSpace(CGColorSpace* space);
    static CGColorSpace* GetColorSpace();

    static constexpr CGBitmapInfo kBitmapInfo = kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little;

private:
    CGContextRef m_cgContext = nullptr;
};

// Null until SetColorSpace; new contexts then use it instead of their own.
extern CGColorSpace* gColorSpace;

}  // namespace hx::macosx
