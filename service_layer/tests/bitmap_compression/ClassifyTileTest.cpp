#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "LayerTestSupport.h"
#include "LogCapture.h"
#include "TileTestSupport.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/PixelColorCount.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {
namespace {

using test::RegionOf;

constexpr uint32_t kBackground = 0x00282828;
const hx::Rect kEmptyResult(937, 937, -937, -937);

// A 16 x 16 tile described per pixel.
using TileOf = std::function<uint32_t(int column, int row)>;

std::vector<uint32_t> Pixels(const TileOf& colour)
{
    std::vector<uint32_t> pixels(256);
    for (int n = 0; n < 256; ++n) {
        pixels[static_cast<size_t>(n)] = colour(n & 15, n >> 4);
    }
    return pixels;
}

// Red rises slowly to the right and down: no pixel is an edge.
uint32_t Gradient(int column, int row)
{
    return static_cast<uint32_t>(100 + 2 * column + row) << 16 | 0x2828;
}

// Runs the classifier on one tile at (0, 0) of a fresh bitmap.
struct OneTile {
    ClassifyTile classifier;
    LayeredBitmapEx target{hx::Point(1, 1)};
    hx::smart_ptr::Ptr<SortedPixelClouds> palette = target.GetAdaptivePalette();

    int Classify(const TileOf& colour)
    {
        const std::vector<uint32_t> pixels = Pixels(colour);
        palette->SetState(SortedPixelClouds::RUN_STARTED);
        const int made = classifier.Classify(pixels.data(), 16, target, hx::Point(0, 0), palette);
        palette->SetState(SortedPixelClouds::RUN_ENDED);
        return made;
    }
    const PaletteBasedTile* PaletteTile() const
    {
        return static_cast<const PaletteBasedTile*>(target.GetTile(hx::Point(0, 0), PALETTE_LAYER));
    }
    const TrueColorTile* TrueColor() const
    {
        return static_cast<const TrueColorTile*>(target.GetTile(hx::Point(0, 0), TRUE_COLOR_LAYER));
    }
};

// A source bitmap filled per pixel.
std::unique_ptr<hx::Bitmap> Source(int width, int height, const TileOf& colour)
{
    auto bitmap = std::make_unique<hx::Bitmap>(width, height, false);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bitmap->Pixels()[y * width + x] = colour(x, y);
        }
    }
    return bitmap;
}

TEST(ClassifyTileTest, EnergyCountsOnlyNeighboursInsideTheTile)
{
    struct Case {
        int column;
        int row;
        int neighbours;
        uint32_t colour;  // of the one pixel that differs from black
    };
    // Colours with opacity take the weighted distance.
    for (const Case& c : {Case{0, 0, 3, 0x00FFFFFF}, Case{15, 15, 3, 0x00FFFFFF}, Case{0, 15, 3, 0x00FFFFFF},
                          Case{5, 0, 5, 0x00FFFFFF}, Case{15, 7, 5, 0x00FFFFFF}, Case{5, 5, 8, 0x00FFFFFF},
                          Case{14, 1, 8, 0x00FFFFFF}, Case{0, 0, 3, 0x40FFFFFF}, Case{5, 5, 8, 0xC0FFFFFF}}) {
        OneTile one;
        one.Classify([&](int column, int row) { return column == c.column && row == c.row ? c.colour : 0u; });
        const PixelDescription& d = one.classifier.GetPixels()[c.row][c.column];
        const auto distance = static_cast<int32_t>(hx::RGBQUAD::RgbSquareDistance(c.colour, 0));
        EXPECT_EQ(d.mEnergy, c.neighbours * distance) << c.column << "," << c.row << " " << std::hex << c.colour;
        EXPECT_EQ(one.classifier.GetPixels()[c.row == 0 ? 1 : c.row - 1][c.column].mEnergy, distance);
        EXPECT_EQ(d.mEdge, d.mEnergy > 25000);
    }
}

TEST(ClassifyTileTest, EnergiesOfRandomTilesMatchTheNeighbourSum)
{
    std::mt19937 rng(107);
    for (int round = 0; round < 20; ++round) {
        // Half the rounds with opacity in some pixels.
        const uint32_t topMask = round % 2 == 0 ? 0 : 0xFF000000u;
        const std::vector<uint32_t> pixels = Pixels([&](int, int) { return rng() & (0x00FFFFFFu | topMask); });
        OneTile one;
        one.Classify([&](int column, int row) { return pixels[static_cast<size_t>(16 * row + column)]; });
        for (int row = 0; row < 16; ++row) {
            for (int column = 0; column < 16; ++column) {
                int32_t expected = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int y = row + dy;
                        const int x = column + dx;
                        if ((dx != 0 || dy != 0) && x >= 0 && y >= 0 && x < 16 && y < 16) {
                            expected += static_cast<int32_t>(hx::RGBQUAD::RgbSquareDistance(
                                pixels[static_cast<size_t>(16 * row + column)], pixels[static_cast<size_t>(16 * y + x)]));
                        }
                    }
                }
                ASSERT_EQ(one.classifier.GetPixels()[row][column].mEnergy, expected)
                    << "round " << round << " at " << column << "," << row;
            }
        }
    }
}

