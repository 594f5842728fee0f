#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ErrorID.h"

namespace sl {

// What every authentication layer shares without state: the length block
// that precedes each encrypted handshake message, the mapping between a
// session id and the form the server uses, and the server's failure
// reasons. Any thread; no lock.
class AuthenticationLayerBase {
public:
    static constexpr size_t kLengthBlockBytes = 6;
    static constexpr size_t kSessionIdDigits = 8;

    // block = [padded length L, LE32][complemented CRC-16 of those 4 bytes
    // from 0xFFFF, LE16], where L is n rounded up past the next multiple of
    // 8 (1 to 8 bytes more), or 0 for n = 0.
    static void buildLengthBlock(std::vector<unsigned char>& block, unsigned int n);
    // The length a message of n bytes has once the cipher padded it.
    static uint32_t PaddedLength(uint32_t n);

    // Pair by pair (digits a, b): a stays, b becomes b - a, respectively
    // a + b, modulo 10. The first 8 characters are used; a text that does
    // not begin with 8 ASCII digits gives "" and a log line.
    static std::string mapSessionIDToServerID(const std::string& sessionId);
    static std::string mapServerIDToSessionID(const std::string& serverId);

    // The error code of a failure reason the server sent, logged; 0 for
    // reason 0; sl_ConnectionRefused for a reason it does not know.
    static hx::ErrorID getErrorByReason(int reason);

    // The first message of each role and the handshake state it leads to:
    // "advisor_hello" "00005" and a zero byte (19 bytes, state 1),
    // "client_hello_" "00005" (18 bytes, state 12), "server_hello_" (13
    // bytes, state 18).
    enum HandshakeState : int32_t {
        NO_HANDSHAKE = 0,
        AFTER_ADVISOR_HELLO = 1,
        AFTER_CLIENT_HELLO = 12,
        AFTER_SERVER_HELLO = 18,
    };
    static constexpr int kProtocolVersion = 5;
    static std::vector<unsigned char> AdvisorHello();
    static std::vector<unsigned char> ClientHello();
    static std::vector<unsigned char> ServerHello();
};

}  // namespace sl
