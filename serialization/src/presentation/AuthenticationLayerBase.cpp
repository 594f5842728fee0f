#include "presentation/AuthenticationLayerBase.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include <openssl/rand.h>

#include "Crc16.h"
#include "FullLog.h"
#include "log/LogManipulators.h"
#include "presentation/HandshakeRecords.h"
#include "transport/ConnectionSettings.h"

namespace sl {

namespace authentication_layer {

// Log readers know these lines by the layer's historical positions.
constexpr char kLayerPath[] = "serialization/src/AuthenticationLayer";
constexpr int kKnownReasonLine = 1465;
constexpr int kUnknownReasonLine = 1469;

struct Reason {
    hx::ErrorID code;
    const char* text;
};

// Reasons the server never sends as a refusal are refusals all the same.
constexpr std::array<Reason, 14> kReasons = {{
    {hx::NoError, "No Error"},
    {hx::sl_ConnectionRefused, "connection refused by the server"},
    {hx::sl_ConnectionRefused, "connection refused by the server"},
    {hx::sl_ConnectionRefused, "connection refused by the server"},
    {hx::sl_ConnectionRefused, "connection refused by the server"},
    {hx::sl_ConnectionRefused, "connection refused by the server"},
    {hx::sl_ArchaicProtocollType, "archaic protocol version!!"},
    {hx::sl_WrongID, "server does not know this sessionID!!"},
    {hx::sl_SessionBusy, "the session is already busy!!"},
    {hx::sl_TooManyHoldingConnections, "too many holding connections!!"},
    {hx::sl_ConnectionRefused, "connection refused by the server"},
    {hx::sl_FixedSessionIdAlreadyInUse, "Fixed Session Id requested, but already a session running with this id!"},
    {hx::sl_ConnectionRefused, "connection refused by the server"},
    {hx::sl_ConnectionRefused, "connection refused by the server"},
}};

// Each pair's first digit stays; the second is (second + sign * first) mod 10.
std::string MapPairs(const std::string& id, int sign)
{
    if (id.size() < AuthenticationLayerBase::kSessionIdDigits) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a session id of " << id.size() << " characters is not mapped";
        return std::string();
    }
    std::string mapped(AuthenticationLayerBase::kSessionIdDigits, '0');
    for (size_t i = 0; i < AuthenticationLayerBase::kSessionIdDigits; i += 2) {
        const char a = id[i];
        const char b = id[i + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9') {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "a session id that is not decimal digits is not mapped";
            return std::string();
        }
        mapped[i] = a;
        mapped[i + 1] = static_cast<char>('0' + ((b - '0') + sign * (a - '0') + 10) % 10);
    }
    return mapped;
}

std::vector<unsigned char> Hello(const char* text, bool withVersion, bool withZero)
{
    std::string hello = text;
    if (withVersion) {
        char version[8];
        std::snprintf(version, sizeof version, "%05d", AuthenticationLayerBase::kProtocolVersion);
        hello += version;
    }
    std::vector<unsigned char> bytes(hello.begin(), hello.end());
    if (withZero) {
        bytes.push_back(0);
    }
    return bytes;
}

}  // namespace authentication_layer

using namespace authentication_layer;

std::vector<unsigned char> AuthenticationLayerBase::AdvisorHello()
{
    return Hello("advisor_hello", true, true);
}

std::vector<unsigned char> AuthenticationLayerBase::ClientHello()
{
    return Hello("client_hello_", true, false);
}

std::vector<unsigned char> AuthenticationLayerBase::ServerHello()
{
    return Hello("server_hello_", false, false);
}

uint32_t AuthenticationLayerBase::PaddedLength(uint32_t n)
{
    return n == 0 ? 0 : (n & ~uint32_t{7}) + 8;
}

void AuthenticationLayerBase::buildLengthBlock(std::vector<unsigned char>& block, unsigned int n)
{
    block.assign(kLengthBlockBytes, 0);
    const uint32_t length = PaddedLength(n);
    for (int i = 0; i < 4; ++i) {
        block[i] = static_cast<unsigned char>(length >> (8 * i));
    }
    hx::Crc16 crc{0xFFFF};
    crc.crc16_update(block.data(), 4);
    const uint16_t check = static_cast<uint16_t>(~crc.value);
    block[4] = static_cast<unsigned char>(check);
    block[5] = static_cast<unsigned char>(check >> 8);
}

std::string AuthenticationLayerBase::mapSessionIDToServerID(const std::string& sessionId)
{
    return MapPairs(sessionId, -1);
}

