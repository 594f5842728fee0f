#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/DetectionTestSupport.h"
#include "transport/DetectInternetSettings.h"
#include "support/OutsideService.h"

namespace proxy_investigation_test {

using sl::DetectInternetSettings;
using sl::NETWORK_SETTINGS;
using sl::test::PlainSocket;
using sl::test::ProxyLogon;
using sl::test::ProxyStandIn;
using sl::test::Seen;

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
const std::string kForbidden = "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
const std::string kBasicChallenge =
    "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
    "Content-Length: 0\r\n\r\n";

NETWORK_SETTINGS Gateway()
{
    NETWORK_SETTINGS ns;
    ns.tunnel_gw_address = "gw.test";
    return ns;
}

constexpr auto kRelay = sl::CONNECTION_SETTINGS::DETECTION_SESSION_ID;

// Challenges every request whose authorization is not accepted; the
// accepted ones are let through as GET only.
ProxyStandIn::Rule ChallengeUntil(std::string challenge, std::function<bool(const std::string&)> accepted)
{
    return [challenge = std::move(challenge), accepted = std::move(accepted)](const Seen& seen) {
        if (!accepted(seen.authorization)) {
            return challenge;
        }
        return seen.method == "GET" ? kOk : kForbidden;
    };
}

TEST(ProxyInvestigationTest, GetAloneGivesHttpGetAndThePostBodyGoesOut)
{
    ProxyStandIn proxy([](const Seen& seen) { return seen.method == "GET" ? kOk : kForbidden; });
    DetectInternetSettings detection;
    NETWORK_SETTINGS ns = Gateway();
    EXPECT_EQ(detection.investigateProxy("http://127.0.0.1", proxy.Port(), "", "", "", ns, kRelay, false),
              hx::NoError);
    EXPECT_EQ(ns.access, NETWORK_SETTINGS::PROXY_HTTP_GET);
    EXPECT_TRUE(ns.verified);
    EXPECT_EQ(ns.proxy_addr, "127.0.0.1");
    EXPECT_EQ(ns.proxy_port, proxy.Port());
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "http://gw.test/detect.cgi");
    EXPECT_EQ(requests[1].method, "POST");
    std::string body;
    for (int i = 0; i < 10; ++i) {
        body += "ABCDEFGHIJ";
    }
    EXPECT_EQ(requests[1].body, body);
    EXPECT_EQ(requests[2].method, "CONNECT");
    EXPECT_EQ(requests[2].target, "gw.test:443");
}

TEST(ProxyInvestigationTest, EveryMethodRefusedIsNoSuccess)
{
    ProxyStandIn proxy([](const Seen&) { return kForbidden; });
    DetectInternetSettings detection;
    NETWORK_SETTINGS ns = Gateway();
    EXPECT_EQ(detection.investigateProxy("127.0.0.1", proxy.Port(), "", "", "", ns, kRelay, false),
              hx::sl_UnknownNetworkProperties);
    EXPECT_FALSE(ns.verified);
    NETWORK_SETTINGS known = Gateway();
    EXPECT_EQ(detection.investigateProxy("127.0.0.1", proxy.Port(), "", "", "", known, kRelay, true),
              hx::sl_WrongNetworkSettings);
}

TEST(ProxyInvestigationTest, UnreachableProxyIsNoSuccess)
{
    const uint16_t closed = sl::TcpIpDirectLayer_w_Select::GetFreePort();
    DetectInternetSettings detection;
    NETWORK_SETTINGS ns = Gateway();
    EXPECT_EQ(detection.investigateProxy("127.0.0.1", closed, "", "", "", ns, kRelay, false),
              hx::sl_UnknownNetworkProperties);
    EXPECT_FALSE(ns.verified);
    EXPECT_EQ(ns.access, NETWORK_SETTINGS::ACCESS_UNKNOWN);
}

