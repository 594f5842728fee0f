#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "graphic/Bitmap.h"

namespace {

using hx::Bitmap;
using hx::Point;
using hx::Rect;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;

void Randomise(Bitmap& b, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (size_t i = 0; i < static_cast<size_t>(b.Width()) * b.Height(); ++i) {
        b.m_pixels[i] = static_cast<uint32_t>(rng());
    }
}

void Bytes(benchmark::State& state, size_t perIteration)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * perIteration));
}

// Full-HD screen images: ours against the C library on the same bytes.

void BitBltCopy(benchmark::State& state)
{
    Bitmap src(kWidth, kHeight, false);
    Bitmap dst(kWidth, kHeight, false, 0);
    Randomise(src, 1);
    for (auto _ : state) {
        dst.BitBltCopy(Point(), src, Rect(0, 0, kWidth, kHeight));
        benchmark::ClobberMemory();
    }
    Bytes(state, kBytes);
}

void Memcpy(benchmark::State& state)
{
    std::vector<uint32_t> src(kBytes / 4, 1);
    std::vector<uint32_t> dst(kBytes / 4, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::ClobberMemory();
    }
    Bytes(state, kBytes);
}

void FillRect(benchmark::State& state)
{
    Bitmap b(kWidth, kHeight, true, 0);
    for (auto _ : state) {
        b.FillRect(Rect(0, 0, kWidth, kHeight), hx::RGBQUAD(0x5A5A5A5A));
        benchmark::ClobberMemory();
    }
    Bytes(state, kBytes);
}

void Memset(benchmark::State& state)
{
    std::vector<uint32_t> dst(kBytes / 4, 0);
    for (auto _ : state) {
        std::memset(dst.data(), 0x5A, kBytes);
        benchmark::ClobberMemory();
    }
    Bytes(state, kBytes);
}

void FlipY(benchmark::State& state)
{
    Bitmap b(kWidth, kHeight, false);
    Randomise(b, 2);
    for (auto _ : state) {
        b.FlipY();
        benchmark::ClobberMemory();
    }
    Bytes(state, kBytes);
}

void Equal(benchmark::State& state)
{
    Bitmap a(kWidth, kHeight, false);
    Bitmap b(kWidth, kHeight, false);
    Randomise(a, 3);
    Randomise(b, 3);
    Point where;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.Equal(b, where));
    }
    Bytes(state, kBytes);
}

void Memcmp(benchmark::State& state)
{
    std::vector<uint32_t> a(kBytes / 4, 7);
    std::vector<uint32_t> b(kBytes / 4, 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), kBytes));
    }
    Bytes(state, kBytes);
}

// The pointer image onto the screen image.

constexpr int kPointer = 32;

void AlphaBlit(benchmark::State& state)
{
    Bitmap pointer(kPointer, kPointer, true);
    Randomise(pointer, 4);
    Bitmap screen(256, 256, false);
    Randomise(screen, 5);
    for (auto _ : state) {
        screen.BitBltAlpha(Point(100, 60), pointer, Rect(0, 0, kPointer, kPointer));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPointer * kPointer);
}

void PixmanOver(benchmark::State& state)
{
    std::vector<uint32_t> pointer(kPointer * kPointer);
    std::vector<uint32_t> screen(256 * 256);
    std::mt19937 rng(4);
    for (uint32_t& v : pointer) {
        v = static_cast<uint32_t>(rng());
        // premultiplied, as pixman expects
        const uint32_t a = v >> 24;
        uint32_t out = a << 24;
        for (int s = 0; s < 24; s += 8) {
            out |= (((v >> s) & 0xFF) * a / 255) << s;
        }
        v = out;
    }
    for (uint32_t& v : screen) {
        v = static_cast<uint32_t>(rng());
    }
    pixman_image_t* src =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, kPointer, kPointer, pointer.data(), kPointer * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, 256, 256, screen.data(), 256 * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 100, 60, kPointer, kPointer);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPointer * kPointer);
}

BENCHMARK(BitBltCopy);
BENCHMARK(Memcpy);
BENCHMARK(FillRect);
BENCHMARK(Memset);
BENCHMARK(FlipY);
BENCHMARK(Equal);
BENCHMARK(Memcmp);
BENCHMARK(AlphaBlit);
BENCHMARK(PixmanOver);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BitBltCopy", "Memcpy"},
                                     {"FillRect", "Memset"},
                                     {"FlipY", "Memcpy"},
                                     {"Equal", "Memcmp"},
                                     {"AlphaBlit", "PixmanOver"}});
}
