#include <gtest/gtest.h>

#include "support/HandTicks.h"

#include <string>
#include <vector>

#include "LogCapture.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "presentation/AuthenticationLayer.h"
#include "presentation/EncryptionHelper.h"
#include "presentation/EncryptionLayer.h"
#include "presentation/PipeLayer.h"
#include "presentation/ServerKeys.h"
#include "session/NegotiationLayer.h"
#include "stack/BottomStack.h"
#include "stack/StackChains.h"
#include "stack/StackTestSupport.h"
#include "transport/ServerList.h"

namespace authenticated_stack_test {

using sl::test::PipeLayer;
using sl::test::ServerKeys;
using sl::test::SignalRecorder;
using Bytes = std::vector<unsigned char>;
using Chain = sl::EncryptionLayer<sl::AuthenticationLayer<PipeLayer>>;
using Stack = sl::BottomStack<Chain>;

PipeLayer& PipeOf(Stack& stack)
{
    return static_cast<PipeLayer&>(stack);
}

struct Answer {
    static bool Password(const std::string&, std::string& key, void*)
    {
        key = "k3y9 pqrs";
        return true;
    }
};

// Two whole stacks over the pipe: the client enters the session that the
// server role serves.
TEST(AuthenticatedStackTest, TwoStacksHandshakeKeepThePasswordParametersAndPublishNoKeys)
{
    const ServerKeys& keys = ServerKeys::First();
    sl::ServerListMap servers;
    keys.PinIn(servers, 9);
    sl::CONNECTION_SETTINGS clientSettings;
    clientSettings.server_list = &servers;
    clientSettings.server_id = 9;
    clientSettings.role = 2;
    clientSettings.session_id = "24681357";
    clientSettings.encryption_key_callback = &Answer::Password;
    sl::CONNECTION_SETTINGS serverSettings;
    serverSettings.role = 5;
    serverSettings.session_id = "24681357";
    serverSettings.server_private_key = keys.privateKey;
    serverSettings.password_required = true;
    serverSettings.pwd_salt = Bytes(16, 0x77);
    ASSERT_TRUE(
        sl::EncryptionHelper::derive_pkcs5_key("K3Y9PQRS", serverSettings.pwd_salt, serverSettings.pwd_dev_key));

    sl::test::HandTimer timer;
    hx::smart_ptr::Ptr<Stack> client(new Stack());
    hx::smart_ptr::Ptr<Stack> server(new Stack());
    SignalRecorder clientSignals;
    SignalRecorder serverSignals;
    clientSignals.Attach(*client);
    serverSignals.Attach(*server);
    PipeLayer::Join(PipeOf(*client), PipeOf(*server));
    ASSERT_EQ(server->Connect(serverSettings), hx::NoError);
    ASSERT_EQ(client->Connect(clientSettings), hx::NoError);
    PipeOf(*server).ReportConnect(hx::NoError);
    PipeOf(*client).ReportConnect(hx::NoError);
    sl::test::PumpBoth(PipeOf(*client), PipeOf(*server));

    EXPECT_EQ(clientSignals.Seen(), (std::vector<std::string>{"property  --SessionId \"24681357\"",
                                                               "property --passwordRequired \"1\"", "connect 0"}));
    EXPECT_EQ(serverSignals.Seen(), (std::vector<std::string>{"property  --SessionId \"24681357\"",
                                                               "property --passwordRequired \"1\"", "connect 0"}));
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(server->IsConnected());
    // The client's stack keeps what the handshake gave it.
    EXPECT_EQ(client->mConnectionSettings.pwd_dev_key, serverSettings.pwd_dev_key);
    EXPECT_EQ(client->mConnectionSettings.pwd_salt, serverSettings.pwd_salt);
    EXPECT_TRUE(client->mConnectionSettings.password_required);

    // The chains carry data encrypted under the session key.
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    const std::string text = "through the stacks";
    package->WriteBytes(text.data(), static_cast<uint32_t>(text.size()));
    ASSERT_EQ(static_cast<Chain&>(*client).Write(package), hx::NoError);
    sl::SerialScatterGather ignored;
    bool done = false;
    ASSERT_EQ(static_cast<Chain&>(*server).Read(static_cast<uint32_t>(text.size()), ignored, &done), hx::NoError);
    EXPECT_EQ(server->GetReceivedPackets(), (sl::ControlConnector::Counts{1, static_cast<uint32_t>(text.size())}));

    client->Close(hx::NoError);
    sl::test::PumpBoth(PipeOf(*client), PipeOf(*server));
    EXPECT_TRUE(client->IsClosed());
    EXPECT_TRUE(server->IsClosed());
    EXPECT_EQ(clientSignals.Seen().back(), "close 0");
    EXPECT_EQ(serverSignals.Seen().back(), "close " + std::to_string(hx::sl_ConnectionClosed));
}

// The client's whole chain and a server of the same shape over the pipe.
using WholeChain = sl::QoSChain<Chain>;
using WholeStack = sl::BottomStack<WholeChain>;

class SilentPeerTest : public ::testing::Test {
protected:
    static constexpr int32_t kMaxTimeOutMs = 2000;

