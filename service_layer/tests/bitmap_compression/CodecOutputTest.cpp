// The sender's whole output on generated screens, held against checksums
// recorded from the codec: the palette update, the layer streams, their
// data, the compressed data and the tiles made stay byte for byte the same
// when the classifier or the writers are made faster.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CodecSenderSupport.h"
#include "bitmap_compression/ClassifyTile.h"
#include "graphic/Bitmap.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::bmp_processing {
namespace {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 192;

// Smooth value noise in integers: a lattice of random values every `cell`
// pixels, bilinearly blended; a photo-like area with many near colours.
int SmoothNoise(int x, int y, int cell, uint32_t seed)
{
    auto lattice = [seed](int i, int j) {
        uint32_t h = static_cast<uint32_t>(i) * 0x9E3779B1u ^ static_cast<uint32_t>(j) * 0x85EBCA77u ^ seed;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return static_cast<int>(h & 0xFF);
    };
    const int i = x / cell;
    const int j = y / cell;
    const int fx = x % cell;
    const int fy = y % cell;
    const int top = lattice(i, j) * (cell - fx) + lattice(i + 1, j) * fx;
    const int bottom = lattice(i, j + 1) * (cell - fx) + lattice(i + 1, j + 1) * fx;
    return (top * (cell - fy) + bottom * fy) / (cell * cell);
}

// A wallpaper with a little grain, a window with a gradient title bar,
// coloured buttons and lines of glyph strokes; `scroll` moves the text up by
// that many pixels, `video` repaints a small area with moving noise.
std::unique_ptr<hx::Bitmap> Screen(int scroll, bool video)
{
    auto screen = std::make_unique<hx::Bitmap>(kScreenWidth, kScreenHeight, false);
    uint32_t* p = screen->Pixels();
    std::mt19937 grain(7);
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const int noise = static_cast<int>(grain() % 3);
            const uint32_t r = static_cast<uint32_t>(SmoothNoise(x, y, 37, 1) / 2 + 60 + noise);
            const uint32_t g = static_cast<uint32_t>(SmoothNoise(x, y, 29, 2) / 2 + 70 + noise);
            const uint32_t b = static_cast<uint32_t>(SmoothNoise(x, y, 41, 3) / 2 + 90);
            p[y * kScreenWidth + x] = r << 16 | g << 8 | b;
        }
    }
    const hx::Rect window(40, 24, 280, 176);
    for (int y = window.top; y < window.bottom; ++y) {
        for (int x = window.left; x < window.right; ++x) {
            uint32_t colour = 0x00F4F4F4;
            if (y < window.top + 14) {
                const uint32_t shade = static_cast<uint32_t>(0xD9 - (y - window.top) * 3);
                colour = shade << 16 | shade << 8 | shade;
            } else if (x < window.left + 48) {
                colour = 0x00E8ECF0;
            }
            p[y * kScreenWidth + x] = colour;
        }
    }
    const uint32_t buttons[] = {0x00FF5F57, 0x00FEBC2E, 0x0028C840};
    for (int k = 0; k < 3; ++k) {
        for (int y = window.top + 3; y < window.top + 11; ++y) {
            for (int x = window.left + 4 + 12 * k; x < window.left + 12 + 12 * k; ++x) {
                p[y * kScreenWidth + x] = buttons[k];
            }
        }
    }
    std::mt19937 glyphs(11);
    const uint32_t ink[] = {0x001E1E1E, 0x000000A0, 0x00A31515, 0x00008000};
    for (int line = 0; line < 14; ++line) {
        const int baseline = window.top + 22 + 10 * line - scroll;
        for (int cx = window.left + 54; cx + 6 <= window.right - 4; cx += 6) {
            const uint32_t colour = ink[glyphs() % 4];
            const bool space = glyphs() % 6 == 0;
            for (int stroke = 0; stroke < 3; ++stroke) {
                const bool vertical = glyphs() % 2 == 0;
                const int x0 = cx + static_cast<int>(glyphs() % 4);
                const int y0 = baseline + static_cast<int>(glyphs() % 5);
                for (int k = 0; k < (vertical ? 6 : 4) && !space; ++k) {
                    const int x = vertical ? x0 : std::min(cx + 5, x0 + k);
                    const int y = vertical ? y0 + k : y0;
                    if (y >= window.top + 16 && y < window.bottom) {
                        p[y * kScreenWidth + x] = colour;
                    }
                }
            }
        }
    }
    if (video) {
        std::mt19937 frame(3);
        for (int y = 120; y < 184; ++y) {
            for (int x = 200; x < 296; ++x) {
                const uint32_t r = static_cast<uint32_t>(SmoothNoise(x, y, 9, 5));
                const uint32_t g = static_cast<uint32_t>(SmoothNoise(x, y, 13, 6) / 2 + (frame() % 8));
                p[y * kScreenWidth + x] = r << 16 | g << 8 | 0x40;
            }
        }
    }
    return screen;
}

