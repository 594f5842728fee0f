// A 1920 x 1080 screen as tile layer streams: the palette layer written and
// read against a plain copy of its tile bytes, and the JPEG tile layer
// (transcoding plus the stream) against TurboJPEG at quality 40, 4:2:0.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/PaletteTile.h"
#include "bitmap_compression/SingleColorTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace {

using namespace service_layer::bmp_processing;

constexpr int kAcross = 120;
constexpr int kDown = 68;  // 1080 rows in whole tiles
constexpr int kWidth = kAcross * 16;
constexpr int kHeight = kDown * 16;

const hx::Region& Screen()
{
    static const hx::Region region(hx::Rect(0, 0, kAcross, kDown));
    return region;
}

// Text and UI as the classifier leaves them: runs of single-colour tiles
// with 2-, 4- and 16-colour tiles between them.
void FillPaletteLayer(LayeredBitmapEx& bitmap)
{
    std::mt19937 rng(28);
    const std::vector<uint32_t>& palette = bitmap.GetPalette();
    for (int y = 0; y < kDown; ++y) {
        for (int x = 0; x < kAcross; ++x) {
            const unsigned pick = rng() % 10;
            const int group = pick < 5 ? SINGLE_COLOR_GROUP : pick < 7 ? TWO_COLOR_GROUP : pick < 9 ? FOUR_COLOR_GROUP : SIXTEEN_COLOR_GROUP;
            const int colours = group == SINGLE_COLOR_GROUP ? 1 : 2 << (2 * (group - 1));
            std::vector<uint8_t> bytes(group == SINGLE_COLOR_GROUP ? 1 : 256);
            const uint8_t base = static_cast<uint8_t>(rng() % 200);
            for (size_t n = 0; n < bytes.size(); ++n) {
                bytes[n] = static_cast<uint8_t>(base + (n / 7 + rng() % 2) % static_cast<size_t>(colours));
            }
            hx::mem::MemoryAtomList in;
            in.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
            TilePtr tile(MicroTile::Create(group));
            static_cast<PaletteBasedTile&>(*tile).Deserialize(in, palette);
            bitmap.SetTile(hx::Point(x, y), PALETTE_LAYER, std::move(tile));
        }
    }
}

// Smooth colour with noise, as in a photograph: 24-bit rows.
const std::vector<uint8_t>& PhotoPixels()
{
    static const std::vector<uint8_t> rgb = [] {
        std::mt19937 rng(7);
        std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = out.data() + (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3;
                p[0] = static_cast<uint8_t>((x / 5 + y / 9 + rng() % 12) & 0xFF);
                p[1] = static_cast<uint8_t>((128 + x / 11 - y / 7 + rng() % 12) & 0xFF);
                p[2] = static_cast<uint8_t>((200 - y / 4 + rng() % 12) & 0xFF);
            }
        }
        return out;
    }();
    return rgb;
}

void FillTrueColourLayer(LayeredBitmapEx& bitmap)
{
    const std::vector<uint8_t>& rgb = PhotoPixels();
    for (int ty = 0; ty < kDown; ++ty) {
        for (int tx = 0; tx < kAcross; ++tx) {
            TilePtr tile(MicroTile::Create(TRUE_COLOR_GROUP));
            uint32_t* pixels = static_cast<TrueColorTile&>(*tile).Pixels();
            for (int n = 0; n < 256; ++n) {
                const uint8_t* p =
                    rgb.data() + (static_cast<size_t>(ty * 16 + n / 16) * kWidth + static_cast<size_t>(tx * 16 + n % 16)) * 3;
                pixels[n] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
            }
            bitmap.SetTile(hx::Point(tx, ty), TRUE_COLOR_LAYER, std::move(tile));
        }
    }
}

struct PaletteScreen {
    LayeredBitmapEx bitmap{hx::Point(kAcross, kDown)};
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;
    std::vector<uint8_t> bytes;

    PaletteScreen()
    {
        FillPaletteLayer(bitmap);
        bitmap.Serialize(codes, data, PALETTE_LAYER, Screen(), nullptr, false, nullptr, nullptr);
        bytes.resize(data.size());
        data.copy(bytes.data());
    }
};

PaletteScreen& Palettes()
{
    static PaletteScreen screen;
    return screen;
}

void BM_PaletteLayerWrite(benchmark::State& state)
{
    PaletteScreen& screen = Palettes();
    for (auto _ : state) {
        hx::mem::MemoryAtomList codes;
        hx::mem::MemoryAtomList data;
        benchmark::DoNotOptimize(
            screen.bitmap.Serialize(codes, data, PALETTE_LAYER, Screen(), nullptr, false, nullptr, nullptr));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(screen.bytes.size()));
}
BENCHMARK(BM_PaletteLayerWrite)->Unit(benchmark::kMicrosecond);

