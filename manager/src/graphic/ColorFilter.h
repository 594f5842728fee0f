#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "ErrorID.h"

namespace hx::mem {
class MemoryAtomList;
}

namespace hx {

// A per-channel linear filter of pixels: an offset and an 8.8 fixed-point
// factor for each byte, elements in pixel byte order (0 blue, 1 green, 2 red,
// 3 top byte). A part whose flag is false is not in force; its values are
// neither compared nor sent. A plain value.
class ColorFilter {
public:
    // Bytes of the wire form: a flag byte, then the offsets when bit 1 is
    // set, then the factors when bit 0 is set; 16-bit values little-endian.
    static constexpr size_t kMaxWireSize = 17;

    // Disabled: offsets 0, factors 1.0.
    ColorFilter() = default;
    // The pairs come red, green, blue, top byte; factors are rounded to 8.8.
    ColorFilter(short redOffset, float redFactor, short greenOffset, float greenFactor, short blueOffset,
                float blueFactor, short alphaOffset, float alphaFactor);

    // Drop a flag whose part holds only neutral values.
    ColorFilter& CheckOffsetFilter();
    ColorFilter& CheckScalingFilter();
    // Applies o after this filter: offsets add (clamped to 0..255), factors
    // multiply (clamped to 255).
    ColorFilter& AssignCombination(const ColorFilter& o);
    bool Equals(const ColorFilter& o) const;
    bool IsDisabled() const { return !hasOffset && !hasFactor; }

    // Appends the wire form.
    mem::MemoryAtomList& Serialize(mem::MemoryAtomList& buf) const;
    // Reads one wire form from the front of buf. A short form is
    // sl_DataContentError, logged once; the filter and buf then stay as they
    // were.
    ErrorID Read(mem::MemoryAtomList& buf);
    // Read, for callers that look at the filter only.
    mem::MemoryAtomList& Deserialize(mem::MemoryAtomList& buf);

    // The wire form into out (room for kMaxWireSize bytes); returns its size.
    size_t Encode(uint8_t* out) const;
    // Reads one wire form from at most size bytes; on success sets used to
    // the bytes taken. A short form is sl_DataContentError, logged, and this
    // filter stays as it was.
    ErrorID Decode(const uint8_t* data, size_t size, size_t& used);

    int16_t offset[4] = {0, 0, 0, 0};
    uint16_t factor[4] = {256, 256, 256, 256};
    bool hasOffset = false;
    bool hasFactor = false;
};

std::ostream& operator<<(std::ostream& os, const ColorFilter& f);

}  // namespace hx
