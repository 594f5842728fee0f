// Movies the writer produces, played by a real Flash player: npm's Ruffle in
// Debian's headless Chromium (scripts/setup.sh installs both), driven by
// tests/data/flash_oracle/player.mjs; screenshots are compared with
// ImageMagick.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <random>
#include <regex>

#include "FlashTestSupport.h"
#include "bitmap_compression/JpegTestSupport.h"
#include "support/OutsideService.h"

namespace swf_player_test {

using namespace flash;
using namespace flash::test;
using Bytes = flash::test::Bytes;

// A temporary folder, removed with what it holds.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/hx_swf_player_XXXXXX";
        if (::mkdtemp(name)) {
            mPath = name;
        }
    }
    ~TempDir()
    {
        if (!mPath.empty()) {
            RunShell("rm -rf '" + mPath + "'");
        }
    }
    const std::string& path() const { return mPath; }
    void Write(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(mPath + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::string mPath;
};

struct Played {
    bool ready = false;
    std::map<int, uint32_t> lengths;
    std::string errors;  // the JSON list, "[]" when there were none
    std::string raw;
};

bool PlayerInstalled()
{
    return FileExists(OracleDir() + "/node_modules/@ruffle-rs/ruffle/ruffle.js") &&
           FileExists(OracleDir() + "/node_modules/puppeteer-core/package.json") && FileExists("/usr/bin/chromium");
}

#define REQUIRE_PLAYER()                                                                                 \
    if (!PlayerInstalled()) {                                                                            \
        SL_WITHOUT_SERVICE("chromium or the npm packages of tests/data/flash_oracle are not installed"); \
        return;                                                                                          \
    }

// Plays dir/movie.swf at width x height and writes dir/shot.png. The
// player bounds its own waits; timeout bounds the whole run.
Played Play(const TempDir& dir, const Bytes& movie, int width, int height)
{
    dir.Write("movie.swf", movie);
    const auto [status, text] =
        RunShell("timeout -k 10 120 node " + OracleDir() + "/player.mjs " + dir.path() + "/movie.swf " +
                 std::to_string(width) + " " + std::to_string(height) + " " + dir.path() + "/shot.png 40000");
    Played played;
    played.raw = text;
    const std::vector<std::string> lines = Lines(text);
    const std::string json = lines.empty() ? std::string() : lines.back();
    played.ready = json.find("\"ready\":true") != std::string::npos;
    std::smatch match;
    if (std::regex_search(json, match, std::regex("\"lengths\":\\{([^}]*)\\}"))) {
        const std::string pairs = match[1];
        const std::regex pair("\"(\\d+)\":(\\d+)");
        for (auto it = std::sregex_iterator(pairs.begin(), pairs.end(), pair); it != std::sregex_iterator(); ++it) {
            played.lengths[std::stoi((*it)[1])] = static_cast<uint32_t>(std::stoul((*it)[2]));
        }
    }
    if (std::regex_search(json, match, std::regex("\"errors\":(\\[.*\\])"))) {
        played.errors = match[1];
    }
    EXPECT_EQ(status, 0) << text;
    return played;
}

Bytes Ppm(int width, int height, const Bytes& rgb)
{
    const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

// ImageMagick's measure of the crop of the screenshot against the crop of
// the expected picture.
double Compare(const TempDir& dir, const std::string& expected, const std::string& crop, const std::string& metric)
{
    const std::string p = dir.path() + "/";
    const auto cut = RunShell("convert " + p + "shot.png -crop " + crop + " +repage " + p + "a.png && convert " + p +
                              expected + " -crop " + crop + " +repage " + p + "b.png");
    EXPECT_EQ(cut.first, 0) << cut.second;
    const auto [status, text] = RunShell("compare -metric " + metric + " " + p + "a.png " + p + "b.png null:");
    (void)status;  // compare answers 1 when the pictures differ at all
    if (text.rfind("inf", 0) == 0) {
        return 1e9;
    }
    try {
        return std::stod(text);
    } catch (...) {
        ADD_FAILURE() << "compare said: " << text;
        return metric == "PSNR" ? 0 : 1e9;
    }
}

TEST(SwfPlayerTest, TileRectangleOfPaletteThenDctTilesShowsItsPixels)
{
    REQUIRE_PLAYER();
    std::mt19937 rng(22116);
    const hx::Point tiles(6, 4);
    PaletteModel model(tiles);
    for (int n = 0; n < 24; ++n) {
        model.Fill(n % 6, n / 6, rng, 253, n == 20);
    }
    const hx::Rect dctRect(0, 0, 3, 2);
    FillDct(model.bitmap, dctRect, rng);
    const hx::BitArray mask = MaskOf(tiles, true);
    hx::mem::MemoryAtomList jpeg;
    ASSERT_GT(model.bitmap.SerializeDctLayer(true, jpeg, dctRect, &mask), 0);
    const Bytes movie = BuildPlayableMovie(hx::Point(96, 64), 6, [&](SwfMovieClip& clip) {
        std::string name;
        EXPECT_TRUE(PlaceTileBitmap(clip, model.bitmap, hx::Rect(0, 0, 6, 4), bmp::PALETTE_LAYER, mask, name));
        EXPECT_TRUE(PlaceTileBitmap(clip, model.bitmap, dctRect, bmp::DCT_LAYER, mask, name));
    });
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const Played played = Play(dir, movie, 96, 64);
    ASSERT_TRUE(played.ready) << played.raw;
    EXPECT_EQ(played.errors, "[]");
    dir.Write("palette.ppm", Ppm(96, 64, model.Rgb(hx::Rect(0, 0, 6, 4), mask)));
    const auto decoded = bmp::test::RunJpegTool("djpeg -ppm", BytesOf(jpeg));
    ASSERT_TRUE(decoded);
    dir.Write("dct.ppm", Bytes(decoded->begin(), decoded->end()));
    // the palette tiles around the DCT rectangle: at most 0.5 % of their
    // pixels more than 2 % off
    const double right = Compare(dir, "palette.ppm", "48x64+48+0", "AE -fuzz 2%");
    const double below = Compare(dir, "palette.ppm", "48x32+0+32", "AE -fuzz 2%");
    EXPECT_LE(right + below, 0.005 * (48 * 64 + 48 * 32)) << right << " + " << below;
    EXPECT_GE(Compare(dir, "dct.ppm", "48x32+0+0", "PSNR"), 30.0);
    // the JPEG bitmap lies over the palette one
    EXPECT_GT(Compare(dir, "palette.ppm", "48x32+0+0", "AE -fuzz 2%"), 0.5 * 48 * 32);
}

TEST(SwfPlayerTest, OuterMovieRunsAndItsDocumentClassReportsEveryBinary)
{
    REQUIRE_PLAYER();
    std::mt19937 rng(22117);
    const OuterMovie outer = BuildOuterMovie(rng);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const Played played = Play(dir, outer.movie, 320, 240);
    ASSERT_TRUE(played.ready) << played.raw;
    EXPECT_EQ(played.errors, "[]");
    EXPECT_EQ(played.lengths, outer.lengths);
}

}  // namespace swf_player_test
