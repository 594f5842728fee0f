// Metafile tiles arrive from the sharing peer inside AddEmf. Reading must
// stay inside the package, take a whole tile or leave the tile as it was
// with the package marked bad, and a tile read must write a tile that reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FullLog.h"
#include "FuzzInput.h"
#include "applicationsharing/EmfTile.h"
#include "replication/SerialScatterGather.h"

namespace {

using service_layer::EmfTile;

bool Same(const EmfTile& a, const EmfTile& b)
{
    return a.mPlacement == b.mPlacement && a.mAttribute == b.mAttribute && a.mFlag == b.mFlag && a.mEmf &&
           b.mEmf && a.mEmf->Length() == b.mEmf->Length() &&
           std::string(reinterpret_cast<const char*>(a.mEmf->Data()), a.mEmf->Length()) ==
               std::string(reinterpret_cast<const char*>(b.mEmf->Data()), b.mEmf->Length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    sl::SerialScatterGather package;
    hx::mem::MemoryAtomList pieces = service_layer::fuzz::TwoPieces(data, size);
    package.push_back(pieces);
    EmfTile tile;
    tile.mAttribute = 0x5A;
    tile.Deserialize(package);
    if (package.size() > size) {
        __builtin_trap();
    }
    if (package.mError != hx::NoError) {
        if (tile.mAttribute != 0x5A || tile.mEmf) {
            __builtin_trap();
        }
        return 0;
    }
    if (!tile.mEmf) {
        __builtin_trap();
    }
    sl::SerialScatterGather again;
    tile.Serialize(again);
    EmfTile back;
    back.Deserialize(again);
    if (again.mError != hx::NoError || again.size() != 0 || !Same(tile, back)) {
        __builtin_trap();
    }
    return 0;
}
