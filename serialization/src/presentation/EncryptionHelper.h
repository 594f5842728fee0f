#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ErrorID.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace sl {

// Blowfish in CBC mode with a 16-byte session key, one chain per direction.
// Each message is encrypted whole with standard padding; the chain goes on
// from the message's last cipher block, so the peer's decryption of the
// messages in the same order continues it. A message may come in pieces
// (segments), which are read in place. Encryption is OpenSSL's; decryption,
// whose blocks do not depend on each other, runs here over OpenSSL's key
// schedule, several blocks at once. One thread at a time.
class EncryptionHelper {
public:
    static constexpr size_t kKeyBytes = 16;
    static constexpr size_t kBlockBytes = 8;

    EncryptionHelper();
    ~EncryptionHelper();
    EncryptionHelper(const EncryptionHelper&) = delete;
    EncryptionHelper& operator=(const EncryptionHelper&) = delete;

    // False, with a log line, for a key of another length or when the cipher
    // is not available; the key is not kept then.
    bool setKey(const unsigned char* key, int length);
    // Start a chain from the 8-byte iv; false without a key or with a shorter iv.
    bool initCipherEncrypt_cbc(const unsigned char* iv, size_t length);
    bool initCipherDecrypt_cbc(const unsigned char* iv, size_t length);

    // The size of a message of length bytes encrypted.
    static size_t EncryptedSize(size_t length) { return (length & ~(kBlockBytes - 1)) + kBlockBytes; }

    // out = the message encrypted, (length & ~7) + 8 bytes.
    bool encryptUpdate_cbc(std::vector<unsigned char>& out, const unsigned char* in, size_t length);
    // The message of the segments, length bytes in all, encrypted into out,
    // which has room for EncryptedSize(length) bytes.
    bool encryptSegments(const iovec* segments, size_t count, size_t length, unsigned char* out);
    // out = the message decrypted, outLength its size. False for input that
    // is not whole blocks, with the chain unchanged, or whose padding is bad:
    // the chain then still goes on from the message's last block, as the
    // writer's did.
    bool decryptUpdate_cbc(std::vector<unsigned char>& out, const unsigned char* in, size_t length,
                           size_t& outLength);
    // The same for an encrypted message in segments, length bytes in all,
    // decrypted into out, which has room for length bytes.
    bool decryptSegments(const iovec* segments, size_t count, size_t length, unsigned char* out,
                         size_t& outLength);

    // length characters of "ABCDEFGHJKLMNOPRSTUVWXYZ23456789", each drawn
    // uniformly from random bytes of the system's generator; empty, with a
    // log line, when the generator fails.
    static void generatePassword(std::vector<char>& password, unsigned short length);

    // The session password as typed, in the form the key is derived from:
    // blanks (space, tab, line ends) removed and ASCII letters upper-cased,
    // so that "abcd efgh" and "ABCDEFGH" give the same key. Other bytes stay.
    static std::string normalizePassword(const std::string& password);

    // The password-derived device key: PBKDF2 with HMAC-SHA-256 over the
    // normalised password and the session's salt, kPbkdf2Iterations rounds,
    // kKeyBytes of output. False, with a log line and key empty, when the
    // salt is empty or the derivation fails.
    static constexpr int kPbkdf2Iterations = 100000;
    static bool derive_pkcs5_key(const std::string& password, const std::vector<unsigned char>& salt,
                                 std::vector<unsigned char>& key, int iterations = kPbkdf2Iterations);

private:
    // Padding is added and taken off here, so that a context's chain simply
    // goes on from message to message.
    bool Init(EVP_CIPHER_CTX* context, const unsigned char* iv, size_t length, bool encrypt);
    bool HasChainMaterial(const unsigned char* iv, size_t length) const;

    struct Decryption;

    EVP_CIPHER_CTX* mEncrypt;
    std::unique_ptr<Decryption> mDecrypt;
    std::vector<unsigned char> mKey;
};

}  // namespace sl