TEST(ClassifyTileTest, SingleColourTileEntersThePopularColours)
{
    OneTile one;
    EXPECT_EQ(one.Classify([](int, int) { return kBackground; }), ClassifyTile::kMadePalette);
    ASSERT_NE(one.PaletteTile(), nullptr);
    EXPECT_EQ(one.PaletteTile()->GetType(), SINGLE_COLOR_GROUP);
    EXPECT_EQ(one.TrueColor(), nullptr);
    ASSERT_EQ(one.classifier.GetPopularColors().size(), 1u);
    EXPECT_EQ(one.classifier.GetPopularColors().begin()->first, kBackground);
    EXPECT_EQ(one.classifier.GetPopularColors().begin()->second, 256);
}

TEST(ClassifyTileTest, PhotoLikeTileGivesOnlyATrueColourTile)
{
    OneTile one;
    EXPECT_EQ(one.Classify(Gradient), ClassifyTile::kMadeTrueColor);
    EXPECT_EQ(one.PaletteTile(), nullptr);
    ASSERT_NE(one.TrueColor(), nullptr);
    EXPECT_TRUE(one.TrueColor()->Equals(Pixels(Gradient).data(), 16, MicroTile::Mask::g_allSet));
    EXPECT_EQ(one.classifier.GetPaletteClouds(), 0);
    EXPECT_GT(one.classifier.GetTrueColorClouds(), 0);
}

// Each tile runs the phases of the layers it fills: a phase without a tile
// counts no run. The mixed tile follows a background tile, which makes the
// background a popular colour.
TEST(ClassifyTileTest, PhasesRunOnlyForTheLayersATileFills)
{
    struct Case {
        const char* name;
        TileOf colour;
        uint32_t trueColourRuns;
        uint32_t paletteRuns;
    };
    const Case cases[] = {
        {"single colour", [](int, int) { return kBackground; }, 0, 1},
        {"photo-like", Gradient, 1, 0},
        {"mixed", [](int column, int row) { return column < 8 ? kBackground : Gradient(column - 8, row); }, 1, 1},
    };
    for (const Case& c : cases) {
        OneTile one;
        one.Classify([](int, int) { return kBackground; });
        for (int phase = 0; phase < ClassifyTile::kPhases; ++phase) {
            one.classifier.PhaseCounter(phase) = hx::time::StopWatchCounter{};
        }
        one.Classify(c.colour);
        for (int phase = 0; phase < 3; ++phase) {
            EXPECT_EQ(one.classifier.PhaseCounter(phase).runs, 1u) << c.name << " phase " << phase;
        }
        EXPECT_EQ(one.classifier.PhaseCounter(3).runs, c.trueColourRuns) << c.name;
        EXPECT_EQ(one.classifier.PhaseCounter(4).runs, c.paletteRuns) << c.name;
    }
}

TEST(ClassifyTileTest, SmallTrueColourShareGoesToThePaletteLayer)
{
    OneTile one;
    one.Classify([](int, int) { return kBackground; });
    // 200 background pixels, then 56 of the gradient.
    EXPECT_EQ(one.Classify([](int column, int row) { return 16 * row + column < 200 ? kBackground : Gradient(column, row); }),
              ClassifyTile::kMadePalette);
    ASSERT_NE(one.PaletteTile(), nullptr);
    EXPECT_EQ(one.PaletteTile()->GetSeeThroughSlot(), -1);
    EXPECT_EQ(one.TrueColor(), nullptr);
    EXPECT_EQ(one.classifier.GetTrueColorClouds(), 0);
}

TEST(ClassifyTileTest, MixedTileGetsBothTilesWithSeeThroughAndMeanColour)
{
    OneTile one;
    one.Classify([](int, int) { return kBackground; });
    const TileOf mixed = [](int column, int row) { return column < 8 ? kBackground : Gradient(column - 8, row); };
    EXPECT_EQ(one.Classify(mixed), ClassifyTile::kMadeBoth);
    ASSERT_NE(one.PaletteTile(), nullptr);
    ASSERT_NE(one.TrueColor(), nullptr);
    EXPECT_GE(one.PaletteTile()->GetSeeThroughSlot(), 0);
    // Mean red of the gradient half: 100 + 7 + 7.5, truncated.
    const uint32_t mean = 114u << 16 | 0x2828;
    for (int n = 0; n < 256; ++n) {
        const uint32_t expected = (n & 15) < 8 ? mean : mixed(n & 15, n >> 4);
        ASSERT_EQ(one.TrueColor()->Pixels()[n], expected) << n;
    }
}

TEST(ClassifyTileTest, NinthPopularColourTrimsTheCacheToTheFourLargest)
{
    OneTile one;
    // Colour i is seen i + 1 times: the largest counts belong to 4 to 7.
    auto colour = [](int i) { return 0x00101010u * static_cast<uint32_t>(i + 1); };
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k <= i; ++k) {
            one.Classify([&](int, int) { return colour(i); });
        }
    }
    EXPECT_EQ(one.classifier.GetPopularColors().size(), 8u);
    one.Classify([&](int, int) { return colour(8); });
    std::map<uint32_t, int64_t> expected;
    for (int i = 4; i < 8; ++i) {
        expected[colour(i)] = 256 * (i + 1);
    }
    expected[colour(8)] = 256;
    EXPECT_EQ(one.classifier.GetPopularColors(), expected);
}

// The same tiles through a classifier that decides smooth tiles without
// clouds and one that clusters every tile: made tiles, adaptive palette and
// popular colours must agree after every tile.
struct BothWays {
    OneTile fast;
    OneTile clustered;

    BothWays() { clustered.classifier.SetSmoothShortcut(false); }

