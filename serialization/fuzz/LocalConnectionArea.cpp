// Another process writes the header of the shared area as well as its
// message: the time stamp and the length may say anything. Reading must
// stay inside the message region whatever the length says, take or discard
// a message for this process's channel and leave no state behind that
// changes how the next message is read.
// Input: the time stamp and the length, 4 bytes each in host order, then
// the bytes of the message region.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FullLog.h"
#include "LocalConnectionFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    // A clock that stands still: no message grows stale between inputs.
    static sl::fuzz::Ends ends("hx_lc_area_fuzz_", [] { return uint64_t{0}; });
    if (size < 8) {
        return 0;
    }
    constexpr uint32_t kRegion =
        sl::fuzz::kAreaSize - sl::LocalConnection::kListenerRegionSize - sl::LocalConnection::kMessageOffset;
    unsigned char* const message = ends.base + sl::LocalConnection::kMessageOffset;
    unsigned char* const list = message + kRegion;
    std::string listBefore(reinterpret_cast<const char*>(list), 64);
    const auto n = static_cast<uint32_t>(std::min<size_t>(size - 8, kRegion));
    std::memset(message, 0, kRegion);
    std::memcpy(message, data + 8, n);
    uint32_t stamp = 0;
    uint32_t length = 0;
    std::memcpy(&stamp, data, 4);
    std::memcpy(&length, data + 4, 4);
    sl::fuzz::Publish(ends.base, stamp, length);

    ends.there->ReadFromSharedMem();
    uint32_t left = 0;
    std::memcpy(&left, ends.base + 12, 4);
    // A length beyond the region is refused at once.
    if (stamp != 0 && length > kRegion && left != 0) {
        __builtin_trap();
    }
    // An unknown sender waits one pass, then the message goes.
    ends.there->ReadFromSharedMem();
    // The list is this process's to change, and it changed nothing in it.
    if (std::memcmp(listBefore.data(), list, listBefore.size()) != 0) {
        __builtin_trap();
    }
    // Whatever is left goes, and an empty area ends the stale-message watch.
    sl::fuzz::Publish(ends.base, 0, 0);
    ends.there->ReadFromSharedMem();
    ends.there->ReadFromSharedMem();
    return 0;
}
