#include "socket/ProxyConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "FullLog.h"
#include "TextHelpers.h"

namespace sl {

namespace proxy_connection {

constexpr long kConnectSeconds = 20;

int StopCheck(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return stop && static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

long AuthMask(int32_t authType)
{
    switch (authType) {
    case 1:
        return CURLAUTH_BASIC;
    case 2:
    case 3:
        return CURLAUTH_NTLM;
    case 4:
        return CURLAUTH_DIGEST;
    default:
        return CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;
    }
}

}  // namespace proxy_connection::proxy_connection


CURL* NewCurlHandle()
{
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return curl_easy_init();
}

ProxyAccess ProxyAccess::From(const NETWORK_SETTINGS& settings)
{
    ProxyAccess access;
    access.host = settings.proxy_addr;
    access.port = settings.proxy_port;
    access.authType = settings.auth_type;
    access.login = settings.proxy_login;
    access.password = settings.proxy_passwd;
    access.domain = settings.proxy_domain;
    return access;
}

bool ProxyAccess::HasTcpPort(const char* logPath) const
{
    // Without a proxy libcurl goes straight to the gateway and the port is unused.
    if (host.empty() || (port >= 0 && port <= 0xFFFF)) {
        return true;
    }
    hx::FullLog(hx::LogError) << hx::LogPosition(logPath, __LINE__) << "proxy " << hx::WithoutLogin(host)
                              << " has no TCP port: " << port;
    return false;
}

void ProxyAccess::Apply(CURL* handle, const std::atomic<bool>* stop) const
{
    curl_easy_setopt(handle, CURLOPT_PROXY, host.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(port));
    curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // The proxy the detection verified, also for a gateway that no_proxy of
    // the environment names: libcurl would go around it.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, proxy_connection::kConnectSeconds);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &proxy_connection::StopCheck);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, stop);
    if (authType == 3) {
        // NTLM as the logged-on user: empty credentials.
        curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_NTLM);
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, "");
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, "");
    } else if (!login.empty()) {
        const long mask = proxy_connection::AuthMask(authType);
        const std::string user = (mask & CURLAUTH_NTLM) && !domain.empty() ? domain + "\\" + login : login;
        curl_easy_setopt(handle, CURLOPT_PROXYAUTH, mask);
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, user.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, password.c_str());
    }
}

int ProxyConnect(const ProxyAccess& proxy, const std::string& host, uint16_t port, const std::atomic<bool>& stop,
                 hx::ErrorID& error, const char* logPath)
{
    CurlHandle handle(NewCurlHandle());
    if (!handle) {
        error = hx::sl_InsufficientRessources;
        return -1;
    }
    CURL* curl = handle.get();
    const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    proxy.Apply(curl, &stop);
    const CURLcode performed = curl_easy_perform(curl);
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (performed == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
        socket != CURL_SOCKET_BAD) {
        // libcurl closes its socket with the handle; the tunnel lives on in
        // a descriptor of our own.
        const int own = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
        if (own >= 0) {
            return own;
        }
    }
    if (stop.load()) {
        error = hx::sl_UserCancelsConnection;
        return -1;
    }
    long answered = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &answered);
    hx::FullLog(hx::LogError) << hx::LogPosition(logPath, __LINE__) << "proxy " << hx::WithoutLogin(proxy.host) << ":"
                              << proxy.port << " opened no tunnel to " << host << ":" << port << ": "
                              << curl_easy_strerror(performed) << ", proxy answer " << answered;
    error = performed == CURLE_COULDNT_CONNECT || performed == CURLE_OPERATION_TIMEDOUT ? hx::sl_ConnectionRefused
                                                                                       : hx::sl_WrongNetworkSettings;
    return -1;
}

}  // namespace sl
