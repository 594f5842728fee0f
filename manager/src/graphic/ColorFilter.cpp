#include "graphic/ColorFilter.h"

#include <algorithm>
#include <cmath>

#include "FullLog.h"
#include "graphic/LittleEndian16.h"
#include "mem/MemoryAtomList.h"

namespace hx {

namespace {

constexpr uint8_t kOffsetsFollow = 0x02;
constexpr uint8_t kFactorsFollow = 0x01;
constexpr uint16_t kUnitFactor = 256;

uint16_t ToFixed88(float f)
{
    const double scaled = static_cast<double>(f) * 256.0 + 0.5;
    if (std::isnan(scaled)) {
        return 0;
    }
    // Truncated towards zero, kept in 16 bits like the stored value.
    const auto whole = static_cast<int64_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
    return static_cast<uint16_t>(whole);
}

bool AllOffsetsZero(const int16_t (&offset)[4])
{
    return std::all_of(std::begin(offset), std::end(offset), [](int16_t v) { return v == 0; });
}

bool AllFactorsUnit(const uint16_t (&factor)[4])
{
    return std::all_of(std::begin(factor), std::end(factor), [](uint16_t v) { return v == kUnitFactor; });
}

}  // namespace

ColorFilter::ColorFilter(short redOffset, float redFactor, short greenOffset, float greenFactor, short blueOffset,
                         float blueFactor, short alphaOffset, float alphaFactor)
    : offset{blueOffset, greenOffset, redOffset, alphaOffset},
      factor{ToFixed88(blueFactor), ToFixed88(greenFactor), ToFixed88(redFactor), ToFixed88(alphaFactor)}
{
    hasOffset = !AllOffsetsZero(offset);
    hasFactor = !AllFactorsUnit(factor);
}

ColorFilter& ColorFilter::CheckOffsetFilter()
{
    if (hasOffset && AllOffsetsZero(offset)) {
        hasOffset = false;
    }
    return *this;
}

ColorFilter& ColorFilter::CheckScalingFilter()
{
    if (hasFactor && AllFactorsUnit(factor)) {
        hasFactor = false;
    }
    return *this;
}

ColorFilter& ColorFilter::AssignCombination(const ColorFilter& o)
{
    // A part that is not in force takes part with its neutral values,
    // whatever an earlier read left in its fields.
    if (!hasOffset) {
        std::fill(std::begin(offset), std::end(offset), int16_t{0});
    }
    if (!hasFactor) {
        std::fill(std::begin(factor), std::end(factor), kUnitFactor);
    }
    if (hasOffset || o.hasOffset) {
        if (o.hasOffset) {
            for (int i = 0; i < 4; ++i) {
                offset[i] = static_cast<int16_t>(std::clamp(offset[i] + o.offset[i], 0, 255));
            }
        }
        hasOffset = !AllOffsetsZero(offset);
    }
    if (!hasFactor && !o.hasFactor) {
        return *this;
    }
    if (o.hasFactor) {
        for (int i = 0; i < 4; ++i) {
            factor[i] = static_cast<uint16_t>(std::min(uint32_t{factor[i]} * o.factor[i] / 256, 255u));
        }
    }
    hasFactor = !AllFactorsUnit(factor);
    return *this;
}

bool ColorFilter::Equals(const ColorFilter& o) const
{
    if (hasOffset != o.hasOffset || hasFactor != o.hasFactor) {
        return false;
    }
    if (hasOffset && !std::equal(std::begin(offset), std::end(offset), std::begin(o.offset))) {
        return false;
    }
    return !hasFactor || std::equal(std::begin(factor), std::end(factor), std::begin(o.factor));
}

size_t ColorFilter::Encode(uint8_t* out) const
{
    uint8_t* const start = out;
    *out++ = static_cast<uint8_t>((hasOffset ? kOffsetsFollow : 0) | (hasFactor ? kFactorsFollow : 0));
    if (hasOffset) {
        for (int16_t v : offset) {
            PutLe16(out, static_cast<uint16_t>(v));
        }
    }
    if (hasFactor) {
        for (uint16_t v : factor) {
            PutLe16(out, v);
        }
    }
    return static_cast<size_t>(out - start);
}

ErrorID ColorFilter::Decode(const uint8_t* data, size_t size, size_t& used)
{
    if (size < 1) {
        FullLog(LogError) << HX_LOG_POS << "color filter: no flag byte";
        return sl_DataContentError;
    }
    // Any flag value from 2 up announces offsets.
    const bool offsets = (data[0] >> 1) != 0;
    const bool factors = (data[0] & kFactorsFollow) != 0;
    const size_t need = 1 + (offsets ? 8 : 0) + (factors ? 8 : 0);
    if (size < need) {
        FullLog(LogError) << HX_LOG_POS << "color filter: " << size << " bytes, flag byte 0x" << std::hex
                          << unsigned{data[0]} << std::dec << " announces " << need;
        return sl_DataContentError;
    }
    ColorFilter read = *this;
    read.hasOffset = offsets;
    read.hasFactor = factors;
    const uint8_t* in = data + 1;
    if (offsets) {
        for (int16_t& v : read.offset) {
            v = static_cast<int16_t>(GetLe16(in));
        }
        read.CheckOffsetFilter();
    }
    if (factors) {
        for (uint16_t& v : read.factor) {
            v = GetLe16(in);
        }
        read.CheckScalingFilter();
    }
    *this = read;
    used = need;
    return NoError;
}

mem::MemoryAtomList& ColorFilter::Serialize(mem::MemoryAtomList& buf) const
{
    uint8_t bytes[kMaxWireSize];
    buf.push_back(bytes, static_cast<uint32_t>(Encode(bytes)));
    return buf;
}

ErrorID ColorFilter::Read(mem::MemoryAtomList& buf)
{
    uint8_t bytes[kMaxWireSize];
    const uint32_t available = std::min<uint32_t>(buf.size(), kMaxWireSize);
    buf.copy_front(bytes, available);
    size_t used = 0;
    const ErrorID result = Decode(bytes, available, used);
    if (result == NoError) {
        buf.pop_front(static_cast<uint32_t>(used));
    }
    return result;
}

mem::MemoryAtomList& ColorFilter::Deserialize(mem::MemoryAtomList& buf)
{
    Read(buf);
    return buf;
}

std::ostream& operator<<(std::ostream& os, const ColorFilter& f)
{
    static const char* const kNames[4] = {"blue", "green", "red", "alpha"};
    if (f.IsDisabled()) {
        return os << "color filter is disabled.";
    }
    // printed red, green, blue, alpha
    const int order[4] = {2, 1, 0, 3};
    for (int k = 0; k < 4; ++k) {
        const int i = order[k];
        os << (k == 0 ? "" : "; ") << kNames[i] << ",";
        if (f.hasOffset) {
            os << " offset: " << f.offset[i];
        }
        if (f.hasOffset && f.hasFactor) {
            os << ",";
        }
        if (f.hasFactor) {
            os << " scaling: " << f.factor[i];
        }
    }
    return os;
}

}  // namespace hx
