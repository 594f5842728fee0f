// The multiplexer's framing of a package (deflated in the way its bytes call
// for, channel header) and its taking apart, against raw zlib with the fast
// setting for the same bytes (level 0 for random bytes, level 1 with
// Z_RLE for screen-like ones, window 14, memory level 7, sync flush).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "LoopbackBenchSupport.h"
#include "MuxBenchSupport.h"
#include "ScreenLikeBytes.h"
#include "replication/SerialScatterGather.h"
#include "session/MuxFrame.h"

namespace {

enum Content : int64_t { kRandom = 0, kScreenLike = 1 };

// Arguments: content, size.
std::string Payload(const benchmark::State& state)
{
    const auto size = static_cast<size_t>(state.range(1));
    return state.range(0) == kRandom ? sl::bench::RandomBytes(size, 5) : sl::bench::ScreenLikeBytes(size, 7);
}

// The anchor's deflate stream: zlib's fastest setting for such bytes.
z_stream AnchorDeflate(const benchmark::State& state)
{
    z_stream z{};
    const bool screen = state.range(0) == kScreenLike;
    deflateInit2(&z, screen ? 1 : 0, Z_DEFLATED, 14, 7, screen ? Z_RLE : Z_DEFAULT_STRATEGY);
    return z;
}

void BM_MuxFrame(benchmark::State& state)
{
    const std::string payload = Payload(state);
    sl::MuxFrame frame;
    for (auto _ : state) {
        sl::SerialScatterGather package;
        package.WriteBytes(payload.data(), static_cast<uint32_t>(payload.size()));
        if (frame.Frame(package, sl::PriorityLevel{2}) != hx::NoError) {
            state.SkipWithError("frame failed");
        }
        benchmark::DoNotOptimize(package.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}

void BM_RawDeflate(benchmark::State& state)
{
    const std::string payload = Payload(state);
    z_stream z = AnchorDeflate(state);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(payload.size())) + 64);
    for (auto _ : state) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
        z.avail_in = static_cast<uInt>(payload.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_SYNC_FLUSH);
        benchmark::DoNotOptimize(z.avail_out);
    }
    deflateEnd(&z);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}

// Each iteration takes apart one package of a stream framed beforehand.
void BM_MuxUnframe(benchmark::State& state)
{
    sl::bench::TimeUnframing(state, Payload(state), 256);
}

void BM_RawInflate(benchmark::State& state)
{
    const std::string payload = Payload(state);
    z_stream d = AnchorDeflate(state);
    std::vector<std::vector<uint8_t>> framed;
    std::vector<uint8_t> out(payload.size() + 64);
    z_stream z{};
    for (auto _ : state) {
        state.PauseTiming();
        if (framed.empty()) {
            deflateReset(&d);
            inflateEnd(&z);
            z = z_stream{};
            inflateInit2(&z, 14);
            for (int i = 0; i < 256; ++i) {
                std::vector<uint8_t> block(deflateBound(&d, static_cast<uLong>(payload.size())) + 64);
                d.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
                d.avail_in = static_cast<uInt>(payload.size());
                d.next_out = block.data();
                d.avail_out = static_cast<uInt>(block.size());
                deflate(&d, Z_SYNC_FLUSH);
                block.resize(block.size() - d.avail_out);
                framed.push_back(std::move(block));
            }
            std::reverse(framed.begin(), framed.end());
        }
        std::vector<uint8_t> block = std::move(framed.back());
        framed.pop_back();
        state.ResumeTiming();
        z.next_in = block.data();
        z.avail_in = static_cast<uInt>(block.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_SYNC_FLUSH);
        benchmark::DoNotOptimize(z.avail_out);
    }
    inflateEnd(&z);
    deflateEnd(&d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t content : {kRandom, kScreenLike}) {
        for (int64_t size : {1024, 16384, 262144}) {
            b->Args({content, size});
        }
    }
    b->ArgNames({"screen", "size"});
}

BENCHMARK(BM_MuxFrame)->Apply(Sizes);
BENCHMARK(BM_RawDeflate)->Apply(Sizes);
BENCHMARK(BM_MuxUnframe)->Apply(Sizes);
BENCHMARK(BM_RawInflate)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BM_MuxFrame", "BM_RawDeflate"}, {"BM_MuxUnframe", "BM_RawInflate"}});
}
