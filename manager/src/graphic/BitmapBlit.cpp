#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "graphic/Int32.h"
#include "graphic/PixelBlend.h"
#include "mem/MemoryAtomList.h"

namespace hx {

namespace {

enum class PixelRule { Copy, BlendByTransparency, BlendByOpacity };

// Rows of width pixels; dst and src point at the first pixel of each.
void CopyRows(uint32_t* dst, size_t dstStride, const uint32_t* src, size_t srcStride, int width, int height)
{
    // memmove: source and destination may be the same bitmap.
    const size_t bytes = static_cast<size_t>(width) * 4;
    for (int i = 0; i < height; ++i) {
        std::memmove(dst + i * dstStride, src + i * srcStride, bytes);
    }
}

// Calls fn for each box of area that lies within limit, cut to it.
template <class Fn>
void ForEachBox(const Region& area, const Rect& limit, Fn fn)
{
    for (int i = 0; i < area.NumRects(); ++i) {
        const BOX& b = area.Boxes()[i];
        const Rect c = Rect(b.x1, b.y1, b.x2, b.y2).Intersection(limit);
        if (!c.IsEmpty()) {
            fn(c);
        }
    }
}

// Offsets wrap as the coordinates of rectangles and regions do; the blits
// clip what they address to both bitmaps either way.
Point Minus(const Point& a, const Point& b)
{
    return Point(Wrap32(int64_t{a.x} - b.x), Wrap32(int64_t{a.y} - b.y));
}

Point Plus(const Point& a, const Point& b)
{
    return Point(Wrap32(int64_t{a.x} + b.x), Wrap32(int64_t{a.y} + b.y));
}

Point Negate(const Point& a)
{
    return Point(Wrap32(-int64_t{a.x}), Wrap32(-int64_t{a.y}));
}

uint32_t* At(const Bitmap& b, int x, int y)
{
    return b.m_pixels + static_cast<ptrdiff_t>(y) * b.Stride() + x;
}

void BlitRegion(Bitmap& dst, const Point& p, const Bitmap& src, const Region& r, PixelRule rule)
{
    const Point off = Minus(Plus(p, dst.GetOrigin()), r.GetRgnBox().TopLeft());
    Region area(r);
    area.OffsetRgn(off);
    if (!dst.GetClipping().IsEmpty()) {
        area.AssignIntersect(dst.GetClipping());
    }
    // Without a clip the area would otherwise reach past either bitmap.
    const Rect limit = dst.Bounds().Intersection(src.Bounds().Translate(off));
    ForEachBox(area, limit, [&](const Rect& c) {
        const int width = c.right - c.left;
        for (int y = c.top; y < c.bottom; ++y) {
            uint32_t* d = At(dst, c.left, y);
            const uint32_t* s = At(src, c.left - off.x, y - off.y);
            if (rule == PixelRule::Copy) {
                std::memmove(d, s, static_cast<size_t>(width) * 4);
            } else {
                pixel::BlendRow(d, s, width, rule == PixelRule::BlendByOpacity);
            }
        }
    });
}

// The geometry of the channel blit and ExtractAlpha: r within the clip, in
// source coordinates, each source pixel paired with its target pixel.
template <class Fn>
void ForEachPixelPair(Bitmap& dst, const Point& p, const Bitmap& src, const Region& r, Fn fn)
{
    const Point off = Minus(Plus(p, dst.GetOrigin()), r.GetRgnBox().TopLeft());
    Region area(r);
    if (!dst.GetClipping().IsEmpty()) {
        area.AssignIntersect(dst.GetClipping());
    }
    const Rect limit = src.Bounds().Intersection(dst.Bounds().Translate(Negate(off)));
    ForEachBox(area, limit, [&](const Rect& c) {
        for (int y = c.top; y < c.bottom; ++y) {
            const uint32_t* s = At(src, c.left, y);
            uint32_t* d = At(dst, c.left + off.x, y + off.y);
            for (int i = 0; i < c.right - c.left; ++i) {
                fn(d[i], s[i]);
            }
        }
    });
}

uint32_t ExtractAlphaPixel(uint32_t onWhite, uint32_t onBlack)
{
    const int greenDelta = static_cast<int>((onWhite >> 8) & 0xFF) - static_cast<int>((onBlack >> 8) & 0xFF);
    const uint32_t opacity = static_cast<uint32_t>(255 - greenDelta) & 0xFF;
    if (opacity == 255) {
        return onBlack & 0x00FFFFFFu;
    }
    if (opacity == 0) {
        return 0xFF000000u;
    }
    uint32_t out = (255 - opacity) << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
        // the colour taken back out of its premultiplication
        out |= ((((onBlack >> shift) & 0xFF) * 255 / opacity) & 0xFF) << shift;
    }
    return out;
}

bool InByteRange(uint32_t v, uint32_t low, uint32_t high)
{
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t b = (v >> shift) & 0xFF;
        if (b < ((low >> shift) & 0xFF) || b > ((high >> shift) & 0xFF)) {
            return false;
        }
    }
    return true;
}

}  // namespace

