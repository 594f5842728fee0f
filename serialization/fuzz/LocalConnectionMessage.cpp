// Another process writes the message and the listener list of the shared
// area. Reading them must end on every input, stay inside the area and leave
// no message behind for this process's channel.
// Input: a selector byte, then
//   0: the whole message region, as it would lie in the area;
//   1: a transaction id, a fragment index and a complete flag, then the
//      bytes of the record that follow the sender (which the harness writes
//      with the name of a live channel) up to the end of the message;
//   2: the listener list.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FullLog.h"
#include "io/SharedMemory2.h"
#include "local_connection/Amf.h"
#include "local_connection/LocalConnection.h"
#include "local_connection/LocalConnectionLayer.h"

namespace {

constexpr uint32_t kSize = 65536;
constexpr auto kHere = sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION;
constexpr auto kThere = sl::CONNECTION_SETTINGS::GLOBAL_IPC_CONNECTION;

sl::CONNECTION_SETTINGS Target(const char* name, sl::CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE type)
{
    sl::CONNECTION_SETTINGS settings;
    settings.channel_access_type = type;
    settings.network_settings.target_address = name;
    return settings;
}

// A channel "fz" between two ends over one area, made once: the reader is
// the listener's end (mode 1 listeners are the channel of their peer).
struct Ends {
    Ends()
    {
        const std::string name = "hx_lc_fuzz_" + std::to_string(::getpid());
        created = hx::io::SharedMemory2::Create(name.c_str(), kSize, 6);
        opened = hx::io::SharedMemory2::Open(name.c_str(), kSize, 6);
        here = sl::LocalConnection::CreateOver(kHere, created, false);
        there = sl::LocalConnection::CreateOver(kThere, opened, false);
        listener.Listen(Target("fz", kThere), 1);
        there->RunPass();
        connector.Connect(Target("fz", kHere));
        here->RunPass();
        there->UpdateAMF3Emitter(true);
        sender = connector.GetChannelName().first;
        base = static_cast<unsigned char*>(opened->GetAddress());
        if (!there->HasChannel("fz", sender)) {
            __builtin_trap();
        }
    }

    hx::smart_ptr::Ptr<hx::io::SharedMemory2> created;
    hx::smart_ptr::Ptr<hx::io::SharedMemory2> opened;
    hx::smart_ptr::Ptr<sl::LocalConnection> here;
    hx::smart_ptr::Ptr<sl::LocalConnection> there;
    sl::LocalConnectionLayer listener;
    sl::LocalConnectionLayer connector;
    std::string sender;
    unsigned char* base = nullptr;
};

void Publish(unsigned char* base, uint32_t length)
{
    const uint32_t stamp = 1;
    std::memcpy(base + 8, &stamp, 4);
    std::memcpy(base + 12, &length, 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    static Ends ends;
    if (size < 1) {
        return 0;
    }
    const uint32_t region = kSize - sl::LocalConnection::kListenerRegionSize - sl::LocalConnection::kMessageOffset;
    unsigned char* const message = ends.base + sl::LocalConnection::kMessageOffset;
    switch (data[0] % 3) {
    case 0: {
        const auto n = static_cast<uint32_t>(std::min<size_t>(size - 1, region));
        std::memcpy(message, data + 1, n);
        Publish(ends.base, n);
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
        Publish(ends.base, static_cast<uint32_t>(cursor - message));
        break;
    }
    default: {
        unsigned char* const list = ends.base + kSize - sl::LocalConnection::kListenerRegionSize;
        const auto n = std::min<size_t>(size - 1, sl::LocalConnection::kListenerRegionSize);
        std::memcpy(list, data + 1, n);
        std::memset(list + n, 0, sl::LocalConnection::kListenerRegionSize - n);
        sl::LocalConnection::NameOffsets emitters;
        sl::LocalConnection::NameOffsets listeners;
        const int64_t end = ends.there->GetAMF_Emitters(emitters, listeners, false);
        if (end >= kSize) {
            __builtin_trap();
        }
        for (const auto& [name, offset] : listeners) {
            if (offset < kSize - sl::LocalConnection::kListenerRegionSize || offset >= kSize) {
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