    void SetUp() override
    {
        ServerKeys::First().PinIn(mServers, 9);
        mClientSettings.server_list = &mServers;
        mClientSettings.server_id = 9;
        mClientSettings.role = 2;
        mClientSettings.session_id = "24681357";
        mServerSettings.role = 4;
        mServerSettings.session_id = "24681357";
        mServerSettings.server_private_key = ServerKeys::First().privateKey;
    }

    static PipeLayer& Pipe(WholeStack& stack) { return static_cast<PipeLayer&>(stack); }

    // Both connect; the server's bytes reach the client only up to limit.
    void Connect(WholeStack& client, WholeStack& server, size_t limit)
    {
        PipeLayer::Join(Pipe(client), Pipe(server));
        Pipe(server).mPassLimit = limit;
        client.SetMaxTimeOut(kMaxTimeOutMs);
        ASSERT_EQ(server.Connect(mServerSettings), hx::NoError);
        ASSERT_EQ(client.Connect(mClientSettings), hx::NoError);
        Pipe(server).ReportConnect(hx::NoError);
        Pipe(client).ReportConnect(hx::NoError);
        sl::test::PumpBoth(Pipe(client), Pipe(server));
    }

    sl::test::HandTimer mTimer;
    sl::ServerListMap mServers;
    sl::CONNECTION_SETTINGS mClientSettings;
    sl::CONNECTION_SETTINGS mServerSettings;
};

TEST_F(SilentPeerTest, ConnectToAPeerThatGoesSilentEndsWithTimeOut)
{
    // What the server says in a whole connect: its hello, its handshake
    // answer and its class versions, each frame a length block and a body.
    size_t whole = 0;
    hx::mem::MemoryAtomList versions;
    {
        hx::smart_ptr::Ptr<WholeStack> client(new WholeStack());
        hx::smart_ptr::Ptr<WholeStack> server(new WholeStack());
        SignalRecorder signals;
        signals.Attach(*client);
        ASSERT_NO_FATAL_FAILURE(Connect(*client, *server, SIZE_MAX));
        ASSERT_EQ(signals.Seen().back(), "connect 0");
        whole = Pipe(*server).mWire.size();
        static_cast<sl::NegotiationLayer<Chain>&>(*server).OwnRecords().Write(versions);
        client->Close(hx::NoError);
        sl::test::PumpBoth(Pipe(*client), Pipe(*server));
    }
    const size_t versionFrame = 8 + sl::AuthenticationLayerBase::PaddedLength(static_cast<uint32_t>(versions.size()));
    const size_t hello = sl::AuthenticationLayerBase::ServerHello().size();
    ASSERT_GT(whole, hello + 8 + versionFrame);
    const struct {
        const char* what;
        size_t limit;
    } cases[] = {
        {"accepts and says nothing", 0},
        {"stops inside the hello", hello - 1},
        {"stops after the hello", hello},
        {"stops inside a handshake length block", hello + 5},
        {"stops inside a handshake message", hello + 8 + 3},
        {"never sends its class versions", whole - versionFrame},
        {"stops inside the class versions' frame", whole - 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hx::smart_ptr::Ptr<WholeStack> client(new WholeStack());
        hx::smart_ptr::Ptr<WholeStack> server(new WholeStack());
        SignalRecorder signals;
        signals.Attach(*client);
        ASSERT_NO_FATAL_FAILURE(Connect(*client, *server, c.limit));
        EXPECT_TRUE(client->IsConnecting());
        // Just before the deadline nothing has happened.
        mTimer.Tick(kMaxTimeOutMs / 16 - 8);
        EXPECT_TRUE(client->IsConnecting());
        hx::test::LogCapture log;
        for (int tick = 0; tick < 40 && client->IsConnecting(); ++tick) {
            mTimer.Tick();
            Pipe(*client).Pump();
        }
        EXPECT_TRUE(client->IsClosed());
        ASSERT_FALSE(signals.Seen().empty());
        EXPECT_EQ(signals.Seen().back(), "connect " + std::to_string(hx::sl_TimeOut));
        EXPECT_EQ(log.count(), 1) << ::testing::PrintToString(log.lines());
        ASSERT_FALSE(Pipe(*client).mCalls.empty());
        EXPECT_EQ(Pipe(*client).mCalls.back(), "Close " + std::to_string(hx::sl_TimeOut));
        server->Close(hx::NoError);
        sl::test::PumpBoth(Pipe(*client), Pipe(*server));
    }
}

}  // namespace authenticated_stack_test
