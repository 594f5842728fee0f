// What the partner sees is what the shared screen shows. Seeded random
// bursts of changes on the virtual display (overlapping rectangles, single
// pixels, colours of one grey level, glyph patterns, photo-like noise, a
// window moved across the others, the whole screen changing) travel the
// real stack pair from the capturing manager to a viewer, with and without
// a recording. After each burst and a bounded settle the viewer holds the
// sender's tiles, the sender's references hold the display's colours (no
// change is left unsent), and every tile of the viewer's picture is held
// against the display: a tile of at most 16 colours that travelled with a
// palette alone lies within the palette's merge distance, a tile of one
// photo that travelled as JPEG alone at 35 dB or better. The counts also
// tell how many tiles of few colours far apart came out exact, and how far
// off the tiles of many colours and those the classifier sent partly as
// JPEG are. The short form runs in the test build; with
// HX_SCREEN_FIDELITY_FULL set the full one (1,000 bursts over 20 seeds,
// each with and without a recording) runs and prints its counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../flash/PlayerTestSupport.h"
#include "BmpContentTestSupport.h"
#include "ScreenPathPairSupport.h"
#include "TestSupport.h"
#include "bitmap_compression/PixelCloud.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/SortedPixelClouds.h"
#include "flash/SWF_Movie.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "io/Path.h"

namespace service_layer::test {
// Named, not anonymous: the tests' files are compiled in groups.
namespace screen_fidelity {

using hx::Rect;
using bmp_processing::ChannelDistance;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kColumns = kWidth / 16;
constexpr int kRows = kHeight / 16;
constexpr uint32_t kMergeDistance = bmp_processing::SortedPixelClouds::kMergeDistance;
constexpr double kJpegPsnr = 35.0;
constexpr uint32_t kDesktop = 0x003A6EA5;
// Settling: passes without changes, long enough for the budget of 102400
// bytes a second to carry a changed screen of photos.
constexpr uint64_t kSettleMs = 3000;

uint32_t PixelOf(const hx::Bitmap& bitmap, int x, int y)
{
    return bitmap.Pixels()[static_cast<size_t>(y) * bitmap.Stride() + x] & 0x00FFFFFFu;
}

// Our own PSNR of an area of two pictures, over red, green and blue; 1000
// for identical areas.
double AreaPsnr(const hx::Bitmap& a, const hx::Bitmap& b, const Rect& area)
{
    double sum = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const uint32_t p = PixelOf(a, x, y);
            const uint32_t q = PixelOf(b, x, y);
            for (int shift = 0; shift < 24; shift += 8) {
                const double d = static_cast<double>((p >> shift) & 0xFF) - static_cast<double>((q >> shift) & 0xFF);
                sum += d * d;
            }
        }
    }
    const double samples = 3.0 * area.Width() * area.Height();
    return sum == 0 ? 1000 : 10 * std::log10(255.0 * 255.0 * samples / sum);
}

double TilePsnr(const hx::Bitmap& a, const hx::Bitmap& b, int tx, int ty)
{
    return AreaPsnr(a, b, Rect(16 * tx, 16 * ty, 16 * tx + 16, 16 * ty + 16));
}

// A tile's colours, and whether no two lie within the palette's merge
// distance of each other: then the palette keeps each apart.
struct TileColours {
    std::set<uint32_t> colours;
    bool apart = true;
};

TileColours ColoursOf(const hx::Bitmap& screen, int tx, int ty)
{
    TileColours tile;
    for (int y = 16 * ty; y < 16 * ty + 16; ++y) {
        for (int x = 16 * tx; x < 16 * tx + 16; ++x) {
            tile.colours.insert(PixelOf(screen, x, y));
        }
    }
    if (tile.colours.size() > 16) {
        tile.apart = false;
        return tile;
    }
    for (auto a = tile.colours.begin(); a != tile.colours.end() && tile.apart; ++a) {
        for (auto b = std::next(a); b != tile.colours.end() && tile.apart; ++b) {
            tile.apart = ChannelDistance(*a, *b) > kMergeDistance;
        }
    }
    return tile;
}

// The counts over the tiles judged.
struct Counts {
    int bursts = 0;
    int paletteTiles = 0;
    int jpegTiles = 0;
    int exactTiles = 0;     // palette tiles with at most 16 colours kept apart
    int manyColours = 0;    // palette tiles beyond that
    int unsent = 0;         // a reference that is not the display's colours
    int beyondMerge = 0;    // a tile of 16 colours or fewer further off than the merge distance
    // Tiles of few colours apart that are not exact: a palette merge by
    // choice with a near entry of another tile, within the merge distance.
    int inexact = 0;
    int photoTiles = 0;     // JPEG tiles alone, of one photo
    int lowPsnr = 0;        // one of them under 35 dB
    int differs = 0;        // a viewer whose tiles are not the sender's
    uint32_t worstChannel = 0;      // over the palette tiles
    uint32_t worstManyChannel = 0;  // over those with many colours
    double worstPsnr = 1000;        // over the photo tiles
    double worstOtherPsnr = 1000;   // over the other tiles with a JPEG part

