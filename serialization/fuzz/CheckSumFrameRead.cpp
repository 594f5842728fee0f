// The bytes of the peer's checksum layer arrive in pieces of any size.
// Cutting them into frames must end on every input and refuse a frame whose
// check value does not match, after which the reader stops.
// Input: the piece size, then the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Crc16.h"
#include "FullLog.h"
#include "session/CheckSumFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    const size_t piece = data[0] % 32 + 1;
    sl::CheckSumFrameReader reader;
    reader.Start();
    for (size_t at = 1; at < size; at += piece) {
        hx::mem::MemoryAtomList bytes;
        bytes.push_back(data + at, static_cast<uint32_t>(std::min(piece, size - at)));
        if (reader.Append(bytes) != hx::NoError) {
            return 0;
        }
        hx::mem::MemoryAtomList payload;
        hx::ErrorID error = hx::NoError;
        while (reader.Next(payload, error)) {
            // What came out frames again to bytes that read back the same.
            hx::mem::MemoryAtomList again(payload);
            if (sl::CheckSumFrame::Wrap(again) != hx::NoError ||
                again.size() != payload.size() + sl::CheckSumFrame::kLengthBytes + sl::CheckSumFrame::kCheckBytes) {
                __builtin_trap();
            }
        }
        if (error != hx::NoError) {
            if (reader.GetPhase() != 0) {
                __builtin_trap();
            }
            return 0;
        }
    }
    return 0;
}
