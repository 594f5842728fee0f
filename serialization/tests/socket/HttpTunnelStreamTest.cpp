#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "socket/DirectLayerTestSupport.h"
#include "socket/HTTPTunnelLayer.h"
#include "socket/HttpTunnelStream.h"
#include "support/TunnelFixture.h"

namespace http_tunnel_stream_test {

using sl::test::PlainSocket;

// The HTTP tunnel against a gateway whose answers each test writes: one
// connection after the other, each request read whole (head and a body of
// Content-Length bytes) and answered with the bytes the test's script gives,
// or the connection closed where it gives none.
class ScriptedGateway {
public:
    struct Request {
        std::string page;  // "connect.cgi", "transfer.cgi", "close.cgi"
        std::string body;
    };
    using Script = std::function<std::string(const Request&)>;

    explicit ScriptedGateway(Script script) : mScript(std::move(script)), mListener(PlainSocket::Listening())
    {
        mThread = std::thread([this] { Serve(); });
    }
    ~ScriptedGateway()
    {
        mStop = true;
        mThread.join();
    }
    uint16_t Port() const { return mListener.Port(); }
    std::vector<Request> Requests() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mRequests;
    }

    static std::string Ok(const std::string& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

private:
    void Serve()
    {
        while (!mStop) {
            pollfd entry{mListener.fd(), POLLIN, 0};
            if (::poll(&entry, 1, 20) != 1) {
                continue;
            }
            PlainSocket link(::accept4(mListener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            Request request;
            while (!mStop && ReadRequest(link, request)) {
                {
                    std::lock_guard<std::mutex> guard(mLock);
                    mRequests.push_back(request);
                }
                const std::string answer = mScript(request);
                if (answer.empty() || !link.Send(answer)) {
                    break;
                }
            }
        }
    }
    bool ReadRequest(const PlainSocket& link, Request& request) const
    {
        std::string bytes;
        size_t end = std::string::npos;
        while ((end = bytes.find("\r\n\r\n")) == std::string::npos) {
            if (!Take(link, bytes)) {
                return false;
            }
        }
        const std::string head = bytes.substr(0, end);
        const size_t page = head.find(' ') + 2;  // after "POST /"
        request.page = head.substr(page, head.find_first_of("? ", page) - page);
        request.body = bytes.substr(end + 4);
        const size_t length = head.find("Content-Length: ");
        const size_t size = length == std::string::npos ? 0 : std::stoul(head.substr(length + 16));
        while (request.body.size() < size) {
            if (!Take(link, request.body)) {
                return false;
            }
        }
        return true;
    }
    bool Take(const PlainSocket& link, std::string& bytes) const
    {
        pollfd entry{link.fd(), POLLIN, 0};
        while (!mStop) {
            if (::poll(&entry, 1, 20) == 1) {
                char buffer[65536];
                const ssize_t n = ::recv(link.fd(), buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    return false;
                }
                bytes.append(buffer, static_cast<size_t>(n));
                return true;
            }
        }
        return false;
    }

    Script mScript;
    PlainSocket mListener;
    std::atomic<bool> mStop{false};
    mutable std::mutex mLock;
    std::vector<Request> mRequests;
    std::thread mThread;
};

class HttpTunnelStreamTest : public sl::test::TunnelFixture {
public:
    void TearDown() override
    {
        if (locked) {
            locked->layer.Close(hx::sl_UserCancelsConnection);
            EXPECT_TRUE(TickUntil([this] { return locked->layer.GetState() == sl::CLOSED; }));
            locked.reset();
        }
        TunnelFixture::TearDown();
    }

    // An HTTP tunnel layer, without a proxy, to the scripted gateway.
    sl::test::WithStackLocks<sl::HTTPTunnelLayer>& Dial(const ScriptedGateway& scripted)
    {
        sl::RelayTunnelLayer::SetGatewayPorts(gateway->TlsPort(), scripted.Port());
        locked = std::make_unique<sl::test::WithStackLocks<sl::HTTPTunnelLayer>>();
        EXPECT_EQ(locked->layer.Connect(Way(sl::NETWORK_SETTINGS::PROXY_HTTP_POST, "127.0.0.1")), hx::NoError);
        return *locked;
    }

    std::unique_ptr<sl::test::WithStackLocks<sl::HTTPTunnelLayer>> locked;
};

constexpr char kTunnelId[] = "id=0123456789abcdef0123456789abcdef";

TEST(TransferPacerTest, WaitsGrowWhileNothingCrossesAndEndWithBytes)
{
    sl::TransferPacer pacer;
    const struct {
        bool carried;
        int waitMs;
    } steps[] = {{true, 0},   {false, 10},  {false, 20}, {false, 40}, {false, 80}, {false, 160},
                 {false, 200}, {false, 200}, {true, 0},   {false, 10}, {true, 0},   {true, 0}};
    for (const auto& step : steps) {
        EXPECT_EQ(pacer.After(step.carried), step.waitMs);
    }
}

// A gateway that answers every transfer empty at once gets a few requests a
// second from an idle tunnel, not one after the other.
TEST_F(HttpTunnelStreamTest, AnIdleTunnelAsksTheGatewayAFewTimesASecond)
{
    ScriptedGateway scripted([&](const ScriptedGateway::Request& request) -> std::string {
        return ScriptedGateway::Ok(request.page == "connect.cgi" ? kTunnelId : "");
    });
    auto& tunnel = Dial(scripted);
    ASSERT_TRUE(TickUntil([&] { return !tunnel.probe.Seen().empty(); }));
    ASSERT_EQ(tunnel.probe.Seen(), std::vector<std::string>{"connect 0"});
    const auto transfers = [&] {
        size_t count = 0;
        for (const ScriptedGateway::Request& request : scripted.Requests()) {
            count += request.page == "transfer.cgi" ? 1 : 0;
        }
        return count;
    };
    const size_t before = transfers();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(TickUntil([&] { return std::chrono::steady_clock::now() - start >= std::chrono::seconds(1); }));
    // At most one a kMaxIdleMs once idle, with the first short waits on top.
    EXPECT_LE(transfers() - before, 20u);
    // Bytes of the layer still go at once.
    Package package = MakePackage("awake");
    ASSERT_EQ(tunnel.layer.Write(package), hx::NoError);
    EXPECT_TRUE(TickUntil([&] {
        for (const ScriptedGateway::Request& request : scripted.Requests()) {
            if (request.body == "awake") {
                return true;
            }
        }
        return false;
    }));
}

// libcurl sends a request again on a fresh connection when a reused one
// ends before any answer; the gateway may have taken the bytes by then.
TEST_F(HttpTunnelStreamTest, BytesTheGatewayMayHaveTakenAreNeverSentTwice)
{
    std::atomic<bool> dropped{false};
    ScriptedGateway scripted([&](const ScriptedGateway::Request& request) -> std::string {
        if (request.page == "connect.cgi") {
            return ScriptedGateway::Ok(kTunnelId);
        }
        // The first bytes are taken, and the connection ends without an answer.
        if (request.page == "transfer.cgi" && !request.body.empty() && !dropped.exchange(true)) {
            return "";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ScriptedGateway::Ok("");
    });
    auto& tunnel = Dial(scripted);
    ASSERT_TRUE(TickUntil([&] { return !tunnel.probe.Seen().empty(); }));
    ASSERT_EQ(tunnel.probe.Seen(), std::vector<std::string>{"connect 0"});
    hx::test::LogCapture log;
    Package package = MakePackage("only once");
    ASSERT_EQ(tunnel.layer.Write(package), hx::NoError);
    sl::SerialScatterGather in;
    bool done = false;
    ASSERT_EQ(tunnel.layer.Read(1, in, &done), hx::NoError);
    // The tunnel ends instead.
    EXPECT_TRUE(TickUntil([&] { return tunnel.probe.Saw("close 131272"); }));
    int sent = 0;
    for (const ScriptedGateway::Request& request : scripted.Requests()) {
        sent += request.body == "only once" ? 1 : 0;
    }
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(hx::test::WaitUntil([&] { return scripted.Requests().back().page == "close.cgi"; }));
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
        if (line.find("serialization/src/") != std::string::npos) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("not sent again"), std::string::npos) << lines[0];
}

}  // namespace http_tunnel_stream_test
