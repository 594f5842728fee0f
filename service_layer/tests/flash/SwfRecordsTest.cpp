// The bit-packed records: rectangles, matrices, edges, styles, placement
// and the bitmap rectangle shape, against their known bytes.
#include <gtest/gtest.h>

#include <random>

#include "FlashTestSupport.h"
#include "flash/SwfPlaceObject3.h"
#include "flash/SwfRecords.h"
#include "flash/SwfTileShape.h"

namespace swf_records_test {

using namespace flash;
using namespace flash::test;
using Bytes = flash::test::Bytes;

// Reads bits most significant first, as the SWF records hold them.
class BitReader {
public:
    explicit BitReader(const Bytes& bytes, size_t at = 0) : mBytes(bytes), mBit(at * 8) {}
    uint32_t U(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++mBit) {
            v = v << 1 | ((mBytes.at(mBit / 8) >> (7 - mBit % 8)) & 1u);
        }
        return v;
    }
    int32_t S(int n)
    {
        uint32_t v = U(n);
        if (n > 0 && n < 32 && ((v >> (n - 1)) & 1u)) {
            v |= ~0u << n;
        }
        return static_cast<int32_t>(v);
    }
    size_t ByteOffset() const { return (mBit + 7) / 8; }

private:
    const Bytes& mBytes;
    size_t mBit;
};

Bytes RectBytes(const hx::Rect& r)
{
    hx::mem::MemoryAtomList out;
    RECT(r).AppendTo(out);
    return BytesOf(out);
}

TEST(SwfRecordsTest, FrameOf1024By768TwipsPacksInSixteenBits)
{
    EXPECT_EQ(RectBytes(hx::Rect(0, 0, 20480, 15360)),
              (Bytes{0x80, 0x00, 0x02, 0x80, 0x00, 0x00, 0x01, 0xE0, 0x00}));
}

TEST(SwfRecordsTest, RectanglesReadBackWithTheFewestBits)
{
    std::mt19937 rng(56);
    for (int round = 0; round < 500; ++round) {
        const auto coordinate = [&] { return static_cast<int32_t>(rng() % 655361) - 327680; };
        const hx::Rect r(coordinate(), coordinate(), coordinate(), coordinate());
        const Bytes bytes = RectBytes(r);
        BitReader in(bytes);
        const int n = static_cast<int>(in.U(5));
        EXPECT_EQ(in.S(n), r.left);
        EXPECT_EQ(in.S(n), r.right);
        EXPECT_EQ(in.S(n), r.top);
        EXPECT_EQ(in.S(n), r.bottom);
        EXPECT_EQ(bytes.size(), static_cast<size_t>((5 + 4 * n + 7) / 8));
        bool fitsSmaller = true;
        for (const int32_t v : {r.left, r.right, r.top, r.bottom}) {
            fitsSmaller = fitsSmaller && v >= -(1 << (n - 2)) && v < (1 << (n - 2));
        }
        EXPECT_FALSE(fitsSmaller) << "one bit fewer would do for " << r.left << " " << r.right;
    }
}

TEST(SwfRecordsTest, BitmapFillMatrixOfScaleTwentyIsSevenBytes)
{
    MATRIX m;
    m.mHasScale = true;
    m.mScaleX = 20.0f;
    m.mScaleY = 20.0f;
    hx::mem::MemoryAtomList out;
    m.Serialize(out);
    EXPECT_EQ(BytesOf(out), (Bytes{0xD9, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00}));
}

