#include "graphic/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <new>

#include "graphic/BitmapContext.h"
#include "graphic/Int32.h"

namespace hx {

namespace {

const Region& EmptyClipping()
{
    static const Region gEmptyClipping;
    return gEmptyClipping;
}

Rect Clamp(const Rect& r, int width, int height)
{
    Rect c = r;
    c.left = std::max(c.left, 0);
    c.top = std::max(c.top, 0);
    c.right = std::max(std::min(c.right, width), c.left);
    c.bottom = std::max(std::min(c.bottom, height), c.top);
    return c;
}

// The C library's wide fill is its memset for 32-bit units.
void Fill(uint32_t* at, size_t n, uint32_t value)
{
    if constexpr (sizeof(wchar_t) == sizeof(uint32_t)) {
        std::wmemset(reinterpret_cast<wchar_t*>(at), static_cast<wchar_t>(value), n);
    } else {
        std::fill_n(at, n, value);
    }
}

}  // namespace

BitmapPairLock::BitmapPairLock(const Bitmap& a, const Bitmap& b)
{
    const threading::Lockable* la = &a;
    const threading::Lockable* lb = &b;
    const bool aFirst = std::less<const threading::Lockable*>()(la, lb);
    mFirst = aFirst ? la : lb;
    mSecond = la == lb ? nullptr : (aFirst ? lb : la);
    mFirst->acquire_write();
    if (mSecond) {
        mSecond->acquire_write();
    }
}

BitmapPairLock::~BitmapPairLock()
{
    if (mSecond) {
        mSecond->release();
    }
    mFirst->release();
}

Bitmap::Bitmap(int width, int height, bool hasTransparency) : m_hasTransparencyChannel(hasTransparency)
{
    threading::BasicLock<> lock(*this);
    Init(width, height);
}

Bitmap::Bitmap(int width, int height, bool hasTransparency, unsigned int colour)
    : m_hasTransparencyChannel(hasTransparency)
{
    threading::BasicLock<> lock(*this);
    Init(width, height);
    FillRect(Rect(0, 0, width, height), RGBQUAD(colour));
}

Bitmap::~Bitmap()
{
    ReleasePixels();
}

void Bitmap::ReleasePixels()
{
    delete m_context;
    m_context = nullptr;
    if (!BitmapContext::IsContextManagingPixelBuffer() && mOwnsPixels) {
        delete[] m_pixels;
    }
    m_pixels = nullptr;
    mOwnsPixels = false;
    mCapacity = 0;
}

smart_ptr::Ptr<Bitmap> Bitmap::TryCreate(int width, int height, bool hasTransparency)
{
    const size_t pixels = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    uint32_t* buffer = pixels == 0 ? nullptr : new (std::nothrow) uint32_t[pixels];
    if (pixels != 0 && !buffer) {
        return nullptr;
    }
    smart_ptr::Ptr<Bitmap> made(new Bitmap(0, 0, hasTransparency));
    threading::BasicLock<> lock(*made);
    made->InitWithPixels(buffer, width, height);
    return made;
}

smart_ptr::Ptr<Bitmap> Bitmap::TakePixelsOf(Bitmap& donor, int width, int height)
{
    const size_t pixels = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    uint32_t* buffer = nullptr;
    size_t capacity = 0;
    {
        threading::BasicLock<> lock(donor);
        if (pixels == 0 || BitmapContext::IsContextManagingPixelBuffer() || !donor.mOwnsPixels ||
            donor.mCapacity < pixels) {
            return nullptr;
        }
        buffer = donor.m_pixels;
        capacity = donor.mCapacity;
        donor.mOwnsPixels = false;
        donor.InitWithPixels(nullptr, 0, 0);
    }
    smart_ptr::Ptr<Bitmap> made(new Bitmap(0, 0, donor.m_hasTransparencyChannel));
    threading::BasicLock<> lock(*made);
    made->InitWithPixels(buffer, width, height, capacity);
    return made;
}

void Bitmap::Init(int width, int height)
{
    InitWithPixels(nullptr, width, height);
}

void Bitmap::InitWithPixels(uint32_t* owned, int width, int height, size_t capacity)
{
    ReleasePixels();
    width = std::max(width, 0);
    height = std::max(height, 0);
    m_dimension = Point(width, height);
    if (mProperties.empty()) {
        mProperties.emplace_back(Region(), Point());
    } else {
        mProperties.erase(mProperties.begin() + 1, mProperties.end());
    }
    mProperties.front().first.Reset(Rect(0, 0, width, height));
    if (width == 0 || height == 0) {
        delete[] owned;
        return;
    }
    if (!BitmapContext::IsContextManagingPixelBuffer()) {
        const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
        m_pixels = owned ? owned : new uint32_t[pixels];
        mOwnsPixels = true;
        mCapacity = owned && capacity > pixels ? capacity : pixels;
    }
    m_context = BitmapContext::CreateBitmapContext(this);
}

void Bitmap::Init_wo_Context(unsigned int* pixels, int width, int height, bool hasTransparency)
{
    // An own buffer and its context would otherwise be lost here.
    ReleasePixels();
    m_pixels = pixels;
    m_dimension = Point(std::max(width, 0), std::max(height, 0));
    m_hasTransparencyChannel = hasTransparency;
    if (mProperties.empty()) {
        mProperties.emplace_back(Region(Bounds()), Point());
    }
}

Bitmap::Property& Bitmap::Current()
{
    if (mProperties.empty()) {
        mProperties.emplace_back(Region(), Point());
    }
    return mProperties.back();
}

const Bitmap::Property& Bitmap::Current() const
{
    static const Property gNoProperty;
    return mProperties.empty() ? gNoProperty : mProperties.back();
}

void Bitmap::TranslateOrigin(const Point& d)
{
    threading::BasicLock<> lock(*this);
    // Wraps as the coordinates of rectangles and regions do, so that
    // SetOrigin lands exactly on its point from any origin.
    Point& origin = Current().second;
    origin = Point(Wrap32(int64_t{origin.x} + d.x), Wrap32(int64_t{origin.y} + d.y));
}

void Bitmap::SetOrigin(const Point& p)
{
    threading::BasicLock<> lock(*this);
    const Point origin = GetOrigin();
    TranslateOrigin(Point(Wrap32(int64_t{p.x} - origin.x), Wrap32(int64_t{p.y} - origin.y)));
}

Point Bitmap::GetOrigin() const
{
    return Current().second;
}

void Bitmap::SetClipping(const Region& r)
{
    Region& clip = Current().first;
    clip = r;
    // A clip inside the bitmap, as nearly every one is, stays as given
    // without building a region of the bounds.
    const Rect box = r.GetRgnBox();
    const Rect bounds = Bounds();
    if (!r.IsEmpty() && (box.left < bounds.left || box.top < bounds.top || box.right > bounds.right ||
                         box.bottom > bounds.bottom)) {
        clip.AssignIntersect(Region(bounds));
    }
}

const Region& Bitmap::GetClipping() const
{
    return mProperties.empty() ? EmptyClipping() : mProperties.back().first;
}

void Bitmap::DrawingArea(const Rect& r, Rectlist& out) const
{
    out.clear();
    const Point origin = GetOrigin();
    const Region& clip = GetClipping();
    if (clip.IsEmpty()) {
        // Moved wide and saturated, not wrapped: an edge at the end of the
        // range must not wrap past the other one, which would empty a
        // rectangle that covers the bitmap. The clamp below cuts it anyway.
        auto moved = [](int32_t v, int32_t d) { return Saturate32(int64_t{v} + d); };
        out.emplace_back(moved(r.left, origin.x), moved(r.top, origin.y), moved(r.right, origin.x),
                         moved(r.bottom, origin.y));
    } else {
        Region area(r);
        area.AssignIntersect(clip);
        area.OffsetRgn(origin);
        for (int i = 0; i < area.NumRects(); ++i) {
            const BOX& b = area.Boxes()[i];
            out.emplace_back(b.x1, b.y1, b.x2, b.y2);
        }
    }
    for (Rect& c : out) {
        c = Clamp(c, Width(), Height());
    }
    std::erase_if(out, [](const Rect& c) { return c.IsEmpty(); });
}

void Bitmap::FillRect(const Rect& r, RGBQUAD colour)
{
    const uint32_t value = m_hasTransparencyChannel ? colour.value : colour.value & 0x00FFFFFFu;
    const int stride = Stride();
    Rectlist area;
    DrawingArea(r, area);
    for (const Rect& c : area) {
        if (c.left == 0 && c.right == stride) {
            // whole rows lie one after the other
            Fill(m_pixels + static_cast<ptrdiff_t>(c.top) * stride, static_cast<size_t>(c.bottom - c.top) * stride,
                 value);
            continue;
        }
        for (int y = c.top; y < c.bottom; ++y) {
            Fill(m_pixels + static_cast<ptrdiff_t>(y) * stride + c.left, static_cast<size_t>(c.right - c.left), value);
        }
    }
}

void Bitmap::Plot(Point p, uint32_t colour)
{
    const Point origin = GetOrigin();
    const int64_t x = int64_t{p.x} + origin.x;
    const int64_t y = int64_t{p.y} + origin.y;
    if (x < 0 || x >= Width() || y < 0 || y >= Height()) {
        return;
    }
    const Point q(static_cast<int32_t>(x), static_cast<int32_t>(y));
    if (GetClipping().PointInRegion(q)) {
        m_pixels[static_cast<ptrdiff_t>(q.y) * Stride() + q.x] = colour;
    }
}

void Bitmap::DrawLine(const Point& a, const Point& b, unsigned int colour)
{
    threading::BasicLock<> lock(*this);
    const int64_t dx = int64_t{b.x} - a.x;
    const int64_t dy = int64_t{b.y} - a.y;
    const bool xMajor = std::llabs(dy) < std::llabs(dx);
    Point start = a;
    Point end = b;
    if (xMajor ? b.x < a.x : b.y < a.y) {
        std::swap(start, end);
    }
    // One step per pixel along the major axis; the minor coordinate is the
    // one nearest the exact line, on a tie the one nearer the start. Known
    // for each step without walking the ones before, it lets the walk take
    // only the steps that can land on the bitmap, whatever the line spans.
    const int64_t major = xMajor ? int64_t{end.x} - start.x : int64_t{end.y} - start.y;
    const int64_t minorSpan = xMajor ? int64_t{end.y} - start.y : int64_t{end.x} - start.x;
    const int64_t majorStart = xMajor ? start.x : start.y;
    const int64_t minorStart = xMajor ? start.y : start.x;
    const Point o = GetOrigin();
    const int64_t majorOrigin = xMajor ? o.x : o.y;
    const int64_t majorSize = xMajor ? Width() : Height();
    const int64_t first = std::max<int64_t>(0, -majorOrigin - majorStart);
    const int64_t last = std::min<int64_t>(major, majorSize - 1 - majorOrigin - majorStart);
    for (int64_t i = first; i <= last; ++i) {
        // round(|minorSpan| x i / major), halves down; 2^65 needs 128 bits
        const __int128 twice = __int128{2} * std::llabs(minorSpan) * i;
        const auto k = major == 0 ? 0 : static_cast<int64_t>((twice + major - 1) / (__int128{2} * major));
        const auto m = static_cast<int32_t>(majorStart + i);
        const auto n = static_cast<int32_t>(minorSpan < 0 ? minorStart - k : minorStart + k);
        Plot(xMajor ? Point(m, n) : Point(n, m), colour);
    }
}

void Bitmap::DrawRect(const Rect& r, unsigned int colour)
{
    threading::BasicLock<> lock(*this);
    // Only the stretch of each side that can land on the bitmap is walked.
    const Point o = GetOrigin();
    const int64_t x0 = std::max<int64_t>(r.left, -int64_t{o.x});
    const int64_t x1 = std::min<int64_t>(r.right, int64_t{Width()} - o.x);
    for (int64_t x = x0; x < x1; ++x) {
        Plot(Point(static_cast<int32_t>(x), r.top), colour);
        Plot(Point(static_cast<int32_t>(x), r.bottom), colour);
    }
    const int64_t y0 = std::max<int64_t>(r.top, -int64_t{o.y});
    const int64_t y1 = std::min<int64_t>(r.bottom, int64_t{Height()} - o.y);
    for (int64_t y = y0; y < y1; ++y) {
        Plot(Point(r.left, static_cast<int32_t>(y)), colour);
        Plot(Point(r.right, static_cast<int32_t>(y)), colour);
    }
}

void Bitmap::Invert(const Rect& r, bool invertTop, bool reverseBytes)
{
    if (!invertTop && !reverseBytes) {
        return;
    }
    threading::BasicLock<> lock(*this);
    const Rect c = Clamp(r, Width(), Height());
    for (int y = c.top; y < c.bottom; ++y) {
        uint32_t* row = m_pixels + static_cast<ptrdiff_t>(y) * Stride();
        for (int x = c.left; x < c.right; ++x) {
            uint32_t v = row[x];
            if (reverseBytes) {
                v = __builtin_bswap32(v);
            }
            // After the reversal the top byte sits in byte 0.
            row[x] = invertTop ? v ^ (reverseBytes ? 0x000000FFu : 0xFF000000u) : v;
        }
    }
}

void Bitmap::FlipY()
{
    const int height = Height();
    const size_t width = static_cast<size_t>(Stride());
    for (int i = 0; i < height / 2; ++i) {
        uint32_t* upper = m_pixels + static_cast<size_t>(i) * width;
        uint32_t* lower = m_pixels + static_cast<size_t>(height - 1 - i) * width;
        std::swap_ranges(upper, upper + width, lower);
    }
}

bool Bitmap::Equal(const Bitmap& other, Point& firstDifference) const
{
    threading::BasicLock<> lock(*this);
    const Rect mine = Bounds();
    if (mine != other.Bounds()) {
        return false;
    }
    const size_t count = static_cast<size_t>(mine.Width()) * static_cast<size_t>(mine.Height());
    if (count == 0 || std::memcmp(m_pixels, other.m_pixels, count * 4) == 0) {
        return true;
    }
    const auto diff = std::mismatch(m_pixels, m_pixels + count, other.m_pixels);
    const size_t k = static_cast<size_t>(diff.first - m_pixels);
    const size_t width = static_cast<size_t>(mine.Width());
    firstDifference = Point(static_cast<int32_t>(k % width), static_cast<int32_t>(mine.Height() - 1 - k / width));
    return false;
}

float Bitmap::ComputePSNR(const Bitmap& other) const
{
    threading::BasicLock<> lock(*this);
    const size_t n = static_cast<size_t>(Stride()) * static_cast<size_t>(Height());
    const size_t otherCount = static_cast<size_t>(other.Stride()) * static_cast<size_t>(other.Height());
    if (n == 0 || otherCount < n) {
        return 0;
    }
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = m_pixels[i];
        const uint32_t b = other.m_pixels[i];
        for (int c = 0; c < 3; ++c) {
            const int64_t d = int64_t((a >> (8 * c)) & 0xFF) - int64_t((b >> (8 * c)) & 0xFF);
            sum[c] += static_cast<uint64_t>(d * d);
        }
    }
    double psnr[3] = {0, 0, 0};
    int k = 0;
    for (int c = 0; c < 3; ++c) {
        const double mse = static_cast<double>(sum[c]) / static_cast<double>(n);
        if (mse != 0) {
            psnr[c] = 10.0 * std::log10(65025.0 / mse);
            ++k;
        }
    }
    // index 0 blue, 1 green, 2 red
    return k == 0 ? 0.0f : static_cast<float>((psnr[1] + (psnr[0] + psnr[2])) / k);
}

