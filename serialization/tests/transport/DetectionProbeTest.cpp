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
#include <string>
#include <thread>

#include "socket/DirectLayerTestSupport.h"
#include "transport/DetectInternetSettings.h"

namespace detection_probe_test {

using sl::CONNECTION_SETTINGS;
using sl::DetectInternetSettings;
using sl::test::PlainSocket;

// A TLS server identity made for the test: a fresh P-256 key and a
// self-signed certificate for it.
struct ThrowawayIdentity {
    ThrowawayIdentity()
    {
        key = EVP_EC_gen("P-256");
        certificate = X509_new();
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("relay.test"), -1,
                                   -1, 0);
        X509_set_issuer_name(certificate, name);
        X509_sign(certificate, key, EVP_sha256());
    }
    ~ThrowawayIdentity()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

// A server on loopback for one probe: it reads the request (requestBytes of
// it), keeps it, answers and waits for the prober to close.
class ProbeServer {
public:
    ProbeServer(std::string answer, size_t requestBytes, const ThrowawayIdentity* tls = nullptr)
        : mListener(PlainSocket::Listening()), mAnswer(std::move(answer)), mRequestBytes(requestBytes)
    {
        if (tls) {
            mContext = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(mContext, tls->certificate);
            SSL_CTX_use_PrivateKey(mContext, tls->key);
        }
        mThread = std::thread([this] { Serve(); });
    }
    ~ProbeServer()
    {
        mThread.join();
        SSL_CTX_free(mContext);
    }
    uint16_t Port() const { return mListener.Port(); }
    std::string Request()
    {
        mThread.join();
        mThread = std::thread([] {});
        return mRequest;
    }

private:
    void Serve()
    {
        // A prober that has gone makes a TLS write raise SIGPIPE on this thread.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        PlainSocket peer = mListener.Accept();
        if (!peer.valid()) {
            return;
        }
        const timeval bound{static_cast<time_t>(hx::test::kBoundMs / 1000), 0};
        ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        SSL* ssl = nullptr;
        if (mContext) {
            ssl = SSL_new(mContext);
            SSL_set_fd(ssl, peer.fd());
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                return;
            }
        }
        char buffer[256];
        while (mRequest.size() < mRequestBytes) {
            const int n = ssl ? SSL_read(ssl, buffer, sizeof(buffer))
                              : static_cast<int>(::recv(peer.fd(), buffer, sizeof(buffer), 0));
            if (n <= 0) {
                break;
            }
            mRequest.append(buffer, static_cast<size_t>(n));
        }
        if (ssl) {
            SSL_write(ssl, mAnswer.data(), static_cast<int>(mAnswer.size()));
        } else {
            ::send(peer.fd(), mAnswer.data(), mAnswer.size(), MSG_NOSIGNAL);
        }
        // Until the prober closes.
        while ((ssl ? SSL_read(ssl, buffer, sizeof(buffer)) : ::recv(peer.fd(), buffer, sizeof(buffer), 0)) > 0) {
        }
        SSL_free(ssl);
    }

    PlainSocket mListener;
    std::string mAnswer;
    size_t mRequestBytes;
    SSL_CTX* mContext = nullptr;
    std::string mRequest;
    std::thread mThread;
};

constexpr auto kRelay = CONNECTION_SETTINGS::DETECTION_SESSION_ID;
constexpr auto kWeb = CONNECTION_SETTINGS::DETECTION_WEB;
const std::string kRelayRequest = "DETECT RELAY \r\n\r\n";
const std::string kWebRequest = "GET / HTTP/1.0 \r\n\r\n\r\n\r\n";

TEST(DetectionProbeTest, RelayProbeSendsItsRequestAndWantsOk)
{
    struct Case {
        const char* answer;
        bool passes;
    };
    for (const Case& c : {Case{"OK", true}, Case{"relay: OK\r\n", true}, Case{"ok", false}, Case{"NO", false}}) {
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

TEST(DetectionProbeTest, PlainServerFailsTheTlsProbe)
{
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
