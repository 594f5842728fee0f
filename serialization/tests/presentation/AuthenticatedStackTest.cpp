#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "presentation/AuthenticationLayer.h"
#include "presentation/EncryptionHelper.h"
#include "presentation/EncryptionLayer.h"
#include "presentation/PipeLayer.h"
#include "presentation/ServerKeys.h"
#include "stack/BottomStack.h"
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

}  // namespace authenticated_stack_test
