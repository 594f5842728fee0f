#include "bitmap_compression/ClassifyTile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "FullLog.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/MegaJpegCloud.h"
#include "bitmap_compression/MicroTile.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/PaletteMarkers.h"
#include "bitmap_compression/PixelMask.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/TileEnergies.h"
#include "bitmap_compression/TilePixels.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Bitmap.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace service_layer::bmp_processing {

namespace {

constexpr int kTile = 16;
constexpr int32_t kEdgeEnergy = 25000;
constexpr int32_t kLargeSingleColor = 127;
constexpr uint32_t kGroupDistance = 3124;
constexpr int64_t kSmallTrueColorShare = 255;
// The popular colours a smooth tile is checked for; with more it is clustered.
constexpr size_t kPopularChecked = 16;

// Numbers the profile logs of all classifiers of the process.
std::atomic<int> gProfileLogs{0};

using Mask = MicroTile::Mask;

void Widen(ClassifyTile::LayerResult& result, const hx::Point& at)
{
    hx::Rect& r = result.first;
    // The empty start lies inside the largest grid: the first tile replaces
    // it instead of stretching it.
    if (result.second == 0) {
        r = hx::Rect(at.x, at.y, at.x + 1, at.y + 1);
        ++result.second;
        return;
    }
    r.left = std::min(r.left, at.x);
    r.top = std::min(r.top, at.y);
    r.right = std::max(r.right, at.x + 1);
    r.bottom = std::max(r.bottom, at.y + 1);
    ++result.second;
}

// All pixels have the first one's colour. Rows are compared whole, and the
// first that differs ends the look: most other tiles end it in a row or two.
bool IsOneColour(const uint32_t* pixels, int stride)
{
#if defined(__SSE2__)
    // Vectors: GCC leaves the plain loop scalar.
    const __m128i colour = _mm_set1_epi32(static_cast<int>(pixels[0]));
    for (int row = 0; row < kTile; ++row) {
        const auto* line = reinterpret_cast<const __m128i*>(pixels + static_cast<ptrdiff_t>(row) * stride);
        const __m128i first = _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(line), colour),
                                            _mm_cmpeq_epi32(_mm_loadu_si128(line + 1), colour));
        const __m128i second = _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(line + 2), colour),
                                             _mm_cmpeq_epi32(_mm_loadu_si128(line + 3), colour));
        if (_mm_movemask_epi8(_mm_and_si128(first, second)) != 0xFFFF) {
            return false;
        }
    }
    return true;
#else
    const uint32_t colour = pixels[0];
    for (int row = 0; row < kTile; ++row) {
        const uint32_t* line = pixels + static_cast<ptrdiff_t>(row) * stride;
        uint32_t differ = 0;
        for (int column = 0; column < kTile; ++column) {
            differ |= line[column] ^ colour;
        }
        if (differ != 0) {
            return false;
        }
    }
    return true;
#endif
}

// A majority vote merged from column votes: the colour and its lead.
struct Vote {
    uint32_t colour = 0;
    int32_t lead = 0;

    void Add(uint32_t other, int32_t votes)
    {
        if (votes == 0) {
            return;
        }
        if (lead == 0 || other == colour) {
            colour = lead == 0 ? other : colour;
            lead += votes;
        } else if (votes > lead) {
            colour = other;
            lead = votes - lead;
        } else {
            lead -= votes;
        }
    }
};

// Colours compare without their top byte.
constexpr uint32_t kRgb = 0x00FFFFFF;

