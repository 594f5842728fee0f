// Metafiles arrive from peers as a length and that many bytes. Reading must
// stay inside the buffer, allocate no more than the buffer holds, and either
// take one whole form or change nothing; what it takes must go out unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FullLog.h"
#include "graphic/Emf.h"
#include "mem/MemoryAtomList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const hx::LogSink quiet = hx::SetLogSink([](int, const std::string&) {});
    (void)quiet;
    // two atoms, so that reads cross a window boundary
    const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    hx::mem::MemoryAtomList buf;
    hx::mem::MemoryAtomList second;
    buf.push_back(data, static_cast<uint32_t>(cut));
    second.push_back(data + cut, static_cast<uint32_t>(size - cut));
    buf.push_back(second);

    hx::Emf holder;
    const uint32_t before = buf.size();
    if (holder.Deserialize(buf) != hx::NoError) {
        if (buf.size() != before || holder.Length() != 0) {
            __builtin_trap();
        }
        return 0;
    }
    if (before - buf.size() != 4 + holder.Length()) {
        __builtin_trap();
    }
    hx::mem::MemoryAtomList out;
    holder.Serialize(out);
    std::vector<uint8_t> written(out.size());
    out.copy(written.data());
    if (written.size() != before - buf.size() ||
        !std::equal(written.begin(), written.end(), reinterpret_cast<const uint8_t*>(data))) {
        __builtin_trap();
    }
    return 0;
}
