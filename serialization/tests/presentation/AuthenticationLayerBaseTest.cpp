#include "presentation/AuthenticationLayerBase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ExternalTool.h"
#include "LogCapture.h"

namespace authentication_layer_base_test {

using sl::AuthenticationLayerBase;
using Bytes = std::vector<unsigned char>;

TEST(AuthenticationLayerBaseTest, LengthBlocksOfTheHandshake)
{
    struct Case {
        unsigned n;
        Bytes block;
    };
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xDB}},  {1, {0x08, 0x00, 0x00, 0x00, 0xFD, 0xBB}},
        {5, {0x08, 0x00, 0x00, 0x00, 0xFD, 0xBB}},  {7, {0x08, 0x00, 0x00, 0x00, 0xFD, 0xBB}},
        {16, {0x18, 0x00, 0x00, 0x00, 0xF9, 0x7B}},
    };
    for (const Case& c : cases) {
        Bytes block(20, 0xAA);
        AuthenticationLayerBase::buildLengthBlock(block, c.n);
        EXPECT_EQ(block, c.block) << c.n;
    }
    for (const auto& [n, padded] : {std::pair{8u, 16u}, {15u, 16u}, {0x12345u, 0x12348u}, {0xFFFFFFF8u, 0u}}) {
        EXPECT_EQ(AuthenticationLayerBase::PaddedLength(n), padded) << n;
    }
}

TEST(AuthenticationLayerBaseTest, CheckValueIsTheCrc16UsbOfTheLengthBytes)
{
    std::ostringstream lines;
    std::vector<Bytes> blocks;
    for (unsigned n = 1; n < 70000; n = n * 3 + 1) {
        Bytes block;
        AuthenticationLayerBase::buildLengthBlock(block, n);
        blocks.push_back(block);
        lines << static_cast<unsigned>(block[0]) << ' ' << static_cast<unsigned>(block[1]) << ' '
              << static_cast<unsigned>(block[2]) << ' ' << static_cast<unsigned>(block[3]) << '\n';
    }
    const std::string text = lines.str();
    hx::test::TempFile file(std::vector<uint8_t>(text.begin(), text.end()));
    const std::string script =
        "import sys, crcmod.predefined\n"
        "f = crcmod.predefined.mkCrcFun('crc-16-usb')\n"
        "for line in open(sys.argv[1]).read().split('\\n')[:-1]: print(f(bytes(int(v) for v in line.split())))\n";
    hx::test::TempFile program(std::vector<uint8_t>(script.begin(), script.end()));
    const auto out = hx::test::RunCommand("/usr/bin/python3 " + program.path() + " " + file.path());
    ASSERT_TRUE(out) << "python3 with crcmod is needed (scripts/setup.sh installs it)";
    std::istringstream theirs(*out);
    for (const Bytes& block : blocks) {
        unsigned expected = 0;
        ASSERT_TRUE(theirs >> expected);
        EXPECT_EQ(block[4] | (block[5] << 8), expected);
    }
}

TEST(AuthenticationLayerBaseTest, SessionIdsMapPairByPairAndBack)
{
    struct Case {
        const char* session;
        const char* server;
    };
    const Case cases[] = {
        {"29905500", "27915000"},
        {"12345678", "11315171"},
        {"00000000", "00000000"},
        {"99999999", "90909090"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AuthenticationLayerBase::mapSessionIDToServerID(c.session), c.server);
        EXPECT_EQ(AuthenticationLayerBase::mapServerIDToSessionID(c.server), c.session);
    }
    EXPECT_EQ(AuthenticationLayerBase::mapSessionIDToServerID("1234567890"), "11315171") << "the first 8 only";
    for (unsigned id = 0; id < 100000000; id += 7654321) {
        char text[9];
        std::snprintf(text, sizeof text, "%08u", id);
        const std::string server = AuthenticationLayerBase::mapSessionIDToServerID(text);
        for (int i = 0; i < 8; i += 2) {
            EXPECT_EQ(server[i], text[i]);
        }
        EXPECT_EQ(AuthenticationLayerBase::mapServerIDToSessionID(server), text);
    }
}

TEST(AuthenticationLayerBaseTest, IdsThatAreNotEightDigitsAreRefusedWithALine)
{
    for (const char* bad : {"", "1234567", "1234a678", "12 45678", "-1234567"}) {
        hx::test::LogCapture log;
        EXPECT_EQ(AuthenticationLayerBase::mapSessionIDToServerID(bad), "") << bad;
        EXPECT_EQ(AuthenticationLayerBase::mapServerIDToSessionID(bad), "") << bad;
        EXPECT_EQ(log.count(), 2) << bad;
    }
}

TEST(AuthenticationLayerBaseTest, FailureReasonsBecomeErrorCodesAndLogLines)
{
    struct Case {
        int reason;
        hx::ErrorID code;
        const char* line;
    };
    const Case cases[] = {
        {0, hx::NoError, nullptr},
        {6, hx::sl_ArchaicProtocollType, "Failure reason code : 6, archaic protocol version!!"},
        {7, hx::sl_WrongID, "Failure reason code : 7, server does not know this sessionID!!"},
        {8, hx::sl_SessionBusy, "Failure reason code : 8, the session is already busy!!"},
        {9, hx::sl_TooManyHoldingConnections, "Failure reason code : 9, too many holding connections!!"},
        {11, hx::sl_FixedSessionIdAlreadyInUse,
         "Failure reason code : 11, Fixed Session Id requested, but already a session running with this id!"},
        {3, hx::sl_ConnectionRefused, "Failure reason code : 3, connection refused by the server"},
        {14, hx::sl_ConnectionRefused, "Unknown reason code : 14"},
        {-1, hx::sl_ConnectionRefused, "Unknown reason code : -1"},
    };
    for (const Case& c : cases) {
        hx::test::LogCapture log;
        EXPECT_EQ(AuthenticationLayerBase::getErrorByReason(c.reason), c.code) << c.reason;
        if (!c.line) {
            EXPECT_EQ(log.count(), 0);
            continue;
        }
        ASSERT_EQ(log.count(), 1) << c.reason;
        const std::string position = c.reason == 14 || c.reason == -1 ? "1469" : "1465";
        EXPECT_EQ(log.last().rfind("serialization/src/AuthenticationLayer: " + position + ": P-T: $", 0), 0u)
            << log.last();
        EXPECT_NE(log.last().find(std::string(" : ") + c.line), std::string::npos) << log.last();
    }
}

TEST(AuthenticationLayerBaseTest, HellosAreTheRolesFirstBytes)
{
    const auto bytes = [](const char* text, size_t size) { return Bytes(text, text + size); };
    EXPECT_EQ(AuthenticationLayerBase::AdvisorHello(), bytes("advisor_hello00005\0", 19));
    EXPECT_EQ(AuthenticationLayerBase::ClientHello(), bytes("client_hello_00005", 18));
    EXPECT_EQ(AuthenticationLayerBase::ServerHello(), bytes("server_hello_", 13));
}

}  // namespace authentication_layer_base_test
