#include "bitmap_compression/DctTile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Crc16.h"

namespace service_layer::bmp_processing {

static_assert(std::endian::native == std::endian::little, "coefficients are hashed in memory order");
static_assert(sizeof(JCOEF) == sizeof(int16_t) && DCTSIZE2 == 64);

namespace {

int16_t Wrap(int32_t value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value));
}

}  // namespace

bool DctTile::Equals(const MicroTile& other, const Mask&) const
{
    return other.GetType() == DCT_GROUP &&
           std::memcmp(mCoefficients, static_cast<const DctTile&>(other).mCoefficients, sizeof mCoefficients) == 0;
}

MicroTile* DctTile::Clone() const
{
    return new DctTile(*this);
}

void DctTile::UpdateHash(hx::Crc16& crc) const
{
    crc.crc16_update(mCoefficients, sizeof mCoefficients);
}

// Component by component, the unit's block rows row x v to row x v + v - 1,
// and in each the h blocks from column x h on; store(block, next 64 of the
// tile) fills one block. Never more than the tile's 384 values.
template <class Store>
void DctTile::WriteUnit(jvirt_barray_ptr* arrays, jpeg_compress_struct* cinfo, int column, int row,
                        Store store) const
{
    int next = 0;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info& comp = cinfo->comp_info[ci];
        const int h = comp.h_samp_factor;
        const int v = comp.v_samp_factor;
        JBLOCKARRAY rows = (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), arrays[ci],
                                                             static_cast<JDIMENSION>(row * v),
                                                             static_cast<JDIMENSION>(v), TRUE);
        for (int y = 0; y < v; ++y) {
            for (int x = 0; x < h; ++x) {
                if (next + 64 > kCoefficients) {
                    return;
                }
                store(rows[y][column * h + x], mCoefficients + next);
                next += 64;
            }
        }
    }
}

// The unit layout of a one-unit-high image: blocks per unit from each
// component's size. Only 4:2:0 fits a tile: two by two luminance blocks and
// one of each chroma; other layouts of six blocks would put theirs in the
// wrong places.
template <class Load>
bool DctTile::ReadUnit(jvirt_barray_ptr* arrays, jpeg_decompress_struct* dinfo, int column, Load load)
{
    if (dinfo->num_components != 3 || dinfo->image_width == 0 || dinfo->image_height == 0 || column < 0) {
        return false;
    }
    constexpr JDIMENSION kSide[3] = {2, 1, 1};
    JDIMENSION across[3];
    JDIMENSION down[3];
    for (int ci = 0; ci < 3; ++ci) {
        const jpeg_component_info& comp = dinfo->comp_info[ci];
        across[ci] = comp.width_in_blocks * 16 / dinfo->image_width;
        down[ci] = comp.height_in_blocks * 16 / dinfo->image_height;
        const JDIMENSION end = (static_cast<JDIMENSION>(column) + 1) * across[ci];
        if (across[ci] != kSide[ci] || down[ci] != kSide[ci] || end > comp.width_in_blocks ||
            down[ci] > comp.height_in_blocks) {
            return false;
        }
    }
    int16_t* next = mCoefficients;
    for (int ci = 0; ci < 3; ++ci) {
        JBLOCKARRAY rows = (*dinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(dinfo), arrays[ci], 0,
                                                             down[ci], FALSE);
        for (JDIMENSION y = 0; y < down[ci]; ++y) {
            for (JDIMENSION x = 0; x < across[ci]; ++x) {
                load(next, rows[y][static_cast<JDIMENSION>(column) * across[ci] + x]);
                next += 64;
            }
        }
    }
    return true;
}

void DctTile::CopyOutCoeff(jvirt_barray_ptr* arrays, jpeg_compress_struct* cinfo, int column, int row) const
{
    WriteUnit(arrays, cinfo, column, row,
              [](JCOEF* block, const int16_t* tile) { std::memcpy(block, tile, 64 * sizeof(JCOEF)); });
}

void DctTile::CopyOutDeltaCoeff(jvirt_barray_ptr* arrays, jpeg_compress_struct* cinfo, const DctTile& reference,
                                int column, int row, int* changed, int* unchanged) const
{
    int16_t delta[kCoefficients];
    DeltaTo(reference, delta, changed, unchanged);
    WriteUnit(arrays, cinfo, column, row, [&](JCOEF* block, const int16_t* tile) {
        std::memcpy(block, delta + (tile - mCoefficients), 64 * sizeof(JCOEF));
    });
}

void DctTile::DeltaTo(const DctTile& reference, int16_t (&out)[kCoefficients], int* changed, int* unchanged) const
{
    int differ = 0;
    int kept = 0;
    for (int k = 0; k < kCoefficients; ++k) {
        const int16_t value = mCoefficients[k];
        const int16_t base = reference.mCoefficients[k];
        out[k] = Wrap(int32_t{value} - base);
        differ += value != base;
        kept += value != 0 && value == base;
    }
    if (changed) {
        *changed += differ;
    }
    if (unchanged) {
        *unchanged += kept;
    }
}

bool DctTile::CopyInCoeff(jvirt_barray_ptr* arrays, jpeg_decompress_struct* dinfo, int column)
{
    return ReadUnit(arrays, dinfo, column,
                    [](int16_t* tile, const JCOEF* block) { std::memcpy(tile, block, 64 * sizeof(JCOEF)); });
}

bool DctTile::CopyInDeltaCoeff(jvirt_barray_ptr* arrays, jpeg_decompress_struct* dinfo, int column)
{
    return ReadUnit(arrays, dinfo, column, [](int16_t* tile, const JCOEF* block) {
        for (int k = 0; k < 64; ++k) {
            tile[k] = Wrap(int32_t{tile[k]} + block[k]);
        }
    });
}

void DctTile::SetUnit(const JBLOCKROW* blocks)
{
    for (int b = 0; b < 6; ++b) {
        std::memcpy(mCoefficients + 64 * b, blocks[b][0], 64 * sizeof(JCOEF));
    }
}

void DctTile::AddUnit(const JBLOCKROW* blocks)
{
    for (int b = 0; b < 6; ++b) {
        const JCOEF* block = blocks[b][0];
        int16_t* tile = mCoefficients + 64 * b;
        for (int k = 0; k < 64; ++k) {
            tile[k] = Wrap(int32_t{tile[k]} + block[k]);
        }
    }
}

void DctTile::GetUnit(JBLOCKROW* blocks) const
{
    for (int b = 0; b < 6; ++b) {
        std::memcpy(blocks[b][0], mCoefficients + 64 * b, 64 * sizeof(JCOEF));
    }
}

bool DctTile::CheckInput(const int16_t (&block)[64]) const
{
    return std::all_of(std::begin(block), std::end(block), [](int16_t v) { return v >= -2047 && v <= 2047; });
}

}  // namespace service_layer::bmp_processing
