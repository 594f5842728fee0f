#pragma once

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "socket/DirectLayerTestSupport.h"
#include "support/SocketWrites.h"
#include "transport/DetectionTestSupport.h"

namespace sl::test {

// The relay gateway behind a proxy, on a loopback address of the test's
// own (ports 80 and 443 there are free): port 80 answers the detection's GET
// and POST, port 443 (TLS) the request through the tunnel, each with 200;
// it keeps every request it read. Ready() is false where the ports cannot
// be bound (they need root).
// Threads: one serving thread; mLock guards mRequests.
class DetectionGateway {
public:
    explicit DetectionGateway(in_addr_t address)
        : mPlain(PlainSocket::ListeningOn(address, 80)), mSecure(PlainSocket::ListeningOn(address, 443))
    {
        if (!Ready()) {
            return;
        }
        mContext = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(mContext, mIdentity.certificate);
        SSL_CTX_use_PrivateKey(mContext, mIdentity.key);
        mThread = std::thread([this] { Serve(); });
    }
    ~DetectionGateway()
    {
        mStop = true;
        if (mThread.joinable()) {
            mThread.join();
        }
        SSL_CTX_free(mContext);
    }
    bool Ready() const { return mPlain.valid() && mSecure.valid(); }
    std::vector<std::string> Requests() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mRequests;
    }
    // The next case starts from a gateway that saw nothing.
    void Forget()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mRequests.clear();
    }

private:
    void Serve()
    {
        QuietPipes();
        while (!mStop) {
            pollfd entries[2] = {{mPlain.fd(), POLLIN, 0}, {mSecure.fd(), POLLIN, 0}};
            if (::poll(entries, 2, 20) <= 0) {
                continue;
            }
            for (int i = 0; i < 2; ++i) {
                if (entries[i].revents & POLLIN) {
                    Answer((i == 0 ? mPlain : mSecure).Accept(), i == 1);
                }
            }
        }
    }
    // Reads one request (head and body by its Content-Length), keeps it,
    // answers and closes.
    void Answer(PlainSocket peer, bool secure)
    {
        if (!peer.valid()) {
            return;
        }
        SSL* ssl = nullptr;
        if (!ServePeer(peer, secure ? mContext : nullptr, ssl)) {
            return;
        }
        std::string request;
        char buffer[512];
        for (;;) {
            const size_t head = request.find("\r\n\r\n");
            if (head != std::string::npos) {
                const size_t length = request.find("Content-Length: ");
                const size_t body = length == std::string::npos || length > head
                                        ? 0
                                        : std::strtoul(request.c_str() + length + 16, nullptr, 10);
                if (request.size() >= head + 4 + body) {
                    break;
                }
            }
            const int n = ssl ? SSL_read(ssl, buffer, sizeof(buffer))
                              : static_cast<int>(::recv(peer.fd(), buffer, sizeof(buffer), 0));
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> guard(mLock);
            mRequests.push_back(request);
        }
        const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
        if (ssl) {
            SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
            SSL_shutdown(ssl);
            SSL_free(ssl);
        } else {
            ::send(peer.fd(), answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }

    PlainSocket mPlain;
    PlainSocket mSecure;
    ThrowawayIdentity mIdentity;
    SSL_CTX* mContext = nullptr;
    std::atomic<bool> mStop{false};
    mutable std::mutex mLock;
    std::vector<std::string> mRequests;
    std::thread mThread;
};

}  // namespace sl::test
