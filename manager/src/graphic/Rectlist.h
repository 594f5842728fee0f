#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "ErrorID.h"
#include "graphic/Rect.h"

namespace hx::mem {
class MemoryAtomList;
}

namespace hx {

// A plain list of rectangles: the form in which a region is handed out and
// rebuilt. The rectangles may overlap, be empty or come in any order.
class Rectlist : public std::vector<Rect> {
public:
    Rectlist() { reserve(8); }

    // Sum of the areas of the non-empty rectangles.
    int32_t Area() const;
    void CopyFrom(const std::vector<Rect>& v) { assign(v.begin(), v.end()); }

    // The compact wire form: groups of up to 12 rectangles behind a group
    // word, each rectangle as a 2-byte delta from the previous one (as the
    // reader decodes it: an empty one with its bottom at its top) where it
    // continues it downwards, else as four signed 16-bit coordinates.
    // Coordinates outside 16 bits are clamped (and logged).
    mem::MemoryAtomList& Serialize(mem::MemoryAtomList& buf) const;
    // Reads one wire form from the front of buf and appends its rectangles.
    // A truncated or malformed form is sl_DataContentError, logged once; the
    // list and buf then stay as they were.
    ErrorID Deserialize(mem::MemoryAtomList& buf);

    // The delta code of cur after prev, or kNotEncodable.
    static uint16_t EncodeDeltaRect(const Rect& prev, const Rect& cur);
    static Rect DecodeDeltaRect(const Rect& prev, unsigned short code);
    static constexpr uint16_t kNotEncodable = 0xFFFF;
};

// Every rectangle on its own line at the log indentation of the thread.
std::ostream& operator<<(std::ostream& os, const Rectlist& l);

}  // namespace hx
