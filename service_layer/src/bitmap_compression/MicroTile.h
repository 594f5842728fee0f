#pragma once

#include <cstdint>
#include <memory>

#include "bitmap_compression/PixelMask.h"

namespace hx {
class ColorFilter;
class Crc16;
}  // namespace hx

namespace service_layer::bmp_processing {

// The kinds of tile; GetType of a tile answers its group (a tile made for 5
// answers 4).
enum COLOR_GROUP : int {
    SINGLE_COLOR_GROUP = 0,
    TWO_COLOR_GROUP = 1,
    FOUR_COLOR_GROUP = 2,
    SIXTEEN_COLOR_GROUP = 3,
    TRUE_COLOR_GROUP = 4,
    TRUE_COLOR_GROUP_2 = 5,
    DCT_GROUP = 6,
    REFERENCE_GROUP = 7,
    END_GROUP = 8,
};

// One tile of 16 x 16 pixels; pixel n = 16 x row + column. Pixel buffers
// handed to tiles address the tile's top-left pixel, rows `stride` pixels
// apart.
// Tiles are made and ended only by Create and Delete; each kind comes from
// a pool of its own, so tiles may be made and ended on any thread. A tile
// has no lock: one thread uses it at a time (the classifier that fills it,
// or the holder of its layered bitmap's lock).
class MicroTile {
public:
    using Mask = PixelMask<16, 16>;

    // A new tile of the group's kind; none for a group above 7. Palette kinds
    // start without clouds, see-through slot and colours, DCT tiles with
    // zero coefficients, the others with zero pixels.
    static MicroTile* Create(int group);
    static void Delete(MicroTile* tile);
    struct Deleter {
        void operator()(MicroTile* tile) const { Delete(tile); }
    };

    // Takes the masked pixels in; most kinds take pixels in other ways.
    virtual void CopyIn(const uint32_t* src, int stride, const Mask& mask);
    virtual void CopyOut(uint32_t* dst, int stride, const Mask& mask, const hx::ColorFilter& filter) const = 0;
    virtual bool Equals(const MicroTile& other, const Mask& mask) const = 0;
    // A copy of the same kind; palette kinds copy without their clouds, so
    // ending the copy takes nothing out of them.
    virtual MicroTile* Clone() const = 0;
    virtual int GetType() const = 0;
    // Feeds the tile's content into crc, 16- and 32-bit values least
    // significant byte first.
    virtual void UpdateHash(hx::Crc16& crc) const = 0;
    virtual bool CheckConsistency() const { return true; }

protected:
    MicroTile() = default;
    MicroTile(const MicroTile&) = default;
    MicroTile& operator=(const MicroTile&) = default;
    virtual ~MicroTile() = default;
};

// An owning pointer for tiles held outside a layered bitmap.
using TilePtr = std::unique_ptr<MicroTile, MicroTile::Deleter>;

}  // namespace service_layer::bmp_processing