TEST(SwfRecordsTest, MatrixWithRotationAndTranslationReadsBack)
{
    MATRIX m;
    m.mHasScale = true;
    m.mScaleX = 1.5f;
    m.mScaleY = -0.25f;
    m.mHasRotate = true;
    m.mRotateSkew0 = 0.5f;
    m.mRotateSkew1 = -2.0f;
    m.mHasTranslate = true;
    m.mTranslateX = -300;
    m.mTranslateY = 70000;
    hx::mem::MemoryAtomList out;
    m.Serialize(out);
    const Bytes bytes = BytesOf(out);
    BitReader in(bytes);
    ASSERT_EQ(in.U(1), 1u);
    int n = static_cast<int>(in.U(5));
    EXPECT_EQ(in.S(n), 98304);
    EXPECT_EQ(in.S(n), -16384);
    ASSERT_EQ(in.U(1), 1u);
    n = static_cast<int>(in.U(5));
    EXPECT_EQ(in.S(n), 32768);
    EXPECT_EQ(in.S(n), -131072);
    n = static_cast<int>(in.U(5));
    EXPECT_EQ(n, 18);
    EXPECT_EQ(in.S(n), -300);
    EXPECT_EQ(in.S(n), 70000);
}

TEST(SwfRecordsTest, EdgesTakeTheFormTheirDeltasNeed)
{
    const struct {
        int dx, dy;
        std::vector<std::pair<uint32_t, int>> fields;  // value, bits
    } cases[] = {
        {0, 0, {{3, 2}, {0, 4}, {0, 1}, {1, 1}, {0, 2}}},
        {5, 0, {{3, 2}, {2, 4}, {0, 1}, {0, 1}, {5, 4}}},
        {0, -5, {{3, 2}, {2, 4}, {0, 1}, {1, 1}, {0xB, 4}}},
        {3, -1, {{3, 2}, {1, 4}, {1, 1}, {3, 3}, {7, 3}}},
    };
    for (const auto& c : cases) {
        SHAPERECORD record;
        record.DrawRelative(c.dx, c.dy);
        SwfBitset expected;
        for (const auto& [value, bits] : c.fields) {
            expected.PushBits(value, bits);
        }
        EXPECT_EQ(record.mBits.Bytes(), expected.Bytes()) << c.dx << ", " << c.dy;
        EXPECT_EQ(record.mBits.BitCount(), expected.BitCount()) << c.dx << ", " << c.dy;
    }
}

// Reads straight edges until the end record; their sum.
std::pair<int64_t, int64_t> SumOfEdges(const SwfBitset& bits, int* count)
{
    Bytes bytes = bits.Bytes();
    bytes.push_back(0);
    BitReader in(bytes);
    int64_t x = 0;
    int64_t y = 0;
    *count = 0;
    while (in.U(1) == 1) {
        EXPECT_EQ(in.U(1), 1u);
        const int n = static_cast<int>(in.U(4)) + 2;
        if (in.U(1) == 1) {
            x += in.S(n);
            y += in.S(n);
        } else if (in.U(1) == 1) {
            y += in.S(n);
        } else {
            x += in.S(n);
        }
        ++*count;
    }
    return {x, y};
}

TEST(SwfRecordsTest, EdgeLongerThanOneRecordHoldsIsSplitInALine)
{
    const struct {
        int dx, dy, pieces;
    } cases[] = {
        {65535, 0, 1}, {65540, 0, 2}, {0, -3277 * 20, 2}, {327680, 0, 6}, {-200000, 150000, 4},
    };
    for (const auto& c : cases) {
        SHAPERECORD record;
        record.DrawRelative(c.dx, c.dy);
        int count = 0;
        const auto [x, y] = SumOfEdges(record.mBits, &count);
        EXPECT_EQ(x, c.dx);
        EXPECT_EQ(y, c.dy);
        EXPECT_EQ(count, c.pieces) << c.dx << ", " << c.dy;
    }
}

TEST(SwfRecordsTest, PlaceObject3WithNameAndCharacter)
{
    SwfPlaceObject3::SwfPlaceObject3Data place;
    place.mHasName = true;
    place.mHasCharacter = true;
    place.mDepth = 3;
    place.mCharacterId = 26;
    place.mName = ShapeName(26);
    EXPECT_EQ(place.mName, "s1a");
    hx::mem::MemoryAtomList out;
    place.Serialize(out);
    EXPECT_EQ(BytesOf(out), (Bytes{0x8A, 0x11, 0x22, 0x00, 0x03, 0x00, 0x1A, 0x00, 's', '1', 'a', 0x00}));
}

