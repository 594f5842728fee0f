#include <openssl/err.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "socket/DirectLayerTestSupport.h"
#include "socket/HTTPTunnelLayer.h"
#include "socket/ProxyConnection.h"
#include "socket/RelayTunnelLayer.h"
#include "socket/SSLTcpIpDirectLayer_w_Select.h"
#include "socket/SocketTransport.h"
#include "socket/TlsSession.h"
#include "support/TunnelFixture.h"
#include "unix/BasicService.h"
#include "support/OutsideService.h"

namespace tunnel_transport_test {

using sl::NETWORK_SETTINGS;
using sl::NetworkLayerInterface;
using sl::test::LayerProbe;
using sl::test::PlainSocket;
using sl::test::SquidProxy;
using sl::test::TunnelGateway;

// The lines of the transports, without the layer timer's profile.
std::vector<std::string> TransportLines(const hx::test::LogCapture& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : log.lines()) {
        if (line.find("serialization/src/") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A transport with the three locks a stack would give it.
struct Locked {
    explicit Locked(std::unique_ptr<NetworkLayerInterface> made) : transport(std::move(made))
    {
        transport->AssignLockRefs(&read, &write, &control);
        transport->ConnectCallBacks(probe.CallBacks());
    }
    ~Locked() { transport.reset(); }

    hx::threading::Lockable read;
    hx::threading::Lockable write;
    hx::threading::Lockable control;
    LayerProbe probe;
    std::unique_ptr<NetworkLayerInterface> transport;
};

class TunnelTransportTest : public sl::test::TunnelFixture {
public:
    void TearDown() override
    {
        for (auto& locked : transports) {
            locked->transport->Close(hx::sl_UserCancelsConnection);
        }
        EXPECT_TRUE(TickUntil([this] {
            for (auto& locked : transports) {
                if (State(*locked) != sl::CLOSED) {
                    return false;
                }
            }
            return true;
        }));
        transports.clear();
        TunnelFixture::TearDown();
    }

    static sl::State State(Locked& locked) { return static_cast<sl::SocketTransport&>(*locked.transport).GetState(); }

    template <class t_transport>
    Locked& Make()
    {
        transports.push_back(std::make_unique<Locked>(std::make_unique<t_transport>()));
        return *transports.back();
    }

    bool Connected(Locked& locked)
    {
        return TickUntil([&] { return !locked.probe.Seen().empty(); }) && locked.probe.Seen().front() == "connect 0";
    }
    // Writes bytes and reads as many back from the echo behind the tunnel.
    std::string Echo(Locked& locked, const std::string& bytes) { return Exchange(locked, bytes, bytes.size()); }
    // Writes bytes and reads count bytes.
    std::string Exchange(Locked& locked, const std::string& bytes, size_t count)
    {
        const size_t before = locked.probe.Received().size();
        Package package = MakePackage(bytes);
        EXPECT_EQ(locked.transport->Write(package), hx::NoError);
        sl::SerialScatterGather in;
        bool done = false;
        EXPECT_EQ(locked.transport->Read(static_cast<uint32_t>(count), in, &done), hx::NoError);
        if (done) {
            std::string got(in.size(), '\0');
            in.copy(got.data());
            return got;
        }
        EXPECT_TRUE(TickUntil([&] { return locked.probe.Received().size() >= before + count; }));
        return locked.probe.Received().substr(before);
    }
    // Connects, echoes a short and a long message, closes.
    void RoundTrip(Locked& locked, const sl::CONNECTION_SETTINGS& settings, const std::string& what)
    {
        ASSERT_EQ(locked.transport->Connect(settings), hx::NoError) << what;
        ASSERT_TRUE(Connected(locked)) << what << ": " << testing::PrintToString(locked.probe.Seen());
        EXPECT_EQ(Echo(locked, "hello through the tunnel"), "hello through the tunnel") << what;
        std::string large(300000, '\0');
        for (size_t i = 0; i < large.size(); ++i) {
            large[i] = static_cast<char>(i * 7 + i / 251);
        }
        EXPECT_TRUE(Echo(locked, large) == large) << what;
        locked.transport->Close(hx::sl_UserCancelsConnection);
        EXPECT_TRUE(TickUntil([&] { return locked.probe.Saw("close 131274"); })) << what;
    }

    std::vector<std::unique_ptr<Locked>> transports;
};

TEST_F(TunnelTransportTest, EveryDirectWayCarriesBytesBothWays)
{
    RoundTrip(Make<sl::TcpIpDirectLayer_ot>(), Target("127.0.0.1", echo.Port()), "plain TCP");
    RoundTrip(Make<sl::RelayTunnelLayer>(), Way(NETWORK_SETTINGS::DIRECT_PORT_443), "relay over TLS");
    RoundTrip(Make<sl::RelayTunnelLayer>(), Way(NETWORK_SETTINGS::DIRECT_PORT_443, "127.0.0.1"),
              "relay over TLS to an address");
    RoundTrip(Make<sl::RelayTunnelLayer>(), Way(NETWORK_SETTINGS::DIRECT_PORT_80), "relay over TCP");
    EXPECT_EQ(gateway->Seen().relays, 3);
}

TEST_F(TunnelTransportTest, TlsToTheGatewayCarriesTheRelayRequestItself)
{
    Locked& locked = Make<sl::SSLTcpIpDirectLayer_w_Select>();
    ASSERT_EQ(locked.transport->Connect(Target("localhost", gateway->TlsPort())), hx::NoError);
    ASSERT_TRUE(Connected(locked));
    const std::string request = sl::tunnel::RelayRequest("127.0.0.1", echo.Port());
    EXPECT_EQ(Exchange(locked, request, 6), "OK\r\n\r\n");
    EXPECT_EQ(Echo(locked, "after the relay"), "after the relay");
}

TEST_F(TunnelTransportTest, AServerThatDoesNotVerifyEndsTheConnectWithOneLogLine)
{
    struct Case {
        const char* what;
        std::string trusted;
        bool stranger;  // the gateway shows a certificate for another name
    };
    const Case cases[] = {
        {"unknown CA", certificates.otherCaPem, false},
        {"system store", "", false},
        {"other name", certificates.caPem, true},
    };
    for (const Case& c : cases) {
        TunnelGateway stranger(certificates.strangerPem, certificates.strangerKey);
        sl::SSLTcpIpDirectLayer_w_Select::SetTrustedCertificates(c.trusted);
        const uint16_t port = c.stranger ? stranger.TlsPort() : gateway->TlsPort();
        hx::test::LogCapture log;
        Locked& locked = Make<sl::SSLTcpIpDirectLayer_w_Select>();
        ASSERT_EQ(locked.transport->Connect(Target("localhost", port)), hx::NoError);
        ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); })) << c.what;
        EXPECT_EQ(locked.probe.Seen(), std::vector<std::string>{"connect 131302"}) << c.what;
        EXPECT_EQ(State(locked), sl::CLOSED) << c.what;
        ASSERT_EQ(TransportLines(log).size(), 1u) << c.what << testing::PrintToString(TransportLines(log));
        EXPECT_NE(TransportLines(log)[0].find("TLS handshake with localhost failed"), std::string::npos)
            << TransportLines(log)[0];
    }
}

