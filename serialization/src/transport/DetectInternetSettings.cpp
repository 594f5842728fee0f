#include "transport/DetectInternetSettings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>

#include "ErrorCause.h"
#include "FullLog.h"
#include "system/SigPipeGuard.h"
#include "TextHelpers.h"
#include "transport/ConnectionInfoLog.h"
#include "log/LogManipulators.h"
#include "threading/ThreadPool.h"
#include "threading/Wait.h"
#include "unix/BasicService.h"

namespace sl {

namespace detect_probe {

// How long a probe waits for its connection, for each handshake step and
// for its answer, unless a test set another wait.
constexpr int32_t kWaitMs = 3200;
std::atomic<int32_t> gWaitMs{kWaitMs};
constexpr int kHandshakeRounds = 4;
constexpr size_t kTlsRecord = 50;
constexpr size_t kAnswer = 50;
constexpr uint32_t kResolveStepMs = 50;

constexpr char kWebRequest[] = "GET / HTTP/1.0 \r\n\r\n\r\n\r\n";
constexpr char kRelayRequest[] = "DETECT RELAY \r\n\r\n";

// Once per process each: a header kind already recorded adds nothing more.
std::atomic<bool> gProxyAgentSeen{false};
std::atomic<bool> gViaSeen{false};
std::atomic<bool> gNtlmSeen{false};
std::atomic<bool> gKerberosSeen{false};
std::atomic<bool> gNegotiateSeen{false};
std::atomic<bool> gBasicSeen{false};

// 1 when the socket has the event, 0 on time-out, -1 on an error of the wait.
int WaitFor(int socket, short event, int ms)
{
    pollfd entry{socket, event, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, ms);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (entry.revents & (POLLERR | POLLNVAL)) != 0 && (entry.revents & event) == 0) {
        return -1;
    }
    return ready;
}

// TLS writes go through plain write(), which raises SIGPIPE when the peer
// has gone: a probe never ends the process.
using platform::SigPipeGuard;

// The answer may come in pieces: it is whole once it holds the expected
// text, a line's end or a zero byte (the answer is read as a C string), or
// fills its room.
bool IsWhole(const std::string& answer, const char* expected)
{
    return answer.find(expected) != std::string::npos ||
           answer.find_first_of(std::string("\n\0", 2)) != std::string::npos || answer.size() >= kAnswer - 1;
}

// The probe's socket, and with TLS its session and context, for one call.
class ProbeConnection {
public:
    ~ProbeConnection()
    {
        if (mSsl) {
            SSL_free(mSsl);
        }
        if (mContext) {
            SSL_CTX_free(mContext);
        }
        if (mSocket >= 0) {
            ::close(mSocket);
        }
    }

    bool Open(const char* host, long port);
    bool StartTls();
    bool Send(const std::string& request);
    // What the server answered within the wait, up to kAnswer - 1 bytes.
    std::string Receive(const char* expected);

private:
    bool Handshake();

