#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ThreadTestSupport.h"
#include "presentation/ServerKeys.h"
#include "socket/DirectLayerTestSupport.h"
#include "stack/StackBuilds.h"
#include "stack/StackTestSupport.h"
#include "support/ConnectionServer.h"
#include "support/SquidProxy.h"
#include "support/TunnelFixture.h"
#include "support/OutsideService.h"
#include "transport/DetectInternetSettings.h"

namespace client_stack_end_to_end_test {

using sl::NETWORK_SETTINGS;
using sl::test::ConnectionServer;
using sl::test::SquidProxy;
using Numbers = std::vector<uint32_t>;
using Strings = std::vector<std::string>;

// The client's stack against the test connection server over loopback: the
// gateway of the tunnel transports and, where a case asks for it, squid.
class ClientStackEndToEndTest : public sl::test::TunnelFixture {
public:
    // One client stack with its signals and replication domains.
    struct ClientEnd {
        ClientEnd() : stack(sl::Create_AUTH_TUNNEL_STACK_W_QOS()) { signals.Attach(*stack); }
        sl::ControlConnector* stack;
        sl::test::SignalRecorder signals;
        sl::test::ReplicationEnd replication;
    };

    void SetUp() override
    {
        TunnelFixture::SetUp();
        mPreviousClock = sl::ControlConnector::SetClock(&sl::test::SteppedClock);
        sl::test::gClockStep = 0;
        server = std::make_unique<ConnectionServer>(sl::test::ServerKeys::First(),
                                                    [this](const std::function<bool()>& condition) {
                                                        return TickUntil(condition);
                                                    });
        ASSERT_TRUE(server->Start());
    }
    void TearDown() override
    {
        for (auto& client : clients) {
            client->stack->Close(hx::sl_UserCancelsConnection);
        }
        EXPECT_TRUE(TickUntil([this] {
            for (auto& client : clients) {
                if (!client->stack->IsClosed()) {
                    return false;
                }
            }
            return true;
        }));
        server.reset();
        // A close that did not end is cut short by the clock.
        sl::test::gClockStep = 100;
        for (auto& client : clients) {
            client->replication.Detach();
            client->signals.disconnect_all();
            client->stack->DeleteThis();
        }
        clients.clear();
        sl::ControlConnector::SetClock(mPreviousClock);
        TunnelFixture::TearDown();
    }

