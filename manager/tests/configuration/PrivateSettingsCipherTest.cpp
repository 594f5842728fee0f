#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "configuration/PrivateSettingsCipher.h"

namespace {

using hx::configuration::PrivateSettingsCipher;
using hx::test::LogCapture;
using hx::test::RunCommand;
using hx::test::ShellQuote;

const std::string kName = "local:private_settings:EncryptionKey";

std::string Hex(const std::string& bytes)
{
    std::string hex;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", c);
        hex += digits;
    }
    return hex;
}

// Key and vector as EVP_BytesToKey with SHA-256 and 8 rounds makes them,
// computed by Python's hashlib: "<key hex> <iv hex>".
std::string DeriveWithPython(const std::string& password, const std::string& salt)
{
    const std::string script =
        "import hashlib,sys\n"
        "pw=bytes.fromhex(sys.argv[1]); salt=bytes.fromhex(sys.argv[2])[:8]\n"
        "d=b''; prev=b''\n"
        "while len(d)<32:\n"
        "    h=prev+pw+salt\n"
        "    for i in range(8): h=hashlib.sha256(h).digest()\n"
        "    prev=h; d+=h\n"
        "print(d[:24].hex(), d[24:32].hex())\n";
    const auto out = RunCommand("python3 -c " + ShellQuote(script) + " " + Hex(password) + " " + Hex(salt));
    return out ? out->substr(0, out->find('\n')) : std::string();
}

TEST(PrivateSettingsCipher, ValuesRoundTripUnderTheirOwnName)
{
    PrivateSettingsCipher cipher;
    const std::string texts[] = {"", "secret", "p\xc3\xa4ss \"w\" <&>", std::string(200, 'x')};
    for (const std::string& text : texts) {
        const std::string encrypted = cipher.EncryptString(kName, text);
        ASSERT_EQ(encrypted[0], '~');
        std::string plain = "untouched";
        EXPECT_TRUE(cipher.DecryptString(kName, encrypted, plain));
        EXPECT_EQ(plain, text);
    }
    int32_t value = 0;
    const std::string encrypted = cipher.EncryptInt(kName, -7);
    std::string plain;
    ASSERT_TRUE(cipher.DecryptString(kName, encrypted, plain));
    EXPECT_EQ(plain, "-7");
    EXPECT_TRUE(cipher.DecryptInt(kName, encrypted, value));
    EXPECT_EQ(value, -7);
}

TEST(PrivateSettingsCipher, EveryEncryptionDrawsANewSalt)
{
    PrivateSettingsCipher cipher;
    const std::string a = cipher.EncryptString(kName, "same");
    const std::string b = cipher.EncryptString(kName, "same");
    EXPECT_NE(a, b);
    std::string plainA, plainB;
    EXPECT_TRUE(cipher.DecryptString(kName, a, plainA));
    EXPECT_TRUE(cipher.DecryptString(kName, b, plainB));
    EXPECT_EQ(plainA, "same");
    EXPECT_EQ(plainB, "same");
}

TEST(PrivateSettingsCipher, StoredFormIsBase64LinesOfTheRecord)
{
    PrivateSettingsCipher cipher;
    // salt, vector and one padding block: 32 bytes, 44 characters
    const std::string empty = cipher.EncryptString(kName, "");
    ASSERT_EQ(empty.size(), 1u + 44u + 1u);
    EXPECT_EQ(empty.back(), '\n');
    const std::string longer = cipher.EncryptString(kName, std::string(100, 'a'));
    // 24 + 104 bytes = 128 bytes = 172 characters: 64, 64 and 44
    ASSERT_EQ(longer.size(), 1u + 172u + 3u);
    EXPECT_EQ(longer[65], '\n');
    EXPECT_EQ(longer[130], '\n');
    EXPECT_EQ(longer.back(), '\n');
}

TEST(PrivateSettingsCipher, PlainValuesAreAcceptedUnchanged)
{
    PrivateSettingsCipher cipher;
    std::string plain;
    EXPECT_TRUE(cipher.DecryptString(kName, "stored in clear", plain));
    EXPECT_EQ(plain, "stored in clear");
    EXPECT_TRUE(cipher.DecryptString(kName, "", plain));
    EXPECT_EQ(plain, "");
    int32_t value = 0;
    EXPECT_TRUE(cipher.DecryptInt(kName, " 42 and more", value));
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(cipher.DecryptInt(kName, "none", value));
    EXPECT_FALSE(cipher.DecryptInt(kName, "99999999999", value));
    EXPECT_EQ(value, 42);
}

