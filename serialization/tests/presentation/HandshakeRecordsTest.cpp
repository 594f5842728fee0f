#include "presentation/HandshakeRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExternalTool.h"
#include "LogCapture.h"
#include "presentation/AuthenticationLayerBase.h"
#include "presentation/EncryptionHelper.h"
#include "presentation/ServerKeys.h"
#include "transport/ConnectionSettings.h"
#include "transport/ServerList.h"

namespace handshake_records_test {

using sl::HandshakeMessage;
using sl::HandshakeRecords;
using Bytes = std::vector<unsigned char>;

hx::ErrorID ParseText(const std::string& text, HandshakeMessage& message)
{
    return HandshakeRecords::Parse(reinterpret_cast<const unsigned char*>(text.data()), text.size(), message);
}

TEST(HandshakeRecordsTest, MessagesReadBackAsTheyWereFormatted)
{
    HandshakeMessage message;
    message.verb = "authok";
    message.Add("SessionId", "12345678");
    message.Add("serverName", "cs 7, \"main\" \\ hall");
    message.Add("updateUrl", "");
    const std::string text = HandshakeRecords::Format(message);
    EXPECT_EQ(text, "authok\nSessionId 12345678\nserverName cs 7, ?main? ? hall\nupdateUrl \n");
    HandshakeMessage read;
    ASSERT_EQ(ParseText(text, read), hx::NoError);
    EXPECT_EQ(read.verb, "authok");
    ASSERT_EQ(read.fields.size(), 3u);
    ASSERT_NE(read.Find("serverName"), nullptr);
    EXPECT_EQ(*read.Find("serverName"), "cs 7, ?main? ? hall");
    EXPECT_EQ(*read.Find("updateUrl"), "");
    EXPECT_EQ(read.Find("productName"), nullptr);
}

TEST(HandshakeRecordsTest, TextsOutsideTheFormAreRefusedWithOneLine)
{
    std::string manyFields = "authok\n";
    for (size_t i = 0; i <= HandshakeRecords::kMaxFields; ++i) {
        manyFields += "a x\n";
    }
    const std::string cases[] = {
        "",
        "authok",                          // no line end
        "\n",                              // no verb
        "Authok\n",                        // verbs are lower case
        "authok\nSessionId\n",             // a field without its space
        "authok\nSession-Id 1\n",          // names are letters
        "authok\nname a \"quote\n",        // a quote would end a property value
        "authok\nname back\\slash\n",
        "authok\nname tab\there\n",
        "authok\n\nname x\n",              // an empty line
        manyFields,
        "authok\nname " + std::string(HandshakeRecords::kMaxMessageBytes, 'x') + "\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        hx::test::LogCapture log;
        HandshakeMessage message;
        message.verb = "before";
        EXPECT_EQ(ParseText(text, message), hx::sl_DataContentError);
        EXPECT_EQ(message.verb, "before");
        EXPECT_EQ(log.count(), 1);
    }
}

TEST(HandshakeRecordsTest, HexTextsAreWholePairsOfDigits)
{
    EXPECT_EQ(HandshakeRecords::Hex({0x00, 0x7F, 0xAB, 0xFF}), "007FABFF");
    Bytes bytes = {9};
    EXPECT_TRUE(HandshakeRecords::FromHex("007fAbFF", bytes));
    EXPECT_EQ(bytes, (Bytes{0x00, 0x7F, 0xAB, 0xFF}));
    EXPECT_TRUE(HandshakeRecords::FromHex("", bytes));
    EXPECT_TRUE(bytes.empty());
    for (const char* bad : {"ABC", "0G", " 1", "1 "}) {
        bytes = {9};
        EXPECT_FALSE(HandshakeRecords::FromHex(bad, bytes)) << bad;
        EXPECT_EQ(bytes, Bytes{9});
    }
}

TEST(HandshakeRecordsTest, KeyRecordOpensOnlyWithThePinnedServersPrivateKey)
{
    const auto& keys = sl::test::ServerKeys::First();
    sl::ServerListMap servers;
    keys.PinIn(servers, 3);
    sl::CONNECTION_SETTINGS client;
    client.server_list = &servers;
    client.server_id = 3;
    const Bytes key(16, 0x11);
    const Bytes iv(8, 0x22);
    Bytes record;
    ASSERT_EQ(sl::AuthenticationLayerBase::BuildKeyRecord(client, "12345678", key, iv, record), hx::NoError);
    EXPECT_EQ(record.size(), 8u + 256u);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 8), "12345678");

    sl::CONNECTION_SETTINGS server;
    server.server_private_key = keys.privateKey;
    EXPECT_EQ(sl::AuthenticationLayerBase::KeyRecordBytes(server), record.size());
    std::string id;
    Bytes openedKey;
    Bytes openedIv;
    ASSERT_EQ(sl::AuthenticationLayerBase::ReadKeyRecord(server, record, id, openedKey, openedIv), hx::NoError);
    EXPECT_EQ(id, "12345678");
    EXPECT_EQ(openedKey, key);
    EXPECT_EQ(openedIv, iv);

    hx::test::LogCapture log;
    sl::CONNECTION_SETTINGS impostor;
    impostor.server_private_key = sl::test::ServerKeys::Second().privateKey;
    EXPECT_EQ(sl::AuthenticationLayerBase::ReadKeyRecord(impostor, record, id, openedKey, openedIv),
              hx::sl_DataContentError);
    Bytes spoiled = record;
    spoiled[100] ^= 1;
    EXPECT_EQ(sl::AuthenticationLayerBase::ReadKeyRecord(server, spoiled, id, openedKey, openedIv),
              hx::sl_DataContentError);
    client.server_id = 4;
    EXPECT_EQ(sl::AuthenticationLayerBase::BuildKeyRecord(client, "12345678", key, iv, record),
              hx::sl_NoServerPubKey);
}