    void Add(const Counts& o)
    {
        bursts += o.bursts;
        paletteTiles += o.paletteTiles;
        jpegTiles += o.jpegTiles;
        exactTiles += o.exactTiles;
        manyColours += o.manyColours;
        unsent += o.unsent;
        beyondMerge += o.beyondMerge;
        inexact += o.inexact;
        photoTiles += o.photoTiles;
        lowPsnr += o.lowPsnr;
        differs += o.differs;
        worstChannel = std::max(worstChannel, o.worstChannel);
        worstManyChannel = std::max(worstManyChannel, o.worstManyChannel);
        worstPsnr = std::min(worstPsnr, o.worstPsnr);
        worstOtherPsnr = std::min(worstOtherPsnr, o.worstOtherPsnr);
    }
    bool Faithful() const
    {
        return unsent == 0 && differs == 0 && beyondMerge == 0 && lowPsnr == 0;
    }
    std::string Text() const
    {
        char text[600];
        std::snprintf(text, sizeof text,
                      "%d bursts: %d palette tiles (%d with few colours apart, worst channel %u, %d of them not "
                      "exact; %d with more, worst channel %u), %d JPEG tiles (%d of photo, worst %.1f dB; the "
                      "others worst %.1f dB); unsent %d, viewer unlike the sender %d, beyond the merge distance %d, "
                      "photo under %.0f dB %d",
                      bursts, paletteTiles, exactTiles, worstChannel, inexact, manyColours, worstManyChannel,
                      jpegTiles, photoTiles, worstPsnr, worstOtherPsnr, unsent, differs, beyondMerge, kJpegPsnr,
                      lowPsnr);
        return text;
    }
};

// The positions of the tiles that travelled with a JPEG part, and of those
// that travelled with a palette part.
struct TileKinds {
    std::set<std::pair<int, int>> jpeg;
    std::set<std::pair<int, int>> palette;
};

// The judge of one picture of the display, tile by tile: tiles with a JPEG
// part by PSNR, held to 35 dB where the tile travelled as JPEG alone and
// every pixel shows one photo (photo holds each pixel's photo, 0 for none);
// the others by channel distance.
Counts JudgeTiles(const hx::Bitmap& screen, const hx::Bitmap& shown, const TileKinds& kinds,
                  const std::vector<uint32_t>& photo, std::string& firstFault)
{
    Counts counts;
    const auto fault = [&](const std::string& what, int tx, int ty) {
        if (firstFault.empty()) {
            firstFault = what + " at tile (" + std::to_string(tx) + ", " + std::to_string(ty) + ")";
        }
    };
    const auto wholePhoto = [&](int tx, int ty) {
        const uint32_t first = photo[static_cast<size_t>(16 * ty) * kWidth + 16 * tx];
        for (int y = 16 * ty; y < 16 * ty + 16; ++y) {
            for (int x = 16 * tx; x < 16 * tx + 16; ++x) {
                if (photo[static_cast<size_t>(y) * kWidth + x] != first) {
                    return false;
                }
            }
        }
        return first != 0;
    };
    for (int ty = 0; ty < kRows; ++ty) {
        for (int tx = 0; tx < kColumns; ++tx) {
            if (kinds.jpeg.count({tx, ty}) != 0) {
                ++counts.jpegTiles;
                const double psnr = TilePsnr(screen, shown, tx, ty);
                if (kinds.palette.count({tx, ty}) != 0 || !wholePhoto(tx, ty)) {
                    counts.worstOtherPsnr = std::min(counts.worstOtherPsnr, psnr);
                    continue;
                }
                ++counts.photoTiles;
                counts.worstPsnr = std::min(counts.worstPsnr, psnr);
                if (psnr < kJpegPsnr) {
                    ++counts.lowPsnr;
                    fault("a JPEG tile of a photo at " + std::to_string(psnr) + " dB", tx, ty);
                }
                continue;
            }
            ++counts.paletteTiles;
            uint32_t worst = 0;
            for (int y = 16 * ty; y < 16 * ty + 16; ++y) {
                for (int x = 16 * tx; x < 16 * tx + 16; ++x) {
                    worst = std::max(worst, ChannelDistance(PixelOf(screen, x, y), PixelOf(shown, x, y)));
                }
            }
            const TileColours colours = ColoursOf(screen, tx, ty);
            if (colours.colours.size() <= 16 && worst > kMergeDistance) {
                ++counts.beyondMerge;
                fault("a tile of " + std::to_string(colours.colours.size()) + " colours off by " +
                          std::to_string(worst),
                      tx, ty);
            }
            if (colours.apart) {
                ++counts.exactTiles;
                counts.worstChannel = std::max(counts.worstChannel, worst);
                counts.inexact += worst != 0 ? 1 : 0;
                continue;
            }
            ++counts.manyColours;
            counts.worstManyChannel = std::max(counts.worstManyChannel, worst);
        }
    }
    return counts;
}

// Seeded changes of the display. Flat colours come from a pool of colours
// that lie apart from each other, half of them paired with a colour of
// the same grey level ((2 red + 4 green + blue) / 8).
class Bursts {
public:
    enum Kind { RECTANGLES, PIXELS, EQUAL_GREY, GLYPHS, PHOTO, MOVED_WINDOW, WHOLE_SCREEN, KINDS };

    Bursts(uint32_t seed, hx::Bitmap& screen) : mRandom(seed), mScreen(screen) { MakePool(); }

