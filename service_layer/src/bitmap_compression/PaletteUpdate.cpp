#include "bitmap_compression/PaletteUpdate.h"

#include <algorithm>
#include <array>

#include "FullLog.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {

namespace {

// Bytes of a wire form, written into a fixed buffer and appended at once.
class WireWriter {
public:
    void Byte(uint32_t value) { mBytes[mSize++] = static_cast<uint8_t>(value); }
    void Colour(uint32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8) {
            Byte(value >> shift);
        }
    }
    uint8_t* Reserve(size_t n)
    {
        uint8_t* at = mBytes.data() + mSize;
        mSize += n;
        return at;
    }
    void AppendTo(hx::mem::MemoryAtomList& out) const { out.push_back(mBytes.data(), static_cast<uint32_t>(mSize)); }

private:
    std::array<uint8_t, PaletteUpdate::kMaxWireSize> mBytes;
    size_t mSize = 0;
};

// Reads a wire form from a copy of the list's first bytes; every read is
// checked against what is there.
class WireReader {
public:
    WireReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    bool Byte(uint32_t& value)
    {
        if (mPos >= mSize) {
            return false;
        }
        value = mData[mPos++];
        return true;
    }
    bool Colour(uint32_t& value)
    {
        if (mSize - mPos < 4) {
            return false;
        }
        value = uint32_t{mData[mPos]} | uint32_t{mData[mPos + 1]} << 8 | uint32_t{mData[mPos + 2]} << 16 |
                uint32_t{mData[mPos + 3]} << 24;
        mPos += 4;
        return true;
    }
    // The next n bytes, or none when fewer are left.
    const uint8_t* Take(size_t n)
    {
        if (mSize - mPos < n) {
            return nullptr;
        }
        const uint8_t* at = mData + mPos;
        mPos += n;
        return at;
    }
    size_t used() const { return mPos; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

void WriteSparse(WireWriter& w, const std::map<uint32_t, uint32_t>& entries)
{
    w.Byte(static_cast<uint32_t>(entries.size()));
    uint32_t previous = 0;
    for (const auto& [index, colour] : entries) {
        w.Byte(index - previous);
        previous = index;
    }
    for (const auto& entry : entries) {
        w.Colour(entry.second);
    }
}

// Runs of equal index differences, each at most 255 long.
void WriteDense(WireWriter& w, const std::map<uint32_t, uint32_t>& entries)
{
    w.Byte(static_cast<uint32_t>(entries.size()));
    uint8_t* runCount = w.Reserve(1);
    *runCount = 0;
    uint8_t* run = nullptr;
    uint32_t previous = 0;
    for (const auto& entry : entries) {
        const uint8_t difference = static_cast<uint8_t>(entry.first - previous);
        previous = entry.first;
        if (run && run[0] == difference && run[1] < 255) {
            ++run[1];
            continue;
        }
        run = w.Reserve(2);
        run[0] = difference;
        run[1] = 1;
        ++*runCount;
    }
    for (const auto& entry : entries) {
        w.Colour(entry.second);
    }
}

bool ReadSparse(WireReader& r, std::map<uint32_t, uint32_t>& entries)
{
    uint32_t count = 0;
    if (!r.Byte(count)) {
        return false;
    }
    const uint8_t* differences = r.Take(count);
    if (!differences) {
        return false;
    }
    uint32_t index = 0;
    for (uint32_t i = 0; i < count; ++i) {
        index = (index + differences[i]) & 0xFF;
        uint32_t colour = 0;
        if (index > PaletteUpdate::kMaxIndex || !r.Colour(colour)) {
            return false;
        }
        entries[index] = colour;
    }
    return true;
}

bool ReadDense(WireReader& r, std::map<uint32_t, uint32_t>& entries)
{
    uint32_t count = 0;
    uint32_t runs = 0;
    if (!r.Byte(count) || !r.Byte(runs)) {
        return false;
    }
    const uint8_t* pairs = r.Take(2 * size_t{runs});
    if (!pairs) {
        return false;
    }
    std::array<uint32_t, 255> indices;
    uint32_t covered = 0;
    uint32_t index = 0;
    for (uint32_t i = 0; i < runs; ++i) {
        const uint32_t difference = pairs[2 * i];
        const uint32_t length = pairs[2 * i + 1];
        if (covered + length > count) {
            return false;
        }
        for (uint32_t k = 0; k < length; ++k) {
            index = (index + difference) & 0xFF;
            if (index > PaletteUpdate::kMaxIndex) {
                return false;
            }
            indices[covered++] = index;
        }
    }
    if (covered != count) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t colour = 0;
        if (!r.Colour(colour)) {
            return false;
        }
        entries[indices[i]] = colour;
    }
    return true;
}

bool ReadMoves(WireReader& r, std::vector<std::pair<uint8_t, uint8_t>>& moves)
{
    uint32_t count = 0;
    if (!r.Byte(count)) {
        return false;
    }
    const uint8_t* pairs = r.Take(2 * size_t{count});
    if (!pairs) {
        return false;
    }
    moves.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (pairs[2 * i] > PaletteUpdate::kMaxIndex || pairs[2 * i + 1] > PaletteUpdate::kMaxIndex) {
            return false;
        }
        moves[i] = {pairs[2 * i], pairs[2 * i + 1]};
    }
    return true;
}

}  // namespace

void PaletteUpdate::Serialize(hx::mem::MemoryAtomList& out) const
{
    WireWriter w;
    WriteSparse(w, mSparseEntries);
    WriteDense(w, mDenseEntries);
    w.Byte(static_cast<uint32_t>(mMoves.size()));
    for (const auto& [merged, surviving] : mMoves) {
        w.Byte(merged);
        w.Byte(surviving);
    }
    w.AppendTo(out);
}

hx::ErrorID PaletteUpdate::Deserialize(hx::mem::MemoryAtomList& in)
{
    std::array<uint8_t, kMaxWireSize> bytes;
    const size_t available = std::min<size_t>(in.size(), bytes.size());
    in.copy_front(bytes.data(), static_cast<uint32_t>(available));

    WireReader r(bytes.data(), available);
    PaletteUpdate read;
    read.mSpareFlag = mSpareFlag;
    if (!ReadSparse(r, read.mSparseEntries) || !ReadDense(r, read.mDenseEntries) || !ReadMoves(r, read.mMoves)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "palette update of " << in.size()
                                  << " bytes is malformed and was dropped";
        return hx::sl_DataContentError;
    }
    in.pop_front(static_cast<uint32_t>(r.used()));
    *this = std::move(read);
    return hx::NoError;
}

void PaletteUpdate::clear()
{
    mSparseEntries.clear();
    mDenseEntries.clear();
    mMoves.clear();
    mSpareFlag = false;
}

}  // namespace service_layer::bmp_processing
