#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace hx::configuration {

// Encrypts the values of private settings for the stored preferences: "~"
// and the base64 lines of salt (16 bytes), initialisation vector (8 bytes)
// and the 3DES-EDE-CBC cipher text. Key and vector come from
// EVP_BytesToKey (SHA-256, 8 rounds) over the pass-phrase prefix followed by
// the stored name, so a value only decrypts under the name it was stored
// with. Values are never logged. Stateless apart from the prefix; any thread.
class PrivateSettingsCipher {
public:
    // The prefix every installation uses unless its deployment sets another.
    static const char* const kDefaultPassPhrasePrefix;

    explicit PrivateSettingsCipher(std::string passPhrasePrefix = kDefaultPassPhrasePrefix)
        : mPassPhrasePrefix(std::move(passPhrasePrefix))
    {
    }

    void SetPassPhrasePrefix(std::string prefix) { mPassPhrasePrefix = std::move(prefix); }

    // Encrypting: input up to its first NUL becomes the encrypted text.
    // Decrypting: text without a leading "~" is a plain value and comes back
    // unchanged; damaged or foreign text gives false.
    bool EvpDoStringCrypto(bool encrypt, const std::string& name, const std::string& input,
                           std::string& output) const;

    // Empty when encryption fails.
    std::string EncryptInt(const std::string& name, int32_t value) const;
    std::string EncryptString(const std::string& name, const std::string& text) const;
    // False also when the plain text does not start with a 32-bit number.
    bool DecryptInt(const std::string& name, const std::string& text, int32_t& value) const;
    bool DecryptString(const std::string& name, const std::string& text, std::string& plain) const;

private:
    bool Encrypt(const std::string& name, const std::string& input, std::string& output) const;
    bool Decrypt(const std::string& name, const std::string& input, std::string& output) const;

    std::string mPassPhrasePrefix;
};

}  // namespace hx::configuration
