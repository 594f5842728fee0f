// Movies the writer produces, played by a real Flash player: npm's Ruffle in
// Debian's headless Chromium (scripts/setup.sh installs both), driven by
// tests/data/flash_oracle/player.mjs; screenshots are compared with
// ImageMagick. The replay tests assemble recordings from the writers and
// the recording commands and let the setup code replay them up to a frame.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "FlashTestSupport.h"
#include "PlayerTestSupport.h"
#include "bitmap_compression/JpegTestSupport.h"
#include "flash/RecordingCommand.h"

namespace swf_player_test {

using namespace flash;
using namespace flash::test;
using Bytes = flash::test::Bytes;

// The suite's two movies, built once and played in one browser run when the
// first test needs them (starting the browser and Ruffle is most of a play):
// a tile rectangle of palette tiles with DCT tiles over part of it, and an
// outer movie whose document class reports its binaries.
class SwfPlayerTest : public ::testing::Test {
protected:
    static constexpr int kTilesWidth = 96;
    static constexpr int kTilesHeight = 64;
    struct Movies {
        PaletteModel model{hx::Point(6, 4)};
        hx::Rect dctRect{0, 0, 3, 2};
        hx::BitArray mask = MaskOf(hx::Point(6, 4), true);
        hx::mem::MemoryAtomList jpeg;
        Bytes tiles;
        OuterMovie outer;
        TempDir dir;
        Played tilesPlayed;
        Played outerPlayed;
    };

    static void TearDownTestSuite() { g_movies.reset(); }

    static const Movies& Shared()
    {
        if (!g_movies) {
            g_movies = std::make_unique<Movies>();
            Build(*g_movies);
        }
        return *g_movies;
    }

    static void Build(Movies& m)
    {
        std::mt19937 rng(22116);
        for (int n = 0; n < 24; ++n) {
            m.model.Fill(n % 6, n / 6, rng, 253, n == 20);
        }
        FillDct(m.model.bitmap, m.dctRect, rng);
        ASSERT_GT(m.model.bitmap.SerializeDctLayer(true, m.jpeg, m.dctRect, &m.mask), 0);
        m.tiles = BuildPlayableMovie(hx::Point(kTilesWidth, kTilesHeight), 6, [&](SwfMovieClip& clip) {
            std::string name;
            EXPECT_TRUE(PlaceTileBitmap(clip, m.model.bitmap, hx::Rect(0, 0, 6, 4), bmp::PALETTE_LAYER, m.mask, name));
            EXPECT_TRUE(PlaceTileBitmap(clip, m.model.bitmap, m.dctRect, bmp::DCT_LAYER, m.mask, name));
        });
        std::mt19937 outerRng(22117);
        m.outer = BuildOuterMovie(outerRng);
        ASSERT_FALSE(m.dir.path().empty());
        m.dir.Write("tiles.swf", m.tiles);
        const std::string tiles = "{\"movie\":\"tiles.swf\",\"width\":" + std::to_string(kTilesWidth) +
                                  ",\"height\":" + std::to_string(kTilesHeight) + "}";
        const auto [status, text] = RunPlayer(m.dir, m.outer.movie, 320, 240, "play{}.png", " '" + tiles + "' ''");
        EXPECT_EQ(status, 0) << text;
        m.tilesPlayed.raw = m.outerPlayed.raw = text;
        for (const std::string& line : Lines(text)) {
            if (line.rfind("{\"play\":0,", 0) == 0) {
                m.tilesPlayed = ParsePlayed(line, text);
            } else if (line.rfind("{\"play\":1,", 0) == 0) {
                m.outerPlayed = ParsePlayed(line, text);
            }
        }
    }

