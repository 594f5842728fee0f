#pragma once

// What the loopback benchmarks of the socket layers share: a bottom layer
// with its locks that keeps a read posted and counts what arrives, the
// layer timer of one benchmark, and the anchor, plain TCP between two
// threads.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lockable.h"
#include "replication/SerialScatterGather.h"
#include "socket/SocketEventMultiplexer.h"
#include "stack/TransportStackPolicy.h"
#include "time/LayerTimer.h"

namespace sl::bench {

using Package = sl::LayerCallBacks::Package;

constexpr uint32_t kChunk = 65536;
constexpr uint32_t kBurst = 16 * kChunk;
constexpr uint32_t kPing = 64;

// One layer with its locks; it keeps one read of readSize posted and counts
// what arrives. With echo set it sends every package back.
template <class t_layer>
struct Endpoint {
    Endpoint()
    {
        layer.AssignLockRefs(&read, &write, &control);
        sl::LayerCallBacks up;
        up.mOnWriteFinish = [](hx::ErrorID, Package&, void*) {};
        up.mOnReadFinish = &ReadFinished;
        up.mReadFinishUser = this;
        up.mOnConnect = &Connected;
        up.mConnectUser = this;
        up.mOnListen = [](hx::ErrorID, const std::string&, void* self) {
            static_cast<Endpoint*>(self)->Signal([](Endpoint& e) { e.listening = true; });
        };
        up.mListenUser = this;
        up.mOnClose = [](hx::ErrorID, void*) {};
        layer.ConnectCallBacks(up);
    }

    static void Connected(hx::ErrorID error, void* self)
    {
        static_cast<Endpoint*>(self)->Signal([error](Endpoint& e) {
            e.connected = error == hx::NoError;
            e.failed = error != hx::NoError;
        });
    }
    static void ReadFinished(hx::ErrorID error, Package& package, void* self)
    {
        auto& e = *static_cast<Endpoint*>(self);
        if (error != hx::NoError) {
            return;
        }
        const uint32_t size = package->size();
        if (e.echo) {
            e.layer.Write(package);
        }
        sl::SerialScatterGather unused;
        e.layer.Read(e.readSize, unused, nullptr);
        e.Signal([size](Endpoint& endpoint) { endpoint.received += size; });
    }
    template <class F>
    void Signal(F change)
    {
        std::lock_guard<std::mutex> guard(mutex);
        change(*this);
        changed.notify_all();
    }
    // False when the condition did not come true within 30 s.
    template <class F>
    bool WaitFor(F condition)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return condition(*this); });
    }

    hx::threading::Lockable read;
    hx::threading::Lockable write;
    hx::threading::Lockable control;
    t_layer layer;
    std::mutex mutex;
    std::condition_variable changed;
    bool listening = false;
    bool connected = false;
    bool failed = false;
    uint64_t received = 0;
    uint32_t readSize = kChunk;
    bool echo = false;
};

// The layer timer of one benchmark; it goes once the layers have left the
// multiplexer.
class TimerScope {
public:
    explicit TimerScope(unsigned ms) : mTimer(std::make_unique<hx::LayerTimer>(ms)) {}
    ~TimerScope()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!sl::SocketEventMultiplexer::GetDynamicSingletonPtr()->IsIdle() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::unique_ptr<hx::LayerTimer> mTimer;
};

Package MakePackage(uint32_t size)
{
    Package package(new sl::SerialScatterGather());
    const std::vector<uint8_t> bytes(size, 0x5A);
    package->WriteBytes(bytes.data(), size);
    return package;
}

// Plain TCP between two threads; small: small fixed buffer sizes instead of
// the system's.
struct PlainPair {
    explicit PlainPair(bool small)
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        Configure(client, small);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        server = ::accept(listener, nullptr, nullptr);
        Configure(server, small);
        ::close(listener);
    }
    ~PlainPair()
    {
        ::close(client);
        ::close(server);
    }
    static void Configure(int socket, bool small)
    {
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        if (small) {
            const int send = 5192;
            const int receive = 8192;
            ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &send, sizeof(send));
            ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receive, sizeof(receive));
        }
    }
    // Until size bytes are in, the end of the stream, or stop (checked when
    // a receive time-out wakes the call).
    static bool ReceiveAll(int socket, uint8_t* buffer, size_t size, const std::atomic<bool>* stop = nullptr)
    {
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::recv(socket, buffer + done, size - done, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR) && stop && !stop->load()) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    int client = -1;
    int server = -1;
};

void PlainStream(benchmark::State& state, bool small)
{
    PlainPair pair(small);
    std::thread reader([&] {
        std::vector<uint8_t> buffer(kChunk);
        while (PlainPair::ReceiveAll(pair.server, buffer.data(), buffer.size())) {
            ::send(pair.server, buffer.data(), 1, 0);  // one byte per chunk: the chunk is in
        }
    });
    const std::vector<uint8_t> chunk(kChunk, 0x5A);
    uint8_t acks[kBurst / kChunk];
    uint64_t sent = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBurst / kChunk; ++i) {
            ::send(pair.client, chunk.data(), chunk.size(), 0);
        }
        PlainPair::ReceiveAll(pair.client, acks, sizeof(acks));
        sent += kBurst;
    }
    ::shutdown(pair.client, SHUT_WR);
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}

// Incompressible bytes, the same for a seed.
inline std::string RandomBytes(size_t n, uint64_t seed)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        bytes[i] = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Plain TCP between two threads, the volume of each iteration sent in
// chunks of chunk bytes; the reader answers one byte once the volume is in.
inline void PlainVolume(benchmark::State& state, uint32_t chunk, uint64_t volume)
{
    PlainPair pair(false);
    std::thread reader([&] {
        std::vector<uint8_t> buffer(1 << 20);
        for (;;) {
            for (uint64_t done = 0; done < volume;) {
                const ssize_t n = ::recv(pair.server, buffer.data(), std::min<uint64_t>(buffer.size(), volume - done), 0);
                if (n <= 0) {
                    return;
                }
                done += static_cast<uint64_t>(n);
            }
            ::send(pair.server, buffer.data(), 1, 0);
        }
    });
    const std::string bytes = RandomBytes(chunk, 3);
    for (auto _ : state) {
        for (uint64_t sent = 0; sent < volume; sent += chunk) {
            ::send(pair.client, bytes.data(), chunk, 0);
        }
        uint8_t ack = 0;
        PlainPair::ReceiveAll(pair.client, &ack, 1);
    }
    ::shutdown(pair.client, SHUT_WR);
    reader.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * volume));
}

void PlainRoundTrip(benchmark::State& state, bool small)
{
    PlainPair pair(small);
    std::thread echo([&] {
        uint8_t buffer[kPing];
        while (PlainPair::ReceiveAll(pair.server, buffer, sizeof(buffer))) {
            ::send(pair.server, buffer, sizeof(buffer), 0);
        }
    });
    uint8_t buffer[kPing] = {};
    for (auto _ : state) {
        ::send(pair.client, buffer, sizeof(buffer), 0);
        PlainPair::ReceiveAll(pair.client, buffer, sizeof(buffer));
    }
    ::shutdown(pair.client, SHUT_WR);
    echo.join();
}

}  // namespace sl::bench
