#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExternalTool.h"
#include "LogCapture.h"
#include "socket/DirectLayerTestSupport.h"
#include "threading/ThreadPool.h"

namespace direct_layer_test {

using sl::CLOSED;
using sl::TcpIpDirectLayer_w_Select;
using sl::test::LockedLayer;
using sl::test::PlainSocket;
using Strings = std::vector<std::string>;

// The lines the layer wrote; the timer logs its profile now and then.
Strings LayerLines(const hx::test::LogCapture& log)
{
    Strings lines;
    for (const std::string& line : log.lines()) {
        if (line.find("serialization/src/TcpIpDirectLayer_w_Select") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

using TcpIpDirectLayerTest = sl::test::DirectLayerFixture;

TEST_F(TcpIpDirectLayerTest, ConnectWithPortZeroReachesTheDefaultPort)
{
    PlainSocket listener = PlainSocket::Listening(TcpIpDirectLayer_w_Select::g_defaultPort);
    ASSERT_TRUE(listener.valid()) << "port 1911 is taken on this machine";
    LockedLayer& locked = NewLayer();
    ASSERT_EQ(locked.layer.Connect(Target("127.0.0.1", 0)), hx::NoError);
    PlainSocket peer = listener.Accept();
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(TickUntil([&] { return locked.probe.Saw("connect 0"); }));
    EXPECT_EQ(TcpIpDirectLayer_w_Select::GetPeerName(locked.layer.GetPeerSocket()), "127.0.0.1:1911");
}

TEST_F(TcpIpDirectLayerTest, PortOutsideTcpRangeIsRefusedAtOnce)
{
    hx::test::LogCapture log;
    LockedLayer& locked = NewLayer();
    EXPECT_EQ(locked.layer.Connect(Target("127.0.0.1", 70000)), hx::sl_WrongNetworkSettings);
    EXPECT_EQ(locked.layer.Listen(Target("127.0.0.1", -1), 1), hx::sl_WrongNetworkSettings);
    EXPECT_EQ(locked.layer.mState.load(), CLOSED);
    EXPECT_EQ(LayerLines(log).size(), 2u);
}

TEST_F(TcpIpDirectLayerTest, ConnectToAClosedPortReportsTheSystemError)
{
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    LockedLayer& locked = NewLayer();
    hx::test::LogCapture log;
    ASSERT_EQ(locked.layer.Connect(Target("127.0.0.1", port)), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
    EXPECT_EQ(locked.probe.Seen(), Strings{"connect " + std::to_string(ECONNREFUSED)});
    EXPECT_EQ(locked.layer.mState.load(), CLOSED);
    ASSERT_EQ(LayerLines(log).size(), 1u);
    EXPECT_NE(LayerLines(log)[0].find("connect to 127.0.0.1:" + std::to_string(port) + " failed due to: "), std::string::npos);
}

TEST_F(TcpIpDirectLayerTest, SocketsCarryTheLayersOptionsAndTheSystemsBufferSizes)
{
    PlainSocket peer;
    LockedLayer& locked = ConnectedLayer(peer);
    const int socket = locked.layer.GetPeerSocket();
    int value = 0;
    socklen_t length = sizeof(value);
    ASSERT_EQ(::getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(::getsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &value, &length), 0);
    EXPECT_EQ(value, 1);
    // The buffer sizes are left to the system, which tunes them to the link
    // from its defaults on: never below those of a socket nobody set.
    const int fresh = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fresh, 0);
    for (const int option : {SO_SNDBUF, SO_RCVBUF}) {
        int system = 0;
        ASSERT_EQ(::getsockopt(fresh, SOL_SOCKET, option, &system, &length), 0);
        ASSERT_EQ(::getsockopt(socket, SOL_SOCKET, option, &value, &length), 0);
        EXPECT_GE(value, system) << (option == SO_SNDBUF ? "send" : "receive") << " buffer";
    }
    ::close(fresh);
    linger lingering{1, 1};
    length = sizeof(lingering);
    ASSERT_EQ(::getsockopt(socket, SOL_SOCKET, SO_LINGER, &lingering, &length), 0);
    EXPECT_EQ(lingering.l_onoff, 0);
}

TEST_F(TcpIpDirectLayerTest, ListenOnLocalhostReportsTheLoopbackTextThatReadsBack)
{
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    LockedLayer& locked = NewLayer();
    ASSERT_EQ(locked.layer.Listen(Target("localhost", port), 1), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
    EXPECT_EQ(locked.probe.Seen(), Strings{"listen 0 --SessionId \"0100007f\""});
    EXPECT_EQ(locked.layer.mState.load(), sl::CONNECTING);

    sockaddr_in address{};
    TcpIpDirectLayer_w_Select::SetAddress("0100007f", port, &address, "tcp");
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    PlainSocket client = PlainSocket::Connected(port);
    EXPECT_TRUE(client.valid());
}

TEST_F(TcpIpDirectLayerTest, ListenWithoutAddressStaysOnLoopback)
{
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    LockedLayer& locked = NewLayer();
    ASSERT_EQ(locked.layer.Listen(Target("", port), 1), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
    EXPECT_EQ(locked.probe.Seen(), Strings{"listen 0 --SessionId \"0100007f\""});
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    ASSERT_EQ(::getsockname(locked.layer.GetHostSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(TcpIpDirectLayerTest, BusyPortGivesPortNameIsBusyWithoutALogLine)
{
    PlainSocket taken = PlainSocket::Listening();
    LockedLayer& locked = NewLayer();
    hx::test::LogCapture log;
    ASSERT_EQ(locked.layer.Listen(Target("127.0.0.1", taken.Port()), 2), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
    EXPECT_EQ(locked.probe.Seen(), Strings{"listen 131176 "});
    EXPECT_TRUE(LayerLines(log).empty());
}

TEST_F(TcpIpDirectLayerTest, SingleConnectionListenTakesTheFirstConnectionOnly)
{
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    LockedLayer& locked = NewLayer();
    ASSERT_EQ(locked.layer.Listen(Target("127.0.0.1", port), 0), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
    PlainSocket first = PlainSocket::Connected(port);
    ASSERT_TRUE(TickUntil([&] { return locked.probe.Seen().size() == 2; }));
    EXPECT_EQ(locked.probe.Seen()[1], "connect 0");

    Package package = MakePackage("hello");
    ASSERT_EQ(locked.layer.Write(package), hx::NoError);
    ASSERT_EQ(locked.layer.Read(3, *MakePackage(""), nullptr), hx::NoError);
    ASSERT_TRUE(first.Send("abc"));
    std::string arrived;
    ASSERT_TRUE(TickUntil([&] {
        arrived += first.Available();
        return arrived == "hello" && locked.probe.Saw("read 0 3");
    }));
    EXPECT_EQ(locked.probe.Received(), "abc");
    EXPECT_TRUE(locked.probe.Saw("write 0 0"));
    EXPECT_TRUE(locked.probe.Handles().empty());
}

TEST_F(TcpIpDirectLayerTest, ExchangesBytesWithSocatAsPeer)
{
    ASSERT_TRUE(hx::test::RunCommand("command -v socat").has_value()) << "socat is not installed";
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    LockedLayer& locked = NewLayer();
    ASSERT_EQ(locked.layer.Listen(Target("localhost", port), 1), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
    // socat sends its input and prints what comes back until the layer closes.
    auto peer = std::async(std::launch::async, [port] {
        return hx::test::RunCommand("printf ping | socat -t 10 - TCP:127.0.0.1:" + std::to_string(port));
    });
    ASSERT_TRUE(TickUntil([&] { return locked.probe.Saw("connect 0"); }));
    ASSERT_EQ(locked.layer.Read(4, *MakePackage(""), nullptr), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return locked.probe.Received() == "ping"; }));
    Package answer = MakePackage("pong");
    ASSERT_EQ(locked.layer.Write(answer), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return locked.probe.Saw("write 0 0"); }));
    locked.layer.Close(hx::sl_UserCancelsConnection);
    ASSERT_TRUE(TickUntil([&] { return locked.probe.Saw("close 131274"); }));
    ASSERT_EQ(peer.wait_for(std::chrono::milliseconds(hx::test::kBoundMs)), std::future_status::ready);
    EXPECT_EQ(peer.get(), std::optional<std::string>("pong"));
}

TEST_F(TcpIpDirectLayerTest, HandOutListenNumbersHandlesThatAnotherLayerTakesOver)
{
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    LockedLayer& listener = NewLayer();
    ASSERT_EQ(listener.layer.Listen(Target("127.0.0.1", port), 2), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !listener.probe.Seen().empty(); }));
    EXPECT_EQ(listener.layer.mState.load(), sl::ACCEPTING);
    PlainSocket first = PlainSocket::Connected(port);
    PlainSocket second = PlainSocket::Connected(port);
    ASSERT_TRUE(TickUntil([&] { return listener.probe.Handles().size() == 2; }));
    const auto handles = listener.probe.Handles();
    EXPECT_EQ(handles[1].mValue, handles[0].mValue + 1);
    EXPECT_EQ(TcpIpDirectLayer_w_Select::AcceptingSocketCount(), 2u);

    LockedLayer& taker = NewLayer();
    ASSERT_EQ(taker.layer.Accept(Target("", 0), handles[0]), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return taker.probe.Saw("connect 0"); }));
    ASSERT_EQ(taker.layer.Read(4, *MakePackage(""), nullptr), hx::NoError);
    ASSERT_TRUE(first.Send("ping"));
    ASSERT_TRUE(TickUntil([&] { return taker.probe.Received() == "ping"; }));

    // The handle nobody took is closed with its listener.
    listener.layer.Close(hx::sl_UserCancelsConnection);
    ASSERT_TRUE(TickUntil([&] { return listener.probe.Saw("accept 131274 -1"); }));
    EXPECT_TRUE(second.SeesEndOfStream());
    EXPECT_EQ(TcpIpDirectLayer_w_Select::AcceptingSocketCount(), 0u);
}

TEST_F(TcpIpDirectLayerTest, ACloseWhileAConnectionIsFiledEndsAcceptingWithoutHandingItOut)
{
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    LockedLayer& listener = NewLayer();
    ASSERT_EQ(listener.layer.Listen(Target("127.0.0.1", port), 2), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !listener.probe.Seen().empty(); }));
    listener.probe.Clear();
    PlainSocket peer;
    {
        // The worker files the connection, then waits for the stack's locks
        // while the close comes.
        hx::threading::BasicLock<> held(&listener.read);
        peer = PlainSocket::Connected(port);
        ASSERT_TRUE(hx::test::WaitUntil([] { return TcpIpDirectLayer_w_Select::AcceptingSocketCount() == 1; }));
        listener.layer.Close(hx::sl_UserCancelsConnection);
    }
    ASSERT_TRUE(TickUntil([&] { return listener.probe.Saw("accept 131274 -1"); }));
    EXPECT_EQ(listener.probe.Seen(), Strings{"accept 131274 -1"});
    EXPECT_TRUE(peer.SeesEndOfStream());
    EXPECT_EQ(TcpIpDirectLayer_w_Select::AcceptingSocketCount(), 0u);
}

TEST_F(TcpIpDirectLayerTest, AcceptOfAHandleNobodyFiledChangesNothing)
{
    hx::test::LogCapture log;
    LockedLayer& locked = NewLayer();
    EXPECT_EQ(locked.layer.Accept(Target("", 0), sl::AcceptHandle(0x7FFFFFF0)), hx::sl_ConnectionClosed);
    EXPECT_EQ(locked.layer.mState.load(), CLOSED);
    EXPECT_EQ(LayerLines(log).size(), 1u);
}

TEST_F(TcpIpDirectLayerTest, ClosingAListenerWithAnotherReasonLogsTheEndedAcceptOnce)
{
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    LockedLayer& locked = NewLayer();
    ASSERT_EQ(locked.layer.Listen(Target("127.0.0.1", port), 2), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
    hx::test::LogCapture log;
    locked.layer.Close(hx::sl_ConnectionClosed);
    ASSERT_TRUE(TickUntil([&] { return locked.probe.Saw("accept 131272 -1"); }));
    ASSERT_EQ(LayerLines(log).size(), 1u);
    EXPECT_NE(LayerLines(log)[0].find("accept failed: "), std::string::npos);
    EXPECT_TRUE(PlainSocket::Listening(port).valid());
}

TEST_F(TcpIpDirectLayerTest, PeerCloseEndsPendingReadsThenTheConnection)
{
    PlainSocket peer;
    LockedLayer& locked = ConnectedLayer(peer);
    ASSERT_EQ(locked.layer.Read(10, *MakePackage(""), nullptr), hx::NoError);
    peer.Reset();
    ASSERT_TRUE(TickUntil([&] { return locked.probe.Saw("close 131272"); }));
    EXPECT_EQ(locked.probe.Seen(), (Strings{"read 131272 none", "close 131272"}));
    EXPECT_EQ(locked.layer.GetPeerSocket(), -1);
}

TEST_F(TcpIpDirectLayerTest, CloseReportsAtTheNextTickAfterDroppingQueuedWork)
{
    PlainSocket peer;
    LockedLayer& locked = ConnectedLayer(peer);
    // The peer reads nothing, so the socket fills and writes stay queued.
    const std::string block(65536, 'x');
    int queued = 0;
    for (int i = 0; i < 64 && locked.layer.GetScheduledBytes() == 0; ++i) {
        Package package = MakePackage(block);
        ASSERT_EQ(locked.layer.Write(package), hx::NoError);
        queued = i + 1;
    }
    ASSERT_GT(locked.layer.GetScheduledBytes(), 0u);
    ASSERT_EQ(locked.layer.Read(7, *MakePackage(""), nullptr), hx::NoError);
    locked.probe.Clear();

    locked.layer.Close(hx::sl_UserCancelsConnection);
    locked.layer.Close(hx::sl_ConnectionClosed);
    EXPECT_TRUE(locked.probe.Seen().empty());
    EXPECT_EQ(locked.layer.mState.load(), sl::CLOSING);
    Tick();
    Tick();
    EXPECT_EQ(locked.layer.mState.load(), CLOSED);
    EXPECT_EQ(locked.probe.Seen(), (Strings{"write 131272 0", "read 131272 none", "close 131274"}));
    EXPECT_EQ(locked.layer.GetScheduledBytes(), 0u);
    EXPECT_GE(queued, 1);
    Package late = MakePackage("late");
    EXPECT_EQ(locked.layer.Write(late), hx::sl_ConnectionClosed);
    EXPECT_EQ(locked.layer.Read(1, *late, nullptr), hx::sl_ConnectionClosed);
}

TEST_F(TcpIpDirectLayerTest, ReadAnswersFromBufferedBytesInRequestOrder)
{
    PlainSocket peer;
    LockedLayer& locked = ConnectedLayer(peer);
    ASSERT_TRUE(peer.Send("0123456789"));
    ASSERT_EQ(locked.layer.Read(4, *MakePackage(""), nullptr), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return locked.layer.getReadyReadBytes() == 6; }));
    EXPECT_EQ(locked.probe.Received(), "0123");

    // Buffered bytes and a done flag: at once, no notification.
    Package direct = MakePackage("");
    bool done = false;
    ASSERT_EQ(locked.layer.Read(2, *direct, &done), hx::NoError);
    EXPECT_TRUE(done);
    EXPECT_EQ(direct->size(), 2u);
    EXPECT_EQ(locked.probe.Seen(), Strings{"read 0 4"});

    // Behind a waiting request the bytes wait their turn.
    ASSERT_EQ(locked.layer.Read(10, *MakePackage(""), nullptr), hx::NoError);
    ASSERT_EQ(locked.layer.Read(1, *MakePackage(""), &done), hx::NoError);
    EXPECT_FALSE(done);
    ASSERT_TRUE(peer.Send("abcdefghijk"));
    ASSERT_TRUE(TickUntil([&] { return locked.probe.Seen().size() == 3; }));
    EXPECT_EQ(locked.probe.Received(), "0123" "6789abcdef" "g");
}

TEST_F(TcpIpDirectLayerTest, PackageOfManySegmentsGoesOutWhole)
{
    PlainSocket peer;
    LockedLayer& locked = ConnectedLayer(peer);
    Package package = MakePackage("");
    std::string expected;
    std::vector<hx::mem::MemoryAtomList> pieces(40);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string bytes(1000, static_cast<char>('a' + i % 26));
        pieces[i].push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
        expected += bytes;
    }
    for (auto& piece : pieces) {
        package->push_back(piece);
    }
    std::vector<iovec> segments;
    ASSERT_GT(package->get_data_segments(segments, -1).first, 16);
    ASSERT_EQ(locked.layer.Write(package), hx::NoError);
    std::string arrived;
    ASSERT_TRUE(TickUntil([&] {
        arrived += peer.Available();
        return arrived.size() >= expected.size() && locked.probe.Saw("write 0 0");
    }));
    EXPECT_EQ(arrived, expected);
    EXPECT_EQ(locked.layer.GetScheduledBytes(), 0u);
}

