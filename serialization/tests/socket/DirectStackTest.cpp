#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "socket/DirectLayerTestSupport.h"
#include "stack/BottomStack.h"
#include "stack/StackTestSupport.h"

namespace direct_stack_test {

using sl::TcpIpDirectLayer_w_Select;
using Strings = std::vector<std::string>;

// Two stacks over the direct layer alone: the control path of the frame
// over real sockets.
using DirectStackTest = sl::test::DirectStackPair<TcpIpDirectLayer_w_Select>;

TEST_F(DirectStackTest, StacksListenConnectAndCloseOverLoopback)
{
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    ASSERT_EQ(listener->Listen(Target("localhost", port), 1), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !listenerSignals.Seen().empty(); }));
    EXPECT_EQ(listenerSignals.Seen(), Strings{"listen 0"});
    std::string listenAddress;
    listener->GetListenAddress(listenAddress);
    EXPECT_EQ(listenAddress, "--SessionId \"0100007f\"");

    ASSERT_EQ(connector->Connect(Target("127.0.0.1", port)), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return listenerSignals.Seen().size() == 2 && !connectorSignals.Seen().empty(); }));
    EXPECT_EQ(listenerSignals.Seen(), (Strings{"listen 0", "connect 0"}));
    EXPECT_EQ(connectorSignals.Seen(), Strings{"connect 0"});
    EXPECT_TRUE(listener->IsConnected() && connector->IsConnected());

    ASSERT_EQ(connector->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return connectorSignals.Seen().size() == 2; }));
    EXPECT_EQ(connectorSignals.Seen(), (Strings{"connect 0", "close 131274"}));
    EXPECT_TRUE(connector->IsClosed());
}

TEST_F(DirectStackTest, ListenOnABusyPortEndsTheStacksListening)
{
    sl::test::PlainSocket taken = sl::test::PlainSocket::Listening();
    ASSERT_EQ(listener->Listen(Target("127.0.0.1", taken.Port()), 1), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !listenerSignals.Seen().empty(); }));
    EXPECT_EQ(listenerSignals.Seen(), Strings{"listen 131176"});
    EXPECT_TRUE(listener->IsClosed());
}

}  // namespace direct_stack_test