    int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(mRandom); }
    uint32_t Colour() { return mPool[static_cast<size_t>(Number(0, static_cast<int>(mPool.size()) - 1))]; }
    // A colour and its partner of the same grey level.
    std::pair<uint32_t, uint32_t> GreyPair()
    {
        return mGreyPairs[static_cast<size_t>(Number(0, static_cast<int>(mGreyPairs.size()) - 1))];
    }

    Rect Somewhere(int most)
    {
        const int x = Number(0, kWidth - 1);
        const int y = Number(0, kHeight - 1);
        return Rect(x, y, std::min(kWidth, x + Number(1, most)), std::min(kHeight, y + Number(1, most)));
    }

    // Paints one change of the kind and answers where it lies.
    std::vector<Rect> Change(Kind kind)
    {
        switch (kind) {
        case RECTANGLES: {
            const Rect r = Somewhere(120);
            Flat(r, Colour());
            return {r};
        }
        case PIXELS: {
            const Rect r = Somewhere(1);
            Flat(r, Colour());
            return {r};
        }
        case EQUAL_GREY: {
            // A rectangle painted in one colour and then in its partner.
            const Rect r = Somewhere(80);
            const auto [first, second] = GreyPair();
            Flat(r, PixelOf(mScreen, r.left, r.top) == first ? second : first);
            return {r};
        }
        case GLYPHS: {
            const Rect r = Somewhere(120);
            Glyphs(r, Colour(), Colour());
            return {r};
        }
        case PHOTO: {
            // Parts of one photo, as a viewer of it uncovers them.
            const Rect r = Somewhere(160);
            Photo(r, mBurstPhoto);
            return {r};
        }
        case MOVED_WINDOW:
            return MoveWindow();
        case WHOLE_SCREEN:
        case KINDS:
            break;
        }
        const Rect whole(0, 0, kWidth, kHeight);
        if (Number(0, 1) == 0) {
            Photo(whole, ++mPhotos);
        } else {
            Flat(whole, Colour());
        }
        return {whole};
    }

    // A burst begins: its photo is a new one.
    void Begin() { mBurstPhoto = ++mPhotos; }
    // The moved window stays where it is and becomes part of the display.
    void End() { mWindowShown = false; }

    // The photo each pixel shows, 0 where it shows none.
    const std::vector<uint32_t>& PhotoOfPixels() const { return mPhotoOf; }

    // A flat rectangle of any colour, as a user's windows paint them.
    void PaintFlat(const Rect& r, uint32_t colour) { Flat(r, colour); }

    // Smooth value noise with a little grain, gentle enough to be coded well
    // as JPEG: colours a photo has.
    void Photo(const Rect& r, uint32_t photo)
    {
        const auto lattice = [photo](int i, int j, int channel) {
            uint32_t h = static_cast<uint32_t>(i) * 0x9E3779B1u ^ static_cast<uint32_t>(j) * 0x85EBCA77u ^
                         (photo * 0x632BE5ABu + static_cast<uint32_t>(channel) * 0x27D4EB2Fu);
            h ^= h >> 15;
            h *= 0x2C1B3C6Du;
            h ^= h >> 12;
            return 80 + static_cast<int>(h % 96);
        };
        constexpr int kCell = 64;
        const Rect area = r.Intersection(mScreen.Bounds());
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left; x < area.right; ++x) {
                uint32_t pixel = 0;
                const int i = x / kCell;
                const int j = y / kCell;
                const int fx = x % kCell;
                const int fy = y % kCell;
                for (int channel = 0; channel < 3; ++channel) {
                    const int top = lattice(i, j, channel) * (kCell - fx) + lattice(i + 1, j, channel) * fx;
                    const int bottom = lattice(i, j + 1, channel) * (kCell - fx) + lattice(i + 1, j + 1, channel) * fx;
                    const int grain = static_cast<int>((static_cast<uint32_t>(x * 31 + y * 17) * photo) % 3) - 1;
                    const int value = std::clamp((top * (kCell - fy) + bottom * fy) / (kCell * kCell) + grain, 0, 255);
                    pixel |= static_cast<uint32_t>(value) << (8 * channel);
                }
                mScreen.Pixels()[static_cast<size_t>(y) * mScreen.Stride() + x] = pixel;
            }
        }
        Mark(area, photo);
    }

private:
    void Flat(const Rect& r, uint32_t colour)
    {
        FillFlat(mScreen, r, colour);
        Mark(r, 0);
    }
    // Two colours in thin strokes, as text shows.
    void Glyphs(const Rect& r, uint32_t ink, uint32_t paper)
    {
        FillText(mScreen, r, ink, paper, mRandom());
        Mark(r, 0);
    }
    void Mark(const Rect& r, uint32_t photo)
    {
        const Rect area = r.Intersection(mScreen.Bounds());
        for (int y = area.top; y < area.bottom; ++y) {
            std::fill_n(mPhotoOf.begin() + static_cast<ptrdiff_t>(y) * kWidth + area.left, area.Width(), photo);
        }
    }

    // A window of glyphs that moves across the display by steps; the
    // display under it is kept and shows again where it leaves.
    std::vector<Rect> MoveWindow()
    {
        if (!mWindowShown) {
            mUnder = std::make_unique<hx::Bitmap>(kWidth, kHeight, false);
            mUnder->BitBltCopy(hx::Point(0, 0), mScreen, mScreen.Bounds());
            mUnderPhotoOf = mPhotoOf;
            mWindow = NewWindow();
            mWindowShown = true;
        }
        const Rect before = mWindow.Intersection(mScreen.Bounds());
        mScreen.BitBltCopy(before.TopLeft(), *mUnder, before);
        for (int y = before.top; y < before.bottom; ++y) {
            const ptrdiff_t row = static_cast<ptrdiff_t>(y) * kWidth;
            std::copy_n(mUnderPhotoOf.begin() + row + before.left, before.Width(), mPhotoOf.begin() + row + before.left);
        }
        mWindow = mWindow.Translate(hx::Point(Number(3, 29), Number(-7, 7)));
        if (mWindow.left >= kWidth || mWindow.top < 0 || mWindow.bottom > kHeight) {
            mWindow = NewWindow();
        }
        const Rect shown = mWindow.Intersection(mScreen.Bounds());
        Flat(shown, 0x00ECECEC);
        Flat(Rect(shown.left, shown.top, shown.right, shown.top + 12), 0x00606878);
        Glyphs(Rect(shown.left + 4, shown.top + 16, shown.right - 4, shown.bottom - 4), 0x00202020, 0x00ECECEC);
        return {before, shown};
    }
    Rect NewWindow()
    {
        const int top = Number(0, kHeight - 64);
        return Rect(0, top, 96, top + 64);
    }

