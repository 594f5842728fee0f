// Palette-layer and true-colour tiles arrive from the sharing peer. The
// first byte picks the kind; reading must stay inside the buffer, take a
// whole tile or change nothing, and give a tile that writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FullLog.h"
#include "FuzzInput.h"
#include "bitmap_compression/MicroTile.h"
#include "bitmap_compression/PaletteBasedTile.h"
#include "bitmap_compression/TrueColorTile.h"
#include "mem/MemoryAtomList.h"

using namespace service_layer::bmp_processing;

namespace {

std::vector<uint8_t> Bytes(const hx::mem::MemoryAtomList& list)
{
    std::vector<uint8_t> out(list.size());
    list.copy(out.data());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    static const std::vector<uint32_t> palette = [] {
        std::vector<uint32_t> p(255);
        for (uint32_t i = 0; i < p.size(); ++i) {
            p[i] = 0x00010203u * i;
        }
        return p;
    }();
    if (size == 0) {
        return 0;
    }
    const int group = data[0] % 5;  // groups 0-4
    ++data;
    --size;
    hx::mem::MemoryAtomList in = service_layer::fuzz::TwoPieces(data, size);

    TilePtr tile(MicroTile::Create(group));
    hx::mem::MemoryAtomList before;
    hx::mem::MemoryAtomList out;
    hx::ErrorID result;
    if (group == TRUE_COLOR_GROUP) {
        auto& trueColour = static_cast<TrueColorTile&>(*tile);
        trueColour.Serialize(before);
        result = trueColour.Deserialize(in);
        trueColour.Serialize(out);
    } else {
        auto& paletteTile = static_cast<PaletteBasedTile&>(*tile);
        paletteTile.Serialize(before);
        result = paletteTile.Deserialize(in, palette);
        paletteTile.Serialize(out);
        std::vector<uint32_t> table(255, 0);
        if (paletteTile.ExportColorTable(table) > 254) {
            __builtin_trap();
        }
    }
    if (result != hx::NoError) {
        if (in.size() != size || Bytes(out) != Bytes(before)) {
            __builtin_trap();
        }
        return 0;
    }
    const std::vector<uint8_t> taken(data, data + (size - in.size()));
    if (Bytes(out) != taken) {
        __builtin_trap();
    }
    return 0;
}
