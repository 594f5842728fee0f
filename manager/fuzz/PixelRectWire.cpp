// Pixel rectangles arrive from peers as rows of 4-byte pixels; the receiver
// knows the rectangle, which may come from a peer too. Reading must stay
// inside the buffer and the bitmap, take exactly the rectangle's bytes or
// nothing, and cost no more than the buffer holds; the same rectangle
// written back must give the bytes read where the bitmap is, 0 elsewhere.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FullLog.h"
#include "graphic/Bitmap.h"
#include "mem/MemoryAtomList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const hx::LogSink quiet = hx::SetLogSink([](int, const std::string&) {});
    (void)quiet;
    int32_t v[4];
    if (size < sizeof v) {
        return 0;
    }
    std::memcpy(v, data, sizeof v);
    const hx::Rect s(v[0], v[1], v[2], v[3]);
    const uint8_t* pixels = data + sizeof v;
    const uint32_t length = static_cast<uint32_t>(size - sizeof v);
    // two atoms, so that reads cross a window boundary
    const uint32_t cut = length == 0 ? 0 : pixels[0] % (length + 1);
    hx::mem::MemoryAtomList in;
    hx::mem::MemoryAtomList second;
    in.push_back(pixels, cut);
    second.push_back(pixels + cut, length - cut);
    in.push_back(second);

    hx::Bitmap b(8, 8, false, 0x00ABCDEF);
    if (b.BitBlt(s, in) != hx::NoError) {
        if (in.size() != length) {
            __builtin_trap();
        }
        for (int i = 0; i < 64; ++i) {
            if (b.m_pixels[i] != 0x00ABCDEF) {
                __builtin_trap();
            }
        }
        return 0;
    }
    const uint64_t width = static_cast<uint64_t>(s.Width());
    const uint64_t taken = width * static_cast<uint64_t>(s.Height()) * 4;
    if (length - in.size() != taken) {
        __builtin_trap();
    }
    hx::mem::MemoryAtomList out;
    if (b.BitBlt(out, s) != hx::NoError || out.size() != taken) {
        __builtin_trap();
    }
    for (uint64_t k = 0; k < taken / 4; ++k) {
        const int64_t x = s.left + static_cast<int64_t>(k % width);
        const int64_t y = s.top + static_cast<int64_t>(k / width);
        const bool onBitmap = x >= 0 && x < 8 && y >= 0 && y < 8;
        uint32_t read = 0;
        uint32_t written = 0;
        std::memcpy(&read, pixels + 4 * k, 4);
        out.pop_front(&written, 4);
        if (written != (onBitmap ? read : 0)) {
            __builtin_trap();
        }
    }
    return 0;
}