#if defined(__x86_64__) || defined(__i386__)
// HasLargeOrPopularColour a row per vector, with the first pixel's and the
// popular colours counted in the same pass.
__attribute__((target("avx512f"))) bool HasLargeOrPopularColourAvx512(const uint32_t* pixels, int stride,
                                                                      const uint32_t* popular, size_t known)
{
    const __m512i rgb = _mm512_set1_epi32(static_cast<int>(kRgb));
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i first = _mm512_set1_epi32(static_cast<int>(pixels[0] & kRgb));
    __m512i keys[kPopularChecked];
    for (size_t k = 0; k < known; ++k) {
        keys[k] = _mm512_set1_epi32(static_cast<int>(popular[k]));
    }
    __m512i rows[kTile];
    __m512i candidates = zero;
    __m512i votes = zero;
    int ofFirst = 0;
    __mmask16 seen = 0;
    for (int row = 0; row < kTile; ++row) {
        const __m512i colour =
            _mm512_and_si512(_mm512_loadu_si512(pixels + static_cast<ptrdiff_t>(row) * stride), rgb);
        rows[row] = colour;
        // the first pixel sits out
        const __mmask16 voting = row == 0 ? 0xFFFE : 0xFFFF;
        candidates = _mm512_mask_mov_epi32(candidates, voting & _mm512_cmpeq_epi32_mask(votes, zero), colour);
        const __mmask16 same = _mm512_cmpeq_epi32_mask(candidates, colour);
        votes = _mm512_mask_add_epi32(votes, voting & same, votes, one);
        votes = _mm512_mask_sub_epi32(votes, voting & ~same, votes, one);
        ofFirst += std::popcount(static_cast<unsigned>(_mm512_cmpeq_epi32_mask(colour, first)));
        for (size_t k = 0; k < known; ++k) {
            seen |= _mm512_cmpeq_epi32_mask(colour, keys[k]);
        }
    }
    if (seen != 0 || ofFirst > kLargeSingleColor) {
        return true;
    }
    alignas(64) uint32_t colours[kTile];
    alignas(64) int32_t leads[kTile];
    _mm512_store_si512(colours, candidates);
    _mm512_store_si512(leads, votes);
    Vote vote;
    for (int column = 0; column < kTile; ++column) {
        vote.Add(colours[column], leads[column]);
    }
    if (vote.lead == 0) {
        return false;
    }
    const __m512i voted = _mm512_set1_epi32(static_cast<int>(vote.colour));
    int ofVote = 0;
    for (const __m512i& colour : rows) {
        ofVote += std::popcount(static_cast<unsigned>(_mm512_cmpeq_epi32_mask(colour, voted)));
    }
    return ofVote > kLargeSingleColor;
}
#endif

#if defined(__SSE2__)
// HasLargeOrPopularColour four columns per vector: the votes first, then the
// counts.
bool HasLargeOrPopularColourSse2(const uint32_t* pixels, int stride, const uint32_t* popular, size_t known)
{
    const __m128i rgb = _mm_set1_epi32(static_cast<int>(kRgb));
    const __m128i one = _mm_set1_epi32(1);
    __m128i candidates[4] = {};
    __m128i votes[4] = {};
    for (int row = 0; row < kTile; ++row) {
        const auto* line = reinterpret_cast<const __m128i*>(pixels + static_cast<ptrdiff_t>(row) * stride);
        for (int q = 0; q < 4; ++q) {
            const __m128i colour = _mm_and_si128(_mm_loadu_si128(line + q), rgb);
            const __m128i fresh = _mm_cmpeq_epi32(votes[q], _mm_setzero_si128());
            candidates[q] = _mm_or_si128(_mm_and_si128(fresh, colour), _mm_andnot_si128(fresh, candidates[q]));
            const __m128i same = _mm_cmpeq_epi32(candidates[q], colour);
            // same is -1 where the colour votes for the candidate
            votes[q] = _mm_sub_epi32(_mm_sub_epi32(votes[q], one), _mm_add_epi32(same, same));
        }
        if (row == 0) {
            votes[0] = _mm_and_si128(votes[0], _mm_setr_epi32(0, -1, -1, -1));  // the first pixel sits out
        }
    }
    alignas(16) uint32_t colours[kTile];
    alignas(16) int32_t leads[kTile];
    for (int q = 0; q < 4; ++q) {
        _mm_store_si128(reinterpret_cast<__m128i*>(colours + 4 * q), candidates[q]);
        _mm_store_si128(reinterpret_cast<__m128i*>(leads + 4 * q), votes[q]);
    }
    Vote vote;
    for (int column = 0; column < kTile; ++column) {
        vote.Add(colours[column], leads[column]);
    }
    const __m128i voted = _mm_set1_epi32(static_cast<int>(vote.colour));
    const __m128i first = _mm_set1_epi32(static_cast<int>(pixels[0] & kRgb));
    __m128i countVoted = _mm_setzero_si128();
    __m128i countFirst = _mm_setzero_si128();
    __m128i popularSeen = _mm_setzero_si128();
    for (int row = 0; row < kTile; ++row) {
        const auto* line = reinterpret_cast<const __m128i*>(pixels + static_cast<ptrdiff_t>(row) * stride);
        for (int q = 0; q < 4; ++q) {
            const __m128i colour = _mm_and_si128(_mm_loadu_si128(line + q), rgb);
            countVoted = _mm_sub_epi32(countVoted, _mm_cmpeq_epi32(colour, voted));
            countFirst = _mm_sub_epi32(countFirst, _mm_cmpeq_epi32(colour, first));
            for (size_t k = 0; k < known; ++k) {
                popularSeen = _mm_or_si128(popularSeen,
                                           _mm_cmpeq_epi32(colour, _mm_set1_epi32(static_cast<int>(popular[k]))));
            }
        }
    }
    alignas(16) int32_t counts[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(counts), countVoted);
    _mm_store_si128(reinterpret_cast<__m128i*>(counts + 4), countFirst);
    const int32_t ofVote = counts[0] + counts[1] + counts[2] + counts[3];
    const int32_t ofFirst = counts[4] + counts[5] + counts[6] + counts[7];
    return _mm_movemask_epi8(popularSeen) != 0 || (vote.lead > 0 && ofVote > kLargeSingleColor) ||
           ofFirst > kLargeSingleColor;
}
#endif

