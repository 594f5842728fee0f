#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "ThreadTestSupport.h"
#include "presentation/ServerKeys.h"
#include "socket/DirectLayerTestSupport.h"
#include "stack/BottomStack.h"
#include "stack/StackBuilds.h"
#include "stack/StackChains.h"
#include "stack/StackTestSupport.h"

namespace stack_builds_socket_test {

using hx::smart_ptr::Ptr;
using sl::ControlConnector;
using sl::TcpIpDirectLayer_w_Select;

// The hellos as the handshake description gives them.
const std::string kClientHello = "client_hello_00005";
const std::string kAdvisorHello = std::string("advisor_hello00005") + '\0';
const std::string kServerHello = "server_hello_";

// ---- roles of accepted stacks, over loopback

int32_t RoleOf(const Ptr<ControlConnector>& stack)
{
    auto& frame = static_cast<sl::StackFrame&>(*stack);
    hx::threading::BasicLock<> guard(frame.mConnectionSettings);
    return frame.mConnectionSettings.role;
}

// An authenticated listening stack, so that the role decides what each
// accepted stack says first: with role 4 or 5 it opens as a server.
using AcceptedRolesTest = sl::test::DirectStackPair<sl::Chain_AUTH_IP_DIRECT_SELECT_STACK>;

TEST_F(AcceptedRolesTest, FirstAcceptedConnectionTakesRoleFourAndEveryLaterOneFive)
{
    const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
    sl::CONNECTION_SETTINGS listening = Target("127.0.0.1", port);
    listening.role = 3;
    listening.session_id = "31415926";
    listening.server_private_key = sl::test::ServerKeys::First().privateKey;
    ASSERT_EQ(listener->Listen(listening, TcpIpDirectLayer_w_Select::kHandOutMode), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return listener->IsAccepting(); }));
    auto& frame = static_cast<sl::StackFrame&>(*listener);

    // Each connection: the stack that took it, once it has said its hello.
    std::vector<Ptr<ControlConnector>> taken;
    const auto accept = [&](sl::test::PlainSocket& peer) -> Ptr<ControlConnector> {
        peer = sl::test::PlainSocket::Connected(port);
        std::string hello;
        Ptr<ControlConnector> fresh;
        const bool ok = TickUntil([&] {
            hello += peer.Available();
            for (const auto& stack : frame.GetAcceptedStacks()) {
                if (std::find(taken.begin(), taken.end(), stack) == taken.end()) {
                    fresh = stack;
                }
            }
            return fresh && hello.size() >= kServerHello.size();
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(hello, kServerHello);
        taken.push_back(fresh);
        return fresh;
    };
    sl::test::PlainSocket first;
    sl::test::PlainSocket second;
    sl::test::PlainSocket third;
    const Ptr<ControlConnector> firstStack = accept(first);
    ASSERT_TRUE(firstStack);
    EXPECT_EQ(RoleOf(firstStack), 4);
    const Ptr<ControlConnector> secondStack = accept(second);
    ASSERT_TRUE(secondStack);
    EXPECT_EQ(RoleOf(secondStack), 5);

    // The first one's peer goes: its stack closes and leaves the table, and
    // its role is not given out again.
    first.Reset();
    ASSERT_TRUE(TickUntil([&] { return firstStack->IsClosed() && frame.GetAcceptedStacks().size() == 1; }));
    const Ptr<ControlConnector> thirdStack = accept(third);
    ASSERT_TRUE(thirdStack);
    EXPECT_EQ(RoleOf(thirdStack), 5);
    EXPECT_TRUE(listener->IsAccepting());
}

// ---- the hellos on the wire, as a plain TCP peer reads them

// Whether something listens on the loopback port (IPv4).
bool Listening(uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0) {
            return true;
        }
    }
    return false;
}