Rect Bitmap::GetDeltaBoundingRect(const Bitmap& other) const
{
    BitmapPairLock lock(*this, other);
    const int width = other.IsEmpty() ? 0 : other.Width();
    const int height = other.IsEmpty() ? 0 : other.Height();
    Rect delta(width, height, 0, 0);
    if (IsEmpty()) {
        return delta;
    }
    if (Bounds() != other.Bounds()) {
        // No pixel of the other size has a counterpart here.
        return Rect(0, 0, width, height);
    }
    const size_t w = static_cast<size_t>(width);
    for (int i = 0; i < height; ++i) {
        const uint32_t* mine = m_pixels + i * w;
        const uint32_t* theirs = other.m_pixels + i * w;
        if (std::memcmp(mine, theirs, w * 4) == 0) {
            continue;
        }
        int first = 0;
        while (mine[first] == theirs[first]) {
            ++first;
        }
        int last = width - 1;
        while (mine[last] == theirs[last]) {
            --last;
        }
        delta.left = std::min(delta.left, first);
        delta.top = std::min(delta.top, i);
        delta.right = std::max(delta.right, last + 1);
        delta.bottom = std::max(delta.bottom, i + 1);
    }
    return delta;
}

std::pair<int, RGBQUAD> Bitmap::GetMainColor(const Region& r) const
{
    threading::BasicLock<> lock(*this);
    Region area = GetClipping().IsEmpty() ? Region(Bounds()) : GetClipping();
    area.AssignIntersect(r);
    area.OffsetRgn(GetOrigin());
    // The origin may move the area off the bitmap.
    area.AssignIntersect(Region(Bounds()));
    const int64_t total = area.Area();
    const int64_t step = std::max<int64_t>((total + 255) / 256, 4);
    std::map<uint32_t, int> counts;
    int64_t e = 0;
    for (int i = 0; i < area.NumRects(); ++i) {
        const BOX& b = area.Boxes()[i];
        const int64_t rw = int64_t{b.x2} - b.x1;
        const int64_t n = rw * (int64_t{b.y2} - b.y1);
        if (n <= 0) {
            continue;
        }
        for (; e < n; e += step) {
            const int64_t x = b.x1 + e % rw;
            const int64_t y = b.y1 + e / rw;
            ++counts[m_pixels[y * Stride() + x]];
        }
        e -= n;
    }
    std::pair<int, RGBQUAD> best(0, RGBQUAD(0));
    for (const auto& [colour, count] : counts) {
        if (count > best.first) {
            best = {count, RGBQUAD(colour)};
        }
    }
    return best;
}

}  // namespace hx