    static inline std::unique_ptr<Movies> g_movies;
};

TEST_F(SwfPlayerTest, TileRectangleOfPaletteThenDctTilesShowsItsPixels)
{
    REQUIRE_PLAYER();
    const Movies& m = Shared();
    const TempDir& dir = m.dir;
    const Played& played = m.tilesPlayed;
    ASSERT_TRUE(played.ready) << played.raw;
    EXPECT_EQ(played.errors, "[]");
    dir.Write("palette.ppm", Ppm(kTilesWidth, kTilesHeight, m.model.Rgb(hx::Rect(0, 0, 6, 4), m.mask)));
    const auto decoded = bmp::test::RunJpegTool("djpeg -ppm", BytesOf(m.jpeg));
    ASSERT_TRUE(decoded);
    dir.Write("dct.ppm", Bytes(decoded->begin(), decoded->end()));
    // the palette tiles around the DCT rectangle: at most 0.5 % of their
    // pixels more than 2 % off
    const double right = Compare(dir, "palette.ppm", "48x64+48+0", "AE -fuzz 2%", "play0.png");
    const double below = Compare(dir, "palette.ppm", "48x32+0+32", "AE -fuzz 2%", "play0.png");
    EXPECT_LE(right + below, 0.005 * (48 * 64 + 48 * 32)) << right << " + " << below;
    EXPECT_GE(Compare(dir, "dct.ppm", "48x32+0+0", "PSNR", "play0.png"), 30.0);
    // the JPEG bitmap lies over the palette one
    EXPECT_GT(Compare(dir, "palette.ppm", "48x32+0+0", "AE -fuzz 2%", "play0.png"), 0.5 * 48 * 32);
}

TEST_F(SwfPlayerTest, OuterMovieRunsAndItsDocumentClassReportsEveryBinary)
{
    REQUIRE_PLAYER();
    const Movies& m = Shared();
    const Played& played = m.outerPlayed;
    ASSERT_TRUE(played.ready) << played.raw;
    EXPECT_EQ(played.errors, "[]");
    EXPECT_EQ(played.lengths, m.outer.lengths);
}

std::string FrameElement(const std::string& attributes, const std::string& commands)
{
    return "<Frame  " + attributes + ">" + commands + "</Frame>\n";
}

// A recording of two sub-movies, as the recorder lays it out: a desktop,
// window A (palette content, an L-shaped region), window B (JPEG content)
// and the pointer in key frame 1; A moves in frame 3 (beside a logger
// command the replay leaves alone); B hides in frame 5; window C appears in
// frame 7 with a palette content from the second sub-movie whose shape has
// the same name as A's in the first; window D in frame 9 shows a picture of
// a third sub-movie that no frame announces (one whose pictures all came in
// the frame that filled it).
class ReplayTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 120;
    static constexpr uint32_t kDesktop = 0x204060;

    void SetUp() override
    {
        std::mt19937 rng(22118);
        for (int n = 0; n < 12; ++n) {
            a.Fill(n % 4, n / 4, rng, 200);
        }
        for (int n = 0; n < 4; ++n) {
            c.Fill(n % 2, n / 2, rng, 200);
        }
        d.Fill(0, 0, rng, 200);
        d.Fill(1, 0, rng, 200);
        FillDct(b, hx::Rect(0, 0, 3, 2), rng);
        hx::mem::MemoryAtomList jpeg;
        const hx::BitArray maskB = MaskOf(hx::Point(3, 2), true);
        ASSERT_GT(b.SerializeDctLayer(true, jpeg, hx::Rect(0, 0, 3, 2), &maskB), 0);
        const auto decoded = bmp::test::RunJpegTool("djpeg -ppm", BytesOf(jpeg));
        ASSERT_TRUE(decoded);
        rgbB = PpmPixels(*decoded, 48, 32);
        ASSERT_EQ(rgbB.size(), 48u * 32u * 3u);
        movie = Build();
    }

