#include <gtest/gtest.h>

#include <librtmp/amf.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "local_connection/Amf.h"

// The AMF coders against coders nobody here wrote: npm's amf0-ts and
// amf3-ts (scripts/setup.sh installs them at the versions of the package
// lock in tests/data/amf_oracle) and librtmp's AMF0 functions.
namespace amf_oracle_test {

using Bytes = std::vector<unsigned char>;

constexpr char kOracleDir[] = HX_TEST_DATA_DIR "/amf_oracle";

// n letters, as the npm oracle makes them.
std::string Letters(size_t n)
{
    std::string text(n, 'a');
    for (size_t i = 0; i < n; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string Hex(const std::string& text)
{
    return Hex(Bytes(text.begin(), text.end()));
}

Bytes FromHex(const std::string& text)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string DoubleHex(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Bytes bytes;
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<unsigned char>(bits >> shift));
    }
    return Hex(bytes);
}

template <class Write>
Bytes Ours(Write write)
{
    Bytes buffer(80000);
    unsigned char* cursor = buffer.data();
    write(cursor);
    return Bytes(buffer.data(), cursor);
}

// The npm oracle's answers to the jobs, in their order; empty when it
// cannot run.
std::vector<std::string> AskNpm(const std::vector<std::string>& jobs)
{
    std::string text;
    for (const std::string& job : jobs) {
        text += job + "\n";
    }
    hx::test::TempFile file(std::vector<uint8_t>(text.begin(), text.end()));
    const auto out = hx::test::RunCommand("node " + std::string(kOracleDir) + "/amf_oracle.js " + file.path());
    std::vector<std::string> answers;
    if (out) {
        std::istringstream lines(*out);
        for (std::string line; std::getline(lines, line);) {
            answers.push_back(line);
        }
    }
    return answers;
}

// Asks the oracle and fails the test when it did not answer every job.
#define ASK_NPM(answers, jobs)                                                                           \
    const std::vector<std::string> answers = AskNpm(jobs);                                               \
    ASSERT_EQ(answers.size(), (jobs).size()) << "node with the packages of " << kOracleDir               \
                                             << " is needed (scripts/setup.sh installs them)"

TEST(AmfOracleTest, Amf0NumbersAndStringsAgreeWithAmf0TsBothWays)
{
    const double numbers[] = {0.0, -0.5, 3.0, 1e300};
    const size_t lengths[] = {0, 3, 65535};
    std::vector<std::string> jobs;
    for (const double number : numbers) {
        std::ostringstream shown;
        shown.precision(17);
        shown << number;
        jobs.push_back("a0n " + shown.str());
        jobs.push_back("a0d " + Hex(Ours([&](auto& c) { flash::WriteAMF0Number(c, number); })));
    }
    for (const size_t length : lengths) {
        jobs.push_back("a0s " + std::to_string(length));
        jobs.push_back("a0d " + Hex(Ours([&](auto& c) { flash::WriteAMF0String(c, Letters(length)); })));
    }
    jobs.push_back("a0s 70000");
    ASK_NPM(answers, jobs);

    size_t next = 0;
    for (const double number : numbers) {
        SCOPED_TRACE(number);
        const Bytes theirs = FromHex(answers[next++]);
        EXPECT_EQ(theirs, Ours([&](auto& c) { flash::WriteAMF0Number(c, number); }));
        const unsigned char* cursor = theirs.data();
        double read = 1;
        ASSERT_TRUE(flash::ReadAMF0Number(cursor, theirs.data() + theirs.size(), read));
        EXPECT_EQ(DoubleHex(read), DoubleHex(number));
        EXPECT_EQ(answers[next++], "n " + DoubleHex(number)) << "they read ours";
    }
    for (const size_t length : lengths) {
        SCOPED_TRACE(length);
        const Bytes theirs = FromHex(answers[next++]);
        EXPECT_EQ(theirs, Ours([&](auto& c) { flash::WriteAMF0String(c, Letters(length)); }));
        const unsigned char* cursor = theirs.data();
        std::string read;
        ASSERT_TRUE(flash::ReadAMF0String(cursor, theirs.data() + theirs.size(), read));
        EXPECT_EQ(read, Letters(length));
        EXPECT_EQ(answers[next++], "s " + Hex(Letters(length))) << "they read ours";
    }
    const Bytes longString = FromHex(answers[next++]);
    ASSERT_GT(longString.size(), 5u);
    EXPECT_EQ(longString[0], 0x0C) << "a string past 65535 bytes is a long string";
    const unsigned char* cursor = longString.data();
    std::string read;
    ASSERT_TRUE(flash::ReadAMF0LongString(cursor, longString.data() + longString.size(), read));
    EXPECT_EQ(read, Letters(70000));
    EXPECT_EQ(cursor, longString.data() + longString.size());
}

TEST(AmfOracleTest, Amf0NumbersAndStringsAgreeWithLibrtmpBothWays)
{
    for (const double number : {0.0, -0.5, 3.0, 1e300}) {
        SCOPED_TRACE(number);
        char buffer[16];
        char* const end = AMF_EncodeNumber(buffer, buffer + sizeof buffer, number);
        ASSERT_NE(end, nullptr);
        const Bytes theirs(buffer, end);
        const Bytes ours = Ours([&](auto& c) { flash::WriteAMF0Number(c, number); });
        EXPECT_EQ(theirs, ours);
        EXPECT_EQ(DoubleHex(AMF_DecodeNumber(reinterpret_cast<const char*>(ours.data()) + 1)), DoubleHex(number));
    }
    for (const size_t length : {size_t{0}, size_t{3}, size_t{65535}, size_t{70000}}) {
        SCOPED_TRACE(length);
        std::string text = Letters(length);
        const AVal value{text.data(), static_cast<int>(text.size())};
        std::vector<char> buffer(length + 16);
        char* const end = AMF_EncodeString(buffer.data(), buffer.data() + buffer.size(), &value);
        ASSERT_NE(end, nullptr);
        const Bytes theirs(buffer.data(), end);
        const unsigned char* cursor = theirs.data();
        std::string read;
        if (length > 65535) {
            EXPECT_EQ(theirs[0], 0x0C);
            ASSERT_TRUE(flash::ReadAMF0LongString(cursor, theirs.data() + theirs.size(), read));
            EXPECT_EQ(read, text);
            continue;
        }
        const Bytes ours = Ours([&](auto& c) { flash::WriteAMF0String(c, text); });
        EXPECT_EQ(theirs, ours);
        ASSERT_TRUE(flash::ReadAMF0String(cursor, theirs.data() + theirs.size(), read));
        EXPECT_EQ(read, text);
        AVal decoded{};
        AMF_DecodeString(reinterpret_cast<const char*>(ours.data()) + 1, &decoded);
        EXPECT_EQ(std::string(decoded.av_val, static_cast<size_t>(decoded.av_len)), text) << "they read ours";
    }
    // Their long-string reader takes the length and bytes after the marker.
    const std::string text = Letters(70000);
    Bytes longString = {0x0C, 0x00, 0x01, 0x11, 0x70};
    longString.insert(longString.end(), text.begin(), text.end());
    AVal decoded{};
    AMF_DecodeLongString(reinterpret_cast<const char*>(longString.data()) + 1, &decoded);
    EXPECT_EQ(std::string(decoded.av_val, static_cast<size_t>(decoded.av_len)), text);
}

TEST(AmfOracleTest, Amf3IntegersAndStringsAgreeWithAmf3TsBelowTwoToTheTwentyFirst)
{
    const int integers[] = {0, 127, 128, (1 << 21) - 1};
    const size_t lengths[] = {0, 3, 200};
    std::vector<std::string> jobs;
    for (const int integer : integers) {
        jobs.push_back("a3i " + std::to_string(integer));
        jobs.push_back("a3d " + Hex(Ours([&](auto& c) { flash::WriteAMF3Integer(c, integer); })));
    }
    for (const size_t length : lengths) {
        jobs.push_back("a3s " + std::to_string(length));
    }
    jobs.push_back("a3i " + std::to_string(1 << 21));
    jobs.push_back("a3d " + Hex(Ours([](auto& c) { flash::WriteAMF3Integer(c, 1 << 21); })));
    ASK_NPM(answers, jobs);

    size_t next = 0;
    for (const int integer : integers) {
        SCOPED_TRACE(integer);
        const Bytes theirs = FromHex(answers[next++]);
        EXPECT_EQ(theirs, Ours([&](auto& c) { flash::WriteAMF3Integer(c, integer); }));
        const unsigned char* cursor = theirs.data();
        uint32_t read = 1;
        ASSERT_TRUE(flash::ReadAMF3Integer(cursor, theirs.data() + theirs.size(), read));
        EXPECT_EQ(read, static_cast<uint32_t>(integer));
        EXPECT_EQ(answers[next++], "n " + DoubleHex(integer)) << "they read ours";
    }
    for (const size_t length : lengths) {
        SCOPED_TRACE(length);
        const Bytes theirs = FromHex(answers[next++]);
        EXPECT_EQ(theirs, Ours([&](auto& c) { flash::WriteAMF3String(c, Letters(length)); }));
        const unsigned char* cursor = theirs.data();
        std::string read;
        ASSERT_TRUE(flash::ReadAMF3String(cursor, theirs.data() + theirs.size(), read));
        EXPECT_EQ(read, Letters(length));
    }
    // From 2^21 on the local connection's peers expect four plain 7-bit
    // groups, where the standard form packs 8 bits into the last byte: the
    // oracle writes 2^21 otherwise and reads ours as twice the value.
    EXPECT_EQ(answers[next++], "0480c08000");
    EXPECT_EQ(Hex(Ours([](auto& c) { flash::WriteAMF3Integer(c, 1 << 21); })), "0481808000");
    EXPECT_EQ(answers[next++], "n " + DoubleHex(4194304));
}

}  // namespace amf_oracle_test
