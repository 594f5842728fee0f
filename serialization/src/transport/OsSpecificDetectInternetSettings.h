#pragma once

#include <cstdint>
#include <string>

namespace sl {

// The questions of the connection detection that only the operating system
// answers. Only the HTTP proxy query does real work here, through the
// system's proxy setting and its stored proxy credentials; the others give
// fixed answers. Stateless; any thread.
class OsSpecificDetectInternetSettings {
public:
    // Bits of the connection state.
    enum ConnectionStateFlags : uint32_t {
        INTERNET_CONNECTION_MODEM = 0x01,
        INTERNET_CONNECTION_LAN = 0x02,
        INTERNET_CONNECTION_PROXY = 0x04,
        INTERNET_RAS_INSTALLED = 0x10,
        INTERNET_CONNECTION_OFFLINE = 0x20,
        INTERNET_CONNECTION_CONFIGURED = 0x40,
    };

    virtual ~OsSpecificDetectInternetSettings() = default;

    // Always online: flags are CONFIGURED and LAN.
    static bool GetInternetConnectionState(uint32_t& flags);
    // Nothing is dialled: false.
    static bool DialUpInternet();
    // No automatic proxy configuration: false, host and port untouched.
    static bool findProxyByPac(const char* url, std::string& host, std::string& port);
    // No login domain: false, user and domain untouched.
    static bool GetCurrentUserAndDomain(std::string& user, std::string& domain);
    // True when the system has an enabled HTTP proxy with host and port,
    // which are then set; login and password are set from the credentials
    // stored for that host and port when there are some (and left as they
    // were when not). A host without a port, or with one outside 1 to 65535,
    // is set although the answer is false. Secrets are never logged.
    static bool detectProxyFromOsSettings(std::string& host, int32_t& port, std::string& login,
                                          std::string& password);
};

}  // namespace sl
