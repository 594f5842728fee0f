#pragma once

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "bitmap_compression/MicroTile.h"
#include "mem/CachingAllocator.h"

namespace service_layer::bmp_processing {

// A tile as one JPEG unit of quantised coefficients: four luminance blocks
// (top left, top right, bottom left, bottom right), then Cb, then Cr, each
// block of 64 in libjpeg's natural (not zigzag) order.
class DctTile : public MicroTile, public hx::mem::CachingAllocator<DctTile, 8, 32700> {
public:
    static constexpr int kCoefficients = 384;

    DctTile() = default;
    DctTile(const DctTile&) = default;

    // DCT tiles are never drawn.
    void CopyOut(uint32_t*, int, const Mask&, const hx::ColorFilter&) const override {}
    // Same kind and coefficients; the mask is not used.
    bool Equals(const MicroTile& other, const Mask& mask) const override;
    MicroTile* Clone() const override;
    int GetType() const override { return DCT_GROUP; }
    void UpdateHash(hx::Crc16& crc) const override;

    // Writes the coefficients into unit (column, row) of a compressor's
    // virtual arrays, one per component.
    void CopyOutCoeff(jvirt_barray_ptr* arrays, jpeg_compress_struct* cinfo, int column, int row) const;
    // Writes the differences to reference instead (adding the unit to the
    // reference gives this tile); *changed grows by the places that differ,
    // *unchanged by the non-zero places that do not.
    void CopyOutDeltaCoeff(jvirt_barray_ptr* arrays, jpeg_compress_struct* cinfo, const DctTile& reference,
                           int column, int row, int* changed, int* unchanged) const;
    // The same differences into out, in the unit's order.
    void DeltaTo(const DctTile& reference, int16_t (&out)[kCoefficients], int* changed, int* unchanged) const;
    // Reads unit column of a one-unit-high image. False, with the tile
    // unchanged, when the image is not three components of 4:2:0 units
    // or the unit lies outside it.
    bool CopyInCoeff(jvirt_barray_ptr* arrays, jpeg_decompress_struct* dinfo, int column);
    // As CopyInCoeff, each value added to the coefficient (16-bit wrapping).
    bool CopyInDeltaCoeff(jvirt_barray_ptr* arrays, jpeg_decompress_struct* dinfo, int column);
    // The unit's six blocks (four luminance, Cb, Cr) as the JPEG coder's
    // unit operations hand them over.
    void SetUnit(const JBLOCKROW* blocks);
    // As SetUnit, each value added to the coefficient (16-bit wrapping).
    void AddUnit(const JBLOCKROW* blocks);
    void GetUnit(JBLOCKROW* blocks) const;
    // Every value lies within -2047..2047.
    bool CheckInput(const int16_t (&block)[64]) const;

    int16_t* Coefficients() { return mCoefficients; }
    const int16_t* Coefficients() const { return mCoefficients; }

private:
    template <class Store>
    void WriteUnit(jvirt_barray_ptr* arrays, jpeg_compress_struct* cinfo, int column, int row, Store store) const;
    template <class Load>
    bool ReadUnit(jvirt_barray_ptr* arrays, jpeg_decompress_struct* dinfo, int column, Load load);

    int16_t mCoefficients[kCoefficients] = {};
};

}  // namespace service_layer::bmp_processing
