#pragma once

// Tests of the direct socket layer against plain sockets on the loopback
// interface: a hand-ticked layer timer, layers with locks of their own and a
// recorder of what they notify, and small blocking or non-blocking helpers
// for the plain peer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "Lockable.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "ThreadTestSupport.h"
#include "socket/SocketEventMultiplexer.h"
#include "socket/TcpIpDirectLayer_w_Select.h"
#include "stack/BottomStack.h"
#include "stack/StackTestSupport.h"
#include "time/LayerTimer.h"

namespace sl::test {

// A plain loopback socket, closed with its owner.
class PlainSocket {
public:
    PlainSocket() = default;
    explicit PlainSocket(int fd) : mFd(fd) {}
    ~PlainSocket() { Reset(); }
    PlainSocket(PlainSocket&& other) noexcept : mFd(other.mFd) { other.mFd = -1; }
    PlainSocket& operator=(PlainSocket&& other) noexcept
    {
        Reset();
        mFd = other.mFd;
        other.mFd = -1;
        return *this;
    }

    // A socket listening on 127.0.0.1 (port 0: one the system chooses).
    static PlainSocket Listening(uint16_t port = 0, int backlog = 16)
    {
        return ListeningOn(INADDR_LOOPBACK, port, backlog);
    }
    // The same on another loopback address (host order, 127.x.y.z).
    static PlainSocket ListeningOn(in_addr_t loopback, uint16_t port, int backlog = 16)
    {
        PlainSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int on = 1;
        ::setsockopt(socket.mFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address = Loopback(port);
        address.sin_addr.s_addr = htonl(loopback);
        if (::bind(socket.mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(socket.mFd, backlog) != 0) {
            socket.Reset();
        }
        return socket;
    }
    static PlainSocket Connected(uint16_t port)
    {
        PlainSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = Loopback(port);
        if (::connect(socket.mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            socket.Reset();
        }
        return socket;
    }
    static sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    int fd() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    uint16_t Port() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    // Waits (bounded) for a connection.
    PlainSocket Accept() const
    {
        pollfd entry{mFd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(hx::test::kBoundMs)) != 1) {
            return PlainSocket();
        }
        return PlainSocket(::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC));
    }
    void SetNonBlocking() const { ::fcntl(mFd, F_SETFL, ::fcntl(mFd, F_GETFL) | O_NONBLOCK); }
    bool Send(const std::string& bytes) const
    {
        return ::send(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What has arrived, without waiting; "" also at the end of the stream.
    std::string Available() const
    {
        std::string bytes;
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::recv(mFd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }
    // Waits (bounded) for the peer's end of the stream; false when bytes or
    // nothing came instead.
    bool SeesEndOfStream() const
    {
        pollfd entry{mFd, POLLIN, 0};
        char byte = 0;
        return ::poll(&entry, 1, static_cast<int>(hx::test::kBoundMs)) == 1 && ::recv(mFd, &byte, 1, 0) == 0;
    }
    void Reset()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
        mFd = -1;
    }

private:
    int mFd = -1;
};

// What a layer notified, in order ("connect 0", "read 0 5", "listen 0 text").
class LayerProbe {
public:
    using Package = LayerCallBacks::Package;

    LayerCallBacks CallBacks()
    {
        LayerCallBacks up;
        up.mOnWriteFinish = &WriteFinished;
        up.mWriteFinishUser = this;
        up.mOnReadFinish = &ReadFinished;
        up.mReadFinishUser = this;
        up.mOnConnect = &Connected;
        up.mConnectUser = this;
        up.mOnListen = &Listened;
        up.mListenUser = this;
        up.mOnClose = &Closed;
        up.mCloseUser = this;
        up.mOnAccept = &Accepted;
        up.mAcceptUser = this;
        return up;
    }

    std::vector<std::string> Seen() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mSeen;
    }
    bool Saw(const std::string& what) const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return std::find(mSeen.begin(), mSeen.end(), what) != mSeen.end();
    }
    // The bytes of the packages read so far, in order.
    std::string Received() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mReceived;
    }
    std::vector<AcceptHandle> Handles() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mHandles;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mSeen.clear();
    }

    // Called inside the notification, on its thread, with its locks held.
    void SetOnEvent(std::function<void(const std::string&)> onEvent)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mOnEvent = std::move(onEvent);
    }

private:
    void Add(const std::string& what)
    {
        std::function<void(const std::string&)> onEvent;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mSeen.push_back(what);
            onEvent = mOnEvent;
        }
        if (onEvent) {
            onEvent(what);
        }
    }
    static LayerProbe& Of(void* user) { return *static_cast<LayerProbe*>(user); }
    static void WriteFinished(hx::ErrorID error, Package& package, void* user)
    {
        Of(user).Add("write " + std::to_string(error) + " " + std::to_string(package ? package->size() : 0));
    }
    static void ReadFinished(hx::ErrorID error, Package& package, void* user)
    {
        if (package) {
            std::string bytes(package->size(), '\0');
            package->copy(bytes.data());
            std::lock_guard<std::mutex> guard(Of(user).mMutex);
            Of(user).mReceived += bytes;
        }
        Of(user).Add("read " + std::to_string(error) + (package ? " " + std::to_string(package->size()) : " none"));
    }
    static void Connected(hx::ErrorID error, void* user) { Of(user).Add("connect " + std::to_string(error)); }
    static void Listened(hx::ErrorID error, const std::string& text, void* user)
    {
        Of(user).Add("listen " + std::to_string(error) + " " + text);
    }
    static void Closed(hx::ErrorID error, void* user) { Of(user).Add("close " + std::to_string(error)); }
    static void Accepted(hx::ErrorID error, AcceptHandle handle, void* user)
    {
        {
            std::lock_guard<std::mutex> guard(Of(user).mMutex);
            Of(user).mHandles.push_back(handle);
        }
        Of(user).Add("accept " + std::to_string(error) + " " + std::to_string(handle.mValue));
    }

    mutable std::mutex mMutex;
    std::function<void(const std::string&)> mOnEvent;  // under mMutex
    std::vector<std::string> mSeen;
    std::string mReceived;
    std::vector<AcceptHandle> mHandles;
};