// The form the vector forms must match; machines without vector
// instructions take it.
bool HasLargeOrPopularColourPortable(const uint32_t* pixels, int stride, const uint32_t* popular, size_t known)
{
    const auto colourAt = [&](int row, int column) {
        return pixels[static_cast<ptrdiff_t>(row) * stride + column] & kRgb;
    };
    uint32_t colours[kTile] = {};
    int32_t leads[kTile] = {};
    for (int row = 0; row < kTile; ++row) {
        for (int column = row == 0 ? 1 : 0; column < kTile; ++column) {
            const uint32_t colour = colourAt(row, column);
            if (leads[column] == 0) {
                colours[column] = colour;
            }
            leads[column] += colours[column] == colour ? 1 : -1;
        }
    }
    Vote vote;
    for (int column = 0; column < kTile; ++column) {
        vote.Add(colours[column], leads[column]);
    }
    const uint32_t first = colourAt(0, 0);
    int32_t ofVote = 0;
    int32_t ofFirst = 0;
    bool seen = false;
    for (int row = 0; row < kTile; ++row) {
        for (int column = 0; column < kTile; ++column) {
            const uint32_t colour = colourAt(row, column);
            ofVote += colour == vote.colour ? 1 : 0;
            ofFirst += colour == first ? 1 : 0;
            seen |= std::find(popular, popular + known, colour) != popular + known;
        }
    }
    return seen || (vote.lead > 0 && ofVote > kLargeSingleColor) || ofFirst > kLargeSingleColor;
}

// Whether some colour covers more than 127 of the tile's pixels, or a pixel
// has one of the popular colours. A majority vote, column by column, leaves
// the one candidate that can cover more than half of the pixels after the
// first; the first pixel's colour is the other. Each vector level takes its
// own form, so that tests limited to a level reach every form.
bool HasLargeOrPopularColour(const uint32_t* pixels, int stride, const uint32_t* popular, size_t known)
{
#if defined(__x86_64__) || defined(__i386__)
    if (tile_pixels::SimdLevel() == tile_pixels::Simd::Avx512) {
        return HasLargeOrPopularColourAvx512(pixels, stride, popular, known);
    }
#endif
#if defined(__SSE2__)
    if (tile_pixels::SimdLevel() != tile_pixels::Simd::Baseline) {
        return HasLargeOrPopularColourSse2(pixels, stride, popular, known);
    }
#endif
    return HasLargeOrPopularColourPortable(pixels, stride, popular, known);
}

}  // namespace

bool ClassifyTile::HasFewColours(const uint32_t* pixels, int stride)
{
    constexpr size_t kMost = 16;
    std::array<uint32_t, kMost> seen;
    size_t count = 0;
    for (int row = 0; row < kTile; ++row) {
        const uint32_t* line = pixels + static_cast<ptrdiff_t>(row) * stride;
        for (int column = 0; column < kTile; ++column) {
            const uint32_t colour = line[column] & kRgb;
            if (std::find(seen.begin(), seen.begin() + static_cast<ptrdiff_t>(count), colour) !=
                seen.begin() + static_cast<ptrdiff_t>(count)) {
                continue;
            }
            if (count == kMost) {
                return false;
            }
            seen[count++] = colour;
        }
    }
    return true;
}

