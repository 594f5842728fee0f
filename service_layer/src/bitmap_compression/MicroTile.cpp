#include "bitmap_compression/MicroTile.h"

#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/PaletteTile.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/SingleColorTile.h"
#include "bitmap_compression/TrueColorTile.h"

namespace service_layer::bmp_processing {

MicroTile* MicroTile::Create(int group)
{
    switch (group) {
    case SINGLE_COLOR_GROUP:
        return new SingleColorTile;
    case TWO_COLOR_GROUP:
        return new PaletteTile<1>;
    case FOUR_COLOR_GROUP:
        return new PaletteTile<2>;
    case SIXTEEN_COLOR_GROUP:
        return new PaletteTile<3>;
    case TRUE_COLOR_GROUP:
    case TRUE_COLOR_GROUP_2:
        return new TrueColorTile;
    case DCT_GROUP:
        return new DctTile;
    case REFERENCE_GROUP:
        return new ReferenceTile;
    default:
        return nullptr;
    }
}

// The virtual destructor returns each kind to its own pool; palette kinds
// first take their pixels out of their clouds.
void MicroTile::Delete(MicroTile* tile)
{
    delete tile;
}

void MicroTile::CopyIn(const uint32_t*, int, const Mask&) {}

PaletteBasedTile::~PaletteBasedTile() = default;

int PaletteBasedTile::ExportColorTable(std::vector<uint32_t>&) const
{
    return 0;
}

void PaletteBasedTile::FinishPaletteIndizes() {}

}  // namespace service_layer::bmp_processing
