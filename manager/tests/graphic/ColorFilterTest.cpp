#include "graphic/ColorFilter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "FullLog.h"

namespace hx {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encoded(const ColorFilter& f)
{
    uint8_t buffer[ColorFilter::kMaxWireSize];
    return Bytes(buffer, buffer + f.Encode(buffer));
}

std::string Printed(const ColorFilter& f)
{
    std::ostringstream os;
    os << f;
    return os.str();
}

ColorFilter WithFactors(uint16_t b, uint16_t g, uint16_t r, uint16_t a)
{
    ColorFilter f;
    f.factor[0] = b;
    f.factor[1] = g;
    f.factor[2] = r;
    f.factor[3] = a;
    f.hasFactor = true;
    return f.CheckScalingFilter();
}

ColorFilter WithOffsets(int16_t b, int16_t g, int16_t r, int16_t a)
{
    ColorFilter f;
    f.offset[0] = b;
    f.offset[1] = g;
    f.offset[2] = r;
    f.offset[3] = a;
    f.hasOffset = true;
    return f.CheckOffsetFilter();
}

TEST(ColorFilterTest, ConstructorStoresPairsInPixelByteOrder)
{
    const ColorFilter f(1, 0.5f, 2, 1.999f, 3, 1.0f, 4, 0.0f);
    EXPECT_EQ(f.offset[2], 1);
    EXPECT_EQ(f.offset[1], 2);
    EXPECT_EQ(f.offset[0], 3);
    EXPECT_EQ(f.offset[3], 4);
    EXPECT_EQ(f.factor[2], 128);
    EXPECT_EQ(f.factor[1], 512);
    EXPECT_EQ(f.factor[0], 256);
    EXPECT_EQ(f.factor[3], 0);
    EXPECT_TRUE(f.hasOffset);
    EXPECT_TRUE(f.hasFactor);

    const ColorFilter neutral(0, 1.0f, 0, 1.0f, 0, 1.0f, 0, 1.0f);
    EXPECT_TRUE(neutral.IsDisabled());
}

TEST(ColorFilterTest, WireBytes)
{
    struct Case {
        const char* name;
        ColorFilter filter;
        Bytes bytes;
    };
    const Case cases[] = {
        {"disabled", ColorFilter(0, 1.0f, 0, 1.0f, 0, 1.0f, 0, 1.0f), {0x00}},
        {"red offset", ColorFilter(10, 1.0f, 0, 1.0f, 0, 1.0f, 0, 1.0f),
         {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00}},
        {"red factor", ColorFilter(0, 0.5f, 0, 1.0f, 0, 1.0f, 0, 1.0f),
         {0x01, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x00, 0x01}},
        {"both", ColorFilter(-1, 2.0f, 0, 1.0f, 0, 1.0f, 0, 1.0f),
         {0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encoded(c.filter), c.bytes);
        ColorFilter read(7, 3.0f, 7, 3.0f, 7, 3.0f, 7, 3.0f);
        size_t used = 0;
        ASSERT_EQ(read.Decode(c.bytes.data(), c.bytes.size(), used), NoError);
        EXPECT_EQ(used, c.bytes.size());
        EXPECT_TRUE(read.Equals(c.filter));
    }
}

TEST(ColorFilterTest, ReaderTakesAnyHighFlagAsOffsets)
{
    const Bytes bytes{0x82, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEE};
    ColorFilter f = WithFactors(128, 256, 256, 256);
    size_t used = 0;
    ASSERT_EQ(f.Decode(bytes.data(), bytes.size(), used), NoError);
    EXPECT_EQ(used, 9u);
    EXPECT_TRUE(f.hasOffset);
    EXPECT_FALSE(f.hasFactor);
    EXPECT_EQ(f.offset[0], 1);
    EXPECT_EQ(f.factor[0], 128);  // the absent part keeps what it held
}

TEST(ColorFilterTest, ReaderDropsNeutralParts)
{
    const Bytes bytes{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01};
    ColorFilter f;
    size_t used = 0;
    ASSERT_EQ(f.Decode(bytes.data(), bytes.size(), used), NoError);
    EXPECT_TRUE(f.IsDisabled());
}

TEST(ColorFilterTest, ShortFormIsAnErrorAndLeavesTheFilter)
{
    static std::vector<std::string> lines;
    lines.clear();
    const LogSink previous = SetLogSink([](int, const std::string& line) { lines.push_back(line); });
    const ColorFilter original(5, 0.5f, 0, 1.0f, 0, 1.0f, 0, 1.0f);
    const Bytes full{0x03, 1, 0, 2, 0, 3, 0, 4, 0, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00};
    for (size_t size = 0; size < full.size(); ++size) {
        ColorFilter f = original;
        size_t used = 99;
        EXPECT_EQ(f.Decode(full.data(), size, used), sl_DataContentError) << size;
        EXPECT_EQ(used, 99u);
        EXPECT_TRUE(f.Equals(original));
        EXPECT_EQ(f.offset[0], original.offset[0]);
    }
    SetLogSink(previous);
    EXPECT_EQ(lines.size(), full.size());
}

TEST(ColorFilterTest, CombinationClampsOffsetsAndFactors)
{
    struct Case {
        const char* name;
        ColorFilter a, b;
        ColorFilter expected;
    };
    const Case cases[] = {
        {"offsets clamp at 0", WithOffsets(-50, 0, 0, 0), WithOffsets(20, 0, 0, 0), ColorFilter()},
        {"offsets clamp at 255", WithOffsets(200, 0, 0, 0), WithOffsets(100, 0, 0, 0), WithOffsets(255, 0, 0, 0)},
        {"factors clamp at 255", WithFactors(512, 256, 256, 256), WithFactors(512, 256, 256, 256),
         WithFactors(255, 255, 255, 255)},
        {"factors multiply", WithFactors(128, 256, 256, 256), WithFactors(256, 256, 256, 128),
         WithFactors(128, 255, 255, 128)},
        {"disabled keeps disabled", ColorFilter(), ColorFilter(), ColorFilter()},
        {"own offsets kept", WithOffsets(9, 0, 0, 0), ColorFilter(), WithOffsets(9, 0, 0, 0)},
        {"offsets onto disabled", ColorFilter(), WithOffsets(9, 0, -3, 0), WithOffsets(9, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        ColorFilter f = c.a;
        f.AssignCombination(c.b);
        EXPECT_TRUE(f.Equals(c.expected)) << c.name << ": " << f;
    }
}

TEST(ColorFilterTest, CombinationIgnoresValuesOfAnAbsentPart)
{
    // A read without offsets keeps the old offset values but they are not
    // in force, so they must not leak into a combination.
    ColorFilter f = WithOffsets(40, 0, 0, 0);
    const Bytes factorsOnly{0x01, 0x80, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01};
    size_t used = 0;
    ASSERT_EQ(f.Decode(factorsOnly.data(), factorsOnly.size(), used), NoError);
    f.AssignCombination(WithOffsets(5, 0, 0, 0));
    EXPECT_TRUE(f.hasOffset);
    EXPECT_EQ(f.offset[0], 5);
}

TEST(ColorFilterTest, EqualsIgnoresAbsentParts)
{
    ColorFilter a;
    ColorFilter b;
    b.offset[0] = 7;
    b.factor[2] = 99;
    EXPECT_TRUE(a.Equals(b));
    EXPECT_FALSE(WithOffsets(1, 0, 0, 0).Equals(WithOffsets(2, 0, 0, 0)));
    EXPECT_FALSE(WithOffsets(1, 0, 0, 0).Equals(WithFactors(1, 256, 256, 256)));
    EXPECT_TRUE(WithFactors(1, 256, 256, 256).Equals(WithFactors(1, 256, 256, 256)));
}

TEST(ColorFilterTest, PrintedForms)
{
    EXPECT_EQ(Printed(ColorFilter()), "color filter is disabled.");
    EXPECT_EQ(Printed(WithFactors(256, 256, 128, 256)),
              "red, scaling: 128; green, scaling: 256; blue, scaling: 256; alpha, scaling: 256");
    EXPECT_EQ(Printed(WithOffsets(3, 2, -1, 4)), "red, offset: -1; green, offset: 2; blue, offset: 3; alpha, offset: 4");
    EXPECT_EQ(Printed(ColorFilter(10, 0.5f, 0, 1.0f, 0, 1.0f, 0, 1.0f)),
              "red, offset: 10, scaling: 128; green, offset: 0, scaling: 256; blue, offset: 0, scaling: 256; "
              "alpha, offset: 0, scaling: 256");
}

}  // namespace
}  // namespace hx