namespace {

int PaletteGroupFor(int colours)
{
    if (colours <= 1) {
        return SINGLE_COLOR_GROUP;
    }
    if (colours == 2) {
        return TWO_COLOR_GROUP;
    }
    return colours <= 4 ? FOUR_COLOR_GROUP : SIXTEEN_COLOR_GROUP;
}

// The tiles made before the run still name the entries it merged away: its
// moves re-point them to the survivors, as they do the viewers' copies, so
// that their pixels leave the entry that holds them. The run's own tiles are
// still pending and name its identifiers instead.
void MoveEarlierTiles(LayeredBitmapEx& target, const SortedPixelClouds& palette)
{
    const auto& moves = palette.mPaletteUpdate.mMoves;
    if (moves.empty()) {
        return;
    }
    std::vector<uint32_t> remap(256, 0xFFFFFFFF);
    for (const auto& [merged, surviving] : moves) {
        remap[merged] = surviving;
    }
    std::vector<uint32_t> colours(kPaletteSize, 0);
    for (const PixelCloud& cloud : palette.mStorage) {
        colours[static_cast<size_t>(cloud.mStorageIndex)] = cloud.mMostPopularColor.value;
    }
    const hx::Point size = target.GetSize();
    for (int32_t y = 0; y < size.y; ++y) {
        for (int32_t x = 0; x < size.x; ++x) {
            auto* tile = static_cast<PaletteBasedTile*>(target.GetTile(hx::Point(x, y), PALETTE_LAYER));
            if (tile && !tile->IsPending()) {
                tile->ExchangeColorTable(remap, colours);
            }
        }
    }
}

}  // namespace

ClassifyTile::ClassifyTile(Clock clock) : mTileClouds(16), mClock(std::move(clock)) {}

void ClassifyTile::Reset()
{
    mTileClouds.Reset();
    mTrueColorClouds = 0;
    mPaletteClouds = 0;
    mSpareCount = 0;
}

void ClassifyTile::PopularColors::Add(uint32_t colour, int64_t pixels)
{
    auto it = counts.find(colour);
    if (it != counts.end()) {
        it->second += pixels;
        return;
    }
    if (counts.size() >= limit) {
        while (counts.size() > trimSize) {
            // The first of equal counts in colour order goes first.
            counts.erase(std::min_element(counts.begin(), counts.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; }));
        }
    }
    counts.emplace(colour, pixels);
}

int32_t ClassifyTile::ComputeEnergies(const uint32_t* pixels, int stride)
{
    return ComputeTileEnergies(pixels, stride, mPixelsOfTile);
}

void ClassifyTile::AssignToClouds()
{
    // The pixels of the same colour after a pixel join its cloud too:
    // counted at once, text and flat areas do not add pixel by pixel.
    uint32_t runColour = 0;
    int id = -1;
    int runPixels = 0;
    int runEdges = 0;
    for (auto& row : mPixelsOfTile) {
        for (PixelDescription& d : row) {
            d.mEdge = d.mEnergy > kEdgeEnergy;
            if (id >= 0 && d.mColor.value == runColour) {
                ++runPixels;
                runEdges += d.mEdge ? 1 : 0;
                d.mCloudId = id;
                continue;
            }
            if (runPixels > 0) {
                mTileClouds.AddToLastCloud(runColour, runPixels, runEdges);
                runPixels = 0;
                runEdges = 0;
            }
            runColour = d.mColor.value;
            id = mTileClouds.InsertPixel(runColour, d.mEdge ? 1 : 0);
            d.mCloudId = id;
        }
    }
    if (runPixels > 0) {
        mTileClouds.AddToLastCloud(runColour, runPixels, runEdges);
    }
}

// Without edge pixels every cloud of the tile is smooth and rated true
// colour, unless it is first rated palette for a popular key colour, which
// is some pixel's colour, or a colour becomes popular on this tile, which
// takes more than 127 pixels of it. Short of those the tile is true colour
// whatever its clouds, and leaves nothing behind: it needs none.
bool ClassifyTile::IsSmoothTrueColour(const uint32_t* pixels, int stride, int32_t largestEnergy) const
{
    if (largestEnergy > kEdgeEnergy) {
        return false;
    }
    std::array<uint32_t, kPopularChecked> popular;
    if (mPopularColors.counts.size() > popular.size()) {
        return false;
    }
    size_t known = 0;
    for (const auto& entry : mPopularColors.counts) {
        popular[known++] = entry.first;
    }
    return !HasLargeOrPopularColour(pixels, stride, popular.data(), known);
}

