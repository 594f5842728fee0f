#include "transport/NetworkSettings.h"

#include <array>

#include "reflection/Message.h"
#include "TextHelpers.h"
#include "transport/EnumName.h"
#include "transport/SettingsFields.h"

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

Message& NETWORK_SETTINGS::Serialize(Message& message) const
{
    message.WriteString(target_address);
    WriteInt32Field(message, target_port);
    message.WriteString(tunnel_gw_address);
    message.WriteString(proxy_login);
    message.WriteString(proxy_domain);
    message.WriteString(proxy_addr);
    WriteInt32Field(message, proxy_port);
    message.WriteString(proxy_info);
    WriteInt32Field(message, access);
    WriteInt32Field(message, auth_type);
    message.WriteBool(verified);
    return message;
}

Message& NETWORK_SETTINGS::Deserialize(Message& message)
{
    // Read into a copy: nothing is applied from a message that turns out
    // faulty, and the fields that do not travel keep their values.
    NETWORK_SETTINGS read(*this);
    message.ReadString(read.target_address);
    ReadInt32Field(message, read.target_port);
    message.ReadString(read.tunnel_gw_address);
    message.ReadString(read.proxy_login);
    message.ReadString(read.proxy_domain);
    message.ReadString(read.proxy_addr);
    ReadInt32Field(message, read.proxy_port);
    message.ReadString(read.proxy_info);
    ReadInt32Field(message, read.access);
    ReadInt32Field(message, read.auth_type);
    message.ReadBool(read.verified);
    if (message.GetReadError() == hx::NoError) {
        *this = read;
    }
    return message;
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
       << "  proxy_addr         : " << hx::WithoutLogin(settings.proxy_addr) << "\n"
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
