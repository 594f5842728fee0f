// Compressing and decompressing messages in buffers against raw zlib with
// the same parameters (window bits 14, memory level 7, sync flushes).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "CompressState.h"
#include "mem/MemoryAtomList.h"

namespace {

using hx::mem::MemoryAtomList;

constexpr int kLevel = 4;

// Screen-update-like data: runs and repeats with some noise.
std::vector<uint8_t> Message(size_t n)
{
    std::mt19937 random(9);
    std::vector<uint8_t> data;
    while (data.size() < n) {
        uint8_t value = static_cast<uint8_t>(random());
        size_t run = random() % 4 == 0 ? 1 : random() % 40;
        data.insert(data.end(), run, value);
    }
    data.resize(n);
    return data;
}

MemoryAtomList Buffer(const std::vector<uint8_t>& data)
{
    MemoryAtomList b;
    b.push_back(data.data(), static_cast<uint32_t>(data.size()));
    return b;
}

void Compress(benchmark::State& state)
{
    MemoryAtomList source = Buffer(Message(static_cast<size_t>(state.range(0))));
    hx::CompressState sender;
    sender.InitializeCompressionStates(kLevel);
    for (auto _ : state) {
        MemoryAtomList msg(source);
        sender.Compress(msg);
        benchmark::DoNotOptimize(msg.size());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Compress)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

void CompressZlib(benchmark::State& state)
{
    std::vector<uint8_t> source = Message(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(deflateBound(nullptr, source.size()) + 64);
    z_stream z{};
    deflateInit2(&z, kLevel, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
    for (auto _ : state) {
        z.next_in = source.data();
        z.avail_in = static_cast<uInt>(source.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        benchmark::DoNotOptimize(z.avail_out);
    }
    deflateEnd(&z);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CompressZlib)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

// One stream of compressed messages, replayed on fresh inflate streams.
struct Recorded {
    std::vector<std::vector<uint8_t>> messages;
    uint32_t length;
};

Recorded Record(size_t n, int count)
{
    std::vector<uint8_t> data = Message(n);
    hx::CompressState sender;
    sender.InitializeCompressionStates(kLevel);
    Recorded r{{}, static_cast<uint32_t>(n)};
    for (int i = 0; i < count; ++i) {
        MemoryAtomList msg = Buffer(data);
        sender.Compress(msg);
        std::vector<uint8_t> bytes(msg.size());
        msg.copy(bytes.data());
        r.messages.push_back(bytes);
    }
    return r;
}

constexpr int kMessages = 16;

void Decompress(benchmark::State& state)
{
    Recorded r = Record(static_cast<size_t>(state.range(0)), kMessages);
    std::vector<MemoryAtomList> inputs;
    for (const auto& m : r.messages) {
        inputs.push_back(Buffer(m));
    }
    for (auto _ : state) {
        hx::CompressState receiver;
        receiver.InitializeDecompressionStates();
        for (const MemoryAtomList& input : inputs) {
            MemoryAtomList msg(input);
            receiver.DeCompress(msg, r.length);
            benchmark::DoNotOptimize(msg.size());
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * kMessages);
}
BENCHMARK(Decompress)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

void DecompressZlib(benchmark::State& state)
{
    Recorded r = Record(static_cast<size_t>(state.range(0)), kMessages);
    std::vector<uint8_t> out(r.length);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, 14);
        for (const auto& m : r.messages) {
            z.next_in = const_cast<uint8_t*>(m.data());
            z.avail_in = static_cast<uInt>(m.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            inflate(&z, Z_SYNC_FLUSH);
            benchmark::DoNotOptimize(z.avail_out);
        }
        inflateEnd(&z);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * kMessages);
}
BENCHMARK(DecompressZlib)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"Compress", "CompressZlib"}, {"Decompress", "DecompressZlib"}});
}