private:
    static uint32_t Grey(uint32_t c) { return (2 * ((c >> 16) & 0xFF) + 4 * ((c >> 8) & 0xFF) + (c & 0xFF)) >> 3; }

    bool Apart(uint32_t colour) const
    {
        return std::all_of(mPool.begin(), mPool.end(),
                           [&](uint32_t other) { return ChannelDistance(colour, other) > 2 * kMergeDistance; });
    }

    void MakePool()
    {
        std::vector<uint32_t> firsts;
        while (mPool.size() < 32) {
            const uint32_t colour = static_cast<uint32_t>(mRandom()) & 0x00FFFFFF;
            if (!Apart(colour)) {
                continue;
            }
            mPool.push_back(colour);
            if (firsts.size() < 12) {
                firsts.push_back(colour);
            }
        }
        // A partner of the same grey level for each of the first colours.
        for (const uint32_t first : firsts) {
            for (int attempt = 0; attempt < 1000; ++attempt) {
                const int red = Number(0, 255);
                const int blue = Number(0, 255);
                const int green = (8 * static_cast<int>(Grey(first)) + 4 - 2 * red - blue) / 4;
                if (green < 0 || green > 255) {
                    continue;
                }
                const uint32_t partner =
                    static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
                if (Grey(partner) == Grey(first) && Apart(partner)) {
                    mPool.push_back(partner);
                    mGreyPairs.emplace_back(first, partner);
                    break;
                }
            }
        }
    }

    std::mt19937 mRandom;
    hx::Bitmap& mScreen;
    std::vector<uint32_t> mPool;
    std::vector<std::pair<uint32_t, uint32_t>> mGreyPairs;
    std::vector<uint32_t> mPhotoOf = std::vector<uint32_t>(static_cast<size_t>(kWidth) * kHeight, 0);
    uint32_t mPhotos = 0;
    uint32_t mBurstPhoto = 0;
    std::unique_ptr<hx::Bitmap> mUnder;
    std::vector<uint32_t> mUnderPhotoOf;
    Rect mWindow;
    bool mWindowShown = false;
};

// The frame last of a movie, as the recording player shows it (Ruffle in
// headless Chromium), into replay; played tells whether it got there.
void PlayLastFrame(const flash::test::Bytes& movie, int last, hx::Bitmap& replay, bool& played)
{
    flash::test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const flash::test::Played shown = flash::test::Play(dir, movie, kWidth, kHeight, last);
    ASSERT_TRUE(shown.ready) << shown.raw;
    EXPECT_EQ(shown.errors, "[]");
    const std::string ppm =
        hx::test::RunCommand("convert '" + dir.path() + "/shot.png' -depth 8 ppm:- 2>/dev/null").value_or("");
    const std::vector<uint8_t> rgb = flash::test::PpmPixels(ppm, kWidth, kHeight);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(kWidth) * kHeight * 3) << "the shot is not of the movie's size";
    for (int n = 0; n < kWidth * kHeight; ++n) {
        const size_t at = 3 * static_cast<size_t>(n);
        replay.Pixels()[n] = uint32_t{rgb[at]} << 16 | uint32_t{rgb[at + 1]} << 8 | rgb[at + 2];
    }
    played = true;
}

class ScreenFidelityTest : public ScreenPathPairTest {
protected:
    ScreenFidelityTest() : ScreenPathPairTest(kWidth, kHeight) {}

    void PaintBeforeSharing() override { FillFlat(mScreen, mScreen.Bounds(), kDesktop); }

    void TearDown() override
    {
        StopRecordingMovie();
        ScreenPathPairTest::TearDown();
    }

    // The sharing side records its own session into a movie on the pair's
    // layer timer, as the recorder does.
    void StartRecordingMovie()
    {
        ASSERT_FALSE(mDir.path().empty());
        mMovie = new SWF_Movie(5, 4, 10, 1024000, hx::io::Path(mDir.path().string() + "/", false));
        ASSERT_EQ(mMovie->Start(hx::io::Path(mDir.File("rec.swf"), true), hx::Point(kWidth, kHeight)), hx::NoError);
        ASSERT_EQ(mSender->StartRecording(mMovie, "sw0"), hx::NoError);
    }
    // The movie's bytes; empty when none was recorded.
    flash::test::Bytes StopRecordingMovie()
    {
        if (!mMovie) {
            return {};
        }
        if (!mSender->IsRecordingStopped()) {
            EXPECT_EQ(mSender->StopRecording(), hx::NoError);
        }
        if (mMovie->IsStarted()) {
            EXPECT_EQ(mMovie->Stop(), hx::NoError);
        }
        mMovie = nullptr;
        const std::string file = hx::test::ReadFile(mDir.File("rec.swf"));
        return flash::test::Bytes(file.begin(), file.end());
    }

    // The tiles for which the sender's picture holds a JPEG part, and those
    // for which it holds a palette part.
    TileKinds KindsOfTiles()
    {
        TileKinds kinds;
        hx::threading::BasicLock guard(mSender->GetDomainLock());
        auto* content = SentContent();
        if (!content) {
            return kinds;
        }
        hx::threading::ReaderLock read(content->mContentBitmap);
        for (int ty = 0; ty < kRows; ++ty) {
            for (int tx = 0; tx < kColumns; ++tx) {
                if (content->mContentBitmap.GetTile(hx::Point(tx, ty), bmp_processing::DCT_LAYER)) {
                    kinds.jpeg.emplace(tx, ty);
                }
                if (content->mContentBitmap.GetTile(hx::Point(tx, ty), bmp_processing::PALETTE_LAYER)) {
                    kinds.palette.emplace(tx, ty);
                }
            }
        }
        return kinds;
    }

