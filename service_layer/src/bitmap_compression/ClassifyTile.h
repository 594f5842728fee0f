#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SmartPtr.h"
#include "bitmap_compression/MegaJpegCloud.h"
#include "bitmap_compression/PixelDescription.h"
#include "bitmap_compression/SortedPixelClouds.h"
#include "graphic/Rect.h"
#include "time/Time.h"

namespace hx {
class BitArray;
class Bitmap;
class Region;
}  // namespace hx

namespace service_layer::bmp_processing {

class LayeredBitmapEx;

// The decision stage of the screen-sharing sender: every 16 x 16 tile of a
// changed region is compared with its fingerprint and, when changed, coded
// into the palette layer, the true-colour layer or both, each pixel shown
// from exactly one of them.
// One thread at a time uses a classifier (its owner's capture or painting
// thread), but for ProfileLog, which the owner's timer thread calls;
// AnalyzeRects takes the bitmaps' locks itself.
class ClassifyTile {
public:
    // A rectangle in tiles and the number of tiles made in it.
    using LayerResult = std::pair<hx::Rect, uint32_t>;
    // Palette layer first, true-colour layer second.
    using Result = std::array<LayerResult, 2>;
    using Clock = std::function<uint64_t()>;

    // Ratings of a tile cloud.
    static constexpr int kUndecided = -1;
    static constexpr int kTrueColor = 1;
    static constexpr int kPalette = 2;
    // What Classify made.
    static constexpr int kMadeTrueColor = 1;
    static constexpr int kMadePalette = 2;
    static constexpr int kMadeBoth = 4;
    // The start of both result rectangles (15000 / 16): empty.
    static constexpr int32_t kEmptyBound = 937;
    static constexpr int kPhases = 5;

    // The profile log's period is measured on clock (milliseconds).
    explicit ClassifyTile(Clock clock = &hx::time::time_ms);
    ClassifyTile(const ClassifyTile&) = delete;
    ClassifyTile& operator=(const ClassifyTile&) = delete;

    void Reset();

    // Classifies the tiles of region (source pixels, clipped to the source)
    // into target: target pixel targetOrigin shows source pixel
    // sourceOrigin. Tiles whose pixels match reference's fingerprints are
    // left alone. masks, when given, points to two bit arrays (palette layer
    // first) that get the positions of the tiles made. Pixels of a partly
    // changed tile outside the region count as fillColor. One run of the
    // target's adaptive palette; its index moves reach the target's earlier
    // palette tiles.
    void AnalyzeRects(LayeredBitmapEx& target, Result& result, hx::BitArray* masks, const hx::Point& targetOrigin,
                      const hx::Point& sourceOrigin, const hx::Region& region, const hx::Bitmap& source,
                      LayeredBitmapEx& reference, unsigned int fillColor, hx::Bitmap* unused = nullptr);
    // Classifies 16 x 16 pixels (rows stride pixels apart) into the target's
    // tile at `tile`: kMadeTrueColor, kMadePalette or kMadeBoth.
    int Classify(const uint32_t* pixels, int stride, LayeredBitmapEx& target, const hx::Point& tile,
                 const hx::smart_ptr::Ptr<SortedPixelClouds>& palette);
    // Rates the tile's clouds and counts them per rating.
    void RateClouds();

    // Names this classifier's profile log and, for the process's first one,
    // logs the log's schema type.
    void StartProfileLog();
    // Logs the CPU share in percent of each phase since the last call and
    // clears the phase counters.
    void ProfileLog();

    const std::string& GetProfileName() const { return mProfileName; }
    // Input classification, assignment to clouds, final clouds, true-colour
    // layer, palette layer.
    hx::time::StopWatchCounter& PhaseCounter(int phase) { return mCounters[static_cast<size_t>(phase)]; }
    // Smooth tiles without popular colours are true colour whatever their
    // clouds, and are decided without them; off, they are clustered too (for
    // tests that compare both ways).
    void SetSmoothShortcut(bool on) { mSmoothShortcut = on; }
    // Lossless: a tile of at most 16 colours goes to the palette layer
    // alone, every colour a cloud of its own where no two are near; off,
    // the clouds are rated as usual. For tiles sent again once they are
    // still.
    void SetLossless(bool on) { mLossless = on; }
    // Whether 16 x 16 pixels (rows stride apart) hold at most 16 colours,
    // which the lossless form shows exactly.
    static bool HasFewColours(const uint32_t* pixels, int stride);
    // A tile decided without clouds has only colours and energies in its
    // descriptions, an empty cloud set and one true-colour cloud.
    const PixelDescription (&GetPixels() const)[16][16] { return mPixelsOfTile; }
    const SortedPixelClouds& GetTileClouds() const { return mTileClouds; }
    int GetTrueColorClouds() const { return mTrueColorClouds; }
    int GetPaletteClouds() const { return mPaletteClouds; }
    // Colour to accumulated pixel count of large single-colour clouds.
    const std::map<uint32_t, int64_t>& GetPopularColors() const { return mPopularColors.counts; }

    // Profile logs started in this process.
    static int ProfileLogsStarted();
    // For tests: the next StartProfileLog is again the process's first.
    static void ResetProfileLogsForTest();

private:
    struct PopularColors {
        std::map<uint32_t, int64_t> counts;
        size_t limit = 8;
        size_t trimSize = 4;
        // Adds pixels to colour, trimming a full cache first for a new one.
        void Add(uint32_t colour, int64_t pixels);
    };

    // Returns the largest energy.
    int32_t ComputeEnergies(const uint32_t* pixels, int stride);
    void AssignToClouds();
    bool IsSmoothTrueColour(const uint32_t* pixels, int stride, int32_t largestEnergy) const;
    // AssignToClouds for a tile whose pixels all have colour, which also
    // gives them their descriptions (energy 0).
    void AssignOneColour(uint32_t colour);
    // Whether another of the tile's groups weighs as much as best.
    bool Tied(const MegaJpegCloud& best) const;
    // Every cloud of the tile to the palette layer.
    void RateAllPalette();
    // Mean colour of the true-colour clouds, 0 without palette clouds.
    uint32_t TrueColorMean() const;
    void AnalyzeTile(const hx::Rect& tileRect, const hx::Region& region, const hx::Bitmap& source,
                     LayeredBitmapEx& target, LayeredBitmapEx& reference, const hx::Point& at,
                     const hx::smart_ptr::Ptr<SortedPixelClouds>& palette, unsigned int fillColor, Result& result,
                     hx::BitArray* masks);

    PixelDescription mPixelsOfTile[16][16];
    SortedPixelClouds mTileClouds;
    PopularColors mPopularColors;
    std::string mProfileName;
    uint64_t mPeriodStart = 0;
    int mTrueColorClouds = 0;
    int mPaletteClouds = 0;
    int mSpareCount = 0;
    // RateClouds' lists, kept across tiles so that rating allocates nothing;
    // the first mGroupsUsed groups are the tile's.
    std::vector<PixelCloud*> mSmooth;
    std::vector<MegaJpegCloud> mGroups;
    size_t mGroupsUsed = 0;
    // Written by the classifying thread, read and cleared by the profile
    // row on the timer thread: both under mCountersLock, a leaf lock.
    std::array<hx::time::StopWatchCounter, 10> mCounters{};
    std::mutex mCountersLock;
    Clock mClock;
    bool mSmoothShortcut = true;
    bool mLossless = false;
};

}  // namespace service_layer::bmp_processing
