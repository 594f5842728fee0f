#include "bitmap_compression/PaletteSlots.h"

#include <algorithm>

#include "bitmap_compression/PaletteMarkers.h"
#include "bitmap_compression/SortedPixelClouds.h"

namespace service_layer::bmp_processing {

template <int K>
void PaletteSlots<K>::Finish(const SortedPixelClouds& clouds, int counted, int seeThrough)
{
    for (int i = counted - 1; i >= 0; --i) {
        const PixelCloud* holder = clouds.CloudOfId(static_cast<int>(index[i]));
        if (!holder) {
            continue;
        }
        index[i] = static_cast<uint32_t>(holder->mStorageIndex);
        colour[i] = clouds.mStorage[index[i]].mMostPopularColor.value;
    }
    if (seeThrough >= 0) {
        colour[seeThrough] = kSeeThroughColor;
    }
}

template <int K>
void PaletteSlots<K>::Exchange(const std::vector<uint32_t>& remap, const std::vector<uint32_t>& palette,
                               int counted, int seeThrough)
{
    for (int i = counted - 1; i >= 0; --i) {
        const uint32_t to = index[i] < remap.size() ? remap[index[i]] : 0xFFFFFFFF;
        if (to != 0xFFFFFFFF) {
            index[i] = to;
        }
    }
    Update(palette, counted, seeThrough);
}

template <int K>
int PaletteSlots<K>::Export(std::vector<uint32_t>& table, int counted, int seeThrough) const
{
    int largest = 0;
    for (int i = counted - 1; i >= 0; --i) {
        if (index[i] < table.size()) {
            table[index[i]] = colour[i];
            largest = std::max(largest, static_cast<int>(index[i]));
        }
    }
    if (seeThrough >= 0 && kSeeThroughIndex < table.size()) {
        table[kSeeThroughIndex] = kSeeThroughColor;
        largest = std::max(largest, static_cast<int>(kSeeThroughIndex));
    }
    return largest;
}

template <int K>
int PaletteSlots<K>::Summarize(PixelColorCount (&counts)[255], const SortedPixelClouds& clouds, int counted) const
{
    int sum = 0;
    for (int i = counted - 1; i >= 0; --i) {
        if (index[i] >= 255) {
            continue;
        }
        PixelColorCount& entry = counts[index[i]];
        if (entry.mColor.value == kUnsetColor && index[i] < clouds.mStorage.size()) {
            entry.mColor = clouds.mStorage[index[i]].mMostPopularColor;
        }
        entry.mCount += pixels[i];
        sum += pixels[i];
    }
    return sum;
}

template <int K>
void PaletteSlots<K>::Release(SortedPixelClouds& clouds, int counted, bool pending) const
{
    for (int i = counted - 1; i >= 0; --i) {
        if (pending) {
            clouds.RemovePixelsById(static_cast<int>(index[i]), pixels[i]);
        } else {
            clouds.RemovePixels(static_cast<int>(index[i]), pixels[i], 0);
        }
    }
}

template struct PaletteSlots<1>;
template struct PaletteSlots<2>;
template struct PaletteSlots<4>;
template struct PaletteSlots<16>;

}  // namespace service_layer::bmp_processing