TEST(ProxyInvestigationTest, ProxyPortOutsideTheTcpRangeIsNoSuccessAndNotTried)
{
    // libcurl refuses such a port and goes to its default proxy port instead.
    constexpr uint16_t kCurlDefaultProxyPort = 1080;
    // An address of this suite's own: another suite listens on 127.0.0.77:1080.
    const in_addr_t address = (127u << 24) | 87u;  // 127.0.0.87
    ProxyStandIn proxy([](const Seen&) { return kOk; }, PlainSocket::ListeningOn(address, kCurlDefaultProxyPort));
    if (proxy.Port() != kCurlDefaultProxyPort) {
        SL_WITHOUT_SERVICE("127.0.0.87:1080 is taken");
    }
    DetectInternetSettings detection;
    for (const long port : {65536L + kCurlDefaultProxyPort, 70000L, -1L}) {
        NETWORK_SETTINGS ns = Gateway();
        EXPECT_EQ(detection.investigateProxy("127.0.0.87", port, "", "", "", ns, kRelay, false),
                  hx::sl_UnknownNetworkProperties)
            << port;
        EXPECT_FALSE(ns.verified) << port;
    }
    EXPECT_TRUE(proxy.Requests().empty());
}

// A listener on the IPv6 loopback; invalid where there is none.
PlainSocket ListeningOnIpv6Loopback()
{
    PlainSocket socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (!socket.valid() || ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket.fd(), 16) != 0) {
        socket.Reset();
    }
    return socket;
}

TEST(ProxyInvestigationTest, IpV6ProxyAddressKeepsItsColons)
{
    ProxyStandIn proxy([](const Seen& seen) { return seen.method == "GET" ? kOk : kForbidden; },
                       ListeningOnIpv6Loopback());
    if (proxy.Port() == 0) {
        GTEST_SKIP() << "no IPv6 loopback here";;
    }
    DetectInternetSettings detection;
    for (const char* address : {"::1", "[::1]", "http://[::1]"}) {
        NETWORK_SETTINGS ns = Gateway();
        EXPECT_EQ(detection.investigateProxy(address, proxy.Port(), "", "", "", ns, kRelay, false), hx::NoError)
            << address;
        EXPECT_TRUE(ns.verified) << address;
        // The form libcurl takes, for the tunnel later.
        EXPECT_EQ(ns.proxy_addr, "[::1]") << address;
    }
}

TEST(ProxyInvestigationTest, BasicChallengeTriesEmptyCredentialsThenAsksTheUser)
{
    // "user:secret" in Basic form.
    const std::string accepted = "Basic dXNlcjpzZWNyZXQ=";
    ProxyStandIn proxy(
        ChallengeUntil(kBasicChallenge, [&](const std::string& authorization) { return authorization == accepted; }));
    DetectInternetSettings detection;
    ProxyLogon logon{"user", "secret", {}, {}};
    detection.SetProxyLogon(&ProxyLogon::Ask, &logon);
    NETWORK_SETTINGS ns = Gateway();
    EXPECT_EQ(detection.investigateProxy("127.0.0.1", proxy.Port(), "", "", "dom", ns, kRelay, false), hx::NoError);
    EXPECT_EQ(ns.access, NETWORK_SETTINGS::PROXY_HTTP_GET);
    EXPECT_EQ(ns.auth_type, 1);
    EXPECT_EQ(ns.auth_schemes, std::vector<std::string>{"basic"});
    EXPECT_EQ(ns.proxy_login, "user");
    EXPECT_EQ(ns.proxy_domain, "");  // Basic needs no domain
    EXPECT_EQ(logon.labels, std::vector<std::string>{" HTTP Proxy 127.0.0.1"});
    const auto requests = proxy.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].authorization, "");
    EXPECT_EQ(requests[1].authorization, "Basic Og==");  // the empty credentials
    EXPECT_EQ(requests[2].authorization, accepted);
}

