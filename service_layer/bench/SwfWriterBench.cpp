// The SWF writer's hot paths against raw zlib: a full-HD palette rectangle
// as a lossless bitmap against deflating the same colour table and rows
// (level 4, window bits 14, memory level 7), and 64 MiB of tags through a
// compressing movie to the file against deflate and fwrite of the same
// bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "flash/Bitmap.h"
#include "flash/SwfFileOutStream.h"
#include "flash/SwfMovieClip.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace {

using namespace service_layer::bmp_processing;

constexpr hx::Point kTiles(120, 68);  // 1920 x 1088 pixels
constexpr size_t kTagBytes = size_t{64} << 20;
// the recorder's level for the outer movie
constexpr int kMovieLevel = 4;

// Text-like palette tiles: runs of up to four colours of a palette.
struct PaletteScreen {
    LayeredBitmapEx bitmap{kTiles};
    hx::BitArray mask;
    std::vector<uint8_t> tableAndRows;

    PaletteScreen()
    {
        std::mt19937 rng(7);
        std::vector<uint32_t> palette(255);
        for (uint32_t i = 0; i < palette.size(); ++i) {
            palette[i] = (i * 0x00010307u) & 0x00FFFFFFu;
        }
        std::vector<uint8_t> indices(size_t{kTiles.x} * 16 * size_t{kTiles.y} * 16);
        for (int y = 0; y < kTiles.y; ++y) {
            for (int x = 0; x < kTiles.x; ++x) {
                std::vector<uint8_t> tile(256);
                const uint8_t first = static_cast<uint8_t>(rng() % 200);
                for (size_t n = 0; n < 256;) {
                    const uint8_t index = static_cast<uint8_t>(first + rng() % 4);
                    for (size_t run = 1 + rng() % 12; run > 0 && n < 256; --run, ++n) {
                        tile[n] = index;
                    }
                }
                TilePtr made(MicroTile::Create(FOUR_COLOR_GROUP));
                hx::mem::MemoryAtomList in;
                in.push_back(tile.data(), 256);
                static_cast<PaletteBasedTile&>(*made).Deserialize(in, palette);
                bitmap.SetTile(hx::Point(x, y), PALETTE_LAYER, std::move(made));
            }
        }
        mask.Resize(kTiles, false, nullptr);
        mask.Set(hx::Rect(0, 0, kTiles.x, kTiles.y));
        // the writer's own table and rows, taken from its output once
        hx::mem::MemoryAtomList out;
        Root root;
        flash::SwfMovieClip clip;
        clip.Create(root, 9, 5, -1, false, true, false, true, true, hx::Point(1920, 1088), 0, false);
        flash::Bitmap::SerializeBitmap(clip, hx::Rect(0, 0, kTiles.x, kTiles.y), bitmap, PALETTE_LAYER, mask);
        clip.Flush(true);
        std::vector<uint8_t> movie = root.Bytes();
        // past the frame header, FileAttributes (6 bytes), SetBackgroundColor
        // (5), the bitmap's long tag header (6) and its fields (8)
        const size_t frame = 8 + static_cast<size_t>((5 + 4 * (movie[8] >> 3) + 7) / 8) + 4;
        const std::vector<uint8_t> data(movie.begin() + static_cast<ptrdiff_t>(frame + 6 + 5 + 6 + 8), movie.end());
        tableAndRows.resize(8u << 20);
        uLongf size = static_cast<uLongf>(tableAndRows.size());
        const int result = uncompress(tableAndRows.data(), &size, data.data(), static_cast<uLong>(data.size()));
        tableAndRows.resize(result == Z_OK ? size : 0);
        std::printf("bitmap: %zu bytes of table and rows deflated to %zu (zlib %d)\n", tableAndRows.size(),
                    data.size(), result);
    }

    struct Root : flash::SwfStreamInterface {
        Root() { Create(-1); }
        std::vector<uint8_t> Bytes() const
        {
            hx::mem::MemoryAtomList all;
            CopyCollected(all);
            std::vector<uint8_t> out(all.size());
            all.copy(out.data());
            return out;
        }
    };
};

PaletteScreen& Screen()
{
    static PaletteScreen screen;
    return screen;
}

