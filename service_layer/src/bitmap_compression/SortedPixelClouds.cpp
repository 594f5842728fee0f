#include "bitmap_compression/SortedPixelClouds.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "FullLog.h"
#include "bitmap_compression/PaletteMarkers.h"
#include "graphic/Bitmap.h"

namespace service_layer::bmp_processing {

SortedPixelClouds::SortedPixelClouds(int capacity)
    // Room is made by merging two clouds: a set holds at least two.
    : mCapacity(std::max(capacity, 2)),
      mStorage(static_cast<size_t>(mCapacity)),
      mFree(static_cast<size_t>(mCapacity)),
      mClouds(static_cast<size_t>(mCapacity)),
      mRemap(static_cast<size_t>(mCapacity), -1),
      mKeys(std::max<size_t>(static_cast<size_t>(mCapacity), kCountedClouds) + kShiftWidth, kNoKey),
      mKeyColors(mKeys.size(), 0)
{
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
    ClearClouds();
    mLastCloud = nullptr;
}

void SortedPixelClouds::ClearClouds()
{
    std::fill(mKeys.begin(), mKeys.begin() + static_cast<ptrdiff_t>(mClouds.size()), kNoKey);
    mClouds.clear();
}

void SortedPixelClouds::EraseCloudAt(Position at)
{
    const auto i = static_cast<size_t>(at - mClouds.begin());
    const size_t n = mClouds.size();
    if (n <= kShiftWidth) {
        ShiftDown<kShiftWidth>(mKeys.data() + i);
        ShiftDown<kShiftWidth>(mKeyColors.data() + i);
    } else {
        std::copy(mKeys.begin() + static_cast<ptrdiff_t>(i + 1), mKeys.begin() + static_cast<ptrdiff_t>(n),
                  mKeys.begin() + static_cast<ptrdiff_t>(i));
        std::copy(mKeyColors.begin() + static_cast<ptrdiff_t>(i + 1), mKeyColors.begin() + static_cast<ptrdiff_t>(n),
                  mKeyColors.begin() + static_cast<ptrdiff_t>(i));
    }
    mKeys[n - 1] = kNoKey;
    mClouds.erase(at);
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
    const size_t n = mClouds.size();
    size_t i = 0;
    if (n < kShiftWidth) {
        // The keys not above key are those before its place.
        i = CountNotAbove<kShiftWidth>(mKeys.data(), key);
        ShiftUp<kShiftWidth>(mKeys.data() + i);
        ShiftUp<kShiftWidth>(mKeyColors.data() + i);
    } else {
        i = static_cast<size_t>(std::as_const(mClouds).lower_bound(key) - mClouds.begin());
        const auto at = static_cast<ptrdiff_t>(i);
        const auto end = static_cast<ptrdiff_t>(n);
        std::copy_backward(mKeys.begin() + at, mKeys.begin() + end, mKeys.begin() + end + 1);
        std::copy_backward(mKeyColors.begin() + at, mKeyColors.begin() + end, mKeyColors.begin() + end + 1);
    }
    mClouds.InsertAt(i, key, cloud);
    mKeys[i] = key;
    mKeyColors[i] = keyColor & 0x00FFFFFF;
    mLastCloud = cloud;
    return cloud;
}

int SortedPixelClouds::InsertNewCloud(unsigned int colour, uint32_t key, int edge)
{
    const uint32_t opaque = colour & 0x00FFFFFF;
    if (static_cast<int>(mClouds.size()) >= mCapacity) {
        PackClouds(kPackCost, 1);
        mMadeRoom = true;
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
        mMadeRoom = true;
    }
    PixelCloud* cloud = TakeCloud(key, incoming.mKeyColor.value);
    const int id = NewId(cloud);
    cloud->CopyFrom(incoming, id);
    // Its pixels show as its key colour: no merge of this set has moved them.
    cloud->mReach = 0;
    return id;
}

SortedPixelClouds::Position SortedPixelClouds::FindNearestCloud(unsigned int colour, unsigned int key)
{
    return mClouds.begin() + static_cast<ptrdiff_t>(NearestIndex(colour, key));
}

// A candidate merge of two clouds (positions in mClouds): the cheaper
// direction, the cloud with fewer pixels going into the other. No cost
// reaches the largest value, which marks no candidate.
struct SortedPixelClouds::Pair {
    uint64_t cost = std::numeric_limits<uint64_t>::max();
    size_t survivor = 0;
    size_t merged = 0;
    bool Valid() const { return cost != std::numeric_limits<uint64_t>::max(); }
};

struct SortedPixelClouds::PassResult {
    int merges = 0;
    Pair kept;  // the cheapest pair since the pass's last merge
};

namespace {

// Selections by mask, as the compiler branches on plain conditionals here,
// and which pair is cheaper follows no pattern.
template <class T>
T Select(bool second, T first, T other)
{
    const T mask = static_cast<T>(0) - static_cast<T>(second);
    return first ^ ((first ^ other) & mask);
}

template <class P>
P Cheaper(const P& kept, const P& other)
{
    const bool take = other.cost < kept.cost;
    P result;
    result.cost = Select(take, kept.cost, other.cost);
    result.survivor = Select(take, kept.survivor, other.survivor);
    result.merged = Select(take, kept.merged, other.merged);
    return result;
}

uint64_t PixelsOf(const PixelCloud& cloud)
{
    return static_cast<uint64_t>(std::max(cloud.mPixels, 0));
}

// The colour an entry shows for its key colour: the marker colours would
// be taken for markers, so they show a stand-in.
uint32_t ShownColor(uint32_t key)
{
    return key == kSeeThroughColor || key == kUnsetColor ? kMarkerReplacementColor : key;
}

// The merged cloud's colours come to show as the survivor's key colour.
uint32_t MergedReach(const PixelCloud& survivor, const PixelCloud& merged)
{
    return std::max(survivor.mReach,
                    merged.mReach + ChannelDistance(merged.mKeyColor.value, survivor.mKeyColor.value));
}

}  // namespace

// 64-bit: a distance of up to 195075 times a cloud of many thousand pixels.
SortedPixelClouds::Pair SortedPixelClouds::Cost(size_t a, size_t o, bool limited) const
{
    const uint64_t d = OpaqueSquareDistance(mKeyColors[a], mKeyColors[o]);
    const uint64_t costA = d * PixelsOf(*mClouds.nth(a)->second);
    const uint64_t costO = d * PixelsOf(*mClouds.nth(o)->second);
    const bool intoO = costA < costO;
    Pair pair;
    pair.cost = Select(intoO, costO, costA);
    pair.survivor = Select(intoO, a, o);
    pair.merged = Select(intoO, o, a);
    if (limited && MergedReach(*mClouds.nth(pair.survivor)->second, *mClouds.nth(pair.merged)->second) > mReachLimit) {
        return Pair{};
    }
    return pair;
}

size_t SortedPixelClouds::MergePair(const Pair& pair)
{
    PixelCloud* survivor = mClouds.nth(pair.survivor)->second;
    PixelCloud* merged = mClouds.nth(pair.merged)->second;
    survivor->mReach = MergedReach(*survivor, *merged);
    survivor->Merge(*merged);
    ReplaceCloud(merged, survivor);
    EraseCloudAt(mClouds.nth(pair.merged));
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
        const bool limited = wanted == 0 && mReachLimit != kNoKey;
        const Pair ab = Cost(a, b, limited);
        const Pair ac = Cost(a, c, limited);
        pass.kept = Cheaper(Cheaper(pass.kept, ab), ac);
        if (pass.kept.Valid() && pass.kept.cost <= maxCost) {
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
            if (pass.kept.Valid()) {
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
    EraseCloudAt(found);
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
        cloud.mMostPopularColor = hx::RGBQUAD(ShownColor(cloud.mKeyColor.value));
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
        mMadeRoom = false;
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
        // Tallies carry the colour an entry shows, not its key colour.
        const uint32_t shown = ShownColor(cloud.mKeyColor.value);
        if (expected.mColor.value != kUnsetColor && expected.mColor.value != shown) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "expected color 0x" << std::hex << expected.mColor.value
                                      << ", found color 0x" << shown << " instead!";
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
    for (const auto& [key, cloud] : mClouds) {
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
    size_t position = 0;
    for (const auto& [key, cloud] : mClouds) {
        if (mKeys[position] != key || mKeyColors[position] != (cloud->mKeyColor.value & 0x00FFFFFF)) {
            return fail("keys beside the clouds");
        }
        ++position;
    }
    if (std::any_of(mKeys.begin() + static_cast<ptrdiff_t>(position), mKeys.end(),
                    [](uint32_t key) { return key != kNoKey; })) {
        return fail("keys beyond the clouds");
    }
    for (size_t i = static_cast<size_t>(mUsed); i < mFree.size(); ++i) {
        const ptrdiff_t at = mFree[i] - mStorage.data();
        if (at < 0 || at >= mCapacity || seen[static_cast<size_t>(at)]) {
            return fail("free stack");
        }
        seen[static_cast<size_t>(at)] = true;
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
