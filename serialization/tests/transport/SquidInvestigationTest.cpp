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
#include "support/DetectionGateway.h"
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

    sl::test::DetectionGateway gateway{kGatewayAddress};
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