void BM_SerializeBitmap(benchmark::State& state)
{
    PaletteScreen& screen = Screen();
    for (auto _ : state) {
        PaletteScreen::Root root;
        flash::SwfMovieClip clip;
        clip.Create(root, 9, 5, -1, false, true, false, true, true, hx::Point(1920, 1088), 0, false);
        benchmark::DoNotOptimize(flash::Bitmap::SerializeBitmap(clip, hx::Rect(0, 0, kTiles.x, kTiles.y),
                                                                screen.bitmap, PALETTE_LAYER, screen.mask));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(screen.tableAndRows.size()));
}
BENCHMARK(BM_SerializeBitmap)->Unit(benchmark::kMillisecond);

void BM_RawZlibBitmap(benchmark::State& state)
{
    const std::vector<uint8_t>& input = Screen().tableAndRows;
    z_stream z{};
    deflateInit2(&z, 4, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(input.size())));
    for (auto _ : state) {
        deflateReset(&z);
        z.next_in = const_cast<Bytef*>(input.data());
        z.avail_in = static_cast<uInt>(input.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        benchmark::DoNotOptimize(deflate(&z, Z_FINISH));
    }
    deflateEnd(&z);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_RawZlibBitmap)->Unit(benchmark::kMillisecond);

// Tags of 10 bytes to 20 kB holding screen-like runs, 64 MiB in all.
const std::vector<std::vector<uint8_t>>& Tags()
{
    static const std::vector<std::vector<uint8_t>> tags = [] {
        std::mt19937 rng(64);
        std::vector<std::vector<uint8_t>> out;
        size_t total = 0;
        while (total < kTagBytes) {
            std::vector<uint8_t> tag(std::min<size_t>(10 + rng() % 20000, kTagBytes - total));
            for (size_t n = 0; n < tag.size();) {
                const uint8_t value = static_cast<uint8_t>(rng() % 40);
                for (size_t run = 1 + rng() % 24; run > 0 && n < tag.size(); --run, ++n) {
                    tag[n] = value;
                }
            }
            total += tag.size();
            out.push_back(std::move(tag));
        }
        return out;
    }();
    return tags;
}

std::string BenchFile()
{
    return "/tmp/hx_swf_bench_" + std::to_string(::getpid()) + ".swf";
}

void BM_TagsThroughCompressingMovie(benchmark::State& state)
{
    const auto& tags = Tags();
    for (auto _ : state) {
        flash::SwfFileOutStream file;
        file.Create(BenchFile(), -1);
        flash::SwfMovieClip clip;
        clip.Create(file, 9, 5, kMovieLevel, true, true, false, true, true, hx::Point(1920, 1080), 0x91A7B2, true);
        for (const auto& tag : tags) {
            clip.AppendContent(reinterpret_cast<const char*>(tag.data()), static_cast<int>(tag.size()));
            clip.Flush(false);
        }
        clip.Close();
        benchmark::DoNotOptimize(file.Close());
    }
    ::unlink(BenchFile().c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTagBytes));
}
BENCHMARK(BM_TagsThroughCompressingMovie)->Unit(benchmark::kMillisecond);

void BM_DeflateAndFwrite(benchmark::State& state)
{
    const auto& tags = Tags();
    std::vector<uint8_t> out(1 << 17);
    for (auto _ : state) {
        std::FILE* file = std::fopen(BenchFile().c_str(), "wb");
        z_stream z{};
        deflateInit2(&z, kMovieLevel, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
        for (size_t i = 0; i < tags.size(); ++i) {
            z.next_in = const_cast<Bytef*>(tags[i].data());
            z.avail_in = static_cast<uInt>(tags[i].size());
            const int flush = i + 1 == tags.size() ? Z_FINISH : Z_NO_FLUSH;
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, flush);
                std::fwrite(out.data(), 1, out.size() - z.avail_out, file);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        benchmark::DoNotOptimize(std::fclose(file));
    }
    ::unlink(BenchFile().c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTagBytes));
}
BENCHMARK(BM_DeflateAndFwrite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BM_SerializeBitmap", "BM_RawZlibBitmap"},
                                     {"BM_TagsThroughCompressingMovie", "BM_DeflateAndFwrite"}});
}