void BM_PaletteLayerRead(benchmark::State& state)
{
    PaletteScreen& screen = Palettes();
    LayeredBitmapEx target(hx::Point(kAcross, kDown));
    hx::BitArray received;
    for (auto _ : state) {
        hx::mem::MemoryAtomList codes(screen.codes);
        hx::mem::MemoryAtomList data(screen.data);
        benchmark::DoNotOptimize(target.Deserialize(PALETTE_LAYER, Screen(), false, codes, data, received));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(screen.bytes.size()));
}
BENCHMARK(BM_PaletteLayerRead)->Unit(benchmark::kMicrosecond);

// A prototype, not the library's model: the layer held as its wire form,
// each position's colour group and index bytes in one array, to see how
// near memcpy the streams could come without a tile object per position
// and without turning index bytes into slots and back. Every position of
// the screen is carried, so presence codes are left out; tiles naming
// more indices than their kind has slots are not looked for.
struct IndexByteLayer {
    std::vector<uint8_t> groups;  // per position
    std::vector<uint8_t> bytes;   // 256 per position; a single colour in the first
};

IndexByteLayer IndexBytesOf(const LayeredBitmapEx& bitmap)
{
    IndexByteLayer layer;
    layer.groups.resize(kAcross * kDown);
    layer.bytes.resize(layer.groups.size() * 256);
    for (int n = 0; n < kAcross * kDown; ++n) {
        const auto& tile = static_cast<const PaletteBasedTile&>(*bitmap.GetTile(hx::Point(n % kAcross, n / kAcross), PALETTE_LAYER));
        uint8_t* to = layer.bytes.data() + 256 * static_cast<size_t>(n);
        layer.groups[static_cast<size_t>(n)] = static_cast<uint8_t>(tile.ColorGroup());
        switch (tile.ColorGroup()) {
        case SINGLE_COLOR_GROUP:
            to[0] = static_cast<uint8_t>(static_cast<const SingleColorTile&>(tile).GetIndex());
            break;
        case TWO_COLOR_GROUP:
            static_cast<const PaletteTile<1>&>(tile).IndexBytes(to);
            break;
        case FOUR_COLOR_GROUP:
            static_cast<const PaletteTile<2>&>(tile).IndexBytes(to);
            break;
        default:
            static_cast<const PaletteTile<3>&>(tile).IndexBytes(to);
            break;
        }
    }
    return layer;
}

