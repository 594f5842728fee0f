// The multiplexer's framing of a package (deflate on the level's stream,
// sync flush, channel header) and its taking apart, against raw zlib with
// the same level, window, memory level and flush over the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "MuxBenchSupport.h"
#include "ScreenLikeBytes.h"
#include "replication/SerialScatterGather.h"
#include "session/MuxFrame.h"

namespace {

void BM_MuxFrame(benchmark::State& state)
{
    const std::string payload = sl::bench::ScreenLikeBytes(static_cast<size_t>(state.range(0)), 7);
    sl::MuxFrame frame;
    for (auto _ : state) {
        sl::SerialScatterGather package;
        package.WriteBytes(payload.data(), static_cast<uint32_t>(payload.size()));
        if (frame.Frame(package, sl::PriorityLevel{2}) != hx::NoError) {
            state.SkipWithError("frame failed");
        }
        benchmark::DoNotOptimize(package.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RawDeflate(benchmark::State& state)
{
    const std::string payload = sl::bench::ScreenLikeBytes(static_cast<size_t>(state.range(0)), 7);
    z_stream z{};
    deflateInit2(&z, sl::MuxFrame::kDeflateLevel, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Each iteration takes apart one package of a stream framed beforehand.
void BM_MuxUnframe(benchmark::State& state)
{
    sl::bench::TimeUnframing(state, sl::bench::ScreenLikeBytes(static_cast<size_t>(state.range(0)), 7), 256);
}

void BM_RawInflate(benchmark::State& state)
{
    const std::string payload = sl::bench::ScreenLikeBytes(static_cast<size_t>(state.range(0)), 7);
    z_stream d{};
    deflateInit2(&d, sl::MuxFrame::kDeflateLevel, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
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
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_MuxFrame)->Arg(1024)->Arg(16384)->Arg(262144);
BENCHMARK(BM_RawDeflate)->Arg(1024)->Arg(16384)->Arg(262144);
BENCHMARK(BM_MuxUnframe)->Arg(1024)->Arg(16384)->Arg(262144);
BENCHMARK(BM_RawInflate)->Arg(1024)->Arg(16384)->Arg(262144);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv,
                                    {{"BM_MuxFrame", "BM_RawDeflate"}, {"BM_MuxUnframe", "BM_RawInflate"}});
}
