// The red/blue-exchanging copy of a full-HD window picture against a plain
// loop that exchanges the bytes of the same pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "capture/mac_osx/CocoaWindowHelpers.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

std::vector<uint32_t> RandomPixels()
{
    std::mt19937 rng(1920);
    std::vector<uint32_t> pixels(kPixels);
    for (uint32_t& p : pixels) {
        p = static_cast<uint32_t>(rng());
    }
    return pixels;
}

void CopyPixelData(benchmark::State& state)
{
    const std::vector<uint32_t> src = RandomPixels();
    std::vector<uint32_t> dst(kPixels);
    for (auto _ : state) {
        service_layer::CopyPixelData(src.data(), dst.data(), kWidth, kHeight, 0, 0, kWidth, kHeight, 0, 0, kWidth,
                                     kHeight);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * 4));
}

void PlainExchangeLoop(benchmark::State& state)
{
    const std::vector<uint32_t> src = RandomPixels();
    std::vector<uint32_t> dst(kPixels);
    for (auto _ : state) {
        const uint32_t* s = src.data();
        uint32_t* d = dst.data();
        for (size_t i = 0; i < kPixels; ++i) {
            const uint32_t p = s[i];
            d[i] = (p & 0xFF00FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * 4));
}

BENCHMARK(CopyPixelData);
BENCHMARK(PlainExchangeLoop);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"CopyPixelData", "PlainExchangeLoop"}});
}
