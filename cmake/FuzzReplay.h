#pragma once

// The table of a library's fuzz targets in its replay program; hx_add_fuzz
// writes the table, FuzzReplayMain.cpp reads it.

#include <cstddef>
#include <cstdint>

namespace hx::fuzz {

struct Target {
    const char* name;
    int (*testOneInput)(const uint8_t* data, size_t size);
};

// Ends with an entry whose name is null.
extern const Target kTargets[];

}  // namespace hx::fuzz