void ClassifyTile::AssignOneColour(uint32_t colour)
{
    // One run over the whole tile, without energy: its first pixel finds
    // the cloud, the others join it at once.
    const int id = mTileClouds.InsertPixel(colour, 0);
    mTileClouds.AddToLastCloud(colour, kTile * kTile - 1, 0);
    PixelDescription same;
    same.mColor = hx::RGBQUAD(colour);
    same.mCloudId = id;
    // One 16-byte store per description: member by member it takes four.
#if defined(__SSE2__)
    static_assert(sizeof(PixelDescription) == 16);
    const __m128i record = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&same));
    for (auto& row : mPixelsOfTile) {
        for (PixelDescription& d : row) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&d), record);
        }
    }
#else
    for (auto& row : mPixelsOfTile) {
        std::fill(std::begin(row), std::end(row), same);
    }
#endif
}

bool ClassifyTile::Tied(const MegaJpegCloud& best) const
{
    const auto weight = [](const MegaJpegCloud& g) { return static_cast<int64_t>(g.mMembers.size()) * g.mPixels; };
    return std::count_if(mGroups.begin(), mGroups.begin() + static_cast<ptrdiff_t>(mGroupsUsed),
                         [&](const MegaJpegCloud& g) { return weight(g) == weight(best); }) > 1;
}

void ClassifyTile::RateClouds()
{
    mTrueColorClouds = 0;
    mPaletteClouds = 0;
    auto& clouds = mTileClouds.mClouds;
    std::vector<PixelCloud*>& smooth = mSmooth;
    smooth.clear();
    mGroupsUsed = 0;
    const auto groups = [this] { return std::span(mGroups.data(), mGroupsUsed); };
    for (size_t position = 0; position < clouds.size(); ++position) {
        PixelCloud& cloud = *(clouds.begin() + static_cast<ptrdiff_t>(position))->second;
        const uint32_t key = cloud.mKeyColor.value;
        if (cloud.GetNumberColors() == 1 && cloud.mPixels > kLargeSingleColor) {
            mPopularColors.Add(key, cloud.mPixels);
        }
        const int covering = ((cloud.mPixels - cloud.mEdgePixels) * 82) / 128;
        if (cloud.AreTwoColorsCovering(covering) && mPopularColors.counts.contains(key)) {
            cloud.mRating = kPalette;
            ++mPaletteClouds;
            continue;
        }
        cloud.mRating = kUndecided;
        if (cloud.mEdgePixels * 16 < cloud.mPixels) {
            smooth.push_back(&cloud);
            continue;
        }
        const std::span<MegaJpegCloud> made = groups();
        MegaJpegCloud* group = std::find_if(made.data(), made.data() + made.size(), [key](const MegaJpegCloud& g) {
            return hx::RGBQUAD::RgbSquareDistance(g.mMeanColor.value, key) <= kGroupDistance;
        });
        if (group == made.data() + made.size()) {
            if (mGroupsUsed == mGroups.size()) {
                mGroups.emplace_back();
            }
            group = &mGroups[mGroupsUsed++];
            group->Clear();
        }
        group->Add(cloud, static_cast<int>(position));
    }
    if (mGroupsUsed == 0 && smooth.empty()) {
        return;
    }
    const MegaJpegCloud* best = nullptr;
    for (const MegaJpegCloud& g : groups()) {
        const int64_t weight = static_cast<int64_t>(g.mMembers.size()) * g.mPixels;
        if (!best || weight > static_cast<int64_t>(best->mMembers.size()) * best->mPixels) {
            best = &g;
        }
    }
    for (const MegaJpegCloud& g : groups()) {
        const bool chosen = &g == best;
        for (int position : g.mMembers) {
            (clouds.begin() + position)->second->mRating = chosen ? kTrueColor : kPalette;
            ++(chosen ? mTrueColorClouds : mPaletteClouds);
        }
    }
    for (PixelCloud* cloud : smooth) {
        cloud->mRating = kTrueColor;
        ++mTrueColorClouds;
    }
    // When no group outweighs the others the true-colour group is a mere
    // first choice: if its clouds are flat colours, the palette codes them
    // exactly, where the JPEG layer would shift them (pure blue comes back
    // with blue 251).
    int64_t trueColourPixels = 0;
    bool flat = true;
    for (const auto& entry : clouds) {
        if (entry.second->mRating == kTrueColor) {
            trueColourPixels += entry.second->mPixels;
            flat = flat && entry.second->GetNumberColors() == 1;
        }
    }
    if (flat && best && Tied(*best)) {
        trueColourPixels = 0;
    }
    // Too few true-colour pixels to be worth a tile of their own.
    if (4 * trueColourPixels <= kSmallTrueColorShare) {
        for (auto& entry : clouds) {
            entry.second->mRating = kPalette;
        }
        mPaletteClouds += mTrueColorClouds;
        mTrueColorClouds = 0;
    }
}