    // Whether the fast classifier decided the tile without clouds.
    bool Classify(const TileOf& colour)
    {
        const int made = fast.Classify(colour);
        EXPECT_EQ(made, clustered.Classify(colour));
        ExpectSameTiles();
        EXPECT_EQ(fast.classifier.GetPopularColors(), clustered.classifier.GetPopularColors());
        EXPECT_EQ(Clouds(*fast.palette), Clouds(*clustered.palette));
        return fast.classifier.GetTileClouds().mClouds.size() == 0;
    }
    void ExpectSameTiles() const
    {
        ASSERT_EQ(fast.TrueColor() != nullptr, clustered.TrueColor() != nullptr);
        if (fast.TrueColor()) {
            EXPECT_TRUE(fast.TrueColor()->Equals(clustered.TrueColor()->Pixels(), 16, MicroTile::Mask::g_allSet));
        }
        ASSERT_EQ(fast.PaletteTile() != nullptr, clustered.PaletteTile() != nullptr);
        if (fast.PaletteTile()) {
            EXPECT_EQ(fast.PaletteTile()->GetType(), clustered.PaletteTile()->GetType());
            EXPECT_EQ(fast.PaletteTile()->GetSeeThroughSlot(), clustered.PaletteTile()->GetSeeThroughSlot());
            EXPECT_EQ(ListBytes(*fast.PaletteTile()), ListBytes(*clustered.PaletteTile()));
        }
    }
    static std::vector<uint8_t> ListBytes(const PaletteBasedTile& tile)
    {
        hx::mem::MemoryAtomList out;
        tile.Serialize(out);
        std::vector<uint8_t> bytes(out.size());
        out.copy(bytes.data());
        return bytes;
    }
    // Key, pixel count and red sum of each cloud in use.
    static std::vector<std::array<int64_t, 3>> Clouds(const SortedPixelClouds& set)
    {
        std::vector<std::array<int64_t, 3>> clouds;
        for (const auto& entry : set.mClouds) {
            clouds.push_back({entry.first, entry.second->mPixels, entry.second->mSumRed});
        }
        return clouds;
    }
};

uint32_t Rgb(int red, int green, int blue)
{
    auto channel = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
    return channel(red) << 16 | channel(green) << 8 | channel(blue);
}

// Near colours around `around`, with `colour` exactly in the pixels n that
// `chosen` picks; red climbs by one every 24 pixels, so no pixel is an edge.
TileOf WithColour(uint32_t around, uint32_t colour, std::function<bool(int)> chosen)
{
    return [=](int column, int row) {
        const int n = 16 * row + column;
        const int red = static_cast<int>(around >> 16 & 0xFF) + 12 + n / 24;
        return chosen(n) ? colour : Rgb(red, static_cast<int>(around >> 8 & 0xFF), static_cast<int>(around & 0xFF));
    };
}

std::function<bool(int)> First(int count)
{
    return [count](int n) { return n < count; };
}

// Every vector form of the colour checks, against the clustering.
using ClassifyTileSimdTest = test::EachSimdLevel;