// The schemes of a challenge in the order "basic", "digest", "ntlm",
// "kerberos", the last usable one chosen; a challenge that offers none that
// can be used ends the investigation before any login is asked for.
TEST(ProxyInvestigationTest, TheOfferedSchemesDecideTheAuthenticationAndUnusableOnesEndIt)
{
    struct Case {
        const char* what;
        std::string challenge;
        // The answer to a request that carries credentials; the challenge
        // again when empty.
        std::string authorized;
        hx::ErrorID result;
        int32_t authType;
        std::vector<std::string> schemes;
        // The domain each login was asked with and whether it was asked for.
        std::vector<std::pair<std::string, bool>> asked;
        std::string proxyDomain;
    };
    const Case cases[] = {
        {"digest over basic",
         "Proxy-Authenticate: Basic realm=\"t\"\r\nProxy-Authenticate: Digest realm=\"t\", nonce=\"0123456789abcdef\"\r\n",
         "", hx::sl_UserCancelsConnection, 4, {"basic", "digest"}, {{"", false}}, "before"},
        // NTLM with empty credentials still to try; a proxy that then
        // refuses every method leaves it so.
        {"ntlm over basic", "Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"t\"\r\n", kForbidden,
         hx::sl_UnknownNetworkProperties, 3, {"basic", "ntlm"}, {}, "before"},
        {"basic beside negotiate", "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: Basic realm=\"t\"\r\n", "",
         hx::sl_UserCancelsConnection, 1, {"basic", "kerberos"}, {{"", false}}, "before"},
        {"negotiate alone", "Proxy-Authenticate: Negotiate\r\n", "", hx::sl_UnsupportedProxyAuthType, 5, {"kerberos"},
         {}, ""},
        {"a scheme libcurl does not know", "Proxy-Authenticate: Bearer realm=\"t\"\r\n", "",
         hx::sl_UnsupportedProxyAuthType, 0, {}, {}, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string challenge =
            "HTTP/1.0 407 Proxy Authentication Required\r\n" + c.challenge + "Content-Length: 0\r\n\r\n";
        ProxyStandIn proxy([&](const Seen& seen) {
            return seen.authorization.empty() || c.authorized.empty() ? challenge : c.authorized;
        });
        DetectInternetSettings detection;
        std::vector<std::pair<std::string, bool>> asked;
        detection.SetProxyLogon(
            [](const std::string&, std::string&, std::string&, std::string& domain, bool needDomain, void* user) {
                static_cast<std::vector<std::pair<std::string, bool>>*>(user)->emplace_back(domain, needDomain);
                return false;
            },
            &asked);
        NETWORK_SETTINGS ns = Gateway();
        ns.proxy_domain = "before";
        EXPECT_EQ(detection.investigateProxy("127.0.0.1", proxy.Port(), "", "", "dom", ns, kRelay, false), c.result);
        EXPECT_EQ(ns.auth_type, c.authType);
        EXPECT_EQ(ns.auth_schemes, c.schemes);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(ns.proxy_domain, c.proxyDomain);
        EXPECT_FALSE(ns.verified);
    }
}

// An answer that opens with a folded line, after an earlier answer with a
// header: a handle reused from round to round would continue that header,
// which it freed with its answer.
TEST(ProxyInvestigationTest, AnAnswerOpeningWithAFoldedLineIsNoSuccessAndNoHarm)
{
    std::atomic<int> served{0};
    ProxyStandIn proxy([&](const Seen&) -> std::string {
        const int answer = served++;
        return answer == 0 ? "HTTP/1.0 403 Forbidden\r\nX: y\r\n\r\n" : answer == 2 ? "H\n\t\n" : "";
    });
    DetectInternetSettings detection;
    NETWORK_SETTINGS ns = Gateway();
    EXPECT_EQ(detection.investigateProxy("127.0.0.1", proxy.Port(), "", "", "", ns, kRelay, false),
              hx::sl_UnknownNetworkProperties);
    EXPECT_FALSE(ns.verified);
    EXPECT_EQ(served.load(), 3);
}

// The logon dialog names the proxy; a password written into its address is
// not shown there.
TEST(ProxyInvestigationTest, LogonLabelShowsTheProxyWithoutThePasswordOfItsAddress)
{
    ProxyStandIn proxy([](const Seen&) { return kBasicChallenge; });
    DetectInternetSettings detection;
    ProxyLogon logon;
    detection.SetProxyLogon(&ProxyLogon::Ask, &logon);
    NETWORK_SETTINGS ns = Gateway();
    EXPECT_EQ(detection.investigateProxy("http://alice:s3cret@127.0.0.1", proxy.Port(), "", "", "", ns, kRelay,
                                         false),
              hx::sl_UserCancelsConnection);
    EXPECT_EQ(logon.labels, std::vector<std::string>{" HTTP Proxy 127.0.0.1"});
}

// A login written into the proxy address goes to the proxy as login and
// password, never as a part of the host: cut at its first colon, the
// password would reach the proxy as a user name.
TEST(ProxyInvestigationTest, LoginOfTheProxyAddressGoesApartFromTheHost)
{
    // "alice:s3:c@ret" in Basic form.
    const std::string accepted = "Basic YWxpY2U6czM6Y0ByZXQ=";
    ProxyStandIn proxy(
        ChallengeUntil(kBasicChallenge, [&](const std::string& authorization) { return authorization == accepted; }));
    DetectInternetSettings detection;
    ProxyLogon logon{"alice", "s3:c@ret", {}, {}};
    detection.SetProxyLogon(&ProxyLogon::Ask, &logon);
    NETWORK_SETTINGS ns = Gateway();
    EXPECT_EQ(detection.investigateProxy("http://alice:s3:c%40ret@127.0.0.1", proxy.Port(), "", "", "", ns, kRelay,
                                         false),
              hx::NoError);
    EXPECT_EQ(ns.proxy_addr, "127.0.0.1");
    EXPECT_EQ(ns.proxy_login, "alice");
    EXPECT_EQ(ns.proxy_passwd, "s3:c@ret");
    EXPECT_EQ(logon.offered, (std::vector<std::pair<std::string, std::string>>{{"alice", "s3:c@ret"}}));
    const auto requests = proxy.Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].authorization, "") << "nothing sent before the proxy asks";
    EXPECT_EQ(requests[1].authorization, "Basic Og==");
    EXPECT_EQ(requests[2].authorization, accepted);
}

