#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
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

// The proxy's host as investigated: a login written into the address taken
// out, the scheme removed, and a name resolved on the pool when that ends
// in time.
std::string InvestigatedHost(const char* proxyHost, std::string& login, std::string& password)
{
    std::string host = proxyHost ? proxyHost : "";
    TakeLoginOfAddress(host, login, password);
    DetectInternetSettings::removeProtocol(host);
    if (DetectInternetSettings::IsDottedAddress(host)) {
        return host;
    }
    const auto resolved = DetectInternetSettings::ResolveOnPool(host, kProxyResolveSteps);
    if (!resolved->done.load(std::memory_order_acquire)) {
        ConnectionInfoLog() << "Resolver thread did not finish - timeout " << hx::WithoutLogin(host);
    } else if (resolved->success.load(std::memory_order_acquire)) {
        ConnectionInfoLog() << "Resolver thread-function finished successfully - Proxy IP adress: " << resolved->address;
        host = resolved->address;
    } else {
        ConnectionInfoLog() << "Resolver thread-function finished without success - Proxy : " << hx::WithoutLogin(host);
    }
    return host;
}

// The credentials in use; the login callback may change them.
struct Credentials {
    std::string login;
    std::string password;
    std::string domain;
};

// Who is asked for credentials, and with what.
struct Logon {
    DetectInternetSettings::ProxyLogonCallback callback = nullptr;
    void* user = nullptr;
};

// An authentication scheme that libcurl reports a proxy to offer, and what
// choosing it sets.
struct Scheme {
    long bit;
    const char* foundLine;
    const char* name;
    // The auth type while the next round tries empty credentials, and once
    // the user's own follow them (the two differ for NTLM).
    int32_t authTypeEmpty;
    int32_t authTypeOwn;
    bool needDomain;
};

// In the order in which each one found overrides the one before.
constexpr Scheme kUsableSchemes[] = {
    {CURLAUTH_BASIC, "found Basic authentication method", "basic", 1, 1, false},
    {CURLAUTH_DIGEST, "found Digest authentication method", "digest", 4, 4, false},
    {CURLAUTH_NTLM, "found NTLM authentication method", "ntlm", 3, 2, true},
};

using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;
// Empty: on to the next round; else the investigation ends with it.
using Decision = std::optional<hx::ErrorID>;

// One investigation of a proxy: rounds of one request each, the method
// chosen by what the rounds before found, until a method's answer ends it.
// Runs on the detection's thread; libcurl calls the context's header
// callback inside each request.
class Investigation {
public:
    Investigation(DetectInternetSettings& context, NETWORK_SETTINGS& ns, std::string host, long port,
                  Credentials credentials, CONNECTION_SETTINGS::DETECTION_TYPE type, bool accessKnown, Logon logon)
        : mContext(context),
          mNs(ns),
          mHost(std::move(host)),
          mPort(port),
          mCredentials(std::move(credentials)),
          mLabel(" HTTP Proxy " + hx::WithoutLogin(mHost)),
          mBody(PostBody()),
          mPage(type == CONNECTION_SETTINGS::DETECTION_WEB ? "" : "detect.cgi"),
          mAccessKnown(accessKnown),
          mLogon(logon)
    {
    }

    hx::ErrorID Run()
    {
        for (int round = 0; round < kMaxRounds; ++round) {
            // Every round on a handle of its own: what one answer left in a
            // handle (a header that a later folded line would continue)
            // must not reach the next.
            CurlHandle handle(NewCurlHandle());
            if (!handle) {
                return Result();
            }
            if (const Decision end = Round(handle.get())) {
                return *end;
            }
        }
        return Result();
    }

    // A transfer that fails before any method worked is no success.
    hx::ErrorID Result() const { return mWorked ? hx::NoError : AllFailed(); }

private:
    hx::ErrorID AllFailed() const
    {
        return mAccessKnown ? hx::sl_WrongNetworkSettings : hx::sl_UnknownNetworkProperties;
    }

