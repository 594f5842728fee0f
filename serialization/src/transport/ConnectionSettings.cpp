#include "transport/ConnectionSettings.h"

#include <array>

#include "reflection/Message.h"
#include "transport/EnumName.h"
#include "transport/SettingsFields.h"

namespace sl {

namespace {

constexpr std::array<const char*, 7> kChannelAccessNames = {
    "CONNECTION_SETTINGS::INTERNET_CONNECTION",   "CONNECTION_SETTINGS::LOCAL_NETWORK_CONNECTION",
    "CONNECTION_SETTINGS::LOCAL_FLASH_CONNECTION", "CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION",
    "CONNECTION_SETTINGS::GLOBAL_IPC_CONNECTION", "CONNECTION_SETTINGS::ACCESS_UNKNOWN",
    "CONNECTION_SETTINGS::NUMBER_CHANNEL_ACCESS_TYPES",
};

}  // namespace

CONNECTION_SETTINGS::CONNECTION_SETTINGS() : server_list(BuildServerList())
{
}

bool CONNECTION_SETTINGS::operator==(const CONNECTION_SETTINGS& other) const
{
    return channel_access_type == other.channel_access_type && session_id_type == other.session_id_type &&
           predef_session_id == other.predef_session_id && local_version == other.local_version &&
           system_info == other.system_info && role == other.role && application_id == other.application_id &&
           reserved == other.reserved && session_id == other.session_id && server_id == other.server_id &&
           use_preset_key == other.use_preset_key && pwd_dev_key == other.pwd_dev_key &&
           pwd_salt == other.pwd_salt && session_key == other.session_key && login == other.login &&
           passwd == other.passwd && network_settings == other.network_settings;
}

Message& CONNECTION_SETTINGS::Serialize(Message& message) const
{
    WriteInt32Field(message, channel_access_type);
    WriteInt32Field(message, detection_type);
    message.WriteString(login);
    WriteInt32Field(message, session_id_type);
    message.WriteString(predef_session_id);
    message.WriteString(local_version);
    message.WriteString(system_info);
    WriteInt32Field(message, role);
    WriteInt32Field(message, application_id);
    message.WriteString(reserved);
    message.WriteString(session_id);
    message.WriteUnsignedLong(static_cast<uint64_t>(static_cast<int64_t>(server_id)));
    {
        Message::WriteComplexType network(message, "NETWORK_SETTINGS");
        network_settings.Serialize(message);
    }
    return message;
}

Message& CONNECTION_SETTINGS::Deserialize(Message& message)
{
    // Read into a copy: nothing is applied from a message that turns out
    // faulty, and the fields that do not travel keep their values.
    CONNECTION_SETTINGS read(*this);
    ReadInt32Field(message, read.channel_access_type);
    ReadInt32Field(message, read.detection_type);
    message.ReadString(read.login);
    ReadInt32Field(message, read.session_id_type);
    message.ReadString(read.predef_session_id);
    message.ReadString(read.local_version);
    message.ReadString(read.system_info);
    ReadInt32Field(message, read.role);
    ReadInt32Field(message, read.application_id);
    message.ReadString(read.reserved);
    message.ReadString(read.session_id);
    uint64_t serverId = 0;
    message.ReadUnsignedLong(serverId);
    read.server_id = static_cast<int32_t>(static_cast<uint32_t>(serverId));  // the low 32 bits
    {
        Message::ReadComplexType network(message);
        read.network_settings.Deserialize(message);
    }
    if (message.GetReadError() == hx::NoError) {
        *this = read;
    }
    return message;
}

std::ostream& operator<<(std::ostream& os, CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE type)
{
    return WriteEnumName(os, kChannelAccessNames, "CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE", type);
}

std::ostream& operator<<(std::ostream& os, const CONNECTION_SETTINGS& settings)
{
    os << "  channel access type : " << settings.channel_access_type << "\n"
       << "  session id type     : " << std::to_string(settings.session_id_type) << "\n"
       << "  predef session id   : " << settings.predef_session_id << "\n"
       << "  local version       : " << settings.local_version << "\n"
       << "  system info         : " << settings.system_info << "\n"
       << "  role                : " << std::to_string(settings.role) << "\n"
       << "  application id      : " << std::to_string(settings.application_id) << "\n"
       << "  session id          : " << settings.session_id << "\n"
       << "  server id           : " << std::to_string(settings.server_id) << "\n"
       << "  login               : " << settings.login << "\n"
       << "  passwd              : (removed)\n"
       << " __________________________________________________\n"
       << "  network settings    : \n";
    return os << settings.network_settings << "\n";
}

}  // namespace sl