TEST(SwfRecordsTest, PlaceObject3OverSixtyTwoBytesTakesTheLongHeader)
{
    SwfPlaceObject3::SwfPlaceObject3Data place;
    place.mHasName = true;
    place.mName = std::string(58, 'n');  // 4 + 58 + 1 bytes
    hx::mem::MemoryAtomList out;
    place.Serialize(out);
    const Bytes bytes = BytesOf(out);
    EXPECT_EQ(U16At(bytes, 0), 0x11BF);
    EXPECT_EQ(U32At(bytes, 2), 63u);
    place.mName.pop_back();
    hx::mem::MemoryAtomList shorter;
    place.Serialize(shorter);
    EXPECT_EQ(U16At(BytesOf(shorter), 0), 0x1180 + 62);
}

TEST(SwfRecordsTest, AddShapeTakesDepthsFromOne)
{
    MemoryRoot root;
    SwfPlaceObject3 placer;
    placer.AddShape(root, 7);
    placer.AddShape(root, 8, "s8");
    root.Flush(true);
    EXPECT_EQ(root.Written(), (Bytes{0x86, 0x11, 0x02, 0x00, 0x01, 0x00, 0x07, 0x00,  //
                                     0x89, 0x11, 0x22, 0x00, 0x02, 0x00, 0x08, 0x00, 's', '8', 0x00}));
    EXPECT_EQ(placer.GetNextDepth(), 3);
}

TEST(SwfRecordsTest, BitmapRectangleOfTwoByOneTiles)
{
    MemoryRoot root;
    EncodeBitmapRectangle(root, 5, 4, 640, 320);
    root.Flush(true);
    const Bytes bytes = root.Written();
    ASSERT_GE(bytes.size(), 2u);
    const uint16_t word = U16At(bytes, 0);
    EXPECT_EQ(word >> 6, 32);
    const size_t body = (word & 63) == 63 ? 6 : 2;
    const uint32_t length = (word & 63) == 63 ? U32At(bytes, 2) : (word & 63u);
    ASSERT_EQ(bytes.size(), body + length);
    EXPECT_EQ(U16At(bytes, body), 5);
    BitReader rect(bytes, body + 2);
    const int n = static_cast<int>(rect.U(5));
    EXPECT_EQ(rect.S(n), 0);
    EXPECT_EQ(rect.S(n), 640);
    EXPECT_EQ(rect.S(n), 0);
    EXPECT_EQ(rect.S(n), 320);
    size_t at = rect.ByteOffset();
    // one repeating bitmap fill of bitmap 4 at 20 x 20, no line styles,
    // fill bits 2 and line bits 0
    const Bytes styles(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at) + 13);
    EXPECT_EQ(styles, (Bytes{0x01, 0x40, 0x04, 0x00, 0xD9, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x20}));
    at += 13;
    BitReader records(bytes, at);
    EXPECT_EQ(records.U(6), 0b000101u) << "style change: fill style 1 and move-to";
    const int moveBits = static_cast<int>(records.U(5));
    EXPECT_EQ(records.S(moveBits), 0);
    EXPECT_EQ(records.S(moveBits), 0);
    EXPECT_EQ(records.U(2), 1u);
    const std::pair<int, int> edges[] = {{640, 0}, {0, 320}, {-640, 0}, {0, -320}};
    for (const auto& [dx, dy] : edges) {
        EXPECT_EQ(records.U(2), 3u);
        const int bits = static_cast<int>(records.U(4)) + 2;
        const bool vertical = records.U(2) == 1;
        EXPECT_EQ(vertical, dx == 0);
        EXPECT_EQ(records.S(bits), vertical ? dy : dx);
    }
    EXPECT_EQ(records.U(6), 0u) << "end record";
    EXPECT_EQ(records.ByteOffset(), bytes.size());
}

}  // namespace swf_records_test
