// Serialised data arrives from peers and files: reading string forms and
// counted pieces off a buffer must refuse what is not there and leave the
// buffer sound and whole.
#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hx::SetLogSink(&Quiet);
    if (size == 0) {
        return 0;
    }
    // The first byte chooses where the bytes are cut into atoms.
    const size_t step = data[0] % 16 + 1;
    hx::mem::MemoryAtomList b;
    for (size_t at = 1; at < size; at += step) {
        hx::mem::MemoryAtomList piece;
        piece.push_back(data + at, static_cast<uint32_t>(std::min(step, size - at)));
        b.push_back(piece);
    }
    std::string expected(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (int round = 0; round < 64 && b.size() > 0; ++round) {
        uint32_t count = 0;
        if (!b.copy_front(&count, sizeof(count))) {
            count = b.size() + 1;
        }
        uint32_t before = b.size();
        bool ok = false;
        hx::mem::MemoryAtomList moved;
        std::string s;
        switch (count % 4) {
        case 0: ok = b.pop_front(s); Check(!ok || s.size() + 4 == before - b.size()); break;
        case 1: ok = b.pop_front(moved, count >> 2); Check(!ok || moved.size() == count >> 2); break;
        case 2: ok = b.pop_back(count >> 2); break;
        case 3: ok = b.pop_front(count >> 2); break;
        }
        Check(b.check_chain());
        if (!ok) {
            // A refused read changes nothing; the next round reads another way.
            Check(b.size() == before);
            std::string now(b.size(), '\0');
            b.copy(now.data());
            Check(now == expected.substr(expected.size() - before));
            if (!b.pop_front(1)) {
                break;
            }
            expected.erase(0, 1);
            continue;
        }
        uint32_t removed = before - b.size();
        if (count % 4 == 2) {
            expected.erase(expected.size() - removed);
        } else {
            expected.erase(0, removed);
        }
    }
    return 0;
}
