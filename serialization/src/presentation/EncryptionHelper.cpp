#include "presentation/EncryptionHelper.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>

#include "FullLog.h"

namespace sl {

namespace encryption_helper {

// Blowfish lives in OpenSSL's legacy provider; loading a provider by hand
// stops the default one from loading itself, so both are loaded, once.
EVP_CIPHER* Blowfish()
{
    static EVP_CIPHER* cipher = [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        EVP_CIPHER* found = EVP_CIPHER_fetch(nullptr, "BF-CBC", nullptr);
        if (!found) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "Blowfish-CBC is not available (OpenSSL's legacy provider)";
        }
        return found;
    }();
    return cipher;
}

constexpr char kPasswordAlphabet[] = "ABCDEFGHJKLMNOPRSTUVWXYZ23456789";
constexpr unsigned kAlphabetSize = sizeof(kPasswordAlphabet) - 1;

}  // namespace encryption_helper

using namespace encryption_helper;

EncryptionHelper::EncryptionHelper() : mEncrypt(EVP_CIPHER_CTX_new()), mDecrypt(EVP_CIPHER_CTX_new()) {}

EncryptionHelper::~EncryptionHelper()
{
    EVP_CIPHER_CTX_free(mEncrypt);
    EVP_CIPHER_CTX_free(mDecrypt);
    std::fill(mKey.begin(), mKey.end(), 0);
}

bool EncryptionHelper::setKey(const unsigned char* key, int length)
{
    if (!key || length != static_cast<int>(kKeyBytes) || !Blowfish()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a session key of " << length << " bytes is refused";
        return false;
    }
    std::fill(mKey.begin(), mKey.end(), 0);
    mKey.assign(key, key + length);
    return true;
}

bool EncryptionHelper::Init(EVP_CIPHER_CTX* context, const unsigned char* iv, size_t length, bool encrypt)
{
    if (mKey.size() != kKeyBytes || !iv || length < kBlockBytes || !context) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a cipher chain needs the key and an iv of " << kBlockBytes
                                  << " bytes";
        return false;
    }
    // The key length is set before the key: Blowfish's own default is 16,
    // but said here so that no other length is ever taken.
    return EVP_CipherInit_ex2(context, Blowfish(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(kKeyBytes)) == 1 &&
           EVP_CipherInit_ex2(context, nullptr, mKey.data(), iv, encrypt ? 1 : 0, nullptr) == 1;
}

bool EncryptionHelper::Rechain(EVP_CIPHER_CTX* context, const unsigned char* iv, bool encrypt)
{
    // Without a key the context keeps its key schedule, which costs Blowfish
    // as much as encrypting four kilobytes: only the chain block is new.
    return EVP_CipherInit_ex2(context, nullptr, nullptr, iv, encrypt ? 1 : 0, nullptr) == 1;
}

bool EncryptionHelper::initCipherEncrypt_cbc(const unsigned char* iv, size_t length)
{
    return Init(mEncrypt, iv, length, true);
}

bool EncryptionHelper::initCipherDecrypt_cbc(const unsigned char* iv, size_t length)
{
    return Init(mDecrypt, iv, length, false);
}

bool EncryptionHelper::encryptUpdate_cbc(std::vector<unsigned char>& out, const unsigned char* in, size_t length)
{
    if (length > static_cast<size_t>(INT_MAX) - kBlockBytes || (length > 0 && !in)) {
        return false;
    }
    out.resize((length & ~(kBlockBytes - 1)) + kBlockBytes);
    int written = 0;
    int last = 0;
    if (EVP_EncryptUpdate(mEncrypt, out.data(), &written, in, static_cast<int>(length)) != 1 ||
        EVP_EncryptFinal_ex(mEncrypt, out.data() + written, &last) != 1 ||
        static_cast<size_t>(written + last) != out.size()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "encrypting has failed";
        return false;
    }
    return Rechain(mEncrypt, out.data() + out.size() - kBlockBytes, true);
}

bool EncryptionHelper::decryptUpdate_cbc(std::vector<unsigned char>& out, const unsigned char* in, size_t length,
                                         size_t& outLength)
{
    outLength = 0;
    if (length == 0 || length % kBlockBytes != 0 || length > static_cast<size_t>(INT_MAX) || !in) {
        return false;
    }
    std::vector<unsigned char> plain(length + kBlockBytes);
    int written = 0;
    int last = 0;
    const bool good = EVP_DecryptUpdate(mDecrypt, plain.data(), &written, in, static_cast<int>(length)) == 1 &&
                      EVP_DecryptFinal_ex(mDecrypt, plain.data() + written, &last) == 1;
    // The chain goes on from this message's last block either way.
    const unsigned char* next = in + length - kBlockBytes;
    if (!Rechain(mDecrypt, next, false) || !good) {
        return false;
    }
    plain.resize(static_cast<size_t>(written + last));
    out = std::move(plain);
    outLength = out.size();
    return true;
}

void EncryptionHelper::generatePassword(std::vector<char>& password, unsigned short length)
{
    password.resize(length);
    // Bytes at or above the largest multiple of the alphabet's size would
    // favour its first characters: they are drawn again.
    constexpr unsigned kFair = 256 - 256 % kAlphabetSize;
    for (char& character : password) {
        unsigned value = 0;
        do {
            unsigned char byte = 0;
            if (RAND_bytes(&byte, 1) != 1) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "no random bytes for a password";
                password.clear();
                return;
            }
            value = byte;
        } while (value >= kFair);
        character = kPasswordAlphabet[value % kAlphabetSize];
    }
}

std::string EncryptionHelper::normalizePassword(const std::string& password)
{
    std::string normal;
    normal.reserve(password.size());
    for (const char character : password) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n') {
            continue;
        }
        normal.push_back(byte < 0x80 ? static_cast<char>(std::toupper(byte)) : character);
    }
    return normal;
}

bool EncryptionHelper::derive_pkcs5_key(const std::string& password, const std::vector<unsigned char>& salt,
                                        std::vector<unsigned char>& key, int iterations)
{
    key.assign(kKeyBytes, 0);
    if (salt.empty() || iterations < 1 || password.size() > static_cast<size_t>(INT_MAX) ||
        salt.size() > static_cast<size_t>(INT_MAX) ||
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(key.size()),
                          key.data()) != 1) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no key is derived from the password (salt of " << salt.size()
                                  << " bytes)";
        key.clear();
        return false;
    }
    return true;
}

}  // namespace sl