TEST_F(TcpIpDirectLayerTest, WriteFromInsideWriteFinishIsSentInOrder)
{
    PlainSocket peer;
    LockedLayer& locked = ConnectedLayer(peer);
    bool again = true;
    locked.probe.SetOnEvent([&](const std::string& what) {
        if (what == "write 0 0" && again) {
            again = false;
            Package next = MakePackage("second");
            EXPECT_EQ(locked.layer.Write(next), hx::NoError);
        }
    });
    Package first = MakePackage("first-");
    ASSERT_EQ(locked.layer.Write(first), hx::NoError);
    std::string arrived;
    ASSERT_TRUE(TickUntil([&] {
        arrived += peer.Available();
        return arrived.size() >= 12;
    }));
    EXPECT_EQ(arrived, "first-second");
    EXPECT_EQ(locked.probe.Seen(), (Strings{"write 0 0", "write 0 0"}));
    locked.probe.SetOnEvent(nullptr);
}

TEST_F(TcpIpDirectLayerTest, CloseDuringAStalledConnectEndsItWithTheCloseReason)
{
    // A listener whose accept queue is full drops further connection
    // requests, so a connect to it waits.
    PlainSocket full = PlainSocket::Listening(0, 0);
    PlainSocket waiting = PlainSocket::Connected(full.Port());
    ASSERT_TRUE(waiting.valid());
    LockedLayer& locked = NewLayer();
    ASSERT_EQ(locked.layer.Connect(Target("127.0.0.1", full.Port())), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return locked.layer.GetSocketStage() == TcpIpDirectLayer_w_Select::CREATED; }));
    hx::test::LogCapture log;
    locked.layer.Close(hx::sl_UserCancelsConnection);
    ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
    EXPECT_EQ(locked.probe.Seen(), Strings{"connect 131274"});
    EXPECT_TRUE(LayerLines(log).empty()) << LayerLines(log)[0];
}

