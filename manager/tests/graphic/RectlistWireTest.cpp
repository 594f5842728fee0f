#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "FullLog.h"
#include "mem/MemoryAtomListTestUtil.h"
#include "RegionTestUtil.h"
#include "graphic/ColorFilter.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace hx {
namespace {

using mem::MemoryAtomList;
using Bytes = std::vector<uint8_t>;

Bytes Serialized(const Rectlist& l)
{
    MemoryAtomList buf;
    l.Serialize(buf);
    const std::string s = mem::test::Bytes(buf);
    return Bytes(s.begin(), s.end());
}

MemoryAtomList BufferOf(const Bytes& bytes)
{
    MemoryAtomList buf;
    buf.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return buf;
}

Rectlist ListOf(std::initializer_list<Rect> rects)
{
    Rectlist l;
    l.insert(l.end(), rects.begin(), rects.end());
    return l;
}

// Collects log lines while it lives.
class LogCapture {
public:
    LogCapture() : mPrevious(SetLogSink([](int, const std::string& line) { Lines().push_back(line); }))
    {
        Lines().clear();
    }
    ~LogCapture() { SetLogSink(mPrevious); }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    LogSink mPrevious;
};

TEST(RectlistWireTest, GoldenBytes)
{
    struct Case {
        Rectlist list;
        Bytes bytes;
    };
    const Case cases[] = {
        {ListOf({{0, 0, 10, 10}, {0, 10, 10, 20}}), {0x03, 0x20, 0x36, 0xA0, 0x00, 0xA0}},
        {ListOf({{100, 200, 300, 400}}), {0x00, 0x10, 0x64, 0x00, 0xC8, 0x00, 0x2C, 0x01, 0x90, 0x01}},
        {Rectlist(), {0x00, 0x00}},
        {ListOf({{-1, -2, 3, 4}}), {0x00, 0x10, 0xFF, 0xFF, 0xFE, 0xFF, 0x03, 0x00, 0x04, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Serialized(c.list), c.bytes);
        MemoryAtomList buf = BufferOf(c.bytes);
        Rectlist read;
        ASSERT_EQ(read.Deserialize(buf), NoError);
        EXPECT_EQ(read, c.list);
        EXPECT_EQ(buf.size(), 0u);
    }
}

TEST(RectlistWireTest, DeltaCodes)
{
    struct Case {
        Rect prev, cur;
        uint16_t code;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 10, 10}, 0xA036},
        {{10, 5, 50, 20}, {12, 20, 49, 23}, 0x3F81},
        {{0, 0, 10, 10}, {0, 10, 10, 20}, 0xA000},
        {{0, 0, 10, 10}, {31, 10, 41, 25}, 0xF861},
        {{0, 0, 10, 10}, {0, 11, 10, 20}, Rectlist::kNotEncodable},   // not at the previous bottom
        {{0, 0, 10, 10}, {0, 10, 10, 26}, Rectlist::kNotEncodable},   // 16 rows
        {{0, 0, 10, 10}, {32, 10, 42, 12}, Rectlist::kNotEncodable},  // left moves 32
        {{0, 0, 10, 10}, {0, 10, -20, 12}, 0x001E},                  // empty: height 0
        {{0, 0, 10, 10}, {0, 10, -22, 12}, Rectlist::kNotEncodable},  // right moves 32
        {{40, 0, 50, 10}, {-90000, 10, 50, 12}, Rectlist::kNotEncodable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rectlist::EncodeDeltaRect(c.prev, c.cur), c.code) << c.prev << " -> " << c.cur;
        if (c.code != Rectlist::kNotEncodable && !c.cur.IsEmpty()) {
            EXPECT_EQ(Rectlist::DecodeDeltaRect(c.prev, c.code), c.cur);
        }
    }
    EXPECT_EQ(Rectlist::DecodeDeltaRect(Rect(0, 0, 10, 10), 0x001E), Rect(0, 10, -20, 10));
}

