#include "presentation/EncryptionHelper.h"

#include <openssl/blowfish.h>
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

// Blowfish's key schedule, as OpenSSL makes it; its block functions are not
// used.
void ScheduleKey(BF_KEY& schedule, const std::vector<unsigned char>& key)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
#pragma GCC diagnostic pop
}

uint32_t LoadBig(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}

void StoreBig(uint32_t value, unsigned char* at)
{
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

// Decrypts k blocks whose decryptions do not depend on each other, their
// rounds interleaved: out = D(in) xor the block before each.
template <size_t k>
void DecryptBlocks(const BF_KEY& key, const unsigned char* in, const unsigned char* before, unsigned char* out)
{
    const BF_LONG* p = key.P;
    const BF_LONG* s = key.S;
    const auto f = [s](uint32_t x) {
        return ((s[x >> 24] + s[0x100 + ((x >> 16) & 0xFF)]) ^ s[0x200 + ((x >> 8) & 0xFF)]) + s[0x300 + (x & 0xFF)];
    };
    uint32_t l[k];
    uint32_t r[k];
    for (size_t j = 0; j < k; ++j) {
        l[j] = LoadBig(in + 8 * j) ^ p[BF_ROUNDS + 1];
        r[j] = LoadBig(in + 8 * j + 4);
    }
    for (int round = BF_ROUNDS; round >= 2; round -= 2) {
        for (size_t j = 0; j < k; ++j) {
            r[j] ^= p[round] ^ f(l[j]);
        }
        for (size_t j = 0; j < k; ++j) {
            l[j] ^= p[round - 1] ^ f(r[j]);
        }
    }
    for (size_t j = 0; j < k; ++j) {
        const unsigned char* chain = j == 0 ? before : in + 8 * (j - 1);
        StoreBig((r[j] ^ p[0]) ^ LoadBig(chain), out + 8 * j);
        StoreBig(l[j] ^ LoadBig(chain + 4), out + 8 * j + 4);
    }
}

}  // namespace encryption_helper

using namespace encryption_helper;

// The decrypting chain: the key schedule and the last cipher block.
struct EncryptionHelper::Decryption {
    ~Decryption() { OPENSSL_cleanse(&schedule, sizeof(schedule)); }

    BF_KEY schedule{};
    unsigned char chain[kBlockBytes] = {};
    bool ready = false;

    // Whole blocks of in, decrypted into out, the chain going on.
    void Blocks(const unsigned char* in, size_t blocks, unsigned char* out)
    {
        constexpr size_t kAtOnce = 4;
        size_t done = 0;
        for (; done + kAtOnce <= blocks; done += kAtOnce) {
            DecryptBlocks<kAtOnce>(schedule, in + 8 * done, done == 0 ? chain : in + 8 * done - 8, out + 8 * done);
        }
        for (; done < blocks; ++done) {
            DecryptBlocks<1>(schedule, in + 8 * done, done == 0 ? chain : in + 8 * done - 8, out + 8 * done);
        }
        if (blocks != 0) {
            std::copy(in + 8 * blocks - 8, in + 8 * blocks, chain);
        }
    }
};

EncryptionHelper::EncryptionHelper() : mEncrypt(EVP_CIPHER_CTX_new()), mDecrypt(std::make_unique<Decryption>()) {}