    ClientEnd& NewClient()
    {
        clients.push_back(std::make_unique<ClientEnd>());
        return *clients.back();
    }
    static size_t CountLines(const hx::test::LogCapture& log, const std::string& text)
    {
        size_t count = 0;
        for (const std::string& line : log.lines()) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    // The client's connect signal; "" before it came.
    static std::string Connected(const ClientEnd& client)
    {
        for (const std::string& seen : client.signals.Seen()) {
            if (seen.rfind("connect ", 0) == 0) {
                return seen;
            }
        }
        return "";
    }
    // Connects with the replication's incoming side attached first; true once
    // the client and the server have both seen the connection through.
    bool ConnectAndAwait(ClientEnd& client, const sl::CONNECTION_SETTINGS& settings, ConnectionServer::Client*& peer)
    {
        EXPECT_EQ(client.replication.AttachIncoming(*client.stack), hx::NoError);
        EXPECT_EQ(client.stack->Connect(settings), hx::NoError);
        EXPECT_TRUE(TickUntil([&] { return Connected(client) != ""; }));
        EXPECT_EQ(Connected(client), "connect 0");
        peer = server->AwaitClient();
        return client.stack->IsConnected() && peer != nullptr &&
               client.replication.AttachOutgoing(*client.stack) == hx::NoError;
    }
    // Both ends send on both ports; each receives the other's numbers in order.
    void ExchangeBothWays(ClientEnd& client, ConnectionServer::Client& peer)
    {
        const Numbers up[2] = {{1, 2, 3}, {10, 20, 30}};
        const Numbers down[2] = {{100, 200}, {1000, 2000, 3000, 4000}};
        for (size_t port = 0; port < 2; ++port) {
            for (uint32_t value : up[port]) {
                ASSERT_EQ(client.replication.Send(port, value), hx::NoError);
            }
            for (uint32_t value : down[port]) {
                ASSERT_EQ(peer.replication.Send(port, value), hx::NoError);
            }
        }
        ASSERT_TRUE(TickUntil([&] {
            return client.replication.Received(0).size() == down[0].size() &&
                   client.replication.Received(1).size() == down[1].size() &&
                   peer.replication.Received(0).size() == up[0].size() &&
                   peer.replication.Received(1).size() == up[1].size();
        }));
        for (size_t port = 0; port < 2; ++port) {
            EXPECT_EQ(peer.replication.Received(port), up[port]) << "port " << port;
            EXPECT_EQ(client.replication.Received(port), down[port]) << "port " << port;
        }
    }

    sl::ControlConnector::Clock mPreviousClock = nullptr;
    std::unique_ptr<ConnectionServer> server;
    std::vector<std::unique_ptr<ClientEnd>> clients;
};

// The ways to the server, one per transport of the network layer.
struct Transport {
    const char* name;
    NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access;
    bool throughProxy;
};

class EveryTransport : public ClientStackEndToEndTest, public ::testing::WithParamInterface<Transport> {};

TEST_P(EveryTransport, ClientAuthenticatesNegotiatesAndCarriesTwoDomainsBothWays)
{
    const Transport& way = GetParam();
    std::unique_ptr<SquidProxy> proxy;
    sl::CONNECTION_SETTINGS settings = server->ClientSettings();
    settings.network_settings.access = way.access;
    // Named so that the gateway's certificate fits.
    settings.network_settings.tunnel_gw_address = "localhost";
    if (way.throughProxy) {
        proxy = std::make_unique<SquidProxy>(SquidProxy::BASIC);
        if (!proxy->Ready()) {
            SL_WITHOUT_SERVICE("squid does not run here, so the way through a proxy cannot be taken");
        }
        settings.network_settings.tunnel_gw_address = "127.0.0.1";
        ThroughProxy(settings, *proxy, 1);
    }
    ClientEnd& client = NewClient();
    ConnectionServer::Client* peer = nullptr;
    ASSERT_TRUE(ConnectAndAwait(client, settings, peer));
    EXPECT_EQ(client.signals.Seen(), (Strings{"property  --SessionId \"12345678\"", "property --passwordRequired \"0\"",
                                              "connect 0"}));
    EXPECT_EQ(peer->Role(), 4);
    // Both chains were compared: each end knows the other's layers.
    for (const char* layer : {"QoSLayer", "NegotiationLayer", "AuthenticationLayer", "EncryptionLayer"}) {
        EXPECT_NE(client.stack->GetPeerVersion(layer).mType, sl::ClassVersion::UNDEFINED) << layer;
        EXPECT_NE(peer->stack().GetPeerVersion(layer).mType, sl::ClassVersion::UNDEFINED) << layer;
    }
    ExchangeBothWays(client, *peer);
}

INSTANTIATE_TEST_SUITE_P(ClientStackEndToEndTest, EveryTransport,
                         ::testing::Values(Transport{"DirectTcp", NETWORK_SETTINGS::DIRECT_CONNECTION, false},
                                           Transport{"RelayOverTls", NETWORK_SETTINGS::DIRECT_PORT_443, false},
                                           Transport{"RelayOverTcp", NETWORK_SETTINGS::DIRECT_PORT_80, false},
                                           Transport{"RelayThroughProxy", NETWORK_SETTINGS::PROXY_SSL, true},
                                           Transport{"HttpTunnelThroughProxy", NETWORK_SETTINGS::PROXY_HTTP_POST, true}),
                         [](const ::testing::TestParamInfo<Transport>& info) { return std::string(info.param.name); });

TEST_F(ClientStackEndToEndTest, ServerWhoseKeyIsNotThePinnedOneIsRefused)
{
    sl::ServerListMap otherKey;
    sl::test::ServerKeys::Second().PinIn(otherKey, ConnectionServer::kServerId);
    sl::CONNECTION_SETTINGS settings = server->ClientSettings();
    settings.server_list = &otherKey;
    ClientEnd& client = NewClient();
    hx::test::LogCapture log;
    ASSERT_EQ(client.stack->Connect(settings), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return Connected(client) != ""; }));
    // The server cannot open a key sealed to another key, so it never answers.
    EXPECT_EQ(client.signals.Seen(), Strings{"connect " + std::to_string(hx::sl_ConnectionClosed)});
    EXPECT_TRUE(client.stack->IsClosed());
    EXPECT_EQ(server->Waiting(), 0u) << "the server announces no client it could not authenticate";
    EXPECT_EQ(CountLines(log, "a sealed session key does not open"), 1u);
}

