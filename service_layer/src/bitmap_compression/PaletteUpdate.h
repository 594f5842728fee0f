#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "ErrorID.h"

namespace hx::mem {
class MemoryAtomList;
}

namespace service_layer::bmp_processing {

// One change of a layered bitmap's palette as it travels to the viewers: new
// entries and the index moves left behind by merged entries. A plain value;
// one thread at a time.
class PaletteUpdate {
public:
    // Counts travel as single bytes and indices name entries 0 to 254.
    static constexpr size_t kMaxEntries = 255;
    static constexpr uint32_t kMaxIndex = 254;
    // The largest wire form: both maps and the move list full, one run per
    // dense entry.
    static constexpr size_t kMaxWireSize = 1 + 255 * 5 + 2 + 255 * 2 + 255 * 4 + 1 + 255 * 2;

    // Appends the wire form. The maps hold at most kMaxEntries entries with
    // indices up to kMaxIndex, and the list at most kMaxEntries moves; every
    // update the system makes keeps to that.
    void Serialize(hx::mem::MemoryAtomList& out) const;
    // Takes one wire form from the front of in and replaces the content of
    // both maps and the move list. A form that is short, names index 255 or
    // has runs that do not cover its dense entries exactly is
    // sl_DataContentError, logged once; in and the record then stay as they
    // were.
    hx::ErrorID Deserialize(hx::mem::MemoryAtomList& in);

    void clear();
    bool empty() const { return mSparseEntries.empty() && mDenseEntries.empty() && mMoves.empty(); }
    friend bool operator==(const PaletteUpdate&, const PaletteUpdate&) = default;

    // index -> colour, each written with its own index difference
    std::map<uint32_t, uint32_t> mSparseEntries;
    // index -> colour, written with run-length coded index differences
    std::map<uint32_t, uint32_t> mDenseEntries;
    // (merged index, surviving index), in the order they are applied
    std::vector<std::pair<uint8_t, uint8_t>> mMoves;
    // Cleared when a run of the adaptive palette starts; not sent.
    bool mSpareFlag = false;
};

}  // namespace service_layer::bmp_processing
