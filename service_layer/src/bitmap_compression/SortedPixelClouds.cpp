#include "bitmap_compression/SortedPixelClouds.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "FullLog.h"
#include "bitmap_compression/PaletteMarkers.h"
#include "graphic/Bitmap.h"

namespace service_layer::bmp_processing {

SortedPixelClouds::SortedPixelClouds(int capacity)
    : mCapacity(std::max(capacity, 1)),
      mStorage(static_cast<size_t>(mCapacity)),
      mFree(static_cast<size_t>(mCapacity)),
      mRemap(static_cast<size_t>(mCapacity), -1),
      // Room for whole vectors of four past the last cloud.
      mOrderedKeys(static_cast<size_t>(mCapacity + 7) / 4 * 4, kNoKey),
      mOrderedColors(mOrderedKeys.size(), 0)
{
    mClouds.reserve(static_cast<size_t>(mCapacity));
    Reset();
}

void SortedPixelClouds::Reset()
{
    for (int i = 0; i < mCapacity; ++i) {
        PixelCloud& cloud = mStorage[static_cast<size_t>(i)];
        mFree[static_cast<size_t>(i)] = &cloud;
        cloud.mStorageIndex = i;
        cloud.mAssigned = false;
    }
    mUsed = 0;
    mRemapCount = 0;
    mNextId = 0;
    std::fill(mOrderedKeys.begin(), mOrderedKeys.begin() + static_cast<ptrdiff_t>(mClouds.size()), kNoKey);
    std::fill(mOrderedColors.begin(), mOrderedColors.begin() + static_cast<ptrdiff_t>(mClouds.size()), 0);
    mClouds.clear();
    mLastCloud = nullptr;
}

void SortedPixelClouds::InsertOrdered(size_t position, uint32_t key, uint32_t keyColor)
{
    const size_t after = mClouds.size() - 1 - position;  // mClouds holds the new cloud already
    std::memmove(&mOrderedKeys[position + 1], &mOrderedKeys[position], after * sizeof(uint32_t));
    std::memmove(&mOrderedColors[position + 1], &mOrderedColors[position], after * sizeof(uint32_t));
    mOrderedKeys[position] = key;
    mOrderedColors[position] = keyColor & 0x00FFFFFF;
}

void SortedPixelClouds::EraseOrdered(size_t position)
{
    const size_t last = mClouds.size();  // mClouds has lost the cloud already
    std::memmove(&mOrderedKeys[position], &mOrderedKeys[position + 1], (last - position) * sizeof(uint32_t));
    std::memmove(&mOrderedColors[position], &mOrderedColors[position + 1], (last - position) * sizeof(uint32_t));
    mOrderedKeys[last] = kNoKey;
    mOrderedColors[last] = 0;
}

size_t SortedPixelClouds::CountKeysUpTo(uint32_t key) const
{
    const size_t n = mClouds.size();
#if defined(__SSE2__)
    // Keys and kNoKey are below 2^31, so the signed comparison orders them;
    // the padding after the last key counts as greater.
    const __m128i bound = _mm_set1_epi32(static_cast<int>(key + 1));
    __m128i count = _mm_setzero_si128();
    for (size_t k = 0; k < n; k += 4) {
        const __m128i keys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&mOrderedKeys[k]));
        count = _mm_sub_epi32(count, _mm_cmpgt_epi32(bound, keys));
    }
    count = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(1, 0, 3, 2)));
    count = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<size_t>(_mm_cvtsi128_si32(count));
#else
    size_t above = 0;
    for (size_t k = 0; k < n; ++k) {
        above += mOrderedKeys[k] <= key;
    }
    return above;
#endif
}

int SortedPixelClouds::NewId(PixelCloud* cloud)
{
    const int id = mNextId++;
    if (static_cast<size_t>(id) >= mById.size()) {
        mById.resize(std::max<size_t>(256, 2 * mById.size()), nullptr);
    }
    mById[static_cast<size_t>(id)] = cloud;
    return id;
}

int SortedPixelClouds::NewFirstId(PixelCloud* cloud)
{
    cloud->mIds.push_back(NewId(cloud));
    return cloud->mIds.front();
}

PixelCloud* SortedPixelClouds::TakeCloud(uint32_t key, uint32_t keyColor)
{
    PixelCloud* cloud = mFree[static_cast<size_t>(mUsed++)];
    // The key is new: its place follows the keys below it, found as in the
    // search, and the map is told so instead of searching again.
    const size_t n = mClouds.size();
    const size_t position =
        n <= 32 ? CountKeysUpTo(key)
                : static_cast<size_t>(std::lower_bound(mOrderedKeys.begin(), mOrderedKeys.begin() + static_cast<ptrdiff_t>(n), key) -
                                      mOrderedKeys.begin());
    mClouds.emplace_hint(mClouds.nth(position), key, cloud);
    InsertOrdered(position, key, keyColor);
    mLastCloud = cloud;
    return cloud;
}