// Detection dials gateways and servers by the address their name resolved
// to, and most certificates name the host only.
TEST_F(TunnelTransportTest, ADottedAddressIsHeldToTheNamesResolvedToIt)
{
    namespace bs = hx::basic_service;
    const sl::test::TestCertificates& made = certificates;
    struct Case {
        const char* what;
        const std::string& pem;  // signed by the test CA
        const std::string& key;
        bool resolved;  // "localhost" was resolved in this process
        hx::ErrorID expected;
        std::string serverName;  // sent in the handshake that fits
        std::string logged;      // the start of the one log line of one that does not
    };
    const Case cases[] = {
        {"localhost's certificate, name resolved", made.nameOnlyPem, made.nameOnlyKey, true, hx::NoError,
         "localhost", ""},
        {"localhost's certificate, nothing resolved", made.nameOnlyPem, made.nameOnlyKey, false,
         hx::sl_InvalidServerCertificate, "", "TLS handshake with 127.0.0.1 failed"},
        {"another name's certificate, name resolved", made.strangerPem, made.strangerKey, true,
         hx::sl_InvalidServerCertificate, "", "TLS handshake with 127.0.0.1 (localhost) failed"},
        {"another name's certificate, nothing resolved", made.strangerPem, made.strangerKey, false,
         hx::sl_InvalidServerCertificate, "", "TLS handshake with 127.0.0.1 failed"},
        // The address dialled fits too.
        {"the address's certificate, name resolved", made.addressOnlyPem, made.addressOnlyKey, true, hx::NoError,
         "localhost", ""},
        {"the address's certificate, nothing resolved", made.addressOnlyPem, made.addressOnlyKey, false,
         hx::NoError, "", ""},
    };
    enum Kind { RELAY, TLS };
    for (const Kind kind : {RELAY, TLS}) {
        for (const Case& c : cases) {
            const std::string what = std::string(kind == RELAY ? "relay over TLS, " : "TLS to the target, ") + c.what;
            bs::ResetResolvedNames();
            if (c.resolved) {
                std::string address;
                ASSERT_TRUE(bs::ResolveDNSName("localhost", address));
                ASSERT_EQ(address, "127.0.0.1") << "the tests dial localhost on IP version 4";
            }
            TunnelGateway server(c.pem, c.key);
            sl::RelayTunnelLayer::SetGatewayPorts(server.TlsPort(), server.PlainPort());
            hx::test::LogCapture log;
            Locked& locked = kind == RELAY ? Make<sl::RelayTunnelLayer>() : Make<sl::SSLTcpIpDirectLayer_w_Select>();
            const sl::CONNECTION_SETTINGS settings = kind == RELAY ? Way(NETWORK_SETTINGS::DIRECT_PORT_443, "127.0.0.1")
                                                                   : Target("127.0.0.1", server.TlsPort());
            ASSERT_EQ(locked.transport->Connect(settings), hx::NoError) << what;
            ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); })) << what;
            EXPECT_EQ(locked.probe.Seen(), std::vector<std::string>{"connect " + std::to_string(c.expected)}) << what;
            if (c.expected == hx::NoError) {
                // The server files the name once its side of the handshake is done.
                EXPECT_TRUE(hx::test::WaitUntil([&] { return !server.ServerNames().empty(); })) << what;
                EXPECT_EQ(server.ServerNames(), std::vector<std::string>{c.serverName}) << what;
                if (kind == RELAY) {
                    EXPECT_EQ(Echo(locked, "by number"), "by number") << what;
                }
                EXPECT_TRUE(TransportLines(log).empty()) << what << testing::PrintToString(TransportLines(log));
                locked.transport->Close(hx::sl_UserCancelsConnection);
                EXPECT_TRUE(TickUntil([&] { return locked.probe.Saw("close 131274"); })) << what;
                continue;
            }
            EXPECT_EQ(State(locked), sl::CLOSED) << what;
            ASSERT_EQ(TransportLines(log).size(), 1u) << what << testing::PrintToString(TransportLines(log));
            EXPECT_NE(TransportLines(log)[0].find(c.logged + ": "), std::string::npos) << TransportLines(log)[0];
        }
    }
    bs::ResetResolvedNames();
}

