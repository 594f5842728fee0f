#pragma once

#include <openssl/ssl.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "ErrorID.h"

namespace sl {

// One TLS client session over a connected non-blocking socket: a handshake
// that verifies the server's chain against the trusted certificates and its
// name against the host that was dialled (a dotted address may also carry one
// of the names resolved to it in this process), then record I/O in the shape
// of sendmsg and readv. The socket stays its owner's.
//
// Threads: Start on one thread; afterwards Send, Receive, Buffered and Reset
// from any thread, serialised by the session's own lock (OpenSSL allows no
// two calls on one session at a time). Writes never raise SIGPIPE.
class TlsSession {
public:
    TlsSession() = default;
    ~TlsSession() { Reset(); }
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // The certificates (a PEM file) TLS servers are verified against, for
    // sessions started from now on; empty: the system's store.
    static void SetTrustedCertificates(const std::string& pemFile);
    static std::string TrustedCertificates();

    // Handshakes within waitMs; a shutdown of the socket ends the wait. 0,
    // sl_InvalidServerCertificate when the server's identity does not
    // verify, sl_ConnectionClosed when the handshake fails otherwise; one
    // log line (source logPath) on failure, unless aborted was set (the
    // owner ended the wait).
    hx::ErrorID Start(int socket, const std::string& host, int waitMs, const std::atomic<bool>& aborted,
                      const char* logPath);
    ssize_t Send(const iovec* segments, int count);
    ssize_t Receive(iovec* segments, int count);
    uint32_t Buffered() const;
    void Reset();

private:
    // Segment after segment through call (SSL_read_ex or SSL_write_ex)
    // until one is not taken whole; the shape of readv and sendmsg.
    template <class t_call>
    ssize_t Records(iovec* segments, int count, bool reading, t_call call);

    mutable std::mutex mLock;
    SSL_CTX* mContext = nullptr;  // mLock
    SSL* mSsl = nullptr;          // mLock
    std::string mDialled;         // mLock: the host of the session, for its verification
};

}  // namespace sl
