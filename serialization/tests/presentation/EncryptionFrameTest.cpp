#include "presentation/EncryptionFrame.h"

#include <gtest/gtest.h>

#include <sys/uio.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Crc16.h"
#include "ExternalTool.h"
#include "LogCapture.h"
#include "presentation/AuthenticationLayerBase.h"
#include "presentation/EncryptionHelper.h"

namespace encryption_frame_test {

using sl::EncryptionFrame;
using sl::EncryptionHelper;
using Bytes = std::vector<unsigned char>;

const Bytes kKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
const Bytes kIv = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// One end's cipher, keyed and with both chains at the iv.
struct End {
    End()
    {
        EXPECT_TRUE(cipher.setKey(kKey.data(), static_cast<int>(kKey.size())));
        EXPECT_TRUE(cipher.initCipherEncrypt_cbc(kIv.data(), kIv.size()));
        EXPECT_TRUE(cipher.initCipherDecrypt_cbc(kIv.data(), kIv.size()));
    }
    EncryptionHelper cipher;
};

Bytes Payload(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    return bytes;
}

// Reads one frame from the front of the bytes; the rest stays.
Bytes ReadFrame(EncryptionHelper& cipher, Bytes& wire)
{
    uint32_t length = 0;
    EXPECT_EQ(EncryptionFrame::ReadLength(cipher, wire.data(), length), hx::NoError);
    EXPECT_GE(wire.size(), 8u + length);
    Bytes body;
    EXPECT_EQ(EncryptionFrame::ReadBody(cipher, wire.data() + 8, length, body), hx::NoError);
    wire.erase(wire.begin(), wire.begin() + 8 + length);
    return body;
}

std::string Hex(const Bytes& bytes)
{
    std::string text;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

TEST(EncryptionFrameTest, PackagesOfEverySizeCrossInOrderOnOneChain)
{
    End writer;
    End reader;
    const size_t sizes[] = {0, 1, 7, 8, 9, 1000, 65536, 1 << 20};
    Bytes wire;
    for (size_t size : sizes) {
        Bytes frame;
        const Bytes payload = Payload(size, static_cast<unsigned>(size));
        ASSERT_TRUE(EncryptionFrame::Write(writer.cipher, payload.data(), payload.size(), frame));
        EXPECT_EQ(frame.size(), 8 + (size & ~size_t{7}) + 8) << size;
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    for (size_t size : sizes) {
        EXPECT_EQ(ReadFrame(reader.cipher, wire), Payload(size, static_cast<unsigned>(size))) << size;
    }
    EXPECT_TRUE(wire.empty());
}

// The first message starts from the iv, each later one from the cipher
// block before it, as openssl's command line chains one message.
TEST(EncryptionFrameTest, FramesAreBlowfishCbcAsTheOpensslCommandLineReadsAndWritesIt)
{
    End writer;
    const Bytes payload = Payload(100, 3);
    Bytes frame;
    ASSERT_TRUE(EncryptionFrame::Write(writer.cipher, payload.data(), payload.size(), frame));
    const auto decrypt = [](const Bytes& message, const Bytes& iv) {
        hx::test::TempFile file(std::vector<uint8_t>(message.begin(), message.end()));
        const auto out = hx::test::RunCommand("openssl enc -d -bf-cbc -provider legacy -provider default -K " +
                                              Hex(kKey) + " -iv " + Hex(iv) + " -in " + file.path());
        return out ? Bytes(out->begin(), out->end()) : Bytes{0xEE};
    };
    const Bytes block(frame.begin(), frame.begin() + 8);
    const Bytes body(frame.begin() + 8, frame.end());
    Bytes expectedBlock;
    sl::AuthenticationLayerBase::buildLengthBlock(expectedBlock, 100);
    EXPECT_EQ(decrypt(block, kIv), expectedBlock);
    EXPECT_EQ(decrypt(body, Bytes(block.end() - 8, block.end())), payload);

    // The other way: a message openssl wrote reads back here.
    const Bytes text = Payload(37, 4);
    hx::test::TempFile plain(std::vector<uint8_t>(text.begin(), text.end()));
    const auto theirs = hx::test::RunCommand("openssl enc -bf-cbc -provider legacy -provider default -K " +
                                             Hex(kKey) + " -iv " + Hex(kIv) + " -in " + plain.path());
    ASSERT_TRUE(theirs) << "the openssl command line is needed";
    End reader;
    Bytes decrypted;
    size_t decryptedLength = 0;
    ASSERT_TRUE(reader.cipher.decryptUpdate_cbc(decrypted, reinterpret_cast<const unsigned char*>(theirs->data()),
                                                theirs->size(), decryptedLength));
    EXPECT_EQ(decrypted, text);
    EXPECT_EQ(decryptedLength, text.size());
}

// A message in pieces of any sizes encrypts and decrypts as it does whole,
// and the chain goes on alike after it.
TEST(EncryptionHelperTest, MessagesInPiecesOfAnySizeCipherAsTheyDoWhole)
{
    const Bytes message = Payload(2000, 8);
    const Bytes next = Payload(45, 9);
    struct Case {
        const char* name;
        std::vector<size_t> pieces;  // repeated to the message's end
    };
    const Case cases[] = {
        {"whole", {2000}},
        {"single bytes", {1}},
        {"three and five", {3, 5}},
        {"seven", {7}},
        {"nine", {9}},
        {"blocks and a half", {12, 8, 4}},
    };
    End whole;
    Bytes sealed;
    Bytes sealedNext;
    ASSERT_TRUE(whole.cipher.encryptUpdate_cbc(sealed, message.data(), message.size()));
    ASSERT_TRUE(whole.cipher.encryptUpdate_cbc(sealedNext, next.data(), next.size()));
    const auto split = [](const Bytes& bytes, const std::vector<size_t>& pieces) {
        std::vector<iovec> segments;
        for (size_t at = 0, i = 0; at < bytes.size(); ++i) {
            const size_t size = std::min(pieces[i % pieces.size()], bytes.size() - at);
            segments.push_back(iovec{const_cast<unsigned char*>(bytes.data()) + at, size});
            at += size;
        }
        return segments;
    };
    for (const Case& c : cases) {
        End end;
        Bytes out(EncryptionHelper::EncryptedSize(message.size()));
        const auto plainPieces = split(message, c.pieces);
        ASSERT_TRUE(end.cipher.encryptSegments(plainPieces.data(), plainPieces.size(), message.size(), out.data()))
            << c.name;
        EXPECT_EQ(out, sealed) << c.name;
        Bytes plain(sealed.size());
        size_t length = 0;
        const auto sealedPieces = split(sealed, c.pieces);
        ASSERT_TRUE(end.cipher.decryptSegments(sealedPieces.data(), sealedPieces.size(), sealed.size(), plain.data(),
                                               length))
            << c.name;
        plain.resize(length);
        EXPECT_EQ(plain, message) << c.name;
        Bytes after;
        ASSERT_TRUE(end.cipher.decryptUpdate_cbc(after, sealedNext.data(), sealedNext.size(), length)) << c.name;
        EXPECT_EQ(after, next) << c.name;
    }
}

TEST(EncryptionFrameTest, BadLengthBlocksAreDataContentErrors)
{
    struct Case {
        const char* what;
        Bytes block;
    };
    std::vector<Case> cases;
    for (uint32_t length : {0u, 12u, 16u + (16u << 20)}) {
        Bytes block;
        sl::AuthenticationLayerBase::buildLengthBlock(block, 1);
        for (int i = 0; i < 4; ++i) {
            block[i] = static_cast<unsigned char>(length >> (8 * i));
        }
        hx::Crc16 crc{0xFFFF};
        crc.crc16_update(block.data(), 4);
        block[4] = static_cast<unsigned char>(~crc.value);
        block[5] = static_cast<unsigned char>(~crc.value >> 8);
        cases.push_back({"length", block});
    }
    Bytes badCheck;
    sl::AuthenticationLayerBase::buildLengthBlock(badCheck, 40);
    badCheck[4] ^= 1;
    cases.push_back({"check value", badCheck});
    cases.push_back({"seven bytes", Bytes(7, 0)});
    for (const Case& c : cases) {
        End writer;
        End reader;
        Bytes encrypted;
        ASSERT_TRUE(writer.cipher.encryptUpdate_cbc(encrypted, c.block.data(), c.block.size()));
        ASSERT_EQ(encrypted.size(), 8u);
        hx::test::LogCapture log;
        uint32_t length = 77;
        EXPECT_EQ(EncryptionFrame::ReadLength(reader.cipher, encrypted.data(), length), hx::sl_DataContentError)
            << c.what;
        EXPECT_EQ(length, 77u);
        EXPECT_EQ(log.count(), 1) << c.what;
    }
}

TEST(EncryptionFrameTest, BodyThatDoesNotDecryptIsADataContentError)
{
    End writer;
    End reader;
    const Bytes payload = Payload(20, 5);
    Bytes frame;
    ASSERT_TRUE(EncryptionFrame::Write(writer.cipher, payload.data(), payload.size(), frame));
    frame.back() ^= 0x40;
    uint32_t length = 0;
    ASSERT_EQ(EncryptionFrame::ReadLength(reader.cipher, frame.data(), length), hx::NoError);
    Bytes body{9};
    hx::test::LogCapture log;
    EXPECT_EQ(EncryptionFrame::ReadBody(reader.cipher, frame.data() + 8, length, body), hx::sl_DataContentError);
    EXPECT_EQ(body, Bytes{9});
    EXPECT_EQ(log.count(), 1);
}

TEST(EncryptionHelperTest, KeysOtherThanSixteenBytesAndShortIvsAreRefused)
{
    EncryptionHelper cipher;
    hx::test::LogCapture log;
    EXPECT_FALSE(cipher.initCipherEncrypt_cbc(kIv.data(), kIv.size())) << "no key yet";
    EXPECT_FALSE(cipher.setKey(kKey.data(), 15));
    EXPECT_FALSE(cipher.setKey(kKey.data(), 0));
    EXPECT_FALSE(cipher.setKey(nullptr, 16));
    ASSERT_TRUE(cipher.setKey(kKey.data(), 16));
    EXPECT_FALSE(cipher.initCipherDecrypt_cbc(kIv.data(), 7));
    EXPECT_TRUE(cipher.initCipherDecrypt_cbc(kIv.data(), 8));
    Bytes out;
    size_t outLength = 5;
    EXPECT_FALSE(cipher.decryptUpdate_cbc(out, kKey.data(), 12, outLength)) << "not whole blocks";
    EXPECT_EQ(outLength, 0u);
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("00112233"), std::string::npos) << "no key byte in a log line";
    }
}

TEST(EncryptionHelperTest, PasswordsAreDrawnFromTheAlphabetOnly)
{
    const std::string alphabet = "ABCDEFGHJKLMNOPRSTUVWXYZ23456789";
    std::vector<char> password{'x'};
    EncryptionHelper::generatePassword(password, 0);
    EXPECT_TRUE(password.empty());
    std::set<char> seen;
    for (int i = 0; i < 50; ++i) {
        EncryptionHelper::generatePassword(password, 64);
        ASSERT_EQ(password.size(), 64u);
        for (char c : password) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << c;
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), alphabet.size()) << "3200 draws reach every character";
}

}  // namespace encryption_frame_test
