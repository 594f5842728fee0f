// Clipboard sharing of an 8 MiB content: offering it (reading the pasteboard
// stand-in and deflating once) against raw zlib with the same parameters on
// the same bytes, and a whole pull over a joined pair of clients (offer,
// 64 segments, inflate and paste) against one deflate plus one inflate.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../tests/clipboard/ClipboardTestPeers.h"
#include "../tests/filetransfer/FileTransferTestSupport.h"
#include "BenchRatio.h"
#include "runloop/EventQueue.h"
#include "appkit/Pasteboard.h"

namespace {

using service_layer::test::Deflate;
using service_layer::test::kClipboardName;
using service_layer::test::kText;
using service_layer::test::Participant;

constexpr size_t kContentSize = 8u << 20;

// Text-like bytes: words from a small vocabulary, so that deflate has work
// of both kinds, matches and literals.
const std::vector<uint8_t>& Content()
{
    static const std::vector<uint8_t> content = [] {
        std::mt19937 rng(7);
        const char* words[] = {"clipboard ", "segment ", "pull ", "offer ", "zlib ", "pasteboard ", "\n", "42 "};
        std::vector<uint8_t> bytes;
        bytes.reserve(kContentSize);
        while (bytes.size() < kContentSize) {
            const char* word = words[rng() % 8];
            for (const char* c = word; *c && bytes.size() < kContentSize; ++c) {
                bytes.push_back(static_cast<uint8_t>(*c ^ (rng() % 16 == 0 ? 0x20 : 0)));
            }
        }
        return bytes;
    }();
    return content;
}

void PutContentOnThePasteboard()
{
    platform::pasteboard::WriteAsOtherProgram(kClipboardName, {{{kText, Content()}}});
}

void OfferClipboard(benchmark::State& state)
{
    platform::pasteboard::Reset();
    PutContentOnThePasteboard();
    Participant owner(1);
    for (auto _ : state) {
        const varno::Handle block = owner->CacheAndLinkCurrentClipboard();
        owner->UnlinkClipboard(block);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContentSize));
}

void RawZlibOffer(benchmark::State& state)
{
    const std::vector<uint8_t>& content = Content();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Deflate(content).data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContentSize));
}

void PullOverAJoinedPair(benchmark::State& state)
{
    platform::pasteboard::Reset();
    Participant owner(1);
    Participant requester(2);
    owner->ConnectSink(owner->GetPort(), *requester);
    requester->ConnectSink(requester->GetPort(), *owner);
    // Each paste leaves the same content for the next offer to read.
    PutContentOnThePasteboard();
    for (auto _ : state) {
        const varno::Handle block = owner->CacheAndLinkCurrentClipboard();
        requester->RequestSharedClipboard(block);
        if (requester->UseClipboard(block) != hx::NoError) {
            state.SkipWithError("the pull did not complete");
            break;
        }
        owner->UnlinkClipboard(block);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContentSize));
    owner->DisconnectAll(owner->GetPort());
    requester->DisconnectAll(requester->GetPort());
}

void RawZlibDeflateAndInflate(benchmark::State& state)
{
    const std::vector<uint8_t>& content = Content();
    std::vector<uint8_t> out(kContentSize);
    for (auto _ : state) {
        std::vector<uint8_t> compressed = Deflate(content);
        z_stream z{};
        inflateInit2(&z, 14);
        z.next_in = compressed.data();
        z.avail_in = static_cast<uInt>(compressed.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_SYNC_FLUSH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kContentSize));
}

BENCHMARK(OfferClipboard)->Unit(benchmark::kMillisecond);
BENCHMARK(RawZlibOffer)->Unit(benchmark::kMillisecond);
BENCHMARK(PullOverAJoinedPair)->Unit(benchmark::kMillisecond);
BENCHMARK(RawZlibDeflateAndInflate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    const int result = hx::bench::RunWithRatios(
        argc, argv, {{"OfferClipboard", "RawZlibOffer"}, {"PullOverAJoinedPair", "RawZlibDeflateAndInflate"}});
    platform::EventQueue::Main().RunUntilIdle();
    return result;
}