// Other code on the thread (a failed decrypt of a peer's frame, say) may
// leave errors in the thread's OpenSSL queue; a TLS session must not take
// them for its own.
TEST_F(TunnelTransportTest, ErrorsLeftOnTheThreadByOthersDoNotFailATlsSession)
{
    enum Step { HANDSHAKE, READ_WITH_NOTHING_TO_READ };
    for (const Step step : {HANDSHAKE, READ_WITH_NOTHING_TO_READ}) {
        const size_t served = gateway->ServerNames().size();
        PlainSocket socket = PlainSocket::Connected(gateway->TlsPort());
        ASSERT_TRUE(socket.valid());
        socket.SetNonBlocking();
        sl::TlsSession session;
        const std::atomic<bool> aborted{false};
        if (step == HANDSHAKE) {
            ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
        }
        hx::test::LogCapture log;
        EXPECT_EQ(session.Start(socket.fd(), "localhost", 5000, aborted, "test"), hx::NoError)
            << step << testing::PrintToString(log.lines());
        if (step == READ_WITH_NOTHING_TO_READ) {
            // The gateway's side of the handshake is done and it waits for a request.
            ASSERT_TRUE(hx::test::WaitUntil([&] { return gateway->ServerNames().size() > served; }));
            char byte = 0;
            iovec piece{&byte, 1};
            // Takes what the server sent after the handshake.
            EXPECT_EQ(session.Receive(&piece, 1), -1);
            ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
            errno = 0;
            EXPECT_EQ(session.Receive(&piece, 1), -1);
            EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
        }
        ERR_clear_error();
    }
}

