#pragma once

// The two ends of a local channel over one area, for the fuzz targets that
// play the other process writing into it.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "io/SharedMemory2.h"
#include "local_connection/LocalConnection.h"
#include "local_connection/LocalConnectionLayer.h"

namespace sl::fuzz {

constexpr uint32_t kAreaSize = 65536;
constexpr auto kHere = CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION;
constexpr auto kThere = CONNECTION_SETTINGS::GLOBAL_IPC_CONNECTION;

inline CONNECTION_SETTINGS Target(const char* name, CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE type)
{
    CONNECTION_SETTINGS settings;
    settings.channel_access_type = type;
    settings.network_settings.target_address = name;
    return settings;
}

// A channel "fz" between two ends over one area, made once: the reader is
// the listener's end (mode 1 listeners are the channel of their peer).
struct Ends {
    explicit Ends(const char* stem, LocalConnection::Clock clock = {})
    {
        const std::string name = stem + std::to_string(::getpid());
        created = hx::io::SharedMemory2::Create(name.c_str(), kAreaSize, 6);
        opened = hx::io::SharedMemory2::Open(name.c_str(), kAreaSize, 6);
        here = LocalConnection::CreateOver(kHere, created, false, clock);
        there = LocalConnection::CreateOver(kThere, opened, false, clock);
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
    hx::smart_ptr::Ptr<LocalConnection> here;
    hx::smart_ptr::Ptr<LocalConnection> there;
    LocalConnectionLayer listener;
    LocalConnectionLayer connector;
    std::string sender;
    unsigned char* base = nullptr;
};

// Writes the fields that say a message of length bytes is present.
inline void Publish(unsigned char* base, uint32_t stamp, uint32_t length)
{
    std::memcpy(base + 8, &stamp, 4);
    std::memcpy(base + 12, &length, 4);
}

}  // namespace sl::fuzz
