#include "configuration/PrivateSettingsCipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FullLog.h"

namespace hx::configuration {

namespace {

constexpr size_t kSaltLength = 16;
constexpr size_t kIvLength = 8;
constexpr size_t kKeyLength = 24;
constexpr int kKeyRounds = 8;
constexpr char kEncryptedMark = '~';

using Bytes = std::vector<unsigned char>;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct EncodeContextFree {
    void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};
using EncodeContext = std::unique_ptr<EVP_ENCODE_CTX, EncodeContextFree>;

bool DeriveKey(const std::string& password, const unsigned char* salt, unsigned char* key, unsigned char* iv)
{
    return EVP_BytesToKey(EVP_des_ede3_cbc(), EVP_sha256(), salt,
                          reinterpret_cast<const unsigned char*>(password.data()), static_cast<int>(password.size()),
                          kKeyRounds, key, iv) == static_cast<int>(kKeyLength);
}

// Runs the cipher over input and appends the result to out.
bool RunCipher(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* input,
               size_t length, Bytes& out)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex(context.get(), EVP_des_ede3_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) {
        return false;
    }
    const size_t start = out.size();
    out.resize(start + length + kIvLength);
    int written = 0;
    if (length > 0 && EVP_CipherUpdate(context.get(), out.data() + start, &written, input,
                                       static_cast<int>(length)) != 1) {
        return false;
    }
    int last = 0;
    if (EVP_CipherFinal_ex(context.get(), out.data() + start + written, &last) != 1) {
        return false;
    }
    out.resize(start + static_cast<size_t>(written) + static_cast<size_t>(last));
    return true;
}

// Base64 in lines of 64 characters, each ended by a line feed.
std::string EncodeLines(const Bytes& record)
{
    EncodeContext context(EVP_ENCODE_CTX_new());
    if (!context) {
        return std::string();
    }
    std::string text(record.size() * 2 + 80, '\0');
    auto* out = reinterpret_cast<unsigned char*>(text.data());
    int written = 0;
    EVP_EncodeInit(context.get());
    if (EVP_EncodeUpdate(context.get(), out, &written, record.data(), static_cast<int>(record.size())) != 1) {
        return std::string();
    }
    int last = 0;
    EVP_EncodeFinal(context.get(), out + written, &last);
    text.resize(static_cast<size_t>(written + last));
    return text;
}

bool DecodeLines(const std::string& text, Bytes& record)
{
    EncodeContext context(EVP_ENCODE_CTX_new());
    if (!context) {
        return false;
    }
    record.assign(text.size() / 4 * 3 + 3, 0);
    int written = 0;
    EVP_DecodeInit(context.get());
    if (EVP_DecodeUpdate(context.get(), record.data(), &written, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0) {
        return false;
    }
    int last = 0;
    if (EVP_DecodeFinal(context.get(), record.data() + written, &last) != 1) {
        return false;
    }
    record.resize(static_cast<size_t>(written + last));
    return true;
}

}  // namespace

const char* const PrivateSettingsCipher::kDefaultPassPhrasePrefix =
    "r2PPvTj1jDzZmxJRa75F+M9Bb1XsTKE3r/anGRhAjNVC7iRk1lJaHJeCh6fSd+B+DcudZwUDmgN5z0na4KmFQg_";

bool PrivateSettingsCipher::EvpDoStringCrypto(bool encrypt, const std::string& name, const std::string& input,
                                              std::string& output) const
{
    return encrypt ? Encrypt(name, input, output) : Decrypt(name, input, output);
}

bool PrivateSettingsCipher::Encrypt(const std::string& name, const std::string& input, std::string& output) const
{
    const size_t length = std::strlen(input.c_str());
    Bytes record(kSaltLength + kIvLength);
    unsigned char key[kKeyLength];
    if (RAND_bytes(record.data(), static_cast<int>(kSaltLength)) != 1 ||
        !DeriveKey(mPassPhrasePrefix + name, record.data(), key, record.data() + kSaltLength) ||
        !RunCipher(true, key, record.data() + kSaltLength, reinterpret_cast<const unsigned char*>(input.data()),
                   length, record)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "cannot encrypt the value of " << name;
        return false;
    }
    const std::string text = EncodeLines(record);
    if (text.empty()) {
        return false;
    }
    output = kEncryptedMark + text;
    return true;
}

bool PrivateSettingsCipher::Decrypt(const std::string& name, const std::string& input, std::string& output) const
{
    if (input.empty() || input[0] != kEncryptedMark) {
        output = input;
        return true;
    }
    Bytes record;
    unsigned char key[kKeyLength];
    unsigned char derivedIv[kIvLength];
    Bytes plain;
    if (!DecodeLines(input.substr(1), record) || record.size() < kSaltLength + kIvLength ||
        !DeriveKey(mPassPhrasePrefix + name, record.data(), key, derivedIv) ||
        !RunCipher(false, key, record.data() + kSaltLength, record.data() + kSaltLength + kIvLength,
                   record.size() - kSaltLength - kIvLength, plain)) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "the stored value of " << name << " does not decrypt";
        return false;
    }
    output.assign(plain.begin(), plain.end());
    return true;
}

std::string PrivateSettingsCipher::EncryptInt(const std::string& name, int32_t value) const
{
    return EncryptString(name, std::to_string(value));
}

std::string PrivateSettingsCipher::EncryptString(const std::string& name, const std::string& text) const
{
    std::string encrypted;
    return Encrypt(name, text, encrypted) ? encrypted : std::string();
}

bool PrivateSettingsCipher::DecryptString(const std::string& name, const std::string& text, std::string& plain) const
{
    return Decrypt(name, text, plain);
}

bool PrivateSettingsCipher::DecryptInt(const std::string& name, const std::string& text, int32_t& value) const
{
    std::string plain;
    if (!Decrypt(name, text, plain)) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(plain.c_str(), &end, 10);
    if (end == plain.c_str() || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "the stored value of " << name << " is no number";
        return false;
    }
    value = static_cast<int32_t>(number);
    return true;
}

}  // namespace hx::configuration
