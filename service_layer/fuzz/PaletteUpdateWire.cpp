// Palette updates arrive from the sharing peer. Reading must stay inside the
// buffer and either take one whole form or change nothing; what it reads
// writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FullLog.h"
#include "FuzzInput.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "mem/MemoryAtomList.h"

using service_layer::bmp_processing::PaletteUpdate;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;

    hx::mem::MemoryAtomList in = service_layer::fuzz::TwoPieces(data, size);

    PaletteUpdate update;
    update.mDenseEntries[3] = 0x42;
    update.mMoves.emplace_back(1, 2);
    const PaletteUpdate before = update;
    if (update.Deserialize(in) != hx::NoError) {
        if (in.size() != size || !(update == before)) {
            __builtin_trap();
        }
        return 0;
    }
    const size_t used = size - in.size();
    if (used > PaletteUpdate::kMaxWireSize) {
        __builtin_trap();
    }
    for (const auto* map : {&update.mSparseEntries, &update.mDenseEntries}) {
        if (map->size() > PaletteUpdate::kMaxEntries || (!map->empty() && map->rbegin()->first > PaletteUpdate::kMaxIndex)) {
            __builtin_trap();
        }
    }
    // Repeated indices collapse, so only the content is compared.
    hx::mem::MemoryAtomList wire;
    update.Serialize(wire);
    PaletteUpdate back;
    if (back.Deserialize(wire) != hx::NoError || wire.size() != 0 || !(back == update)) {
        __builtin_trap();
    }
    return 0;
}
