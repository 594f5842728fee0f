#pragma once

#include <compare>
#include <cstdint>

namespace varno {

// Names a user, room, service point, transfer, block or window of a
// session. The top byte of word 0 tells the kind; both words all ones is the
// unset handle. Ordered word 0 first, both words unsigned.
struct Handle {
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    uint32_t mWord0 = kNone;
    uint32_t mWord1 = kNone;

    constexpr Handle() = default;
    constexpr Handle(uint32_t word0, uint32_t word1) : mWord0(word0), mWord1(word1) {}

    friend constexpr auto operator<=>(const Handle&, const Handle&) = default;
};

}  // namespace varno
