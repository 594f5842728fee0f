#include "socket/HttpTunnelStream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "FullLog.h"
#include "TextHelpers.h"
#include "socket/HTTPTunnelLayer.h"
#include "socket/TunnelForms.h"

namespace sl {

namespace http_tunnel {

constexpr char kLogPath[] = "serialization/src/HTTPTunnelLayer";
constexpr int32_t kDefaultTargetPort = 1911;
constexpr long kRequestSeconds = 30;
// The farewell of a tunnel whose layer has gone must not hold its end up.
constexpr long kCloseSeconds = 2;
constexpr int kStopCheckMs = 100;
constexpr int kPairBufferBytes = 4 << 20;

struct Answer {
    std::string* bytes;
    bool tooLong = false;
};

size_t Collect(char* data, size_t size, size_t count, void* answer)
{
    auto* into = static_cast<Answer*>(answer);
    const size_t length = size * count;
    if (into->bytes->size() + length > tunnel::kMaxTransferAnswer) {
        into->tooLong = true;
        return 0;  // ends the transfer
    }
    into->bytes->append(data, length);
    return length;
}

// The body of one request. libcurl sends a body again after an answer that
// asks for a log-on, and also, with no answer at all, on a fresh connection
// once a reused one died: the gateway may have taken the bytes by then, and
// a second copy would be read as more of the stream.
struct Upload {
    std::string_view body;
    size_t sent = 0;
    bool answered = false;    // answer bytes came since the body was last sent
    bool unanswered = false;  // a resend without any answer was refused
};

size_t Give(char* into, size_t size, size_t count, void* upload)
{
    auto* from = static_cast<Upload*>(upload);
    const size_t length = std::min(size * count, from->body.size() - from->sent);
    std::memcpy(into, from->body.data() + from->sent, length);
    from->sent += length;
    return length;
}

size_t Heard(char*, size_t size, size_t count, void* upload)
{
    static_cast<Upload*>(upload)->answered = true;
    return size * count;
}

int Rewind(void* upload, curl_off_t offset, int origin)
{
    auto* from = static_cast<Upload*>(upload);
    if (!from->answered || offset != 0 || origin != SEEK_SET) {
        from->unanswered = true;
        return CURL_SEEKFUNC_FAIL;
    }
    from->sent = 0;
    from->answered = false;
    return CURL_SEEKFUNC_OK;
}

struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace http_tunnel::http_tunnel


HTTPTunnelLayer::HTTPTunnelLayer() : SocketTransport(std::make_unique<HttpTunnelStream>()) {}

HttpTunnelStream::~HttpTunnelStream()
{
    EndPump();
}

void HttpTunnelStream::EndPump()
{
    mStop = true;
    if (mPumpEnd >= 0) {
        ::shutdown(mPumpEnd, SHUT_RDWR);
    }
    if (mPump.joinable()) {
        mPump.join();
    }
    if (mPumpEnd >= 0) {
        ::close(mPumpEnd);
        mPumpEnd = -1;
    }
    mStop = false;
}

hx::ErrorID HttpTunnelStream::Prepare(const CONNECTION_SETTINGS& settings, std::string&, int32_t&)
{
    const NETWORK_SETTINGS& way = settings.network_settings;
    const int32_t targetPort = way.target_port == 0 ? http_tunnel::kDefaultTargetPort : way.target_port;
    if (way.access != NETWORK_SETTINGS::PROXY_HTTP_POST || !tunnel::IsPlainHost(way.tunnel_gw_address) ||
        !tunnel::IsPlainHost(way.target_address) || targetPort < 0 || targetPort > 0xFFFF) {
        hx::FullLog(hx::LogError) << hx::LogPosition(http_tunnel::kLogPath, __LINE__)
                                  << "HTTP tunnel settings name no usable way, gateway or target";
        return hx::sl_WrongNetworkSettings;
    }
    const ProxyAccess proxy = ProxyAccess::From(way);
    if (!proxy.HasTcpPort(http_tunnel::kLogPath)) {
        return hx::sl_WrongNetworkSettings;
    }
    mAborted = false;
    mRoute.gateway = "http://" + way.tunnel_gw_address + ":" + std::to_string(tunnel::GatewayPlainPort()) + "/";
    mTarget = way.target_address + ":" + std::to_string(targetPort);
    mProxy = proxy;
    mRoute.proxy = hx::WithoutLogin(mProxy.host) + ":" + std::to_string(mProxy.port);
    return hx::NoError;
}

long HttpTunnelStream::Post(CURL* handle, const Route& route, const std::string& page, const std::string& body,
                            std::string& answer, const std::atomic<bool>& stopped)
{
    answer.clear();
    http_tunnel::Answer into{&answer};
    http_tunnel::Upload upload{body};
    const std::string url = route.gateway + page;
    std::unique_ptr<curl_slist, http_tunnel::ListCleanup> headers(curl_slist_append(nullptr, "Expect:"));
    curl_slist_append(headers.get(), "Content-Type: application/octet-stream");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &http_tunnel::Give);
    curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &http_tunnel::Rewind);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &http_tunnel::Heard);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &http_tunnel::Collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &into);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, page.rfind("close.cgi", 0) == 0 ? http_tunnel::kCloseSeconds : http_tunnel::kRequestSeconds);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stopped);
    const CURLcode performed = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // The list goes with this call: the handle must not keep pointing to it.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    if (performed == CURLE_OK) {
        return status;
    }
    if (!stopped.load()) {
        hx::FullLog(hx::LogError) << hx::LogPosition(http_tunnel::kLogPath, __LINE__) << "HTTP tunnel request " << page
                                  << " through proxy " << route.proxy << " failed: "
                                  << (into.tooLong      ? "answer too long"
                                      : upload.unanswered ? "connection lost before any answer, body not sent again"
                                                          : curl_easy_strerror(performed))
                                  << ", status " << status;
    }
    return -1;
}