int SortedPixelClouds::InsertLookedUp(unsigned int colour, int edge)
{
    const uint32_t opaque = colour & 0x00FFFFFF;
    const uint32_t key = CloudKey(colour);
    mLastColor = hx::RGBQUAD(colour);
    const Position near = FindNearestCloud(colour, key);
    if (near != mClouds.end()) {
        mLastCloud = near->second;
        mLastCloud->AddPixel(hx::RGBQUAD(opaque), edge);
        return FirstId(mLastCloud);
    }
    if (static_cast<int>(mClouds.size()) >= mCapacity) {
        PackClouds(kPackCost, 1);
    }
    PixelCloud* cloud = TakeCloud(key, opaque);
    const int id = NewId(cloud);
    cloud->Reset(hx::RGBQUAD(opaque), edge != 0, id);
    return id;
}

int SortedPixelClouds::InsertPixelSet(const PixelCloud& incoming)
{
    const uint32_t key = CloudKey(incoming.mKeyColor.value);
    const Position found = mClouds.find(key);
    if (found != mClouds.end()) {
        PixelCloud* cloud = found->second;
        mLastCloud = cloud;
        const int id = FirstId(cloud);
        cloud->Merge(incoming);
        return id;
    }
    if (static_cast<int>(mClouds.size()) >= mCapacity) {
        PackClouds(kPackCost, mCapacity / 2);
    }
    PixelCloud* cloud = TakeCloud(key, incoming.mKeyColor.value);
    const int id = NewId(cloud);
    cloud->CopyFrom(incoming, id);
    return id;
}

SortedPixelClouds::Position SortedPixelClouds::FindNearestCloud(unsigned int colour, unsigned int key)
{
    const size_t n = mClouds.size();
    if (n == 0) {
        return mClouds.end();
    }
    size_t first = 0;
    if (n > 3) {
        // A tile's few clouds are counted without branches; a palette's
        // many are searched.
        const size_t above = n <= 32 ? CountKeysUpTo(key)
                                     : static_cast<size_t>(std::upper_bound(mOrderedKeys.begin(),
                                                                            mOrderedKeys.begin() + static_cast<ptrdiff_t>(n), key) -
                                                           mOrderedKeys.begin());
        first = above > 0 ? above - 1 : 0;
    }
    // The first of the three with the smallest distance below the limit; an
    // equal key is the one colour at distance 0 and is taken as such. Chosen
    // without branches: the winner is hard to predict on photo-like tiles.
    const uint32_t opaque = colour & 0x00FFFFFF;
    const size_t examined = std::min<size_t>(3, n - first);
#if defined(__SSE2__)
    const __m128i keys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&mOrderedKeys[first]));
    const __m128i colours = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&mOrderedColors[first]));
    __m128i d = OpaqueSquareDistances4(colours, _mm_set1_epi32(static_cast<int>(opaque)));
    d = _mm_andnot_si128(_mm_cmpeq_epi32(keys, _mm_set1_epi32(static_cast<int>(key))), d);
    // Lanes past the examined ones (padding or a fourth cloud) lie at the limit.
    const __m128i examinedLanes = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(examined)), _mm_set_epi32(3, 2, 1, 0));
    const __m128i limit = _mm_set1_epi32(static_cast<int>(kNearDistance));
    d = _mm_or_si128(_mm_and_si128(examinedLanes, d), _mm_andnot_si128(examinedLanes, limit));
    // Distances are below 2^18: the signed minimum is the plain one.
    auto minimum = [](__m128i a, __m128i b) {
        const __m128i aGreater = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(aGreater, b), _mm_andnot_si128(aGreater, a));
    };
    __m128i smallest = minimum(d, _mm_shuffle_epi32(d, _MM_SHUFFLE(1, 0, 3, 2)));
    smallest = minimum(smallest, _mm_shuffle_epi32(smallest, _MM_SHUFFLE(2, 3, 0, 1)));
    if (_mm_cvtsi128_si32(smallest) >= static_cast<int>(kNearDistance)) {
        return mClouds.end();
    }
    const int atSmallest = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(d, smallest)));
    return mClouds.nth(first + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(atSmallest))));