TEST_F(TunnelTransportTest, ACloseWhileTheGatewayIsSilentEndsTheConnectWithoutALogLine)
{
    for (const auto access : {NETWORK_SETTINGS::DIRECT_PORT_443, NETWORK_SETTINGS::DIRECT_PORT_80}) {
        PlainSocket silent = PlainSocket::Listening();
        sl::RelayTunnelLayer::SetGatewayPorts(silent.Port(), silent.Port());
        hx::test::LogCapture log;
        Locked& locked = Make<sl::RelayTunnelLayer>();
        ASSERT_EQ(locked.transport->Connect(Way(access)), hx::NoError);
        PlainSocket accepted = silent.Accept();
        ASSERT_TRUE(accepted.valid());
        // Once the TLS hello or the relay request is here, the worker waits
        // for an answer.
        ASSERT_TRUE(hx::test::WaitUntil([&] { return !accepted.Available().empty(); })) << access;
        locked.transport->Close(hx::sl_UserCancelsConnection);
        ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); })) << access;
        EXPECT_EQ(locked.probe.Seen(), std::vector<std::string>{"connect 131274"}) << access;
        EXPECT_TRUE(TransportLines(log).empty()) << testing::PrintToString(TransportLines(log));
    }
}

TEST_F(TunnelTransportTest, OnlyPlainTcpListens)
{
    Locked& plain = Make<sl::TcpIpDirectLayer_ot>();
    ASSERT_EQ(plain.transport->Listen(Target("127.0.0.1", sl::TcpIpDirectLayer_w_Select::GetFreePort()), 1),
              hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !plain.probe.Seen().empty(); }));
    EXPECT_EQ(plain.probe.Seen().front().rfind("listen 0 ", 0), 0u);
    Locked& tls = Make<sl::SSLTcpIpDirectLayer_w_Select>();
    Locked& relay = Make<sl::RelayTunnelLayer>();
    Locked& http = Make<sl::HTTPTunnelLayer>();
    for (Locked* locked : {&tls, &relay, &http}) {
        hx::test::LogCapture log;
        EXPECT_EQ(locked->transport->Listen(Target("127.0.0.1", 0), 1), hx::sl_WrongState);
        EXPECT_EQ(locked->transport->Accept(Target("127.0.0.1", 0), sl::AcceptHandle::m_invalidHandle),
                  hx::sl_WrongState);
        EXPECT_EQ(TransportLines(log).size(), 2u);
        EXPECT_EQ(State(*locked), sl::CLOSED);
    }
}

