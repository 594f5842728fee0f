#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transport/DetectionTestSupport.h"
#include "transport/DetectInternetSettings.h"

namespace detection_probe_test {

using sl::CONNECTION_SETTINGS;
using sl::DetectInternetSettings;
using sl::test::PlainSocket;
using sl::test::ProbeServer;
using sl::test::ThrowawayIdentity;

constexpr auto kRelay = CONNECTION_SETTINGS::DETECTION_SESSION_ID;
constexpr auto kWeb = CONNECTION_SETTINGS::DETECTION_WEB;
const std::string kRelayRequest = "DETECT RELAY \r\n\r\n";
const std::string kWebRequest = "GET / HTTP/1.0 \r\n\r\n\r\n\r\n";

// A probe that gets no answer it takes waits for more until its time-out;
// the tests of such answers shorten that wait.
class ShortProbeWait {
public:
    ShortProbeWait() : mPrevious(DetectInternetSettings::SetProbeWait(500)) {}
    ~ShortProbeWait() { DetectInternetSettings::SetProbeWait(mPrevious); }
    ShortProbeWait(const ShortProbeWait&) = delete;
    ShortProbeWait& operator=(const ShortProbeWait&) = delete;

private:
    int32_t mPrevious;
};

TEST(DetectionProbeTest, RelayProbeSendsItsRequestAndWantsOk)
{
    struct Case {
        const char* answer;
        bool passes;
    };
    for (const Case& c : {Case{"OK", true}, Case{"relay: OK\r\n", true}, Case{"ok", false}, Case{"NO", false}}) {
        std::optional<ShortProbeWait> wait;
        if (!c.passes) {
            wait.emplace();
        }
        ProbeServer server(c.answer, kRelayRequest.size());
        DetectInternetSettings detection;
        EXPECT_EQ(detection.checkForDirectConnection("127.0.0.1", server.Port(), false, kRelay), c.passes) << c.answer;
        EXPECT_EQ(server.Request(), kRelayRequest);
    }
}

TEST(DetectionProbeTest, WebProbeTakesAnyHttpStatus)
{
    ProbeServer server("HTTP/1.0 404 Not Found\r\n\r\n", kWebRequest.size());
    DetectInternetSettings detection;
    EXPECT_TRUE(detection.checkForDirectConnection("127.0.0.1", server.Port(), false, kWeb));
    EXPECT_EQ(server.Request(), kWebRequest);
}

TEST(DetectionProbeTest, TlsProbeSendsOneFiftyByteRecord)
{
    ThrowawayIdentity identity;
    ProbeServer server("OK", 50, &identity);
    DetectInternetSettings detection;
    EXPECT_TRUE(detection.checkForDirectConnection("127.0.0.1", server.Port(), true, kRelay));
    std::string expected = kRelayRequest;
    expected.resize(50, '\0');
    EXPECT_EQ(server.Request(), expected);
}

TEST(DetectionProbeTest, ProbeFailsWithoutAServerOrWithANameForAnAddress)
{
    DetectInternetSettings detection;
    const uint16_t closed = sl::TcpIpDirectLayer_w_Select::GetFreePort();
    EXPECT_FALSE(detection.checkForDirectConnection("127.0.0.1", closed, false, kRelay));
    EXPECT_FALSE(detection.checkForDirectConnection("127.0.0.1", closed, true, kRelay));
    EXPECT_FALSE(detection.checkForDirectConnection("localhost", closed, false, kRelay));
}

TEST(DetectionProbeTest, PortOutsideTheTcpRangeIsRefusedUnprobed)
{
    // Held to 16 bits, each of these would name the server's own port.
    for (const long offset : {65536L, -65536L, 100L * 65536L}) {
        ProbeServer server("HTTP/1.0 200 OK\r\n\r\n", kWebRequest.size());
        DetectInternetSettings detection;
        EXPECT_FALSE(detection.checkForDirectConnection("127.0.0.1", server.Port() + offset, false, kWeb)) << offset;
        // The server waits for its one peer: one that says nothing ends it.
        PlainSocket::Connected(server.Port());
    }
}

// TCP keeps no message bounds, and a TLS server may write its answer in
// several records.
TEST(DetectionProbeTest, AnAnswerThatComesInPiecesPasses)
{
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        bool tls;
        CONNECTION_SETTINGS::DETECTION_TYPE type;
        size_t requestBytes;
    };
    const Case cases[] = {
        {"relay, plain", {"O", "K\r\n\r\n"}, false, kRelay, kRelayRequest.size()},
        {"relay, TLS", {"O", "K\r\n\r\n"}, true, kRelay, 50},
        {"web, plain", {"HT", "TP/1.0 ", "200 OK\r\n\r\n"}, false, kWeb, kWebRequest.size()},
        {"after a line start", {"relay: O", "K\r\n"}, false, kRelay, kRelayRequest.size()},
    };
    ThrowawayIdentity identity;
    for (const Case& c : cases) {
        ProbeServer server(c.pieces, c.requestBytes, c.tls ? &identity : nullptr);
        DetectInternetSettings detection;
        EXPECT_TRUE(detection.checkForDirectConnection("127.0.0.1", server.Port(), c.tls, c.type)) << c.what;
    }
}

TEST(DetectionProbeTest, PlainServerFailsTheTlsProbe)
{
    const ShortProbeWait wait;
    ProbeServer server("OK", 1);
    DetectInternetSettings detection;
    EXPECT_FALSE(detection.checkForDirectConnection("127.0.0.1", server.Port(), true, kRelay));
}

TEST(DetectionProbeTest, NamesResolveOnThePool)
{
    auto found = DetectInternetSettings::ResolveOnPool("localhost", 200);
    ASSERT_TRUE(found->done.load());
    EXPECT_TRUE(found->success.load());
    EXPECT_EQ(found->address, "127.0.0.1");
    auto missing = DetectInternetSettings::ResolveOnPool("no-such-host.invalid", 200);
    ASSERT_TRUE(missing->done.load());
    EXPECT_FALSE(missing->success.load());
}

}  // namespace detection_probe_test