    int mSocket = -1;
    SSL_CTX* mContext = nullptr;
    SSL* mSsl = nullptr;
};

bool ProbeConnection::Open(const char* host, long port)
{
    // Held to 16 bits, a port out of range would probe another one.
    if (port < 1 || port > 65535) {
        ConnectionInfoLog() << "no direct connection - port " << port << " out of range";
        return false;
    }
    mSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mSocket < 0) {
        ConnectionInfoLog() << "create socket failed: " << hx::lastSockError;
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::inet_addr(host ? host : "");
    address.sin_port = htons(static_cast<uint16_t>(port));
    const int flags = ::fcntl(mSocket, F_GETFL);
    const int result = ::fcntl(mSocket, F_SETFL, flags | O_NONBLOCK);
    if (flags < 0 || result < 0) {
        ConnectionInfoLog() << "error putting socket to nonblocking mode";
    }
    ConnectionInfoLog() << "output if ioctl " << result;
    if (::connect(mSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
        errno != EINPROGRESS && errno != EAGAIN) {
        const int error = errno;
        ConnectionInfoLog() << "no direct connection - error " << error << " (" << std::strerror(error) << ")";
        hx::ErrorCause::Note(hx::ErrorCause::ConnectFailure(hx::WithoutLogin(host ? host : ""), port, error));
        return false;
    }
    const int writable = WaitFor(mSocket, POLLOUT, gWaitMs.load());
    if (writable < 0) {
        ConnectionInfoLog() << "error in select - probably no direct connection";
        return false;
    }
    if (writable == 0) {
        ConnectionInfoLog() << "writedf not set -> timeout expired";
        hx::ErrorCause::Note(hx::ErrorCause::ConnectFailure(hx::WithoutLogin(host ? host : ""), port, ETIMEDOUT));
        return false;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(mSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = errno;
    }
    if (error != 0) {
        ConnectionInfoLog() << "no direct connection - error " << error << " (" << std::strerror(error) << ")";
        hx::ErrorCause::Note(hx::ErrorCause::ConnectFailure(hx::WithoutLogin(host ? host : ""), port, error));
        return false;
    }
    return true;
}

bool ProbeConnection::StartTls()
{
    OPENSSL_init_ssl(0, nullptr);
    mContext = SSL_CTX_new(TLS_client_method());
    mSsl = mContext ? SSL_new(mContext) : nullptr;
    if (!mSsl || SSL_set_fd(mSsl, mSocket) != 1) {
        ConnectionInfoLog() << "ssl connect was not successful";
        return false;
    }
    ConnectionInfoLog() << "start ssl connect!";
    return Handshake();
}

bool ProbeConnection::Handshake()
{
    // Only whether the gateway speaks TLS matters: the probe carries nothing
    // that the server's identity would protect.
    for (int round = 1; round <= kHandshakeRounds; ++round) {
        const int result = SSL_connect(mSsl);
        if (result > 0) {
            return true;
        }
        const unsigned long queued = ERR_get_error();
        char text[256] = {};
        ERR_error_string_n(queued, text, sizeof(text));
        const int error = SSL_get_error(mSsl, result);
        ConnectionInfoLog() << "ssl connect returned : " << result;
        ConnectionInfoLog() << "ssl connect reported error! - " << queued << " " << text;
        ConnectionInfoLog() << "ssl connect reported error ssl_get_error ! - " << error;
        if (round < kHandshakeRounds && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)) {
            const bool reading = error == SSL_ERROR_WANT_READ;
            if (WaitFor(mSocket, reading ? POLLIN : POLLOUT, gWaitMs.load()) < 0) {
                ConnectionInfoLog() << (reading ? "error in select for read - could not continue ssl connect."
                                   : "error in select for write - could not continue ssl connect.");
                return false;
            }
            continue;
        }
        break;
    }
    ConnectionInfoLog() << "ssl connect was not successful";
    return false;
}

bool ProbeConnection::Send(const std::string& request)
{
    if (mSsl) {
        // One record of fixed length: the text, then zero bytes.
        std::string record = request;
        record.resize(kTlsRecord, '\0');
        return SSL_write(mSsl, record.data(), static_cast<int>(record.size())) > 0;
    }
    return ::send(mSocket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
}

std::string ProbeConnection::Receive(const char* expected)
{
    std::string answer;
    const int wait = gWaitMs.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    // TLS bytes may already wait in the session although the socket is quiet.
    int readable = mSsl && SSL_pending(mSsl) > 0 ? 1 : WaitFor(mSocket, POLLIN, wait);
    for (;;) {
        if (readable < 0) {
            ConnectionInfoLog() << "error in select - probably no direct connection";
            return answer;
        }
        if (readable == 0) {
            ConnectionInfoLog() << "readfd not set -> timeout expired";
            return answer;
        }
        char piece[kAnswer] = {};
        const size_t room = kAnswer - 1 - answer.size();
        const int n = mSsl ? SSL_read(mSsl, piece, static_cast<int>(room))
                           : static_cast<int>(::recv(mSocket, piece, room, 0));
        if (n > 0) {
            answer.append(piece, static_cast<size_t>(n));
            if (IsWhole(answer, expected)) {
                return answer;
            }
        } else if (!mSsl || SSL_get_error(mSsl, n) != SSL_ERROR_WANT_READ) {
            // Records without data (a newer server's session tickets) come
            // before the answer; anything else ends it.
            return answer;
        }
        if (mSsl && SSL_pending(mSsl) > 0) {
            readable = 1;
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        readable = left.count() > 0 ? WaitFor(mSocket, POLLIN, static_cast<int>(left.count())) : 0;
    }
}

}  // namespace detect_probe

using namespace detect_probe;

int32_t DetectInternetSettings::SetProbeWait(int32_t ms)
{
    return gWaitMs.exchange(ms);
}

bool DetectInternetSettings::checkForDirectConnection(const char* host, long port, bool useTls,
                                                      CONNECTION_SETTINGS::DETECTION_TYPE type)
{
    ConnectionInfoLog() << "check for direct connection to " << hx::WithoutLogin(host ? host : "") << " : " << port;
    const SigPipeGuard quiet;
    ProbeConnection connection;
    if (!connection.Open(host, port) || (useTls && !connection.StartTls())) {
        return false;
    }
    const bool web = type == CONNECTION_SETTINGS::DETECTION_WEB;
    if (!connection.Send(web ? kWebRequest : kRelayRequest)) {
        return false;
    }
    // The answer as a C string: it ends at its first zero byte.
    const char* expected = web ? "HTTP" : "OK";
    const std::string received = connection.Receive(expected);
    const std::string answer = received.substr(0, received.find('\0'));
    const bool found = answer.find(expected) != std::string::npos;
    if (web) {
        ConnectionInfoLog() << (found ? "writedf is set and response contains 'HTTP' -> direct connection to webserver found - buf ("
                         : "writedf is set but response does not contain 'HTTP' -> no direct connection to webserver "
                           "found - buf (")
               << answer << ")";
    } else {
        ConnectionInfoLog() << (found ? "writedf is set and response contains 'OK' -> direct connection found - buf ("
                         : "writedf is set but response does not contain 'OK' -> no direct connection found - buf (")
               << answer << ")";
    }
    if (!found) {
        hx::ErrorCause::Note(hx::WithoutLogin(host ? host : "") + ":" + std::to_string(port) +
                             " answered, but not as a connection server does");
    }
    return found;
}

hx::ErrorID DetectInternetSettings::ServerIdFromSessionId(const std::string& sessionId, int32_t& serverId)
{
    ConnectionInfoLog() << "extract server id out of the session id .... ";
    if (sessionId.size() != 8) {
        hx::ErrorCause::Note("a session id has 8 digits; " + std::to_string(sessionId.size()) + " were given");
        return hx::sl_WrongID;
    }
    int32_t id = 0;
    for (size_t pair = 0; pair < 4; ++pair) {
        const int first = static_cast<unsigned char>(sessionId[2 * pair]);
        const int second = static_cast<unsigned char>(sessionId[2 * pair + 1]);
        // Truncating remainder: characters other than digits may give a
        // negative digit and an id the list does not hold.
        id = id * 10 + (second - first + 10) % 10;
    }
    serverId = id;
    return hx::NoError;
}

hx::ErrorID DetectInternetSettings::getServerEntryById(ServerListEntry& out, const ServerListMap* list, long id)
{
    const auto entry = list ? list->find(static_cast<int32_t>(id)) : ServerListMap::const_iterator();
    if (!list || entry == list->end()) {
        ConnectionInfoLog() << "could not find specified server " << id;
        hx::ErrorCause::Note("the definitions name no server " + std::to_string(id));
        return hx::sl_ServerNotFound;
    }
    out = entry->second;
    return hx::NoError;
}

std::vector<int32_t> DetectInternetSettings::UsableServers(const ServerListMap& list, int32_t startId)
{
    std::vector<int32_t> usable;
    const auto start = list.find(startId);
    if (start == list.end()) {
        return usable;
    }
    usable.push_back(startId);
    // A ring of servers is taken once.
    for (int32_t next = start->second.nextserverid;
         next != 0 && std::find(usable.begin(), usable.end(), next) == usable.end();) {
        const auto entry = list.find(next);
        if (entry == list.end()) {
            break;
        }
        usable.push_back(next);
        ConnectionInfoLog() << "added server id - " << next << " " << entry->second.serveraddress << " "
               << entry->second.portnumber;
        next = entry->second.nextserverid;
    }
    ConnectionInfoLog() << "number of usable servers : " << usable.size();
    return usable;
}

void DetectInternetSettings::hostNameResolver(std::string name, hx::smart_ptr::Ptr<myIPstruct> result)
{
    std::string address;
    if (hx::basic_service::ResolveDNSName(name, address)) {
        result->address = address;
        result->success.store(true, std::memory_order_release);
        ConnectionInfoLog() << "IP adress resolution successful: " << address;
    }
    result->done.store(true, std::memory_order_release);
}

hx::smart_ptr::Ptr<DetectInternetSettings::myIPstruct> DetectInternetSettings::ResolveOnPool(const std::string& name,
                                                                                            int steps)
{
    hx::smart_ptr::Ptr<myIPstruct> result(new myIPstruct());
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(&DetectInternetSettings::hostNameResolver, name,
                                                                 result);
    for (int step = 0; step < steps && !result->done.load(std::memory_order_acquire); ++step) {
        hx::threading::Sleep(kResolveStepMs);
    }
    return result;
}

namespace detect_probe {

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The first once-flag of a challenge line's scheme that is still clear, or
// null when the line names a known scheme already recorded. unknown is set
// when the line names no known scheme at all.
std::atomic<bool>* FirstNewScheme(const std::string& lower, bool& unknown)
{
    struct Scheme {
        const char* name;
        std::atomic<bool>* seen;
    };
    const Scheme schemes[] = {
        {"ntlm", &gNtlmSeen}, {"kerberos", &gKerberosSeen}, {"negotiate", &gNegotiateSeen}, {"basic", &gBasicSeen}};
    unknown = true;
    for (const Scheme& scheme : schemes) {
        if (Contains(lower, scheme.name)) {
            unknown = false;
            if (!scheme.seen->load()) {
                return scheme.seen;
            }
        }
    }
    return nullptr;
}

}  // namespace detect_probe

size_t DetectInternetSettings::write_header(void* data, size_t size, size_t count, void* context)
{
    const size_t bytes = size * count;
    if (bytes < 2 || !data || !context) {
        return bytes;
    }
    // The line's end, CR LF or a bare LF, is no part of it.
    std::string line(static_cast<const char*>(data), bytes);
    if (line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
    }
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string info;
    if (Contains(lower, "proxy-agent") && !gProxyAgentSeen.exchange(true)) {
        info = line;
    }
    if (Contains(lower, "proxy-authenticate:")) {
        const std::string excerpt = line.size() > 20 ? line.substr(20, 10) : std::string();
        bool unknown = false;
        if (std::atomic<bool>* seen = FirstNewScheme(lower, unknown)) {
            seen->store(true);
            info = excerpt;
        } else if (unknown) {
            info = excerpt;
        }
    }
    if (Contains(lower, "via:") && !gViaSeen.exchange(true)) {
        info = line;
    }
    if (!info.empty()) {
        std::string& text = static_cast<DetectInternetSettings*>(context)->mProxyInfo;
        if (text.empty()) {
            text = "ProxyInfo: ";
        }
        text += info + " , ";
    }
    return bytes;
}

size_t DetectInternetSettings::write_data(void*, size_t size, size_t count, void*)
{
    return size * count;
}

bool DetectInternetSettings::IsDottedAddress(const std::string& host)
{
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

void DetectInternetSettings::removeProtocol(std::string& address)
{
    // A login in the address is no part of the host: its colon would
    // otherwise be taken for the end of the scheme.
    std::string login;
    hx::SplitLogin(address, login, address);
    // An IPv6 literal keeps its colons, in the brackets libcurl takes.
    const size_t scheme = address.find("://");
    std::string literal = scheme == std::string::npos ? address : address.substr(scheme + 3);
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
        literal = literal.substr(1, literal.size() - 2);
    }
    in6_addr v6{};
    if (literal.find('\0') == std::string::npos && ::inet_pton(AF_INET6, literal.c_str(), &v6) == 1) {
        address = "[" + literal + "]";
        return;
    }
    const size_t cut = address.find_last_of(":/");
    if (cut != std::string::npos) {
        address = address.substr(cut + 1);
        ConnectionInfoLog() << "removed the protocol part of the proxy address : " << hx::WithoutLogin(address);
    }
}

void DetectInternetSettings::extractServerFromURL(std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        url = url.substr(scheme + 3);
        ConnectionInfoLog() << "removed the protocol part of the URL : " << hx::WithoutLogin(url);
    }
    const size_t path = url.find('/');
    if (path != std::string::npos) {
        url = url.substr(0, path);
        ConnectionInfoLog() << "removed file part the URL : " << hx::WithoutLogin(url);
    }
    // A login is no part of the server's name: the resolver, the probes and
    // the settings found get the host alone.
    std::string login;
    if (hx::SplitLogin(url, login, url)) {
        ConnectionInfoLog() << "removed the login part of the URL : " << url;
    }
}

}  // namespace sl