TEST(RectlistWireTest, CodeThatLooksLikeNotEncodableIsWrittenInFull)
{
    // height 15 and both sides moved right by one give 0xFFFF
    const Rectlist l = ListOf({{0, 0, 10, 10}, {1, 10, 11, 25}});
    const Bytes bytes = Serialized(l);
    ASSERT_EQ(bytes.size(), 2u + 2 + 8);
    EXPECT_EQ(bytes[0], 0x02);  // first delta-coded, second in full
    EXPECT_EQ(bytes[1], 0x20);
    MemoryAtomList buf = BufferOf(bytes);
    Rectlist read;
    ASSERT_EQ(read.Deserialize(buf), NoError);
    EXPECT_EQ(read, l);
}

// An empty or inverted rectangle reads back with its bottom at its top; the
// writer goes on from that same rectangle, so the ones after it read back in
// place.
TEST(RectlistWireTest, RectanglesAfterAnEmptyOneReadBackInPlace)
{
    const Rectlist l =
        ListOf({{0, 0, 10, 10}, {0, 10, -20, 12}, {0, 12, 10, 20}, {0, 20, 10, 30}, {5, 30, 5, 40}, {5, 40, 9, 41}});
    MemoryAtomList buf = BufferOf(Serialized(l));
    Rectlist read;
    ASSERT_EQ(read.Deserialize(buf), NoError);
    ASSERT_EQ(read.size(), l.size());
    for (size_t i = 0; i < l.size(); ++i) {
        if (l[i].IsEmpty()) {
            EXPECT_TRUE(read[i].IsEmpty()) << i;
        } else {
            EXPECT_EQ(read[i], l[i]) << i;
        }
    }
}

TEST(RectlistWireTest, ThirteenRectanglesMakeTwoGroups)
{
    Rectlist l;
    for (int i = 0; i < 13; ++i) {
        l.push_back(Rect(0, i * 2, 10, i * 2 + 2));
    }
    const Bytes bytes = Serialized(l);
    ASSERT_EQ(bytes.size(), 2u + 12 * 2 + 2 + 2);
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 0xDFFF);
    EXPECT_EQ(bytes[26] | bytes[27] << 8, 0x1001);

    Rectlist twelve(l);
    twelve.pop_back();
    const Bytes one = Serialized(twelve);
    EXPECT_EQ(one[0] | one[1] << 8, 0xCFFF);
}

TEST(RectlistWireTest, ReaderTakesHighGroupCountsAsTwelveAndMore)
{
    for (uint8_t high : {0xD0, 0xE0, 0xF0}) {
        Bytes bytes{0xFF, static_cast<uint8_t>(high | 0x0F)};
        bytes.insert(bytes.end(), {0x40, 0x10});  // 0x1040: height 1, left moves to -1
        for (int i = 1; i < 12; ++i) {
            bytes.insert(bytes.end(), {0x00, 0x10});
        }
        bytes.insert(bytes.end(), {0x00, 0x00});  // an empty last group
        MemoryAtomList buf = BufferOf(bytes);
        Rectlist read;
        ASSERT_EQ(read.Deserialize(buf), NoError) << int{high};
        ASSERT_EQ(read.size(), 12u);
        EXPECT_EQ(read.front(), Rect(-1, 0, 0, 1));
        EXPECT_EQ(read.back(), Rect(-1, 11, 0, 12));
    }
}

TEST(RectlistWireTest, ReadAppendsAndLeavesFollowingBytes)
{
    Bytes bytes = Serialized(ListOf({{1, 2, 3, 4}}));
    bytes.push_back(0x5A);
    MemoryAtomList buf = BufferOf(bytes);
    Rectlist l = ListOf({{7, 7, 8, 8}});
    EXPECT_EQ(l.Deserialize(buf), NoError);
    EXPECT_EQ(l, ListOf({{7, 7, 8, 8}, {1, 2, 3, 4}}));
    EXPECT_EQ(mem::test::Bytes(buf), "\x5A");
}

