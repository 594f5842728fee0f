#pragma once

#include <cstdint>
#include <vector>

#include "bitmap_compression/PaletteMarkers.h"
#include "bitmap_compression/PixelColorCount.h"

namespace service_layer::bmp_processing {

class SortedPixelClouds;

// The K local slots of a palette-layer tile and the colour-table operations
// over them, shared by the single-colour tile (one slot) and the palette
// tiles. Slots 0 to counted - 1 hold colours; a see-through slot (-1 for
// none) holds index 253 and is never among them.
template <int K>
struct PaletteSlots {
    // The palette index of each slot, or the cloud identifier while the
    // tile is pending; whole, as a run may hand out many identifiers.
    uint32_t index[K] = {};
    // The tile's pixels in each slot, as counted in the clouds.
    uint16_t pixels[K] = {};
    uint32_t colour[K] = {};

    // Identifiers to the palette indices of the clouds holding them now,
    // colours to the clouds' representative colours.
    void Finish(const SortedPixelClouds& clouds, int counted, int seeThrough);
    // Colours from the palette for the counted slots' indices; inline, as
    // every tile read takes it.
    void Update(const std::vector<uint32_t>& palette, int counted, int seeThrough)
    {
        const size_t size = palette.size();
        for (int i = 0; i < counted; ++i) {
            colour[i] = index[i] < size ? palette[index[i]] : 0;
        }
        if (seeThrough >= 0) {
            colour[seeThrough] = kSeeThroughColor;
        }
    }
    void Exchange(const std::vector<uint32_t>& remap, const std::vector<uint32_t>& palette, int counted,
                  int seeThrough);
    int Export(std::vector<uint32_t>& table, int counted, int seeThrough) const;
    int Summarize(PixelColorCount (&counts)[255], const SortedPixelClouds& clouds, int counted) const;
    // Takes the counted pixels out of the clouds: by palette index, or while
    // pending by identifier.
    void Release(SortedPixelClouds& clouds, int counted, bool pending) const;
};

}  // namespace service_layer::bmp_processing
