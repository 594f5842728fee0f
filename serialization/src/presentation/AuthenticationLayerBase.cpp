#include "presentation/AuthenticationLayerBase.h"

#include <array>
#include <cstdio>
#include <string>

#include "Crc16.h"
#include "FullLog.h"
#include "log/LogManipulators.h"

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

}  // namespace sl
