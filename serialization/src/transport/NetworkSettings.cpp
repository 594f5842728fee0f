#include "transport/NetworkSettings.h"

#include <array>

#include "transport/EnumName.h"

namespace sl {

namespace {

constexpr std::array<const char*, 8> kNetworkAccessNames = {
    "NETWORK_SETTINGS::DIRECT_CONNECTION", "NETWORK_SETTINGS::DIRECT_PORT_443",
    "NETWORK_SETTINGS::DIRECT_PORT_80",    "NETWORK_SETTINGS::PROXY_HTTP_GET",
    "NETWORK_SETTINGS::PROXY_HTTP_POST",   "NETWORK_SETTINGS::PROXY_SSL",
    "NETWORK_SETTINGS::ACCESS_UNKNOWN",    "NETWORK_SETTINGS::NUMBER_NETWORK_ACCESS_TYPES",
};

}  // namespace

bool NETWORK_SETTINGS::operator==(const NETWORK_SETTINGS& other) const
{
    return target_address == other.target_address && target_port == other.target_port &&
           tunnel_gw_address == other.tunnel_gw_address && access == other.access &&
           proxy_login == other.proxy_login && proxy_passwd == other.proxy_passwd &&
           proxy_domain == other.proxy_domain && proxy_addr == other.proxy_addr && proxy_port == other.proxy_port &&
           auth_type == other.auth_type && userSays == other.userSays && auth_schemes == other.auth_schemes;
}

std::ostream& operator<<(std::ostream& os, NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access)
{
    return WriteEnumName(os, kNetworkAccessNames, "NETWORK_SETTINGS::NETWORK_ACCESS_TYPE", access);
}

std::ostream& operator<<(std::ostream& os, const NETWORK_SETTINGS& settings)
{
    // Numbers go through to_string: decimal whatever the stream's flags.
    os << "  target_address     : " << settings.target_address << "\n"
       << "  target_port        : " << std::to_string(settings.target_port) << "\n"
       << "  tunnel_gw_address  : " << settings.tunnel_gw_address << "\n"
       << "  access             : " << settings.access << "\n"
       << "  proxy_login        : " << settings.proxy_login << "\n"
       << "  proxy_passwd       : (removed)\n"
       << "  proxy_domain       : " << settings.proxy_domain << "\n"
       << "  proxy_addr         : " << settings.proxy_addr << "\n"
       << "  proxy_port         : " << std::to_string(settings.proxy_port) << "\n"
       << "  verified           : " << (settings.verified ? "1" : "0") << "\n"
       << "  auth_type          : " << std::to_string(settings.auth_type) << "\n"
       << "  auth shemes : \n";
    for (const std::string& scheme : settings.auth_schemes) {
        os << "    " << scheme << "\n";
    }
    return os << "  userSays         : " << std::to_string(settings.userSays) << "\n";
}

}  // namespace sl
