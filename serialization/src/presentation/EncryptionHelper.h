#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ErrorID.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace sl {

// Blowfish in CBC mode with a 16-byte session key, one chain per direction.
// Each message is encrypted whole with standard padding; the chain goes on
// from the message's last cipher block, so the peer's decryption of the
// messages in the same order continues it. One thread at a time.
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

    // out = the message encrypted, (length & ~7) + 8 bytes.
    bool encryptUpdate_cbc(std::vector<unsigned char>& out, const unsigned char* in, size_t length);
    // out = the message decrypted, outLength its size. False for input that
    // is not whole blocks, with the chain unchanged, or whose padding is bad:
    // the chain then still goes on from the message's last block, as the
    // writer's did.
    bool decryptUpdate_cbc(std::vector<unsigned char>& out, const unsigned char* in, size_t length,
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
    bool Init(EVP_CIPHER_CTX* context, const unsigned char* iv, size_t length, bool encrypt);
    // The next message's chain from iv, on the key the context has.
    static bool Rechain(EVP_CIPHER_CTX* context, const unsigned char* iv, bool encrypt);

    EVP_CIPHER_CTX* mEncrypt;
    EVP_CIPHER_CTX* mDecrypt;
    std::vector<unsigned char> mKey;
};

}  // namespace sl