TEST_F(TcpIpDirectLayerTest, LayerGoneWhileListeningFreesItsWorkerAndPort)
{
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    {
        LockedLayer locked;
        ASSERT_EQ(locked.layer.Listen(Target("127.0.0.1", port), 2), hx::NoError);
        ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
        PlainSocket client = PlainSocket::Connected(port);
        ASSERT_TRUE(TickUntil([&] { return locked.probe.Handles().size() == 1; }));
    }
    EXPECT_EQ(TcpIpDirectLayer_w_Select::AcceptingSocketCount(), 0u);
    EXPECT_TRUE(PlainSocket::Listening(port).valid());
}

TEST_F(TcpIpDirectLayerTest, ConnectedLayerGoneWithoutCloseLeavesThePoller)
{
    PlainSocket peer;
    {
        auto locked = std::make_unique<LockedLayer>();
        mListener = PlainSocket::Listening();
        ASSERT_EQ(locked->layer.Connect(Target("127.0.0.1", mListener.Port())), hx::NoError);
        peer = mListener.Accept();
        ASSERT_TRUE(TickUntil([&] { return locked->probe.Saw("connect 0"); }));
        ASSERT_EQ(locked->layer.Read(1, *MakePackage(""), nullptr), hx::NoError);
    }
    EXPECT_TRUE(peer.SeesEndOfStream());
    EXPECT_TRUE(TickUntil([] { return sl::SocketEventMultiplexer::GetDynamicSingletonPtr()->IsIdle(); }));
}

