#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ErrorID.h"

namespace sl {

// One handshake message after the hellos, as the authentication layer sends
// it encrypted: a verb line, then one line per field, "name value", each
// line ended by LF. Values are printable ASCII without '"' and '\', so they
// go into property strings without changing what those strings say.
struct HandshakeMessage {
    std::string verb;
    std::vector<std::pair<std::string, std::string>> fields;

    // The value of the first field of that name, or null.
    const std::string* Find(std::string_view name) const;
    void Add(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }
};

// The forms of the handshake that are not the hellos: message text, hex
// texts of key material and the session key sealed to the server's RSA key.
// No state; any thread.
class HandshakeRecords {
public:
    static constexpr size_t kMaxMessageBytes = 4096;
    static constexpr size_t kMaxFields = 32;
    static constexpr size_t kMaxNameBytes = 32;

    // Bytes a sender's value may not carry become '?'.
    static std::string Format(const HandshakeMessage& message);
    // sl_DataContentError with one log line for anything but the form above
    // (at most kMaxMessageBytes, kMaxFields fields, names of ASCII letters);
    // message is left as it was then.
    static hx::ErrorID Parse(const unsigned char* data, size_t size, HandshakeMessage& message);

    // Two upper-case hexadecimal digits a byte.
    static std::string Hex(const std::vector<unsigned char>& bytes);
    // False, bytes unchanged, unless text is pairs of hexadecimal digits.
    static bool FromHex(std::string_view text, std::vector<unsigned char>& bytes);

    // The size of a sealed record for this RSA public key (DER
    // SubjectPublicKeyInfo), or of the private key's (DER); 0 when the
    // bytes hold no RSA key.
    static size_t SealedBytes(const unsigned char* publicKey, size_t length);
    static size_t SealedBytesOfPrivateKey(const std::vector<unsigned char>& privateKey);
    // RSA-OAEP with SHA-256: only the holder of the private key reads secret.
    static bool Seal(const unsigned char* publicKey, size_t length, const std::vector<unsigned char>& secret,
                     std::vector<unsigned char>& sealed);
    static bool Open(const std::vector<unsigned char>& privateKey, const unsigned char* sealed, size_t length,
                     std::vector<unsigned char>& secret);
};

}  // namespace sl
