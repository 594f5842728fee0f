#pragma once

// The tunnel gateway's side of the tunnel transports, as test tooling: a
// small server on loopback that speaks the relay request (over TLS and over
// plain TCP), the HTTP tunnel's "connect.cgi", "transfer.cgi" and
// "close.cgi", and answers the detection's probes. It relays only to
// loopback targets and is never linked into the client.
// Threads: one accepting thread per port and one per connection, all joined
// by the destructor, which first shuts every socket down.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SocketWrites.h"
#include "socket/TunnelForms.h"

namespace sl::test {

class TunnelGateway {
public:
    // What the gateway has seen, for tests.
    struct Counts {
        int relays = 0;        // relay requests accepted
        int refused = 0;       // relay or tunnel targets refused
        int tunnels = 0;       // "connect.cgi" that opened a tunnel
        int transfers = 0;     // "transfer.cgi" answered
        int closes = 0;        // "close.cgi" answered
        int malformed = 0;     // requests dropped as malformed or too long
    };

    // Without a certificate the TLS port stays closed.
    TunnelGateway(const std::string& certificatePem = "", const std::string& keyPem = "")
    {
        if (!certificatePem.empty()) {
            mContext = SSL_CTX_new(TLS_server_method());
            if (SSL_CTX_use_certificate_chain_file(mContext, certificatePem.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(mContext, keyPem.c_str(), SSL_FILETYPE_PEM) != 1) {
                SSL_CTX_free(mContext);
                mContext = nullptr;
            }
        }
        mPlain = ListenOnLoopback();
        mPlainPort = PortOf(mPlain);
        mAcceptors.emplace_back([this] { AcceptLoop(mPlain, false); });
        if (mContext) {
            mTls = ListenOnLoopback();
            mTlsPort = PortOf(mTls);
            mAcceptors.emplace_back([this] { AcceptLoop(mTls, true); });
        }
    }
    ~TunnelGateway()
    {
        mStopping = true;
        {
            std::lock_guard<std::mutex> guard(mLock);
            for (int fd : mOpen) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
        for (std::thread& thread : mAcceptors) {
            thread.join();
        }
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> guard(mLock);
            workers.swap(mWorkers);
        }
        for (std::thread& thread : workers) {
            thread.join();
        }
        for (auto& [id, session] : mSessions) {
            ::close(session);
        }
        ::close(mPlain);
        if (mTls >= 0) {
            ::close(mTls);
        }
        SSL_CTX_free(mContext);
    }
    TunnelGateway(const TunnelGateway&) = delete;
    TunnelGateway& operator=(const TunnelGateway&) = delete;

    uint16_t PlainPort() const { return mPlainPort; }
    uint16_t TlsPort() const { return mTlsPort; }
    Counts Seen() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mCounts;
    }
    // The server names (SNI) of the TLS handshakes accepted, in order; ""
    // where the client sent none.
    std::vector<std::string> ServerNames() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mServerNames;
    }
    // Tunnels opened by "connect.cgi" and not ended yet.
    size_t OpenTunnels() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mSessions.size();
    }

    static constexpr size_t kMaxHead = 8192;
    static constexpr size_t kMaxBody = tunnel::kMaxTransferBody;
    // How long an empty "transfer.cgi" waits for the target's bytes.
    static constexpr int kLongPollMs = 20;