#else
    size_t best = n;
    uint32_t bestDistance = kNearDistance;
    for (size_t k = first; k < first + examined; ++k) {
        const uint32_t d = mOrderedKeys[k] == key ? 0 : OpaqueSquareDistance(mOrderedColors[k], opaque);
        const bool nearer = d < bestDistance;
        best = nearer ? k : best;
        bestDistance = nearer ? d : bestDistance;
    }
    return mClouds.nth(best);
#endif
}

// A candidate merge of two clouds (positions in mClouds): the cheaper
// direction, the cloud with fewer pixels going into the other.
struct SortedPixelClouds::Pair {
    uint64_t cost = std::numeric_limits<uint64_t>::max();
    size_t survivor = 0;
    size_t merged = 0;
    bool valid = false;
};

struct SortedPixelClouds::PassResult {
    int merges = 0;
    Pair kept;  // the cheapest pair since the pass's last merge
};

// 64-bit: a distance of up to 195075 times a cloud of many thousand pixels.
SortedPixelClouds::Pair SortedPixelClouds::Cost(const PixelCloud& A, size_t a, const PixelCloud& O, size_t o)
{
    const uint64_t d = OpaqueSquareDistance(A.mKeyColor.value, O.mKeyColor.value);
    const uint64_t costA = d * static_cast<uint64_t>(std::max(A.mPixels, 0));
    const uint64_t costO = d * static_cast<uint64_t>(std::max(O.mPixels, 0));
    if (costA < costO) {
        return Pair{costA, o, a, true};
    }
    return Pair{costO, a, o, true};
}

size_t SortedPixelClouds::MergePair(const Pair& pair)
{
    PixelCloud* survivor = mClouds.nth(pair.survivor)->second;
    PixelCloud* merged = mClouds.nth(pair.merged)->second;
    survivor->Merge(*merged);
    ReplaceCloud(merged, survivor);
    mClouds.erase(mClouds.nth(pair.merged));
    EraseOrdered(pair.merged);
    return pair.survivor > pair.merged ? pair.survivor - 1 : pair.survivor;
}

// Walks windows of three clouds A, B, C in key order, candidates (A, B) and
// (A, C); the last window, where A and B are the last two, has C = B.
SortedPixelClouds::PassResult SortedPixelClouds::PackPass(uint64_t maxCost, int wanted, uint32_t (&histogram)[20])
{
    PassResult pass;
    size_t a = 0;
    while (a + 1 < mClouds.size()) {
        const size_t b = a + 1;
        const bool last = a + 2 >= mClouds.size();
        const size_t c = last ? b : a + 2;
        const PixelCloud& A = *mClouds.nth(a)->second;
        const Pair ab = Cost(A, a, *mClouds.nth(b)->second, b);
        const Pair ac = Cost(A, a, *mClouds.nth(c)->second, c);
        if (ab.cost < pass.kept.cost) {
            pass.kept = ab;
        }
        if (ac.cost < pass.kept.cost) {
            pass.kept = ac;
        }
        if (pass.kept.valid && pass.kept.cost <= maxCost) {
            const bool survivorWasC = pass.kept.survivor == c && c != b;
            size_t restart = MergePair(pass.kept);
            if (survivorWasC) {
                --restart;
            }
            ++pass.merges;
            pass.kept = Pair{};
            if (last || restart + 1 >= mClouds.size()) {
                break;
            }
            a = restart;
            continue;
        }
        if (wanted > 1) {
            const uint64_t cheaper = std::min(ab.cost, ac.cost);
            histogram[maxCost == 0 ? 19 : std::min<uint64_t>(cheaper / maxCost, 19)]++;
        }
        if (last) {
            break;
        }
        ++a;
    }
    return pass;
}

void SortedPixelClouds::PackClouds(unsigned int maxCost, int merges)
{
    if (mClouds.size() < 2) {
        return;
    }
    uint32_t histogram[20] = {};
    uint64_t limit = maxCost;
    int wanted = merges;
    while (mClouds.size() >= 2) {
        // A pass that happens to end on a merge does not stop packing: a
        // full palette is to gain the room it asked for.
        const PassResult pass = PackPass(limit, wanted, histogram);
        if (pass.merges >= wanted) {
            return;
        }
        if (wanted <= 1) {
            // A set that must free a cloud frees one whatever it costs.
            if (pass.kept.valid) {
                MergePair(pass.kept);
            }
            return;
        }
        wanted -= pass.merges;
        int k = 19;
        uint32_t sum = 0;
        for (int i = 1; i <= 19; ++i) {
            sum += histogram[i];
            if (sum >= static_cast<uint32_t>(wanted)) {
                k = i;
                break;
            }
        }
        const uint64_t base = std::max<uint64_t>(limit, 1);
        limit = base > std::numeric_limits<uint64_t>::max() / 20 ? std::numeric_limits<uint64_t>::max()
                                                                   : base * static_cast<uint64_t>(1 + k);
    }
}

