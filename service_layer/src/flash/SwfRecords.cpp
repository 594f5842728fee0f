#include "flash/SwfRecords.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "flash/SwfStreamInterface.h"

namespace flash {

namespace {

// A straight edge's NumBits field has 4 bits: deltas of up to 17 bits.
constexpr int kMaxEdgeBits = 17;
constexpr int64_t kMaxEdgeDelta = (int64_t{1} << (kMaxEdgeBits - 1)) - 1;

uint32_t Magnitude(int v)
{
    return static_cast<uint32_t>(std::abs(static_cast<int64_t>(v)));
}

// 16.16 fixed point, rounded down.
int32_t Fixed(float value)
{
    return static_cast<int32_t>(std::floor(static_cast<double>(value) * 65536.0));
}

// A pair of 16.16 values with their 5-bit bit count.
void PushFixedPair(SwfBitset& bits, float first, float second)
{
    const int32_t a = Fixed(first);
    const int32_t b = Fixed(second);
    const int n = BitLength(std::max(Magnitude(a), Magnitude(b))) + 1;
    bits.PushBits(static_cast<uint32_t>(n), 5);
    bits.PushBits(static_cast<uint32_t>(a), n);
    bits.PushBits(static_cast<uint32_t>(b), n);
}

}  // namespace

int BitLength(uint32_t v)
{
    int n = 0;
    for (; v != 0; v >>= 1) {
        ++n;
    }
    return n;
}

void SwfBitset::PushBits(uint32_t value, int n)
{
    for (int i = std::min(n, 32) - 1; i >= 0; --i) {
        if ((mBitCount & 7) == 0) {
            mBytes.push_back(0);
        }
        if ((value >> i) & 1u) {
            mBytes.back() = static_cast<uint8_t>(mBytes.back() | (0x80u >> (mBitCount & 7)));
        }
        ++mBitCount;
    }
}

void SwfBitset::AppendTo(hx::mem::MemoryAtomList& out) const
{
    if (!mBytes.empty()) {
        out.push_back(mBytes.data(), static_cast<uint32_t>(mBytes.size()));
    }
}

RECT::RECT(const hx::Rect& rect)
{
    const int64_t largest = std::max({rect.left, rect.right, rect.top, rect.bottom});
    const int64_t smallest = std::min({rect.left, rect.right, rect.top, rect.bottom});
    const int64_t reach = std::max(largest, 1 - smallest);
    const int n = BitLength(static_cast<uint32_t>(std::max<int64_t>(reach, 0))) + 1;
    PushBits(static_cast<uint32_t>(n), 5);
    for (const int32_t v : {rect.left, rect.right, rect.top, rect.bottom}) {
        PushBits(static_cast<uint32_t>(v), n);
    }
}

void MATRIX::Serialize(hx::mem::MemoryAtomList& out) const
{
    SwfBitset bits;
    bits.PushBits(mHasScale ? 1 : 0, 1);
    if (mHasScale) {
        PushFixedPair(bits, mScaleX, mScaleY);
    }
    bits.PushBits(mHasRotate ? 1 : 0, 1);
    if (mHasRotate) {
        PushFixedPair(bits, mRotateSkew0, mRotateSkew1);
    }
    const int n = mHasTranslate ? BitLength(std::max(Magnitude(mTranslateX), Magnitude(mTranslateY))) + 1 : 0;
    bits.PushBits(static_cast<uint32_t>(n), 5);
    bits.PushBits(static_cast<uint32_t>(mTranslateX), n);
    bits.PushBits(static_cast<uint32_t>(mTranslateY), n);
    bits.AppendTo(out);
}

void SHAPERECORD::StyleChange()
{
    mBits.PushBits(0, 1);
    for (const bool flag : {mNewStyles, mLineStyle, mFillStyle1, mFillStyle0, mMoveTo}) {
        mBits.PushBits(flag ? 1 : 0, 1);
    }
    if (mMoveTo) {
        const int n = BitLength(std::max(Magnitude(mMoveX), Magnitude(mMoveY))) + 1;
        mBits.PushBits(static_cast<uint32_t>(n), 5);
        mBits.PushBits(static_cast<uint32_t>(mMoveX), n);
        mBits.PushBits(static_cast<uint32_t>(mMoveY), n);
    }
    if (mFillStyle0) {
        mBits.PushBits(static_cast<uint32_t>(mFillStyle0Index), mStyleBits);
    }
    if (mFillStyle1) {
        mBits.PushBits(static_cast<uint32_t>(mFillStyle1Index), mStyleBits);
    }
    if (mLineStyle) {
        mBits.PushBits(static_cast<uint32_t>(mLineStyleIndex), mStyleBits);
    }
    mNewStyles = mLineStyle = mFillStyle0 = mFillStyle1 = mMoveTo = false;
}

void SHAPERECORD::StraightEdge(int dx, int dy)
{
    mBits.PushBits(1, 1);
    mBits.PushBits(1, 1);
    const int n = std::max(BitLength(std::max(Magnitude(dx), Magnitude(dy))) + 1, 2);
    mBits.PushBits(static_cast<uint32_t>(n - 2), 4);
    if (dx != 0 && dy == 0) {
        mBits.PushBits(0, 1);
        mBits.PushBits(0, 1);
        mBits.PushBits(static_cast<uint32_t>(dx), n);
    } else if (dx == 0) {
        mBits.PushBits(0, 1);
        mBits.PushBits(1, 1);
        mBits.PushBits(static_cast<uint32_t>(dy), n);
    } else {
        mBits.PushBits(1, 1);
        mBits.PushBits(static_cast<uint32_t>(dx), n);
        mBits.PushBits(static_cast<uint32_t>(dy), n);
    }
}

void SHAPERECORD::DrawRelative(int dx, int dy)
{
    if (mNewStyles || mLineStyle || mFillStyle0 || mFillStyle1 || mMoveTo) {
        StyleChange();
    }
    const int64_t longest = std::max(std::abs(static_cast<int64_t>(dx)), std::abs(static_cast<int64_t>(dy)));
    const int64_t pieces = std::max<int64_t>(1, (longest + kMaxEdgeDelta - 1) / kMaxEdgeDelta);
    // Pieces end on the exact points of the line, so their sum is the edge.
    int64_t doneX = 0;
    int64_t doneY = 0;
    for (int64_t i = 1; i <= pieces; ++i) {
        const int64_t toX = dx * i / pieces;
        const int64_t toY = dy * i / pieces;
        StraightEdge(static_cast<int>(toX - doneX), static_cast<int>(toY - doneY));
        doneX = toX;
        doneY = toY;
    }
}

void SHAPERECORD::AppendWithEnd(hx::mem::MemoryAtomList& out) const
{
    SwfBitset bits = mBits;
    bits.PushBits(0, 6);
    bits.AppendTo(out);
}

hx::mem::MemoryAtomList& operator<<(hx::mem::MemoryAtomList& out, const FILLSTYLEARRAY& styles)
{
    PutU8(out, static_cast<uint32_t>(styles.size()));
    for (const FILLSTYLE& style : styles) {
        PutU8(out, static_cast<uint32_t>(style.mFillType));
        if (style.mFillType >= 0x40 && style.mFillType <= 0x43) {
            PutU16(out, style.mBitmapId);
            style.mBitmapMatrix.Serialize(out);
        } else if (style.mFillType == 0x00) {
            PutU32(out, style.mColour);
        }
    }
    return out;
}

hx::mem::MemoryAtomList& operator<<(hx::mem::MemoryAtomList& out, const LINESTYLEARRAY& styles)
{
    PutU8(out, static_cast<uint32_t>(styles.size()));
    for (const LINESTYLE& style : styles) {
        PutU16(out, style.mWidth);
        PutU32(out, style.mColour);
    }
    return out;
}

hx::mem::MemoryAtomList& operator<<(hx::mem::MemoryAtomList& out, const SHAPEWITHSTYLE& shape)
{
    out << shape.mFillStyles << shape.mLineStyles;
    PutU8(out, static_cast<uint32_t>(shape.mFillBits * 16 + shape.mLineBits));
    shape.mRecords.AppendWithEnd(out);
    return out;
}

}  // namespace flash