int HttpTunnelStream::Dial(hx::ErrorID& error)
{
    EndPump();
    CurlHandle handle(NewCurlHandle());
    if (!handle) {
        error = hx::sl_InsufficientRessources;
        return -1;
    }
    mProxy.Apply(handle.get(), &mAborted);
    std::string answer;
    const long status = Post(handle.get(), mRoute, "connect.cgi", mTarget, answer, mAborted);
    const auto id = status == 200 ? tunnel::ReadTunnelId(answer) : std::nullopt;
    if (!id) {
        if (mAborted.load()) {
            error = hx::sl_UserCancelsConnection;
        } else {
            if (status >= 0) {
                hx::FullLog(hx::LogError) << hx::LogPosition(http_tunnel::kLogPath, __LINE__) << "HTTP tunnel gateway "
                                          << mRoute.gateway << " opened no tunnel: status " << status;
            }
            error = status == 407 ? hx::sl_WrongNetworkSettings : hx::sl_ConnectionRefused;
        }
        return -1;
    }
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        error = static_cast<hx::ErrorID>(errno);
        return -1;
    }
    // A local pair has no tuning of its own: each end holds a few transfers,
    // so that a tick's writes of the layer and a transfer's answer fit in.
    // Results are ignored: the system caps the size, and any size works.
    for (const int end : pair) {
        ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &http_tunnel::kPairBufferBytes, sizeof(http_tunnel::kPairBufferBytes));
    }
    mPumpEnd = pair[1];
    mProxy.Apply(handle.get(), &mStop);
    mPump = std::thread(&HttpTunnelStream::Pump, this, std::move(handle), mRoute, *id);
    return pair[0];
}

bool HttpTunnelStream::PassDown(const std::string& bytes) const
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(mPumpEnd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && !mStop.load()) {
            // The layer reads on request: wait until it has taken some.
            pollfd entry{mPumpEnd, POLLOUT, 0};
            ::poll(&entry, 1, http_tunnel::kStopCheckMs);
            continue;
        }
        return false;
    }
    return true;
}

void HttpTunnelStream::AwaitLayer(int ms) const
{
    for (int left = ms; left > 0 && !mStop.load(); left -= http_tunnel::kStopCheckMs) {
        pollfd entry{mPumpEnd, POLLIN, 0};
        if (::poll(&entry, 1, std::min(left, http_tunnel::kStopCheckMs)) != 0) {
            return;
        }
    }
}

void HttpTunnelStream::Pump(CurlHandle handle, Route route, std::string id)
{
    const std::string transfer = "transfer.cgi?id=" + id;
    std::vector<char> buffer(tunnel::kMaxTransferBody);
    std::string answer;
    bool gone = false;  // the gateway has ended the tunnel
    TransferPacer pacer;
    while (!mStop.load()) {
        const ssize_t n = ::recv(mPumpEnd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            break;  // the layer has closed
        }
        const std::string up(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
        const long status = Post(handle.get(), route, transfer, up, answer, mStop);
        if (status == tunnel::kTunnelGone) {
            gone = true;
            break;
        }
        if (status != 200) {
            if (status >= 0) {
                hx::FullLog(hx::LogError) << hx::LogPosition(http_tunnel::kLogPath, __LINE__) << "HTTP tunnel transfer ended: status "
                                          << status;
            }
            break;
        }
        if (!PassDown(answer)) {
            break;
        }
        AwaitLayer(pacer.After(!up.empty() || !answer.empty()));
    }
    if (!gone) {
        const std::atomic<bool> never{false};
        Post(handle.get(), route, "close.cgi?id=" + id, std::string(), answer, never);
    }
    // The layer sees the end of its stream.
    ::shutdown(mPumpEnd, SHUT_RDWR);
}

}  // namespace sl
