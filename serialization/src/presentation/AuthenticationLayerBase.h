#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ErrorID.h"

namespace sl {

class CONNECTION_SETTINGS;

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

    // The states of the handshake past the hellos (docs/handshake.md);
    // above 26 the handshake is over and reads no more.
    enum HandshakeStep : int32_t {
        ADVISOR_AWAITS_ANSWER_BLOCK = 2,
        ADVISOR_AWAITS_ANSWER = 3,
        CLIENT_AWAITS_ANSWER_BLOCK = 13,
        CLIENT_AWAITS_ANSWER = 14,
        SERVER_AWAITS_HELLO_END = 19,
        SERVER_AWAITS_KEY_RECORD = 20,
        SERVER_AWAITS_LOGIN_BLOCK = 21,
        SERVER_AWAITS_LOGIN = 22,
        SERVER_AWAITS_PASSWORD_BLOCK = 23,
        SERVER_AWAITS_PASSWORD = 24,
        SERVER_CLOSES_AFTER_WRITE = 25,
        // Client and advisor: the user is asked for the session password;
        // the read of the server's next length block waits meanwhile.
        AWAITS_USERS_PASSWORD = 26,
        HANDSHAKE_DONE = 27,
    };
    static constexpr size_t kSessionKeyBytes = 16;
    static constexpr size_t kIvBytes = 8;
    static constexpr int kMaxPasswordFailures = 2;

    // Exactly 8 ASCII decimal digits.
    static bool IsSessionId(const std::string& id);
    // n bytes from the system's generator; false, with a log line, when it fails.
    static bool RandomBytes(std::vector<unsigned char>& bytes, size_t n);
    // record = the 8 characters of the server-form id, then key and iv
    // sealed to the RSA key that the server list pins for the settings'
    // server_id. sl_NoServerPubKey, logged, when no usable key is pinned.
    static hx::ErrorID BuildKeyRecord(const CONNECTION_SETTINGS& settings, const std::string& serverFormId,
                                      const std::vector<unsigned char>& key, const std::vector<unsigned char>& iv,
                                      std::vector<unsigned char>& record);
    // The record's size for the server role's own private key; 0 when the
    // settings hold no usable one.
    static size_t KeyRecordBytes(const CONNECTION_SETTINGS& settings);
    // The server role's reading of a key record of KeyRecordBytes bytes:
    // the requested id (8 digits) and the key and iv it seals.
    static hx::ErrorID ReadKeyRecord(const CONNECTION_SETTINGS& settings, const std::vector<unsigned char>& record,
                                     std::string& serverFormId, std::vector<unsigned char>& key,
                                     std::vector<unsigned char>& iv);
    // " --name \"value\"", the form of one option in a property string.
    static std::string Option(std::string_view name, std::string_view value);
};

}  // namespace sl
