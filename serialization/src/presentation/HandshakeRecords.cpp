#include "presentation/HandshakeRecords.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "FullLog.h"

namespace sl {

namespace handshake_records {

bool IsValueByte(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x7E && byte != '"' && byte != '\\';
}

bool IsName(std::string_view name)
{
    if (name.empty() || name.size() > HandshakeRecords::kMaxNameBytes) {
        return false;
    }
    for (const char character : name) {
        if (!((character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z'))) {
            return false;
        }
    }
    return true;
}

int HexDigit(char character)
{
    if (character >= '0' && character <= '9') {
        return character - '0';
    }
    if (character >= 'a' && character <= 'f') {
        return character - 'a' + 10;
    }
    if (character >= 'A' && character <= 'F') {
        return character - 'A' + 10;
    }
    return -1;
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyFree>;

Key RsaKey(EVP_PKEY* key)
{
    Key held(key);
    if (!held || EVP_PKEY_base_id(held.get()) != EVP_PKEY_RSA) {
        return Key();
    }
    return held;
}

Key PublicKey(const unsigned char* der, size_t length)
{
    if (!der || length == 0 || length > 65536) {
        return Key();
    }
    const unsigned char* at = der;
    return RsaKey(d2i_PUBKEY(nullptr, &at, static_cast<long>(length)));
}

Key PrivateKey(const std::vector<unsigned char>& der)
{
    if (der.empty() || der.size() > 65536) {
        return Key();
    }
    const unsigned char* at = der.data();
    return RsaKey(d2i_AutoPrivateKey(nullptr, &at, static_cast<long>(der.size())));
}

bool UseOaep(EVP_PKEY_CTX* context)
{
    return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha256()) > 0 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha256()) > 0;
}

}  // namespace handshake_records

using namespace handshake_records;

const std::string* HandshakeMessage::Find(std::string_view name) const
{
    for (const auto& field : fields) {
        if (field.first == name) {
            return &field.second;
        }
    }
    return nullptr;
}

std::string HandshakeRecords::Format(const HandshakeMessage& message)
{
    std::string text = message.verb + "\n";
    for (const auto& [name, value] : message.fields) {
        text += name;
        text += ' ';
        for (const char character : value) {
            text += IsValueByte(static_cast<unsigned char>(character)) ? character : '?';
        }
        text += '\n';
    }
    return text;
}

hx::ErrorID HandshakeRecords::Parse(const unsigned char* data, size_t size, HandshakeMessage& message)
{
    const auto refuse = [](const char* why) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a handshake message is refused: " << why;
        return hx::sl_DataContentError;
    };
    if (!data || size == 0 || size > kMaxMessageBytes || data[size - 1] != '\n') {
        return refuse("no text of whole lines");
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HandshakeMessage parsed;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line.empty() || line.size() > kMaxNameBytes) {
                return refuse("bad verb");
            }
            for (const char character : line) {
                if (!((character >= 'a' && character <= 'z') || (character >= '0' && character <= '9'))) {
                    return refuse("bad verb");
                }
            }
            parsed.verb = line;
            first = false;
            continue;
        }
        const size_t space = line.find(' ');
        if (space == std::string_view::npos || !IsName(line.substr(0, space))) {
            return refuse("bad field name");
        }
        const std::string_view value = line.substr(space + 1);
        for (const char character : value) {
            if (!IsValueByte(static_cast<unsigned char>(character))) {
                return refuse("bad field value");
            }
        }
        if (parsed.fields.size() == kMaxFields) {
            return refuse("too many fields");
        }
        parsed.Add(std::string(line.substr(0, space)), std::string(value));
    }
    message = std::move(parsed);
    return hx::NoError;
}

std::string HandshakeRecords::Hex(const std::vector<unsigned char>& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool HandshakeRecords::FromHex(std::string_view text, std::vector<unsigned char>& bytes)
{
    if (text.size() % 2 != 0) {
        return false;
    }
    std::vector<unsigned char> decoded(text.size() / 2);
    for (size_t i = 0; i < decoded.size(); ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        decoded[i] = static_cast<unsigned char>(high << 4 | low);
    }
    bytes = std::move(decoded);
    return true;
}

size_t HandshakeRecords::SealedBytes(const unsigned char* publicKey, size_t length)
{
    const Key key = PublicKey(publicKey, length);
    return key ? static_cast<size_t>(EVP_PKEY_get_size(key.get())) : 0;
}

size_t HandshakeRecords::SealedBytesOfPrivateKey(const std::vector<unsigned char>& privateKey)
{
    const Key key = PrivateKey(privateKey);
    return key ? static_cast<size_t>(EVP_PKEY_get_size(key.get())) : 0;
}

bool HandshakeRecords::Seal(const unsigned char* publicKey, size_t length, const std::vector<unsigned char>& secret,
                            std::vector<unsigned char>& sealed)
{
    const Key key = PublicKey(publicKey, length);
    const KeyContext context(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    size_t size = 0;
    if (!context || EVP_PKEY_encrypt_init(context.get()) <= 0 || !UseOaep(context.get()) ||
        EVP_PKEY_encrypt(context.get(), nullptr, &size, secret.data(), secret.size()) <= 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the server's public key cannot seal the session key";
        return false;
    }
    sealed.resize(size);
    if (EVP_PKEY_encrypt(context.get(), sealed.data(), &size, secret.data(), secret.size()) <= 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "sealing the session key has failed";
        return false;
    }
    sealed.resize(size);
    return true;
}

bool HandshakeRecords::Open(const std::vector<unsigned char>& privateKey, const unsigned char* sealed, size_t length,
                            std::vector<unsigned char>& secret)
{
    const Key key = PrivateKey(privateKey);
    const KeyContext context(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    size_t size = 0;
    if (!context || !sealed || EVP_PKEY_decrypt_init(context.get()) <= 0 || !UseOaep(context.get()) ||
        EVP_PKEY_decrypt(context.get(), nullptr, &size, sealed, length) <= 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no private key opens the session key";
        return false;
    }
    std::vector<unsigned char> opened(size);
    if (EVP_PKEY_decrypt(context.get(), opened.data(), &size, sealed, length) <= 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a sealed session key does not open";
        return false;
    }
    opened.resize(size);
    secret = std::move(opened);
    return true;
}

}  // namespace sl
