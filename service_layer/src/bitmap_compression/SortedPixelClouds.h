#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "SmartPtr.h"
#include "bitmap_compression/CloudMap.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "bitmap_compression/PixelCloud.h"
#include "bitmap_compression/PixelColorCount.h"
#include "graphic/Rect.h"

namespace hx {
class Bitmap;
}

namespace service_layer::bmp_processing {

// A fixed number of colour clouds sorted by cloud key: incoming pixels join
// the nearest cloud, and neighbouring clouds merge when the set runs out of
// room. The classifier clusters each tile in a set of 16; a layered bitmap's
// adaptive palette is a set of 253 whose storage positions are the palette
// indices and whose runs (SetState) produce the palette updates.
// Not locked: the classifier's set belongs to its thread, an adaptive
// palette is used under its layered bitmap's write lock.
class SortedPixelClouds : public hx::smart_ptr::Obj {
public:
    enum STATE {
        RUN_STARTED = 0,   // entries known to the viewers are marked assigned
        RUN_FINISHED = 1,  // the run's palette update is made
        RUN_ENDED = 2,
        FRESH = 3,  // as constructed
    };
    // The clouds in use by key; contiguous, so a position is an index.
    using Position = CloudMap::iterator;

    static constexpr uint32_t kNearDistance = 50;  // squared distance that joins a cloud
    static constexpr uint32_t kPackCost = 500;
    // An adaptive palette's merges move no colour further than this in any
    // of red, green and blue: those it makes by choice cost 500 at most,
    // which takes an entry of one pixel 22 away in one channel, and are
    // kept within that reach however they chain; those a full palette must
    // make to find room may go further, and the window contents send again
    // the tiles that these take further.
    static constexpr uint32_t kMergeDistance = 22;
    // Sets of up to this many clouds are searched by counting keys.
    static constexpr size_t kCountedClouds = 32;
    // Tile-sized sets shift their key arrays by this fixed width.
    static constexpr size_t kShiftWidth = CloudMap::kShiftWidth;
    // Above every cloud key, whose top byte is 0.
    static constexpr uint32_t kNoKey = 0xFFFFFFFF;

    explicit SortedPixelClouds(int capacity);
    SortedPixelClouds(const SortedPixelClouds&) = delete;
    SortedPixelClouds& operator=(const SortedPixelClouds&) = delete;

    // Frees every cloud; pixel counts of stored clouds are left until a cloud
    // is taken again.
    void Reset();
    // Adds one pixel; returns the identifier of its cloud. Runs of near
    // colours stay in the last cloud without a look-up.
    int InsertPixel(unsigned int colour, int edge)
    {
        const uint32_t opaque = colour & 0x00FFFFFF;
        if (mLastCloud &&
            (colour == mLastColor.value || OpaqueSquareDistance(mLastCloud->mKeyColor.value, opaque) < kNearDistance)) {
            mLastCloud->AddPixel(hx::RGBQUAD(opaque), edge);
            return FirstId(mLastCloud);
        }
        return InsertLookedUp(colour, edge);
    }
    // InsertPixel for count more pixels of the last pixel's colour, edges
    // of them edge pixels: they join its cloud, whose identifier they get.
    void AddToLastCloud(unsigned int colour, int count, int edges)
    {
        mLastCloud->AddPixels(hx::RGBQUAD(colour & 0x00FFFFFF), count, edges);
    }
    // Adds a whole cloud under its key colour; returns the identifier of the
    // cloud that holds it.
    int InsertPixelSet(const PixelCloud& cloud);
    // Among up to three clouds around key (CloudKey(colour)), the one with
    // the same key or the nearest within kNearDistance; end when none.
    Position FindNearestCloud(unsigned int colour, unsigned int key);
    // Merges neighbouring clouds until `merges` are made, raising the cost
    // limit as needed; with 0 one pass merges every pair within maxCost
    // (and, in a set whose reach is limited, within that reach).
    void PackClouds(unsigned int maxCost, int merges);
    // The merges that a set makes by choice leave no cloud a reach (its
    // mReach) beyond this; those it must make to find room may. Adaptive
    // palettes keep kMergeDistance; tile sets are not limited.
    void LimitReach(uint32_t reach) { mReachLimit = reach; }
    // Hands from's identifiers to into and frees from; the caller removes
    // from's key.
    void ReplaceCloud(PixelCloud* from, PixelCloud* into);
    void MergeInternalClouds(Position at, PixelCloud* cloud);
    void MergeExternalClouds(Position at, const PixelCloud* cloud);
    void ReleaseCloud(PixelCloud* cloud);
    // Takes n pixels away from the entry at storageIndex and frees it when
    // none are left. During a run, and while the entry stays free after it,
    // an index that the run merged away stands for the cloud that took it
    // over. An entry not in use is left alone.
    void RemovePixels(int storageIndex, int n, unsigned int);
    // The same for the cloud that holds an identifier of the current run.
    void RemovePixelsById(int id, int n);
    // Optional packing, then every cloud's representative colour.
    void UpdateMostPopularColor(bool pack, int merges);
    // The run protocol of the adaptive palette: 0 starts a run, 1 finishes it
    // into mPaletteUpdate, 2 ends it.
    void SetState(STATE state);

