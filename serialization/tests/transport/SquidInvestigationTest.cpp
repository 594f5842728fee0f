#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ThreadTestSupport.h"
#include "support/ChildProcess.h"
#include "support/SquidProxy.h"
#include "transport/DetectInternetSettings.h"
#include "transport/DetectionTestSupport.h"
#include "support/OutsideService.h"

namespace squid_investigation_test {

using sl::DetectInternetSettings;
using sl::NETWORK_SETTINGS;
using sl::test::PlainSocket;
using sl::test::ProxyLogon;
using sl::test::SquidProxy;
using sl::test::ThrowawayIdentity;

// A loopback address of these tests' own, so that the gateway's ports 80
// and 443 are free there.
constexpr in_addr_t kGatewayAddress = 0x7F00005D;  // 127.0.0.93
constexpr char kGateway[] = "127.0.0.93";
constexpr auto kRelay = sl::CONNECTION_SETTINGS::DETECTION_SESSION_ID;

std::string PostBody()
{
    std::string body;
    for (int i = 0; i < 10; ++i) {
        body += "ABCDEFGHIJ";
    }
    return body;
}

// The gateway behind the proxy: port 80 answers the GET and the POST, port
// 443 (TLS) the request through the tunnel; it keeps every request it read.
class Gateway {
public:
    Gateway()
        : mPlain(PlainSocket::ListeningOn(kGatewayAddress, 80)),
          mSecure(PlainSocket::ListeningOn(kGatewayAddress, 443))
    {
        if (!Ready()) {
            return;
        }
        mContext = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(mContext, mIdentity.certificate);
        SSL_CTX_use_PrivateKey(mContext, mIdentity.key);
        mThread = std::thread([this] { Serve(); });
    }
    ~Gateway()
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
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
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
        if (!sl::test::ServePeer(peer, secure ? mContext : nullptr, ssl)) {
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

// A second, unrelated proxy: tinyproxy in the foreground with a
// configuration of the test's own. Ready() is false where it is not
// installed.
class TinyProxy {
public:
    TinyProxy()
    {
        const char* const binary = "/usr/bin/tinyproxy";
        char pattern[] = "/tmp/hx-tinyproxy-XXXXXX";
        if (::access(binary, X_OK) != 0 || !::mkdtemp(pattern)) {
            return;
        }
        mDir = pattern;
        // tinyproxy started by root works as nobody, which must reach the log.
        ::chmod(mDir.c_str(), 0777);
        mPort = sl::TcpIpDirectLayer_w_Select::GetFreePort();
        std::ofstream conf(mDir + "/tinyproxy.conf");
        conf << "User nobody\nGroup nogroup\nPort " << mPort << "\nListen 127.0.0.1\nTimeout 10\nLogFile \""
             << mDir << "/tinyproxy.log\"\nLogLevel Connect\nMaxClients 8\nAllow 127.0.0.1\nConnectPort 443\n";
        conf.close();
        mPid = sl::test::SpawnQuiet(binary, "-d", "-c", mDir + "/tinyproxy.conf");
        mReady = mPid > 0 && hx::test::WaitUntil([this] {
                     PlainSocket probe = PlainSocket::Connected(mPort);
                     return probe.valid();
                 });
    }
    ~TinyProxy()
    {
        sl::test::EndChild(mPid);
        if (!mDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(mDir, ignored);
        }
    }
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    bool Ready() const { return mReady; }
    uint16_t Port() const { return mPort; }
    std::string Log() const
    {
        return sl::test::FileText(mDir + "/tinyproxy.log");
    }

private:
    std::string mDir;
    uint16_t mPort = 0;
    pid_t mPid = -1;
    bool mReady = false;
};

NETWORK_SETTINGS ToGateway()
{
    NETWORK_SETTINGS ns;
    ns.tunnel_gw_address = kGateway;
    return ns;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class SquidInvestigationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access("/usr/sbin/squid", X_OK) != 0) {
            SL_WITHOUT_SERVICE("squid is not installed");
        }
        if (!gateway.Ready()) {
            SL_WITHOUT_SERVICE("ports 80 and 443 of 127.0.0.93 cannot be bound here");
        }
    }
    // What reached the gateway: the GET, the POST with its body and the
    // request through the tunnel, each as far as the proxy let it through.
    void ExpectProbes(NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access, const std::string& what) const
    {
        const std::vector<std::string> requests = gateway.Requests();
        ASSERT_GE(requests.size(), 1u) << what;
        EXPECT_EQ(requests[0].rfind("GET /detect.cgi HTTP/1.", 0), 0u) << what << requests[0];
        if (access == NETWORK_SETTINGS::PROXY_HTTP_GET) {
            EXPECT_EQ(requests.size(), 1u) << what;
            return;
        }
        ASSERT_EQ(requests.size(), 3u) << what;
        EXPECT_EQ(requests[1].rfind("POST /detect.cgi HTTP/1.", 0), 0u) << what << requests[1];
        EXPECT_TRUE(requests[1].ends_with("\r\n\r\n" + PostBody())) << what << requests[1];
        EXPECT_EQ(requests[2].rfind("GET /detect.cgi HTTP/1.0\r\n", 0), 0u) << what << requests[2];
    }

