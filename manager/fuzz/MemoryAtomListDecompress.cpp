// Compressed messages arrive from peers with an announced length, or flushed
// with only a limit: inflating them must never read or write outside the
// buffers, never hang, never exceed the length, and on failure leave the
// compressed bytes as they were.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FullLog.h"
#include "mem/MemoryAtomList.h"

namespace {

void Quiet(int, const std::string&) {}

void Check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

std::string Bytes(const hx::mem::MemoryAtomList& b)
{
    std::string s(b.size(), '\0');
    b.copy(s.data());
    return s;
}

}  // namespace

// Input: announced length (4 bytes, little-endian), atom size (1 byte),
// then the compressed stream. When the announced length's top bit is set,
// two messages of that length follow: a 2-byte length of the first, then
// both. The messages are inflated once with the length and once, on a
// stream of their own, flushed with the length as the limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hx::SetLogSink(&Quiet);
    if (size < 5) {
        return 0;
    }
    uint32_t announced;
    std::memcpy(&announced, data, 4);
    const size_t step = data[4] % 64 + 1;
    const bool twoMessages = announced & 0x80000000u;
    // Keeps each run quick; the length check itself is tested separately.
    announced &= 0xFFFFF;
    const uint8_t* body = data + 5;
    size_t bodySize = size - 5;
    size_t firstSize = bodySize;
    if (twoMessages) {
        if (bodySize < 2) {
            return 0;
        }
        firstSize = static_cast<size_t>(body[0] | body[1] << 8) % (bodySize - 1);
        body += 2;
        bodySize -= 2;
    }

    for (const bool flushed : {false, true}) {
        z_stream z{};
        if (inflateInit2(&z, 14) != Z_OK) {
            return 0;
        }
        auto run = [&](const uint8_t* bytes, size_t n) {
            hx::mem::MemoryAtomList b;
            for (size_t at = 0; at < n; at += step) {
                hx::mem::MemoryAtomList piece;
                piece.push_back(bytes + at, static_cast<uint32_t>(std::min(step, n - at)));
                b.push_back(piece);
            }
            std::string before = Bytes(b);
            int result = flushed ? b.decompress_flushed(&z, announced) : b.decompress(&z, announced);
            Check(b.check_chain());
            if (result == 0) {
                Check(flushed ? b.size() <= announced : b.size() == announced);
            } else {
                Check(Bytes(b) == before);
            }
            return result;
        };
        if (run(body, firstSize) == 0 && twoMessages) {
            run(body + firstSize, bodySize - firstSize);
        }
        inflateEnd(&z);
    }
    return 0;
}