// The sealed record is RSA-OAEP with SHA-256 as the openssl command line makes and reads it.
TEST(HandshakeRecordsTest, SealedKeysAreOaepSha256AsTheOpensslCommandLineReadsThem)
{
    const auto& keys = sl::test::ServerKeys::First();
    const Bytes secret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    Bytes sealed;
    ASSERT_TRUE(HandshakeRecords::Seal(keys.publicKey.data(), keys.publicKey.size(), secret, sealed));
    hx::test::TempFile privateKey(std::vector<uint8_t>(keys.privateKey.begin(), keys.privateKey.end()));
    hx::test::TempFile message(std::vector<uint8_t>(sealed.begin(), sealed.end()));
    const auto opened = hx::test::RunCommand(
        "openssl pkeyutl -decrypt -keyform DER -inkey " + privateKey.path() + " -in " + message.path() +
        " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256");
    ASSERT_TRUE(opened) << "the openssl command line is needed";
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), secret);
}

TEST(EncryptionHelperPasswordTest, PasswordsAreNormalisedBeforeTheKeyIsDerived)
{
    const std::pair<const char*, const char*> cases[] = {
        {"abcd efgh", "ABCDEFGH"},
        {" K3y9\tpqrs\r\n", "K3Y9PQRS"},
        {"", ""},
        {"\xc3\xa4x", "\xc3\xa4X"},  // bytes outside ASCII stay
    };
    for (const auto& [typed, normal] : cases) {
        EXPECT_EQ(sl::EncryptionHelper::normalizePassword(typed), normal) << typed;
    }
}

// Expected keys from Python's hashlib.pbkdf2_hmac("sha256", password, salt, 100000, 16).
TEST(EncryptionHelperPasswordTest, DerivedKeysArePbkdf2HmacSha256)
{
    struct Case {
        std::string password;
        Bytes salt;
        const char* key;
    };
    const Case cases[] = {
        {"ABCDEFGH", Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "FB5DE150A311F7B4443DCDBF90B9D232"},
        {"K3Y9PQRS", Bytes{'s', 'a', 'l', 't'}, "38020FB8C9E6C839C8100A2933F6C095"},
    };
    for (const Case& c : cases) {
        Bytes key;
        ASSERT_TRUE(sl::EncryptionHelper::derive_pkcs5_key(c.password, c.salt, key));
        EXPECT_EQ(HandshakeRecords::Hex(key), c.key) << c.password;
    }
    // And one against hashlib itself, with a salt drawn now.
    Bytes salt;
    ASSERT_TRUE(sl::AuthenticationLayerBase::RandomBytes(salt, 16));
    Bytes key;
    ASSERT_TRUE(sl::EncryptionHelper::derive_pkcs5_key("PASSWORD", salt, key, 1000));
    const auto python = hx::test::RunCommand(
        "python3 -c \"import hashlib;print(hashlib.pbkdf2_hmac('sha256',b'PASSWORD',bytes.fromhex('" +
        HandshakeRecords::Hex(salt) + "'),1000,16).hex().upper())\"");
    ASSERT_TRUE(python) << "python3 is needed";
    EXPECT_EQ(*python, HandshakeRecords::Hex(key) + "\n");
}

TEST(EncryptionHelperPasswordTest, NoKeyWithoutASalt)
{
    hx::test::LogCapture log;
    Bytes key = {1};
    EXPECT_FALSE(sl::EncryptionHelper::derive_pkcs5_key("ABCDEFGH", Bytes{}, key));
    EXPECT_TRUE(key.empty());
    EXPECT_EQ(log.count(), 1);
}

}  // namespace handshake_records_test