    Bytes Build()
    {
        MemoryRoot root;
        SwfMovieClip outer;
        outer.Create(root, 9, 5, 4, true, true, false, true, true, hx::Point(kWidth, kHeight), 0x91A7B2, true);
        SwfBinaryData movieData;
        movieData.Create(outer, -1, true);
        SwfBinaryData xml;
        xml.Create(outer, -1, false);
        std::string nameA;
        std::string nameB;
        std::string nameC;
        std::string nameD;
        const auto subMovie = [&](auto place) {
            SwfMovieClip sub;
            sub.Create(movieData, 9, 5, -1, false, true, false, true, true, hx::Point(kWidth, kHeight), 0x91A7B2,
                       false);
            place(sub);
            AppendShowFrame(sub);
            sub.Close();
        };
        subMovie([&](SwfMovieClip& sub) {
            EXPECT_TRUE(PlaceTileBitmap(sub, a.bitmap, hx::Rect(0, 0, 4, 3), bmp::PALETTE_LAYER,
                                        MaskOf(hx::Point(4, 3), true), nameA));
            EXPECT_TRUE(PlaceTileBitmap(sub, b, hx::Rect(0, 0, 3, 2), bmp::DCT_LAYER, MaskOf(hx::Point(3, 2), true),
                                        nameB));
        });
        const uint32_t second = movieData.GetRunningTotal() - SwfBinaryData::kHeaderSize;
        subMovie([&](SwfMovieClip& sub) {
            EXPECT_TRUE(PlaceTileBitmap(sub, c.bitmap, hx::Rect(0, 0, 2, 2), bmp::PALETTE_LAYER,
                                        MaskOf(hx::Point(2, 2), true), nameC));
        });
        subMovie([&](SwfMovieClip& sub) {
            EXPECT_TRUE(PlaceTileBitmap(sub, d.bitmap, hx::Rect(0, 0, 2, 1), bmp::PALETTE_LAYER,
                                        MaskOf(hx::Point(2, 1), true), nameD));
        });
        EXPECT_EQ(nameA, nameC);
        EXPECT_EQ(nameA, nameD);
        using service_layer::RecordingCommand;
        const auto cmd = [](RecordingCommand& command) { return command.Finish(); };
        const auto window = [&](const std::string& ref, const std::string& region, const std::string& pos,
                                uint32_t fill, const std::string& content, int z) {
            RecordingCommand add("d", "AddChildFS");
            RecordingCommand r(ref, "SetRegionFS");
            RecordingCommand p(ref, "SetPosFS");
            RecordingCommand show(ref, "ShowContent");
            RecordingCommand f(ref, "SetFillColor");
            RecordingCommand set(ref, "CreateBmpContent");
            RecordingCommand order("d", "SetZOrder");
            return cmd(add.IntArg(z).StringArg(ref)) + cmd(r.StringArg(region)) + cmd(p.StringArg(pos)) +
                   cmd(show) + cmd(f.HexIntArg(fill)) + cmd(set.StringArg(content)) +
                   cmd(order.UintArg(static_cast<uint32_t>(z)).StringArg(ref));
        };
        const auto content = [&](const std::string& ref, const std::string& palette, const std::string& jpeg) {
            RecordingCommand added(ref, "AddContent");
            return cmd(added.IntArg(0).IntArg(0).StringArg(palette).StringArg(jpeg));
        };
        RecordingCommand clear("sw0", "RemoveDesktops");
        RecordingCommand desktop("sw0", "AddDesktopFS");
        RecordingCommand select("sw0", "SelectDesktop");
        RecordingCommand region("d", "SetRegionFS");
        RecordingCommand position("d", "SetPosFS");
        RecordingCommand shape("d", "ShowShape");
        RecordingCommand fill("d", "SetFillColor");
        RecordingCommand pointer("sw0", "SetMouseShape");
        RecordingCommand at("sw0", "SetMousePos");
        RecordingCommand move("_a", "SetPosFS");
        RecordingCommand users("sl0", "SetUsers");
        RecordingCommand hide("_b", "Hide");
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a scripted recording -->\n<Recording>\n";
        text += FrameElement(
            "Offset=\"0\" IsKeyFrame=\"true\" Frame=\"1\"",
            cmd(clear) + cmd(desktop.StringArg("d")) + cmd(select.StringArg("d")) +
                cmd(region.StringArg("0,0,160,120")) + cmd(position.StringArg("0,0")) + cmd(shape) +
                cmd(fill.HexIntArg(kDesktop)) + window("_a", "0,0,64,24,0,24,32,48", "8,8", 0xFFFFFF, "_ca", 1) +
                content("_ca", "0,0," + nameA, "") + window("_b", "0,0,48,32", "88,8", 0xFFFFFF, "_cb", 2) +
                content("_cb", "", "0,0," + nameB) + cmd(pointer.StringArg("QL_ARROW")) +
                cmd(at.IntArg(140).IntArg(96)));
        text += FrameElement("Frame=\"3\"", cmd(users.StringArg("a,b")) + cmd(move.StringArg("8,64")));
        text += FrameElement("Frame=\"5\"", cmd(hide));
        text += FrameElement("Offset=\"" + std::to_string(second) + "\" Frame=\"7\"",
                             window("_c", "0,0,32,24", "100,50", 0x000000, "_cc", 3) +
                                 content("_cc", "0,0," + nameC, ""));
        text += FrameElement("Frame=\"9\"", window("_d", "0,0,32,16", "4,100", 0x000000, "_cd", 4) +
                                                  content("_cd", "0,0," + nameD, ""));
        text += "<Header NumberFrames=\"10\" FramesPerSecond=\"5\">\n<KeyFrames Frame=\"1\"/>\n</Header>\n</Recording>\n";
        xml.AppendContent(text.data(), static_cast<int>(text.size()));
        SwfActionEncoder encoder;
        encoder.LinkByteArray("flash_player_bootcamp_RawBytes1", movieData.GetCharacterId());
        movieData.Close();
        xml.Close();
        encoder.LinkByteArray("flash_player_bootcamp_RawBytes0", xml.GetCharacterId());
        encoder.EncodeSetupCommand(outer);
        encoder.EncodeSymbolLinks(outer);
        AppendShowFrame(outer);
        EXPECT_EQ(outer.Close(), hx::NoError);
        return root.Written();
    }

