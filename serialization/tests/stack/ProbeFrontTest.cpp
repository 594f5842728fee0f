#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ThreadTestSupport.h"
#include "socket/DirectLayerTestSupport.h"
#include "support/ProbeFront.h"

namespace {

using sl::test::PlainSocket;
using sl::test::ProbeFront;
using Clock = std::chrono::steady_clock;

void PassOnAtOnce(const PlainSocket& socket)
{
    const int on = 1;
    ASSERT_EQ(::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)), 0);
}

// Reads (bounded) until `bytes` more have come; false on the end or the bound.
bool Receive(const PlainSocket& socket, size_t bytes)
{
    const auto until = Clock::now() + std::chrono::milliseconds(hx::test::kBoundMs);
    char buffer[4096];
    while (bytes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd entry{socket.fd(), POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) != 1) {
            return false;
        }
        const ssize_t n = ::recv(socket.fd(), buffer, std::min(bytes, sizeof(buffer)), 0);
        if (n <= 0) {
            return false;
        }
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// A connection spliced through the front: the client's end and the server's.
struct Spliced {
    PlainSocket target = PlainSocket::Listening();
    ProbeFront front{0, target.Port()};
    PlainSocket client;
    PlainSocket server;

    void Open()
    {
        ASSERT_TRUE(front.Ready());
        client = PlainSocket::Connected(front.Port());
        ASSERT_TRUE(client.valid());
        ASSERT_TRUE(client.Send("hello"));
        server = target.Accept();
        ASSERT_TRUE(server.valid());
        ASSERT_TRUE(Receive(server, 5));
        // Only the front's own sockets are left to hold small writes back.
        PassOnAtOnce(client);
        PassOnAtOnce(server);
    }
};

// The median time until the second of two small writes has come: each round
// starts with an answer the other way, after which the reading side holds its
// acknowledgement back for the next bytes it sends, as a request and answer
// protocol does.
double MedianSecondWriteMs(const PlainSocket& from, const PlainSocket& to, int rounds)
{
    const std::string small(64, 'x');
    std::vector<double> waits;
    for (int round = 0; round < rounds; ++round) {
        if (!to.Send(small) || !Receive(from, small.size()) || !from.Send(small) || !Receive(to, small.size())) {
            return -1;
        }
        const auto sent = Clock::now();
        if (!from.Send(small) || !Receive(to, small.size())) {
            return -1;
        }
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    std::sort(waits.begin(), waits.end());
    return waits[waits.size() / 2];
}

TEST(ProbeFrontTest, ASmallWriteBehindAnUnacknowledgedOneIsPassedOnAtOnceBothWays)
{
    Spliced spliced;
    ASSERT_NO_FATAL_FAILURE(spliced.Open());
    // A socket that holds it back waits for the peer's delayed
    // acknowledgement: 40 ms and more on Linux.
    constexpr int kRounds = 30;
    constexpr double kAtOnceMs = 20;
    const double up = MedianSecondWriteMs(spliced.client, spliced.server, kRounds);
    ASSERT_GE(up, 0) << "the front did not pass the bytes on";
    EXPECT_LT(up, kAtOnceMs) << "client to server";
    const double down = MedianSecondWriteMs(spliced.server, spliced.client, kRounds);
    ASSERT_GE(down, 0) << "the front did not pass the bytes on";
    EXPECT_LT(down, kAtOnceMs) << "server to client";
}

// Told to stop, the front passes nothing either way and closes nothing: the
// bytes wait, and pass once it forwards again.
TEST(ProbeFrontTest, AStoppedFrontHoldsTheBytesAndKeepsBothEndsOpen)
{
    Spliced spliced;
    ASSERT_NO_FATAL_FAILURE(spliced.Open());
    spliced.front.StopForwarding();
    ASSERT_TRUE(spliced.client.Send("up"));
    ASSERT_TRUE(spliced.server.Send("down"));
    // Nothing is to come: a short look each way is enough to see none came.
    for (const PlainSocket* end : {&spliced.client, &spliced.server}) {
        pollfd entry{end->fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, 200), 0) << "bytes or an end passed a stopped front";
    }
    spliced.front.ResumeForwarding();
    EXPECT_TRUE(Receive(spliced.server, 2));
    EXPECT_TRUE(Receive(spliced.client, 4));
}

// The front of a server that runs for days: the thread of a connection that
// ended is joined when the next one comes.
TEST(ProbeFrontTest, EndedConnectionsLeaveNoThreadBehind)
{
    PlainSocket target = PlainSocket::Listening();
    ProbeFront front{0, target.Port()};
    ASSERT_TRUE(front.Ready());
    constexpr int kProbes = 20;
    for (int probe = 1; probe <= kProbes; ++probe) {
        {
            PlainSocket client = PlainSocket::Connected(front.Port());
            ASSERT_TRUE(client.valid());
            ASSERT_TRUE(client.Send("DETECT RELAY\r\n\r\n"));
            ASSERT_TRUE(Receive(client, 6)) << probe;
            ASSERT_TRUE(hx::test::WaitUntil([&] { return front.Probes() == probe; }));
        }
        // the connection has ended; its thread ends, and the next
        // connection's arrival joins it
        ASSERT_TRUE(hx::test::WaitUntil([&] { return front.ServingWorkers() == 0; })) << probe;
    }
    // only the last one's ended thread, which no arrival has joined yet
    EXPECT_LE(front.Workers(), 1u);
}

}  // namespace