    // Tiles whose reference in the sender's picture is not the display's
    // colours: a change that was never sent.
    int UnsentTiles(std::string& firstFault)
    {
        hx::threading::BasicLock guard(mSender->GetDomainLock());
        auto* content = SentContent();
        if (!content) {
            return kColumns * kRows;
        }
        hx::threading::ReaderLock read(content->mContentBitmap);
        int unsent = 0;
        for (int ty = 0; ty < kRows; ++ty) {
            for (int tx = 0; tx < kColumns; ++tx) {
                const auto* reference = static_cast<const bmp_processing::ReferenceTile*>(
                    content->mContentBitmap.GetTile(hx::Point(tx, ty), bmp_processing::REFERENCE_LAYER));
                bool same = reference != nullptr;
                for (int n = 0; n < 256 && same; ++n) {
                    same = reference->GetColour(n & 15, n >> 4) ==
                           PixelOf(mScreen, 16 * tx + (n & 15), 16 * ty + (n >> 4));
                }
                if (!same) {
                    ++unsent;
                    if (firstFault.empty()) {
                        firstFault = "an unsent change at tile (" + std::to_string(tx) + ", " + std::to_string(ty) + ")";
                    }
                }
            }
        }
        return unsent;
    }

    // Whether the viewer's window holds the same palette and JPEG tiles as
    // the sender's.
    bool ViewerHoldsTheSendersTiles()
    {
        using ViewerContent = WindowTypeStore4Client_w_Paint::BmpContentType;
        hx::threading::BasicLock sending(mSender->GetDomainLock());
        auto* sent = SentContent();
        hx::threading::BasicLock viewing(mViewer->GetDomainLock());
        for (const auto& [name, desktop] : mViewer->mDesktops) {
            if (!desktop.root) {
                continue;
            }
            for (const auto& child : desktop.root->mChildren) {
                if (auto* shown = dynamic_cast<ViewerContent*>(child->mWindowProperties.mContent.get())) {
                    // As the contents compare themselves: contents of one
                    // store only.
                    if (!sent) {
                        return false;
                    }
                    hx::threading::ReaderLock mine(shown->mContentBitmap);
                    hx::threading::ReaderLock theirs(sent->mContentBitmap);
                    return shown->mContentBitmap.SameTiles(sent->mContentBitmap, bmp_processing::PALETTE_LAYER,
                                                           bmp_processing::TRUE_COLOR_LAYER) &&
                           shown->mContentBitmap.SameTiles(sent->mContentBitmap, bmp_processing::DCT_LAYER,
                                                           bmp_processing::REFERENCE_LAYER);
                }
            }
        }
        return false;
    }

    Counts Judge(const Bursts& bursts, std::string& firstFault)
    {
        Counts counts = JudgeTiles(mScreen, *Shown(), KindsOfTiles(), bursts.PhotoOfPixels(), firstFault);
        counts.unsent = UnsentTiles(firstFault);
        if (!ViewerHoldsTheSendersTiles()) {
            counts.differs = 1;
            if (firstFault.empty()) {
                firstFault = "the viewer's tiles are not the sender's";
            }
        }
        counts.bursts = 1;
        return counts;
    }

    // One burst of the kind over a few passes, then the settle; the
    // verdict of what the viewer shows then.
    Counts Burst(Bursts& bursts, Bursts::Kind kind, std::string& firstFault)
    {
        const int passes = bursts.Number(1, 10);
        bursts.Begin();
        int pass = 0;
        RunFor(50 * static_cast<uint64_t>(passes), [&](uint64_t) {
            if (pass++ >= passes) {
                return;
            }
            const int changes = kind == Bursts::MOVED_WINDOW || kind == Bursts::WHOLE_SCREEN ? 1 : bursts.Number(1, 20);
            for (int i = 0; i < changes; ++i) {
                for (const Rect& r : bursts.Change(kind)) {
                    Changed(r);
                }
            }
        });
        bursts.End();
        RunFor(kSettleMs);
        return Judge(bursts, firstFault);
    }

    // count bursts of random kinds for each seed, from a fresh start of
    // sharing each; with recording, the sender records meanwhile.
    Counts Run(const std::vector<uint32_t>& seeds, int count, bool recording)
    {
        Counts all;
        for (const uint32_t seed : seeds) {
            Bursts bursts(seed, mScreen);
            for (int i = 0; i < count; ++i) {
                std::string firstFault;
                const auto kind = static_cast<Bursts::Kind>(bursts.Number(0, Bursts::KINDS - 1));
                const Counts counts = Burst(bursts, kind, firstFault);
                EXPECT_TRUE(counts.Faithful()) << "seed " << seed << ", burst " << i << " of kind " << kind << ", "
                                               << (recording ? "recording" : "not recording") << ": "
                                               << firstFault << "; " << counts.Text();
                all.Add(counts);
            }
        }
        return all;
    }

    hx::test::TempDir mDir;
    hx::smart_ptr::Ptr<SWF_Movie> mMovie;
};

std::vector<uint32_t> Seeds(uint32_t first, int count)
{
    std::vector<uint32_t> seeds;
    for (int i = 0; i < count; ++i) {
        seeds.push_back(first + static_cast<uint32_t>(i) * 7919u);
    }
    return seeds;
}

bool FullForm()
{
    const char* full = std::getenv("HX_SCREEN_FIDELITY_FULL");
    return full && *full && std::string(full) != "0";
}