TEST_P(ClassifyTileSimdTest, SmoothTilesAreDecidedWithoutCloudsOnlyWhereCloudsCannotMatter)
{
    const uint32_t popular = 0x00606A70;
    const uint32_t other = 0x00203040;
    struct Case {
        const char* name;
        TileOf colour;
        bool withoutClouds;
    };
    const Case cases[] = {
        {"smooth gradient", Gradient, true},
        {"smooth with opacity", [](int column, int row) { return Gradient(column, row) | 0x30000000u; }, true},
        {"a popular colour in one pixel", WithColour(popular, popular, First(1)), false},
        {"a popular colour with opacity", WithColour(popular, popular | 0x80000000u, First(1)), false},
        {"127 pixels of one colour", WithColour(other, other, First(127)), true},
        {"128 pixels of one colour", WithColour(other, other, First(128)), false},
        {"128 scattered, the first among them", WithColour(other, other, [](int n) { return n % 2 == 0; }), false},
        {"128 scattered after the first", WithColour(other, other, [](int n) { return n % 2 == 1; }), false},
        {"127 scattered after the first", WithColour(other, other, [](int n) { return n % 2 == 1 && n > 1; }), true},
        {"200 pixels of one colour", WithColour(other, other, First(200)), false},
        // Each column of the rest is one colour: column by column their votes
        // cancel those of the columns between them.
        {"128 in every other column, the rest cancelling them",
         [&](int column, int) { return column % 2 == 1 ? other : other + (static_cast<uint32_t>(8 + column) << 16); },
         false},
        {"an edge", [](int column, int row) { return column == 8 && row == 8 ? 0x00FFFFFFu : Gradient(column, row); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BothWays both;
        // one-colour tile: makes popular a popular colour
        EXPECT_FALSE(both.Classify([&](int, int) { return popular; }));
        EXPECT_EQ(both.Classify(c.colour), c.withoutClouds);
    }
}

// Random tiles of every kind the shortcut must tell apart: one colour, smooth
// areas with and without opacity, smooth areas holding popular or large
// colours, two close colours in equal shares, and text strokes.
TEST_P(ClassifyTileSimdTest, SmoothShortcutMatchesClusteringOnRandomTiles)
{
    std::mt19937 rng(2026);
    const uint32_t flat[] = {0x00F4F4F4, 0x00E8ECF0, 0x001E1E1E, 0x00606A70, 0x00203040, 0x00FFFFFF};
    BothWays both;
    int withoutClouds = 0;
    for (int round = 0; round < 600; ++round) {
        const uint32_t base = Rgb(static_cast<int>(rng() % 200), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256));
        const uint32_t colour = flat[rng() % std::size(flat)];
        const int count = static_cast<int>(rng() % 160) + (rng() % 2 == 0 ? 96 : 0);
        const int slope = static_cast<int>(rng() % 4);
        const int noise = static_cast<int>(rng() % 4);
        const uint32_t top = rng() % 4 == 0 ? (rng() & 0xFF) << 24 : 0;
        std::vector<uint32_t> pixels(256);
        for (int n = 0; n < 256; ++n) {
            const int column = n & 15;
            const int row = n >> 4;
            pixels[static_cast<size_t>(n)] =
                Rgb(static_cast<int>(base >> 16) + slope * column + static_cast<int>(rng() % (noise + 1)),
                    static_cast<int>(base >> 8 & 0xFF) + slope * row, static_cast<int>(base & 0xFF)) | top;
        }
        switch (rng() % 5) {
        case 0:
            std::fill(pixels.begin(), pixels.end(), colour);
            break;
        case 1:
            break;
        case 2:  // a flat colour in some pixels, near the rest
            for (int n = 0; n < 256; ++n) {
                if (rng() % 256 < static_cast<unsigned>(count)) {
                    pixels[static_cast<size_t>(n)] = colour;
                } else {
                    pixels[static_cast<size_t>(n)] = Rgb(static_cast<int>(colour >> 16) + 10 + static_cast<int>(rng() % 20),
                                                         static_cast<int>(colour >> 8 & 0xFF), static_cast<int>(colour & 0xFF));
                }
            }
            break;
        case 3:  // two close colours, half each in a random order
            std::shuffle(pixels.begin(), pixels.end(), rng);
            for (int n = 0; n < 256; ++n) {
                pixels[static_cast<size_t>(n)] = n < 128 ? colour : colour ^ 0x00000800u;
            }
            std::shuffle(pixels.begin(), pixels.end(), rng);
            break;
        default:  // strokes of ink on a flat colour
            std::fill(pixels.begin(), pixels.end(), colour);
            for (int stroke = 0; stroke < 4; ++stroke) {
                const int at = static_cast<int>(rng() % 256);
                for (int k = 0; k < 6; ++k) {
                    pixels[static_cast<size_t>((at + 16 * k) % 256)] = flat[2];
                }
            }
            break;
        }
        SCOPED_TRACE(round);
        withoutClouds += both.Classify([&](int column, int row) { return pixels[static_cast<size_t>(16 * row + column)]; }) ? 1 : 0;
        if (HasFailure()) {
            break;
        }
    }
    // both ways were taken often
    EXPECT_GT(withoutClouds, 60);
    EXPECT_LT(withoutClouds, 540);
}

INSTANTIATE_TEST_SUITE_P(Simd, ClassifyTileSimdTest, test::kEverySimdLevel, test::SimdName);

TEST(ClassifyTileTest, AnalyzeRectsResults)
{
    struct Case {
        const char* name;
        hx::Region region;
        uint32_t paletteTiles;
        uint32_t trueColorTiles;
        int fingerprints;
    };
    // 48 x 32: a background tile row with a photo-like tile in its middle
    // above a row of mixed tiles.
    const auto source = Source(48, 32, [](int x, int y) {
        if (y < 16) {
            return x >= 16 && x < 32 ? Gradient(x - 16, y) : kBackground;
        }
        return (x & 15) < 8 ? kBackground : Gradient((x & 15) - 8, y - 16);
    });
    const Case cases[] = {
        {"empty region", hx::Region(), 0, 0, 0},
        {"photo tile", RegionOf({hx::Rect(16, 0, 32, 16)}), 0, 1, 1},
        {"whole bitmap", RegionOf({hx::Rect(0, 0, 48, 32)}), 5, 4, 6},
        // Clipped to the source's last 8 x 8 pixels of gradient.
        {"beyond the source", RegionOf({hx::Rect(40, 24, 200, 200)}), 1, 1, 1},
    };
    for (const Case& c : cases) {
        ClassifyTile classifier;
        LayeredBitmapEx target(hx::Point(3, 2));
        // The background is known before the region is classified.
        const auto warm = Source(16, 16, [](int, int) { return kBackground; });
        LayeredBitmapEx scratch(hx::Point(1, 1));
        ClassifyTile::Result result;
        classifier.AnalyzeRects(scratch, result, nullptr, hx::Point(0, 0), hx::Point(0, 0),
                                RegionOf({hx::Rect(0, 0, 16, 16)}), *warm, scratch, 0);
        const hx::Point origin(c.region.GetRgnBox().left, c.region.GetRgnBox().top);
        hx::BitArray masks[2];
        classifier.AnalyzeRects(target, result, masks, origin, origin, c.region, *source, target, kBackground);
        EXPECT_EQ(result[0].second, c.paletteTiles) << c.name;
        EXPECT_EQ(result[1].second, c.trueColorTiles) << c.name;
        EXPECT_EQ(masks[0].GetRgnBox().second, static_cast<int>(c.paletteTiles)) << c.name;
        EXPECT_EQ(masks[1].GetRgnBox().second, static_cast<int>(c.trueColorTiles)) << c.name;
        EXPECT_EQ(target.GetNumberTiles(hx::Rect(0, 0, 64, 64), REFERENCE_LAYER, NO_LAYER, nullptr, nullptr),
                  c.fingerprints)
            << c.name;
        if (c.paletteTiles == 0) {
            EXPECT_EQ(result[0].first, kEmptyResult) << c.name;
        }
        if (c.trueColorTiles == 0) {
            EXPECT_EQ(result[1].first, kEmptyResult) << c.name;
        }
        if (c.paletteTiles + c.trueColorTiles == 0) {
            EXPECT_TRUE(target.GetAdaptivePalette()->mPaletteUpdate.empty()) << c.name;
        }
    }
}

// The caller's origin is the region's corner, however far beyond the source
// that lies: only the source's four tiles are classified, and at once.
TEST(ClassifyTileTest, RegionReachingFarBeyondTheSourceClassifiesOnlyTheSourcesTiles)
{
    struct Case {
        const char* name;
        hx::Rect region;
    };
    const Case cases[] = {
        {"far before the source", hx::Rect(-(1 << 28), -(1 << 28), 1 << 28, 1 << 28)},
        {"the ends of the 32-bit range", hx::Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX)},
        {"far beyond the source", hx::Rect(0, 0, 1 << 28, 1 << 28)},
    };
    const auto source = Source(32, 32, [](int x, int y) { return x < 16 ? Gradient(x, y) : kBackground; });
    for (const Case& c : cases) {
        ClassifyTile classifier;
        LayeredBitmapEx target(hx::Point(2, 2));
        ClassifyTile::Result result;
        const hx::Point origin = c.region.TopLeft();
        classifier.AnalyzeRects(target, result, nullptr, origin, origin, RegionOf({c.region}), *source, target, 0);
        EXPECT_EQ(result[0].second + result[1].second, 4u) << c.name;
        EXPECT_EQ(target.GetNumberTiles(hx::Rect(0, 0, 2, 2), REFERENCE_LAYER, NO_LAYER, nullptr, nullptr), 4)
            << c.name;
    }
}

