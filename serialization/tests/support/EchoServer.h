#pragma once

// A target for the transport tests on loopback.

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <string_view>
#include <thread>

#include "socket/DirectLayerTestSupport.h"

namespace sl::test {

// Echoes every connection it accepts on loopback, one at a time, and
// answers the connection detection's probe as a server does.
class EchoServer {
public:
    EchoServer() : mListener(sl::test::PlainSocket::Listening())
    {
        mThread = std::thread([this] { Serve(); });
    }
    ~EchoServer()
    {
        mStop = true;
        mThread.join();
    }
    uint16_t Port() const { return mListener.Port(); }

private:
    void Serve()
    {
        while (!mStop.load()) {
            pollfd waiting{mListener.fd(), POLLIN, 0};
            if (::poll(&waiting, 1, 20) != 1) {
                continue;
            }
            sl::test::PlainSocket peer(::accept4(mListener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            char buffer[65536];
            bool first = true;
            while (!mStop.load()) {
                pollfd entry{peer.fd(), POLLIN, 0};
                if (::poll(&entry, 1, 20) != 1) {
                    continue;
                }
                const ssize_t n = ::recv(peer.fd(), buffer, sizeof(buffer), 0);
                // The connection detection's probe of a server.
                if (first && n > 0 && std::string_view(buffer, static_cast<size_t>(n)).rfind("DETECT RELAY", 0) == 0) {
                    ::send(peer.fd(), "OK\r\n\r\n", 6, MSG_NOSIGNAL);
                    break;
                }
                first = false;
                if (n <= 0 || ::send(peer.fd(), buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
                    break;
                }
            }
        }
    }

    sl::test::PlainSocket mListener;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

}  // namespace sl::test