class ScreenFidelityBurstsTest : public ScreenFidelityTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScreenFidelityBurstsTest, EveryTileShowsTheDisplayAfterEachBurst)
{
    const bool recording = GetParam();
    StartSharing();
    if (recording) {
        StartRecordingMovie();
    }
    RunFor(1000);
    const bool full = FullForm();
    const Counts counts = full ? Run(Seeds(1, 20), 50, recording) : Run(Seeds(recording ? 11 : 5, 1), 6, recording);
    std::printf("screen fidelity, %s, %s: %s\n", full ? "full" : "short", recording ? "recording" : "not recording",
                counts.Text().c_str());
    EXPECT_TRUE(counts.Faithful());
}

INSTANTIATE_TEST_SUITE_P(Recording, ScreenFidelityBurstsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Recording" : "NotRecording"; });


// A whole tile changed between colours of one grey level, and one pixel
// whose change keeps its slice of the grey level: the viewer shows each.
TEST_F(ScreenFidelityTest, ChangesThatKeepTheGreyLevelArriveAsTheyAre)
{
    StartSharing();
    const struct {
        const char* name;
        Rect area;
        uint32_t before;
        uint32_t after;
    } cases[] = {
        {"red to green, grey 63", Rect(32, 32, 96, 80), 0x00FF0000, 0x00007E00},
        {"grey to green, grey 112", Rect(128, 32, 176, 64), 0x00808080, 0x0000E000},
        {"olive to purple, grey 74", Rect(200, 96, 264, 160), 0x004C5E42, 0x00A70FC9},
        // On paper 0xF0F0F0 ink 0x101010 keeps the lowest two bits of the
        // grey level, which pixel (8, 4) of its tile keeps.
        {"one ink pixel to paper", Rect(40, 180, 41, 181), 0x00101010, 0x00F0F0F0},
    };
    FillFlat(mScreen, Rect(32, 176, 64, 208), 0x00F0F0F0);
    Changed(Rect(32, 176, 64, 208));
    for (const auto& c : cases) {
        FillFlat(mScreen, c.area, c.before);
        Changed(c.area);
    }
    RunFor(kSettleMs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(PixelOf(*Shown(), c.area.left, c.area.top), c.before);
        FillFlat(mScreen, c.area, c.after);
        Changed(c.area);
        RunFor(kSettleMs);
        const auto shown = Shown();
        EXPECT_EQ(PixelOf(*shown, c.area.left, c.area.top), c.after);
        EXPECT_EQ(PixelOf(*shown, c.area.right - 1, c.area.bottom - 1), c.after);
    }
}

// The pattern of the demo screen, blocks of 8 x 8 in red, green, blue and
// white: every tile travels with a palette alone, and pure blue arrives as
// it is.
TEST_F(ScreenFidelityTest, BlocksOfPureColoursArriveExactly)
{
    const uint32_t colours[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            mScreen.Pixels()[static_cast<size_t>(y) * mScreen.Stride() + x] = colours[(x / 8 + 2 * (y / 8)) % 4];
        }
    }
    StartSharing();
    Changed(mScreen.Bounds());
    RunFor(kSettleMs);
    EXPECT_TRUE(KindsOfTiles().jpeg.empty());
    const auto shown = Shown();
    int wrong = 0;
    uint32_t first = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (PixelOf(*shown, x, y) != PixelOf(mScreen, x, y)) {
                first = wrong++ == 0 ? PixelOf(*shown, x, y) : first;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << std::hex << "first wrong pixel shows 0x" << first;
}

// 253 far-apart colours fill the palette; a new one makes it merge half its
// entries, which takes tiles far from what they show. Those tiles are sent
// again: the viewer shows every tile within the merge distance, and exactly
// where its colour has an entry of its own again.
TEST_F(ScreenFidelityTest, TilesThatAFullPalettesMergesTakeFarAreSentAgain)
{
    const auto level = [](int i) { return static_cast<uint32_t>(i * 255 / 6); };
    StartSharing();
    for (int tile = 0; tile < 253; ++tile) {
        const Rect r(16 * (tile % kColumns), 16 * (tile / kColumns), 16 * (tile % kColumns) + 16,
                     16 * (tile / kColumns) + 16);
        FillFlat(mScreen, r, level(tile % 7) << 16 | level(tile / 7 % 7) << 8 | level(tile / 49));
    }
    Changed(mScreen.Bounds());
    RunFor(kSettleMs);
    const Rect fresh(16 * (kColumns - 1), 16 * (kRows - 1), kWidth, kHeight);
    FillFlat(mScreen, fresh, 0x00204060);
    Changed(fresh);
    RunFor(kSettleMs);
    const auto shown = Shown();
    uint32_t worst = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            worst = std::max(worst, ChannelDistance(PixelOf(*shown, x, y), PixelOf(mScreen, x, y)));
        }
    }
    EXPECT_LE(worst, kMergeDistance);
    std::string firstFault;
    EXPECT_EQ(UnsentTiles(firstFault), 0) << firstFault;
    EXPECT_TRUE(ViewerHoldsTheSendersTiles());
}

// The viewer's paint bitmap shows what its tree holds: a palette merge
// that moves the entries of tiles the change did not touch re-colours them
// in the replica, and the paint tick repaints them too. (A merge within the
// merge distance sends no tile again.)
TEST_F(ScreenFidelityTest, APaletteMergeRepaintsTheTilesWhoseEntriesItMoves)
{
    StartSharing();
    RunFor(500);
    // One pixel of its own colour in a tile: an entry of one pixel.
    FillFlat(mScreen, Rect(0, 0, 16, 16), 0x00204060);
    FillFlat(mScreen, Rect(5, 5, 6, 6), 0x00C08040);
    Changed(Rect(0, 0, 16, 16));
    RunFor(kSettleMs);
    // A whole tile elsewhere in a colour 10 from it: the palette merges the
    // pixel's entry into the new one, by choice, and the first tile takes
    // the new colour without being sent again.
    FillFlat(mScreen, Rect(80, 80, 96, 96), 0x00C0804A);
    Changed(Rect(80, 80, 96, 96));
    RunFor(kSettleMs);
    const auto tree = Shown();
    const hx::smart_ptr::Ptr<hx::Bitmap> painted = mViewer->GetBitmap();
    hx::threading::BasicLock guard(*painted);
    EXPECT_LE(ChannelDistance(PixelOf(*tree, 5, 5), 0x00C08040), kMergeDistance);
    for (int ty = 0; ty < kRows; ++ty) {
        for (int tx = 0; tx < kColumns; ++tx) {
            EXPECT_EQ(TilePsnr(*tree, *painted, tx, ty), 1000) << "the paint bitmap's tile (" << tx << ", " << ty
                                                               << ") is not the tree's picture";
        }
    }
}