TEST_F(TunnelTransportTest, TheGatewayRefusesTargetsOffLoopback)
{
    Locked& locked = Make<sl::RelayTunnelLayer>();
    sl::CONNECTION_SETTINGS settings = Way(NETWORK_SETTINGS::DIRECT_PORT_80);
    settings.network_settings.target_address = "192.0.2.1";
    ASSERT_EQ(locked.transport->Connect(settings), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
    EXPECT_EQ(locked.probe.Seen(), std::vector<std::string>{"connect 131273"});
    EXPECT_EQ(gateway->Seen().refused, 1);
}

TEST_F(TunnelTransportTest, SettingsATunnelCannotUseFailAtOnce)
{
    enum Kind { RELAY, HTTP, TLS };
    struct Case {
        const char* what;
        NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access;
        std::string gateway;
        std::string target;
        Kind kind;
        hx::ErrorID expected;
        int32_t proxyPort = 0;  // with a proxy that takes the Basic log-on otherwise
    };
    const Case cases[] = {
        {"relay without a way", NETWORK_SETTINGS::PROXY_HTTP_GET, "localhost", "127.0.0.1", RELAY,
         hx::sl_UnknownNetworkProperties},
        {"request line in the target", NETWORK_SETTINGS::DIRECT_PORT_80, "localhost", "a\r\nRELAY b", RELAY,
         hx::sl_WrongNetworkSettings},
        {"no gateway", NETWORK_SETTINGS::DIRECT_PORT_443, "", "127.0.0.1", RELAY, hx::sl_WrongNetworkSettings},
        {"HTTP tunnel by another way", NETWORK_SETTINGS::PROXY_SSL, "localhost", "127.0.0.1", HTTP,
         hx::sl_WrongNetworkSettings},
        {"URL in the HTTP target", NETWORK_SETTINGS::PROXY_HTTP_POST, "localhost", "x/y?z", HTTP,
         hx::sl_WrongNetworkSettings},
        // The local host would be dialled, with no name to hold its certificate to.
        {"TLS without a target name", NETWORK_SETTINGS::DIRECT_CONNECTION, "", "", TLS, hx::sl_WrongNetworkSettings},
        // libcurl would ask its default proxy port instead, with the credentials.
        {"relay through a proxy port beyond 16 bits", NETWORK_SETTINGS::PROXY_SSL, "localhost", "127.0.0.1", RELAY,
         hx::sl_WrongNetworkSettings, 65536 + 3128},
        {"HTTP tunnel through a proxy port beyond 16 bits", NETWORK_SETTINGS::PROXY_HTTP_POST, "localhost",
         "127.0.0.1", HTTP, hx::sl_WrongNetworkSettings, 65536 + 3128},
        {"HTTP tunnel through a negative proxy port", NETWORK_SETTINGS::PROXY_HTTP_POST, "localhost", "127.0.0.1",
         HTTP, hx::sl_WrongNetworkSettings, -1},
    };
    for (const Case& c : cases) {
        Locked& locked = c.kind == HTTP  ? Make<sl::HTTPTunnelLayer>()
                         : c.kind == TLS ? Make<sl::SSLTcpIpDirectLayer_w_Select>()
                                         : Make<sl::RelayTunnelLayer>();
        sl::CONNECTION_SETTINGS settings = Way(c.access, c.gateway);
        settings.network_settings.target_address = c.target;
        if (c.proxyPort != 0) {
            settings.network_settings.proxy_addr = "127.0.0.1";
            settings.network_settings.proxy_port = c.proxyPort;
            settings.network_settings.auth_type = 1;
            settings.network_settings.proxy_login = "user";
            settings.network_settings.proxy_passwd = "secret";
        }
        hx::test::LogCapture log;
        EXPECT_EQ(locked.transport->Connect(settings), c.expected) << c.what;
        EXPECT_EQ(TransportLines(log).size(), 1u) << c.what;
        EXPECT_EQ(State(locked), sl::CLOSED) << c.what;
        EXPECT_TRUE(locked.probe.Seen().empty()) << c.what;
    }
}

// A proxy address stored as "user:password@host" reaches the log lines of
// a failed tunnel without its password.
TEST_F(TunnelTransportTest, AProxyAddressWithALoginShowsNoPasswordWhenTheTunnelFails)
{
    for (const auto access : {NETWORK_SETTINGS::PROXY_SSL, NETWORK_SETTINGS::PROXY_HTTP_POST}) {
        hx::test::LogCapture log;
        Locked& locked = access == NETWORK_SETTINGS::PROXY_SSL ? Make<sl::RelayTunnelLayer>()
                                                               : Make<sl::HTTPTunnelLayer>();
        sl::CONNECTION_SETTINGS settings = Way(access, "127.0.0.1");
        settings.network_settings.proxy_addr = "alice:s3cret@127.0.0.1";
        settings.network_settings.proxy_port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
        ASSERT_EQ(locked.transport->Connect(settings), hx::NoError) << access;
        ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); })) << access;
        const std::vector<std::string> lines = TransportLines(log);
        ASSERT_FALSE(lines.empty()) << access;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << access << ": " << line;
        }
    }
}

