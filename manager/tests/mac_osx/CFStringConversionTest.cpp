#include "mac_osx/CFStringConversion.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <sstream>

#include "ExternalTool.h"

namespace {

// Python's "cp1252" codec: for each byte the code point it decodes to, or -1
// for the bytes the code page leaves undefined.
std::vector<long> PythonDecodedBytes()
{
    const std::optional<std::string> out = hx::test::RunCommand(
        "python3 -c \"\nfor b in range(256):\n    try:\n        print(ord(bytes([b]).decode('cp1252')))\n"
        "    except UnicodeDecodeError:\n        print(-1)\n\"");
    std::vector<long> decoded;
    if (!out) {
        return decoded;
    }
    std::istringstream lines(*out);
    for (long value; lines >> value;) {
        decoded.push_back(value);
    }
    return decoded;
}

// Python's "cp1252" encoding of the UTF-8 text, errors replaced by '?'.
std::optional<std::string> PythonEncoded(const std::string& utf8)
{
    std::string hex;
    for (const char c : utf8) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        hex += pair;
    }
    return hx::test::RunCommand("python3 -c \"import sys; sys.stdout.buffer.write(bytes.fromhex('" + hex +
                                "').decode('utf-8').encode('cp1252', errors='replace'))\"");
}

TEST(CFStringConversionTest, EveryByteDecodesAsPythonsCodecAndComesBack)
{
    const std::vector<long> python = PythonDecodedBytes();
    ASSERT_EQ(python.size(), 256u) << "python3 did not run";
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        const platform::CFStringRef string = hx::CPPStringToCFString(one);
        ASSERT_TRUE(string);
        ASSERT_EQ(string->size(), 1u) << byte;
        // an undefined byte stands for the control character of its number
        const long expected = python[byte] < 0 ? byte : python[byte];
        EXPECT_EQ(static_cast<long>((*string)[0]), expected) << "byte " << byte;
        EXPECT_EQ(hx::CFStringToCPPString(string), one) << "byte " << byte;
    }
}

TEST(CFStringConversionTest, CharactersOutsideTheCodePageBecomeQuestionMarksAsPythonsCodec)
{
    const std::string cases[] = {
        "plain ASCII",
        "\xC4\x80",                      // U+0100, Latin Extended-A
        "caf\xC3\xA9 \xE2\x82\xAC",      // in the code page: e acute, euro
        "\xE4\xB8\xAD\xE6\x96\x87",      // two CJK characters
        "\xE2\x98\x83",                  // U+2603 snowman
        "a\xF0\x9F\x98\x80" "b",         // U+1F600, a surrogate pair: one '?'
        "\xC5\x93\xC5\xBE\xCB\x9C",      // U+0153, U+017E, U+02DC of 0x9C, 0x9E, 0x98
        "\xC2\x81\xC2\x9D",              // the controls that stand for undefined bytes
    };
    for (const std::string& utf8 : cases) {
        const std::optional<std::string> python = PythonEncoded(utf8);
        ASSERT_TRUE(python) << "python3 did not run";
        std::string expected = *python;
        if (utf8 == "\xC2\x81\xC2\x9D") {
            // Python refuses them; here they are the bytes of their number
            expected = "\x81\x9D";
        }
        EXPECT_EQ(hx::CFStringToCPPString(platform::CFStringCreateWithUTF8(utf8)), expected) << utf8;
    }
}

TEST(CFStringConversionTest, NullStringGivesEmptyText)
{
    EXPECT_EQ(hx::CFStringToCPPString(nullptr), "");
    EXPECT_EQ(hx::CFStringToCPPString(platform::CFStringCreateWithCharacters(u"")), "");
}

TEST(CFStringConversionTest, LoneSurrogateIsOneQuestionMark)
{
    EXPECT_EQ(hx::CFStringToCPPString(platform::CFStringCreateWithCharacters(u"x\xD800y")), "x?y");
}

}  // namespace
