// A metafile tile with a 64 KiB metafile written and read back, against
// raw zlib deflating its inner record on a fresh level-1 stream (window
// bits 14, memory level 7, sync flush) and inflating it on a fresh stream:
// what the tile's record building, package and shared compressor add.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "BenchRatio.h"
#include "applicationsharing/EmfTile.h"
#include "graphic/Emf.h"
#include "mem/MemoryAtomList.h"
#include "replication/SerialArgument.h"
#include "replication/SerialScatterGather.h"

namespace {

constexpr uint32_t kMetafileBytes = 64 << 10;

// Metafile-like bytes: records of a few kinds with varying coordinates.
std::vector<uint8_t> MetafileBytes()
{
    std::vector<uint8_t> bytes(kMetafileBytes);
    uint32_t state = 12345;
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = i % 16 < 8 ? static_cast<uint8_t>(i / 16) : static_cast<uint8_t>((state >> 24) % 13);
    }
    return bytes;
}

service_layer::EmfTile MakeTile()
{
    const std::vector<uint8_t> bytes = MetafileBytes();
    hx::mem::MemoryAtomList wire;
    const uint8_t length[4] = {0, 0, 1, 0};
    wire.push_back(length, 4);
    wire.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    service_layer::EmfTile tile;
    tile.mPlacement.bottomRight.Set(hx::RelativeCorner::Right, 0, 0, hx::RelativeCorner::Bottom, 0, 0);
    tile.mFlag = true;
    tile.mEmf = hx::smart_ptr::Ptr<hx::Emf>(new hx::Emf());
    tile.mEmf->Deserialize(wire);
    return tile;
}

void BM_EmfTileRoundTrip(benchmark::State& state)
{
    const service_layer::EmfTile tile = MakeTile();
    for (auto _ : state) {
        sl::SerialScatterGather package;
        tile.Serialize(package);
        service_layer::EmfTile read;
        read.Deserialize(package);
        benchmark::DoNotOptimize(read.mEmf->Length());
    }
}

void BM_ZlibRoundTrip(benchmark::State& state)
{
    const service_layer::EmfTile tile = MakeTile();
    sl::SerialScatterGather record;
    record << tile.mPlacement << tile.mAttribute << tile.mFlag;
    tile.mEmf->Serialize(record);
    std::vector<uint8_t> inner(record.size());
    record.copy(inner.data());
    std::vector<uint8_t> packed(deflateBound(nullptr, static_cast<uLong>(inner.size())) + 64);
    std::vector<uint8_t> unpacked(inner.size());
    for (auto _ : state) {
        z_stream deflater{};
        deflateInit2(&deflater, 1, Z_DEFLATED, 14, 7, Z_DEFAULT_STRATEGY);
        deflater.next_in = inner.data();
        deflater.avail_in = static_cast<uInt>(inner.size());
        deflater.next_out = packed.data();
        deflater.avail_out = static_cast<uInt>(packed.size());
        deflate(&deflater, Z_SYNC_FLUSH);
        const uInt length = static_cast<uInt>(packed.size()) - deflater.avail_out;
        deflateEnd(&deflater);
        z_stream inflater{};
        inflateInit2(&inflater, 14);
        inflater.next_in = packed.data();
        inflater.avail_in = length;
        inflater.next_out = unpacked.data();
        inflater.avail_out = static_cast<uInt>(unpacked.size());
        inflate(&inflater, Z_SYNC_FLUSH);
        inflateEnd(&inflater);
        benchmark::DoNotOptimize(unpacked.data());
    }
}

BENCHMARK(BM_EmfTileRoundTrip);
BENCHMARK(BM_ZlibRoundTrip);

}  // namespace

int main(int argc, char** argv)
{
    return hx::bench::RunWithRatios(argc, argv, {{"BM_EmfTileRoundTrip", "BM_ZlibRoundTrip"}});
}
