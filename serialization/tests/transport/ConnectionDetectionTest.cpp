#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "ErrorCause.h"
#include "LogCapture.h"
#include "transport/DetectInternetSettings.h"
#include "transport/DetectionTestSupport.h"
#include "support/OutsideService.h"

namespace connection_detection_test {

using sl::CONNECTION_SETTINGS;
using sl::DetectInternetSettings;
using sl::NETWORK_SETTINGS;
using sl::test::PlainSocket;
using sl::test::ProbeServer;
using sl::test::ProxyStandIn;
using sl::test::Seen;

const std::string kRelayRequest = "DETECT RELAY \r\n\r\n";
constexpr auto kNative = CONNECTION_SETTINGS::DETECTION_NATIVE;
// Loopback addresses of these tests' own, so that the gateway ports 80 and
// 443 are free there.
constexpr in_addr_t kGateway = 0x7F00004D;     // 127.0.0.77
constexpr in_addr_t kUnreachable = 0x7F00004E;  // 127.0.0.78

TEST(ConnectionDetectionTest, ReachableTargetIsTakenDirectlyAndAtOnce)
{
    ProbeServer relay("OK", kRelayRequest.size());
    DetectInternetSettings detection;
    NETWORK_SETTINGS ns;
    ns.target_address = "127.0.0.1";
    ns.target_port = relay.Port();
    DetectInternetSettings::RoutingPreferences routing;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(detection.detectSpecificServer(ns, kNative, routing), hx::NoError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(ns.access, NETWORK_SETTINGS::DIRECT_CONNECTION);
    EXPECT_TRUE(ns.verified);
    EXPECT_EQ(ns.tunnel_gw_address, "127.0.0.1");  // too short a gateway is the target
    EXPECT_EQ(relay.Request(), kRelayRequest);
}

TEST(ConnectionDetectionTest, GatewayPort80IsTheSecondWay)
{
    PlainSocket port80 = PlainSocket::ListeningOn(kGateway, 80);
    if (!port80.valid() && geteuid() != 0) {
        SL_WITHOUT_SERVICE("binding port 80 needs root");
    }
    ASSERT_TRUE(port80.valid()) << "port 80 of 127.0.0.77 cannot be bound here";
    ProbeServer gateway("OK", kRelayRequest.size(), nullptr, std::move(port80));
    DetectInternetSettings detection;
    NETWORK_SETTINGS ns;
    ns.target_address = "127.0.0.77";
    ns.target_port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
    ns.tunnel_gw_address = "127.0.0.77";
    DetectInternetSettings::RoutingPreferences routing;
    EXPECT_EQ(detection.detectSpecificServer(ns, kNative, routing), hx::NoError);
    EXPECT_EQ(ns.access, NETWORK_SETTINGS::DIRECT_PORT_80);
}

TEST(ConnectionDetectionTest, NoProxyModeEndsAfterTheDirectWays)
{
    ProxyStandIn proxy([](const Seen&) { return std::string("HTTP/1.0 200 OK\r\n\r\n"); });
    DetectInternetSettings detection;
    NETWORK_SETTINGS ns;
    ns.target_address = "127.0.0.78";
    ns.target_port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
    ns.proxy_addr = "127.0.0.1";
    ns.proxy_port = proxy.Port();
    DetectInternetSettings::RoutingPreferences routing{{DetectInternetSettings::ROUTING_MODE, "NOPROXY"}};
    EXPECT_EQ(detection.detectSpecificServer(ns, kNative, routing), hx::sl_NoDirectConnectionPossible);
    EXPECT_FALSE(ns.verified);
    EXPECT_TRUE(proxy.Requests().empty());
}

// A web address given with a login keeps its password out of the log, on
// the direct ways and through a proxy.
TEST(ConnectionDetectionTest, PasswordInAWebAddressStaysOutOfTheLog)
{
    ProxyStandIn proxy([](const Seen&) { return std::string("HTTP/1.0 403 Forbidden\r\n\r\n"); });
    const DetectInternetSettings::RoutingPreferences routings[] = {
        {{DetectInternetSettings::ROUTING_MODE, "NOPROXY"}},
        {{DetectInternetSettings::ROUTING_MODE, "PROXY"},
         {DetectInternetSettings::ROUTING_PROXY_HOST, "127.0.0.1"},
         {DetectInternetSettings::ROUTING_PROXY_PORT, std::to_string(proxy.Port())}},
    };
    for (DetectInternetSettings::RoutingPreferences routing : routings) {
        const std::string mode = routing[DetectInternetSettings::ROUTING_MODE];
        hx::test::LogCapture log;
        DetectInternetSettings detection;
        CONNECTION_SETTINGS settings;
        settings.detection_type = CONNECTION_SETTINGS::DETECTION_WEB;
        settings.network_settings.target_address = "http://alice:s3cret@127.0.0.78/detect.cgi";
        settings.network_settings.target_port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
        detection.Detect_new(nullptr, nullptr, settings, routing);
        ASSERT_GT(log.count(), 0) << mode;
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << mode << ": " << line;
        }
    }
}

// The login of a web address is no part of the server's name: the probe
// reaches the host, and the settings found hold the host alone.
TEST(ConnectionDetectionTest, WebAddressWithALoginIsProbedAtItsHost)
{
    const std::string webRequest = "GET / HTTP/1.0 \r\n\r\n\r\n\r\n";
    ProbeServer server("HTTP/1.0 200 OK\r\n\r\n", webRequest.size());
    DetectInternetSettings detection;
    CONNECTION_SETTINGS settings;
    settings.detection_type = CONNECTION_SETTINGS::DETECTION_WEB;
    settings.network_settings.target_address = "http://alice:s3cret@127.0.0.1/detect.cgi";
    settings.network_settings.target_port = server.Port();
    DetectInternetSettings::RoutingPreferences routing{{DetectInternetSettings::ROUTING_MODE, "NOPROXY"}};
    EXPECT_EQ(detection.Detect_new(nullptr, nullptr, settings, routing), hx::NoError);
    const NETWORK_SETTINGS& ns = settings.network_settings;
    EXPECT_EQ(ns.access, NETWORK_SETTINGS::DIRECT_CONNECTION);
    EXPECT_EQ(ns.target_address, "127.0.0.1");
    EXPECT_EQ(ns.tunnel_gw_address, "127.0.0.1");
    EXPECT_EQ(server.Request(), webRequest);
}

// A target nobody serves, behind a gateway that does not resolve.
NETWORK_SETTINGS ClosedTarget()
{
    NETWORK_SETTINGS ns;
    ns.target_address = "127.0.0.78";
    ns.target_port = 1911;
    ns.tunnel_gw_address = "gw.test";
    return ns;
}

// Routing preferences that name the proxy to use.
DetectInternetSettings::RoutingPreferences ProxyRouting(const std::string& host, const std::string& port)
{
    return {{DetectInternetSettings::ROUTING_MODE, "PROXY"},
            {DetectInternetSettings::ROUTING_PROXY_HOST, host},
            {DetectInternetSettings::ROUTING_PROXY_PORT, port}};
}

TEST(ConnectionDetectionTest, ProxyModeGoesStraightToThePreferredProxy)
{
    ProxyStandIn proxy([](const Seen& seen) {
        return std::string(seen.method == "GET" ? "HTTP/1.0 200 OK\r\n\r\n" : "HTTP/1.0 403 Forbidden\r\n\r\n");
    });
    DetectInternetSettings detection;
    NETWORK_SETTINGS ns = ClosedTarget();
    DetectInternetSettings::RoutingPreferences routing = ProxyRouting("127.0.0.1", std::to_string(proxy.Port()));
    EXPECT_EQ(detection.detectSpecificServer(ns, kNative, routing), hx::NoError);
    EXPECT_EQ(ns.access, NETWORK_SETTINGS::PROXY_HTTP_GET);
    EXPECT_EQ(proxy.Requests().size(), 3u);
}

// A proxy address may be written as a URL with the user's login in it; the
// password never reaches the log.
TEST(ConnectionDetectionTest, PasswordInThePreferredProxyAddressStaysOutOfTheLog)
{
    ProxyStandIn proxy([](const Seen& seen) {
        return std::string(seen.method == "GET" ? "HTTP/1.0 200 OK\r\n\r\n" : "HTTP/1.0 403 Forbidden\r\n\r\n");
    });
    for (const char* host : {"http://alice:s3cret@127.0.0.1", "alice:s3cret@127.0.0.1"}) {
        hx::test::LogCapture log;
        DetectInternetSettings detection;
        NETWORK_SETTINGS ns = ClosedTarget();
        DetectInternetSettings::RoutingPreferences routing = ProxyRouting(host, std::to_string(proxy.Port()));
        detection.detectSpecificServer(ns, kNative, routing);
        ASSERT_GT(log.count(), 0) << host;
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << host << ": " << line;
        }
    }
}