TEST(PrivateSettingsCipher, ForeignOrDamagedValuesDoNotDecrypt)
{
    PrivateSettingsCipher cipher;
    // A fixed record: under a wrong key the padding check fails for most,
    // not all, records, so the test must not draw a new one.
    const std::string good = "~XRdSVUBilcHZLxlvOMaJ3kl/kRjmUEH/8XOF29h44zWH8xbhA+NjCpIAiVR8jPx+\n";
    std::string check;
    ASSERT_TRUE(cipher.DecryptString(kName, good, check));
    ASSERT_EQ(check, "the secret value");
    PrivateSettingsCipher otherPrefix("AAAA_");
    const std::string twoBlocks = cipher.EncryptString(kName, "exactly 16 bytes");
    std::string cut = twoBlocks;
    cut.erase(cut.size() - 6, 4);  // drops 3 bytes of the last block
    struct Case {
        const PrivateSettingsCipher& cipher;
        std::string name;
        std::string text;
    } cases[] = {
        {cipher, "local:private_settings:Other", good},
        {otherPrefix, kName, good},
        {cipher, kName, "~"},
        {cipher, kName, "~AAAA\n"},                       // 3 bytes: no salt
        {cipher, kName, "~" + std::string(28, 'A') + "\n"},  // 21 bytes: no vector
        {cipher, kName, "~" + std::string(32, 'A') + "\n"},  // 24 bytes: no cipher text
        {cipher, kName, "~!!!!\n"},
        {cipher, kName, cut},
    };
    for (const Case& c : cases) {
        LogCapture log;
        std::string plain = "untouched";
        EXPECT_FALSE(c.cipher.DecryptString(c.name, c.text, plain)) << c.text;
        EXPECT_EQ(plain, "untouched");
        EXPECT_EQ(log.Count(), 1u);
        EXPECT_FALSE(log.Contains("the secret value"));
    }
}

// The record decrypts with the openssl command line, given key and vector
// derived independently.
TEST(PrivateSettingsCipher, RecordDecryptsWithOpensslEnc)
{
    hx::test::TempDir dir;
    PrivateSettingsCipher cipher;
    const std::string secret = "proxy password \xc3\xa9 & more";
    const std::string encrypted = cipher.EncryptString(kName, secret);
    hx::test::WriteFile(dir.File("b64"), encrypted.substr(1));
    ASSERT_TRUE(RunCommand("openssl base64 -d -in " + ShellQuote(dir.File("b64")) + " -out " +
                           ShellQuote(dir.File("record"))));
    const std::string record = hx::test::ReadFile(dir.File("record"));
    ASSERT_GE(record.size(), 32u);
    hx::test::WriteFile(dir.File("cipher"), record.substr(24));
    const std::string derived = DeriveWithPython(PrivateSettingsCipher::kDefaultPassPhrasePrefix + kName,
                                                 record.substr(0, 16));
    ASSERT_EQ(derived.size(), 48u + 1u + 16u);
    EXPECT_EQ(derived.substr(49), Hex(record.substr(16, 8)));
    const auto plain = RunCommand("openssl enc -d -des-ede3-cbc -K " + derived.substr(0, 48) + " -iv " +
                                  Hex(record.substr(16, 8)) + " -in " + ShellQuote(dir.File("cipher")));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, secret);
}

TEST(PrivateSettingsCipher, OpensslEncRecordReadsBack)
{
    hx::test::TempDir dir;
    const std::string salt = "0123456789abcdef";
    const std::string derived = DeriveWithPython(PrivateSettingsCipher::kDefaultPassPhrasePrefix + kName, salt);
    ASSERT_EQ(derived.size(), 65u);
    const std::string secret = "written by openssl enc, long enough for two base64 lines of text";
    hx::test::WriteFile(dir.File("plain"), secret);
    ASSERT_TRUE(RunCommand("openssl enc -des-ede3-cbc -K " + derived.substr(0, 48) + " -iv " + derived.substr(49) +
                           " -in " + ShellQuote(dir.File("plain")) + " -out " + ShellQuote(dir.File("cipher"))));
    std::string iv;
    for (size_t i = 49; i < 65; i += 2) {
        iv += static_cast<char>(std::stoi(derived.substr(i, 2), nullptr, 16));
    }
    hx::test::WriteFile(dir.File("record"), salt + iv + hx::test::ReadFile(dir.File("cipher")));
    const auto text = RunCommand("openssl base64 -in " + ShellQuote(dir.File("record")));
    ASSERT_TRUE(text);
    std::string plain;
    PrivateSettingsCipher cipher;
    ASSERT_TRUE(cipher.DecryptString(kName, "~" + *text, plain));
    EXPECT_EQ(plain, secret);
}

}  // namespace