    // What frame n shows.
    Canvas Expected(int n) const
    {
        Canvas canvas(kWidth, kHeight, kDesktop);
        const Bytes rgbA = a.Rgb(hx::Rect(0, 0, 4, 3), MaskOf(hx::Point(4, 3), true));
        const hx::Point posA = n >= 3 ? hx::Point(8, 64) : hx::Point(8, 8);
        canvas.Put(rgbA, 64, posA.x, posA.y, hx::Rect(0, 0, 64, 24));
        canvas.Put(rgbA, 64, posA.x, posA.y, hx::Rect(0, 24, 32, 48));
        if (n < 5) {
            canvas.Put(rgbB, 48, 88, 8, hx::Rect(0, 0, 48, 32));
        }
        if (n >= 7) {
            canvas.Put(c.Rgb(hx::Rect(0, 0, 2, 2), MaskOf(hx::Point(2, 2), true)), 32, 100, 50,
                       hx::Rect(0, 0, 32, 24));
        }
        if (n >= 9) {
            canvas.Put(d.Rgb(hx::Rect(0, 0, 2, 1), MaskOf(hx::Point(2, 1), true)), 32, 4, 100,
                       hx::Rect(0, 0, 32, 16));
        }
        return canvas;
    }

    static void TearDownTestSuite()
    {
        g_played.clear();
        g_shots.reset();
    }

    // The replay up to frame n compared with the expected picture. The
    // movie is the same in every test, so the frames that the tests look at
    // are all replayed once, in one browser run, when the first is needed.
    void ExpectFrame(int n)
    {
        if (!g_shots) {
            g_shots = std::make_unique<TempDir>();
            ASSERT_FALSE(g_shots->path().empty());
            g_played = PlayFrames(*g_shots, movie, kWidth, kHeight, {1, 3, 5, 6, 7, 9});
        }
        const TempDir& dir = *g_shots;
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(g_played.count(n), 1u) << "frame " << n << " is not among those replayed";
        const Played& played = g_played[n];
        ASSERT_TRUE(played.ready) << played.raw;
        EXPECT_EQ(played.errors, "[]") << "frame " << n;
        EXPECT_EQ(played.shows, n);
        const Canvas expected = Expected(n);
        const std::string name = "expected" + std::to_string(n) + ".ppm";
        dir.Write(name, Ppm(kWidth, kHeight, expected.rgb));
        // left of B and of the pointer, above the pointer right of B, and
        // below B (C's place); B itself until it hides
        std::vector<hx::Rect> palette = {hx::Rect(0, 0, 88, 120), hx::Rect(136, 0, 160, 90),
                                         hx::Rect(88, 40, 136, 90)};
        std::vector<hx::Rect> jpeg;
        (n < 5 ? jpeg : palette).push_back(hx::Rect(88, 8, 136, 40));
        ExpectShot(dir, name, n, palette, jpeg, ShotOf(n));
    }

    static inline std::unique_ptr<TempDir> g_shots;
    static inline std::map<int, Played> g_played;

    PaletteModel a{hx::Point(4, 3)};
    PaletteModel c{hx::Point(2, 2)};
    PaletteModel d{hx::Point(2, 1)};
    bmp::LayeredBitmapEx b{hx::Point(3, 2)};
    Bytes rgbB;
    Bytes movie;
};

TEST_F(ReplayTest, KeyFrameShowsTheDesktopTheWindowsAndTheirContents)
{
    REQUIRE_PLAYER();
    ExpectFrame(1);
}

TEST_F(ReplayTest, AMoveAHideAndANewWindowFromTheNextSubMovieShowAtTheirFrames)
{
    REQUIRE_PLAYER();
    for (const int n : {3, 5, 7}) {
        ExpectFrame(n);
    }
}

TEST_F(ReplayTest, APictureOfASubMovieNoFrameAnnouncedIsFoundInTheNextOne)
{
    REQUIRE_PLAYER();
    ExpectFrame(9);
}

TEST_F(ReplayTest, AFrameBetweenElementsHoldsTheLastOneBeforeIt)
{
    REQUIRE_PLAYER();
    ExpectFrame(6);
}

}  // namespace swf_player_test
