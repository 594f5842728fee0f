#include "socket/TlsSession.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "FullLog.h"
#include "unix/BasicService.h"

namespace sl {

namespace tls_session {

std::mutex gTrustLock;
std::string gTrustedCertificates;  // gTrustLock

// A socket BIO whose writes cannot raise SIGPIPE on the calling thread.
int QuietWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(static_cast<int>(BIO_get_fd(bio, nullptr)), data, static_cast<size_t>(length),
                             MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(n);
}

int QuietRead(BIO* bio, char* data, int length)
{
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(static_cast<int>(BIO_get_fd(bio, nullptr)), data, static_cast<size_t>(length), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_read(bio);
    }
    return static_cast<int>(n);
}

BIO_METHOD* QuietSocketMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                        "quiet socket");
        const BIO_METHOD* plain = BIO_s_socket();
        BIO_meth_set_write(made, &QuietWrite);
        BIO_meth_set_read(made, &QuietRead);
        BIO_meth_set_ctrl(made, BIO_meth_get_ctrl(plain));
        BIO_meth_set_create(made, BIO_meth_get_create(plain));
        BIO_meth_set_destroy(made, BIO_meth_get_destroy(plain));
        return made;
    }();
    return method;
}

bool WaitFor(int socket, short event, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{socket, event, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            // A shut-down socket hangs up: the handshake call finds out why.
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

bool IsAddress(const std::string& host)
{
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

// The names the server's certificate may carry one of; none: it must carry
// the dotted address. Detection dials gateways and servers by the address
// their name resolved to, and certificates seldom list addresses.
std::vector<std::string> ExpectedNames(const std::string& host)
{
    return IsAddress(host) ? hx::basic_service::NamesResolvedTo(host) : std::vector<std::string>{host};
}

// A server held to names whose certificate carries the dotted address that
// was dialled (the session's app data) fits all the same, as it did before
// any name was resolved to that address.
int AcceptTheDialledAddress(int preverified, X509_STORE_CTX* store)
{
    if (preverified || X509_STORE_CTX_get_error(store) != X509_V_ERR_HOSTNAME_MISMATCH) {
        return preverified;
    }
    const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* dialled = ssl ? static_cast<const std::string*>(SSL_get_app_data(ssl)) : nullptr;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!dialled || !leaf || X509_check_ip_asc(leaf, dialled->c_str(), 0) != 1) {
        return 0;
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

// dialled outlives the session.
void HoldTo(SSL* ssl, const std::string& dialled, const std::vector<std::string>& names)
{
    X509_VERIFY_PARAM* verify = SSL_get0_param(ssl);
    if (names.empty()) {
        X509_VERIFY_PARAM_set1_ip_asc(verify, dialled.c_str());
        return;
    }
    if (IsAddress(dialled)) {
        SSL_set_app_data(ssl, const_cast<std::string*>(&dialled));
        SSL_set_verify(ssl, SSL_VERIFY_PEER, &AcceptTheDialledAddress);
    }
    X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(verify, names.front().c_str(), 0);
    for (size_t i = 1; i < names.size(); ++i) {
        X509_VERIFY_PARAM_add1_host(verify, names[i].c_str(), 0);
    }
    SSL_set_tlsext_host_name(ssl, names.front().c_str());
}

}  // namespace tls_session::tls_session


void TlsSession::SetTrustedCertificates(const std::string& pemFile)
{
    std::lock_guard<std::mutex> guard(tls_session::gTrustLock);
    tls_session::gTrustedCertificates = pemFile;
}

std::string TlsSession::TrustedCertificates()
{
    std::lock_guard<std::mutex> guard(tls_session::gTrustLock);
    return tls_session::gTrustedCertificates;
}

hx::ErrorID TlsSession::Start(int socket, const std::string& host, int waitMs, const std::atomic<bool>& aborted,
                              const char* logPath)
{
    // Read before the session's lock is taken, so that the two locks never nest.
    const std::vector<std::string> names = tls_session::ExpectedNames(host);
    std::lock_guard<std::mutex> guard(mLock);
    OPENSSL_init_ssl(0, nullptr);
    mContext = SSL_CTX_new(TLS_client_method());
    const std::string trusted = TrustedCertificates();
    const bool loaded = mContext && (trusted.empty() ? SSL_CTX_set_default_verify_paths(mContext) == 1
                                                     : SSL_CTX_load_verify_locations(mContext, trusted.c_str(), nullptr) == 1);
    mSsl = loaded ? SSL_new(mContext) : nullptr;
    BIO* bio = mSsl ? BIO_new(tls_session::QuietSocketMethod()) : nullptr;
    if (!bio) {
        hx::FullLog(hx::LogError) << hx::LogPosition(logPath, __LINE__) << "TLS set-up failed, trusted certificates "
                                  << (trusted.empty() ? std::string("(system)") : trusted);
        ERR_clear_error();
        return hx::sl_ConnectionClosed;
    }
    BIO_set_fd(bio, socket, BIO_NOCLOSE);
    SSL_set_bio(mSsl, bio, bio);
    SSL_set_verify(mSsl, SSL_VERIFY_PEER, nullptr);
    mDialled = host;
    tls_session::HoldTo(mSsl, mDialled, names);
    SSL_set_mode(mSsl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const int result = SSL_connect(mSsl);
        if (result == 1) {
            return hx::NoError;
        }
        const int error = SSL_get_error(mSsl, result);
        if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) &&
            tls_session::WaitFor(socket, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
            continue;
        }
        break;
    }
    const long verified = SSL_get_verify_result(mSsl);
    const bool identity = verified != X509_V_OK;
    char reason[256] = "no answer in time";
    if (const unsigned long queued = ERR_peek_last_error()) {
        ERR_error_string_n(queued, reason, sizeof(reason));
    }
    ERR_clear_error();
    if (!aborted.load()) {
        hx::FullLog(hx::LogError) << hx::LogPosition(logPath, __LINE__) << "TLS handshake with " << host
                                  << (names.empty() || names.front() == host ? "" : " (" + names.front() + ")")
                                  << " failed: " << (identity ? X509_verify_cert_error_string(verified) : reason);
    }
    return identity ? hx::sl_InvalidServerCertificate : hx::sl_ConnectionClosed;
}

template <class t_call>
ssize_t TlsSession::Records(iovec* segments, int count, bool reading, t_call call)
{
    std::lock_guard<std::mutex> guard(mLock);
    ssize_t total = 0;
    for (int i = 0; i < count && mSsl; ++i) {
        size_t moved = 0;
        // SSL_get_error reads the thread's queue, where other code on this
        // thread may have left errors of its own.
        ERR_clear_error();
        if (call(mSsl, segments[i].iov_base, segments[i].iov_len, &moved) == 1) {
            total += static_cast<ssize_t>(moved);
            if (moved == segments[i].iov_len) {
                continue;
            }
            // A read ends with its record: the rest of the piece waits for
            // the next one, which may be there already.
            if (reading && moved != 0) {
                segments[i].iov_base = static_cast<char*>(segments[i].iov_base) + moved;
                segments[i].iov_len -= moved;
                --i;
                continue;
            }
            break;
        }
        const int error = SSL_get_error(mSsl, 0);
        ERR_clear_error();
        if (total > 0) {
            break;
        }
        if (reading && error == SSL_ERROR_ZERO_RETURN) {
            return 0;
        }
        errno = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ? EAGAIN : ECONNRESET;
        return -1;
    }
    return total;
}

ssize_t TlsSession::Send(const iovec* segments, int count)
{
    return Records(const_cast<iovec*>(segments), count, false, [](SSL* ssl, void* data, size_t size, size_t* moved) {
        return SSL_write_ex(ssl, data, size, moved);
    });
}

ssize_t TlsSession::Receive(iovec* segments, int count)
{
    return Records(segments, count, true, &SSL_read_ex);
}

uint32_t TlsSession::Buffered() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mSsl ? static_cast<uint32_t>(SSL_pending(mSsl)) : 0;
}

void TlsSession::Reset()
{
    std::lock_guard<std::mutex> guard(mLock);
    SSL_free(mSsl);
    SSL_CTX_free(mContext);
    mSsl = nullptr;
    mContext = nullptr;
}

}  // namespace sl
