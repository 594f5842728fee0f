#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "graphic/Rect.h"

namespace hx {

// A plain list of rectangles: the form in which a region is handed out and
// rebuilt. The rectangles may overlap, be empty or come in any order.
class Rectlist : public std::vector<Rect> {
public:
    Rectlist() { reserve(8); }

    // Sum of the areas of the non-empty rectangles.
    int32_t Area() const;
    void CopyFrom(const std::vector<Rect>& v) { assign(v.begin(), v.end()); }
};

// Every rectangle on its own line at the log indentation of the thread.
std::ostream& operator<<(std::ostream& os, const Rectlist& l);

}  // namespace hx