void BM_IndexByteLayerWrite(benchmark::State& state)
{
    const IndexByteLayer layer = IndexBytesOf(Palettes().bitmap);
    std::vector<uint8_t> out(Palettes().bytes.size());
    for (auto _ : state) {
        uint8_t* to = out.data();
        int previous = END_GROUP;
        uint8_t* count = nullptr;
        for (size_t n = 0; n < layer.groups.size(); ++n) {
            const int group = layer.groups[n];
            if (group != previous) {
                *to++ = static_cast<uint8_t>(0x80 + group);
                count = nullptr;
            } else if (!count || *count == 14) {
                count = to;
                *to++ = 0;
            } else {
                ++*count;
            }
            const size_t size = group == SINGLE_COLOR_GROUP ? 1 : 256;
            std::memcpy(to, layer.bytes.data() + 256 * n, size);
            to += size;
            previous = group;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_IndexByteLayerWrite)->Unit(benchmark::kMicrosecond);

void BM_IndexByteLayerRead(benchmark::State& state)
{
    const std::vector<uint8_t>& in = Palettes().bytes;
    IndexByteLayer layer = IndexBytesOf(Palettes().bitmap);
    for (auto _ : state) {
        const uint8_t* from = in.data();
        const uint8_t* const end = from + in.size();
        int group = END_GROUP;
        int pending = 0;
        bool fine = true;
        for (size_t n = 0; n < layer.groups.size() && fine; ++n) {
            if (pending > 0) {
                --pending;
            } else if (from < end) {
                const uint8_t header = *from++;
                header & 0x80 ? group = header - 0x80 : pending = header;
            }
            const size_t size = group == SINGLE_COLOR_GROUP ? 1 : 256;
            if (static_cast<size_t>(end - from) < size) {
                fine = false;
                break;
            }
            uint8_t largest = 0;
            for (size_t k = 0; k < size; ++k) {
                largest = std::max(largest, from[k]);
            }
            fine = largest < 255;
            std::memcpy(layer.bytes.data() + 256 * n, from, size);
            layer.groups[n] = static_cast<uint8_t>(group);
            from += size;
        }
        benchmark::DoNotOptimize(fine);
        benchmark::DoNotOptimize(layer.bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_IndexByteLayerRead)->Unit(benchmark::kMicrosecond);

void BM_MemcpyTileBytes(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = Palettes().bytes;
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_MemcpyTileBytes)->Unit(benchmark::kMicrosecond);

void BM_TranscodeAndWriteJpegLayer(benchmark::State& state)
{
    LayeredBitmapEx bitmap(hx::Point(kAcross, kDown));
    FillTrueColourLayer(bitmap);
    size_t bytes = 0;
    for (auto _ : state) {
        bitmap.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, kAcross, kDown), false);
        hx::mem::MemoryAtomList codes;
        hx::mem::MemoryAtomList data;
        benchmark::DoNotOptimize(bitmap.Serialize(codes, data, DCT_LAYER, Screen(), nullptr, false, nullptr, nullptr));
        bytes = data.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TranscodeAndWriteJpegLayer)->Unit(benchmark::kMillisecond);

void BM_TurboJpegCompress(benchmark::State& state)
{
    tjhandle handle = tjInitCompress();
    std::vector<unsigned char> out(tjBufSize(kWidth, kHeight, TJSAMP_420));
    unsigned long size = 0;
    for (auto _ : state) {
        unsigned char* buffer = out.data();
        size = out.size();
        tjCompress2(handle, PhotoPixels().data(), kWidth, 0, kHeight, TJPF_RGB, &buffer, &size, TJSAMP_420, 40,
                    TJFLAG_NOREALLOC);
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["bytes"] = static_cast<double>(size);
    tjDestroy(handle);
}
BENCHMARK(BM_TurboJpegCompress)->Unit(benchmark::kMillisecond);

// The photo as DCT tiles and as the DCT layer's streams.
struct DctScreen {
    LayeredBitmapEx source{hx::Point(kAcross, kDown)};
    hx::mem::MemoryAtomList codes;
    hx::mem::MemoryAtomList data;

    DctScreen()
    {
        FillTrueColourLayer(source);
        source.TranscodeTrueColor2Jpeg(hx::Rect(0, 0, kAcross, kDown), false);
        source.Serialize(codes, data, DCT_LAYER, Screen(), nullptr, false, nullptr, nullptr);
    }
};

// Reads the layer and, with transcode, turns it into true-colour tiles.
void ReadJpegLayer(benchmark::State& state, bool transcode)
{
    DctScreen screen;
    LayeredBitmapEx target(hx::Point(kAcross, kDown));
    hx::BitArray received;
    for (auto _ : state) {
        hx::mem::MemoryAtomList presence(screen.codes);
        hx::mem::MemoryAtomList images(screen.data);
        target.Deserialize(DCT_LAYER, Screen(), false, presence, images, received);
        if (transcode) {
            benchmark::DoNotOptimize(target.TranscodeJpeg2TrueColor(hx::Rect(0, 0, kAcross, kDown), false));
        }
    }
}

void BM_ReadAndTranscodeJpegLayer(benchmark::State& state)
{
    ReadJpegLayer(state, true);
}
BENCHMARK(BM_ReadAndTranscodeJpegLayer)->Unit(benchmark::kMillisecond);

// The two halves of the read path on their own, to see where its time goes.
void BM_ReadOnlyJpegLayer(benchmark::State& state)
{
    ReadJpegLayer(state, false);
}
BENCHMARK(BM_ReadOnlyJpegLayer)->Unit(benchmark::kMillisecond);

void BM_TranscodeOnlyJpegLayer(benchmark::State& state)
{
    DctScreen screen;
    for (auto _ : state) {
        benchmark::DoNotOptimize(screen.source.TranscodeJpeg2TrueColor(hx::Rect(0, 0, kAcross, kDown), false));
    }
}
BENCHMARK(BM_TranscodeOnlyJpegLayer)->Unit(benchmark::kMillisecond);

void BM_TurboJpegDecompress(benchmark::State& state)
{
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(compressor, PhotoPixels().data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 40, 0);
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
    for (auto _ : state) {
        tjDecompress2(handle, jpeg, size, pixels.data(), kWidth, 0, kHeight, TJPF_RGB, 0);
        benchmark::DoNotOptimize(pixels.data());
    }
    tjFree(jpeg);
    tjDestroy(handle);
    tjDestroy(compressor);
}
BENCHMARK(BM_TurboJpegDecompress)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BM_PaletteLayerWrite", "BM_MemcpyTileBytes"},
                                     {"BM_PaletteLayerRead", "BM_MemcpyTileBytes"},
                                     {"BM_IndexByteLayerWrite", "BM_MemcpyTileBytes"},
                                     {"BM_IndexByteLayerRead", "BM_MemcpyTileBytes"},
                                     {"BM_TranscodeAndWriteJpegLayer", "BM_TurboJpegCompress"},
                                     {"BM_ReadAndTranscodeJpegLayer", "BM_TurboJpegDecompress"}});
}