BlitSource::BlitSource(const Bitmap& target, const Bitmap& src) : mSource(&src)
{
    if (&src != &target || src.IsEmpty()) {
        return;
    }
    mPixels.assign(src.m_pixels, src.m_pixels + static_cast<size_t>(src.Width()) * static_cast<size_t>(src.Height()));
    mCopy.emplace(0, 0, false);
    mCopy->Init_wo_Context(mPixels.data(), src.Width(), src.Height(), src.m_hasTransparencyChannel);
    mSource = &*mCopy;
}

void CopyRectUnchecked(unsigned int* dst, unsigned int* src, unsigned int dstStride, unsigned int srcStride,
                       const Rect& s)
{
    if (s.IsEmpty()) {
        return;
    }
    const size_t first = static_cast<size_t>(s.top);
    CopyRows(dst + s.left + first * dstStride, dstStride, src + s.left + first * srcStride, srcStride,
             s.right - s.left, s.bottom - s.top);
}

Bitmap::Bitmap(int width, int height, const Bitmap& source)
    : m_hasTransparencyChannel(source.m_hasTransparencyChannel)
{
    threading::BasicLock<> lock(*this);
    Init(width, height);
    SetClipping(source.GetClipping());
    // Copied as they are: a blend would mix in pixels not yet initialised.
    BlitRegion(*this, Point(), source, Region(source.Bounds()), PixelRule::Copy);
}

void Bitmap::BitBlt(const Point& p, const Bitmap& src, const Region& r, bool blend)
{
    threading::BasicLock<> lock(*this);
    const PixelRule rule = !src.m_hasTransparencyChannel ? PixelRule::Copy
                           : blend                       ? PixelRule::BlendByOpacity
                                                         : PixelRule::BlendByTransparency;
    const BlitSource source(*this, src);
    BlitRegion(*this, p, *source, r, rule);
}

void Bitmap::BitBlt(const Point& p, const Bitmap& src, const Region& r, int dstShift, int srcShift)
{
    threading::BasicLock<> lock(*this);
    if (dstShift < 0 || dstShift > 24 || srcShift < 0 || srcShift > 24) {
        FullLog(LogError) << HX_LOG_POS << "channel blit with shifts " << dstShift << ", " << srcShift;
        return;
    }
    const uint32_t keep = ~(0xFFu << dstShift);
    const BlitSource source(*this, src);
    ForEachPixelPair(*this, p, *source, r, [&](uint32_t& d, uint32_t s) {
        d = (d & keep) | (((s >> srcShift) & 0xFF) << dstShift);
    });
}

void Bitmap::ExtractAlpha(const Point& p, const Bitmap& src, const Region& r)
{
    threading::BasicLock<> lock(*this);
    const BlitSource source(*this, src);
    ForEachPixelPair(*this, p, *source, r, [](uint32_t& d, uint32_t s) { d = ExtractAlphaPixel(d, s); });
}