// A region wholly beyond the source changes no pixel: the grids keep their
// size however far away the region lies.
TEST(ClassifyTileTest, RegionWhollyBeyondTheSourceLeavesTheGridsAlone)
{
    struct Case {
        const char* name;
        hx::Rect region;
    };
    const Case cases[] = {
        {"right of and below the source", hx::Rect(200, 200, 300, 300)},
        {"beyond the largest grid", hx::Rect(1 << 20, 1 << 20, (1 << 20) + 16, (1 << 20) + 16)},
        {"left of and above the source", hx::Rect(-300, -300, -200, -200)},
    };
    const auto source = Source(48, 32, Gradient);
    for (const Case& c : cases) {
        ClassifyTile classifier;
        LayeredBitmapEx target(hx::Point(3, 2));
        ClassifyTile::Result result;
        const hx::Point origin = c.region.TopLeft();
        hx::test::LogCapture log;
        classifier.AnalyzeRects(target, result, nullptr, origin, origin, RegionOf({c.region}), *source, target, 0);
        EXPECT_EQ(result[0].second + result[1].second, 0u) << c.name;
        EXPECT_EQ(target.GetSize(), hx::Point(3, 2)) << c.name;
        EXPECT_EQ(log.count(), 0) << c.name << ": " << log.last();
    }
}

// A grid may be wider and taller than the empty result's start: the
// rectangle of a tile beyond it holds that tile alone.
TEST(ClassifyTileTest, ResultRectangleBeyondTheEmptyStartHoldsOnlyTheTileMade)
{
    const int tiles = ClassifyTile::kEmptyBound + 60;
    const auto source = Source(16, 16, Gradient);
    ClassifyTile classifier;
    LayeredBitmapEx target(hx::Point(tiles, tiles));
    ClassifyTile::Result result;
    classifier.AnalyzeRects(target, result, nullptr, hx::Point(16 * 990, 16 * 980), hx::Point(0, 0),
                            RegionOf({source->Bounds()}), *source, target, 0);
    EXPECT_EQ(result[1], ClassifyTile::LayerResult(hx::Rect(990, 980, 991, 981), 1));
}

TEST(ClassifyTileTest, UnchangedTileIsLeftUntouched)
{
    const auto source = Source(32, 16, [](int x, int y) { return x < 16 ? Gradient(x, y) : kBackground; });
    ClassifyTile classifier;
    LayeredBitmapEx target(hx::Point(2, 1));
    ClassifyTile::Result result;
    const hx::Region region = RegionOf({hx::Rect(0, 0, 32, 16)});
    classifier.AnalyzeRects(target, result, nullptr, hx::Point(0, 0), hx::Point(0, 0), region, *source, target, 0);
    ASSERT_EQ(result[0].second + result[1].second, 2u);
    const int layers[] = {PALETTE_LAYER, TRUE_COLOR_LAYER, REFERENCE_LAYER};
    const MicroTile* before[2][3];
    for (int x = 0; x < 2; ++x) {
        for (int k = 0; k < 3; ++k) {
            before[x][k] = target.GetTile(hx::Point(x, 0), layers[k]);
        }
    }
    classifier.AnalyzeRects(target, result, nullptr, hx::Point(0, 0), hx::Point(0, 0), region, *source, target, 0);
    EXPECT_EQ(result[0], ClassifyTile::LayerResult(kEmptyResult, 0));
    EXPECT_EQ(result[1], ClassifyTile::LayerResult(kEmptyResult, 0));
    for (int x = 0; x < 2; ++x) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(target.GetTile(hx::Point(x, 0), layers[k]), before[x][k]) << x << " " << k;
        }
    }
}