    Gateway gateway;
};

// What squid lets through decides the way the investigation reports, and
// squid's own log shows the probes it passed and refused.
TEST_F(SquidInvestigationTest, MethodRulesDecideTheAccessType)
{
    struct Case {
        const char* what;
        const char* rules;
        NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"all methods",
         "acl probes method GET POST CONNECT\nhttp_access allow probes\nhttp_access deny all\n",
         NETWORK_SETTINGS::PROXY_SSL,
         {"GET http://127.0.0.93/detect.cgi 200", "POST http://127.0.0.93/detect.cgi 200",
          "CONNECT 127.0.0.93:443 200"}},
        {"GET alone",
         "acl probes method GET\nhttp_access allow probes\nhttp_access deny all\n",
         NETWORK_SETTINGS::PROXY_HTTP_GET,
         {"GET http://127.0.0.93/detect.cgi 200", "POST http://127.0.0.93/detect.cgi 403",
          "CONNECT 127.0.0.93:443 403"}},
    };
    for (const Case& c : cases) {
        SquidProxy proxy(SquidProxy::NONE, c.rules);
        ASSERT_TRUE(proxy.Ready()) << c.what;
        DetectInternetSettings detection;
        NETWORK_SETTINGS ns = ToGateway();
        EXPECT_EQ(detection.investigateProxy("127.0.0.1", proxy.Port(), "", "", "", ns, kRelay, false), hx::NoError)
            << c.what;
        EXPECT_EQ(ns.access, c.access) << c.what;
        EXPECT_TRUE(ns.verified) << c.what;
        EXPECT_EQ(ns.proxy_addr, "127.0.0.1") << c.what;
        EXPECT_EQ(ns.proxy_port, proxy.Port()) << c.what;
        EXPECT_EQ(ns.auth_type, 0) << c.what;
        EXPECT_TRUE(hx::test::WaitUntil([&] { return Contains(proxy.AccessLog(), c.logged.back()); }))
            << c.what << proxy.AccessLog();
        for (const std::string& line : c.logged) {
            EXPECT_TRUE(Contains(proxy.AccessLog(), line)) << c.what << ": " << line << "\n" << proxy.AccessLog();
        }
        ExpectProbes(c.access, c.what);
        gateway.Forget();
    }
}

