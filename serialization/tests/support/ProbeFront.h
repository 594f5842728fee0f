#pragma once

// The front of a test server's port on loopback: a connection whose first
// bytes are the connection detection's probe ("DETECT RELAY") gets "OK" and
// is closed, as a connection server answers it; every other connection is
// spliced, byte for byte both ways, to the server's own port, each chunk
// passed on at once (no Nagle delay on either socket: a small write behind
// an unacknowledged one would otherwise wait for the peer's delayed
// acknowledgement). Told to, it stops forwarding and keeps both ends open,
// as a proxy whose path broke does.
// Threads: one accepting thread and one per connection; the accepting
// thread joins those whose connection ended, the destructor the rest, after
// it shuts every socket down. mLock guards mOpen and mWorkers.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SocketWrites.h"
#include "socket/DirectLayerTestSupport.h"

namespace sl::test {

class ProbeFront {
public:
    // port: the front's port (0: one the system chooses); target: where
    // every other connection goes.
    ProbeFront(uint16_t port, uint16_t target) : mListener(PlainSocket::Listening(port)), mTarget(target)
    {
        if (mListener.fd() >= 0) {
            mAcceptor = std::thread([this] { AcceptLoop(); });
        }
    }
    ~ProbeFront()
    {
        mStopping = true;
        {
            std::lock_guard<std::mutex> guard(mLock);
            for (int fd : mOpen) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        if (mAcceptor.joinable()) {
            mAcceptor.join();
        }
        std::vector<Worker> workers;
        {
            std::lock_guard<std::mutex> guard(mLock);
            workers.swap(mWorkers);
        }
        for (Worker& worker : workers) {
            worker.thread.join();
        }
    }
    ProbeFront(const ProbeFront&) = delete;
    ProbeFront& operator=(const ProbeFront&) = delete;

    bool Ready() const { return mListener.fd() >= 0; }
    uint16_t Port() const { return mListener.Port(); }
    // Probes answered so far.
    int Probes() const { return mProbes.load(); }
    // From now on no byte passes either way, while every spliced connection
    // stays open; and again. Any thread.
    void StopForwarding() { mForwarding = false; }
    void ResumeForwarding() { mForwarding = true; }
    // Connection threads not yet joined: those running, and those that ended
    // since the last connection came.
    size_t Workers()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mWorkers.size();
    }
    // Of those, the threads still serving.
    size_t ServingWorkers()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return static_cast<size_t>(std::count_if(mWorkers.begin(), mWorkers.end(),
                                                 [](const Worker& worker) { return !worker.ended->load(); }));
    }

    // How long the front waits for a connection's first bytes.
    static constexpr int kFirstBytesMs = 5000;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    // False when the front is stopping: the caller closes fd itself.
    bool Track(int fd)
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mStopping.load()) {
            return false;
        }
        mOpen.insert(fd);
        return true;
    }
    void Untrack(int fd)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen.erase(fd);
        ::close(fd);
    }

    void AcceptLoop()
    {
        QuietPipes();
        while (!mStopping.load()) {
            pollfd entry{mListener.fd(), POLLIN, 0};
            if (::poll(&entry, 1, 20) != 1) {
                continue;
            }
            const int fd = ::accept4(mListener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            if (!Track(fd)) {
                ::close(fd);
                continue;
            }
            PassOnAtOnce(fd);
            JoinEnded();
            auto ended = std::make_shared<std::atomic<bool>>(false);
            std::lock_guard<std::mutex> guard(mLock);
            mWorkers.push_back({std::thread([this, fd, ended] {
                                    QuietPipes();
                                    Serve(fd);
                                    Untrack(fd);
                                    ended->store(true);
                                }),
                                ended});
        }
    }

    // A server that runs for days serves a connection per session: an
    // ended thread would keep its stack.
    void JoinEnded()
    {
        std::vector<Worker> ended;
        {
            std::lock_guard<std::mutex> guard(mLock);
            const auto running = std::stable_partition(mWorkers.begin(), mWorkers.end(),
                                                       [](const Worker& worker) { return !worker.ended->load(); });
            std::move(running, mWorkers.end(), std::back_inserter(ended));
            mWorkers.erase(running, mWorkers.end());
        }
        for (Worker& worker : ended) {
            worker.thread.join();
        }
    }

    void Serve(int fd)
    {
        char chunk[65536];
        pollfd first{fd, POLLIN, 0};
        if (::poll(&first, 1, kFirstBytesMs) != 1) {
            return;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            return;
        }
        const std::string_view head(chunk, static_cast<size_t>(n));
        if (head.rfind("DETECT RELAY", 0) == 0) {
            ++mProbes;
            SendAll(fd, "OK\r\n\r\n");
            return;
        }
        PlainSocket target = PlainSocket::Connected(mTarget);
        if (target.fd() < 0 || !Track(target.fd())) {
            return;
        }
        PassOnAtOnce(target.fd());
        if (SendAll(target.fd(), head)) {
            Pipe(fd, target.fd());
        }
        {
            std::lock_guard<std::mutex> guard(mLock);
            mOpen.erase(target.fd());
        }
    }

    static void PassOnAtOnce(int fd)
    {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }

    // How often a splice looks whether it is to forward and the front ends.
    static constexpr int kPipeLookMs = 20;

    // Both directions until either side ends; while forwarding is stopped
    // nothing is read, so the bytes wait in the sockets.
    void Pipe(int client, int target)
    {
        char chunk[65536];
        while (!mStopping.load()) {
            if (!mForwarding.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kPipeLookMs));
                continue;
            }
            pollfd entries[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
            const int ready = ::poll(entries, 2, kPipeLookMs);
            if (ready < 0) {
                return;
            }
            if (ready == 0 || !mForwarding.load()) {
                continue;
            }
            for (int side = 0; side < 2; ++side) {
                if (entries[side].revents == 0) {
                    continue;
                }
                const ssize_t n = ::recv(entries[side].fd, chunk, sizeof(chunk), 0);
                if (n <= 0 || !SendAll(entries[1 - side].fd, std::string_view(chunk, static_cast<size_t>(n)))) {
                    return;
                }
            }
        }
    }

    PlainSocket mListener;
    uint16_t mTarget;
    std::atomic<bool> mStopping{false};
    std::atomic<bool> mForwarding{true};
    std::atomic<int> mProbes{0};
    std::thread mAcceptor;
    std::mutex mLock;
    std::set<int> mOpen;
    std::vector<Worker> mWorkers;
};

}  // namespace sl::test
