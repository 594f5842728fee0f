// Packages of the peer's multiplexer arrive one after the other on a level's
// stream. Taking each apart must end on every input, give at most the
// largest package, set a port of 14 bits, and leave a refused package as it
// was. Input: the level, then packages, each behind a 2-byte length.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FullLog.h"
#include "replication/SerialScatterGather.h"
#include "session/MuxFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    sl::MuxFrame frame;
    const sl::PriorityLevel level{data[0] % sl::kPriorityLevels};
    size_t at = 1;
    while (size - at >= 2) {
        const size_t n = data[at] | data[at + 1] << 8;
        at += 2;
        if (size - at < n) {
            return 0;
        }
        sl::SerialScatterGather package;
        package.WriteBytes(data + at, static_cast<uint32_t>(n));
        at += n;
        if (frame.Unframe(package, level) != hx::NoError) {
            if (package.size() != n) {
                __builtin_trap();
            }
            return 0;
        }
        if (package.size() > sl::MuxFrame::kMaxPackageBytes || package.mClassId > sl::MuxFrame::kPortMask) {
            __builtin_trap();
        }
    }
    return 0;
}
