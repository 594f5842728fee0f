#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "reflection/ISerializable.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "transport/NetworkSettings.h"
#include "transport/ServerList.h"

namespace sl {

// What one connection needs: kind of channel and of detection, session id
// and role, application id, password and key material, the server list,
// and the way to the server. The session component fills one and hands it
// to a protocol stack; stacks, layers, the network layer and the settings
// manager keep copies. A value record: a copy has a lock of its own and no
// owners. No operation takes the lock; records cross threads only as copies.
class CONNECTION_SETTINGS : public hx::threading::Lockable,
                            public virtual hx::smart_ptr::Obj,
                            public ISerializable {
public:
    enum CHANNEL_ACCESS_TYPE : int32_t {
        INTERNET_CONNECTION = 0,
        LOCAL_NETWORK_CONNECTION = 1,
        LOCAL_FLASH_CONNECTION = 2,
        LOCAL_IPC_CONNECTION = 3,
        GLOBAL_IPC_CONNECTION = 4,
        ACCESS_UNKNOWN = 5,
        NUMBER_CHANNEL_ACCESS_TYPES = 6,
    };

    // How the way to the server is found, and the key the settings manager
    // files the found way under.
    enum DETECTION_TYPE : int32_t {
        DETECTION_NOT_SET = 0,
        DETECTION_CREATE_SESSION = 1,  // the session component creates a session
        DETECTION_SESSION_ID = 2,      // it enters a session by its id
        DETECTION_NATIVE = 3,          // the target is target_address and target_port
        DETECTION_WEB = 4,             // the same with a URL in target_address
    };

    // Asks for a text (the session password) on behalf of the handshake.
    using KeyCallback = bool (*)(const std::string& request, std::string& answer, void* user);

    // The server list is the process's (built here on first use).
    CONNECTION_SETTINGS();
    CONNECTION_SETTINGS(const CONNECTION_SETTINGS&) = default;
    CONNECTION_SETTINGS& operator=(const CONNECTION_SETTINGS&) = default;
    ~CONNECTION_SETTINGS() override = default;

    // Equal connections: detection_type, server_list, preset_key, preset_iv,
    // password_required and the callbacks are not compared.
    bool operator==(const CONNECTION_SETTINGS& other) const;

    // The settings in message order: channel and detection kind, login
    // (without the password), session id type and predefined id, version,
    // system info, role, application id, reserved, session id, server_id
    // widened with its sign to 64 bits, and the network settings as the
    // complex value "NETWORK_SETTINGS". The server list, the key material
    // and the callbacks are not written. Deserialize keeps the record as it
    // was when the message reports a read fault.
    Message& Serialize(Message& message) const override;
    Message& Deserialize(Message& message) override;

    bool InitializeFromCommandLine(int) { return true; }

    CHANNEL_ACCESS_TYPE channel_access_type = INTERNET_CONNECTION;
    DETECTION_TYPE detection_type = DETECTION_NOT_SET;
    const ServerListMap* server_list;  // shared by every record, never freed by one
    std::string login;
    std::string passwd;  // secret: never printed, serialised or exported
    // 0 none, 2 a predefined session id is given; 1 and 3 are set by the
    // session component.
    int32_t session_id_type = 0;
    std::string predef_session_id;
    std::string local_version;  // four numbers separated by points
    std::string system_info;
    // 0 creates a session, 2 enters one by id; 3 listens, 4 and 5 answer a
    // connect as a server.
    int32_t role = 0;
    int32_t application_id = 1;
    std::string reserved;  // carried unchanged
    std::string session_id;
    int32_t server_id = 0;  // key of the server in server_list
    // The handshake installs preset_key and preset_iv instead of the
    // negotiated key once the server accepted the login.
    bool use_preset_key = false;
    std::vector<unsigned char> preset_key;  // 16 bytes
    std::vector<unsigned char> preset_iv;
    std::vector<unsigned char> pwd_dev_key;  // the option "pwdDevKey", hex-decoded
    std::vector<unsigned char> pwd_salt;     // the option "pwdSalt", hex-decoded
    std::vector<unsigned char> session_key;  // the negotiated 16-byte session key
    // The server role's RSA private key (DER), with which it opens the
    // session key its peer sealed to the public key of the server list
    // entry. Secret: never printed, serialised or compared.
    std::vector<unsigned char> server_private_key;
    bool password_required = false;          // a server-role handshake asks its peer for the password
    KeyCallback encryption_key_callback = nullptr;
    void* encryption_key_user = nullptr;
    KeyCallback session_key_callback = nullptr;
    void* session_key_user = nullptr;
    NETWORK_SETTINGS network_settings;
};

// "CONNECTION_SETTINGS::<name>", or for a value without a name
// "unknown CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE id (<value>)".
std::ostream& operator<<(std::ostream& os, CONNECTION_SETTINGS::CHANNEL_ACCESS_TYPE type);
// The log form, one field a line, the password as "(removed)", then the
// network settings.
std::ostream& operator<<(std::ostream& os, const CONNECTION_SETTINGS& settings);

}  // namespace sl