// A screen that changes completely in every pass: a large update holds the
// windows back for one pass at most, so the viewer gets a new picture at
// least every other pass.
TEST_F(ScreenFidelityTest, AScreenThatChangesInEveryPassReachesTheViewerEveryOtherPass)
{
    StartSharing();
    RunFor(500);
    constexpr uint32_t kColours[] = {0x00C03020, 0x0030A050, 0x00204080, 0x00E0E0E0};
    int passes = 0;
    int pictures = 0;
    uint32_t lastShown = PixelOf(*Shown(), 100, 100);
    RunFor(2000, [&](uint64_t) {
        FillFlat(mScreen, mScreen.Bounds(), kColours[passes++ % 4]);
        Changed(mScreen.Bounds());
        const uint32_t now = PixelOf(*Shown(), 100, 100);
        pictures += now != lastShown ? 1 : 0;
        lastShown = now;
    });
    EXPECT_GE(passes, 30);
    EXPECT_GE(pictures, passes / 2 - 1) << passes << " passes";
}

// Flat rectangles of random colours, near each other or not, painted over
// a photo and each other, and single pixels on the photo, as the
// whole-session test paints them: tiles of a few flat colours beside the
// photo, which the classifier may send partly through the JPEG layer.
// After each settle no change is left unsent, the viewer holds the
// sender's tiles, and tiles of few colours without a JPEG part lie within
// the merge distance.
TEST_F(ScreenFidelityTest, FlatRectanglesOverAPhotoLeaveNoTileBehind)
{
    StartSharing();
    RunFor(500);
    Bursts bursts(122, mScreen);
    std::mt19937 colours(122);
    Counts all;
    for (int burst = 0; burst < 4; ++burst) {
        bursts.Begin();
        const Rect photo = bursts.Somewhere(200);
        bursts.Photo(photo, 1000 + static_cast<uint32_t>(burst));
        Changed(photo);
        RunFor(50);
        for (int i = 0; i < 30; ++i) {
            const Rect r = bursts.Somewhere(i % 5 == 0 ? 1 : 100);
            bursts.PaintFlat(r, colours() & 0x00FFFFFFu);
            Changed(r);
            if (i % 10 == 9) {
                RunFor(50);
            }
        }
        bursts.End();
        RunFor(kSettleMs);
        std::string firstFault;
        const Counts counts = Judge(bursts, firstFault);
        EXPECT_TRUE(counts.Faithful()) << "burst " << burst << ": " << firstFault << "; " << counts.Text();
        all.Add(counts);
    }
    std::printf("flat rectangles over a photo: %s\n", all.Text().c_str());
}

// A photo tile that went out through the JPEG layer, then one sharp pixel
// painted on it: the tile goes out again, and the viewer holds the
// sender's coding of the changed tile.
TEST_F(ScreenFidelityTest, OnePixelOnAPhotoTileIsSentAgain)
{
    StartSharing();
    Bursts bursts(7, mScreen);
    bursts.Photo(mScreen.Bounds(), 3);
    Changed(mScreen.Bounds());
    RunFor(kSettleMs);
    ASSERT_FALSE(KindsOfTiles().jpeg.empty());
    const Rect pixel(100, 70, 101, 71);
    bursts.PaintFlat(pixel, 0x009456AA);
    Changed(pixel);
    RunFor(kSettleMs);
    std::string firstFault;
    EXPECT_EQ(UnsentTiles(firstFault), 0) << firstFault;
    EXPECT_TRUE(ViewerHoldsTheSendersTiles());
}


// The recording the sender makes of a burst, played as the recording
// player plays it (Ruffle in headless Chromium): its last frame shows the
// display as the viewer does, tile by tile.
TEST_F(ScreenFidelityTest, TheRecordingOfABurstEndsOnTheDisplaysPicture)
{
    REQUIRE_PLAYER();
    StartSharing();
    StartRecordingMovie();
    RunFor(1000);
    Bursts bursts(23, mScreen);
    std::string firstFault;
    const Bursts::Kind kinds[] = {Bursts::PHOTO,  Bursts::RECTANGLES, Bursts::EQUAL_GREY,
                                  Bursts::GLYPHS, Bursts::PIXELS,     Bursts::MOVED_WINDOW};
    for (const Bursts::Kind kind : kinds) {
        const Counts counts = Burst(bursts, kind, firstFault);
        ASSERT_TRUE(counts.Faithful()) << firstFault << "; " << counts.Text();
    }
    const TileKinds tiles = KindsOfTiles();
    const int last = mMovie->GetCurrentFrame();
    const flash::test::Bytes movie = StopRecordingMovie();
    ASSERT_FALSE(movie.empty());
    hx::Bitmap replay(kWidth, kHeight, false);
    bool played = false;
    PlayLastFrame(movie, last, replay, played);
    if (!played) {
        return;
    }
    std::string replayFault;
    Counts counts = JudgeTiles(mScreen, replay, tiles, bursts.PhotoOfPixels(), replayFault);
    counts.bursts = static_cast<int>(std::size(kinds));
    std::printf("recording's last frame (%d): %s\n", last, counts.Text().c_str());
    EXPECT_TRUE(counts.Faithful()) << replayFault;
}

