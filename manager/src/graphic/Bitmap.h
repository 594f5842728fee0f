#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"

namespace hx::mem {
class MemoryAtomList;
}

namespace hx {

class BitmapContext;

// The image type of the system: width x height 32-bit pixels, row after row
// from the top, with a stack of (clip region, origin) entries and a flag that
// says whether the top byte is transparency (0 opaque, 255 transparent).
// Any thread. Bitmaps shared between threads are guarded by their own
// recursive lock: the operations documented as locking take it themselves,
// the others run under a lock their caller holds. Operations on two bitmaps
// take both locks in address order.
class Bitmap : public virtual smart_ptr::Obj, public virtual threading::Lockable {
public:
    using Property = std::pair<Region, Point>;

    // Pixels not initialised.
    Bitmap(int width, int height, bool hasTransparency);
    // Filled with colour (its top byte cleared without transparency).
    Bitmap(int width, int height, bool hasTransparency, unsigned int colour);
    // Part of source: its pixels from (0, 0) as far as both reach, within
    // source's clip region.
    Bitmap(int width, int height, const Bitmap& source);
    // Loaded from a BMP or JPEG file; empty (0 x 0) when the load fails.
    Bitmap(const std::string& path, int widthStep, int heightStep, bool invertAlpha);
    // A colour image whose top bytes come from the red bytes of a BMP mask.
    Bitmap(const std::string& colourPath, const std::string& alphaPath, int widthStep, int heightStep,
           bool invertAlpha);
    ~Bitmap() override;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    // Pixels not initialised; null, where the constructor would throw, when
    // the pixels cannot be had.
    static smart_ptr::Ptr<Bitmap> TryCreate(int width, int height, bool hasTransparency);
    // A bitmap of that size on donor's own pixel buffer, which must hold
    // it: no allocation, and the pixels as donor left them. Donor is left
    // empty (0 x 0). Null when donor's own buffer does not hold the size.
    // Locks donor.
    static smart_ptr::Ptr<Bitmap> TakePixelsOf(Bitmap& donor, int width, int height);
    // Pixels the bitmap's own buffer holds; 0 without one of its own.
    size_t Capacity() const { return mOwnsPixels ? mCapacity : 0; }

    // New size: pixels reallocated (not initialised), the stack reduced to its
    // first entry, whose clip becomes the whole bitmap. Negative sizes count
    // as 0. No lock.
    void Init(int width, int height);
    // Uses the caller's pixels, which stay the caller's; no context. No lock.
    void Init_wo_Context(unsigned int* pixels, int width, int height, bool hasTransparency);

    int Width() const { return m_dimension.x; }
    int Height() const { return m_dimension.y; }
    bool IsEmpty() const { return m_dimension.x <= 0 || m_dimension.y <= 0; }
    Rect Bounds() const { return IsEmpty() ? Rect() : Rect(0, 0, m_dimension.x, m_dimension.y); }
    // Pixels from one row to the next; 0 for an empty bitmap.
    int Stride() const { return IsEmpty() ? 0 : m_dimension.x; }
    uint32_t* Pixels() const { return m_pixels; }
    bool OwnsPixels() const { return mOwnsPixels; }

    // Clip and origin of the current (last) stack entry.
    void TranslateOrigin(const Point& d);  // locks
    void SetOrigin(const Point& p);        // locks
    Point GetOrigin() const;
    // Clip = r within the bitmap. No lock.
    void SetClipping(const Region& r);
    const Region& GetClipping() const;

    // Unchecked: p must lie inside the bitmap.
    RGBQUAD GetPixel(Point p) const { return RGBQUAD(m_pixels[static_cast<ptrdiff_t>(p.y) * Stride() + p.x]); }
    // Fills r within the clip, moved by the origin, within the bitmap. No lock.
    void FillRect(const Rect& r, RGBQUAD colour);
    // Both ends included; clipped, moved by the origin. Locks.
    void DrawLine(const Point& a, const Point& b, unsigned int colour);
    // The outline on rows top and bottom and columns left and right; costs
    // the bitmap's size at most, whatever r spans. Locks.
    void DrawRect(const Rect& r, unsigned int colour);
    // r within the bitmap: 255 - top byte, and/or the byte order reversed.
    // Locks when a flag is set.
    void Invert(const Rect& r, bool invertTop, bool reverseBytes);
    // Reverses the order of the rows. No lock.
    void FlipY();
    // Same size and pixels. On a difference, firstDifference = the column and
    // the row counted from the bottom of the first differing pixel. Locks this.
    bool Equal(const Bitmap& other, Point& firstDifference) const;
    // Mean of the per-channel PSNR of red, green and blue in dB; 0 when
    // identical or when other is smaller. Locks this.
    float ComputePSNR(const Bitmap& other) const;
    // The bounding box of the pixels that differ from other's; (W, H, 0, 0)
    // for none, where W x H is other's size. Locks both.
    Rect GetDeltaBoundingRect(const Bitmap& other) const;
    // The most frequent colour of about 256 samples of r within the clip,
    // and its sample count. Locks.
    std::pair<int, RGBQUAD> GetMainColor(const Region& r) const;