TEST(ClassifyTileTest, PartialTileUsesTheFillColourAndComparesOnlyItsPart)
{
    // The left half is background, the right half changes between runs
    // but lies outside the region.
    uint32_t right = Gradient(3, 3);
    const auto source = Source(16, 16, [&](int x, int) { return x < 8 ? kBackground : right; });
    ClassifyTile classifier;
    LayeredBitmapEx target(hx::Point(1, 1));
    ClassifyTile::Result result;
    const hx::Region left = RegionOf({hx::Rect(0, 0, 8, 16)});
    classifier.AnalyzeRects(target, result, nullptr, hx::Point(0, 0), hx::Point(0, 0), left, *source, target,
                            kBackground);
    EXPECT_EQ(result[0].second, 1u);
    EXPECT_EQ(result[1].second, 0u);
    const MicroTile* paletteTile = target.GetTile(hx::Point(0, 0), PALETTE_LAYER);
    ASSERT_NE(paletteTile, nullptr);
    EXPECT_EQ(paletteTile->GetType(), SINGLE_COLOR_GROUP);

    const auto changed = Source(16, 16, [](int x, int y) { return x < 8 ? kBackground : Gradient(x, y); });
    classifier.AnalyzeRects(target, result, nullptr, hx::Point(0, 0), hx::Point(0, 0), left, *changed, target,
                            kBackground);
    EXPECT_EQ(result[0].second + result[1].second, 0u);
    EXPECT_EQ(target.GetTile(hx::Point(0, 0), PALETTE_LAYER), paletteTile);
}

TEST(ClassifyTileTest, PartlyChangedTileIsFingerprintedAsSentWithItsFillColour)
{
    // The right half is dark and lies outside the first region: the viewer
    // gets it in the fill colour, so the whole tile's later region must send
    // it again.
    constexpr uint32_t kDark = 0x00000000;
    constexpr uint32_t kFill = 0x00FFFFFF;
    const auto source = Source(16, 16, [](int x, int) { return x < 8 ? kBackground : kDark; });
    ClassifyTile classifier;
    LayeredBitmapEx target(hx::Point(1, 1));
    ClassifyTile::Result result;
    classifier.AnalyzeRects(target, result, nullptr, hx::Point(0, 0), hx::Point(0, 0),
                            RegionOf({hx::Rect(0, 0, 8, 16)}), *source, target, kFill);
    ASSERT_EQ(result[0].second + result[1].second, 1u);

    classifier.AnalyzeRects(target, result, nullptr, hx::Point(0, 0), hx::Point(0, 0),
                            RegionOf({hx::Rect(0, 0, 16, 16)}), *source, target, kFill);
    EXPECT_EQ(result[0].second + result[1].second, 1u) << "the tile was taken for unchanged";
    hx::Bitmap shown(16, 16, false, kFill);
    target.Paint(shown, hx::Point(0, 0), hx::ColorFilter(), kFill);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(shown.Pixels()[y * 16 + x], source->Pixels()[y * 16 + x]) << x << ", " << y;
        }
    }
}

