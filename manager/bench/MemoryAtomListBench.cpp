// The message buffer against flat memory: small appends and prepends,
// bulk appends, splicing chains, and the pooled allocation of atoms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "BenchRatio.h"
#include "mem/MemoryAtomList.h"

namespace {

using hx::mem::MemoryAtomList;

constexpr int kSmallWrites = 1000;
constexpr uint32_t kSmall = 16;
const uint8_t kBytes[kSmall] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void AppendSmall(benchmark::State& state)
{
    for (auto _ : state) {
        MemoryAtomList b;
        for (int i = 0; i < kSmallWrites; ++i) {
            b.push_back(kBytes, kSmall);
        }
        benchmark::DoNotOptimize(b.size());
    }
}
BENCHMARK(AppendSmall);

void AppendSmallVector(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<uint8_t> v;
        for (int i = 0; i < kSmallWrites; ++i) {
            v.insert(v.end(), kBytes, kBytes + kSmall);
        }
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(AppendSmallVector);

void PrependSmall(benchmark::State& state)
{
    for (auto _ : state) {
        MemoryAtomList b;
        for (int i = 0; i < kSmallWrites; ++i) {
            b.push_front(kBytes, kSmall);
        }
        benchmark::DoNotOptimize(b.size());
    }
}
BENCHMARK(PrependSmall);

void PrependSmallVector(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<uint8_t> v;
        for (int i = 0; i < kSmallWrites; ++i) {
            v.insert(v.begin(), kBytes, kBytes + kSmall);
        }
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(PrependSmallVector);

void AppendBulk(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        MemoryAtomList b;
        b.push_back(data.data(), static_cast<uint32_t>(data.size()));
        benchmark::DoNotOptimize(b.size());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(AppendBulk)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

void AppendBulkMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    std::vector<uint8_t> out(data.size());
    for (auto _ : state) {
        std::memcpy(out.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(AppendBulkMemcpy)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

// A header is joined in front of a message and a trailer behind it, then
// both are split off again: the cost must not depend on the message size.
void Splice(benchmark::State& state, uint32_t size)
{
    std::vector<uint8_t> data(size, 0x33);
    MemoryAtomList message;
    message.push_back(data.data(), size);
    MemoryAtomList header;
    header.push_back(kBytes, kSmall);
    MemoryAtomList trailer;
    trailer.push_back(kBytes, kSmall);
    for (auto _ : state) {
        message.push_front(header);
        message.push_back(trailer);
        message.pop_front(header, kSmall);
        message.pop_back(trailer, kSmall);
        benchmark::DoNotOptimize(message.size());
    }
}
void SpliceLarge(benchmark::State& state)
{
    Splice(state, 1 << 20);
}
void SpliceSmall(benchmark::State& state)
{
    Splice(state, 1024);
}
BENCHMARK(SpliceLarge);
BENCHMARK(SpliceSmall);

// The same framing on flat memory copies the message.
void SpliceMemcpy(benchmark::State& state, size_t size)
{
    std::vector<uint8_t> message(size, 0x33);
    std::vector<uint8_t> framed(message.size() + 2 * kSmall);
    for (auto _ : state) {
        std::memcpy(framed.data(), kBytes, kSmall);
        std::memcpy(framed.data() + kSmall, message.data(), message.size());
        std::memcpy(framed.data() + kSmall + message.size(), kBytes, kSmall);
        benchmark::ClobberMemory();
    }
}
void SpliceMemcpyLarge(benchmark::State& state)
{
    SpliceMemcpy(state, 1 << 20);
}
void SpliceMemcpySmall(benchmark::State& state)
{
    SpliceMemcpy(state, 1024);
}
BENCHMARK(SpliceMemcpyLarge);
BENCHMARK(SpliceMemcpySmall);

// Atoms come from their pool; the anchor is the same atoms in memory from
// glibc's malloc. Each thread makes and frees a batch at a time.
constexpr int kObjects = 64;

void Pool(benchmark::State& state)
{
    hx::mem::MemoryAtom* atoms[kObjects];
    for (auto _ : state) {
        for (auto& atom : atoms) {
            atom = new hx::mem::MemoryAtom;
        }
        benchmark::DoNotOptimize(atoms);
        for (auto* atom : atoms) {
            delete atom;
        }
    }
}
BENCHMARK(Pool)->Threads(1)->Threads(8);

void Malloc(benchmark::State& state)
{
    hx::mem::MemoryAtom* atoms[kObjects];
    for (auto _ : state) {
        for (auto& atom : atoms) {
            atom = ::new (std::malloc(sizeof(hx::mem::MemoryAtom))) hx::mem::MemoryAtom;
        }
        benchmark::DoNotOptimize(atoms);
        for (auto* atom : atoms) {
            atom->~MemoryAtom();
            std::free(atom);
        }
    }
}
BENCHMARK(Malloc)->Threads(1)->Threads(8);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"AppendSmall", "AppendSmallVector"},
                                     {"PrependSmall", "PrependSmallVector"},
                                     {"AppendBulk", "AppendBulkMemcpy"},
                                     {"SpliceLarge", "SpliceSmall"},
                                     {"SpliceSmall", "SpliceMemcpySmall"},
                                     {"SpliceLarge", "SpliceMemcpyLarge"},
                                     {"Pool", "Malloc"}});
}