// Flat rectangles of every size off the tile grid, in strongly different
// hues, each unlike its neighbours: tiles of two to four colours with large
// steps between them, some colours a thin strip of a tile only.
void PaintFlatHues(hx::Bitmap& screen, uint32_t seed)
{
    std::mt19937 random(seed);
    // Saturated and dark ones, none within twice the palette's merge
    // distance of another.
    std::vector<uint32_t> hues;
    while (hues.size() < 40) {
        uint32_t hue = 0;
        for (int channel = 0; channel < 3; ++channel) {
            const uint32_t value = random() % 3 == 0 ? random() % 256 : (random() % 2) * 255;
            hue |= value << (8 * channel);
        }
        if (std::all_of(hues.begin(), hues.end(),
                        [&](uint32_t other) { return ChannelDistance(hue, other) > 2 * kMergeDistance; })) {
            hues.push_back(hue);
        }
    }
    std::vector<size_t> above(kWidth, hues.size());
    for (int top = 0; top < kHeight;) {
        const int bottom = std::min(kHeight, top + static_cast<int>(random() % 21) + 9);
        size_t left = hues.size();
        for (int x = 0; x < kWidth;) {
            const int right = std::min(kWidth, x + static_cast<int>(random() % 27) + 11);
            size_t hue = random() % hues.size();
            while (hue == left || hue == above[static_cast<size_t>(x)] ||
                   hue == above[static_cast<size_t>(right - 1)]) {
                hue = random() % hues.size();
            }
            FillFlat(screen, Rect(x, top, right, bottom), hues[hue]);
            std::fill(above.begin() + x, above.begin() + right, hue);
            left = hue;
            x = right;
        }
        top = bottom;
    }
}

// A still picture of flat hues: once it has stood still for 2 s, the tiles
// that went out with a JPEG part have been sent again losslessly, so the
// viewer shows the display at 45 dB or better and every tile of at most 16
// colours exactly, and so does the recording's last frame.
TEST_F(ScreenFidelityTest, AStillPictureOfFlatHuesConvergesToTheDisplay)
{
    StartSharing();
    StartRecordingMovie();
    RunFor(500);
    PaintFlatHues(mScreen, 131);
    Changed(mScreen.Bounds());
    RunFor(2000);
    const auto shown = Shown();
    const double psnr = AreaPsnr(mScreen, *shown, mScreen.Bounds());
    int fewColours = 0;
    int inexact = 0;
    for (int ty = 0; ty < kRows; ++ty) {
        for (int tx = 0; tx < kColumns; ++tx) {
            if (ColoursOf(mScreen, tx, ty).colours.size() > 16) {
                continue;
            }
            ++fewColours;
            inexact += TilePsnr(mScreen, *shown, tx, ty) < 1000 ? 1 : 0;
        }
    }
    std::printf("still flat hues after 2 s: %.1f dB, %d of %d tiles of few colours not exact, %zu JPEG tiles\n",
                psnr, inexact, fewColours, JpegTiles().size());
    EXPECT_GE(psnr, 45.0);
    EXPECT_EQ(inexact, 0);
    std::string firstFault;
    EXPECT_EQ(UnsentTiles(firstFault), 0) << firstFault;
    EXPECT_TRUE(ViewerHoldsTheSendersTiles());

    const int last = mMovie->GetCurrentFrame();
    const flash::test::Bytes movie = StopRecordingMovie();
    ASSERT_FALSE(movie.empty());
    REQUIRE_PLAYER();
    hx::Bitmap replay(kWidth, kHeight, false);
    bool played = false;
    PlayLastFrame(movie, last, replay, played);
    if (!played) {
        return;
    }
    const double playedPsnr = AreaPsnr(mScreen, replay, mScreen.Bounds());
    std::printf("the recording's last frame (%d): %.1f dB\n", last, playedPsnr);
    EXPECT_GE(playedPsnr, 45.0);
}

// Still tiles are sent again while another part of the screen keeps
// changing: each change still reaches the viewer in the pass that grabs it,
// the JPEG tiles of the still part are gone within 2 s, and all that is
// sent stays within the send budget.
TEST_F(ScreenFidelityTest, StillTilesAreSentAgainBesideChangesWithinTheBudget)
{
    StartSharing();
    RunFor(500);
    PaintFlatHues(mScreen, 7);
    Changed(mScreen.Bounds());
    RunFor(100);
    ASSERT_FALSE(JpegTiles().empty());
    const uint64_t before = SentBytes();
    const Rect corner(kWidth - 16, kHeight - 16, kWidth, kHeight);
    constexpr uint32_t kColours[] = {0x00FFFFFF, 0x00000000};
    int passes = 0;
    int behind = 0;
    RunFor(2000, [&](uint64_t) {
        behind += passes > 0 && PixelOf(*Shown(), corner.left, corner.top) != kColours[(passes - 1) % 2] ? 1 : 0;
        FillFlat(mScreen, corner, kColours[passes++ % 2]);
        Changed(corner);
    });
    EXPECT_EQ(behind, 0) << passes << " passes";
    const std::vector<hx::Point> jpeg = JpegTiles();
    EXPECT_TRUE(jpeg.empty()) << jpeg.size() << " JPEG tiles left";
    // Two seconds of the slow cycle's refills, and one overrun it pays back.
    EXPECT_LE(SentBytes() - before, 2 * 102400u + 51200u);
}

}  // namespace screen_fidelity
}  // namespace service_layer::test