// The ways through a real HTTP proxy, with each log-on it offers.
TEST_F(TunnelTransportTest, RelayAndHttpTunnelPassTheProxyWithEachLogOn)
{
    struct Case {
        const char* what;
        SquidProxy::LogOn logOn;
        int32_t authType;
    };
    const Case cases[] = {
        {"no log-on", SquidProxy::NONE, 0},
        {"Basic", SquidProxy::BASIC, 1},
        {"Digest", SquidProxy::DIGEST, 4},
        {"NTLM", SquidProxy::NTLM, 2},
    };
    for (const Case& c : cases) {
        SquidProxy proxy(c.logOn);
        if (!proxy.Ready()) {
            SL_WITHOUT_SERVICE("squid does not run here");
        }
        hx::test::LogCapture log;
        sl::CONNECTION_SETTINGS relay = Way(NETWORK_SETTINGS::PROXY_SSL, "127.0.0.1");
        ThroughProxy(relay, proxy, c.authType);
        RoundTrip(Make<sl::RelayTunnelLayer>(), relay, std::string(c.what) + " relay");

        sl::CONNECTION_SETTINGS http = Way(NETWORK_SETTINGS::PROXY_HTTP_POST, "127.0.0.1");
        ThroughProxy(http, proxy, c.authType);
        const int closesBefore = gateway->Seen().closes;
        RoundTrip(Make<sl::HTTPTunnelLayer>(), http, std::string(c.what) + " HTTP tunnel");
        EXPECT_TRUE(hx::test::WaitUntil([&] { return gateway->Seen().closes == closesBefore + 1; })) << c.what;
        EXPECT_EQ(gateway->OpenTunnels(), 0u) << c.what;
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find(SquidProxy::kPassword), std::string::npos) << line;
        }
    }
}

TEST_F(TunnelTransportTest, AWrongProxyPasswordFailsTheConnectWithoutShowingIt)
{
    SquidProxy proxy(SquidProxy::BASIC);
    if (!proxy.Ready()) {
        SL_WITHOUT_SERVICE("squid does not run here");
    }
    for (const auto access : {NETWORK_SETTINGS::PROXY_SSL, NETWORK_SETTINGS::PROXY_HTTP_POST}) {
        hx::test::LogCapture log;
        Locked& locked = access == NETWORK_SETTINGS::PROXY_SSL ? Make<sl::RelayTunnelLayer>()
                                                               : Make<sl::HTTPTunnelLayer>();
        sl::CONNECTION_SETTINGS settings = Way(access, "127.0.0.1");
        ThroughProxy(settings, proxy, 1, "not-the-password");
        ASSERT_EQ(locked.transport->Connect(settings), hx::NoError);
        ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
        EXPECT_EQ(locked.probe.Seen(), std::vector<std::string>{"connect 131285"}) << access;
        ASSERT_EQ(TransportLines(log).size(), 1u) << access << testing::PrintToString(TransportLines(log));
        EXPECT_EQ(TransportLines(log)[0].find("not-the-password"), std::string::npos) << TransportLines(log)[0];
    }
}