void Bitmap::AddAlphaChannel(const Region& r, unsigned int low, unsigned int high)
{
    threading::BasicLock<> lock(*this);
    Region area(r);
    if (!GetClipping().IsEmpty()) {
        area.AssignIntersect(GetClipping());
    } else {
        // Cut to the bitmap before the move, as a clip would: a box reaching
        // an end of the range would otherwise wrap away in the move.
        const Point o = GetOrigin();
        area.AssignIntersect(Region(Rect(Saturate32(-int64_t{o.x}), Saturate32(-int64_t{o.y}),
                                         Saturate32(int64_t{Width()} - o.x), Saturate32(int64_t{Height()} - o.y))));
    }
    area.OffsetRgn(GetOrigin());
    ForEachBox(area, Bounds(), [&](const Rect& c) {
        for (int y = c.top; y < c.bottom; ++y) {
            uint32_t* row = At(*this, 0, y);
            for (int x = c.left; x < c.right; ++x) {
                const uint32_t v = row[x];
                if (!InByteRange(v, low, high)) {
                    continue;
                }
                int d = 0;
                for (int shift = 0; shift <= 16; shift += 8) {
                    d += static_cast<int>((v >> shift) & 0xFF) - static_cast<int>((low >> shift) & 0xFF);
                }
                const int f = 255 - d;
                row[x] = f >= 0 && f < 255 ? static_cast<uint32_t>(f) << 24 : 0xFF000000u;
            }
        }
    });
    m_hasTransparencyChannel = true;
}

void Bitmap::BitBltCopy(const Point& p, const Bitmap& from, const Rect& s)
{
    threading::BasicLock<> lock(*this);
    const BlitSource source(*this, from);
    const Bitmap& src = *source;
    const Point off = Minus(Plus(p, GetOrigin()), s.TopLeft());
    const Rect c = s.Intersection(src.Bounds()).Intersection(Bounds().Translate(Negate(off)));
    if (c.IsEmpty()) {
        return;
    }
    CopyRows(At(*this, c.left + off.x, c.top + off.y), static_cast<size_t>(Stride()), At(src, c.left, c.top),
             static_cast<size_t>(src.Stride()), c.right - c.left, c.bottom - c.top);
}

void Bitmap::BitBltCopyRegionEx(const Point& p, const Bitmap& from, const Region& r)
{
    threading::BasicLock<> lock(*this);
    const BlitSource source(*this, from);
    const Bitmap& src = *source;
    const Rect limit = src.Bounds().Intersection(Bounds().Translate(Negate(p)));
    ForEachBox(r, limit, [&](const Rect& c) {
        CopyRows(At(*this, c.left + p.x, c.top + p.y), static_cast<size_t>(Stride()), At(src, c.left, c.top),
                 static_cast<size_t>(src.Stride()), c.right - c.left, c.bottom - c.top);
    });
}

void Bitmap::BitBltAlpha(const Point& p, const Bitmap& from, const Rect& s)
{
    BitmapPairLock lock(*this, from);
    const BlitSource source(*this, from);
    const Bitmap& src = *source;
    const Rect c = s.Intersection(src.Bounds()).Intersection(Bounds().Translate(Negate(p)));
    if (c.IsEmpty()) {
        return;
    }
    for (int y = c.top; y < c.bottom; ++y) {
        pixel::BlendRow(At(*this, c.left + p.x, y + p.y), At(src, c.left, y), c.right - c.left, false);
    }
}

void Bitmap::CopyDelta(const Point& p, const Rect& s, const Bitmap& from)
{
    const BlitSource source(*this, from);
    const Bitmap& src = *source;
    const Point off = Minus(p, s.TopLeft());
    const Rect c = s.Intersection(src.Bounds()).Intersection(Bounds().Translate(Negate(off)));
    if (c.IsEmpty()) {
        return;
    }
    for (int y = c.bottom - 1; y >= c.top; --y) {
        const uint32_t* from = At(src, c.left, y);
        uint32_t* to = At(*this, c.left + off.x, y + off.y);
        for (int i = 0; i < c.right - c.left; ++i) {
            to[i] = ((from[i] ^ to[i]) & 0x00FFFFFFu) == 0 ? 0xFF000000u : from[i];
        }
    }
}