// A bottom layer with the three locks a stack would give it, reporting to
// a probe.
template <class t_layer>
struct WithStackLocks {
    WithStackLocks()
    {
        layer.AssignLockRefs(&read, &write, &control);
        layer.ConnectCallBacks(probe.CallBacks());
    }

    hx::threading::Lockable read;
    hx::threading::Lockable write;
    hx::threading::Lockable control;
    LayerProbe probe;
    t_layer layer;
};
using LockedLayer = WithStackLocks<TcpIpDirectLayer_w_Select>;

class DirectLayerFixture : public ::testing::Test {
public:
    using Package = LayerCallBacks::Package;

    void SetUp() override
    {
        ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), nullptr) << "another layer timer is in use";
        mTimer = std::make_unique<hx::LayerTimer>(16, mTicks);
    }
    void TearDown() override
    {
        for (auto& locked : mLayers) {
            locked->layer.Close(hx::sl_UserCancelsConnection);
        }
        EXPECT_TRUE(TickUntil([this] {
            for (auto& locked : mLayers) {
                if (locked->layer.mState.load() != CLOSED) {
                    return false;
                }
            }
            return true;
        }));
        mLayers.clear();
        EXPECT_TRUE(TickUntil([] { return SocketEventMultiplexer::GetDynamicSingletonPtr()->IsIdle(); }));
        mTimer.reset();
    }

    LockedLayer& NewLayer()
    {
        mLayers.push_back(std::make_unique<LockedLayer>());
        return *mLayers.back();
    }
    void Tick()
    {
        mTicks.mNow += 16000;
        mTimer->Tick();
    }
    // Ticks the layer timer until the condition holds, within the bound.
    bool TickUntil(const std::function<bool()>& condition)
    {
        return hx::test::WaitUntil([&] {
            Tick();
            return condition();
        });
    }
    static CONNECTION_SETTINGS Target(const std::string& address, int32_t port)
    {
        CONNECTION_SETTINGS settings;
        settings.network_settings.target_address = address;
        settings.network_settings.target_port = port;
        return settings;
    }
    static Package MakePackage(const std::string& bytes)
    {
        Package package(new SerialScatterGather());
        package->WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return package;
    }
    // A layer connected to a plain listener; peer is its accepted end.
    LockedLayer& ConnectedLayer(PlainSocket& peer)
    {
        mListener = PlainSocket::Listening();
        LockedLayer& locked = NewLayer();
        EXPECT_EQ(locked.layer.Connect(Target("127.0.0.1", mListener.Port())), hx::NoError);
        peer = mListener.Accept();
        EXPECT_TRUE(peer.valid());
        EXPECT_TRUE(TickUntil([&] { return locked.probe.Saw("connect 0"); }));
        locked.probe.Clear();
        return locked;
    }

    HandTicks mTicks;
    std::unique_ptr<hx::LayerTimer> mTimer;
    PlainSocket mListener;
    std::vector<std::unique_ptr<LockedLayer>> mLayers;
};

// Two stacks over the chain t_chain on loopback sockets, with their
// signals recorded: the listener, and the connector that reaches it. The
// stacks' clock is the stepped one; teardown closes both.
template <class t_chain>
class DirectStackPair : public DirectLayerFixture {
public:
    void SetUp() override
    {
        DirectLayerFixture::SetUp();
        mPreviousClock = ControlConnector::SetClock(&SteppedClock);
        gClockStep = 0;
        listener = CreateBottomStack<t_chain>();
        connector = CreateBottomStack<t_chain>();
        listenerSignals.Attach(*listener);
        connectorSignals.Attach(*connector);
    }
    void TearDown() override
    {
        for (ControlConnector* stack : {connector, listener}) {
            stack->Close(hx::sl_UserCancelsConnection);
        }
        EXPECT_TRUE(TickUntil([this] { return listener->IsClosed() && connector->IsClosed(); }));
        // A close that did not end is cut short by the clock.
        gClockStep = 100;
        listener->DeleteThis();
        connector->DeleteThis();
        ControlConnector::SetClock(mPreviousClock);
        DirectLayerFixture::TearDown();
    }

    ControlConnector::Clock mPreviousClock = nullptr;
    ControlConnector* listener = nullptr;
    ControlConnector* connector = nullptr;
    SignalRecorder listenerSignals;
    SignalRecorder connectorSignals;
};

// Sets the environment's no_proxy for its life and restores what it found.
class ScopedNoProxy {
public:
    explicit ScopedNoProxy(const char* hosts)
    {
        if (const char* found = ::getenv("no_proxy")) {
            mSaved = found;
            mHadOne = true;
        }
        ::setenv("no_proxy", hosts, 1);
    }
    ~ScopedNoProxy()
    {
        if (mHadOne) {
            ::setenv("no_proxy", mSaved.c_str(), 1);
        } else {
            ::unsetenv("no_proxy");
        }
    }
    ScopedNoProxy(const ScopedNoProxy&) = delete;
    ScopedNoProxy& operator=(const ScopedNoProxy&) = delete;

private:
    std::string mSaved;
    bool mHadOne = false;
};

}  // namespace sl::test