void SortedPixelClouds::Free(PixelCloud* cloud)
{
    mFree[static_cast<size_t>(--mUsed)] = cloud;
    cloud->mAssigned = false;
    cloud->mRating = -1;
    cloud->mPixels = 0;
    cloud->mEdgePixels = 0;
    if (mLastCloud == cloud) {
        mLastCloud = nullptr;
    }
}

void SortedPixelClouds::ReplaceCloud(PixelCloud* from, PixelCloud* into)
{
    for (int id : from->mIds) {
        mById[static_cast<size_t>(id)] = into;
        into->mIds.push_back(id);
    }
    if (from->mAssigned) {
        mRemap[static_cast<size_t>(from->mStorageIndex)] = FirstId(into);
        ++mRemapCount;
    }
    Free(from);
}

void SortedPixelClouds::MergeInternalClouds(Position at, PixelCloud* cloud)
{
    at->second->Merge(*cloud);
    ReplaceCloud(cloud, at->second);
}

void SortedPixelClouds::MergeExternalClouds(Position at, const PixelCloud* cloud)
{
    at->second->Merge(*cloud);
}

bool SortedPixelClouds::InUse(const PixelCloud& cloud) const
{
    const auto found = mClouds.find(CloudKey(cloud.mKeyColor.value));
    return found != mClouds.end() && found->second == &cloud;
}

void SortedPixelClouds::ReleaseCloud(PixelCloud* cloud)
{
    const auto found = mClouds.find(CloudKey(cloud->mKeyColor.value));
    if (found == mClouds.end() || found->second != cloud) {
        return;
    }
    const size_t position = static_cast<size_t>(found - mClouds.begin());
    mClouds.erase(found);
    EraseOrdered(position);
    Free(cloud);
}

void SortedPixelClouds::RemovePixels(int storageIndex, int n, unsigned int)
{
    if (storageIndex < 0 || storageIndex >= mCapacity) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no palette entry " << storageIndex << " to remove pixels from";
        return;
    }
    PixelCloud* cloud = &mStorage[static_cast<size_t>(storageIndex)];
    const int takenOverBy = mRemap[static_cast<size_t>(storageIndex)];
    if (takenOverBy != -1 && (mState == RUN_STARTED || !InUse(*cloud))) {
        if (PixelCloud* holder = CloudOfId(takenOverBy)) {
            cloud = holder;
        }
    }
    TakePixels(cloud, n);
}

void SortedPixelClouds::RemovePixelsById(int id, int n)
{
    if (PixelCloud* cloud = CloudOfId(id)) {
        TakePixels(cloud, n);
    }
}

void SortedPixelClouds::TakePixels(PixelCloud* cloud, int n)
{
    if (!InUse(*cloud)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "palette entry " << cloud->mStorageIndex
                                  << " is free; its pixels cannot be removed";
        return;
    }
    cloud->RemovePixels(n, 0);
    if (cloud->mPixels <= 0) {
        ReleaseCloud(cloud);
    }
}

void SortedPixelClouds::UpdateMostPopularColor(bool pack, int merges)
{
    if (pack) {
        PackClouds(kPackCost, merges);
    }
    for (const auto& entry : mClouds) {
        PixelCloud& cloud = *entry.second;
        const uint32_t key = cloud.mKeyColor.value;
        cloud.mMostPopularColor =
            hx::RGBQUAD(key == kSeeThroughColor || key == kUnsetColor ? kMarkerReplacementColor : key);
    }
}