TEST(ConnectionDetectionTest, PreferredProxyPortThatIsNoNumberIsRefusedUntried)
{
    // Read with atoi, these would name libcurl's default proxy port (0) or
    // the port of their leading digits.
    constexpr uint16_t kCurlDefaultProxyPort = 1080;
    ProxyStandIn proxy([](const Seen&) { return std::string("HTTP/1.0 200 OK\r\n\r\n"); },
                       PlainSocket::ListeningOn(kGateway, kCurlDefaultProxyPort));
    if (proxy.Port() != kCurlDefaultProxyPort) {
        SL_WITHOUT_SERVICE("127.0.0.77:1080 is taken");
    }
    for (const char* port : {"proxy", "", "1080x", "70000"}) {
        DetectInternetSettings detection;
        NETWORK_SETTINGS ns = ClosedTarget();
        DetectInternetSettings::RoutingPreferences routing = ProxyRouting("127.0.0.77", port);
        EXPECT_EQ(detection.detectSpecificServer(ns, kNative, routing), hx::sl_WrongNetworkSettings) << port;
        EXPECT_FALSE(ns.verified) << port;
    }
    EXPECT_TRUE(proxy.Requests().empty());
}

// Three servers in a ring; only the one on port serving answers.
sl::ServerListMap Ring(uint16_t serving, uint16_t closed)
{
    sl::ServerListMap list;
    sl::AddServerToList(list, 1111, 1112, "127.0.0.78", "", closed, "", sl::ServerListEntry::DEFAULT_LOCATION, 1,
                        nullptr, 0, "");
    sl::AddServerToList(list, 1112, 1113, "127.0.0.1", "", serving, "", sl::ServerListEntry::DEFAULT_LOCATION, 1,
                        nullptr, 0, "");
    sl::AddServerToList(list, 1113, 1111, "127.0.0.78", "", closed, "", sl::ServerListEntry::DEFAULT_LOCATION, 1,
                        nullptr, 0, "");
    return list;
}