    // Blits: this bitmap is the destination. Areas are clipped to both
    // bitmaps. Each locks this bitmap; BitBltAlpha locks the source too.

    // r (source coordinates) to p + origin: copies a source without
    // transparency, else blends by the source's top byte, read as
    // transparency, or as opacity when blend. Clip applies at the target.
    void BitBlt(const Point& p, const Bitmap& src, const Region& r, bool blend);
    // Copies the source byte at bit srcShift into the byte at bit dstShift.
    // Clip applies to r.
    void BitBlt(const Point& p, const Bitmap& src, const Region& r, int dstShift, int srcShift);
    // This bitmap holds a drawing on white, src the same on black: this
    // becomes src's colours with the transparency that the two imply.
    void ExtractAlpha(const Point& p, const Bitmap& src, const Region& r);
    // Pixels whose four bytes lie between low's and high's become transparent
    // by their distance from low; sets the transparency flag.
    void AddAlphaChannel(const Region& r, unsigned int low, unsigned int high);
    // Copies s to p + origin; no clip.
    void BitBltCopy(const Point& p, const Bitmap& src, const Rect& s);
    // Copies r to the same place moved by p; no origin, no clip.
    void BitBltCopyRegionEx(const Point& p, const Bitmap& src, const Region& r);
    // Blends s, by its top bytes as transparency, onto s moved by p.
    void BitBltAlpha(const Point& p, const Bitmap& src, const Rect& s);
    // Pixels of s whose colour equals the target's become 0xFF000000, the
    // others are copied. No lock.
    void CopyDelta(const Point& p, const Rect& s, const Bitmap& src);
    // Mixes colour into r (clip, origin) at level / 256.
    void FillTransparentRect(const Rect& r, unsigned char level, unsigned int colour);
    void FillTransparentRegion(const Region& r, unsigned char level, unsigned int colour);
    // The rows of s in raw pixel coordinates from / to a buffer, 4 bytes a
    // pixel. The reader refuses a buffer shorter than s (sl_DataContentError,
    // nothing taken), the writer a rectangle whose bytes the buffer's 32-bit
    // size cannot count (hx_WrongParameter, nothing written); pixels outside
    // the bitmap are skipped when reading and written as 0 when writing.
    ErrorID BitBlt(const Rect& s, mem::MemoryAtomList& in);
    ErrorID BitBlt(mem::MemoryAtomList& out, const Rect& s) const;

    // Files; each locks. A failed load leaves the bitmap as it was.
    ErrorID SaveBMPFile(const std::string& path) const;
    ErrorID LoadBMPFile(const std::string& path, int widthStep, int heightStep, bool invertAlpha);
    ErrorID SaveJPGFile(const std::string& path) const;
    ErrorID LoadJPGFile(const std::string& path);
    // BMP or JPEG by the path's ending; other endings are tried as BMP.
    ErrorID LoadFile(const std::string& path, int widthStep, int heightStep, bool invertAlpha);

    Point m_dimension;
    // Kept for users; no operation here reads or writes it.
    RGBQUAD m_defaultColor;
    bool m_hasTransparencyChannel = false;
    std::vector<Property> mProperties;
    uint32_t* m_pixels = nullptr;
    BitmapContext* m_context = nullptr;

private:
    // Init with a buffer the bitmap takes over (or allocates when null);
    // capacity, when given, is the pixels the buffer holds (at least the size).
    void InitWithPixels(uint32_t* owned, int width, int height, size_t capacity = 0);
    void ReleasePixels();
    Property& Current();
    const Property& Current() const;
    // The drawing area of r: within the clip, moved by the origin, clamped.
    void DrawingArea(const Rect& r, Rectlist& out) const;
    // Plots q = p + origin when inside clip and bitmap.
    void Plot(Point p, uint32_t colour);

    bool mOwnsPixels = false;
    size_t mCapacity = 0;
};

// Holds the locks of two bitmaps, taken in address order (one lock when
// both are the same bitmap).
class BitmapPairLock {
public:
    BitmapPairLock(const Bitmap& a, const Bitmap& b);
    ~BitmapPairLock();
    BitmapPairLock(const BitmapPairLock&) = delete;
    BitmapPairLock& operator=(const BitmapPairLock&) = delete;

private:
    const threading::Lockable* mFirst;
    const threading::Lockable* mSecond;
};

// The source of a copy into target: src itself, or a copy of its pixels
// where src is target, so that a copy onto overlapping pixels never reads
// what it has already written (as it would when moving pixels down or to
// the right). Made and used under target's lock.
class BlitSource {
public:
    BlitSource(const Bitmap& target, const Bitmap& src);
    BlitSource(const BlitSource&) = delete;
    BlitSource& operator=(const BlitSource&) = delete;
    const Bitmap& operator*() const { return *mSource; }

private:
    const Bitmap* mSource;
    std::vector<uint32_t> mPixels;
    std::optional<Bitmap> mCopy;
};

// Copies rectangle s between two pixel buffers of the given strides (in
// pixels), at the same coordinates in both. Unchecked.
void CopyRectUnchecked(unsigned int* dst, unsigned int* src, unsigned int dstStride, unsigned int srcStride,
                       const Rect& s);

}  // namespace hx