// A checksum over everything the frame sends and the tiles it made.
uint32_t SendChecksum(test::CodecSender& sender, const hx::Bitmap& frame, const hx::Rect& changed)
{
    const ClassifyTile::Result result = sender.Classify(frame, changed);
    test::CodecSender::Streams streams;
    EXPECT_TRUE(sender.Write(result, streams));
    uLong crc = crc32(0, nullptr, 0);
    auto add = [&crc](const void* bytes, size_t n) {
        crc = crc32(crc, static_cast<const Bytef*>(bytes), static_cast<uInt>(n));
    };
    auto addList = [&add](const hx::mem::MemoryAtomList& list) {
        std::vector<uint8_t> bytes(list.size());
        list.copy(bytes.data());
        add(bytes.data(), bytes.size());
        const uint32_t size = list.size();
        add(&size, sizeof size);
    };
    addList(streams.update);
    addList(streams.paletteCodes);
    addList(streams.dctCodes);
    addList(streams.data);
    sender.Compress(streams.data);
    addList(streams.data);
    for (const ClassifyTile::LayerResult& layer : result) {
        const int32_t values[] = {layer.first.left, layer.first.top, layer.first.right, layer.first.bottom,
                                  static_cast<int32_t>(layer.second)};
        add(values, sizeof values);
    }
    for (int layer = 0; layer < 2; ++layer) {
        for (int y = 0; y < kScreenHeight / 16; ++y) {
            for (int x = 0; x < kScreenWidth / 16; ++x) {
                const uint8_t bit = sender.Mask(layer).Test(x, y) ? 1 : 0;
                add(&bit, 1);
            }
        }
    }
    return static_cast<uint32_t>(crc);
}

// A frame of Screen(scroll, video) with the rectangle the capture reports.
struct SentFrame {
    int scroll;
    bool video;
    hx::Rect changed;
};

struct OutputCase {
    const char* name;
    std::vector<SentFrame> frames;  // sent one after the other
    std::vector<uint32_t> checksums;
};

const hx::Rect kWholeScreen(0, 0, kScreenWidth, kScreenHeight);

TEST(CodecOutputTest, SentBytesMatchRecordedChecksums)
{
    const OutputCase cases[] = {
        {"first frame", {{0, false, kWholeScreen}}, {0x8A7C986Fu}},
        // Three tiles of the scrolled text change without any pixel
        // changing its slice of the grey level; they are sent as well.
        {"scrolled text",
         {{0, false, kWholeScreen}, {3, false, hx::Rect(40, 38, 280, 176)}},
         {0x8A7C986Fu, 0x16DAE4DDu}},
        {"video area",
         {{0, false, kWholeScreen}, {0, true, hx::Rect(197, 117, 299, 187)}},
         {0x8A7C986Fu, 0x7F75A704u}},
        {"unchanged", {{0, false, kWholeScreen}, {0, false, kWholeScreen}}, {0x8A7C986Fu, 0x86F49960u}},
        {"unaligned part",
         {{0, true, hx::Rect(5, 3, 250, 170)}, {6, false, hx::Rect(33, 1, 317, 150)}},
         {0x9B3955E8u, 0x28577BEBu}},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::CodecSender sender(hx::Point(kScreenWidth / 16, kScreenHeight / 16));
        std::vector<uint32_t> got;
        for (const SentFrame& f : c.frames) {
            got.push_back(SendChecksum(sender, *Screen(f.scroll, f.video), f.changed));
        }
        EXPECT_EQ(got, c.checksums);
    }
}

}  // namespace
}  // namespace service_layer::bmp_processing
