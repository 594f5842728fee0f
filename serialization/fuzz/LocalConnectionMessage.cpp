// Another process writes the message and the listener list of the shared
// area. Reading them must end on every input, stay inside the area and leave
// no message behind for this process's channel.
// Input: a selector byte, then
//   0: the whole message region, as it would lie in the area;
//   1: a transaction id, a fragment index and a complete flag, then the
//      bytes of the record that follow the sender (which the harness writes
//      with the name of a live channel) up to the end of the message;
//   2: the listener list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FullLog.h"
#include "LocalConnectionFuzz.h"
#include "local_connection/Amf.h"

using sl::fuzz::kAreaSize;
using sl::fuzz::Publish;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    static sl::fuzz::Ends ends("hx_lc_fuzz_");
    if (size < 1) {
        return 0;
    }
    const uint32_t region = kAreaSize - sl::LocalConnection::kListenerRegionSize - sl::LocalConnection::kMessageOffset;
    unsigned char* const message = ends.base + sl::LocalConnection::kMessageOffset;
    switch (data[0] % 3) {
    case 0: {
        const auto n = static_cast<uint32_t>(std::min<size_t>(size - 1, region));
        std::memcpy(message, data + 1, n);
        Publish(ends.base, 1, n);
        break;
    }
    case 1: {
        if (size < 4 || size - 4 > region - 512) {
            return 0;
        }
        unsigned char* cursor = message;
        flash::WriteAMF0String(cursor, "fz");
        flash::WriteAMF0String(cursor, "localhost");
        const unsigned char flags[] = {0x01, 0xFF, 0x01, 0x00};
        flash::WriteAMFData(cursor, flags, sizeof flags);
        for (const double number : {3.0, 9.0, 3.0}) {
            flash::WriteAMF0Number(cursor, number);
        }
        flash::WriteAMF0String(cursor, sl::LocalConnection::kMethodName);
        *cursor++ = 0x0C;
        unsigned char* placeholder = cursor;
        flash::WriteFixAMF3ArrayLen(cursor, 0, false);
        unsigned char* const records = cursor;
        flash::WriteAMF3Integer(cursor, data[1]);
        flash::WriteAMF3Integer(cursor, 0);
        flash::WriteAMF3Integer(cursor, data[2] % 4);
        flash::WriteAMF3Integer(cursor, data[3] % 2);
        flash::WriteAMF3String(cursor, ends.sender);
        flash::WriteAMFData(cursor, data + 4, static_cast<unsigned>(size - 4));
        flash::WriteFixAMF3ArrayLen(placeholder, static_cast<unsigned>(cursor - records), false);
        Publish(ends.base, 1, static_cast<uint32_t>(cursor - message));
        break;
    }
    default: {
        unsigned char* const list = ends.base + kAreaSize - sl::LocalConnection::kListenerRegionSize;
        const auto n = std::min<size_t>(size - 1, sl::LocalConnection::kListenerRegionSize);
        std::memcpy(list, data + 1, n);
        std::memset(list + n, 0, sl::LocalConnection::kListenerRegionSize - n);
        sl::LocalConnection::NameOffsets emitters;
        sl::LocalConnection::NameOffsets listeners;
        const int64_t end = ends.there->GetAMF_Emitters(emitters, listeners, false);
        if (end >= kAreaSize) {
            __builtin_trap();
        }
        for (const auto& [name, offset] : listeners) {
            if (offset < kAreaSize - sl::LocalConnection::kListenerRegionSize || offset >= kAreaSize) {
                __builtin_trap();
            }
        }
        std::memset(list, 0, sl::LocalConnection::kListenerRegionSize);
        return 0;
    }
    }
    ends.there->ReadFromSharedMem();
    // A message for this process's channel is taken or discarded at once;
    // one from an unknown sender waits one pass.
    ends.there->ReadFromSharedMem();
    const auto* fields = ends.base;
    uint32_t length = 0;
    std::memcpy(&length, fields + 12, 4);
    if (data[0] % 3 == 1 && length != 0) {
        __builtin_trap();
    }
    std::memset(ends.base + 8, 0, 8);
    return 0;
}