void SortedPixelClouds::SetState(STATE state)
{
    mState = state;
    switch (state) {
    case RUN_STARTED:
        mNextId = 0;
        mById.clear();
        mRemap.assign(static_cast<size_t>(mCapacity), -1);
        mPaletteUpdate.clear();
        mLastCloud = nullptr;
        for (const auto& entry : mClouds) {
            PixelCloud& cloud = *entry.second;
            cloud.mAssigned = true;
            cloud.mIds.clear();
            cloud.EmptySketch();
        }
        break;
    case RUN_FINISHED:
        UpdateMostPopularColor(true, std::max(0, static_cast<int>(mClouds.size()) - mCapacity));
        for (const auto& entry : mClouds) {
            const PixelCloud& cloud = *entry.second;
            if (!cloud.mAssigned) {
                mPaletteUpdate.mDenseEntries[static_cast<uint32_t>(cloud.mStorageIndex)] = cloud.mMostPopularColor.value;
            }
        }
        for (int k = 0; k < mCapacity; ++k) {
            const PixelCloud* holder = CloudOfId(mRemap[static_cast<size_t>(k)]);
            if (holder) {
                mPaletteUpdate.mMoves.emplace_back(static_cast<uint8_t>(k), static_cast<uint8_t>(holder->mStorageIndex));
            }
        }
        ++mFinishedRuns;
        break;
    case RUN_ENDED:
    case FRESH:
        break;
    }
}

bool SortedPixelClouds::ComparePixelCount(const PixelColorCount (&counts)[255]) const
{
    bool same = true;
    for (int i = 0; i < std::min(mCapacity, 255); ++i) {
        const PixelCloud& cloud = mStorage[static_cast<size_t>(i)];
        const PixelColorCount& expected = counts[i];
        if (cloud.mPixels != expected.mCount) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "expected " << expected.mCount << " pixels, found "
                                      << cloud.mPixels << " instead!";
            same = false;
        }
        if (expected.mColor.value != kUnsetColor && expected.mColor != cloud.mKeyColor) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "expected color 0x" << std::hex << expected.mColor.value
                                      << ", found color 0x" << cloud.mKeyColor.value << " instead!";
            same = false;
        }
    }
    return same;
}

void SortedPixelClouds::Paint(hx::Bitmap& bitmap, int perRow, const hx::Point& cell) const
{
    if (perRow <= 0) {
        return;
    }
    const int rows = (mCapacity + perRow - 1) / perRow;
    bitmap.FillRect(hx::Rect(0, 0, perRow * cell.x, rows * cell.y), hx::RGBQUAD(0));
    int i = 0;
    for (const auto& entry : mClouds) {
        const int x = (i % perRow) * cell.x;
        const int y = (i / perRow) * cell.y;
        bitmap.FillRect(hx::Rect(x, y, x + cell.x, y + cell.y),
                        hx::RGBQUAD(entry.second->mMostPopularColor.value & 0x00FFFFFF));
        ++i;
    }
}

bool SortedPixelClouds::CheckConsistency() const
{
    auto fail = [](const char* what) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "pixel clouds inconsistent: " << what;
        return false;
    };
    if (mUsed < 0 || mUsed > mCapacity || static_cast<size_t>(mUsed) != mClouds.size()) {
        return fail("count of clouds in use");
    }
    std::vector<bool> seen(mStorage.size(), false);
    size_t position = 0;
    for (const auto& [key, cloud] : mClouds) {
        if (mOrderedKeys[position] != key || mOrderedColors[position] != (cloud->mKeyColor.value & 0x00FFFFFF)) {
            return fail("ordered keys and colours");
        }
        ++position;
        const ptrdiff_t at = cloud - mStorage.data();
        if (at < 0 || at >= mCapacity || seen[static_cast<size_t>(at)] || cloud->mStorageIndex != at) {
            return fail("cloud outside the storage or listed twice");
        }
        seen[static_cast<size_t>(at)] = true;
        if (key != CloudKey(cloud->mKeyColor.value)) {
            return fail("key of a cloud");
        }
        for (int id : cloud->mIds) {
            if (id < 0 || id >= mNextId || CloudOfId(id) != cloud) {
                return fail("identifier of a cloud");
            }
        }
    }
    for (size_t i = static_cast<size_t>(mUsed); i < mFree.size(); ++i) {
        const ptrdiff_t at = mFree[i] - mStorage.data();
        if (at < 0 || at >= mCapacity || seen[static_cast<size_t>(at)]) {
            return fail("free stack");
        }
        seen[static_cast<size_t>(at)] = true;
    }
    if (std::any_of(mOrderedKeys.begin() + static_cast<ptrdiff_t>(position), mOrderedKeys.end(),
                    [](uint32_t key) { return key != kNoKey; })) {
        return fail("padding of the ordered keys");
    }
    if (mNextId > 0 && mById.size() < static_cast<size_t>(mNextId)) {
        return fail("identifier table");
    }
    return true;
}

int SortedPixelClouds::GetNumberPixels() const
{
    int64_t sum = 0;
    for (const PixelCloud& cloud : mStorage) {
        sum += cloud.mPixels;
    }
    return static_cast<int>(sum);
}

}  // namespace service_layer::bmp_processing
