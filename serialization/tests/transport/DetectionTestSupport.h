#pragma once

// Servers on loopback for tests of the connection detection: a server that
// answers one probe (optionally over TLS, with an identity made for the
// test), an HTTP proxy stand-in whose answers a rule gives, and a proxy
// login callback.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "socket/DirectLayerTestSupport.h"
#include "support/SocketWrites.h"

namespace sl::test {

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
// Bounds a served peer's reads and, with a context, takes its TLS
// handshake; false when that handshake failed. ssl stays null without one.
inline bool ServePeer(const PlainSocket& peer, SSL_CTX* context, SSL*& ssl)
{
    const timeval bound{static_cast<time_t>(hx::test::kBoundMs / 1000), 0};
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    ssl = nullptr;
    if (context) {
        ssl = SSL_new(context);
        SSL_set_fd(ssl, peer.fd());
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ssl = nullptr;
            return false;
        }
    }
    return true;
}

class ProbeServer {
public:
    ProbeServer(std::string answer, size_t requestBytes, const ThrowawayIdentity* tls = nullptr,
                sl::test::PlainSocket listener = sl::test::PlainSocket::Listening())
        : ProbeServer(std::vector<std::string>{std::move(answer)}, requestBytes, tls, std::move(listener))
    {
    }
    // The answer in pieces, each written on its own (its own TLS record)
    // a moment after the one before.
    ProbeServer(std::vector<std::string> pieces, size_t requestBytes, const ThrowawayIdentity* tls = nullptr,
                sl::test::PlainSocket listener = sl::test::PlainSocket::Listening())
        : mListener(std::move(listener)), mPieces(std::move(pieces)), mRequestBytes(requestBytes)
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
        QuietPipes();
        sl::test::PlainSocket peer = mListener.Accept();
        if (!peer.valid()) {
            return;
        }
        SSL* ssl = nullptr;
        if (!ServePeer(peer, mContext, ssl)) {
            return;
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
        const int on = 1;
        ::setsockopt(peer.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        for (size_t i = 0; i < mPieces.size(); ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const std::string& piece = mPieces[i];
            if (ssl) {
                SSL_write(ssl, piece.data(), static_cast<int>(piece.size()));
            } else {
                ::send(peer.fd(), piece.data(), piece.size(), MSG_NOSIGNAL);
            }
        }
        // Until the prober closes.
        while ((ssl ? SSL_read(ssl, buffer, sizeof(buffer)) : ::recv(peer.fd(), buffer, sizeof(buffer), 0)) > 0) {
        }
        SSL_free(ssl);
    }

    sl::test::PlainSocket mListener;
    std::vector<std::string> mPieces;
    size_t mRequestBytes;
    SSL_CTX* mContext = nullptr;
    std::string mRequest;
    std::thread mThread;
};

// One request as the proxy stand-in saw it.
struct Seen {
    std::string method;
    std::string target;
    std::string authorization;  // the Proxy-Authorization value, if any
    std::string body;
};

// An HTTP proxy stand-in on loopback: every request gets the answer the
// test's rule gives for it, and the connection is closed.
class ProxyStandIn {
public:
    using Rule = std::function<std::string(const Seen&)>;

    explicit ProxyStandIn(Rule rule, sl::test::PlainSocket listener = sl::test::PlainSocket::Listening())
        : mListener(std::move(listener)), mRule(std::move(rule))
    {
        mThread = std::thread([this] { Serve(); });
    }
    ~ProxyStandIn()
    {
        mStop = true;
        ::shutdown(mListener.fd(), SHUT_RDWR);
        mThread.join();
    }
    uint16_t Port() const { return mListener.Port(); }
    std::vector<Seen> Requests()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mSeen;
    }

private:
    void Serve()
    {
        while (!mStop) {
            sl::test::PlainSocket peer = mListener.Accept();
            if (!peer.valid()) {
                return;
            }
            std::string request;
            char buffer[4096];
            size_t head = std::string::npos;
            while ((head = request.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(peer.fd(), buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(n));
            }
            if (head == std::string::npos) {
                continue;
            }
            Seen seen = Parse(request.substr(0, head));
            const size_t length = ContentLength(request.substr(0, head));
            seen.body = request.substr(head + 4);
            while (seen.body.size() < length) {
                const ssize_t n = ::recv(peer.fd(), buffer, sizeof(buffer), 0);
                if (n <= 0) {
                    break;
                }
                seen.body.append(buffer, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> guard(mMutex);
                mSeen.push_back(seen);
            }
            peer.Send(mRule(seen));
        }
    }
    static Seen Parse(const std::string& head)
    {
        Seen seen;
        const size_t space = head.find(' ');
        seen.method = head.substr(0, space);
        seen.target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
        const std::string key = "Proxy-Authorization: ";
        const size_t at = head.find(key);
        if (at != std::string::npos) {
            seen.authorization = head.substr(at + key.size(), head.find("\r\n", at) - at - key.size());
        }
        return seen;
    }
    static size_t ContentLength(const std::string& head)
    {
        const std::string key = "Content-Length: ";
        const size_t at = head.find(key);
        return at == std::string::npos ? 0 : std::stoul(head.substr(at + key.size()));
    }

    sl::test::PlainSocket mListener;
    Rule mRule;
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    std::vector<Seen> mSeen;
    std::thread mThread;
};

// The login callback of the tests: counts its calls and supplies the
// credentials it holds, or declines when it holds none.
struct ProxyLogon {
    static bool Ask(const std::string& label, std::string& login, std::string& password, std::string&, bool,
                    void* user)
    {
        auto& self = *static_cast<ProxyLogon*>(user);
        self.labels.push_back(label);
        self.offered.emplace_back(login, password);
        if (self.login.empty()) {
            return false;
        }
        login = self.login;
        password = self.password;
        return true;
    }
    std::string login;
    std::string password;
    std::vector<std::string> labels;
    // The login and password the dialog was opened with.
    std::vector<std::pair<std::string, std::string>> offered;
};

}  // namespace sl::test
