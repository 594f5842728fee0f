#pragma once

// One end of a connection between the RPC servers of two processes over a
// stream socket: the calls the local server sends go out as frames, the
// frames that come in reach the local server as calls of the peer's
// channel. A frame is the call's text and its appendix, each behind a
// 32-bit length in host order.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rpc/RPC_Server.h"
#include "replication/SerialScatterGather.h"
#include "replication/SourceSinkConnector.h"

namespace remote_capturing_test {

class SocketBridge : public sl::SourceSinkConnector {
public:
    // The most bytes one frame part may announce.
    static constexpr uint32_t kMaxPart = 64u << 20;

    // Takes the socket; reading starts with Start.
    explicit SocketBridge(int fd) : mFd(fd) {}
    ~SocketBridge() override
    {
        Close();
        disconnect_all();
    }
    SocketBridge(const SocketBridge&) = delete;
    SocketBridge& operator=(const SocketBridge&) = delete;

    // The local server sends to the bridge and receives what it reads.
    void Attach(sl::RPC_Server& server) { server.Connect(*this, *this); }
    void Detach(sl::RPC_Server& server) { server.Disconnect(*this, *this); }
    void Start() { mReader = std::thread([this] { ReadLoop(); }); }
    // Ends both directions; the peer reads the end of the stream.
    void Close()
    {
        if (mFd >= 0) {
            ::shutdown(mFd, SHUT_RDWR);
        }
        if (mReader.joinable()) {
            mReader.join();
        }
        if (mFd >= 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    // True when the peer ended the stream within the time.
    bool WaitForEnd(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mEnded.wait_for(lock, limit, [this] { return mPeerEnded; });
    }
    // The texts of every call sent and received so far.
    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTexts;
    }

    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override
    {
        std::string text(package->mSecondList.size(), '\0');
        package->mSecondList.copy(text.data());
        std::string appendix(package->size(), '\0');
        package->copy(appendix.data());
        std::lock_guard<std::mutex> lock(mMutex);
        mTexts.push_back(text);
        const bool sent = WritePart(text) && WritePart(appendix);
        (void)sent;  // a closed peer reads nothing more anyway
    }

    hx::ErrorID ConnectSink(uint16_t port, sl::SinkConnector& sink) override
    {
        GetWriteEvent(port).connect(port, &sink, &sl::SinkConnector::WriteEventProxy);
        return hx::NoError;
    }
    hx::ErrorID ConnectSink(uint16_t port, sl::SinkConnector& sink,
                            const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override
    {
        GetWriteEvent(port).connect(port, &sink, &sl::SinkConnector::WriteEventProxy, thread);
        return hx::NoError;
    }
    void DisconnectSink(uint16_t port, sl::SinkConnector& sink) override
    {
        GetWriteEvent(port).disconnect(port, &sink);
    }
    void DisconnectAll(uint16_t port) override { GetWriteEvent(port).disconnect_all(port); }

private:
    bool WritePart(const std::string& part)
    {
        const uint32_t length = static_cast<uint32_t>(part.size());
        return WriteAll(&length, sizeof length) && WriteAll(part.data(), part.size());
    }
    bool WriteAll(const void* data, size_t size)
    {
        const char* at = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t written = ::send(mFd, at, size, MSG_NOSIGNAL);
            if (written <= 0) {
                return false;
            }
            at += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    }
    bool ReadAll(void* data, size_t size)
    {
        char* at = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t got = ::recv(mFd, at, size, 0);
            if (got <= 0) {
                return false;
            }
            at += got;
            size -= static_cast<size_t>(got);
        }
        return true;
    }
    bool ReadPart(std::string& part)
    {
        uint32_t length = 0;
        if (!ReadAll(&length, sizeof length) || length > kMaxPart) {
            return false;
        }
        part.resize(length);
        return ReadAll(part.data(), length);
    }
    void ReadLoop()
    {
        std::string text;
        std::string appendix;
        while (ReadPart(text) && ReadPart(appendix)) {
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mTexts.push_back(text);
            }
            hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
            package->mSecondList.push_back(text.data(), static_cast<uint32_t>(text.size()));
            package->push_back(appendix.data(), static_cast<uint32_t>(appendix.size()));
            package->mClassId = 0;
            // The local server answers the peer through this bridge.
            package->mSenderId = mSinkId;
            GetWriteEvent(0)(package);
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mPeerEnded = true;
        mEnded.notify_all();
    }

    int mFd;
    std::thread mReader;
    mutable std::mutex mMutex;
    std::condition_variable mEnded;
    bool mPeerEnded = false;
    std::vector<std::string> mTexts;
};

}  // namespace remote_capturing_test