void ClassifyTile::RateAllPalette()
{
    for (auto& entry : mTileClouds.mClouds) {
        entry.second->mRating = kPalette;
    }
    mPaletteClouds = static_cast<int>(mTileClouds.mClouds.size());
    mTrueColorClouds = 0;
}

uint32_t ClassifyTile::TrueColorMean() const
{
    int64_t red = 0;
    int64_t green = 0;
    int64_t blue = 0;
    int64_t pixels = 0;
    for (const auto& entry : mTileClouds.mClouds) {
        const PixelCloud& cloud = *entry.second;
        if (cloud.mRating == kTrueColor) {
            red += cloud.mSumRed;
            green += cloud.mSumGreen;
            blue += cloud.mSumBlue;
            pixels += cloud.mPixels;
        }
    }
    if (pixels == 0) {
        return 0;
    }
    auto mean = [pixels](int64_t sum) { return static_cast<uint32_t>(sum / pixels) & 0xFF; };
    return mean(red) << 16 | mean(green) << 8 | mean(blue);
}

int ClassifyTile::Classify(const uint32_t* pixels, int stride, LayeredBitmapEx& target, const hx::Point& tile,
                           const hx::smart_ptr::Ptr<SortedPixelClouds>& palette)
{
    Reset();
    // The profile row reads and clears the counters on another thread.
    std::unique_lock<std::mutex> counting(mCountersLock);
    // One watch goes through the phases: a clock reading per phase change,
    // from the cheaper counter, as some five readings fall on every tile.
    hx::time::StopWatch watch(mCounters[0], true, &hx::time::span_qs);
    // About half the tiles of a desktop or an editor are one colour; they
    // skip the energies and the pixel by pixel assignment.
    const bool oneColour = IsOneColour(pixels, stride);
    const int32_t largestEnergy = oneColour ? 0 : ComputeEnergies(pixels, stride);
    watch.Switch(mCounters[1]);
    const bool exact = !oneColour && mLossless && HasFewColours(pixels, stride);
    const bool smooth =
        !oneColour && !exact && mSmoothShortcut && IsSmoothTrueColour(pixels, stride, largestEnergy);
    if (oneColour) {
        AssignOneColour(pixels[0]);
    } else if (!smooth) {
        AssignToClouds();
    }
    watch.Switch(mCounters[2]);
    if (smooth) {
        mTrueColorClouds = 1;
    } else {
        mTileClouds.UpdateMostPopularColor(true, 0);
        RateClouds();
        if (exact) {
            RateAllPalette();
        }
    }
    // A layer that gets no tile is no phase: its watch is not switched to,
    // which spares a clock reading for most tiles.
    TilePtr trueColor;
    uint32_t mean = 0;
    if (mTrueColorClouds != 0) {
        watch.Switch(mCounters[3]);
        trueColor.reset(MicroTile::Create(TRUE_COLOR_GROUP));
        trueColor->CopyIn(pixels, stride, Mask::g_allSet);
        mean = mPaletteClouds != 0 ? TrueColorMean() : 0;
    }
    TilePtr paletteTile;
    if (mPaletteClouds != 0) {
        watch.Switch(mCounters[4]);
        const int colours = mPaletteClouds + (mTrueColorClouds != 0 ? 1 : 0);
        paletteTile.reset(MicroTile::Create(PaletteGroupFor(colours)));
        static_cast<PaletteBasedTile&>(*paletteTile)
            .CopyIn(static_cast<TrueColorTile*>(trueColor.get()), mPixelsOfTile, palette, mTileClouds, mean);
    }
    watch.Stop();
    counting.unlock();
    const int made = trueColor && paletteTile ? kMadeBoth : paletteTile ? kMadePalette : kMadeTrueColor;
    if (trueColor) {
        target.SetTile(tile, TRUE_COLOR_LAYER, std::move(trueColor));
    }
    if (paletteTile) {
        target.SetTile(tile, PALETTE_LAYER, std::move(paletteTile));
    }
    return made;
}

