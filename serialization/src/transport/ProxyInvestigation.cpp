#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "socket/ProxyConnection.h"
#include "TextHelpers.h"
#include "transport/ConnectionInfoLog.h"
#include "transport/DetectInternetSettings.h"

namespace sl {

namespace proxy_investigation {

constexpr int kProxyResolveSteps = 60;
constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)";
// A proxy that answers every round with a challenge, and a callback that
// always supplies credentials, would otherwise keep the detection forever.
constexpr int kMaxRounds = 64;

enum Method { GET = 0, POST = 1, CONNECT = 2 };
enum MethodState { NOT_TRIED = 0, FAILED = 1, WORKED = 2 };

struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string PostBody()
{
    std::string body(100, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('A' + i % 10);
    }
    return body;
}

// The %XX escapes of a URL's user part decoded, by libcurl's own reading.
std::string Unescaped(const std::string& text)
{
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    if (!decoded) {
        return text;
    }
    std::string out(decoded, static_cast<size_t>(length));
    curl_free(decoded);
    return out;
}

// A login written into the proxy address ("user[:password]@host") is used
// as the login given apart, unless one was; the address keeps the rest.
void TakeLoginOfAddress(std::string& address, std::string& login, std::string& password)
{
    std::string user;
    if (!hx::SplitLogin(address, user, address) || !login.empty() || !password.empty()) {
        return;
    }
    const size_t colon = user.find(':');
    login = Unescaped(user.substr(0, colon));
    password = colon == std::string::npos ? std::string() : Unescaped(user.substr(colon + 1));
}

}  // namespace proxy_investigation

using namespace proxy_investigation;