// Every change of a tile is classified again and then shows: two colours of
// one grey level ((2 red + 4 green + blue) / 8), and single pixels whose
// change keeps their slice of the grey level.
TEST(ClassifyTileTest, EveryChangeOfATileIsClassifiedAgain)
{
    const struct {
        const char* name;
        uint32_t before;
        uint32_t after;
        bool onePixel;
    } cases[] = {
        {"red to green, grey 63", 0x00FF0000, 0x00007E00, false},
        {"grey to green, grey 112", 0x00808080, 0x0000E000, false},
        {"olive to purple, grey 74", 0x004C5E42, 0x00A70FC9, false},
        {"one ink pixel to paper", 0x00101010, 0x00F0F0F0, true},
        {"one pixel, red by one", 0x00102030, 0x00112030, true},
        {"one pixel, blue by four", 0x00102030, 0x00102034, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Paper with a block of ink; the one-pixel cases change pixel
        // (8, 4), which keeps the lowest two bits of its grey level.
        const auto colourAt = [&](int x, int y, bool changed) {
            const bool ink = x >= 4 && x < 12 && y >= 4 && y < 12;
            if (!ink) {
                return 0x00F0F0F0u;
            }
            const bool touched = c.onePixel ? x == 8 && y == 4 : true;
            return changed && touched ? c.after : c.before;
        };
        auto source = Source(16, 16, [&](int x, int y) { return colourAt(x, y, false); });
        ClassifyTile classifier;
        LayeredBitmapEx target(hx::Point(1, 1));
        ClassifyTile::Result result;
        const hx::Region region = RegionOf({hx::Rect(0, 0, 16, 16)});
        classifier.AnalyzeRects(target, result, nullptr, hx::Point(0, 0), hx::Point(0, 0), region, *source, target, 0);
        ASSERT_GE(result[0].second + result[1].second, 1u);

        source = Source(16, 16, [&](int x, int y) { return colourAt(x, y, true); });
        classifier.AnalyzeRects(target, result, nullptr, hx::Point(0, 0), hx::Point(0, 0), region, *source, target, 0);
        EXPECT_GE(result[0].second + result[1].second, 1u) << "the change was taken for none";
        hx::Bitmap shown(16, 16, false, 0);
        target.Paint(shown, hx::Point(0, 0), hx::ColorFilter(), 0);
        EXPECT_EQ(shown.Pixels()[4 * 16 + 8] & 0x00FFFFFFu, c.after);
    }
}

// Four flat colours in blocks of 8 x 8 weigh alike: whichever comes first
// would go to the JPEG layer, which brings pure blue back as 0x0000FB. All
// four go to the palette, where each shows exactly.
TEST(ClassifyTileTest, EqualBlocksOfFlatColoursAreAllCodedByThePalette)
{
    const uint32_t colours[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
    for (int first = 0; first < 4; ++first) {
        SCOPED_TRACE(first);
        const auto colourAt = [&](int x, int y) { return colours[(first + x / 8 + 2 * (y / 8)) % 4]; };
        const auto source = Source(16, 16, colourAt);
        ClassifyTile classifier;
        LayeredBitmapEx target(hx::Point(1, 1));
        ClassifyTile::Result result;
        classifier.AnalyzeRects(target, result, nullptr, hx::Point(0, 0), hx::Point(0, 0),
                                RegionOf({hx::Rect(0, 0, 16, 16)}), *source, target, 0);
        EXPECT_EQ(result[0].second, 1u);
        EXPECT_EQ(result[1].second, 0u) << "a colour went to the JPEG layer";
        hx::Bitmap shown(16, 16, false, 0);
        target.Paint(shown, hx::Point(0, 0), hx::ColorFilter(), 0);
        for (int n = 0; n < 256; ++n) {
            ASSERT_EQ(shown.Pixels()[n] & 0x00FFFFFFu, colourAt(n & 15, n >> 4)) << n;
        }
    }
}

// The adaptive palette counts exactly the pixels that the target's palette
// tiles code under each index.
void ExpectPaletteCountsTheTiles(LayeredBitmapEx& target, const char* when)
{
    const auto palette = target.GetAdaptivePalette();
    PixelColorCount counts[255];
    EXPECT_EQ(target.SummarizePixels(counts), palette->GetNumberPixels()) << when;
    EXPECT_TRUE(palette->ComparePixelCount(counts)) << when;
}

// 23 x 11 tiles of one colour each, all far apart, classified: the
// palette's 253 entries. NewColourAtTheCorner then classifies a tile of a
// 254th colour, for which the full palette merges about half its entries.
struct FullPalette {
    static constexpr int kColumns = 23;
    static constexpr int kRows = 11;

    FullPalette()
    {
        classifier.AnalyzeRects(target, result, nullptr, hx::Point(0, 0), hx::Point(0, 0), whole, *source, target, 0);
    }
    static uint32_t ColourOf(int tile)
    {
        const auto level = [](int i) { return static_cast<uint32_t>(i * 255 / 6); };
        return level(tile % 7) << 16 | level(tile / 7 % 7) << 8 | level(tile / 49);
    }
    void NewColourAtTheCorner()
    {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                source->Pixels()[y * source->Stride() + x] = 0x00204060;
            }
        }
        classifier.AnalyzeRects(target, result, nullptr, hx::Point(0, 0), hx::Point(0, 0),
                                RegionOf({hx::Rect(0, 0, 16, 16)}), *source, target, 0);
    }

    std::unique_ptr<hx::Bitmap> source =
        Source(16 * kColumns, 16 * kRows, [](int x, int y) { return ColourOf(x / 16 + kColumns * (y / 16)); });
    const hx::Region whole = RegionOf({source->Bounds()});
    ClassifyTile classifier;
    LayeredBitmapEx target{hx::Point(kColumns, kRows)};
    ClassifyTile::Result result;
};

// A full palette merges entries to make room: the tiles sent before the run
// keep coding their pixels, now under the surviving index, as the viewers'
// copies do once the run's moves reach them.
TEST(ClassifyTileTest, MergedEntriesReachTheTilesMadeBeforeTheRun)
{
    FullPalette full;
    ASSERT_EQ(full.result[0].second, static_cast<uint32_t>(FullPalette::kColumns * FullPalette::kRows));
    ASSERT_EQ(full.target.GetAdaptivePalette()->mClouds.size(), 253u);

    full.NewColourAtTheCorner();
    ASSERT_EQ(full.result[0].second, 1u);
    ASSERT_FALSE(full.target.GetAdaptivePalette()->mPaletteUpdate.mMoves.empty());
    ExpectPaletteCountsTheTiles(full.target, "after the merging run");

    // Every old tile replaced: their pixels leave the entries that hold them.
    auto flat = Source(16 * FullPalette::kColumns, 16 * FullPalette::kRows, [](int, int) { return kBackground; });
    hx::test::LogCapture log;
    full.classifier.AnalyzeRects(full.target, full.result, nullptr, hx::Point(0, 0), hx::Point(0, 0), full.whole,
                                 *flat, full.target, 0);
    EXPECT_EQ(log.count(), 0) << log.last();
    ExpectPaletteCountsTheTiles(full.target, "after replacing every tile");
    EXPECT_EQ(full.target.GetAdaptivePalette()->mClouds.size(), 1u);
}

