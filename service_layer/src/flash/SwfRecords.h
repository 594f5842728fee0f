#pragma once

// The bit-packed records of SWF shapes: the bit writer, rectangles,
// matrices, fill and line styles and shape records.

#include <cstdint>
#include <vector>

#include "graphic/Rect.h"
#include "mem/MemoryAtomList.h"

namespace flash {

// Number of binary digits of v (0 for 0).
int BitLength(uint32_t v);

// Bits written most significant first; the last byte is zero-filled.
class SwfBitset {
public:
    // The low n bits of value (n <= 0: none, at most 32); signed values go
    // in as their two's-complement low bits.
    void PushBits(uint32_t value, int n);
    int BitCount() const { return mBitCount; }
    const std::vector<uint8_t>& Bytes() const { return mBytes; }
    void AppendTo(hx::mem::MemoryAtomList& out) const;

private:
    int mBitCount = 0;
    std::vector<uint8_t> mBytes;
};

// Xmin = left, Xmax = right, Ymin = top, Ymax = bottom, with the fewest bits
// that hold them all.
class RECT : public SwfBitset {
public:
    explicit RECT(const hx::Rect& rect);
};

class MATRIX {
public:
    void Serialize(hx::mem::MemoryAtomList& out) const;

    bool mHasScale = false;
    bool mHasRotate = false;
    bool mHasTranslate = false;
    float mScaleX = 1.0f;
    float mScaleY = 1.0f;
    float mRotateSkew0 = 0.0f;
    float mRotateSkew1 = 0.0f;
    int mTranslateX = 0;
    int mTranslateY = 0;
};

struct FILLSTYLE {
    int mFillType = 0x00;    // 0x00 solid, 0x40 to 0x43 bitmap fills
    uint32_t mColour = 0;    // solid fills: red in the low byte, then green, blue, alpha
    uint16_t mBitmapId = 0;  // bitmap fills
    MATRIX mBitmapMatrix;
};

struct LINESTYLE {
    uint16_t mWidth = 0;  // twips
    uint32_t mColour = 0;
};

using FILLSTYLEARRAY = std::vector<FILLSTYLE>;
using LINESTYLEARRAY = std::vector<LINESTYLE>;

// A shape's records: style changes are pending until the next edge.
class SHAPERECORD {
public:
    // An edge by (dx, dy) twips, after a style-change record when any
    // style or move is pending. An edge too long for one record's bit
    // count goes in as several in a line.
    void DrawRelative(int dx, int dy);
    // The record bytes after an end record.
    void AppendWithEnd(hx::mem::MemoryAtomList& out) const;

    bool mNewStyles = false;
    bool mLineStyle = false;
    bool mFillStyle0 = false;
    bool mFillStyle1 = false;
    bool mMoveTo = false;
    int mMoveX = 0;
    int mMoveY = 0;
    int mFillStyle0Index = 0;
    int mFillStyle1Index = 0;
    int mLineStyleIndex = 0;
    int mStyleBits = 0;
    SwfBitset mBits;

private:
    void StyleChange();
    void StraightEdge(int dx, int dy);
};

struct SHAPEWITHSTYLE {
    FILLSTYLEARRAY mFillStyles;
    LINESTYLEARRAY mLineStyles;
    int mFillBits = 0;
    int mLineBits = 0;
    SHAPERECORD mRecords;
};

hx::mem::MemoryAtomList& operator<<(hx::mem::MemoryAtomList& out, const FILLSTYLEARRAY& styles);
hx::mem::MemoryAtomList& operator<<(hx::mem::MemoryAtomList& out, const LINESTYLEARRAY& styles);
hx::mem::MemoryAtomList& operator<<(hx::mem::MemoryAtomList& out, const SHAPEWITHSTYLE& shape);

}  // namespace flash