float FixedSeed()
{
    return 42.0f;
}

TEST(ConnectionDetectionTest, SessionIdNamesTheServerToDetect)
{
    ProbeServer relay("OK", kRelayRequest.size());
    const sl::ServerListMap list = Ring(relay.Port(), sl::TcpIpDirectLayer_w_Select::GetFreePort());
    CONNECTION_SETTINGS settings;
    settings.server_list = &list;
    settings.session_id_type = 2;
    settings.session_id = "12345679";  // server 1112
    DetectInternetSettings detection;
    DetectInternetSettings::RoutingPreferences routing{{DetectInternetSettings::ROUTING_MODE, "NOPROXY"}};
    EXPECT_EQ(detection.Detect_new(nullptr, nullptr, settings, routing), hx::NoError);
    EXPECT_EQ(settings.network_settings.target_port, relay.Port());
    EXPECT_EQ(settings.network_settings.access, NETWORK_SETTINGS::DIRECT_CONNECTION);
    EXPECT_EQ(settings.server_id, 1112) << "the handshake checks the key filed under the chosen server";

    settings.session_id = "1234567";
    EXPECT_EQ(detection.Detect_new(nullptr, nullptr, settings, routing), hx::sl_WrongID);
}

TEST(ConnectionDetectionTest, FailOverChainFindsTheServerThatAnswers)
{
    ProbeServer relay("OK", kRelayRequest.size());
    const sl::ServerListMap list = Ring(relay.Port(), sl::TcpIpDirectLayer_w_Select::GetFreePort());
    CONNECTION_SETTINGS settings;
    settings.server_list = &list;
    settings.server_id = 1113;
    const auto previous = DetectInternetSettings::SetSeedSource(&FixedSeed);
    DetectInternetSettings detection;
    DetectInternetSettings::RoutingPreferences routing{{DetectInternetSettings::ROUTING_MODE, "NOPROXY"}};
    EXPECT_EQ(detection.Detect_new(nullptr, nullptr, settings, routing), hx::NoError);
    DetectInternetSettings::SetSeedSource(previous);
    EXPECT_EQ(settings.network_settings.target_address, "127.0.0.1");
    EXPECT_EQ(settings.network_settings.target_port, relay.Port());
    EXPECT_EQ(settings.server_id, 1112) << "the server that answered is recorded";
}

// What a failed detection tried and what happened, for the user: the first
// failure of the attempt is its cause.
TEST(ConnectionDetectionTest, AFailedDetectionNotesWhatItTried)
{
    ProbeServer stranger("NO", kRelayRequest.size());
    const int32_t closed = sl::TcpIpDirectLayer_w_Select::GetFreePort();
    const sl::ServerListMap list = Ring(stranger.Port(), closed);
    struct Case {
        std::string sessionId;
        int32_t serverId;
        hx::ErrorID result;
        std::string cause;
    };
    const Case cases[] = {
        // server 1111: nobody listens on its port
        {"", 1111, hx::sl_NoDirectConnectionPossible,
         "127.0.0.78:" + std::to_string(closed) + " refused the connection"},
        // server 1112 answers, but not as a connection server
        {"", 1112, hx::sl_NoDirectConnectionPossible,
         "127.0.0.1:" + std::to_string(stranger.Port()) + " answered, but not as a connection server does"},
        {"10101010", 0, hx::sl_ServerNotFound, "the definitions name no server 9999"},
        {"1234567", 0, hx::sl_WrongID, "a session id has 8 digits; 7 were given"},
    };
    // the stranger's answer is awaited no longer than needed here
    const int32_t wait = DetectInternetSettings::SetProbeWait(300);
    for (const Case& c : cases) {
        hx::ErrorCause::Clear();
        CONNECTION_SETTINGS settings;
        settings.server_list = &list;
        settings.session_id_type = c.sessionId.empty() ? 1 : 2;
        settings.session_id = c.sessionId;
        settings.server_id = c.serverId;
        DetectInternetSettings detection;
        DetectInternetSettings::RoutingPreferences routing{{DetectInternetSettings::ROUTING_MODE, "NOPROXY"}};
        EXPECT_EQ(detection.Detect_new(nullptr, nullptr, settings, routing), c.result) << c.cause;
        EXPECT_EQ(hx::ErrorCause::Take(), c.cause);
    }
    DetectInternetSettings::SetProbeWait(wait);
}

}  // namespace connection_detection_test
