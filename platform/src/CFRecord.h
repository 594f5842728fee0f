#pragma once

#include <atomic>
#include <cstdint>

#include "CoreGraphics.h"

// Every record that CFRelease takes starts with its kind and reference
// count, so that CFRelease can take any of them.
struct CFRecord {
    enum Kind : uint32_t {
        ColorSpace = 0x43535043,
        BitmapContext = 0x42435458,
        Image = 0x494D4147,
        Data = 0x44415441,
        EventSource = 0x45565352,
        Event = 0x45564E54,
    };

    explicit CFRecord(Kind k) : kind(k) {}
    Kind kind;
    std::atomic<CFIndex> retainCount{1};
};

namespace platform {

// Frees an event source or an event of the input sink (InputSink.cpp).
void DestroyInputRecord(CFRecord* record);

}  // namespace platform