void Bitmap::FillTransparentRect(const Rect& r, unsigned char level, unsigned int colour)
{
    threading::BasicLock<> lock(*this);
    Rectlist area;
    DrawingArea(r, area);
    for (const Rect& c : area) {
        for (int y = c.top; y < c.bottom; ++y) {
            uint32_t* row = At(*this, 0, y);
            for (int x = c.left; x < c.right; ++x) {
                row[x] = pixel::Mix(colour, row[x], level);
            }
        }
    }
}

void Bitmap::FillTransparentRegion(const Region& r, unsigned char level, unsigned int colour)
{
    for (int i = 0; i < r.NumRects(); ++i) {
        const BOX& b = r.Boxes()[i];
        FillTransparentRect(Rect(b.x1, b.y1, b.x2, b.y2), level, colour);
    }
}

ErrorID Bitmap::BitBlt(const Rect& s, mem::MemoryAtomList& in)
{
    threading::BasicLock<> lock(*this);
    if (s.IsEmpty()) {
        return NoError;
    }
    // Sides of up to 2^32 pixels: the byte count may exceed 64 bits, the
    // row count compared with what the buffer holds never does.
    const uint64_t rowBytes = static_cast<uint64_t>(s.Width()) * 4;
    if (rowBytes > in.size() || static_cast<uint64_t>(s.Height()) > in.size() / rowBytes) {
        FullLog(LogError) << HX_LOG_POS << "pixel rectangle " << s << " needs more than the " << in.size()
                          << " bytes that remain";
        return sl_DataContentError;
    }
    const Rect c = s.Intersection(Bounds());
    for (int64_t y = s.top; y < s.bottom; ++y) {
        if (c.IsEmpty() || y < c.top || y >= c.bottom) {
            in.pop_front(static_cast<uint32_t>(rowBytes));
            continue;
        }
        in.pop_front(static_cast<uint32_t>(c.left - int64_t{s.left}) * 4);
        in.pop_front(At(*this, c.left, static_cast<int>(y)), static_cast<uint32_t>(c.right - c.left) * 4);
        in.pop_front(static_cast<uint32_t>(int64_t{s.right} - c.right) * 4);
    }
    return NoError;
}

ErrorID Bitmap::BitBlt(mem::MemoryAtomList& out, const Rect& s) const
{
    threading::BasicLock<> lock(*this);
    if (s.IsEmpty()) {
        return NoError;
    }
    const uint64_t rowBytes = static_cast<uint64_t>(s.Width()) * 4;
    const uint64_t room = UINT32_MAX - out.size();
    if (rowBytes > room || static_cast<uint64_t>(s.Height()) > room / rowBytes) {
        FullLog(LogError) << HX_LOG_POS << "pixel rectangle " << s << " does not fit a buffer holding " << out.size()
                          << " bytes";
        return hx_WrongParameter;
    }
    // Pixels outside the bitmap travel as 0.
    static const uint32_t kZeros[1024] = {};
    auto pushZeros = [&out](uint64_t pixels) {
        for (; pixels > 0; pixels -= std::min<uint64_t>(pixels, std::size(kZeros))) {
            out.push_back(kZeros, static_cast<uint32_t>(std::min<uint64_t>(pixels, std::size(kZeros)) * 4));
        }
    };
    const Rect c = s.Intersection(Bounds());
    for (int64_t y = s.top; y < s.bottom; ++y) {
        if (c.IsEmpty() || y < c.top || y >= c.bottom) {
            pushZeros(rowBytes / 4);
            continue;
        }
        pushZeros(static_cast<uint64_t>(c.left - int64_t{s.left}));
        out.push_back(At(*this, c.left, static_cast<int>(y)), static_cast<uint32_t>(c.right - c.left) * 4);
        pushZeros(static_cast<uint64_t>(int64_t{s.right} - c.right));
    }
    return NoError;
}

}  // namespace hx