TEST(ProxyInvestigationTest, DeclinedLoginEndsTheInvestigation)
{
    ProxyStandIn proxy([](const Seen&) { return kBasicChallenge; });
    DetectInternetSettings detection;
    ProxyLogon logon;
    detection.SetProxyLogon(&ProxyLogon::Ask, &logon);
    NETWORK_SETTINGS ns = Gateway();
    EXPECT_EQ(detection.investigateProxy("127.0.0.1", proxy.Port(), "", "", "", ns, kRelay, false),
              hx::sl_UserCancelsConnection);
    EXPECT_EQ(ns.userSays, 1);
    EXPECT_EQ(logon.labels.size(), 1u);
    EXPECT_FALSE(ns.verified);
}

// libcurl splits a joined "login:password" at its first colon: a login with
// a colon would reach the proxy cut short, the rest taken for the password.
TEST(ProxyInvestigationTest, LoginWithAColonReachesTheProxyWhole)
{
    const std::string challenge =
        "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"test\", "
        "nonce=\"0123456789abcdef\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
    ProxyStandIn proxy(ChallengeUntil(challenge, [](const std::string& authorization) {
        return authorization.find("username=\"us:er\"") != std::string::npos;
    }));
    DetectInternetSettings detection;
    ProxyLogon logon{"us:er", "secret", {}, {}};
    detection.SetProxyLogon(&ProxyLogon::Ask, &logon);
    NETWORK_SETTINGS ns = Gateway();
    EXPECT_EQ(detection.investigateProxy("127.0.0.1", proxy.Port(), "", "", "", ns, kRelay, false), hx::NoError);
    EXPECT_EQ(ns.access, NETWORK_SETTINGS::PROXY_HTTP_GET);
    EXPECT_EQ(ns.proxy_login, "us:er");
    EXPECT_EQ(ns.proxy_passwd, "secret");
    EXPECT_EQ(logon.labels.size(), 1u);
}

// libcurl goes around the proxy it is given for a host that the
// environment's no_proxy names: the proxy under test passed unasked, even
// one that is not there at all.
TEST(ProxyInvestigationTest, NoProxyOfTheEnvironmentDoesNotGoAroundTheProxy)
{
    ProxyStandIn gateway([](const Seen&) { return kOk; });
    const uint16_t missingProxy = sl::TcpIpDirectLayer_w_Select::GetFreePort();
    const sl::test::ScopedNoProxy noProxy("127.0.0.1");
    DetectInternetSettings detection;
    NETWORK_SETTINGS ns = Gateway();
    ns.tunnel_gw_address = "127.0.0.1:" + std::to_string(gateway.Port());
    EXPECT_EQ(detection.investigateProxy("127.0.0.1", missingProxy, "", "", "", ns, kRelay, false),
              hx::sl_UnknownNetworkProperties);
    EXPECT_FALSE(ns.verified);
    EXPECT_TRUE(gateway.Requests().empty());
}

}  // namespace proxy_investigation_test
