#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Delegate.h"
#include "SmartPtr.h"
#include "transport/ConnectionSettings.h"
#include "transport/ServerList.h"

namespace sl {

// One detection context: the tests that tell whether a way to a server
// works. Here: the direct probe (TCP, optionally TLS, with a short request
// and a short expected answer), the name resolution on the pool, the header
// parser of the proxy requests and the address helpers.
// Threads: a context belongs to the detection's thread; only the name
// resolution runs on a pool thread, sharing its result record.
class DetectInternetSettings : public hx::delegate::comfort::CallBack {
public:
    // Asks the user for proxy credentials: label names the proxy; login,
    // password and domain may be changed; false when the user cancelled.
    using ProxyLogonCallback = bool (*)(const std::string& label, std::string& login, std::string& password,
                                        std::string& domain, bool needDomain, void* user);

    // Keys of the routing preferences; a missing mode means Auto_Detect.
    enum ROUTING_PREFERENCE : int32_t { ROUTING_MODE = 0, ROUTING_PROXY_HOST = 1, ROUTING_PROXY_PORT = 2 };
    using RoutingPreferences = std::map<ROUTING_PREFERENCE, std::string>;
    static const std::string Auto_Detect;     // "AUTODETECT"
    static const std::string Dont_Use_Proxy;  // "NOPROXY"
    static const std::string Use_Proxy;       // "PROXY"

    // Where the random start in the fail-over chain comes from: the clock
    // in milliseconds unless a test sets another source.
    using SeedSource = float (*)();
    static SeedSource SetSeedSource(SeedSource source);

    // The result of one name resolution, shared by the waiting thread and the
    // pool thread; address and success are published before done.
    struct myIPstruct : public hx::smart_ptr::Obj {
        std::atomic<bool> done{false};
        std::atomic<bool> success{false};
        std::string address;
    };

    DetectInternetSettings() = default;
    virtual ~DetectInternetSettings() = default;

    // Chooses the server (from the session id, or from the settings'
    // server_id and its fail-over chain), finds a way to it and leaves the
    // way in the settings' network settings. 0 when they hold a verified way.
    hx::ErrorID Detect_new(ProxyLogonCallback callback, void* user, CONNECTION_SETTINGS& settings,
                           RoutingPreferences& routing);
    // Finds a way to the target already written into ns: the direct ways
    // (target, gateway port 80, gateway port 443 over TLS), then a proxy.
    hx::ErrorID detectSpecificServer(NETWORK_SETTINGS& ns, CONNECTION_SETTINGS::DETECTION_TYPE type,
                                     RoutingPreferences& routing);

    // The server id that an 8-character session id names: one digit per pair
    // of characters, (second - first + 10) rem 10. sl_WrongID for another
    // length.
    static hx::ErrorID ServerIdFromSessionId(const std::string& sessionId, int32_t& serverId);
    // Copies the entry of id into out; sl_ServerNotFound (logged) when the
    // list has none.
    static hx::ErrorID getServerEntryById(ServerListEntry& out, const ServerListMap* list, long id);
    // The start id and the ids its fail-over chain reaches, each once, in
    // chain order; empty when the start id is not in the list.
    static std::vector<int32_t> UsableServers(const ServerListMap& list, int32_t startId);

    // How long a probe waits for its connection, each step of its TLS
    // handshake and its answer, in milliseconds: 3200 unless a test sets a
    // shorter wait. Returns the wait set before.
    static int32_t SetProbeWait(int32_t ms);

    // True when the server at host (dotted numbers) and port answered the
    // probe of the detection type: "HTTP" from a web server (type 4), "OK"
    // from a relay server (any other type).
    bool checkForDirectConnection(const char* host, long port, bool useTls,
                                  CONNECTION_SETTINGS::DETECTION_TYPE type);

    // Tries GET, POST and CONNECT through the proxy towards the gateway of
    // ns (tunnel_gw_address), answering authentication challenges with empty
    // credentials first and then with what the login callback supplies. 0
    // when a method worked (ns then holds that way, verified); otherwise
    // sl_WrongNetworkSettings (access known before) or
    // sl_UnknownNetworkProperties, sl_UnsupportedProxyAuthType or
    // sl_UserCancelsConnection. Credentials are never logged.
    hx::ErrorID investigateProxy(const char* proxyHost, long proxyPort, std::string login, std::string password,
                                 std::string domain, NETWORK_SETTINGS& ns, CONNECTION_SETTINGS::DETECTION_TYPE type,
                                 bool accessKnown);
    // Who answers the proxy's login requests.
    void SetProxyLogon(ProxyLogonCallback callback, void* user)
    {
        mProxyLogonCallback = callback;
        mProxyLogonUser = user;
    }

    // The body of a resolution on a pool thread.
    static void hostNameResolver(std::string name, hx::smart_ptr::Ptr<myIPstruct> result);
    // Resolves name on the pool, waiting at most steps times 50 ms; the
    // record tells whether it ended and with what.
    static hx::smart_ptr::Ptr<myIPstruct> ResolveOnPool(const std::string& name, int steps);

    // libcurl's header callback: collects what the proxy tells about itself
    // into the context's proxy information text. context: the context.
    static size_t write_header(void* data, size_t size, size_t count, void* context);
    // libcurl's write callback: the body is not needed.
    static size_t write_data(void* data, size_t size, size_t count, void* context);

    // The host is an IP version 4 address in dotted decimal form.
    static bool IsDottedAddress(const std::string& host);
    // Keeps the part after the last ':' or '/' of the address without its
    // login ("user:password@"); an IPv6 literal, bare or in brackets,
    // becomes "[literal]".
    static void removeProtocol(std::string& address);
    // Keeps the host part of a URL, without the scheme, the path and a
    // login ("user:password@").
    static void extractServerFromURL(std::string& url);

    const std::string& GetProxyInfo() const { return mProxyInfo; }

private:
    std::string mProxyInfo;
    ProxyLogonCallback mProxyLogonCallback = nullptr;
    void* mProxyLogonUser = nullptr;
};

}  // namespace sl
