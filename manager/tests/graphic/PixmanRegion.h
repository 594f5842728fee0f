#pragma once

#include <pixman.h>

#include <vector>

#include "graphic/Rect.h"

namespace hx::test {

// A pixman region, the independent oracle of the region tests.
class PixmanRegion {
public:
    PixmanRegion() { pixman_region32_init(&mRegion); }
    ~PixmanRegion() { pixman_region32_fini(&mRegion); }
    PixmanRegion(const PixmanRegion&) = delete;
    PixmanRegion& operator=(const PixmanRegion&) = delete;

    pixman_region32_t* get() { return &mRegion; }

    // Unites r into the region; an empty r adds nothing.
    void AddRect(const Rect& r)
    {
        if (!r.IsEmpty()) {
            pixman_region32_union_rect(&mRegion, &mRegion, r.left, r.top, static_cast<unsigned>(r.Width()),
                                       static_cast<unsigned>(r.Height()));
        }
    }

    std::vector<Rect> Boxes()
    {
        int n = 0;
        const pixman_box32_t* b = pixman_region32_rectangles(&mRegion, &n);
        std::vector<Rect> out;
        for (int i = 0; i < n; ++i) {
            out.emplace_back(b[i].x1, b[i].y1, b[i].x2, b[i].y2);
        }
        return out;
    }

private:
    pixman_region32_t mRegion;
};

}  // namespace hx::test