    Method NextMethod() const
    {
        if (mState[GET] == NOT_TRIED) {
            return GET;
        }
        return mState[POST] == NOT_TRIED ? POST : CONNECT;
    }

    Decision Round(CURL* curl)
    {
        const Method method = NextMethod();
        const std::string url = SetTarget(curl, method);
        const HeaderList headers = SetOptions(curl, url);
        SetCredentials(curl);
        const CURLcode performed = curl_easy_perform(curl);
        if (performed != CURLE_OK) {
            ConnectionInfoLog() << "Curl perform error: " << performed << " " << curl_easy_strerror(performed);
            if (performed == CURLE_COULDNT_CONNECT || performed == CURLE_OPERATION_TIMEDOUT ||
                performed == CURLE_COULDNT_RESOLVE_PROXY || performed == CURLE_COULDNT_RESOLVE_HOST) {
                return Result();
            }
        }
        const long code = ResponseCode(curl);
        if ((code == 200 || code == 407) && !mInfoStored) {
            mNs.proxy_info = mContext.GetProxyInfo();
            mInfoStored = true;
        }
        if (code == 200) {
            return MethodWorked(method);
        }
        if (code == 407) {
            return AnswerChallenge(curl);
        }
        return MethodFailed();
    }

    // The request's URL, with the options the method needs.
    std::string SetTarget(CURL* curl, Method method) const
    {
        std::string url;
        if (method == CONNECT) {
            url = "https://" + mNs.tunnel_gw_address + ":443/" + mPage;
            curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
        } else {
            url = "http://" + mNs.tunnel_gw_address + "/" + mPage;
            if (method == POST) {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, mBody.data());
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(mBody.size()));
            }
        }
        ConnectionInfoLog() << "Verification-Url: " << url;
        ConnectionInfoLog() << "using domain: " << mCredentials.domain;
        return url;
    }

    // The options of every request; the header list they point to lives
    // until the request is done.
    HeaderList SetOptions(CURL* curl, const std::string& url)
    {
        HeaderList headers(curl_slist_append(nullptr, "Expect:"));
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
        curl_easy_setopt(curl, CURLOPT_PROXY, mHost.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, mPort);
        // The proxy under test, also for a gateway that no_proxy of the
        // environment names: libcurl would go around it.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DetectInternetSettings::write_data);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &DetectInternetSettings::write_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &mContext);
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
        if (mMask != 0) {
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, mMask);
        }
        return headers;
    }

    void SetCredentials(CURL* curl) const
    {
        const Credentials& given = mCredentials;
        // Name and password go apart: libcurl cuts a joined pair at its
        // first colon, which may be part of the login.
        if (mCredentialsSet && !(given.login.empty() && given.password.empty())) {
            const std::string user = given.domain.empty() ? given.login : given.domain + "\\" + given.login;
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, user.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, given.password.c_str());
        }
        if (mEmptyTried) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, "");
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, "");
        }
    }

    // The answer's status code; 0 when there is none.
    static long ResponseCode(CURL* curl)
    {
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
        return code;
    }

    // Code 200: the settings take this way; the rounds go on with the next
    // method, so the method that works last decides, and end after CONNECT.
    Decision MethodWorked(Method method)
    {
        static const char* const kWorked[] = {"HTTP GET method OK.", "HTTP POST method OK.",
                                              "Proxy CONNECT method OK."};
        static const NETWORK_SETTINGS::NETWORK_ACCESS_TYPE kAccess[] = {
            NETWORK_SETTINGS::PROXY_HTTP_GET, NETWORK_SETTINGS::PROXY_HTTP_POST, NETWORK_SETTINGS::PROXY_SSL};
        ConnectionInfoLog() << kWorked[method];
        mNs.access = kAccess[method];
        mState[method] = WORKED;
        mNs.proxy_addr = mHost;
        mNs.proxy_port = static_cast<int32_t>(mPort);
        mNs.proxy_login = mCredentials.login;
        mNs.proxy_passwd = mCredentials.password;
        mNs.proxy_domain = mCredentials.domain;
        mNs.verified = true;
        mWorked = true;
        if (method == CONNECT) {
            return Result();
        }
        return std::nullopt;
    }

    // Code 407: the same method again, with empty credentials first, then
    // with what the login callback gives.
    Decision AnswerChallenge(CURL* curl)
    {
        ConnectionInfoLog() << "Received proxy authentification request.";
        long offered = 0;
        if (curl_easy_getinfo(curl, CURLINFO_PROXYAUTH_AVAIL, &offered) != CURLE_OK) {
            return hx::sl_UnknownNetworkProperties;
        }
        if (const Decision unusable = ChooseScheme(offered)) {
            return unusable;
        }
        if (!mNeedDomain) {
            mCredentials.domain.clear();
        }
        if (!mEmptyTried) {
            mEmptyTried = true;
            return std::nullopt;
        }
        Credentials& asked = mCredentials;
        if (!mLogon.callback ||
            !mLogon.callback(mLabel, asked.login, asked.password, asked.domain, mNeedDomain, mLogon.user)) {
            mNs.userSays = 1;
            return hx::sl_UserCancelsConnection;
        }
        mCredentialsSet = true;
        mEmptyTried = false;
        return std::nullopt;
    }

    // The schemes the proxy offers into the settings, and the last usable
    // one as the authentication of the next rounds. Ends the investigation
    // when none is usable.
    Decision ChooseScheme(long offered)
    {
        mNs.auth_type = 0;
        mNs.auth_schemes.clear();
        ConnectionInfoLog() << "Authavailable long :" << offered;
        bool found = false;
        for (const Scheme& scheme : kUsableSchemes) {
            if ((offered & scheme.bit) == 0) {
                continue;
            }
            ConnectionInfoLog() << scheme.foundLine;
            mNs.auth_schemes.push_back(scheme.name);
            mNs.auth_type = mEmptyTried ? scheme.authTypeOwn : scheme.authTypeEmpty;
            mMask = scheme.bit;
            found = true;
            mNeedDomain = scheme.needDomain;
        }
        if (offered & CURLAUTH_NEGOTIATE) {
            ConnectionInfoLog() << "found Kerberos Negotiate authentication method";
            mNs.auth_schemes.push_back("kerberos");
            if (mNs.auth_type == 0) {
                mNs.auth_type = 5;
                mNs.proxy_domain.clear();
                return hx::sl_UnsupportedProxyAuthType;
            }
        }
        if (!found) {
            return hx::sl_UnsupportedProxyAuthType;
        }
        return std::nullopt;
    }

    // Any other code: the method failed; after CONNECT the rounds end.
    Decision MethodFailed()
    {
        ConnectionInfoLog() << "another resp code";
        bool goOn = true;
        if (mState[GET] == NOT_TRIED) {
            mState[GET] = FAILED;
        } else if (mState[POST] == NOT_TRIED) {
            mState[POST] = FAILED;
        } else {
            goOn = false;
            mState[CONNECT] = FAILED;
        }
        if (mState[GET] == FAILED && mState[POST] == FAILED && mState[CONNECT] == FAILED) {
            return AllFailed();
        }
        if (!goOn) {
            return Result();
        }
        return std::nullopt;
    }

    DetectInternetSettings& mContext;
    NETWORK_SETTINGS& mNs;
    const std::string mHost;
    const long mPort;
    Credentials mCredentials;
    const std::string mLabel;
    const std::string mBody;
    const std::string mPage;
    const bool mAccessKnown;
    const Logon mLogon;

    MethodState mState[3] = {NOT_TRIED, NOT_TRIED, NOT_TRIED};
    long mMask = 0;
    bool mInfoStored = false;
    bool mNeedDomain = false;
    bool mEmptyTried = false;
    bool mCredentialsSet = false;
    bool mWorked = false;
};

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
    std::string host = InvestigatedHost(proxyHost, login, password);
    Investigation investigation(*this, ns, std::move(host), proxyPort,
                                {std::move(login), std::move(password), std::move(domain)}, type, accessKnown,
                                {mProxyLogonCallback, mProxyLogonUser});
    return investigation.Run();
}

}  // namespace sl