TEST_F(TunnelTransportTest, TheHttpTunnelEndsWhenTheTargetCloses)
{
    SquidProxy proxy(SquidProxy::NONE);
    if (!proxy.Ready()) {
        SL_WITHOUT_SERVICE("squid does not run here");
    }
    PlainSocket listener = PlainSocket::Listening();
    Locked& locked = Make<sl::HTTPTunnelLayer>();
    sl::CONNECTION_SETTINGS settings = Way(NETWORK_SETTINGS::PROXY_HTTP_POST, "127.0.0.1");
    settings.network_settings.target_port = listener.Port();
    ThroughProxy(settings, proxy, 0);
    ASSERT_EQ(locked.transport->Connect(settings), hx::NoError);
    PlainSocket target = listener.Accept();
    ASSERT_TRUE(Connected(locked));
    ASSERT_TRUE(target.Send("from the target"));
    sl::SerialScatterGather in;
    bool done = false;
    ASSERT_EQ(locked.transport->Read(15, in, &done), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return locked.probe.Received() == "from the target"; }));
    // A stack always waits for its next bytes.
    ASSERT_EQ(locked.transport->Read(1, in, &done), hx::NoError);
    target.Reset();
    EXPECT_TRUE(TickUntil([&] { return locked.probe.Saw("close 131272"); }));
    EXPECT_EQ(gateway->OpenTunnels(), 0u);
}

TEST_F(TunnelTransportTest, AnHttpTunnelLayerThatGoesClosesItsTunnel)
{
    SquidProxy proxy(SquidProxy::NONE);
    if (!proxy.Ready()) {
        SL_WITHOUT_SERVICE("squid does not run here");
    }
    Locked& locked = Make<sl::HTTPTunnelLayer>();
    sl::CONNECTION_SETTINGS settings = Way(NETWORK_SETTINGS::PROXY_HTTP_POST, "127.0.0.1");
    ThroughProxy(settings, proxy, 0);
    ASSERT_EQ(locked.transport->Connect(settings), hx::NoError);
    ASSERT_TRUE(Connected(locked));
    ASSERT_EQ(gateway->OpenTunnels(), 1u);
    // Gone without a close: its handlers are dropped, its tunnel ended.
    locked.transport.reset();
    transports.pop_back();
    EXPECT_EQ(gateway->OpenTunnels(), 0u);
    EXPECT_EQ(gateway->Seen().closes, 1);
}

// libcurl goes around the proxy it is given for a host that the
// environment's no_proxy names: the tunnel of a proxy way would be opened
// straight to the gateway, which the detection may have found closed.
TEST(ProxyConnectTest, NoProxyOfTheEnvironmentDoesNotGoAroundTheProxy)
{
    PlainSocket gateway = PlainSocket::Listening();
    sl::ProxyAccess proxy;
    proxy.host = "127.0.0.1";
    proxy.port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
    const sl::test::ScopedNoProxy noProxy("127.0.0.1");
    const std::atomic<bool> stop{false};
    hx::ErrorID error = hx::NoError;
    const int tunnel = sl::ProxyConnect(proxy, "127.0.0.1", gateway.Port(), stop, error, "test");
    EXPECT_EQ(tunnel, -1);
    if (tunnel >= 0) {
        ::close(tunnel);
    }
    EXPECT_EQ(error, hx::sl_ConnectionRefused);
}

// A proxy address stored with a login in it ("user:password@host", as
// libcurl takes it) never puts the password in a tunnel's log lines.
TEST(ProxyConnectTest, APasswordInTheProxyAddressStaysOutOfTheLog)
{
    hx::test::LogCapture log;
    sl::ProxyAccess proxy;
    proxy.host = "alice:s3cret@127.0.0.1";
    proxy.port = 70000;
    EXPECT_FALSE(proxy.HasTcpPort("test"));
    proxy.port = sl::TcpIpDirectLayer_w_Select::GetFreePort();
    const std::atomic<bool> stop{false};
    hx::ErrorID error = hx::NoError;
    EXPECT_EQ(sl::ProxyConnect(proxy, "127.0.0.1", 1, stop, error, "test"), -1);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_NE(line.find("127.0.0.1"), std::string::npos) << line;
    }
}

}  // namespace tunnel_transport_test