    // Diagnostics. ComparePixelCount logs each entry that differs from the
    // tally; Paint draws the clouds in key order, perRow cells per row.
    bool ComparePixelCount(const PixelColorCount (&counts)[255]) const;
    void Paint(hx::Bitmap& bitmap, int perRow, const hx::Point& cell) const;
    // Checks the set's invariants; logs and answers false on the first one
    // broken.
    bool CheckConsistency() const;
    int GetNumberPixels() const;

    // The cloud under an identifier of the current run; none for others.
    PixelCloud* CloudOfId(int id) const
    {
        return id >= 0 && static_cast<size_t>(id) < mById.size() ? mById[static_cast<size_t>(id)] : nullptr;
    }
    bool InUse(const PixelCloud& cloud) const;

    int mCapacity;
    std::vector<PixelCloud> mStorage;  // never reallocated
    // Free clouds from position mUsed up.
    std::vector<PixelCloud*> mFree;
    int mUsed = 0;
    int mRemapCount = 0;
    CloudMap mClouds;
    std::vector<PixelCloud*> mById;
    int mNextId = 0;
    hx::RGBQUAD mLastColor;
    PixelCloud* mLastCloud = nullptr;
    PaletteUpdate mPaletteUpdate;
    // Per storage index: the identifier that took over that assigned entry
    // in the current run, -1 when none.
    std::vector<int> mRemap;
    STATE mState = FRESH;
    int mFinishedRuns = 0;
    // The current run merged clouds to find room for a new one.
    bool mMadeRoom = false;
    // By position in mClouds, so that the search reads neither the map's
    // pairs nor the clouds: the keys (beyond the clouds in use the largest
    // value, which no colour has) and the key colours without top byte.
    std::vector<uint32_t> mKeys;
    std::vector<uint32_t> mKeyColors;
    uint32_t mReachLimit = kNoKey;

private:
    // Takes a free cloud for a new key; the caller fills it with keyColor.
    PixelCloud* TakeCloud(uint32_t key, uint32_t keyColor);
    // mClouds changes only through these, which keep mKeys and mKeyColors
    // beside it.
    void EraseCloudAt(Position at);
    void ClearClouds();
    int NewId(PixelCloud* cloud);
    // The cloud's first identifier; an assigned entry gets one when the run
    // first touches it.
    int FirstId(PixelCloud* cloud) { return cloud->mIds.empty() ? NewFirstId(cloud) : cloud->mIds.front(); }
    int NewFirstId(PixelCloud* cloud);
    // A pixel that is not near the last cloud: the nearest cloud takes it,
    // else a new cloud. The search is inlined into the classifier's pixel
    // loop, as a quarter of a photo-like tile's pixels come here; only a new
    // cloud costs a call.
    inline int InsertLookedUp(unsigned int colour, int edge);
    int InsertNewCloud(unsigned int colour, uint32_t key, int edge);
    // FindNearestCloud's position; the count of clouds when none.
    inline size_t NearestIndex(uint32_t colour, uint32_t key) const;
    void Free(PixelCloud* cloud);
    void TakePixels(PixelCloud* cloud, int n);
    // One packing pass.
    struct Pair;
    struct PassResult;
    PassResult PackPass(uint64_t maxCost, int wanted, uint32_t (&histogram)[20]);
    // Merging the clouds at positions a and o; with limited, no pair that
    // would take a colour beyond the reach limit.
    inline Pair Cost(size_t a, size_t o, bool limited) const;
    size_t MergePair(const Pair& pair);
};

inline int SortedPixelClouds::InsertLookedUp(unsigned int colour, int edge)
{
    const uint32_t key = CloudKey(colour);
    mLastColor = hx::RGBQUAD(colour);
    const size_t near = NearestIndex(colour, key);
    if (near == mClouds.size()) {
        return InsertNewCloud(colour, key, edge);
    }
    mLastCloud = mClouds.nth(near)->second;
    mLastCloud->AddPixel(hx::RGBQUAD(colour & 0x00FFFFFF), edge);
    return FirstId(mLastCloud);
}

inline size_t SortedPixelClouds::NearestIndex(uint32_t colour, uint32_t key) const
{
    const size_t n = mClouds.size();
    size_t at = 0;
    if (n > 3) {
        // A tile's few clouds are counted without branches over a fixed
        // width; a palette's many are searched.
        size_t above = 0;
        if (n <= kCountedClouds / 2) {
            above = CountNotAbove<kCountedClouds / 2>(mKeys.data(), key);
        } else if (n <= kCountedClouds) {
            above = CountNotAbove<kCountedClouds>(mKeys.data(), key);
        } else {
            above = static_cast<size_t>(std::upper_bound(mKeys.begin(), mKeys.begin() + static_cast<ptrdiff_t>(n), key) -
                                        mKeys.begin());
        }
        at = above > 0 ? above - 1 : 0;
    }
    // The same key is the same colour at distance 0, which no other key has:
    // the first nearest is the answer either way. Selected without branches,
    // as which candidate wins follows no pattern.
    const uint32_t opaque = colour & 0x00FFFFFF;
    size_t best = n;
    uint32_t bestDistance = kNearDistance;
    for (size_t i = at; i < std::min(at + 3, n); ++i) {
        const uint32_t d = OpaqueSquareDistance(mKeyColors[i], opaque);
        const bool nearer = d < bestDistance;
        best = nearer ? i : best;
        bestDistance = nearer ? d : bestDistance;
    }
    return best;
}

}  // namespace service_layer::bmp_processing