// Squid's log-on challenge reaches the login callback; the credentials it
// gives pass, and none of them shows in a log line.
TEST_F(SquidInvestigationTest, LogOnChallengeAsksTheUserAndTheCredentialsPass)
{
    struct Case {
        const char* what;
        SquidProxy::LogOn logOn;
        int32_t authType;
        const char* scheme;
    };
    const Case cases[] = {
        {"Basic", SquidProxy::BASIC, 1, "basic"},
        {"Digest", SquidProxy::DIGEST, 4, "digest"},
    };
    for (const Case& c : cases) {
        SquidProxy proxy(c.logOn);
        ASSERT_TRUE(proxy.Ready()) << c.what;
        hx::test::LogCapture log;
        DetectInternetSettings detection;
        ProxyLogon logon{SquidProxy::kUser, SquidProxy::kPassword, {}, {}};
        detection.SetProxyLogon(&ProxyLogon::Ask, &logon);
        NETWORK_SETTINGS ns = ToGateway();
        EXPECT_EQ(detection.investigateProxy("127.0.0.1", proxy.Port(), "", "", "", ns, kRelay, false), hx::NoError)
            << c.what;
        EXPECT_EQ(ns.access, NETWORK_SETTINGS::PROXY_SSL) << c.what;
        EXPECT_EQ(ns.auth_type, c.authType) << c.what;
        EXPECT_EQ(ns.auth_schemes, std::vector<std::string>{c.scheme}) << c.what;
        EXPECT_EQ(ns.proxy_login, SquidProxy::kUser) << c.what;
        EXPECT_EQ(logon.labels, std::vector<std::string>{" HTTP Proxy 127.0.0.1"}) << c.what;
        EXPECT_TRUE(hx::test::WaitUntil([&] { return Contains(proxy.AccessLog(), "CONNECT 127.0.0.93:443 200"); }))
            << c.what << proxy.AccessLog();
        EXPECT_TRUE(Contains(proxy.AccessLog(), "GET http://127.0.0.93/detect.cgi 407")) << proxy.AccessLog();
        EXPECT_FALSE(Contains(proxy.AccessLog(), SquidProxy::kPassword)) << proxy.AccessLog();
        ASSERT_GT(log.count(), 0) << c.what;
        for (const std::string& line : log.lines()) {
            EXPECT_FALSE(Contains(line, SquidProxy::kPassword)) << line;
        }
        ExpectProbes(NETWORK_SETTINGS::PROXY_SSL, c.what);
        gateway.Forget();
    }
}

TEST_F(SquidInvestigationTest, DeclinedLoginEndsTheInvestigation)
{
    SquidProxy proxy(SquidProxy::BASIC);
    ASSERT_TRUE(proxy.Ready());
    DetectInternetSettings detection;
    ProxyLogon logon;
    detection.SetProxyLogon(&ProxyLogon::Ask, &logon);
    NETWORK_SETTINGS ns = ToGateway();
    EXPECT_EQ(detection.investigateProxy("127.0.0.1", proxy.Port(), "", "", "", ns, kRelay, false),
              hx::sl_UserCancelsConnection);
    EXPECT_EQ(ns.userSays, 1);
    EXPECT_EQ(logon.labels.size(), 1u);
    EXPECT_FALSE(ns.verified);
    EXPECT_EQ(ns.auth_type, 1);
    EXPECT_TRUE(gateway.Requests().empty());
}

TEST_F(SquidInvestigationTest, TinyproxyIsAnotherWay)
{
    TinyProxy proxy;
    if (::access("/usr/bin/tinyproxy", X_OK) != 0) {
        SL_WITHOUT_SERVICE("tinyproxy is not installed");
    }
    ASSERT_TRUE(proxy.Ready());
    DetectInternetSettings detection;
    NETWORK_SETTINGS ns = ToGateway();
    EXPECT_EQ(detection.investigateProxy("127.0.0.1", proxy.Port(), "", "", "", ns, kRelay, false), hx::NoError);
    EXPECT_EQ(ns.access, NETWORK_SETTINGS::PROXY_SSL);
    EXPECT_TRUE(ns.verified);
    EXPECT_EQ(ns.proxy_port, proxy.Port());
    ExpectProbes(NETWORK_SETTINGS::PROXY_SSL, "tinyproxy");
    EXPECT_TRUE(Contains(proxy.Log(), "CONNECT 127.0.0.93:443")) << proxy.Log();
}

}  // namespace squid_investigation_test