// The chain closes itself on the server's first bytes, from the socket's
// read on the timer thread: every layer on the way down takes the stack's
// locks in their order (the thread sanitizer reports an inversion
// otherwise), and the connect fails once, with one log line.
TEST_F(ClientStackEndToEndTest, AServerThatAnswersNoHelloClosesTheStackInLockOrder)
{
    sl::test::PlainSocket listener = sl::test::PlainSocket::Listening();
    ASSERT_TRUE(listener.valid());
    for (const auto access : {NETWORK_SETTINGS::DIRECT_CONNECTION, NETWORK_SETTINGS::DIRECT_PORT_80,
                              NETWORK_SETTINGS::DIRECT_PORT_443}) {
        SCOPED_TRACE(access);
        sl::CONNECTION_SETTINGS settings = server->ClientSettings();
        settings.network_settings.target_port = listener.Port();
        settings.network_settings.access = access;
        settings.network_settings.tunnel_gw_address = "localhost";
        ClientEnd& client = NewClient();
        hx::test::LogCapture log;
        ASSERT_EQ(client.stack->Connect(settings), hx::NoError);
        sl::test::PlainSocket peer = listener.Accept();
        ASSERT_TRUE(peer.valid());
        ASSERT_TRUE(peer.Send("no hello here"));
        ASSERT_TRUE(TickUntil([&] { return Connected(client) != ""; }));
        EXPECT_EQ(client.signals.Seen(), Strings{"connect " + std::to_string(hx::sl_DataContentError)});
        EXPECT_TRUE(TickUntil([&] { return client.stack->IsClosed() && peer.SeesEndOfStream(); }));
        EXPECT_EQ(CountLines(log, "the peer's first message is no server hello"), 1u);
    }
}

TEST_F(ClientStackEndToEndTest, ProbeFrontAnswersTheDetectionAndPassesEveryOtherConnection)
{
    server.reset();
    ConnectionServer::Options options;
    options.probeFront = true;
    options.sessionId = ConnectionServer::kServerFiveSessionId;
    server = std::make_unique<ConnectionServer>(
        sl::test::ServerKeys::First(), [this](const std::function<bool()>& condition) { return TickUntil(condition); },
        options);
    ASSERT_TRUE(server->Start());
    int32_t named = 0;
    ASSERT_EQ(sl::DetectInternetSettings::ServerIdFromSessionId(server->SessionId(), named), hx::NoError);
    EXPECT_EQ(named, ConnectionServer::kServerId);
    sl::DetectInternetSettings detect;
    EXPECT_TRUE(detect.checkForDirectConnection("127.0.0.1", server->Port(), false,
                                                sl::CONNECTION_SETTINGS::DETECTION_NATIVE));
    EXPECT_EQ(server->Probes(), 1);
    sl::CONNECTION_SETTINGS settings = server->ClientSettings();
    settings.session_id = server->SessionId();
    ClientEnd& client = NewClient();
    ConnectionServer::Client* peer = nullptr;
    ASSERT_TRUE(ConnectAndAwait(client, settings, peer));
    ExchangeBothWays(client, *peer);
    EXPECT_EQ(server->Failures(), std::vector<hx::ErrorID>{}) << "the probe never reached the stack";
}

// The password the server asks for, answered by a key callback.
struct ServerPasswordAnswer {
    std::string text;
    bool given = true;
    int asked = 0;
    static bool Answer(const std::string&, std::string& key, void* self)
    {
        auto* answer = static_cast<ServerPasswordAnswer*>(self);
        ++answer->asked;
        key = answer->text;
        return answer->given;
    }
};

TEST_F(ClientStackEndToEndTest, PasswordRequirementHoldsForLaterConnections)
{
    ClientEnd& before = NewClient();
    ConnectionServer::Client* beforePeer = nullptr;
    ASSERT_TRUE(ConnectAndAwait(before, server->ClientSettings(), beforePeer));
    server->RequirePassword("Secret 1");
    struct Case {
        std::string text;
        std::string connected;
    };
    for (const Case& c : {Case{"secret 1", "connect 0"},
                          Case{"wrong", "connect " + std::to_string(hx::sl_WrongPassword)}}) {
        ServerPasswordAnswer answer{c.text};
        sl::CONNECTION_SETTINGS settings = server->ClientSettings();
        settings.encryption_key_callback = &ServerPasswordAnswer::Answer;
        settings.encryption_key_user = &answer;
        ClientEnd& client = NewClient();
        hx::test::LogCapture log;
        ASSERT_EQ(client.stack->Connect(settings), hx::NoError);
        ASSERT_TRUE(TickUntil([&] { return Connected(client) != ""; })) << c.text;
        EXPECT_EQ(Connected(client), c.connected) << c.text;
        EXPECT_GE(answer.asked, 1) << c.text;
    }
    ExchangeBothWays(before, *beforePeer);
}

