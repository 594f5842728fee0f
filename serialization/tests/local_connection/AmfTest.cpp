#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "local_connection/Amf.h"
#include "mem/MemoryAtomList.h"

namespace amf_test {

using Bytes = std::vector<unsigned char>;

// What a writer put into a buffer of ample room.
Bytes Written(const std::function<void(unsigned char*&)>& write)
{
    Bytes buffer(16384);
    unsigned char* cursor = buffer.data();
    write(cursor);
    return Bytes(buffer.data(), cursor);
}

struct WriterCase {
    const char* name;
    std::function<void(unsigned char*&)> write;
    Bytes expected;
};

TEST(AmfTest, WritersProduceTheDocumentedBytes)
{
    const WriterCase cases[] = {
        {"integer 0", [](auto& c) { flash::WriteAMF3Integer(c, 0); }, {0x04, 0x00}},
        {"integer 127", [](auto& c) { flash::WriteAMF3Integer(c, 127); }, {0x04, 0x7F}},
        {"integer 128", [](auto& c) { flash::WriteAMF3Integer(c, 128); }, {0x04, 0x81, 0x00}},
        {"integer 2^21", [](auto& c) { flash::WriteAMF3Integer(c, 1 << 21); }, {0x04, 0x81, 0x80, 0x80, 0x00}},
        // Seven bits in the fourth byte too; bits above bit 27 are dropped.
        {"integer 2^28-1", [](auto& c) { flash::WriteAMF3Integer(c, (1 << 28) - 1); }, {0x04, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"integer -1", [](auto& c) { flash::WriteAMF3Integer(c, -1); }, {0x04, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"string abc", [](auto& c) { flash::WriteAMF3String(c, "abc"); }, {0x06, 0x07, 'a', 'b', 'c'}},
        {"empty string", [](auto& c) { flash::WriteAMF3String(c, ""); }, {0x06, 0x01}},
        {"fixed length 0", [](auto& c) { flash::WriteFixAMF3ArrayLen(c, 0, false); }, {0x80, 0x80, 0x01}},
        {"fixed length 5", [](auto& c) { flash::WriteFixAMF3ArrayLen(c, 5, false); }, {0x80, 0x80, 0x0B}},
        {"fixed length 300", [](auto& c) { flash::WriteFixAMF3ArrayLen(c, 300, false); }, {0x80, 0x84, 0x59}},
        {"length 5 reference", [](auto& c) { flash::WriteAMF3ArrayLen(c, 5, true); }, {0x0A}},
        {"length 5 inline", [](auto& c) { flash::WriteAMF3ArrayLen(c, 5, false); }, {0x0B}},
        {"AMF0 string abc", [](auto& c) { flash::WriteAMF0String(c, "abc"); }, {0x02, 0x00, 0x03, 'a', 'b', 'c'}},
        {"AMF0 number 3", [](auto& c) { flash::WriteAMF0Number(c, 3.0); },
         {0x00, 0x40, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"AMF0 number -0.5", [](auto& c) { flash::WriteAMF0Number(c, -0.5); },
         {0x00, 0xBF, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const WriterCase& c : cases) {
        EXPECT_EQ(Written(c.write), c.expected) << c.name;
    }
}

TEST(AmfTest, DataWritersTakeBytesFromTheFrontOfAList)
{
    hx::mem::MemoryAtomList list;
    list.push_back("abcdef", 6);
    EXPECT_EQ(Written([&](auto& c) { flash::WriteAMFData(c, list, 2); }), (Bytes{'a', 'b'}));
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(Written([&](auto& c) { flash::WriteAMFData(c, list); }), (Bytes{'c', 'd', 'e', 'f'}));
    EXPECT_EQ(list.size(), 0u);
}

TEST(AmfTest, EncodedSizesMatchWhatIsWritten)
{
    for (const uint32_t value : {0u, 127u, 128u, 16383u, 16384u, (1u << 21) - 1, 1u << 21, (1u << 28) - 1}) {
        EXPECT_EQ(flash::AMF3GroupsSize(value),
                  Written([&](auto& c) { flash::WriteAMF3Integer(c, static_cast<int>(value)); }).size() - 1)
            << value;
    }
    for (const size_t length : {0u, 63u, 64u, 8191u, 8192u}) {
        const std::string text(length, 'x');
        EXPECT_EQ(flash::AMF3StringSize(text), Written([&](auto& c) { flash::WriteAMF3String(c, text); }).size());
    }
}

TEST(AmfTest, ReadersReadTheDocumentedBytes)
{
    // The marker byte may hold any value.
    const Bytes amf0 = {0x7E, 0x00, 0x03, 'a', 'b', 'c', 0xFF};
    const unsigned char* cursor = amf0.data();
    std::string text;
    ASSERT_TRUE(flash::ReadAMF0String(cursor, amf0.data() + amf0.size(), text));
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(cursor - amf0.data(), 6);

    const Bytes longString = {0x0C, 0x00, 0x00, 0x00, 0x02, 'h', 'i'};
    cursor = longString.data();
    ASSERT_TRUE(flash::ReadAMF0LongString(cursor, longString.data() + longString.size(), text));
    EXPECT_EQ(text, "hi");

    struct LengthCase {
        Bytes bytes;
        unsigned length;
        bool reference;
        long consumed;
    };
    const LengthCase lengths[] = {
        {{0x0B}, 5, false, 1},
        {{0x0A}, 5, true, 1},
        {{0x80, 0x80, 0x0B}, 5, false, 3},
        {{0x81, 0x00}, 64, true, 2},
    };
    for (const LengthCase& c : lengths) {
        cursor = c.bytes.data();
        std::pair<unsigned, bool> value;
        ASSERT_TRUE(flash::ReadAMF3ArrayLen(cursor, c.bytes.data() + c.bytes.size(), value));
        EXPECT_EQ(value, std::make_pair(c.length, c.reference));
        EXPECT_EQ(cursor - c.bytes.data(), c.consumed);
    }

    // Integers read without sign extension and without a limit on groups.
    const Bytes integer = {0x04, 0xFF, 0xFF, 0xFF, 0x7F};
    cursor = integer.data();
    uint32_t value = 0;
    ASSERT_TRUE(flash::ReadAMF3Integer(cursor, integer.data() + integer.size(), value));
    EXPECT_EQ(value, (1u << 28) - 1);

    const Bytes bytes = {0x0C, 0x07, 'x', 'y', 'z'};
    hx::mem::MemoryAtomList list;
    list.push_back("w", 1);
    cursor = bytes.data();
    ASSERT_TRUE(flash::ReadAMF3ByteArray(list, cursor, bytes.data() + bytes.size()));
    std::string all(list.size(), '\0');
    list.copy(all.data());
    EXPECT_EQ(all, "wxyz");
}

TEST(AmfTest, ValuesSurviveARoundTrip)
{
    unsigned char buffer[2048] = {};
    unsigned char* out = buffer;
    const double numbers[] = {0.0, 3.0, 9.0, -1.25, 1e300, 5e-324};
    for (const double number : numbers) {
        flash::WriteAMF0Number(out, number);
    }
    const std::string texts[] = {"", "gLCIncomingMessageHandler", std::string("a\0b", 3), std::string(200, 'q')};
    for (const std::string& text : texts) {
        flash::WriteAMF3String(out, text);
        flash::WriteAMF0String(out, text);
    }
    const int integers[] = {0, 1, 127, 128, 16383, 16384, (1 << 21) - 1, 1 << 21, (1 << 28) - 1};
    for (const int integer : integers) {
        flash::WriteAMF3Integer(out, integer);
    }

    const unsigned char* in = buffer;
    const unsigned char* const end = out;
    for (const double number : numbers) {
        double read = -7;
        ASSERT_TRUE(flash::ReadAMF0Number(in, end, read));
        EXPECT_EQ(std::memcmp(&read, &number, sizeof read), 0) << number;
    }
    for (const std::string& text : texts) {
        std::string read;
        ASSERT_TRUE(flash::ReadAMF3String(in, end, read));
        EXPECT_EQ(read, text);
        ASSERT_TRUE(flash::ReadAMF0String(in, end, read));
        EXPECT_EQ(read, text);
    }
    for (const int integer : integers) {
        uint32_t read = 0;
        ASSERT_TRUE(flash::ReadAMF3Integer(in, end, read));
        EXPECT_EQ(read, static_cast<uint32_t>(integer));
    }
    EXPECT_EQ(in, end);
}

TEST(AmfTest, AReadPastTheEndIsRefusedAndMovesNothing)
{
    struct TruncatedCase {
        const char* name;
        Bytes bytes;
        std::function<bool(const unsigned char*&, const unsigned char*)> read;
    };
    std::string text;
    uint32_t integer = 0;
    double number = 0;
    std::pair<unsigned, bool> length;
    hx::mem::MemoryAtomList list;
    const TruncatedCase cases[] = {
        {"empty number", {}, [&](auto& c, auto e) { return flash::ReadAMF0Number(c, e, number); }},
        {"short number", {0x00, 0x40, 0x08}, [&](auto& c, auto e) { return flash::ReadAMF0Number(c, e, number); }},
        {"AMF0 string longer than its bytes", {0x02, 0x00, 0x05, 'a'},
         [&](auto& c, auto e) { return flash::ReadAMF0String(c, e, text); }},
        {"AMF0 string without its length", {0x02, 0x00},
         [&](auto& c, auto e) { return flash::ReadAMF0String(c, e, text); }},
        {"long string of 4 GiB", {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},
         [&](auto& c, auto e) { return flash::ReadAMF0LongString(c, e, text); }},
        {"integer without its last group", {0x04, 0x81, 0x80},
         [&](auto& c, auto e) { return flash::ReadAMF3Integer(c, e, integer); }},
        {"AMF3 string longer than its bytes", {0x06, 0x09, 'a', 'b'},
         [&](auto& c, auto e) { return flash::ReadAMF3String(c, e, text); }},
        {"AMF3 string of a huge length", {0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         [&](auto& c, auto e) { return flash::ReadAMF3String(c, e, text); }},
        {"byte array longer than its bytes", {0x0C, 0x81, 0x01, 'a'},
         [&](auto& c, auto e) { return flash::ReadAMF3ByteArray(list, c, e); }},
        {"length without its last group", {0x80, 0x80},
         [&](auto& c, auto e) { return flash::ReadAMF3ArrayLen(c, e, length); }},
    };
    for (const TruncatedCase& c : cases) {
        const unsigned char* cursor = c.bytes.data();
        text = "kept";
        EXPECT_FALSE(c.read(cursor, c.bytes.data() + c.bytes.size())) << c.name;
        EXPECT_EQ(cursor, c.bytes.data()) << c.name;
        EXPECT_EQ(text, "kept") << c.name;
        EXPECT_EQ(list.size(), 0u) << c.name;
    }
}

}  // namespace amf_test
