#include "bitmap_compression/PixelCloud.h"

#include <algorithm>

#include "bitmap_compression/PaletteMarkers.h"

namespace service_layer::bmp_processing {

static_assert(gShiftedColorTable[255] == 0x11111111 && gShiftedColorTable[0x80] == 0x10000000);
static_assert(CloudKey(0x00FFFFFF) == 0x77777777 && CloudKey(0x00FF0000) == 0x44444444);

void InitializeShiftedColorTable() {}

namespace {

// The slot with the smallest count, the first of equal ones.
template <class Slots>
auto& Rarest(Slots& slots)
{
    return *std::min_element(slots.begin(), slots.end(),
                             [](const auto& a, const auto& b) { return a.count < b.count; });
}

}  // namespace

void PixelCloud::Reset(const hx::RGBQUAD& colour, bool edge, int id)
{
    mFirstColor = colour;
    mKeyColor = colour;
    mIds.assign(1, id);
    EmptySketch();
    mMostPopularColor = hx::RGBQUAD(kSeeThroughColor);
    mPixels = 0;
    mEdgePixels = 0;
    mSumRed = mSumGreen = mSumBlue = mSumAlpha = 0;
    mAssigned = false;
    mReach = 0;
    AddPixel(colour, edge ? 1 : 0);
}

void PixelCloud::Merge(const PixelCloud& other)
{
    mEdgePixels += other.mEdgePixels;
    mPixels += other.mPixels;
    mSumRed += other.mSumRed;
    mSumGreen += other.mSumGreen;
    mSumBlue += other.mSumBlue;
    mSumAlpha += other.mSumAlpha;
    MergeSketch(other);
}

// Each incoming colour takes the first empty slot, else the rarest slot if
// that one is rarer; equal colours are not combined.
void PixelCloud::MergeSketch(const PixelCloud& other)
{
    for (const TopColor& incoming : other.mTopColors) {
        if (incoming.count == 0) {
            break;
        }
        TopColor& target = Rarest(mTopColors);
        if (target.count < incoming.count) {
            auto empty = std::find_if(mTopColors.begin(), mTopColors.end(),
                                      [](const TopColor& slot) { return slot.count == 0; });
            (empty != mTopColors.end() ? *empty : target) = incoming;
        }
    }
}

void PixelCloud::RemovePixels(int n, unsigned int)
{
    const uint32_t c = mMostPopularColor.value;
    mPixels -= n;
    mSumRed -= int64_t{n} * ((c >> 16) & 0xFF);
    mSumGreen -= int64_t{n} * ((c >> 8) & 0xFF);
    mSumBlue -= int64_t{n} * (c & 0xFF);
    mSumAlpha -= int64_t{n} * (c >> 24);
}

bool PixelCloud::AreTwoColorsCovering(int n) const
{
    std::array<int32_t, kTopColors> counts;
    std::transform(mTopColors.begin(), mTopColors.end(), counts.begin(), [](const TopColor& s) { return s.count; });
    std::partial_sort(counts.begin(), counts.begin() + 2, counts.end(), std::greater<>());
    return counts[0] + counts[1] > n;
}

int PixelCloud::GetNumberColors() const
{
    return static_cast<int>(std::count_if(mTopColors.begin(), mTopColors.end(),
                                          [](const TopColor& slot) { return slot.count != 0; }));
}

void PixelCloud::CopyFrom(const PixelCloud& other, int id)
{
    const int32_t storageIndex = mStorageIndex;
    *this = other;
    mStorageIndex = storageIndex;
    mIds.assign(1, id);
    mMostPopularColor = hx::RGBQUAD(kSeeThroughColor);
    mRating = -1;
}

void PixelCloud::EmptySketch()
{
    mTopColors.fill(TopColor{});
}

}  // namespace service_layer::bmp_processing