std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class HelloTest : public sl::test::DirectLayerFixture {
public:
    void SetUp() override
    {
        DirectLayerFixture::SetUp();
        ASSERT_TRUE(hx::test::RunCommand("command -v socat").has_value()) << "socat is not installed";
        mPreviousClock = ControlConnector::SetClock(&sl::test::SteppedClock);
        sl::test::gClockStep = 0;
    }
    void TearDown() override
    {
        ControlConnector::SetClock(mPreviousClock);
        DirectLayerFixture::TearDown();
    }

    // The way to a peer on the loopback port, for a stack of either bottom.
    static sl::CONNECTION_SETTINGS Way(uint16_t port, int32_t role)
    {
        sl::CONNECTION_SETTINGS settings = Target("127.0.0.1", port);
        settings.network_settings.verified = true;
        settings.network_settings.access = sl::NETWORK_SETTINGS::DIRECT_CONNECTION;
        settings.session_id = "12345678";
        settings.role = role;
        return settings;
    }
    // What socat, started with the given address as its own end, wrote into
    // a file once it held at least bytes bytes and the stack was ended by
    // end().
    std::string Captured(const std::string& socatEnd, size_t bytes, const std::function<void()>& start,
                         const std::function<void()>& end)
    {
        hx::test::TempFile file({});
        const std::string command =
            "timeout 20 socat -u " + socatEnd + " CREATE:" + file.path() + " >/dev/null 2>&1; echo done";
        auto peer = std::async(std::launch::async, [command] { return hx::test::RunCommand(command); });
        start();
        const bool arrived = TickUntil([&] { return FileText(file.path()).size() >= bytes; });
        end();
        EXPECT_EQ(peer.wait_for(std::chrono::milliseconds(hx::test::kBoundMs)), std::future_status::ready);
        EXPECT_TRUE(arrived) << "only " << FileText(file.path()).size() << " bytes arrived";
        return FileText(file.path());
    }
    void EndStack(ControlConnector* stack)
    {
        stack->Close(hx::sl_UserCancelsConnection);
        EXPECT_TRUE(TickUntil([&] { return stack->IsClosed(); }));
        sl::test::gClockStep = 100;
        stack->DeleteThis();
        sl::test::gClockStep = 0;
    }

    ControlConnector::Clock mPreviousClock = nullptr;
};

// A connecting stack says the client hello, one that listens through a
// server (any role but 3) the advisor hello.
TEST_F(HelloTest, AuthenticatedStacksOpenWithTheirHelloInPlainText)
{
    struct Case {
        const char* name;
        ControlConnector* (*create)();
        bool listens;
        std::string hello;
    };
    const Case cases[] = {
        {"AUTH_TUNNEL_STACK_W_QOS", &sl::Create_AUTH_TUNNEL_STACK_W_QOS, false, kClientHello},
        {"TUNNEL_STACK", &sl::Create_TUNNEL_STACK, false, kClientHello},
        {"AUTH_IP_DIRECT_SELECT_STACK", &sl::Create_AUTH_IP_DIRECT_SELECT_STACK, false, kClientHello},
        {"AUTH_IP_DIRECT_SELECT_STACK_W_QOS", &sl::Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS, false, kClientHello},
        {"AUTH_TUNNEL_STACK_W_QOS", &sl::Create_AUTH_TUNNEL_STACK_W_QOS, true, kAdvisorHello},
        {"AUTH_IP_DIRECT_SELECT_STACK_W_QOS", &sl::Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS, true, kAdvisorHello},
    };
    for (const Case& c : cases) {
        const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
        ControlConnector* stack = c.create();
        const std::string wire = Captured(
            "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", c.hello.size(),
            [&] {
                ASSERT_TRUE(hx::test::WaitUntil([&] { return Listening(port); }));
                const sl::CONNECTION_SETTINGS settings = Way(port, 0);
                ASSERT_EQ(c.listens ? stack->Listen(settings, 1) : stack->Connect(settings), hx::NoError);
            },
            [&] { EndStack(stack); });
        EXPECT_EQ(wire, c.hello) << c.name << (c.listens ? " listening" : " connecting");
    }
}

// A connection accepted by a listening authenticated stack answers first,
// with the server hello.
TEST_F(HelloTest, AcceptedConnectionOpensWithTheServerHello)
{
    for (auto* create : {&sl::Create_AUTH_IP_DIRECT_SELECT_STACK, &sl::Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS}) {
        const uint16_t port = TcpIpDirectLayer_w_Select::GetFreePort();
        ControlConnector* listener = create();
        sl::CONNECTION_SETTINGS settings = Way(port, 3);
        ASSERT_EQ(listener->Listen(settings, TcpIpDirectLayer_w_Select::kHandOutMode), hx::NoError);
        ASSERT_TRUE(TickUntil([&] { return listener->IsAccepting(); }));
        const std::string wire = Captured(
            "TCP:127.0.0.1:" + std::to_string(port), kServerHello.size(), [] {}, [&] { EndStack(listener); });
        EXPECT_EQ(wire, kServerHello);
    }
}

}  // namespace stack_builds_socket_test
