#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ErrorID.h"

namespace sl {

// One connection server of the server list. Its id is the key it is filed
// under, not a field.
struct ServerListEntry {
    enum ServerLocation : int32_t { DEFAULT_LOCATION = 0 };

    // The empty entry that lookups fill; 162 bytes is a DER-encoded 1024-bit
    // RSA public key.
    ServerListEntry() = default;
    // The key bytes are not copied: they must outlive the entry.
    ServerListEntry(int32_t nextServerId, std::string serverAddress, std::string tunnelAddress, int32_t portNumber,
                    std::string certName, ServerLocation location, int32_t reservedValue,
                    const unsigned char* publicKey, int32_t publicKeyLength, std::string appServerAddress);

    std::string serveraddress;
    std::string tunneladdress;  // empty: the server has no tunnel gateway
    int32_t portnumber = -1;
    std::string certname;
    ServerLocation location = DEFAULT_LOCATION;
    int32_t reserved_value = 1;
    const unsigned char* public_key = nullptr;  // DER SubjectPublicKeyInfo, not owned
    int32_t public_key_length = 162;
    std::string appserveraddress;  // empty: no application server
    int32_t nextserverid = 0;      // the server to try after this one; 0 ends the chain
};

// Servers by id, in ascending id order.
using ServerListMap = std::map<int32_t, ServerListEntry>;

// Files a new entry under serverId; an entry already filed there stays.
void AddServerToList(ServerListMap& list, int32_t serverId, int32_t nextServerId, const std::string& serverAddress,
                     const std::string& tunnelAddress, int32_t portNumber, const std::string& certName,
                     ServerListEntry::ServerLocation location, int32_t reservedValue,
                     const unsigned char* publicKey, int32_t publicKeyLength, const std::string& appServerAddress);

// Adds the servers of a definition text ("serverdefinitions" holding one
// "serverlistentry" per server) to list, in the order of the text. Numbers
// are read from their leading digits; a missing or non-numeric one is 0.
// Returns how many entries the text defines (duplicates included). With
// keys, an entry's "publickey" (the server's DER public key in hexadecimal)
// is kept there and pinned by the entry; a key that is no even run of hex
// digits leaves the entry without one (logged).
using ServerKeyStore = std::deque<std::vector<unsigned char>>;
size_t ParseServerDefinitions(const std::string& text, ServerListMap& list, ServerKeyStore* keys = nullptr);

// The definitions the program ships with. The ids, ports and fail-over
// chain are the service's; the host names are those of the default
// deployment, which a deployment replaces through SetServerDefinitions.
extern const char* const kBuiltInServerDefinitions;

// Definition texts larger than this are refused unread.
inline constexpr size_t kMaxServerDefinitionsSize = 1 << 20;

// The server list of one process: built once, on first use, from the
// deployment's definitions when they were set before, else from the
// built-in ones; read-only afterwards. Any thread; mLock guards mDeployment
// and mBuilt, the list itself is published by mOnce.
class ServerListSource {
public:
    // A deployment's definitions, taken only before the list is built and
    // only when they define at least one server; otherwise the list stays
    // as it would have been, with one log line.
    hx::ErrorID SetDefinitions(const std::string& text);

    // Builds the list on the first call; the same list on every call.
    const ServerListMap* Get();

private:
    std::once_flag mOnce;
    std::mutex mLock;
    std::optional<ServerListMap> mDeployment;
    bool mBuilt = false;
    ServerListMap mList;
    // The keys the deployment's entries pin; they live as long as the list.
    ServerKeyStore mKeys;
};

// The server list of the process that every settings record points to.
const ServerListMap* BuildServerList();
// Sets the deployment's server definitions of the process (see
// ServerListSource::SetDefinitions); start-up calls it before the first
// settings record is made.
hx::ErrorID SetServerDefinitions(const std::string& text);

}  // namespace sl
