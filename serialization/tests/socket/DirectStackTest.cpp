#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "socket/DirectLayerTestSupport.h"
#include "stack/BottomStack.h"
#include "stack/StackTestSupport.h"

namespace direct_stack_test {

using sl::TcpIpDirectLayer_w_Select;
using Stack = sl::BottomStack<TcpIpDirectLayer_w_Select>;
using Strings = std::vector<std::string>;

// Two stacks over the direct layer alone: the control path of the frame
// over real sockets.
class DirectStackTest : public sl::test::DirectLayerFixture {
public:
    void SetUp() override
    {
        DirectLayerFixture::SetUp();
        mPreviousClock = sl::ControlConnector::SetClock(&sl::test::SteppedClock);
        sl::test::gClockStep = 0;
        server = sl::CreateBottomStack<TcpIpDirectLayer_w_Select>();
        client = sl::CreateBottomStack<TcpIpDirectLayer_w_Select>();
        serverSignals.Attach(*server);
        clientSignals.Attach(*client);
    }
    void TearDown() override
    {
        for (sl::ControlConnector* stack : {client, server}) {
            stack->Close(hx::sl_UserCancelsConnection);
        }
        EXPECT_TRUE(TickUntil([this] { return server->IsClosed() && client->IsClosed(); }));
        // A close that did not end is cut short by the clock.
        sl::test::gClockStep = 100;
        server->DeleteThis();
        client->DeleteThis();
        sl::ControlConnector::SetClock(mPreviousClock);
        DirectLayerFixture::TearDown();
    }

    sl::ControlConnector::Clock mPreviousClock = nullptr;
    sl::ControlConnector* server = nullptr;
    sl::ControlConnector* client = nullptr;
    sl::test::SignalRecorder serverSignals;
    sl::test::SignalRecorder clientSignals;
};

TEST_F(DirectStackTest, StacksListenConnectAndCloseOverLoopback)
{
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    ASSERT_EQ(server->Listen(Target("localhost", port), 1), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !serverSignals.Seen().empty(); }));
    EXPECT_EQ(serverSignals.Seen(), Strings{"listen 0"});
    std::string listenAddress;
    server->GetListenAddress(listenAddress);
    EXPECT_EQ(listenAddress, "--SessionId \"0100007f\"");

    ASSERT_EQ(client->Connect(Target("127.0.0.1", port)), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return serverSignals.Seen().size() == 2 && !clientSignals.Seen().empty(); }));
    EXPECT_EQ(serverSignals.Seen(), (Strings{"listen 0", "connect 0"}));
    EXPECT_EQ(clientSignals.Seen(), Strings{"connect 0"});
    EXPECT_TRUE(server->IsConnected() && client->IsConnected());

    ASSERT_EQ(client->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return clientSignals.Seen().size() == 2; }));
    EXPECT_EQ(clientSignals.Seen(), (Strings{"connect 0", "close 131274"}));
    EXPECT_TRUE(client->IsClosed());
}

TEST_F(DirectStackTest, ListenOnABusyPortEndsTheStacksListening)
{
    sl::test::PlainSocket taken = sl::test::PlainSocket::Listening();
    ASSERT_EQ(server->Listen(Target("127.0.0.1", taken.Port()), 1), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !serverSignals.Seen().empty(); }));
    EXPECT_EQ(serverSignals.Seen(), Strings{"listen 131176"});
    EXPECT_TRUE(server->IsClosed());
}

}  // namespace direct_stack_test
