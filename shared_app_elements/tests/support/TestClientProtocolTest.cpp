#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TestClientProtocol.h"

namespace test_client_protocol_test {

using shared_test::ParseTestClientCommand;
using shared_test::TestClientCommand;

TEST(TestClientProtocolTest, CommandsAreReadWithTheirArgumentsOrRefused)
{
    struct Case {
        std::string line;
        bool good;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {"quit", true, {}},
        {"join 11223350", true, {"11223350"}},
        {"password two words", true, {"two words"}},
        {"paint 100 100 64 64 ff0000", true, {"100", "100", "64", "64", "ff0000"}},
        {"proxy user pass word", true, {"user", "pass word"}},
        {"custom-message 01000001.00000001 --SessionId \"9\"", true, {"01000001.00000001", "--SessionId \"9\""}},
        {"download 00000005.00000001 /tmp/a b", true, {"00000005.00000001", "/tmp/a b"}},
        {"xml <note><to>B</to></note>", true, {"<note><to>B</to></note>"}},
        {"record-start rec1", true, {"rec1"}},
        {"record-start rec 1", false, {}},
        {"viewer-mouse 50 60 16", true, {"50", "60", "16"}},
        {"clipboard-apply 02000001.00000004", true, {"02000001.00000004"}},
        {"dump-viewer /tmp/a b.ppm", true, {"/tmp/a b.ppm"}},
        {"paint-image 10 20 /tmp/a b.ppm", true, {"10", "20", "/tmp/a b.ppm"}},
        {"paint-image 10 /tmp/a.ppm", false, {}},
        {"clipboard-set-file /tmp/lines of text", true, {"/tmp/lines of text"}},
        {"clipboard-set-file", false, {}},
        {"dump-picture /tmp/b.ppm", true, {"/tmp/b.ppm"}},
        {"picture-watch 8 8", true, {"8", "8"}},
        {"dump-sent /tmp/s.ppm /tmp/r e.ppm", true, {"/tmp/s.ppm", "/tmp/r e.ppm"}},
        {"dump-sent /tmp/s.ppm", false, {}},
        {"send-nodes 262136 abcdef", true, {"262136", "abcdef"}},
        {"send-nodes 262136", false, {}},
        {"tree-report", true, {}},
        {"tree-report now", false, {}},
        {"picture-watch 8", false, {}},
        {"viewer-key", false, {}},
        {"quit now", false, {}},
        {"paint 1 2 3", false, {}},
        {"join", false, {}},
        {"", false, {}},
        {"launch-missiles", false, {}},
        {std::string(70000, 'j'), false, {}},
    };
    for (const Case& c : cases) {
        TestClientCommand command;
        std::string error;
        EXPECT_EQ(ParseTestClientCommand(c.line, command, error), c.good) << c.line.substr(0, 40);
        EXPECT_EQ(error.empty(), c.good) << c.line.substr(0, 40);
        if (c.good) {
            EXPECT_EQ(command.arguments, c.arguments) << c.line;
        }
    }
}

TEST(TestClientProtocolTest, PeerTextsBecomeOnePrintableLine)
{
    EXPECT_EQ(shared_test::EscapeEventText("UserC_$hidden_user"), "UserC_$hidden_user");
    EXPECT_EQ(shared_test::EscapeEventText("a\nb\\c\x7f\xc3"), "a\\x0ab\\\\c\\x7f\\xc3");
}

TEST(TestClientProtocolTest, PicturesAreReadFromBinaryPpmOrRefused)
{
    const std::string raster2x1("\xff\x00\x80\x01\x02\x03", 6);
    struct Case {
        const char* name;
        std::string bytes;
        bool good;
        std::vector<uint32_t> pixels;  // of a 2 x 1 picture
    };
    const std::vector<Case> cases = {
        {"plain", "P6\n2 1\n255\n" + raster2x1, true, {0xFF0080u, 0x010203u}},
        {"comments and blanks", "P6 # made by hand\n 2\t1 # two\r\n255 " + raster2x1, true, {0xFF0080u, 0x010203u}},
        {"bytes after the raster", "P6\n2 1\n255\n" + raster2x1 + "more", true, {0xFF0080u, 0x010203u}},
        {"a maximum of 15", "P6\n2 1\n15\n" + std::string("\x0f\x00\x07\x01\x02\x03", 6), true,
         {0xFF0077u, 0x112233u}},
        {"two bytes a sample",
         "P6\n2 1\n65535\n" + std::string("\xff\xff\x00\x00\x80\x00\x01\x01\x02\x02\x03\x03", 12), true,
         {0xFF0080u, 0x010203u}},
        {"plain text PPM", "P3\n2 1\n255\n255 0 128 1 2 3\n", false, {}},
        {"no blank after the magic", "P62 1\n255\n" + raster2x1, false, {}},
        {"empty", "", false, {}},
        {"no width", "P6\n\n", false, {}},
        {"a width of 0", "P6\n0 1\n255\n", false, {}},
        {"a side over 16384", "P6\n16385 1\n255\n" + raster2x1, false, {}},
        {"a huge side", "P6\n99999999999 1\n255\n" + raster2x1, false, {}},
        {"a maximum of 0", "P6\n2 1\n0\n" + raster2x1, false, {}},
        {"a maximum over 65535", "P6\n2 1\n65536\n" + raster2x1, false, {}},
        {"no blank before the raster", "P6\n2 1\n255", false, {}},
        {"a raster cut short", "P6\n2 1\n255\n" + raster2x1.substr(0, 5), false, {}},
        {"two-byte samples cut short", "P6\n2 1\n256\n" + raster2x1 + raster2x1.substr(0, 5), false, {}},
    };
    for (const Case& c : cases) {
        shared_test::PpmImage image;
        image.width = 7;
        std::string error;
        EXPECT_EQ(shared_test::ReadPpmImage(c.bytes, image, error), c.good) << c.name;
        EXPECT_EQ(error.empty(), c.good) << c.name << ": " << error;
        if (c.good) {
            EXPECT_EQ(image.width, 2) << c.name;
            EXPECT_EQ(image.height, 1) << c.name;
            EXPECT_EQ(image.pixels, c.pixels) << c.name;
        } else {
            EXPECT_EQ(image.width, 7) << c.name << ": the image stays as it was";
            EXPECT_TRUE(image.pixels.empty()) << c.name;
        }
    }
}

// What ImageMagick writes is read as it wrote it.
TEST(TestClientProtocolTest, ImageMagicksPpmIsReadPixelForPixel)
{
    if (std::system("command -v convert > /dev/null") != 0) {
        GTEST_SKIP() << "ImageMagick (convert) is not installed";
    }
    const std::string path = ::testing::TempDir() + "ppm_" + std::to_string(::getpid()) + ".ppm";
    ASSERT_EQ(std::system(("convert -size 3x2 xc:'#123456' -fill '#ff8000' -draw 'point 2,1' -depth 8 ppm:" + path)
                              .c_str()),
              0);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    shared_test::PpmImage image;
    std::string error;
    ASSERT_TRUE(shared_test::ReadPpmImage(bytes, image, error)) << error;
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0x123456u, 0x123456u, 0x123456u, 0x123456u, 0x123456u, 0xFF8000u}));

    // And what we write, ImageMagick reads so.
    ASSERT_TRUE(shared_test::WritePpmImage(path, image));
    const std::string pixel = "convert '" + path + "[1x1+2+1]' -format '%[hex:p{0,0}]' info:";
    FILE* pipe = ::popen(pixel.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char answer[32] = {};
    const size_t n = std::fread(answer, 1, sizeof(answer) - 1, pipe);
    ::pclose(pipe);
    std::remove(path.c_str());
    EXPECT_EQ(std::string(answer, n), "FF8000");
    EXPECT_FALSE(shared_test::WritePpmImage(path, shared_test::PpmImage{3, 3, image.pixels}))
        << "pixels that do not fill the sides";
}

}  // namespace test_client_protocol_test
