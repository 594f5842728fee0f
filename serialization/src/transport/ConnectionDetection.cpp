#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "ErrorCause.h"
#include "transport/ConnectionInfoLog.h"
#include "TavikRand.h"
#include "TextHelpers.h"
#include "threading/Wait.h"
#include "time/Time.h"
#include "transport/DetectInternetSettings.h"
#include "transport/OsSpecificDetectInternetSettings.h"

namespace sl {

namespace connection_detection {

constexpr int kNameResolveSteps = 200;
constexpr uint32_t kNameResolveStepMs = 50;

float ClockSeed()
{
    return static_cast<float>(hx::time::time_ms());
}

std::atomic<DetectInternetSettings::SeedSource> gSeedSource{&ClockSeed};

const char* YesNo(bool value)
{
    return value ? "true" : "false";
}

void CopyServer(const ServerListEntry& entry, NETWORK_SETTINGS& ns)
{
    ns.target_address = entry.serveraddress;
    ns.target_port = entry.portnumber;
    ns.tunnel_gw_address = entry.tunneladdress;
}

// Resolves target and gateway names on the pool, together, and puts the
// numeric addresses in; a failed resolution keeps the name.
void ResolveNames(NETWORK_SETTINGS& ns)
{
    using Record = hx::smart_ptr::Ptr<DetectInternetSettings::myIPstruct>;
    Record target;
    Record gateway;
    if (!DetectInternetSettings::IsDottedAddress(ns.target_address)) {
        ConnectionInfoLog() << "try to resolve server address ....";
        target = DetectInternetSettings::ResolveOnPool(ns.target_address, 0);
    }
    if (!ns.tunnel_gw_address.empty() && !DetectInternetSettings::IsDottedAddress(ns.tunnel_gw_address)) {
        gateway = DetectInternetSettings::ResolveOnPool(ns.tunnel_gw_address, 0);
    }
    auto finished = [](const Record& record) { return !record || record->done.load(std::memory_order_acquire); };
    for (int step = 0; step < kNameResolveSteps && !(finished(target) && finished(gateway)); ++step) {
        hx::threading::Sleep(kNameResolveStepMs);
    }
    auto take = [](const Record& record, std::string& into) {
        if (record && record->done.load(std::memory_order_acquire) &&
            record->success.load(std::memory_order_acquire)) {
            into = record->address;
        }
    };
    take(target, ns.target_address);
    take(gateway, ns.tunnel_gw_address);
}

// The routing preferences' proxy port: decimal digits for 0 to 65535 (0 is
// libcurl's default proxy port, as for every proxy port); -1 for any other
// text, which atoi would have read as 0 or as a port the text does not name.
int32_t ReadProxyPort(std::string text)
{
    hx::str_trim(text);
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    const int32_t port = std::atoi(text.c_str());
    return port <= 65535 ? port : -1;
}

void LogConnectionState()
{
    uint32_t flags = 0;
    const bool state = OsSpecificDetectInternetSettings::GetInternetConnectionState(flags);
    ConnectionInfoLog() << "InternetGetConnectedState returned : " << YesNo(state);
    struct Flag {
        const char* name;
        uint32_t bit;
    };
    const Flag names[] = {{"INTERNET_CONNECTION_CONFIGURED :  ", 0x40}, {"INTERNET_CONNECTION_LAN        :  ", 0x02},
                          {"INTERNET_CONNECTION_MODEM      :  ", 0x01}, {"INTERNET_CONNECTION_OFFLINE    :  ", 0x20},
                          {"INTERNET_CONNECTION_PROXY      :  ", 0x04}, {"INTERNET_RAS_INSTALLED         :  ", 0x10}};
    for (const Flag& flag : names) {
        ConnectionInfoLog() << flag.name << YesNo((flags & flag.bit) != 0);
    }
    if (!state && (flags & OsSpecificDetectInternetSettings::INTERNET_CONNECTION_MODEM) != 0) {
        OsSpecificDetectInternetSettings::DialUpInternet();
    }
}

}  // namespace connection_detection

using namespace connection_detection;

const std::string DetectInternetSettings::Auto_Detect = "AUTODETECT";
const std::string DetectInternetSettings::Dont_Use_Proxy = "NOPROXY";
const std::string DetectInternetSettings::Use_Proxy = "PROXY";

DetectInternetSettings::SeedSource DetectInternetSettings::SetSeedSource(SeedSource source)
{
    return gSeedSource.exchange(source ? source : &ClockSeed);
}

hx::ErrorID DetectInternetSettings::Detect_new(ProxyLogonCallback callback, void* user, CONNECTION_SETTINGS& settings,
                                               RoutingPreferences& routing)
{
    SetProxyLogon(callback, user);
    NETWORK_SETTINGS& ns = settings.network_settings;
    ns.userSays = 0;
    if (settings.detection_type == CONNECTION_SETTINGS::DETECTION_WEB) {
        extractServerFromURL(ns.target_address);
        return detectSpecificServer(ns, CONNECTION_SETTINGS::DETECTION_WEB, routing);
    }
    int32_t serverId = settings.server_id;
    const bool fromSessionId = settings.role > 1 || settings.session_id_type == 2;
    if (fromSessionId) {
        const hx::ErrorID derived = ServerIdFromSessionId(settings.session_id, serverId);
        if (derived != hx::NoError) {
            return derived;
        }
    }
    ConnectionInfoLog() << "server id : " << serverId;
    ServerListEntry entry;
    if (fromSessionId || settings.session_id_type != 0) {
        if (ns.verified && serverId == settings.server_id) {
            return hx::NoError;
        }
        const hx::ErrorID found = getServerEntryById(entry, settings.server_list, serverId);
        if (found != hx::NoError) {
            return found;
        }
        CopyServer(entry, ns);
        // The handshake verifies the server by the key filed under this id.
        settings.server_id = serverId;
        return detectSpecificServer(ns, CONNECTION_SETTINGS::DETECTION_NATIVE, routing);
    }
    const std::vector<int32_t> usable =
        settings.server_list ? UsableServers(*settings.server_list, serverId) : std::vector<int32_t>();
    if (usable.empty()) {
        ConnectionInfoLog() << "could not find specified server " << serverId;
        hx::ErrorCause::Note("the definitions name no server " + std::to_string(serverId));
        return hx::sl_ServerNotFound;
    }
    hx::tavik_rand random(gSeedSource.load()());
    const size_t start = random.getRand() % usable.size();
    ConnectionInfoLog() << "chose server number : " << start;
    hx::ErrorID result = hx::sl_ServerNotFound;
    size_t k = start;
    do {
        result = getServerEntryById(entry, settings.server_list, usable[k]);
        if (result == hx::NoError) {
            CopyServer(entry, ns);
            result = detectSpecificServer(ns, CONNECTION_SETTINGS::DETECTION_NATIVE, routing);
            if (result == hx::NoError) {
                settings.server_id = usable[k];
            }
            if (result == hx::NoError || result == hx::sl_UserCancelsConnection) {
                return result;
            }
            if (result == hx::sl_ConnectionRefused) {
                return hx::sl_WrongNetworkSettings;
            }
        }
        k = (k + 1) % usable.size();
    } while (k != start);
    return result;
}

hx::ErrorID DetectInternetSettings::detectSpecificServer(NETWORK_SETTINGS& ns, CONNECTION_SETTINGS::DETECTION_TYPE type,
                                                         RoutingPreferences& routing)
{
    const bool known = ns.access != NETWORK_SETTINGS::ACCESS_UNKNOWN;
    const auto modeEntry = routing.find(ROUTING_MODE);
    const std::string mode = modeEntry == routing.end() ? Auto_Detect : modeEntry->second;
    std::string preferredHost;
    int32_t preferredPort = 0;
    if (mode == Use_Proxy && routing.count(ROUTING_PROXY_HOST) != 0 && routing.count(ROUTING_PROXY_PORT) != 0) {
        preferredHost = routing[ROUTING_PROXY_HOST];
        preferredPort = ReadProxyPort(routing[ROUTING_PROXY_PORT]);
    }
    ns.verified = false;
    if (!preferredHost.empty() && preferredPort < 0) {
        ConnectionInfoLog() << "routing preferences refused: the proxy port is no number from 0 to 65535";
        return hx::sl_WrongNetworkSettings;
    }
    ConnectionInfoLog() << "Detect connection for server: " << hx::WithoutLogin(ns.target_address) << " "
                        << ns.target_port;
    ConnectionInfoLog() << "address of tunnel gateway: " << ns.tunnel_gw_address;
    LogConnectionState();
    ResolveNames(ns);
    ConnectionInfoLog() << "setting verification to ::" << hx::WithoutLogin(ns.target_address) << "::";
    if (ns.tunnel_gw_address.size() < 4) {
        ns.tunnel_gw_address = ns.target_address;
    }

    const bool directAccess = ns.access == NETWORK_SETTINGS::DIRECT_CONNECTION ||
                              ns.access == NETWORK_SETTINGS::DIRECT_PORT_443 ||
                              ns.access == NETWORK_SETTINGS::DIRECT_PORT_80;
    if ((!known || directAccess) && mode != Use_Proxy) {
        struct Way {
            const std::string& host;
            long port;
            bool tls;
            NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access;
        };
        const Way ways[] = {{ns.target_address, ns.target_port, false, NETWORK_SETTINGS::DIRECT_CONNECTION},
                            {ns.tunnel_gw_address, 80, false, NETWORK_SETTINGS::DIRECT_PORT_80},
                            {ns.tunnel_gw_address, 443, true, NETWORK_SETTINGS::DIRECT_PORT_443}};
        for (const Way& way : ways) {
            if (checkForDirectConnection(way.host.c_str(), way.port, way.tls, type)) {
                ns.access = way.access;
                ns.verified = true;
                return hx::NoError;
            }
        }
    }
    if ((known && directAccess) || mode == Dont_Use_Proxy) {
        return hx::sl_NoDirectConnectionPossible;
    }

    hx::str_trim(ns.proxy_addr);
    std::string host;
    int32_t port = 0;
    std::string login;
    std::string password;
    std::string domain;
    if (mode == Use_Proxy && !preferredHost.empty()) {
        host = preferredHost;
        port = preferredPort;
        login = ns.proxy_login;
        password = ns.proxy_passwd;
        domain = ns.proxy_domain;
        ConnectionInfoLog() << "routing preferences set Proxy - IP:" << hx::WithoutLogin(host) << " Port:" << port;
    } else if (known && !ns.proxy_addr.empty()) {
        host = ns.proxy_addr;
        port = ns.proxy_port;
        login = ns.proxy_login;
        password = ns.proxy_passwd;
        domain = ns.proxy_domain;
        ConnectionInfoLog() << "configured Proxy - IP:" << hx::WithoutLogin(host) << " Port:" << port;
    } else {
        std::string portText;
        if (!OsSpecificDetectInternetSettings::detectProxyFromOsSettings(host, port, login, password)) {
            if (!OsSpecificDetectInternetSettings::findProxyByPac(ns.target_address.c_str(), host, portText)) {
                return hx::sl_UnknownNetworkProperties;
            }
            port = std::atoi(portText.c_str());
        }
        ConnectionInfoLog() << "found Proxy - IP:" << hx::WithoutLogin(host) << " Port:" << port;
    }
    std::string user;
    std::string userDomain;
    if (OsSpecificDetectInternetSettings::GetCurrentUserAndDomain(user, userDomain) && !userDomain.empty()) {
        domain = userDomain;
    }
    return investigateProxy(host.c_str(), port, login, password, domain, ns, type, known);
}

}  // namespace sl