void ClassifyTile::AnalyzeTile(const hx::Rect& tileRect, const hx::Region& region, const hx::Bitmap& source,
                               LayeredBitmapEx& target, LayeredBitmapEx& reference, const hx::Point& at,
                               const hx::smart_ptr::Ptr<SortedPixelClouds>& palette, unsigned int fillColor,
                               Result& result, hx::BitArray* masks)
{
    const int inRegion = region.RectInRegion(tileRect);
    if (inRegion == hx::RectangleOut) {
        return;
    }
    const auto* fingerprint = static_cast<const ReferenceTile*>(reference.GetTile(at, REFERENCE_LAYER));
    const int stride = source.Stride();
    const uint32_t* pixels = nullptr;
    int pixelStride = kTile;
    uint32_t partial[256];
    bool unchanged = false;
    if (inRegion == hx::RectangleIn) {
        // The common whole tile builds no list of parts.
        pixels = source.Pixels() + static_cast<ptrdiff_t>(tileRect.top) * stride + tileRect.left;
        pixelStride = stride;
        unchanged = fingerprint && fingerprint->Equals(pixels, pixelStride, hx::Rect(0, 0, kTile, kTile));
    } else {
        // Only pixels of the region (which lies inside the source) are read.
        hx::Region part = region.Intersect(hx::Region(tileRect));
        if (part.IsEmpty()) {
            return;
        }
        part.OffsetRgn(hx::Point(-tileRect.left, -tileRect.top));
        hx::Rectlist parts;
        part.GetRegionData(parts, true, true, 0);
        std::fill(std::begin(partial), std::end(partial), fillColor);
        for (const hx::Rect& r : parts) {
            for (int row = r.top; row < r.bottom; ++row) {
                const uint32_t* from = source.Pixels() + static_cast<ptrdiff_t>(tileRect.top + row) * stride +
                                       tileRect.left + r.left;
                std::memcpy(partial + row * kTile + r.left, from, static_cast<size_t>(r.Width()) * sizeof(uint32_t));
            }
        }
        pixels = partial;
        unchanged = fingerprint && std::all_of(parts.begin(), parts.end(), [&](const hx::Rect& r) {
                        return fingerprint->Equals(pixels, pixelStride, r);
                    });
    }
    if (unchanged) {
        return;
    }
    TilePtr newFingerprint(MicroTile::Create(REFERENCE_GROUP));
    const int made = Classify(pixels, pixelStride, target, at, palette);
    // The whole tile as sent, fill colour included: that is what the viewer
    // shows, and what a later, larger region must be compared with.
    newFingerprint->CopyIn(pixels, pixelStride, Mask::g_allSet);
    target.SetTile(at, REFERENCE_LAYER, std::move(newFingerprint));
    // Result k belongs to layer k: the palette layer, then the true-colour layer.
    for (const int layer : {TRUE_COLOR_LAYER, PALETTE_LAYER}) {
        const int only = layer == PALETTE_LAYER ? kMadePalette : kMadeTrueColor;
        if (made != only && made != kMadeBoth) {
            target.SetTile(at, layer, nullptr);
            continue;
        }
        Widen(result[static_cast<size_t>(layer)], at);
        if (masks) {
            masks[layer].Set(at.x, at.y);
        }
    }
}

