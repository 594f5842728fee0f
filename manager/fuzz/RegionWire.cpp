// Rectangle lists arrive from peers in the compact group form. Reading must
// stay inside the buffer, end on every input, and either take a whole form
// or change nothing; what it takes must come back unchanged, as a list and
// as a region.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FullLog.h"
#include "graphic/Rectlist.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace {

// Two atoms, cut where the first byte says, so that reads cross atoms.
hx::mem::MemoryAtomList BufferOf(const uint8_t* data, size_t size)
{
    const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    hx::mem::MemoryAtomList buf;
    hx::mem::MemoryAtomList second;
    buf.push_back(data, static_cast<uint32_t>(cut));
    second.push_back(data + cut, static_cast<uint32_t>(size - cut));
    buf.push_back(second);
    return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;

    hx::mem::MemoryAtomList buf = BufferOf(data, size);
    const hx::Rect marker(1, 2, 3, 4);
    hx::Rectlist list;
    list.push_back(marker);
    if (list.Deserialize(buf) != hx::NoError) {
        if (buf.size() != size || list.size() != 1 || list.front() != marker) {
            __builtin_trap();
        }
        return 0;
    }
    if (list.front() != marker || buf.size() > size) {
        __builtin_trap();
    }
    list.erase(list.begin());
    for (const hx::Rect& r : list) {
        if (r.left < -32768 || r.right > 32767 || r.top < -32768 || r.bottom > 32767) {
            __builtin_trap();
        }
    }

    // Written again as it is, empty and inverted rectangles included, every
    // rectangle reads back in place; an empty one stays empty.
    hx::mem::MemoryAtomList again;
    list.Serialize(again);
    hx::Rectlist echo;
    if (echo.Deserialize(again) != hx::NoError || again.size() != 0 || echo.size() != list.size()) {
        __builtin_trap();
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].IsEmpty() ? !echo[i].IsEmpty() : echo[i] != list[i]) {
            __builtin_trap();
        }
    }

    const hx::Region region(list);
    hx::Rectlist out;
    region.GetRegionData(out, true, true, 0);
    hx::mem::MemoryAtomList wire;
    out.Serialize(wire);
    hx::Rectlist back;
    if (back.Deserialize(wire) != hx::NoError || wire.size() != 0 || !hx::Region(back).Equals(region)) {
        __builtin_trap();
    }
    return 0;
}
