#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "reflection/ISerializable.h"
#include "Lockable.h"
#include "SmartPtr.h"

namespace sl {

// How the connection server of one connection is reached: target, tunnel
// gateway, access type, proxy with its authentication, and whether this way
// is known to work. A value record: a copy has a lock of its own and no
// owners. No operation takes the lock; records cross threads only as copies.
class NETWORK_SETTINGS : public hx::threading::Lockable, public virtual hx::smart_ptr::Obj, public ISerializable {
public:
    // The transport the network layer makes for each way.
    enum NETWORK_ACCESS_TYPE : int32_t {
        DIRECT_CONNECTION = 0,  // plain TCP to the target
        DIRECT_PORT_443 = 1,    // relay tunnel, TLS to the gateway's port 443
        DIRECT_PORT_80 = 2,     // relay tunnel, TCP to the gateway's port 80
        PROXY_HTTP_GET = 3,     // no transport
        PROXY_HTTP_POST = 4,    // HTTP tunnel through the proxy
        PROXY_SSL = 5,          // relay tunnel, TLS opened through the proxy
        ACCESS_UNKNOWN = 6,
        NUMBER_NETWORK_ACCESS_TYPES = 7,
    };

    NETWORK_SETTINGS() = default;
    NETWORK_SETTINGS(const NETWORK_SETTINGS&) = default;
    NETWORK_SETTINGS& operator=(const NETWORK_SETTINGS&) = default;
    ~NETWORK_SETTINGS() override = default;

    // Equal ways: proxy_info and verified are not compared.
    bool operator==(const NETWORK_SETTINGS& other) const;

    // The way in message order: target, gateway, proxy (without its
    // password), proxy_info, access, auth_type and verified; auth_schemes
    // and userSays are not written. Deserialize keeps the record as it was
    // when the message reports a read fault.
    Message& Serialize(Message& message) const override;
    Message& Deserialize(Message& message) override;

    bool InitializeFromCommandLine(int) { return true; }

    std::string target_address;  // host, numeric address, or with detection type 4 a URL
    int32_t target_port = 0;
    std::string tunnel_gw_address;
    std::string proxy_login;
    std::string proxy_passwd;  // secret: never printed, serialised or exported
    std::string proxy_domain;
    std::string proxy_addr;
    int32_t proxy_port = 0;
    std::string proxy_info;  // "ProxyInfo: ..." as the detection collected it
    NETWORK_ACCESS_TYPE access = ACCESS_UNKNOWN;
    // 0 none, 1 Basic, 2 NTLM with the stored credentials, 3 NTLM with empty
    // credentials, 4 Digest, 5 only Kerberos negotiation offered.
    int32_t auth_type = 0;
    std::vector<std::string> auth_schemes;  // "basic", "digest", "ntlm", "kerberos"
    int32_t userSays = 0;                   // 1: the user declined to give proxy credentials
    bool verified = false;                  // this way is known to work
};

// "NETWORK_SETTINGS::<name>", or for a value without a name
// "unknown NETWORK_SETTINGS::NETWORK_ACCESS_TYPE id (<value>)".
std::ostream& operator<<(std::ostream& os, NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access);
// The log form, one field a line, the password as "(removed)".
std::ostream& operator<<(std::ostream& os, const NETWORK_SETTINGS& settings);

}  // namespace sl