void ClassifyTile::AnalyzeRects(LayeredBitmapEx& target, Result& result, hx::BitArray* masks,
                                const hx::Point& targetOrigin, const hx::Point& sourceOrigin,
                                const hx::Region& region, const hx::Bitmap& source, LayeredBitmapEx& reference,
                                unsigned int fillColor, hx::Bitmap*)
{
    const hx::Point grid(kTile, kTile);
    const hx::Point toTarget(targetOrigin.x - sourceOrigin.x, targetOrigin.y - sourceOrigin.y);
    // A region reaching beyond the source must not read outside its pixels.
    const hx::Region changed = region.Intersect(hx::Region(source.Bounds()));
    const hx::Rect box = changed.GetRgnBox();
    const hx::Rect work = hx::Rect(sourceOrigin.x, sourceOrigin.y, box.right, box.bottom).Translate(toTarget).Snap(grid);
    const hx::Point tileOrigin(work.left / kTile, work.top / kTile);

    target.acquire_write();
    reference.acquire_write();
    // One tile column and row more than the rectangle covers. Without
    // changed pixels there is nothing to cover: the rectangle would reach
    // out to wherever the region lies.
    if (!changed.IsEmpty()) {
        const hx::Rect tiles(tileOrigin.x, tileOrigin.y,
                             tileOrigin.x + static_cast<int32_t>((work.Width() + 16) / 16),
                             tileOrigin.y + static_cast<int32_t>((work.Height() + 16) / 16));
        target.PreserveWorkSize(tiles, NO_LAYER);
        reference.PreserveWorkSize(tiles, NO_LAYER);
    }
    reference.release();

    hx::smart_ptr::Ptr<SortedPixelClouds> palette = target.GetAdaptivePalette();
    palette->SetState(SortedPixelClouds::RUN_STARTED);
    const bool readsReference = reference.acquire_read();

    const hx::Rect empty(kEmptyBound, kEmptyBound, -kEmptyBound, -kEmptyBound);
    result = {LayerResult{empty, 0}, LayerResult{empty, 0}};
    const hx::Point gridSize = target.GetSize();
    if (masks) {
        for (int k = 0; k < 2; ++k) {
            const hx::Point size(16 * gridSize.x, 16 * gridSize.y);
            masks[k].Resize(size, false, nullptr);
            masks[k].Reset(hx::Rect(0, 0, size.x, size.y));
        }
    }
    // Only the tiles that hold changed pixels and that the grid can hold
    // (not before its origin, nor beyond the largest grid) are visited: a
    // region reaching far beyond the source must not walk every tile
    // position on its way.
    const hx::Point fromTarget(-toTarget.x, -toTarget.y);
    const hx::Rect visited = work.Intersection(box.Translate(toTarget).Snap(grid))
                                 .Intersection(hx::Rect(0, 0, kTile * gridSize.x, kTile * gridSize.y));
    for (int32_t y = visited.top; y < visited.bottom; y += kTile) {
        for (int32_t x = visited.left; x < visited.right; x += kTile) {
            const hx::Rect inSource = hx::Rect(x, y, x + kTile, y + kTile).Translate(fromTarget);
            AnalyzeTile(inSource, changed, source, target, reference, hx::Point(x / kTile, y / kTile), palette,
                        fillColor, result, masks);
        }
    }
    if (result[0].second > 0) {
        palette->SetState(SortedPixelClouds::RUN_FINISHED);
        MoveEarlierTiles(target, *palette);
        const hx::Rect& r = result[0].first;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            for (int32_t x = r.left; x < r.right; ++x) {
                if (MicroTile* tile = target.GetTile(hx::Point(x, y), PALETTE_LAYER)) {
                    static_cast<PaletteBasedTile*>(tile)->FinishPaletteIndizes();
                }
            }
        }
    }
    palette->SetState(SortedPixelClouds::RUN_ENDED);
    if (readsReference) {
        reference.release_read();
    }
    palette = nullptr;
    target.release();
}

int ClassifyTile::ProfileLogsStarted()
{
    return gProfileLogs.load();
}

void ClassifyTile::ResetProfileLogsForTest()
{
    gProfileLogs.store(0);
}

void ClassifyTile::StartProfileLog()
{
    mPeriodStart = mClock();
    const int number = gProfileLogs.fetch_add(1) + 1;
    if (number == 1) {
        hx::FullLog schema(hx::LogProfile);
        schema << HX_LOG_POS << "<xs:complexType name=\"service_layer_SortedPixelClouds\">";
        for (const char* name : {"CpuUsageByInputClassification", "CpuUsageByAssignInputToClouds",
                                 "CpuUsageByCreatingFinalClouds", "CpuUsageByFillJpegLayer",
                                 "CpuUsageByFillLosslessLayer"}) {
            schema << "<xs:attribute name=\"" << name << "\" type=\"xs:int\" use=\"required\"/>";
        }
        schema << "</xs:complexType>";
    }
    mProfileName = "SortedPixelClouds_session_" + std::to_string(number);
    hx::FullLog(hx::LogProfile) << HX_LOG_POS << "<xs:element name=\"" << mProfileName
                                << "\" type=\"service_layer_SortedPixelClouds\"/>";
}

void ClassifyTile::ProfileLog()
{
    const uint64_t now = mClock();
    uint64_t period = static_cast<uint32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(mPeriodStart));
    if (period == 0) {
        period = 1;
    }
    uint64_t totals[kPhases];
    {
        std::lock_guard<std::mutex> counting(mCountersLock);
        for (int phase = 0; phase < kPhases; ++phase) {
            hx::time::StopWatchCounter& counter = mCounters[static_cast<size_t>(phase)];
            totals[phase] = counter.total;
            counter = hx::time::StopWatchCounter{};
        }
    }
    hx::FullLog line(hx::LogProfile);
    line << HX_LOG_POS << '"' << mProfileName << '"';
    for (uint64_t total : totals) {
        line << ' ' << total / 10 / period;
    }
    mPeriodStart = now;
}

}  // namespace service_layer::bmp_processing
