#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ExternalTool.h"
#include "TextHelpers.h"

namespace {

using hx::test::RandomBytes;

std::string Blob2Base64(const std::vector<uint8_t>& data)
{
    return hx::ConvertBinaryBlob2Base64String(data.data(), static_cast<long>(data.size()));
}

std::string Encode(const std::vector<uint8_t>& data)
{
    return hx::Base64Encode(nullptr, reinterpret_cast<const char*>(data.data()), data.size());
}

std::vector<uint8_t> Decode(const std::string& text)
{
    return hx::ConvertBase64StringToBinaryBlob(text.c_str());
}

std::vector<size_t> InterestingLengths()
{
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 70; ++n) {
        lengths.push_back(n);
    }
    for (size_t n : {95u, 96u, 97u, 255u, 256u, 257u, 1000u, 4095u, 4096u, 4097u, 10001u, 65536u}) {
        lengths.push_back(n);
    }
    return lengths;
}

TEST(Base64Test, KnownVectors)
{
    struct Case {
        const char* bytes;
        const char* text;
    };
    // RFC 4648 section 10.
    const Case cases[] = {{"f", "Zg=="},     {"fo", "Zm8="},     {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes(c.bytes, c.bytes + std::strlen(c.bytes));
        EXPECT_EQ(Blob2Base64(bytes), c.text);
        EXPECT_EQ(Encode(bytes), c.text);
        EXPECT_EQ(Decode(c.text), bytes) << c.text;
    }
}

TEST(Base64Test, EmptyAndNullGiveEmpty)
{
    EXPECT_TRUE(hx::ConvertBase64StringToBinaryBlob(nullptr).empty());
    EXPECT_TRUE(hx::ConvertBase64StringToBinaryBlob("").empty());
    EXPECT_EQ(hx::ConvertBinaryBlob2Base64String(nullptr, 5), "");
    EXPECT_EQ(hx::ConvertBinaryBlob2Base64String("abc", 0), "");
    EXPECT_EQ(hx::ConvertBinaryBlob2Base64String("abc", -3), "");
    EXPECT_EQ(hx::Base64Encode(nullptr, "", 0), "");
    EXPECT_EQ(hx::Base64Encode(nullptr, nullptr, 0), "");
}

TEST(Base64Test, Base64EncodeOfLengthZeroStopsAtNulAndExplicitLengthKeepsNuls)
{
    const char text[] = "ab\0cd";
    EXPECT_EQ(hx::Base64Encode(nullptr, text, 0), "YWI=");
    EXPECT_EQ(hx::Base64Encode(nullptr, text, 5), "YWIAY2Q=");
}

TEST(Base64Test, RoundTripKeepsBytesOfAnyLengthOnOneLine)
{
    std::mt19937 rng(5);
    for (size_t n : InterestingLengths()) {
        const std::vector<uint8_t> data = RandomBytes(rng, n);
        const std::string text = Blob2Base64(data);
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(Encode(data), text) << n;
        EXPECT_EQ(Decode(text), data) << n;
    }
}

TEST(Base64Test, EncodersMatchOpenSslCommandLine)
{
    std::mt19937 rng(6);
    for (size_t n : InterestingLengths()) {
        const std::vector<uint8_t> data = RandomBytes(rng, n);
        hx::test::TempFile file(data);
        ASSERT_TRUE(file.ok());
        auto theirs = hx::test::RunCommand("openssl base64 -A -in " + file.path());
        ASSERT_TRUE(theirs) << "the openssl tool is needed";
        while (!theirs->empty() && theirs->back() == '\n') {
            theirs->pop_back();
        }
        EXPECT_EQ(Blob2Base64(data), *theirs) << n;
        EXPECT_EQ(Encode(data), *theirs) << n;
    }
}

TEST(Base64Test, InvalidTextDecodesToNoMoreThanItCouldHold)
{
    const char* cases[] = {"!!!!", "Zg", "Zg=", "=Zg=", "Zm9v\nYmFy", "Zm9v YmFy", "====", "Z", "Zm9vY",
                           "\xff\xfe\x80", "Zm9vYmFy====Zg=="};
    for (const char* text : cases) {
        const std::vector<uint8_t> bytes = Decode(text);
        EXPECT_LE(bytes.size(), std::strlen(text) * 3 / 4 + 3) << text;
    }
}

TEST(Base64Test, BoundedTextIsNotReadPastItsEnd)
{
    // No NUL after the text: AddressSanitizer reports any read beyond it.
    const std::string encoded = "Zm9vYmFy";
    std::vector<char> heap(encoded.begin(), encoded.end());
    const std::vector<uint8_t> bytes = hx::ConvertBase64StringToBinaryBlob(std::string_view(heap.data(), heap.size()));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "foobar");
    EXPECT_TRUE(hx::ConvertBase64StringToBinaryBlob(std::string_view(heap.data(), 0)).empty());
}

}  // namespace