private:
    // One client connection, plain or TLS, read and written by one thread.
    struct Link {
        int fd = -1;
        SSL* ssl = nullptr;

        ssize_t Read(char* data, size_t size)
        {
            if (!ssl) {
                return ::recv(fd, data, size, 0);
            }
            size_t n = 0;
            return SSL_read_ex(ssl, data, size, &n) == 1 ? static_cast<ssize_t>(n) : 0;
        }
        bool Write(std::string_view bytes)
        {
            if (!ssl) {
                return SendAll(fd, bytes);
            }
            size_t n = 0;
            return bytes.empty() || SSL_write_ex(ssl, bytes.data(), bytes.size(), &n) == 1;
        }
        bool Pending() const { return ssl && SSL_pending(ssl) > 0; }
    };

    static int ListenOnLoopback()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(fd, 64);
        return fd;
    }
    static uint16_t PortOf(int fd)
    {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    void Track(int fd)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen.insert(fd);
        if (mStopping.load()) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    void Untrack(int fd)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen.erase(fd);
        ::close(fd);
    }
    void Count(int Counts::*field)
    {
        std::lock_guard<std::mutex> guard(mLock);
        ++(mCounts.*field);
    }

    void AcceptLoop(int listener, bool tls)
    {
        QuietPipes();
        while (!mStopping.load()) {
            pollfd entry{listener, POLLIN, 0};
            if (::poll(&entry, 1, 50) != 1) {
                continue;
            }
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            Track(fd);
            std::lock_guard<std::mutex> guard(mLock);
            mWorkers.emplace_back([this, fd, tls] {
                QuietPipes();
                Serve(fd, tls);
                Untrack(fd);
            });
        }
    }

    void Serve(int fd, bool tls)
    {
        Link link{fd, nullptr};
        if (tls) {
            link.ssl = SSL_new(mContext);
            SSL_set_fd(link.ssl, fd);
            if (SSL_accept(link.ssl) != 1) {
                ERR_clear_error();
                SSL_free(link.ssl);
                return;
            }
            const char* serverName = SSL_get_servername(link.ssl, TLSEXT_NAMETYPE_host_name);
            std::lock_guard<std::mutex> guard(mLock);
            mServerNames.emplace_back(serverName ? serverName : "");
        }
        std::string buffered;
        for (;;) {
            const auto head = ReadHead(link, buffered);
            if (!head) {
                break;
            }
            if (head->rfind("RELAY ", 0) == 0) {
                Relay(link, *head);
                break;
            }
            if (head->rfind("DETECT RELAY", 0) == 0) {
                link.Write("OK\r\n\r\n");
                break;
            }
            if (!ServeHttp(link, *head, buffered)) {
                break;
            }
        }
        if (link.ssl) {
            SSL_free(link.ssl);
        }
    }

    // The bytes up to the first empty line (without it); nothing at the end
    // of the stream or past kMaxHead. Bytes after it stay in buffered.
    std::optional<std::string> ReadHead(Link& link, std::string& buffered)
    {
        char chunk[4096];
        for (;;) {
            const size_t end = buffered.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string head = buffered.substr(0, end);
                buffered.erase(0, end + 4);
                return head;
            }
            // The detection's probe over TLS pads its request with zeros.
            const size_t zero = buffered.find('\0');
            if (zero != std::string::npos && buffered.rfind("DETECT RELAY", 0) == 0) {
                return buffered.substr(0, zero);
            }
            if (buffered.size() > kMaxHead) {
                Count(&Counts::malformed);
                return std::nullopt;
            }
            const ssize_t n = link.Read(chunk, sizeof(chunk));
            if (n <= 0) {
                return std::nullopt;
            }
            buffered.append(chunk, static_cast<size_t>(n));
        }
    }

    // A connected socket to a loopback target "host:port", or -1.
    static int DialLoopback(std::string_view target)
    {
        const size_t colon = target.rfind(':');
        if (colon == std::string_view::npos) {
            return -1;
        }
        const std::string host(target.substr(0, colon));
        const int port = std::atoi(std::string(target.substr(colon + 1)).c_str());
        in_addr address{};
        if (host == "localhost") {
            address.s_addr = htonl(INADDR_LOOPBACK);
        } else if (::inet_pton(AF_INET, host.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127) {
            return -1;
        }
        if (port <= 0 || port > 0xFFFF) {
            return -1;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr = address;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void Relay(Link& link, std::string_view head)
    {
        const int target = DialLoopback(head.substr(6));
        if (target < 0) {
            Count(&Counts::refused);
            link.Write("ERROR refused\r\n\r\n");
            return;
        }
        Track(target);
        Count(&Counts::relays);
        if (link.Write("OK\r\n\r\n")) {
            Pipe(link, target);
        }
        Untrack(target);
    }

    // Both directions until either side ends.
    void Pipe(Link& link, int target)
    {
        char chunk[65536];
        for (;;) {
            pollfd entries[2] = {{link.fd, POLLIN, 0}, {target, POLLIN, 0}};
            if (!link.Pending() && ::poll(entries, 2, -1) < 0) {
                return;
            }
            if (link.Pending() || entries[0].revents != 0) {
                const ssize_t n = link.Read(chunk, sizeof(chunk));
                if (n <= 0 || !SendAll(target, std::string_view(chunk, static_cast<size_t>(n)))) {
                    return;
                }
            }
            if (entries[1].revents != 0) {
                const ssize_t n = ::recv(target, chunk, sizeof(chunk), 0);
                if (n <= 0 || !link.Write(std::string_view(chunk, static_cast<size_t>(n)))) {
                    return;
                }
            }
        }
    }

    // One HTTP request; false when the connection is to end.
    bool ServeHttp(Link& link, const std::string& head, std::string& buffered)
    {
        const size_t firstSpace = head.find(' ');
        const size_t secondSpace = head.find(' ', firstSpace + 1);
        if (firstSpace == std::string::npos || secondSpace == std::string::npos) {
            Count(&Counts::malformed);
            return false;
        }
        const std::string method = head.substr(0, firstSpace);
        std::string uri = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        // A proxy may pass the absolute form on.
        if (const size_t scheme = uri.find("://"); scheme != std::string::npos) {
            const size_t path = uri.find('/', scheme + 3);
            uri = path == std::string::npos ? "/" : uri.substr(path);
        }
        const auto length = ContentLength(head);
        if (!length || *length > kMaxBody) {
            Count(&Counts::malformed);
            return false;
        }
        char chunk[65536];
        while (buffered.size() < *length) {
            const ssize_t n = link.Read(chunk, sizeof(chunk));
            if (n <= 0) {
                return false;
            }
            buffered.append(chunk, static_cast<size_t>(n));
        }
        const std::string body = buffered.substr(0, *length);
        buffered.erase(0, *length);
        const auto [status, answer] = Answer(method, uri, body);
        const std::string reason = status == 200 ? "OK" : status == 410 ? "Gone" : "Not Found";
        return link.Write("HTTP/1.1 " + std::to_string(status) + " " + reason +
                          "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(answer.size()) + "\r\n\r\n") &&
               link.Write(answer);
    }

    static std::optional<size_t> ContentLength(const std::string& head)
    {
        size_t at = 0;
        while ((at = head.find("\r\n", at)) != std::string::npos) {
            at += 2;
            constexpr std::string_view kName = "content-length:";
            std::string name = head.substr(at, kName.size());
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (name == kName) {
                const std::string value = head.substr(at + kName.size(), head.find("\r\n", at) - at - kName.size());
                char* end = nullptr;
                const unsigned long long parsed = std::strtoull(value.c_str(), &end, 10);
                return end && *end == '\0' ? std::optional<size_t>(parsed) : std::nullopt;
            }
        }
        return size_t{0};
    }

    std::pair<long, std::string> Answer(const std::string& method, const std::string& uri, const std::string& body)
    {
        const size_t query = uri.find('?');
        const std::string page = uri.substr(0, query);
        const std::string id = query != std::string::npos && uri.compare(query, 4, "?id=") == 0 ? uri.substr(query + 4)
                                                                                                : std::string();
        if (page == "/detect.cgi") {
            return {200, "OK"};
        }
        if (method != "POST") {
            return {404, ""};
        }
        if (page == "/connect.cgi") {
            const int target = DialLoopback(body);
            if (target < 0) {
                Count(&Counts::refused);
                return {404, ""};
            }
            const std::string made = tunnel::NewTunnelId();
            std::lock_guard<std::mutex> guard(mLock);
            mSessions[made] = target;
            ++mCounts.tunnels;
            return {200, "id=" + made};
        }
        if (page == "/transfer.cgi") {
            return Transfer(id, body);
        }
        if (page == "/close.cgi") {
            std::lock_guard<std::mutex> guard(mLock);
            const auto session = mSessions.find(id);
            if (session != mSessions.end()) {
                ::close(session->second);
                mSessions.erase(session);
            }
            ++mCounts.closes;
            return {200, ""};
        }
        return {404, ""};
    }

    std::pair<long, std::string> Transfer(const std::string& id, const std::string& up)
    {
        int target = -1;
        {
            std::lock_guard<std::mutex> guard(mLock);
            const auto session = mSessions.find(id);
            if (session == mSessions.end()) {
                return {tunnel::kTunnelGone, ""};
            }
            target = session->second;
            ++mCounts.transfers;
        }
        // One transfer per tunnel at a time: its client waits for each answer.
        bool ended = !SendAll(target, up);
        std::string down;
        pollfd entry{target, POLLIN, 0};
        if (!ended && ::poll(&entry, 1, up.empty() ? kLongPollMs : 0) == 1) {
            down.resize(tunnel::kMaxTransferAnswer);
            const ssize_t n = ::recv(target, down.data(), down.size(), MSG_DONTWAIT);
            ended = n == 0;
            down.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
        if (ended) {
            std::lock_guard<std::mutex> guard(mLock);
            mSessions.erase(id);
            ::close(target);
            return {tunnel::kTunnelGone, ""};
        }
        return {200, down};
    }

    SSL_CTX* mContext = nullptr;
    int mPlain = -1;
    int mTls = -1;
    uint16_t mPlainPort = 0;
    uint16_t mTlsPort = 0;
    std::atomic<bool> mStopping{false};
    std::vector<std::thread> mAcceptors;

    mutable std::mutex mLock;
    std::vector<std::thread> mWorkers;     // mLock
    std::set<int> mOpen;                   // mLock: sockets to shut down at the end
    std::map<std::string, int> mSessions;  // mLock: HTTP tunnels by id
    Counts mCounts;                        // mLock
    std::vector<std::string> mServerNames; // mLock
};

}  // namespace sl::test
