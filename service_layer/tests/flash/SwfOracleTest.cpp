// Movies the writer produces, read by parsers nobody here wrote: Debian's
// python3-yaswfp and npm's swf-parser (scripts/setup.sh installs both), and
// Python's zlib for the compressed bodies.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "FlashTestSupport.h"
#include "flash/SwfPlaceObject3.h"
#include "flash/SwfRecords.h"
#include "support/OutsideService.h"

namespace swf_oracle_test {

using namespace flash;
using namespace flash::test;
using Bytes = flash::test::Bytes;

// The summary lines of both parsers; a test without them ends in
// SL_WITHOUT_SERVICE.
struct Readings {
    std::vector<std::string> yaswfp;
    std::vector<std::string> swfParser;
};

bool OraclesInstalled()
{
    return FileExists(OracleDir() + "/node_modules/swf-parser/package.json") &&
           RunShell("/usr/bin/python3 -c 'import yaswfp'").first == 0;
}

#define REQUIRE_ORACLES()                                                                                    \
    if (!OraclesInstalled()) {                                                                               \
        SL_WITHOUT_SERVICE("python3-yaswfp or the npm packages of tests/data/flash_oracle are not installed"); \
        return;                                                                                              \
    }

Readings Read(const Bytes& movie)
{
    hx::test::TempFile file(movie);
    Readings out;
    const auto [yStatus, yText] = RunShell("/usr/bin/python3 " + OracleDir() + "/swf_yaswfp.py " + file.path());
    EXPECT_EQ(yStatus, 0) << yText;
    out.yaswfp = Lines(yText);
    const auto [nStatus, nText] = RunShell("node " + OracleDir() + "/swf_parser.mjs " + file.path());
    EXPECT_EQ(nStatus, 0) << nText;
    out.swfParser = Lines(nText);
    for (const auto* lines : {&out.yaswfp, &out.swfParser}) {
        for (const std::string& line : *lines) {
            EXPECT_NE(line.rfind("fail", 0), 0u) << "a tag failed to parse: " << line;
        }
    }
    return out;
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

// A shape line with consecutive edges of one direction merged, so that an
// edge split for its length reads as the edge it draws.
std::string MergedShape(const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    std::string out;
    while (in >> word && word != "edges") {
        out += word + " ";
    }
    out += "edges";
    long long x = 0;
    long long y = 0;
    bool open = false;
    while (in >> word) {
        const size_t comma = word.find(',');
        const long long dx = std::stoll(word.substr(0, comma));
        const long long dy = std::stoll(word.substr(comma + 1));
        const bool same = open && ((dx == 0) == (x == 0)) && ((dy == 0) == (y == 0)) && (dx < 0) == (x < 0) &&
                          (dy < 0) == (y < 0);
        if (open && !same) {
            out += " " + std::to_string(x) + "," + std::to_string(y);
            x = y = 0;
        }
        x += dx;
        y += dy;
        open = true;
    }
    if (open) {
        out += " " + std::to_string(x) + "," + std::to_string(y);
    }
    return out;
}

TEST(SwfOracleTest, ShapesAndPlacementsOfRandomRectanglesReadAsWritten)
{
    REQUIRE_ORACLES();
    std::mt19937 rng(116);
    for (const int level : {-1, 6}) {
        std::vector<std::string> shapes;
        std::vector<std::string> places;
        const Bytes movie = [&] {
            MemoryRoot root;
            SwfMovieClip clip;
            clip.Create(root, 9, 5, level, false, true, false, true, true, hx::Point(16384, 16384), 0x91A7B2, true);
            for (int n = 0; n < 40; ++n) {
                // up to 16384 pixels, and always some of the largest
                const int w = n < 4 ? 16384 : 1 + static_cast<int>(rng() % 16384);
                const int h = n < 2 ? 16384 : 1 + static_cast<int>(rng() % 16384);
                const uint16_t bitmap = clip.NextCharacterId();
                const uint16_t shape = clip.NextCharacterId();
                EncodeBitmapRectangle(clip, shape, bitmap, w * 20, h * 20);
                SwfPlaceObject3::SwfPlaceObject3Data place;
                place.mHasName = place.mHasCharacter = true;
                place.mDepth = clip.TakeDepth();
                place.mCharacterId = shape;
                place.mName = ShapeName(shape);
                place.Serialize(clip.TagScratch());
                clip.AppendTag();
                std::ostringstream s;
                s << "shape " << shape << " 0 " << w * 20 << " 0 " << h * 20 << " fill 64 " << bitmap
                  << " 1310720 1310720 move 0 0 edges " << w * 20 << ",0 0," << h * 20 << " " << -w * 20 << ",0 0,"
                  << -h * 20;
                shapes.push_back(s.str());
                places.push_back("place " + std::to_string(place.mDepth) + " " + std::to_string(shape) + " " +
                                 place.mName);
            }
            AppendShowFrame(clip);
            EXPECT_EQ(clip.Close(), hx::NoError);
            return root.Written();
        }();
        const Readings read = Read(movie);
        for (const auto* lines : {&read.yaswfp, &read.swfParser}) {
            std::vector<std::string> merged;
            for (const std::string& line : Starting(*lines, "shape")) {
                merged.push_back(MergedShape(line));
            }
            EXPECT_EQ(merged, shapes) << "level " << level;
            EXPECT_EQ(Starting(*lines, "place"), places) << "level " << level;
            EXPECT_EQ(Starting(*lines, "header"), std::vector<std::string>{"header 9 327680 327680 5 1"});
        }
    }
}

TEST(SwfOracleTest, BitmapsOfTileRectanglesHaveTheirSizes)
{
    REQUIRE_ORACLES();
    std::mt19937 rng(115);
    PaletteModel model(hx::Point(7, 5));
    for (int n = 0; n < 35; ++n) {
        model.Fill(n % 7, n / 7, rng, 253, n % 5 == 0);
    }
    FillDct(model.bitmap, hx::Rect(0, 0, 7, 5), rng);
    const hx::BitArray mask = MaskOf(model.size, true);
    const Bytes movie = BuildPlayableMovie(hx::Point(112, 80), 6, [&](SwfMovieClip& clip) {
        std::string name;
        EXPECT_TRUE(PlaceTileBitmap(clip, model.bitmap, hx::Rect(0, 0, 7, 5), bmp::PALETTE_LAYER, mask, name));
        EXPECT_TRUE(PlaceTileBitmap(clip, model.bitmap, hx::Rect(2, 1, 5, 3), bmp::DCT_LAYER, mask, name));
    });
    const Readings read = Read(movie);
    EXPECT_EQ(Starting(read.swfParser, "bitmap"),
              (std::vector<std::string>{"bitmap 1 112 80 image/x-swf-lossless2", "bitmap 3 48 32 image/jpeg"}));
    EXPECT_EQ(Starting(read.yaswfp, "jpeg"), std::vector<std::string>{"jpeg 3"});
    EXPECT_EQ(Starting(read.swfParser, "place"), (std::vector<std::string>{"place 0 2 s2", "place 1 4 s4"}));
}

TEST(SwfOracleTest, OuterMovieInflatesWithItsTrailerAndListsItsBinaries)
{
    REQUIRE_ORACLES();
    std::mt19937 rng(117);
    const OuterMovie outer = BuildOuterMovie(rng);
    ASSERT_EQ(outer.movie[0], 'C');
    hx::test::TempFile file(outer.movie);
    const auto [status, text] = RunShell("/usr/bin/python3 -c 'import sys, zlib; d = open(sys.argv[1], \"rb\").read(); "
                                    "b = zlib.decompress(d[8:]); print(len(b) + 8 == int.from_bytes(d[4:8], \"little\"))' " +
                                    file.path());
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, "True\n");
    const Readings read = Read(outer.movie);
    std::vector<std::string> binaries;
    for (const std::string& line : Starting(read.swfParser, "binary")) {
        binaries.push_back(line);
    }
    // in the order they were closed
    EXPECT_EQ(binaries, (std::vector<std::string>{"binary 1 " + std::to_string(outer.lengths.at(1)),
                                                  "binary 3 " + std::to_string(outer.lengths.at(2)),
                                                  "binary 4 " + std::to_string(outer.lengths.at(4)),
                                                  "binary 2 " + std::to_string(outer.lengths.at(0))}));
    EXPECT_EQ(Starting(read.swfParser, "symbols"),
              std::vector<std::string>{"symbols 0:flash_player_bootcamp 1:flash_player_bootcamp_RawBytes1 "
                                       "3:flash_player_bootcamp_RawBytes2 4:flash_player_bootcamp_RawBytes4 "
                                       "2:flash_player_bootcamp_RawBytes0"});
    EXPECT_EQ(Starting(read.swfParser, "tag DoAbc").size(), 1u);
    EXPECT_EQ(Starting(read.yaswfp, "header"), std::vector<std::string>{"header 9 6400 4800 12 1"});
}

}  // namespace swf_oracle_test