hx::ErrorID DetectInternetSettings::investigateProxy(const char* proxyHost, long proxyPort, std::string login,
                                                     std::string password, std::string domain,
                                                     NETWORK_SETTINGS& ns, CONNECTION_SETTINGS::DETECTION_TYPE type,
                                                     bool accessKnown)
{
    // libcurl refuses a port out of range and tries its default proxy port.
    if (proxyPort < 0 || proxyPort > 65535) {
        ConnectionInfoLog() << "proxy port " << proxyPort << " out of range";
        return accessKnown ? hx::sl_WrongNetworkSettings : hx::sl_UnknownNetworkProperties;
    }
    std::string host = proxyHost ? proxyHost : "";
    TakeLoginOfAddress(host, login, password);
    removeProtocol(host);
    if (!IsDottedAddress(host)) {
        const auto resolved = ResolveOnPool(host, kProxyResolveSteps);
        if (!resolved->done.load(std::memory_order_acquire)) {
            ConnectionInfoLog() << "Resolver thread did not finish - timeout " << hx::WithoutLogin(host);
        } else if (resolved->success.load(std::memory_order_acquire)) {
            ConnectionInfoLog() << "Resolver thread-function finished successfully - Proxy IP adress: " << resolved->address;
            host = resolved->address;
        } else {
            ConnectionInfoLog() << "Resolver thread-function finished without success - Proxy : "
                                << hx::WithoutLogin(host);
        }
    }
    const std::string label = " HTTP Proxy " + hx::WithoutLogin(host);
    const std::string body = PostBody();
    const std::string page = type == CONNECTION_SETTINGS::DETECTION_WEB ? "" : "detect.cgi";
    // A transfer that fails before any method worked is no success.
    const hx::ErrorID failed = accessKnown ? hx::sl_WrongNetworkSettings : hx::sl_UnknownNetworkProperties;
    CurlHandle handle(NewCurlHandle());
    if (!handle) {
        return failed;
    }

    MethodState state[3] = {NOT_TRIED, NOT_TRIED, NOT_TRIED};
    long mask = 0;
    bool infoStored = false;
    bool needDomain = false;
    bool emptyTried = false;
    bool credentialsSet = false;
    bool worked = false;
    for (int round = 0; round < kMaxRounds; ++round) {
        const Method method = state[GET] != NOT_TRIED && state[POST] != NOT_TRIED ? CONNECT
                              : state[GET] != NOT_TRIED                          ? POST
                                                                                 : GET;
        CURL* curl = handle.get();
        // Every round starts afresh, with the authentication chosen so far.
        curl_easy_reset(curl);
        std::string url;
        if (method == CONNECT) {
            url = "https://" + ns.tunnel_gw_address + ":443/" + page;
            curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
        } else {
            url = "http://" + ns.tunnel_gw_address + "/" + page;
            if (method == POST) {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
            }
        }
        ConnectionInfoLog() << "Verification-Url: " << url;
        ConnectionInfoLog() << "using domain: " << domain;
        std::unique_ptr<curl_slist, ListCleanup> headers(curl_slist_append(nullptr, "Expect:"));
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(curl, CURLOPT_PROXY, host.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, proxyPort);
        // The proxy under test, also for a gateway that no_proxy of the
        // environment names: libcurl would go around it.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DetectInternetSettings::write_data);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &DetectInternetSettings::write_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
        // Time-outs without signals: other threads of the process run on.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Reachability only: the page carries nothing the gateway's
        // identity would protect.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        if (mask != 0) {
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, mask);
        }
        // Name and password go apart: libcurl cuts a joined pair at its
        // first colon, which may be part of the login.
        if (credentialsSet && !(login.empty() && password.empty())) {
            const std::string user = domain.empty() ? login : domain + "\\" + login;
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, user.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, password.c_str());
        }
        if (emptyTried) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, "");
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, "");
        }

        const CURLcode performed = curl_easy_perform(curl);
        bool goOn = true;
        if (performed != CURLE_OK) {
            ConnectionInfoLog() << "Curl perform error: " << performed << " " << curl_easy_strerror(performed);
            if (performed == CURLE_COULDNT_CONNECT || performed == CURLE_OPERATION_TIMEDOUT ||
                performed == CURLE_COULDNT_RESOLVE_PROXY || performed == CURLE_COULDNT_RESOLVE_HOST) {
                return worked ? hx::NoError : failed;
            }
        }
        char* contentType = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType) {
            ConnectionInfoLog() << "We received Content-Type: " << contentType;
        }
        long code = 0;
        const CURLcode queried = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        ConnectionInfoLog() << "HTTP Response Code: " << code << "... Error " << queried << " " << curl_easy_strerror(queried);
        if (queried != CURLE_OK || code == 0) {
            ConnectionInfoLog() << "problem getting response code.";
            code = 0;
        }
        if ((code == 200 || code == 407) && !infoStored) {
            ns.proxy_info = mProxyInfo;
            infoStored = true;
        }
        if (code == 200) {
            static const char* const kWorked[] = {"HTTP GET method OK.", "HTTP POST method OK.",
                                                  "Proxy CONNECT method OK."};
            static const NETWORK_SETTINGS::NETWORK_ACCESS_TYPE kAccess[] = {
                NETWORK_SETTINGS::PROXY_HTTP_GET, NETWORK_SETTINGS::PROXY_HTTP_POST, NETWORK_SETTINGS::PROXY_SSL};
            ConnectionInfoLog() << kWorked[method];
            ns.access = kAccess[method];
            state[method] = WORKED;
            goOn = method != CONNECT;
            ns.proxy_addr = host;
            ns.proxy_port = static_cast<int32_t>(proxyPort);
            ns.proxy_login = login;
            ns.proxy_passwd = password;
            ns.proxy_domain = domain;
            ns.verified = true;
            worked = true;
        } else if (code == 407) {
            ConnectionInfoLog() << "Received proxy authentification request.";
            long offered = 0;
            if (curl_easy_getinfo(curl, CURLINFO_PROXYAUTH_AVAIL, &offered) != CURLE_OK) {
                return hx::sl_UnknownNetworkProperties;
            }
            ns.auth_type = 0;
            ns.auth_schemes.clear();
            ConnectionInfoLog() << "Authavailable long :" << offered;
            bool found = false;
            if (offered & CURLAUTH_BASIC) {
                ConnectionInfoLog() << "found Basic authentication method";
                ns.auth_schemes.push_back("basic");
                ns.auth_type = 1;
                mask = CURLAUTH_BASIC;
                found = true;
                needDomain = false;
            }
            if (offered & CURLAUTH_DIGEST) {
                ConnectionInfoLog() << "found Digest authentication method";
                ns.auth_schemes.push_back("digest");
                ns.auth_type = 4;
                mask = CURLAUTH_DIGEST;
                found = true;
                needDomain = false;
            }
            if (offered & CURLAUTH_NTLM) {
                ConnectionInfoLog() << "found NTLM authentication method";
                ns.auth_schemes.push_back("ntlm");
                ns.auth_type = emptyTried ? 2 : 3;
                mask = CURLAUTH_NTLM;
                found = true;
                needDomain = true;
            }
            if (offered & CURLAUTH_NEGOTIATE) {
                ConnectionInfoLog() << "found Kerberos Negotiate authentication method";
                ns.auth_schemes.push_back("kerberos");
                if (ns.auth_type == 0) {
                    ns.auth_type = 5;
                    ns.proxy_domain.clear();
                    return hx::sl_UnsupportedProxyAuthType;
                }
            }
            if (!found) {
                return hx::sl_UnsupportedProxyAuthType;
            }
            if (!needDomain) {
                domain.clear();
            }
            if (!emptyTried) {
                emptyTried = true;
                continue;
            }
            if (!mProxyLogonCallback ||
                !mProxyLogonCallback(label, login, password, domain, needDomain, mProxyLogonUser)) {
                ns.userSays = 1;
                return hx::sl_UserCancelsConnection;
            }
            credentialsSet = true;
            emptyTried = false;
        } else {
            ConnectionInfoLog() << "another resp code";
            if (state[GET] == NOT_TRIED) {
                state[GET] = FAILED;
            } else if (state[POST] == NOT_TRIED) {
                state[POST] = FAILED;
            } else {
                goOn = false;
                state[CONNECT] = FAILED;
            }
            if (state[GET] == FAILED && state[POST] == FAILED && state[CONNECT] == FAILED) {
                return accessKnown ? hx::sl_WrongNetworkSettings : hx::sl_UnknownNetworkProperties;
            }
        }
        if (!goOn) {
            return worked ? hx::NoError : failed;
        }
    }
    return worked ? hx::NoError : failed;
}

}  // namespace sl