EncryptionHelper::~EncryptionHelper()
{
    EVP_CIPHER_CTX_free(mEncrypt);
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

bool EncryptionHelper::HasChainMaterial(const unsigned char* iv, size_t length) const
{
    if (mKey.size() != kKeyBytes || !iv || length < kBlockBytes || !Blowfish()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a cipher chain needs the key and an iv of " << kBlockBytes
                                  << " bytes";
        return false;
    }
    return true;
}

bool EncryptionHelper::Init(EVP_CIPHER_CTX* context, const unsigned char* iv, size_t length, bool encrypt)
{
    if (!HasChainMaterial(iv, length) || !context) {
        return false;
    }
    // The key length is set before the key: Blowfish's own default is 16,
    // but said here so that no other length is ever taken.
    return EVP_CipherInit_ex2(context, Blowfish(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_key_length(context, static_cast<int>(kKeyBytes)) == 1 &&
           EVP_CipherInit_ex2(context, nullptr, mKey.data(), iv, encrypt ? 1 : 0, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(context, 0) == 1;
}

bool EncryptionHelper::initCipherEncrypt_cbc(const unsigned char* iv, size_t length)
{
    return Init(mEncrypt, iv, length, true);
}

bool EncryptionHelper::initCipherDecrypt_cbc(const unsigned char* iv, size_t length)
{
    if (!HasChainMaterial(iv, length)) {
        return false;
    }
    ScheduleKey(mDecrypt->schedule, mKey);
    std::copy(iv, iv + kBlockBytes, mDecrypt->chain);
    mDecrypt->ready = true;
    return true;
}

bool EncryptionHelper::encryptUpdate_cbc(std::vector<unsigned char>& out, const unsigned char* in, size_t length)
{
    if (length > static_cast<size_t>(INT_MAX) - kBlockBytes || (length > 0 && !in)) {
        return false;
    }
    out.resize(EncryptedSize(length));
    const iovec message{const_cast<unsigned char*>(in), length};
    return encryptSegments(&message, 1, length, out.data());
}

bool EncryptionHelper::encryptSegments(const iovec* segments, size_t count, size_t length, unsigned char* out)
{
    if (length > static_cast<size_t>(INT_MAX) - kBlockBytes) {
        return false;
    }
    size_t taken = 0;
    unsigned char* at = out;
    // Standard padding: 1 to 8 bytes, each holding their count.
    const auto padding = static_cast<unsigned char>(kBlockBytes - length % kBlockBytes);
    unsigned char pad[kBlockBytes];
    std::fill(pad, pad + padding, padding);
    bool good = true;
    for (size_t i = 0; i <= count && good; ++i) {
        const unsigned char* piece = i < count ? static_cast<const unsigned char*>(segments[i].iov_base) : pad;
        const size_t size = i < count ? std::min(segments[i].iov_len, length - taken) : padding;
        if (size == 0) {
            continue;
        }
        int written = 0;
        good = piece && EVP_EncryptUpdate(mEncrypt, at, &written, piece, static_cast<int>(size)) == 1;
        at += written;
        taken += i < count ? size : 0;
    }
    if (!good || taken != length || static_cast<size_t>(at - out) != EncryptedSize(length)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "encrypting has failed";
        return false;
    }
    return true;
}

bool EncryptionHelper::decryptUpdate_cbc(std::vector<unsigned char>& out, const unsigned char* in, size_t length,
                                         size_t& outLength)
{
    outLength = 0;
    if (!in) {
        return false;
    }
    std::vector<unsigned char> plain(length);
    const iovec message{const_cast<unsigned char*>(in), length};
    if (!decryptSegments(&message, 1, length, plain.data(), outLength)) {
        return false;
    }
    plain.resize(outLength);
    out = std::move(plain);
    return true;
}

bool EncryptionHelper::decryptSegments(const iovec* segments, size_t count, size_t length, unsigned char* out,
                                       size_t& outLength)
{
    outLength = 0;
    if (length == 0 || length % kBlockBytes != 0 || length > static_cast<size_t>(INT_MAX) || !mDecrypt->ready) {
        return false;
    }
    // Blocks lying whole in a segment are decrypted in place; one that
    // spans segments is put together first.
    unsigned char spanning[kBlockBytes];
    size_t held = 0;
    size_t taken = 0;
    unsigned char* at = out;
    for (size_t i = 0; i < count && taken < length; ++i) {
        const auto* piece = static_cast<const unsigned char*>(segments[i].iov_base);
        size_t size = std::min(segments[i].iov_len, length - taken);
        if (size != 0 && !piece) {
            return false;
        }
        taken += size;
        if (held != 0) {
            const size_t fill = std::min(kBlockBytes - held, size);
            std::copy(piece, piece + fill, spanning + held);
            held += fill;
            piece += fill;
            size -= fill;
            if (held < kBlockBytes) {
                continue;
            }
            mDecrypt->Blocks(spanning, 1, at);
            at += kBlockBytes;
            held = 0;
        }
        const size_t blocks = size / kBlockBytes;
        mDecrypt->Blocks(piece, blocks, at);
        at += blocks * kBlockBytes;
        held = size - blocks * kBlockBytes;
        std::copy(piece + blocks * kBlockBytes, piece + size, spanning);
    }
    if (taken != length || held != 0) {
        return false;
    }
    // The chain has gone on from the message's last block either way.
    const unsigned char padding = out[length - 1];
    if (padding == 0 || padding > kBlockBytes ||
        !std::all_of(out + length - padding, out + length, [padding](unsigned char byte) { return byte == padding; })) {
        return false;
    }
    outLength = length - padding;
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
