#include "graphic/RGBQUAD.h"

#include <gtest/gtest.h>

#include <sstream>

namespace hx {
namespace {

TEST(RGBQUADTest, ChannelsSitInPixelByteOrder)
{
    const RGBQUAD c = RGBQUAD::Make(0x11, 0x22, 0x33, 0x44);
    EXPECT_EQ(c.value, 0x44112233u);
    EXPECT_EQ(c.Red(), 0x11);
    EXPECT_EQ(c.Green(), 0x22);
    EXPECT_EQ(c.Blue(), 0x33);
    EXPECT_EQ(c.Top(), 0x44);
}

TEST(RGBQUADTest, DistancesWeightChannelsByOpacity)
{
    struct Case {
        uint32_t a, b;
        uint32_t rgb;
        int32_t argb;
    };
    const Case cases[] = {
        {0x00FF0000, 0x00000000, 65025, 65025},
        {0xFFFF00FF, 0xFF00FF00, 0, 0},
        {0x80FF0000, 0x00000000, 16129, 16129 + 3 * 128 * 128},
        {0x00000000, 0xFF000000, 0, 196608},
        {0x81FF0000, 0x00000000, 125 * 125, 125 * 125 + 3 * 130 * 130},
        {0x00102030, 0x00203040, 3 * 256, 3 * 256},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RGBQUAD::RgbSquareDistance(c.a, c.b), c.rgb) << std::hex << c.a << " " << c.b;
        EXPECT_EQ(RGBQUAD::RgbSquareDistance(c.b, c.a), c.rgb);
        EXPECT_EQ(RGBQUAD::ArgbSquareDistance(c.a, c.b), c.argb) << std::hex << c.a << " " << c.b;
    }
}

TEST(RGBQUADTest, InterimValueScalesChannelDifferences)
{
    struct Case {
        RGBQUAD a, b;
        int f;
        uint32_t expected;
    };
    const Case cases[] = {
        {RGBQUAD::Make(200, 0, 0), RGBQUAD::Make(100, 0, 0), 512, RGBQUAD::Make(50, 0, 0, 0x7F).value},
        {RGBQUAD::Make(100, 10, 250), RGBQUAD::Make(200, 30, 5), 1024, RGBQUAD::Make(100, 20, 245, 0x7F).value},
        {RGBQUAD::Make(0, 0, 255), RGBQUAD::Make(0, 0, 0), 2048, RGBQUAD::Make(0, 0, 0xFE, 0x7F).value},
        {RGBQUAD::Make(3, 0, 0), RGBQUAD::Make(0, 0, 0), -512, RGBQUAD::Make(0xFF, 0, 0, 0x7F).value},
    };
    for (const Case& c : cases) {
        RGBQUAD out(0x7F000000);
        RGBQUAD::InterimValue(out, c.a, c.b, c.f);
        EXPECT_EQ(out.value, c.expected) << "f " << c.f;
    }
}

TEST(RGBQUADTest, FlipSwapsRedAndBlue)
{
    unsigned int pixels[] = {0x11223344, 0xAABBCCDD, 0x01020304};
    RGBQUAD::FlipBGRAToRGBAArea(pixels, 2);
    EXPECT_EQ(pixels[0], 0x11443322u);
    EXPECT_EQ(pixels[1], 0xAADDCCBBu);
    EXPECT_EQ(pixels[2], 0x01020304u);
    RGBQUAD::FlipBGRAToRGBAArea(pixels, -1);
    EXPECT_EQ(pixels[0], 0x11443322u);
}

TEST(RGBQUADTest, RandomColoursFollowTheSeededSequence)
{
    RGBQUAD::randGen = tavik_rand(185.0f);
    tavik_rand reference(185.0f);
    for (int i = 0; i < 100; ++i) {
        RGBQUAD c(0xFFFFFFFF);
        c.SetRandomColor();
        EXPECT_EQ(c.value, reference.getRand() % 16777215u);
        EXPECT_EQ(c.Top(), 0);
    }
}

TEST(RGBQUADTest, PrintsColourChannels)
{
    std::ostringstream os;
    os << RGBQUAD::Make(255, 128, 0, 77);
    EXPECT_EQ(os.str(), "red: 255, green: 128, blue: 0");
}

}  // namespace
}  // namespace hx