std::string AuthenticationLayerBase::mapServerIDToSessionID(const std::string& serverId)
{
    return MapPairs(serverId, 1);
}

hx::ErrorID AuthenticationLayerBase::getErrorByReason(int reason)
{
    if (reason < 0 || reason >= static_cast<int>(kReasons.size())) {
        hx::FullLog(hx::LogError) << hx::LogPosition(kLayerPath, kUnknownReasonLine)
                                  << "Unknown reason code : " << reason;
        return hx::sl_ConnectionRefused;
    }
    const Reason& row = kReasons[static_cast<size_t>(reason)];
    if (row.code != hx::NoError) {
        hx::FullLog(hx::LogError) << hx::LogPosition(kLayerPath, kKnownReasonLine) << "Failure reason code : "
                                  << reason << ", " << row.text;
    }
    return row.code;
}

bool AuthenticationLayerBase::IsSessionId(const std::string& id)
{
    if (id.size() != kSessionIdDigits) {
        return false;
    }
    for (const char character : id) {
        if (character < '0' || character > '9') {
            return false;
        }
    }
    return true;
}

bool AuthenticationLayerBase::RandomBytes(std::vector<unsigned char>& bytes, size_t n)
{
    bytes.assign(n, 0);
    if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the system's random generator has failed";
        bytes.clear();
        return false;
    }
    return true;
}

hx::ErrorID AuthenticationLayerBase::BuildKeyRecord(const CONNECTION_SETTINGS& settings,
                                                    const std::string& serverFormId,
                                                    const std::vector<unsigned char>& key,
                                                    const std::vector<unsigned char>& iv,
                                                    std::vector<unsigned char>& record)
{
    const ServerListEntry* entry = nullptr;
    if (settings.server_list) {
        const auto found = settings.server_list->find(settings.server_id);
        entry = found == settings.server_list->end() ? nullptr : &found->second;
    }
    if (!entry || !entry->public_key || entry->public_key_length <= 0 ||
        HandshakeRecords::SealedBytes(entry->public_key, static_cast<size_t>(entry->public_key_length)) == 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no public key is pinned for server " << settings.server_id
                                  << "; the server cannot be verified";
        return hx::sl_NoServerPubKey;
    }
    std::vector<unsigned char> secret = key;
    secret.insert(secret.end(), iv.begin(), iv.end());
    std::vector<unsigned char> sealed;
    const bool good = HandshakeRecords::Seal(entry->public_key, static_cast<size_t>(entry->public_key_length),
                                             secret, sealed);
    std::fill(secret.begin(), secret.end(), 0);
    if (!good || serverFormId.size() != kSessionIdDigits) {
        return hx::sl_NoServerPubKey;
    }
    record.assign(serverFormId.begin(), serverFormId.end());
    record.insert(record.end(), sealed.begin(), sealed.end());
    return hx::NoError;
}

size_t AuthenticationLayerBase::KeyRecordBytes(const CONNECTION_SETTINGS& settings)
{
    const size_t sealed = HandshakeRecords::SealedBytesOfPrivateKey(settings.server_private_key);
    return sealed == 0 ? 0 : kSessionIdDigits + sealed;
}

hx::ErrorID AuthenticationLayerBase::ReadKeyRecord(const CONNECTION_SETTINGS& settings,
                                                   const std::vector<unsigned char>& record,
                                                   std::string& serverFormId, std::vector<unsigned char>& key,
                                                   std::vector<unsigned char>& iv)
{
    if (record.size() <= kSessionIdDigits) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a key record of " << record.size() << " bytes is refused";
        return hx::sl_DataContentError;
    }
    const std::string id(record.begin(), record.begin() + kSessionIdDigits);
    std::vector<unsigned char> secret;
    if (!IsSessionId(id) || !HandshakeRecords::Open(settings.server_private_key, record.data() + kSessionIdDigits,
                                                    record.size() - kSessionIdDigits, secret) ||
        secret.size() != kSessionKeyBytes + kIvBytes) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a key record does not hold a session id and a session key";
        std::fill(secret.begin(), secret.end(), 0);
        return hx::sl_DataContentError;
    }
    serverFormId = id;
    key.assign(secret.begin(), secret.begin() + kSessionKeyBytes);
    iv.assign(secret.begin() + kSessionKeyBytes, secret.end());
    std::fill(secret.begin(), secret.end(), 0);
    return hx::NoError;
}

std::string AuthenticationLayerBase::Option(std::string_view name, std::string_view value)
{
    std::string option = " --";
    option += name;
    option += " \"";
    option += value;
    option += '"';
    return option;
}

}  // namespace sl
