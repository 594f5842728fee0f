#pragma once

namespace hx {

// A rectangle of any coordinate type: left, top, right, bottom, y growing
// downwards. A plain value.
template <class T>
struct BASERECT {
    T left{};
    T top{};
    T right{};
    T bottom{};

    friend bool operator==(const BASERECT&, const BASERECT&) = default;
};

}  // namespace hx
