#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "reflection/ClassVersion.h"
#include "LogCapture.h"
#include "socket/TcpIpDirectLayer_w_Select.h"

namespace direct_layer_text_test {

using sl::TcpIpDirectLayer_w_Select;

TEST(TcpIpDirectLayerTextTest, SessionIdsAreEightLettersOrDigits)
{
    struct Case {
        const char* id;
        bool acceptShorter;
        hx::ErrorID result;
    };
    const Case cases[] = {
        {"12345678", false, hx::NoError},     {"Ab3dEf7Z", false, hx::NoError},
        {"1234567", false, hx::sl_WrongID},   {"1234567", true, hx::NoError},
        {"", true, hx::NoError},              {"", false, hx::sl_WrongID},
        {"1234-678", false, hx::sl_WrongID},  {"123456789", true, hx::sl_WrongID},
        {"1234\xC3\xA9" "7", true, hx::sl_WrongID},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TcpIpDirectLayer_w_Select::CheckSessionID(c.id, c.acceptShorter), c.result) << c.id;
    }
}

TEST(TcpIpDirectLayerTextTest, AddressTextsReadAsDottedNumbersOrListenDigits)
{
    struct Case {
        const char* host;
        const char* dotted;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"0100007f", "127.0.0.1"},  // the listen text of 127.0.0.1 on a little-endian host
        {"7f000001", "1.0.0.127"},
        {"12345678", "120.86.52.18"},  // a listen text, not the decimal number
        {"10", "0.0.0.10"},
        {"ffffffff", "255.255.255.255"},
        {"localhost", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        sockaddr_in address{};
        TcpIpDirectLayer_w_Select::SetAddress(c.host, 1911, &address, "tcp");
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text));
        EXPECT_STREQ(text, c.dotted) << c.host;
        EXPECT_EQ(address.sin_family, AF_INET);
        EXPECT_EQ(ntohs(address.sin_port), 1911);
    }
    EXPECT_FALSE(TcpIpDirectLayer_w_Select::ParseAddressText("100007f00").has_value());
    EXPECT_FALSE(TcpIpDirectLayer_w_Select::ParseAddressText("7f00000g").has_value());
}

TEST(TcpIpDirectLayerTextTest, UnknownHostIsLoggedAndLeavesAllOnes)
{
    hx::test::LogCapture log;
    sockaddr_in address{};
    TcpIpDirectLayer_w_Select::SetAddress("no-such-host.invalid", 80, &address, "tcp");
    EXPECT_EQ(address.sin_addr.s_addr, INADDR_NONE);
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("unknown host: no-such-host.invalid"), std::string::npos);

    TcpIpDirectLayer_w_Select::SetAddress(nullptr, 80, &address, "tcp");
    EXPECT_EQ(address.sin_addr.s_addr, INADDR_ANY);
}

TEST(TcpIpDirectLayerTextTest, SocketWithoutPeerHasNoPeerName)
{
    EXPECT_EQ(TcpIpDirectLayer_w_Select::GetPeerName(-1), "<unknown peer>");
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(TcpIpDirectLayer_w_Select::GetPeerName(socket), "<unknown peer>");
    ::close(socket);
    EXPECT_NE(TcpIpDirectLayer_w_Select::GetFreePort(), 0);
}

TEST(TcpIpDirectLayerTextTest, EnumerateNamesTheLayerAndLeavesThePeerList)
{
    TcpIpDirectLayer_w_Select layer;
    sl::ClassVersionList own;
    sl::ClassVersionList peer;
    layer.Enumerate(own, peer);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].mClassId, sl::ClassVersion::ClassIdOf("TcpIpDirectLayer_w_Select"));
    EXPECT_EQ(own[0].GetVersion(), "1.83");
    EXPECT_EQ(own[0].GetCompatibleVersion(), "1.62");
    EXPECT_EQ(own[0].mType, sl::ClassVersion::PROTOCOL_LAYER);
    EXPECT_TRUE(peer.empty());
    EXPECT_EQ(layer.mLayerName, "TcpIpDirectLayer_w_Select");
}

TEST(TcpIpDirectLayerTextTest, PrintFormOfAClosedLayer)
{
    TcpIpDirectLayer_w_Select layer;
    std::ostringstream text;
    errno = 4;
    text << layer;
    EXPECT_EQ(text.str(),
              "\n IsClosed() == 1\n IsListening() == 0\n IsConnecting() == 0\n IsConnected() == 0"
              "\n IsClosing() == 0\n host socket: 0xffffffff, peer socket: 0xffffffff"
              "\n hx::Min time out: 50, last error: 4");
}

TEST(TcpIpDirectLayerTextTest, DataCallsOfAClosedLayerAreRefused)
{
    TcpIpDirectLayer_w_Select layer;
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    package->WriteBytes("abc", 3);
    bool done = true;
    EXPECT_EQ(layer.Write(package), hx::sl_ConnectionClosed);
    EXPECT_EQ(layer.Read(3, *package, &done), hx::sl_ConnectionClosed);
    EXPECT_TRUE(done);
    EXPECT_EQ(layer.GetScheduledBytes(), 0u);
    EXPECT_EQ(layer.GetSocketStage(), TcpIpDirectLayer_w_Select::FRESH);
    EXPECT_EQ(layer.LayerInit(), hx::NoError);
    EXPECT_EQ(layer.GetSocketStage(), TcpIpDirectLayer_w_Select::IDLE);
}

}  // namespace direct_layer_text_test
