#pragma once

#include <compare>
#include <cstdint>

namespace sl {

// Names one connection that a listening layer accepted and holds for a
// stack to take over. Handles made with the default constructor are numbered
// 1, 2, 3 and so on, process-wide; m_invalidHandle (-1) names none.
// A plain value; numbering is atomic.
class AcceptHandle {
public:
    AcceptHandle();
    explicit constexpr AcceptHandle(int32_t value) : mValue(value) {}

    friend constexpr auto operator<=>(const AcceptHandle&, const AcceptHandle&) = default;

    static const AcceptHandle m_invalidHandle;

    int32_t mValue;
};

}  // namespace sl
