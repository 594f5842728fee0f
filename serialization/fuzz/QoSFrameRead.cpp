// The bytes of the peer's QoS layer arrive in pieces of any size. Cutting
// them into frames must end on every input, give bodies of the length their
// header announced at levels 0 to 8, and stop at the first bad header.
// Input: the piece size, then the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FullLog.h"
#include "session/QoSFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    const size_t piece = data[0] % 32 + 1;
    sl::QoSFrameReader reader;
    reader.Start();
    for (size_t at = 1; at < size; at += piece) {
        hx::mem::MemoryAtomList bytes;
        bytes.push_back(data + at, static_cast<uint32_t>(std::min(piece, size - at)));
        if (reader.Append(bytes) != hx::NoError) {
            return 0;
        }
        sl::PriorityLevel level{};
        hx::mem::MemoryAtomList body;
        hx::ErrorID error = hx::NoError;
        while (reader.Next(level, body, error)) {
            if (level < 0 || level >= sl::kPriorityLevels || body.size() > sl::QoSFrameHeader::kMaxBodyBytes) {
                __builtin_trap();
            }
        }
        if (error != hx::NoError) {
            if (reader.GetPhase() != sl::QoSFrameReader::Idle) {
                __builtin_trap();
            }
            return 0;
        }
    }
    return 0;
}
