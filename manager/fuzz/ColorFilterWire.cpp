// Colour filters arrive from peers. Reading must stay inside the buffer and
// either take a whole form or change nothing; a filter read writes itself
// back to an equal filter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FullLog.h"
#include "graphic/ColorFilter.h"
#include "mem/MemoryAtomList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;

    hx::mem::MemoryAtomList buf;
    const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    hx::mem::MemoryAtomList second;
    buf.push_back(data, static_cast<uint32_t>(cut));
    second.push_back(data + cut, static_cast<uint32_t>(size - cut));
    buf.push_back(second);

    const hx::ColorFilter original(7, 0.5f, -3, 1.0f, 0, 2.0f, 1, 1.0f);
    hx::ColorFilter f = original;
    if (f.Read(buf) != hx::NoError) {
        if (buf.size() != size || !f.Equals(original) || f.offset[0] != original.offset[0]) {
            __builtin_trap();
        }
        return 0;
    }
    if (size - buf.size() > hx::ColorFilter::kMaxWireSize) {
        __builtin_trap();
    }
    hx::mem::MemoryAtomList wire;
    f.Serialize(wire);
    hx::ColorFilter back;
    if (back.Read(wire) != hx::NoError || wire.size() != 0 || !back.Equals(f)) {
        __builtin_trap();
    }
    f.AssignCombination(back);
    return 0;
}
