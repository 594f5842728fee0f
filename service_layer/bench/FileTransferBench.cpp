// Pulling a 64 MiB file over a joined pair of file-transfer clients (offer
// served segment by segment on the shared worker, inflated and written into
// a temporary file that takes its name at the end) against a loop that
// reads, deflates, inflates and writes the same 128 KiB segments with raw
// zlib and stdio.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../tests/filetransfer/FileTransferTestSupport.h"
#include "BenchRatio.h"

namespace {

using service_layer::BlockTransferRMI;
using service_layer::test::JoinedFileSides;
using service_layer::test::Pattern;
using service_layer::test::TransferFolder;
using service_layer::test::WriteBytes;

constexpr size_t kFileSize = 64u << 20;
constexpr size_t kSeg = BlockTransferRMI::kSegmentSize;

const TransferFolder& Source()
{
    static const TransferFolder folder;
    static const bool written = (WriteBytes(folder.File("big.bin"), Pattern(kFileSize, 64)), true);
    (void)written;
    return folder;
}

void PullFileOverAJoinedPair(benchmark::State& state)
{
    const std::string file = Source().File("big.bin");
    TransferFolder target;
    JoinedFileSides j;
    varno::Handle block;
    j.a->AddSendFile(hx::io::Path(file, true), hx::io::Path(), varno::Handle(), block, nullptr);
    while (j.b->EnumerateRemoteBlocks()->empty()) {
        std::this_thread::yield();
    }
    size_t done = 0;
    for (auto _ : state) {
        j.b->DownloadFile(hx::io::Path(target.File("big.bin"), true), block, nullptr);
        ++done;
        while (j.b.Count("finished") < done) {
            std::this_thread::yield();
        }
        state.PauseTiming();
        if (j.b.Events().back().error != hx::NoError || std::filesystem::file_size(target.File("big.bin")) != kFileSize) {
            state.SkipWithError("the download did not complete");
            break;
        }
        std::filesystem::remove(target.File("big.bin"));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void RawSegmentLoop(benchmark::State& state)
{
    const std::string file = Source().File("big.bin");
    TransferFolder target;
    std::vector<uint8_t> in(kSeg);
    std::vector<uint8_t> compressed(kSeg + kSeg / 8 + 1024);
    std::vector<uint8_t> out(kSeg);
    for (auto _ : state) {
        std::FILE* source = std::fopen(file.c_str(), "rb");
        std::FILE* sink = std::fopen(target.File("big.bin").c_str(), "wb");
        for (size_t n; (n = std::fread(in.data(), 1, kSeg, source)) > 0;) {
            z_stream d{};
            deflateInit2(&d, 1, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
            d.next_in = in.data();
            d.avail_in = static_cast<uInt>(n);
            d.next_out = compressed.data();
            d.avail_out = static_cast<uInt>(compressed.size());
            deflate(&d, Z_SYNC_FLUSH);
            const size_t packed = compressed.size() - d.avail_out;
            deflateEnd(&d);
            z_stream i{};
            inflateInit2(&i, 14);
            i.next_in = compressed.data();
            i.avail_in = static_cast<uInt>(packed);
            i.next_out = out.data();
            i.avail_out = static_cast<uInt>(out.size());
            inflate(&i, Z_SYNC_FLUSH);
            const size_t unpacked = out.size() - i.avail_out;
            inflateEnd(&i);
            std::fwrite(out.data(), 1, unpacked, sink);
        }
        std::fclose(source);
        std::fclose(sink);
        state.PauseTiming();
        std::filesystem::remove(target.File("big.bin"));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(PullFileOverAJoinedPair)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawSegmentLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"PullFileOverAJoinedPair", "RawSegmentLoop"}});
}
