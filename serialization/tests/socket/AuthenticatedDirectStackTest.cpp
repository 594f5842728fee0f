#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presentation/AuthenticationLayer.h"
#include "presentation/EncryptionLayer.h"
#include "presentation/ServerKeys.h"
#include "socket/DirectLayerTestSupport.h"
#include "stack/BottomStack.h"
#include "stack/StackTestSupport.h"

namespace authenticated_direct_stack_test {

using sl::TcpIpDirectLayer_w_Select;
using Chain = sl::EncryptionLayer<sl::AuthenticationLayer<TcpIpDirectLayer_w_Select>>;
using Stack = sl::BottomStack<Chain>;
using Strings = std::vector<std::string>;

// The authenticated direct stack over loopback sockets: the handshake runs
// on the pool and socket threads, and data crosses encrypted.
using AuthenticatedDirectStackTest = sl::test::DirectStackPair<Chain>;

TEST_F(AuthenticatedDirectStackTest, ListenerVerifiesTheConnectingServerAndDataCrossesEncrypted)
{
    const auto& keys = sl::test::ServerKeys::First();
    sl::ServerListMap servers;
    keys.PinIn(servers, 5);
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    // Role 3 listens below and then speaks as the client; role 4 answers as the server.
    sl::CONNECTION_SETTINGS listening = Target("127.0.0.1", port);
    listening.role = 3;
    listening.session_id = "31415926";
    listening.server_list = &servers;
    listening.server_id = 5;
    sl::CONNECTION_SETTINGS connecting = Target("127.0.0.1", port);
    connecting.role = 4;
    connecting.session_id = "31415926";
    connecting.server_private_key = keys.privateKey;

    ASSERT_EQ(listener->Listen(listening, 1), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !listenerSignals.Seen().empty(); }));
    ASSERT_EQ(connector->Connect(connecting), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return listenerSignals.Seen().size() == 4 && connectorSignals.Seen().size() == 3; }));
    EXPECT_EQ(listenerSignals.Seen(), (Strings{"listen 0", "property  --SessionId \"31415926\"",
                                               "property --passwordRequired \"0\"", "connect 0"}));
    EXPECT_EQ(connectorSignals.Seen(), (Strings{"property  --SessionId \"31415926\"",
                                                "property --passwordRequired \"0\"", "connect 0"}));

    const std::string text = "over loopback, encrypted";
    auto package = MakePackage(text);
    {
        hx::threading::BasicLock<> data(static_cast<Stack&>(*listener).mDataLock);
        ASSERT_EQ(static_cast<Chain&>(static_cast<Stack&>(*listener)).Write(package), hx::NoError);
    }
    sl::SerialScatterGather ignored;
    bool done = false;
    ASSERT_EQ(static_cast<Chain&>(static_cast<Stack&>(*connector)).Read(static_cast<uint32_t>(text.size()), ignored,
                                                                        &done),
              hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return connector->GetReceivedPackets().first == 1; }));
    EXPECT_EQ(connector->GetReceivedPackets().second, text.size());
}

}  // namespace authenticated_direct_stack_test