// A start whose worker step the ending thread pool refuses still ends: the
// layer above hears the failure instead of waiting for a report that never
// comes, and an adopted connection is closed.
TEST_F(TcpIpDirectLayerTest, AStartTheEndingThreadPoolRefusesIsReportedAsFailed)
{
    enum class Start { Connect, Listen, Accept };
    const struct {
        Start start;
        std::string report;
    } cases[] = {
        {Start::Connect, "connect 131272"},
        {Start::Listen, "listen 131272 "},
        {Start::Accept, "connect 131272"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
        LockedLayer* listener = nullptr;
        PlainSocket filed;
        if (c.start == Start::Accept) {
            listener = &NewLayer();
            ASSERT_EQ(listener->layer.Listen(Target("127.0.0.1", port), 2), hx::NoError);
            ASSERT_TRUE(TickUntil([&] { return !listener->probe.Seen().empty(); }));
            filed = PlainSocket::Connected(port);
            ASSERT_TRUE(TickUntil([&] { return listener->probe.Handles().size() == 1; }));
        }
        LockedLayer& locked = NewLayer();
        hx::test::LogCapture log;
        hx::ErrorID started = hx::sl_GeneralException;
        ASSERT_TRUE(hx::test::EndThreadPoolWhile([] { hx::threading::ThreadPool::ReleaseSingleton(); }, [&] {
            switch (c.start) {
            case Start::Connect:
                started = locked.layer.Connect(Target("127.0.0.1", port));
                break;
            case Start::Listen:
                started = locked.layer.Listen(Target("127.0.0.1", port), 2);
                break;
            case Start::Accept:
                started = locked.layer.Accept(Target("", 0), listener->probe.Handles()[0]);
                // The pool's end waits for the listener's worker.
                listener->layer.Close(hx::sl_UserCancelsConnection);
                break;
            }
        }));
        EXPECT_EQ(started, hx::NoError);
        EXPECT_EQ(locked.probe.Seen(), Strings{c.report});
        EXPECT_EQ(locked.layer.mState.load(), CLOSED);
        ASSERT_EQ(LayerLines(log).size(), 1u);
        EXPECT_NE(LayerLines(log)[0].find("the thread pool is ending"), std::string::npos);
        if (filed.valid()) {
            EXPECT_TRUE(filed.SeesEndOfStream());
        }
    }
}

// The poller walks its layers on the timer thread while this thread closes,
// drops and opens layers, whose socket numbers the system hands out again at
// once: bytes reach only the layer whose peer sent them, and nothing races.
TEST_F(TcpIpDirectLayerTest, LayersComeAndGoWhileThePollerWalksThem)
{
    // Stopped and joined also when an assertion leaves the test early.
    std::jthread ticker([this](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            Tick();
            std::this_thread::yield();
        }
    });
    mListener = PlainSocket::Listening();
    std::vector<std::unique_ptr<LockedLayer>> kept;
    std::vector<std::string> sent;
    for (int round = 0; round < 60; ++round) {
        auto locked = std::make_unique<LockedLayer>();
        ASSERT_EQ(locked->layer.Connect(Target("127.0.0.1", mListener.Port())), hx::NoError);
        PlainSocket peer = mListener.Accept();
        ASSERT_TRUE(peer.valid());
        ASSERT_TRUE(hx::test::WaitUntil([&] { return locked->probe.Saw("connect 0"); }));
        const std::string mine = "round " + std::to_string(round) + ";";
        sl::SerialScatterGather in;
        bool done = false;
        ASSERT_EQ(locked->layer.Read(static_cast<uint32_t>(mine.size()), in, &done), hx::NoError);
        ASSERT_TRUE(peer.Send(mine));
        switch (round % 3) {
        case 0:
            ASSERT_TRUE(hx::test::WaitUntil([&] { return locked->probe.Received() == mine; }));
            locked->layer.Close(hx::sl_UserCancelsConnection);
            break;
        case 1:
            locked->layer.Close(hx::sl_UserCancelsConnection);
            break;
        default:
            locked.reset();  // gone without a close, while its bytes arrive
            break;
        }
        if (locked) {
            kept.push_back(std::move(locked));
            sent.push_back(mine);
        }
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(hx::test::WaitUntil([&] { return kept[i]->layer.mState.load() == CLOSED; })) << sent[i];
        const std::string got = kept[i]->probe.Received();
        EXPECT_EQ(sent[i].compare(0, got.size(), got), 0) << got << " is not " << sent[i];
    }
}

}  // namespace direct_layer_test