// The user is asked for the password and the server goes while he thinks:
// the connect ends with the loss at once, not when he answers, and the
// answer he gives then reaches nobody.
TEST_F(ClientStackEndToEndTest, TheServerLostWhileThePasswordIsAskedEndsTheConnectAtOnce)
{
    server->RequirePassword("Secret 1");
    struct SlowUser {
        ClientEnd* client = nullptr;
        std::atomic<bool> asked{false};
        std::atomic<bool> sawTheLoss{false};
        static bool Answer(const std::string&, std::string& key, void* self)
        {
            auto* user = static_cast<SlowUser*>(self);
            user->asked = true;
            // Bounded, so that a question that holds the connection's
            // thread ends the test instead of hanging it.
            user->sawTheLoss = hx::test::WaitUntil([user] { return Connected(*user->client) != ""; },
                                                    std::chrono::milliseconds(3000));
            key = "secret 1";
            return true;
        }
    } user;
    sl::CONNECTION_SETTINGS settings = server->ClientSettings();
    settings.encryption_key_callback = &SlowUser::Answer;
    settings.encryption_key_user = &user;
    ClientEnd& client = NewClient();
    user.client = &client;
    ASSERT_EQ(client.stack->Connect(settings), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return user.asked.load(); }));
    // Nothing ticks while the server goes: its close is cut short by the clock.
    sl::test::gClockStep = 100;
    server.reset();
    sl::test::gClockStep = 0;
    ASSERT_TRUE(TickUntil([&] { return Connected(client) != ""; }));
    EXPECT_EQ(Connected(client), "connect " + std::to_string(hx::sl_ConnectionClosed));
    EXPECT_TRUE(hx::test::WaitUntil([&] { return user.sawTheLoss.load(); }))
        << "the connect ended only once the user had answered";
    EXPECT_TRUE(TickUntil([&] { return client.stack->IsClosed(); }));
}

TEST_F(ClientStackEndToEndTest, FirstClientTakesRoleFourAndLaterOnesRoleFive)
{
    ClientEnd& first = NewClient();
    ClientEnd& second = NewClient();
    ConnectionServer::Client* firstPeer = nullptr;
    ConnectionServer::Client* secondPeer = nullptr;
    ASSERT_TRUE(ConnectAndAwait(first, server->ClientSettings(), firstPeer));
    ASSERT_TRUE(ConnectAndAwait(second, server->ClientSettings(), secondPeer));
    EXPECT_EQ(firstPeer->Role(), 4);
    EXPECT_EQ(secondPeer->Role(), 5);
    ExchangeBothWays(second, *secondPeer);
    ExchangeBothWays(first, *firstPeer);
}

TEST_F(ClientStackEndToEndTest, SessionIdsOfEightDigitsReachTheServer)
{
    for (const char* id : {"12345678", "00000000"}) {
        sl::CONNECTION_SETTINGS settings = server->ClientSettings();
        settings.session_id = id;
        ClientEnd& client = NewClient();
        ConnectionServer::Client* peer = nullptr;
        ASSERT_TRUE(ConnectAndAwait(client, settings, peer)) << id;
        ExchangeBothWays(client, *peer);
    }
}

TEST_F(ClientStackEndToEndTest, MalformedSessionIdsFailBeforeAnythingIsSent)
{
    for (const char* id : {"1234567", "123456789", "1234567a", "1234 678", ""}) {
        sl::CONNECTION_SETTINGS settings = server->ClientSettings();
        settings.session_id = id;
        ClientEnd& client = NewClient();
        EXPECT_EQ(client.stack->Connect(settings), hx::sl_WrongID) << '"' << id << '"';
        EXPECT_TRUE(client.stack->IsClosed()) << '"' << id << '"';
    }
    for (int i = 0; i < 10; ++i) {
        Tick();
    }
    EXPECT_EQ(server->Waiting(), 0u);
    EXPECT_TRUE(server->Failures().empty());
}

// Closing from either end reaches the other.
TEST_F(ClientStackEndToEndTest, CloseFromEitherEndReachesTheOther)
{
    for (const bool clientCloses : {true, false}) {
        ClientEnd& client = NewClient();
        ConnectionServer::Client* peer = nullptr;
        ASSERT_TRUE(ConnectAndAwait(client, server->ClientSettings(), peer));
        if (clientCloses) {
            ASSERT_EQ(client.stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
            EXPECT_TRUE(TickUntil([&] { return peer->IsClosed(); })) << "client closed";
            EXPECT_NE(peer->LastError(), hx::NoError);
        } else {
            ASSERT_EQ(peer->Close(), hx::NoError);
            EXPECT_TRUE(TickUntil([&] { return client.stack->IsClosed(); })) << "server closed";
            ASSERT_TRUE(TickUntil([&] { return client.signals.Seen().size() == 4; }));
            EXPECT_EQ(client.signals.Seen().back().rfind("close ", 0), 0u) << client.signals.Seen().back();
        }
    }
}

}  // namespace client_stack_end_to_end_test
