// AMF values come from another process through the shared area. Every
// reader must stay inside its input, leave the cursor where it was when it
// refuses, and what it read must write back to the bytes it consumed
// wherever the writer's form can express it.
// Input: a selector byte, then the bytes to read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "local_connection/Amf.h"

namespace {

void Check(bool ok, const unsigned char* start, const unsigned char* cursor, const unsigned char* end)
{
    if (ok ? (cursor <= start || cursor > end) : cursor != start) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // A copy of its own size, so that a read past the end is seen.
    const std::vector<unsigned char> input(data + 1, data + size);
    const unsigned char* const start = input.data();
    const unsigned char* const end = start + input.size();
    const unsigned char* cursor = start;
    std::string text;
    switch (data[0] % 8) {
    case 0: {
        double value = 0;
        const bool ok = flash::ReadAMF0Number(cursor, end, value);
        Check(ok, start, cursor, end);
        if (ok) {
            unsigned char again[9];
            unsigned char* out = again;
            flash::WriteAMF0Number(out, value);
            if (std::memcmp(again + 1, start + 1, 8) != 0) {
                __builtin_trap();
            }
        }
        break;
    }
    case 1: {
        const bool ok = flash::ReadAMF0String(cursor, end, text);
        Check(ok, start, cursor, end);
        if (ok && static_cast<size_t>(cursor - start) != text.size() + 3) {
            __builtin_trap();
        }
        break;
    }
    case 2:
        {
            const bool ok = flash::ReadAMF0LongString(cursor, end, text);
            Check(ok, start, cursor, end);
        }
        break;
    case 3: {
        uint32_t value = 0;
        {
            const bool ok = flash::ReadAMF3Integer(cursor, end, value);
            Check(ok, start, cursor, end);
        }
        break;
    }
    case 4: {
        const bool ok = flash::ReadAMF3String(cursor, end, text);
        Check(ok, start, cursor, end);
        if (ok && text.size() < (1u << 20)) {
            std::vector<unsigned char> again(flash::AMF3StringSize(text));
            unsigned char* out = again.data();
            flash::WriteAMF3String(out, text);
            std::string back;
            const unsigned char* in = again.data();
            if (static_cast<size_t>(out - again.data()) != again.size() ||
                !flash::ReadAMF3String(in, out, back) || back != text) {
                __builtin_trap();
            }
        }
        break;
    }
    case 5: {
        hx::mem::MemoryAtomList list;
        const bool ok = flash::ReadAMF3ByteArray(list, cursor, end);
        Check(ok, start, cursor, end);
        if (!ok && list.size() != 0) {
            __builtin_trap();
        }
        break;
    }
    case 6: {
        std::pair<unsigned, bool> value;
        {
            const bool ok = flash::ReadAMF3ArrayLen(cursor, end, value);
            Check(ok, start, cursor, end);
        }
        break;
    }
    default: {
        hx::mem::MemoryAtomList list;
        {
            const bool ok = flash::ReadAMF3String(list, cursor, end);
            Check(ok, start, cursor, end);
        }
        break;
    }
    }
    return 0;
}