// The merges a full palette makes to find room take colours far: once the
// run's update is applied, exactly the tiles that then show a pixel beyond
// the merge distance from what they were classified from are named.
TEST(ClassifyTileTest, TilesThatAFullPalettesMergesTakeTooFarAreNamed)
{
    FullPalette full;
    LayeredBitmapEx& target = full.target;
    target.UpdatePalette(target.GetAdaptivePalette()->mPaletteUpdate);
    EXPECT_FALSE(target.GetAdaptivePalette()->mMadeRoom);
    EXPECT_TRUE(target.TilesMovedBeyond(target.GetAdaptivePalette()->mPaletteUpdate, nullptr, 22).IsEmpty());

    full.NewColourAtTheCorner();
    const PaletteUpdate& update = target.GetAdaptivePalette()->mPaletteUpdate;
    ASSERT_TRUE(target.GetAdaptivePalette()->mMadeRoom);
    ASSERT_FALSE(update.mMoves.empty());
    target.UpdatePalette(update);
    hx::BitArray fresh;
    fresh.Resize(hx::Point(FullPalette::kColumns, FullPalette::kRows), false, nullptr);
    fresh.Set(hx::Rect(0, 0, 1, 1));
    const hx::Region named = target.TilesMovedBeyond(update, &fresh, 22);
    hx::Bitmap shown(16 * FullPalette::kColumns, 16 * FullPalette::kRows, false, 0);
    target.Paint(shown, hx::Point(0, 0), hx::ColorFilter(), 0);
    int far = 0;
    for (int ty = 0; ty < FullPalette::kRows; ++ty) {
        for (int tx = 0; tx < FullPalette::kColumns; ++tx) {
            const size_t at = static_cast<size_t>(16 * ty + 5) * shown.Stride() + 16 * tx + 5;
            const bool beyond = ChannelDistance(shown.Pixels()[at] & 0x00FFFFFFu, full.source->Pixels()[at]) > 22;
            far += beyond ? 1 : 0;
            EXPECT_EQ(named.PointInRegion(hx::Point(tx, ty)), beyond) << tx << ", " << ty;
        }
    }
    EXPECT_GT(far, 0);
}

TEST(ClassifyTileTest, StartProfileLogNamesLogsAndWritesTheSchemaOnce)
{
    ClassifyTile::ResetProfileLogsForTest();
    hx::test::LogCapture log;
    ClassifyTile first;
    ClassifyTile second;
    first.StartProfileLog();
    second.StartProfileLog();
    EXPECT_EQ(first.GetProfileName(), "SortedPixelClouds_session_1");
    EXPECT_EQ(second.GetProfileName(), "SortedPixelClouds_session_2");
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    auto endsWith = [](const std::string& line, const std::string& tail) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    EXPECT_TRUE(endsWith(
        lines[0],
        "<xs:complexType name=\"service_layer_SortedPixelClouds\">"
        "<xs:attribute name=\"CpuUsageByInputClassification\" type=\"xs:int\" use=\"required\"/>"
        "<xs:attribute name=\"CpuUsageByAssignInputToClouds\" type=\"xs:int\" use=\"required\"/>"
        "<xs:attribute name=\"CpuUsageByCreatingFinalClouds\" type=\"xs:int\" use=\"required\"/>"
        "<xs:attribute name=\"CpuUsageByFillJpegLayer\" type=\"xs:int\" use=\"required\"/>"
        "<xs:attribute name=\"CpuUsageByFillLosslessLayer\" type=\"xs:int\" use=\"required\"/>"
        "</xs:complexType>"))
        << lines[0];
    EXPECT_TRUE(endsWith(lines[1],
                         "<xs:element name=\"SortedPixelClouds_session_1\" type=\"service_layer_SortedPixelClouds\"/>"))
        << lines[1];
    EXPECT_TRUE(endsWith(lines[2],
                         "<xs:element name=\"SortedPixelClouds_session_2\" type=\"service_layer_SortedPixelClouds\"/>"))
        << lines[2];
    // The trace prefix of the writing unit.
    EXPECT_EQ(lines[0].rfind("service_layer/src/bitmap_compression/ClassifyTile: ", 0), 0u) << lines[0];
}

TEST(ClassifyTileTest, ProfileLogGivesEachPhasesShareAndClearsTheCounters)
{
    struct Case {
        uint64_t elapsed;
        uint64_t totals[5];
        const char* shares;
    };
    const Case cases[] = {
        {0, {12345, 0, 10, 9, 100000}, " 1234 0 1 0 10000"},            // same millisecond: divided by 1
        {100, {50000, 10000, 2000, 999, 100000}, " 50 10 2 0 100"},     // percent of 100 ms
        {0x100000000ull, {5, 5, 5, 5, 5}, " 0 0 0 0 0"},                // low 32 bits equal
    };
    for (const Case& c : cases) {
        uint64_t now = 7;
        ClassifyTile classifier([&now] { return now; });
        classifier.StartProfileLog();
        for (int k = 0; k < 5; ++k) {
            classifier.PhaseCounter(k) = hx::time::StopWatchCounter{3, c.totals[k], 9, 1};
        }
        now += c.elapsed;
        hx::test::LogCapture log;
        classifier.ProfileLog();
        ASSERT_EQ(log.count(), 1);
        const std::string expected = "\"" + classifier.GetProfileName() + "\"" + c.shares;
        EXPECT_NE(log.last().find(expected), std::string::npos) << log.last();
        EXPECT_EQ(log.last().substr(log.last().size() - expected.size()), expected);
        for (int k = 0; k < 5; ++k) {
            const hx::time::StopWatchCounter& counter = classifier.PhaseCounter(k);
            EXPECT_EQ(counter.runs + counter.total + counter.minimum + counter.maximum, 0u);
        }
    }
}

}  // namespace
}  // namespace service_layer::bmp_processing
