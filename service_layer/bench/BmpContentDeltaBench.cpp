// A 1920 x 1080 change of text and photos, already classified and with its
// true-colour tiles as JPEG tiles: SendDeltaBitmap to a replica connected to
// the sender, whose HandleRpcSetRegion inflates, decodes and merges each
// chunk, against the layered bitmap's own writer and reader of the same
// tiles with a raw zlib stream (level 4, window bits 14, memory level 7,
// sync flush) between them.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <vector>

#include "../tests/applicationsharing/BmpContentTestSupport.h"
#include "BenchRatio.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/LayeredBitmapEx.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "bitmap_compression/SortedPixelClouds.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "mem/BitArray.h"
#include "mem/MemoryAtomList.h"

namespace {

using Store = service_layer::test::ClientBmpStore;
using Sender = service_layer::test::BmpSender<Store>;
using Manager = Sender::Manager;
using Content = Sender::Content;
namespace bp = service_layer::bmp_processing;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The classified change: palette tiles and JPEG tiles with their rectangles.
struct Change {
    Change() : master(hx::Point(0, 0)), empty(hx::Point(0, 0))
    {
        hx::Bitmap frame(kWidth, kHeight, false, 0x00FFFFFF);
        for (int band = 0; band < 6; ++band) {
            const hx::Rect text(0, band * 180, 1100, band * 180 + 120);
            service_layer::test::FillText(frame, text, 0x102030u * static_cast<uint32_t>(band + 1), 0xF8F8F8,
                                          static_cast<uint32_t>(band));
        }
        service_layer::test::FillPhoto(frame, hx::Rect(1100, 0, kWidth, 720), 17, 4);
        service_layer::test::FillPhoto(frame, hx::Rect(300, 760, 1000, kHeight), 29, 4);
        bp::ClassifyTile classifier;
        bp::ClassifyTile::Result result;
        classifier.AnalyzeRects(master, result, nullptr, hx::Point(0, 0), hx::Point(0, 0), hx::Region(frame.Bounds()),
                                frame, empty, 0);
        master.TranscodeTrueColor2Jpeg(result[1].first, false);
        palette = master.GetAdaptivePalette()->mPaletteUpdate;
        rects[bp::PALETTE_LAYER] = result[0];
        rects[bp::DCT_LAYER] = result[1];
        const hx::Point size = master.GetSize();
        grid = hx::Rect(0, 0, size.x, size.y);
    }

    bp::LayeredBitmapEx master;
    bp::LayeredBitmapEx empty;
    bp::PaletteUpdate palette;
    std::array<bp::ClassifyTile::LayerResult, 4> rects{};
    hx::Rect grid;
};

const Change& TheChange()
{
    static const Change change;
    return change;
}

void BM_SendDeltaBitmapToAReplica(benchmark::State& state)
{
    const Change& change = TheChange();
    Manager receiver;
    Sender sender(hx::Rect(0, 0, kWidth, kHeight));
    sender.Connect(receiver);
    Content& content = *sender.mContent;
    // The change's palette, as the pass that classified it would send it.
    content.mContentBitmap.UpdatePalette(change.palette);
    content.mRpcUpdatePalette.Update(-1, change.palette);
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        content.mDeltaBitmap.Clone(change.master, change.grid);
        content.mDeltaRects = change.rects;
        state.ResumeTiming();
        bytes += content.SendDeltaBitmap(content.mDeltaRects.data(), false);
    }
    Content* replica = Sender::ReplicaOf(receiver);
    if (!replica || !replica->Compare(content)) {
        state.SkipWithError("the replica differs from the sender");
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SendDeltaBitmapToAReplica)->Unit(benchmark::kMillisecond);

// The layers' writer, deflate, inflate and the layers' reader, whole.
void BM_LayerStreamsThroughRawZlib(benchmark::State& state)
{
    const Change& change = TheChange();
    bp::LayeredBitmapEx source(hx::Point(0, 0));
    bp::LayeredBitmapEx target(hx::Point(0, 0));
    target.UpdatePalette(change.palette);
    z_stream deflater{};
    z_stream inflater{};
    deflateInit2(&deflater, 4, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
    inflateInit2(&inflater, 14);
    std::vector<uint8_t> plain;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> unpacked;
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        source.Clone(change.master, change.grid);
        state.ResumeTiming();
        hx::mem::MemoryAtomList paletteCodes;
        hx::mem::MemoryAtomList dctCodes;
        hx::mem::MemoryAtomList data;
        const hx::Region paletteRegion(change.rects[bp::PALETTE_LAYER].first);
        const hx::Region dctRegion(change.rects[bp::DCT_LAYER].first);
        source.Serialize(paletteCodes, data, bp::PALETTE_LAYER, paletteRegion, nullptr, false, nullptr, nullptr);
        source.Serialize(dctCodes, data, bp::DCT_LAYER, dctRegion, nullptr, false, nullptr, nullptr);
        plain.resize(data.size());
        data.copy(plain.data());
        packed.resize(deflateBound(&deflater, static_cast<uLong>(plain.size())) + 16);
        deflater.next_in = plain.data();
        deflater.avail_in = static_cast<uInt>(plain.size());
        deflater.next_out = packed.data();
        deflater.avail_out = static_cast<uInt>(packed.size());
        deflate(&deflater, Z_SYNC_FLUSH);
        const size_t packedSize = packed.size() - deflater.avail_out;
        unpacked.resize(plain.size());
        inflater.next_in = packed.data();
        inflater.avail_in = static_cast<uInt>(packedSize);
        inflater.next_out = unpacked.data();
        inflater.avail_out = static_cast<uInt>(unpacked.size());
        inflate(&inflater, Z_SYNC_FLUSH);
        hx::mem::MemoryAtomList received;
        received.push_back(unpacked.data(), static_cast<uint32_t>(unpacked.size()));
        bytes += static_cast<int64_t>(paletteCodes.size() + dctCodes.size() + packedSize);
        hx::BitArray marked;
        marked.Resize(hx::Point(change.grid.right, change.grid.bottom), false, nullptr);
        target.Deserialize(bp::PALETTE_LAYER, paletteRegion, false, paletteCodes, received, marked);
        target.Deserialize(bp::DCT_LAYER, dctRegion, false, dctCodes, received, marked);
        benchmark::DoNotOptimize(target.GetSize());
    }
    deflateEnd(&deflater);
    inflateEnd(&inflater);
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LayerStreamsThroughRawZlib)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_SendDeltaBitmapToAReplica", "BM_LayerStreamsThroughRawZlib"}});
}