TEST(RectlistWireTest, TruncatedStreamIsAnErrorAndChangesNothing)
{
    Rectlist l;
    for (int i = 0; i < 14; ++i) {
        l.push_back(Rect(i, i * 20, i + 40, i * 20 + (i % 2 ? 20 : 3)));
    }
    const Bytes bytes = Serialized(l);
    for (size_t size = 0; size < bytes.size(); ++size) {
        LogCapture log;
        // cut into single bytes so that every read crosses atoms
        std::vector<std::string> pieces;
        for (size_t i = 0; i < size; ++i) {
            pieces.emplace_back(1, static_cast<char>(bytes[i]));
        }
        MemoryAtomList buf = mem::test::Cut(pieces);
        Rectlist read = ListOf({{9, 9, 10, 10}});
        EXPECT_EQ(read.Deserialize(buf), sl_DataContentError) << size;
        EXPECT_EQ(read, ListOf({{9, 9, 10, 10}}));
        EXPECT_EQ(buf.size(), size);
        EXPECT_EQ(LogCapture::Lines().size(), 1u);
    }
}

TEST(RectlistWireTest, DeltaDriftingBeyondSixteenBitsIsAnError)
{
    // full {32760, 0, 32767, 1}, then a delta moving the right side to 32798
    const Bytes bytes{0x01, 0x20, 0xF8, 0x7F, 0x00, 0x00, 0xFF, 0x7F, 0x01, 0x00, 0x21, 0x10};
    MemoryAtomList buf = BufferOf(bytes);
    LogCapture log;
    Rectlist read;
    EXPECT_EQ(read.Deserialize(buf), sl_DataContentError);
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(buf.size(), bytes.size());
}

TEST(RectlistWireTest, WideCoordinatesAreClampedAndLogged)
{
    LogCapture log;
    const Bytes bytes = Serialized(ListOf({{-40000, 0, 70000, 10}, {-40000, 10, 70000, 20}, {0, 0, 1, 1}}));
    ASSERT_EQ(LogCapture::Lines().size(), 1u);
    EXPECT_NE(LogCapture::Lines()[0].find("2 rectangles clamped"), std::string::npos);
    MemoryAtomList buf = BufferOf(bytes);
    Rectlist read;
    ASSERT_EQ(read.Deserialize(buf), NoError);
    EXPECT_EQ(read, ListOf({{-32768, 0, 32767, 10}, {-32768, 10, 32767, 20}, {0, 0, 1, 1}}));
}

TEST(RectlistWireTest, RegionsSurviveTheWire)
{
    std::mt19937 rng(31337);
    std::uniform_int_distribution<int> pos(-32768, 32000);
    std::uniform_int_distribution<int> side(1, 700);
    for (int round = 0; round < 200; ++round) {
        Region region;
        const int n = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int i = 0; i < n; ++i) {
            const int x = pos(rng) / (round % 2 ? 1 : 40);
            const int y = pos(rng) / (round % 2 ? 1 : 40);
            region.AddRect(Rect(x, y, x + side(rng) % (round % 3 ? 700 : 20), y + side(rng) % 30 + 1));
        }
        Rectlist out;
        region.GetRegionData(out, true, true, 0);
        MemoryAtomList buf;
        out.Serialize(buf);
        Rectlist in;
        ASSERT_EQ(in.Deserialize(buf), NoError);
        EXPECT_EQ(buf.size(), 0u);
        EXPECT_TRUE(Region(in).Equals(region)) << round;
    }
}

TEST(ColorFilterWireTest, BufferFormAndShortBuffers)
{
    const ColorFilter f(10, 1.0f, 0, 1.0f, 0, 1.0f, 0, 1.0f);
    MemoryAtomList buf;
    f.Serialize(buf);
    const Bytes expected{0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00};
    EXPECT_EQ(mem::test::Bytes(buf), std::string(expected.begin(), expected.end()));

    buf.push_back("\x7F", 1);
    ColorFilter read;
    read.Deserialize(buf);
    EXPECT_TRUE(read.Equals(f));
    EXPECT_EQ(mem::test::Bytes(buf), "\x7F");

    LogCapture log;
    MemoryAtomList shortBuf = mem::test::Cut({"\x03", std::string(10, '\x01')});
    ColorFilter kept = f;
    EXPECT_EQ(kept.Read(shortBuf), sl_DataContentError);
    EXPECT_TRUE(kept.Equals(f));
    EXPECT_EQ(shortBuf.size(), 11u);
    MemoryAtomList empty;
    EXPECT_EQ(kept.Read(empty), sl_DataContentError);
    EXPECT_EQ(LogCapture::Lines().size(), 2u);
}

}  // namespace
}  // namespace hx
