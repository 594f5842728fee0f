#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "BenchRatio.h"
#include "Crc16.h"

namespace {

// The textbook loop: one table look-up per byte, table built bit by bit.
std::array<uint16_t, 256> MakeReferenceTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

const std::array<uint16_t, 256> kReferenceTable = MakeReferenceTable();

uint16_t ReferenceCrc16(uint16_t crc, const uint8_t* data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>((crc >> 8) ^ kReferenceTable[(crc ^ data[i]) & 0xFF]);
    }
    return crc;
}

std::vector<uint8_t> Data(size_t n)
{
    std::mt19937 rng(1);
    std::vector<uint8_t> data(n);
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    return data;
}

void Ours(benchmark::State& state)
{
    const std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        hx::Crc16 crc{0xFFFF};
        crc.crc16_update(data.data(), data.size());
        benchmark::DoNotOptimize(crc.value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void OursWithCopy(benchmark::State& state)
{
    const std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> dst(data.size());
    for (auto _ : state) {
        hx::Crc16 crc{0xFFFF};
        crc.crc16_update_and_copy(dst.data(), data.data(), data.size());
        benchmark::DoNotOptimize(crc.value);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Reference(benchmark::State& state)
{
    const std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReferenceCrc16(0xFFFF, data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void ZlibCrc32(benchmark::State& state)
{
    const std::vector<uint8_t> data = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(Ours)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(OursWithCopy)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(Reference)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(ZlibCrc32)->Arg(64)->Arg(1024)->Arg(65536);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"Ours", "Reference"}, {"Ours", "ZlibCrc32"}});
}
