#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "reflection/Message.h"
#include "support/MessageTestSupport.h"
#include "reflection/RpcProperty.h"
#include "replication/SerialScatterGather.h"
#include "reflection/XmlMessage.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::Message;
using sl::XmlMessage;
using sl::test::PacketFromText;

Ptr<XmlMessage> Load(const std::string& text, const std::string& appendix = std::string())
{
    return Ptr<XmlMessage>(new XmlMessage(*PacketFromText(text, appendix)));
}

// The value of type T read from a message holding the single value element.
template <class T>
T ReadFrom(const std::string& element)
{
    Ptr<XmlMessage> message = Load("<Msg>" + element + "</Msg>");
    T value{};
    sl::RpcProperty<T>::Deserialize(&value, *message);
    return value;
}

TEST(XmlMessageReadTest, IntrinsicTextsReadAsTheCLibraryConvertsThem)
{
    EXPECT_EQ(ReadFrom<int>("<Val val=\"0x1F\"/>"), 31);
    EXPECT_EQ(ReadFrom<int>("<Val val=\"010\"/>"), 8);
    EXPECT_EQ(ReadFrom<int>("<Val val=\" -12\"/>"), -12);
    EXPECT_EQ(ReadFrom<int>("<Val val=\"abc\"/>"), 0);
    EXPECT_EQ(ReadFrom<int>("<Val/>"), 0);
    EXPECT_EQ(ReadFrom<int>("<Val val=\"99999999999\"/>"), INT32_MAX);
    EXPECT_EQ(ReadFrom<int>("<Val val=\"-99999999999\"/>"), INT32_MIN);
    EXPECT_EQ(ReadFrom<short>("<Val val=\"70000\"/>"), 4464);
    EXPECT_EQ(ReadFrom<unsigned short>("<Val val=\"-1\"/>"), 65535);
    EXPECT_EQ(ReadFrom<unsigned int>("<Val val=\"-1\"/>"), 4294967295u);
    EXPECT_EQ(ReadFrom<unsigned int>("<Val val=\"4294967295\"/>"), 2147483647u);
    EXPECT_EQ(ReadFrom<long long>("<Val type=\"xs:long\" val=\"0x7fffffffffffffff\"/>"), INT64_MAX);
    EXPECT_EQ(ReadFrom<unsigned long long>("<Val type=\"xs:long\" val=\"-2\"/>"), UINT64_MAX - 1);
    EXPECT_EQ(ReadFrom<double>("<Val type=\"xs:double\" val=\"1e+21\"/>"), 1e21);
    EXPECT_EQ(ReadFrom<float>("<Val type=\"xs:float\" val=\"0.1000000015\"/>"), 0.1f);
    EXPECT_TRUE(std::isinf(ReadFrom<float>("<Val type=\"xs:float\" val=\"-1e300\"/>")));
    // The shortest texts of the largest float lie just above it and round
    // to it; half a step above it is the first to overflow.
    EXPECT_EQ(ReadFrom<float>("<Val type=\"xs:float\" val=\"3.40282347e+38\"/>"), FLT_MAX);
    EXPECT_EQ(ReadFrom<float>("<Val type=\"xs:float\" val=\"-3.4028235E38\"/>"), -FLT_MAX);
    EXPECT_EQ(ReadFrom<std::vector<float>>("<Val type=\"sl:array[xs:float]\">3.40282347e+38</Val>"),
              std::vector<float>{FLT_MAX});
    EXPECT_EQ(ReadFrom<float>("<Val type=\"xs:float\" val=\"3.4028235677973362e+38\"/>"), FLT_MAX);
    EXPECT_EQ(ReadFrom<float>("<Val type=\"xs:float\" val=\"3.4028235677973366e+38\"/>"), HUGE_VALF);
    EXPECT_EQ(ReadFrom<double>("<Val type=\"xs:double\" val=\"x\"/>"), 0.0);
    for (const char* truth : {"true", "True", "1", "Yes", "y", "t"}) {
        EXPECT_TRUE(ReadFrom<bool>(std::string("<Val val=\"") + truth + "\"/>")) << truth;
    }
    for (const char* falsehood : {"false", "0", "no", "", "F"}) {
        EXPECT_FALSE(ReadFrom<bool>(std::string("<Val val=\"") + falsehood + "\"/>")) << falsehood;
    }
}

// Tokens of integer arrays, and of the arrays of graphics values, read as
// lone values do: as the C library's strtoll with base 0, clamped to 32 bits.
TEST(XmlMessageReadTest, ArrayTokensReadAsTheCLibraryConvertsThem)
{
    const char* const tokens[] = {"7",    "0",   "-0",  "00",     "010",   "0x1F", "-0x1f", " -12", "+5",
                                  "abc",  "",    "-",   "12abc",  "1e3",   "7 ",   "99999999999",
                                  "-99999999999", "123456789012345678", "1234567890123456789",
                                  "99999999999999999999999", "-2147483648", "2147483647",
                                  "999999999", "-999999999", "1000000000", "4294967296", "-4294967297",
                                  "9", "98", "987", "9876", "98765", "987654", "9876543", "98765432",
                                  "-9876543", "-98765432", "1234567", "07654321", "1\xC9", "5/", "5:"};
    for (const char* token : tokens) {
        const long long converted = std::strtoll(token, nullptr, 0);
        const int32_t expected = static_cast<int32_t>(std::clamp<long long>(converted, INT32_MIN, INT32_MAX));
        const std::string text = std::string("3,") + token + ",4";
        EXPECT_EQ(ReadFrom<std::vector<int>>("<Val type=\"sl:array[xs:int]\" arraySize=\"3\">" + text + "</Val>"),
                  (std::vector<int>{3, expected, 4}))
            << token;
        // With at least eight bytes after the token's start, as in regions.
        const hx::Rect padded = ReadFrom<hx::Rect>("<Val type=\"sl:Rect\" isComplex=\"true\"><Val arraySize=\"6\">" +
                                                   text + ",-5555555,7777777,1</Val></Val>");
        EXPECT_EQ(padded.top, expected) << token;
        EXPECT_EQ(padded.right, 7) << token;
        EXPECT_EQ(padded.bottom, static_cast<int32_t>(static_cast<uint32_t>(expected) - 5555555u)) << token;
        EXPECT_EQ(ReadFrom<int>(std::string("<Val val=\"") + token + "\"/>"), expected) << token;
        const hx::Rect rect = ReadFrom<hx::Rect>(
            "<Val type=\"sl:Rect\" isComplex=\"true\"><Val arraySize=\"4\">" + text + ",5</Val></Val>");
        EXPECT_EQ(rect.left, 3) << token;
        EXPECT_EQ(rect.top, expected) << token;
        EXPECT_EQ(rect.right, 7) << token;
        // First and last in the array text.
        EXPECT_EQ(ReadFrom<hx::Point>("<Val type=\"sl:Point\" isComplex=\"true\"><Val arraySize=\"2\">" +
                                      std::string(token) + ",3</Val></Val>"),
                  hx::Point(expected, 3))
            << token;
        EXPECT_EQ(ReadFrom<hx::Point>("<Val type=\"sl:Point\" isComplex=\"true\"><Val arraySize=\"2\">3," +
                                      std::string(token) + "</Val></Val>"),
                  hx::Point(3, expected))
            << token;
    }
}

// Decoding happens once: escaped text comes back as it was written.
TEST(XmlMessageReadTest, StringsSurviveAnyText)
{
    const std::vector<std::string> texts = {"&lt;", "a\"b&c<d\ne", "#quot;", "x#quot;y", "&#35;", "\t\r\n", "",
                                            "\xC3\xA9t\xC3\xA9", "\x01\x1F\x7F\xFF", "]]>"};
    for (const std::string& text : texts) {
        EXPECT_EQ(sl::test::RoundTrip(text), text) << text;
    }
    EXPECT_EQ(sl::test::RoundTrip(texts), texts);
    // The text of an array of one string of blanks would be dropped by the
    // parser as blank space between elements.
    for (const char* alone : {"", " ", "   "}) {
        const std::vector<std::string> one = {alone};
        std::string text;
        EXPECT_EQ(sl::test::RoundTrip(one, &text), one) << text;
    }
    EXPECT_EQ(ReadFrom<std::vector<std::string>>("<Val type=\"sl:array[xs:string]\" arraySize=\"2\">a#quot;b</Val>"),
              (std::vector<std::string>{"a", "b"}));
}

TEST(XmlMessageReadTest, ArraysReadTheirDeclaredCountOfPresentValues)
{
    EXPECT_EQ(ReadFrom<std::vector<int>>("<Val type=\"sl:array[xs:int]\">7</Val>"), std::vector<int>{7});
    EXPECT_EQ(ReadFrom<std::vector<int>>("<Val type=\"sl:array[xs:int]\" arraySize=\"0\"></Val>"),
              std::vector<int>{});
    EXPECT_EQ(ReadFrom<std::vector<int>>("<Val type=\"sl:array[xs:int]\" arraySize=\"-3\">1,2</Val>"),
              std::vector<int>{});
    EXPECT_EQ(ReadFrom<std::vector<int>>("<Val type=\"sl:array[xs:int]\" arraySize=\"x\">1,2</Val>"),
              std::vector<int>{});
    // An array past the values present reads as empty, not as one
    // default element.
    EXPECT_EQ(ReadFrom<std::vector<int>>(""), std::vector<int>{});
    EXPECT_EQ(ReadFrom<std::vector<std::string>>(""), std::vector<std::string>{});
    EXPECT_EQ((ReadFrom<std::map<std::string, int>>("")), (std::map<std::string, int>{}));
    EXPECT_EQ((ReadFrom<std::map<std::string, std::vector<int>>>(
                  "<Val isComplex=\"true\"><Val type=\"xs:string\" val=\"k\"/></Val>")),
              (std::map<std::string, std::vector<int>>{{"k", {}}}));

    // A fourth element of a three-element array reads as 0.
    Ptr<XmlMessage> message = Load("<Msg><Val type=\"sl:array[xs:int]\" arraySize=\"3\">1,2,3</Val><Val val=\"9\"/></Msg>");
    {
        Message::ReadArray array(*message);
        EXPECT_EQ(array.mElementCount, 3);
        EXPECT_EQ(array.mArrayTypeName, "sl:array[xs:int]");
        int32_t values[4] = {-1, -1, -1, -1};
        for (int32_t& v : values) {
            message->ReadSignedInt(v);
        }
        EXPECT_EQ(values[0], 1);
        EXPECT_EQ(values[2], 3);
        EXPECT_EQ(values[3], 0);
    }
    // Surplus tokens are dropped when the array ends.
    int32_t after = 0;
    message->ReadSignedInt(after);
    EXPECT_EQ(after, 9);
    EXPECT_EQ(message->GetReadError(), hx::NoError);
}

TEST(XmlMessageReadTest, CountsBeyondWhatIsPresentAreCutAndReported)
{
    hx::test::LogCapture log;
    Ptr<XmlMessage> message = Load(
        "<Msg><Val type=\"sl:array[xs:int]\" arraySize=\"2000000000\">1,2</Val>"
        "<Val type=\"sl:array[sl:Rect]\" arraySize=\"999\" isComplex=\"true\"><Val/><Val/></Val></Msg>");
    {
        Message::ReadArray array(*message);
        EXPECT_EQ(array.mElementCount, 2);
    }
    {
        Message::ReadArray array(*message);
        EXPECT_EQ(array.mElementCount, 2);
    }
    EXPECT_EQ(message->GetReadError(), hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);
}

TEST(XmlMessageReadTest, StringArraysAreCountedByTheirOwnSeparators)
{
    struct Case {
        std::string text;
        const char* size;
        std::vector<std::string> expected;
        hx::ErrorID error;
    };
    // Commas are text inside a string: a text of commas is one string.
    const Case cases[] = {
        {std::string(100000, ','), "100001", {std::string(100000, ',')}, hx::sl_DataContentError},
        {"a,b#quot;c,d#quot;", "3", {"a,b", "c,d", ""}, hx::NoError},
        {"a,b#quot;c", "3", {"a,b", "c"}, hx::sl_DataContentError},
    };
    for (const Case& c : cases) {
        hx::test::LogCapture log;
        Ptr<XmlMessage> message = Load("<Msg><Val type=\"sl:array[xs:string]\" arraySize=\"" + std::string(c.size) +
                                       "\">" + c.text + "</Val></Msg>");
        std::vector<std::string> value;
        sl::RpcProperty<std::vector<std::string>>::Deserialize(&value, *message);
        EXPECT_EQ(value, c.expected) << c.size;
        EXPECT_LE(value.capacity(), c.expected.size()) << c.size;
        EXPECT_EQ(message->GetReadError(), c.error) << c.size;
        EXPECT_EQ(log.count(), c.error == hx::NoError ? 0 : 1) << c.size;
    }
}

// The attributes of an array element count in any order, missing ones
// take their defaults, and the first of a repeated name counts.
TEST(XmlMessageReadTest, ArrayAttributesCountInAnyOrder)
{
    struct Case {
        const char* attributes;
        int32_t count;
        const char* type;
    };
    const Case cases[] = {
        {"type=\"sl:array[xs:int]\" arraySize=\"2\"", 2, "sl:array[xs:int]"},
        {"arraySize=\"2\" type=\"sl:array[xs:int]\"", 2, "sl:array[xs:int]"},
        {"isComplex=\"false\" arraySize=\"3\" type=\"T\"", 3, "T"},
        {"arraySize=\"3\"", 3, "xs:int"},
        {"type=\"\" arraySize=\"1\"", 1, "xs:int"},
        {"type=\"\" type=\"T\" arraySize=\"1\" arraySize=\"3\"", 1, "xs:int"},
        {"", 1, "xs:int"},
    };
    for (const Case& c : cases) {
        Ptr<XmlMessage> message = Load(std::string("<Msg><Val ") + c.attributes + ">4,5,6</Val></Msg>");
        Message::ReadArray array(*message);
        EXPECT_EQ(array.mElementCount, c.count) << c.attributes;
        EXPECT_EQ(array.mArrayTypeName, c.type) << c.attributes;
        int32_t first = 0;
        message->ReadSignedInt(first);
        EXPECT_EQ(first, 4) << c.attributes;
    }
    // The integer array of a graphics value the same way.
    EXPECT_EQ(ReadFrom<hx::Rect>("<Val type=\"sl:Rect\" isComplex=\"true\"><Val arraySize=\"4\" "
                                 "type=\"sl:array[xs:int]\">10,20,100,50</Val></Val>"),
              hx::Rect(10, 20, 110, 70));
    EXPECT_EQ(ReadFrom<hx::Rect>("<Val type=\"sl:Rect\" isComplex=\"true\"><Val isComplex=\"true\" "
                                 "arraySize=\"4\">10,20,100,50</Val></Val>"),
              hx::Rect());
}

TEST(XmlMessageReadTest, IsComplexSpellings)
{
    const std::map<std::string, bool> spellings = {{"isComplex=\"yes\"", true},  {"isComplex=\"True\"", true},
                                                   {"isComplex=\"1\"", true},    {"isComplex=\"false\"", false},
                                                   {"isComplex=\"\"", false},    {"", false}};
    for (const auto& [attribute, complex] : spellings) {
        const auto read = ReadFrom<std::map<int, int>>("<Val type=\"sl:dict[xs:int,xs:int]\" arraySize=\"1\" " +
                                                       attribute + "><Val val=\"5\"/><Val val=\"6\"/></Val>");
        EXPECT_EQ(read == (std::map<int, int>{{5, 6}}), complex) << attribute;
    }
}

TEST(XmlMessageReadTest, GraphicsValuesReadTheirIntegerArrays)
{
    const hx::Region six = ReadFrom<hx::Region>(
        "<Val type=\"sl:Region\" isComplex=\"true\"><Val type=\"sl:array[xs:int]\" arraySize=\"6\">1,2,3,4,5,6</Val></Val>");
    EXPECT_TRUE(six.Equals(hx::Region(hx::Rect(1, 2, 4, 6))));

    hx::Region two(hx::Rect(0, 0, 10, 10));
    two.AddRect(hx::Rect(5, 5, 20, 30));
    EXPECT_TRUE(sl::test::RoundTrip(two).Equals(two));
    EXPECT_TRUE(sl::test::RoundTrip(hx::Region()).IsEmpty());
    EXPECT_EQ(ReadFrom<hx::Rect>("<Val type=\"sl:Rect\" isComplex=\"true\"><Val arraySize=\"4\">10,20,100,50</Val></Val>"),
              hx::Rect(10, 20, 110, 70));
    // An integer array without text reads as zeros.
    EXPECT_EQ(ReadFrom<hx::Rect>("<Val type=\"sl:Rect\" isComplex=\"true\"><Val/></Val>"), hx::Rect());
    EXPECT_EQ(ReadFrom<hx::Point>("<Val type=\"sl:Point\" isComplex=\"true\"><Val arraySize=\"2\"></Val></Val>"),
              hx::Point());
    // Sizes that run past the coordinate range wrap like the numbers they are.
    EXPECT_EQ(ReadFrom<hx::Rect>("<Val type=\"sl:Rect\" isComplex=\"true\"><Val arraySize=\"4\">2147483647,0,2,2</Val></Val>"),
              hx::Rect(INT32_MAX, 0, INT32_MIN + 1, 2));
    EXPECT_EQ(sl::test::RoundTrip(hx::Point(-7, 8)), hx::Point(-7, 8));
}

// Random regions of small and large coordinates come back as they were.
TEST(XmlMessageReadTest, RegionsComeBackFromTheirText)
{
    std::mt19937 rng(1216);
    for (int round = 0; round < 200; ++round) {
        const int span = round % 2 == 0 ? 500 : 2000000000;
        std::uniform_int_distribution<int> position(-span, span);
        hx::Region region;
        const int count = std::uniform_int_distribution<int>(0, 60)(rng);
        for (int i = 0; i < count; ++i) {
            const int x = position(rng);
            const int y = position(rng);
            const auto end = [&](int start) {
                return static_cast<int32_t>(std::min<int64_t>(int64_t{start} + std::abs(position(rng)) / 4 + 1, INT32_MAX));
            };
            region.AddRect(hx::Rect(x, y, end(x), end(y)));
        }
        ASSERT_TRUE(sl::test::RoundTrip(region).Equals(region)) << round << "\n" << region;
    }
}

// Plain decimal tokens of a rectangle list are read the short way, others
// the long way: in long lists of both, each token comes out as the C
// library reads it, and the next one starts where it ended.
TEST(XmlMessageReadTest, LongRegionTextsReadEveryTokenForm)
{
    std::mt19937 rng(1218);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const auto written = [&](int64_t value) {
        const std::string sign = value < 0 ? "-" : (pick(8) == 0 ? "+" : "");
        const uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value);
        char digits[40];
        switch (pick(5)) {
        case 0:
            std::snprintf(digits, sizeof digits, "0x%llx", static_cast<unsigned long long>(magnitude));
            break;
        case 1:
            std::snprintf(digits, sizeof digits, "0%llo", static_cast<unsigned long long>(magnitude));
            break;
        default:
            std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(magnitude));
        }
        // Blanks go before the sign.
        return (pick(6) == 0 ? " " : "") + sign + digits;
    };
    for (int round = 0; round < 300; ++round) {
        const int count = 1 + pick(40);
        std::vector<hx::Rect> rects;
        std::string text;
        for (int i = 0; i < count; ++i) {
            const int64_t sizes[] = {1, 9, 99, 12345, 99999999, 123456789, 1999999999};
            const int32_t left = static_cast<int32_t>(pick(2) == 0 ? pick(1000) : -pick(100000000));
            const auto width = static_cast<int32_t>(std::min<int64_t>(sizes[pick(7)], int64_t{INT32_MAX} - left));
            const int32_t top = i * 10;
            const int32_t height = 1 + pick(9);
            rects.emplace_back(left, top, left + width, top + height);
            std::string tokens[] = {written(left), written(top), written(width), written(height)};
            for (const std::string& token : tokens) {
                text += (text.empty() ? "" : ",") + token;
            }
        }
        hx::Region expected;
        for (const hx::Rect& r : rects) {
            expected.AddRect(r);
        }
        const hx::Region read = ReadFrom<hx::Region>("<Val type=\"sl:Region\" isComplex=\"true\"><Val arraySize=\"" +
                                                     std::to_string(count * 4) + "\">" + text + "</Val></Val>");
        ASSERT_TRUE(read.Equals(expected)) << round << "\n" << text;
    }
}

// A peer's rectangles that overlap can make a union quadratic in their
// number; beyond a bound the region is refused, while a region sent band by
// band is read whole however long it is.
TEST(XmlMessageReadTest, RegionsOfTooManyOverlappingRectanglesAreRefused)
{
    const auto regionText = [](const std::vector<hx::Rect>& rects) {
        std::string values;
        for (const hx::Rect& r : rects) {
            for (const int64_t v : {int64_t{r.left}, int64_t{r.top}, int64_t{r.Width()}, int64_t{r.Height()}}) {
                values += (values.empty() ? "" : ",") + std::to_string(v);
            }
        }
        return "<Msg><Val type=\"sl:Region\" isComplex=\"true\"><Val type=\"sl:array[xs:int]\" arraySize=\"" +
               std::to_string(4 * rects.size()) + "\">" + values + "</Val></Val></Msg>";
    };
    const int limit = static_cast<int>(hx::Region::kMaxOutsideSweepRects);
    std::vector<hx::Rect> staircase;
    for (int i = 0; i <= limit; ++i) {
        staircase.push_back(hx::Rect(2 * i, i, 2 * i + 1, limit + i));
    }
    std::vector<hx::Rect> bands;
    hx::Region banded;
    for (int i = 0; i < limit + 64; ++i) {
        bands.push_back(hx::Rect(2 * (i % 64), 2 * (i / 64), 2 * (i % 64) + 1, 2 * (i / 64) + 1));
        banded.AddRect(bands.back());
    }

    hx::test::LogCapture log;
    Ptr<XmlMessage> refused = Load(regionText(staircase));
    hx::Region region(hx::Rect(0, 0, 5, 5));
    sl::RpcProperty<hx::Region>::Deserialize(&region, *refused);
    EXPECT_TRUE(region.IsEmpty());
    EXPECT_EQ(refused->GetReadError(), hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);

    Ptr<XmlMessage> taken = Load(regionText(bands));
    sl::RpcProperty<hx::Region>::Deserialize(&region, *taken);
    EXPECT_TRUE(region.Equals(banded));
    EXPECT_EQ(taken->GetReadError(), hx::NoError);
}

TEST(XmlMessageReadTest, DateTimesComeBackAsWrittenAndOffsetsMoveToUniversalTime)
{
    std::tm written{};
    written.tm_year = 1969 - 1900;
    written.tm_mon = 11;
    written.tm_mday = 31;
    written.tm_hour = 23;
    written.tm_min = 59;
    written.tm_sec = 58;
    const std::tm read = sl::test::RoundTrip(written);
    EXPECT_EQ(std::vector<int>({read.tm_year, read.tm_mon, read.tm_mday, read.tm_hour, read.tm_min, read.tm_sec}),
              std::vector<int>({69, 11, 31, 23, 59, 58}));
    const auto fields = [](const std::string& text) {
        const std::tm t = ReadFrom<std::tm>("<Val type=\"xs:dateTime\" val=\"" + text + "\"/>");
        return std::vector<int>({t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec});
    };
    EXPECT_EQ(fields("2009-03-07T04:05:06Z"), std::vector<int>({2009, 3, 7, 4, 5, 6}));
    EXPECT_EQ(fields("2009-03-07T04:05:06+02:00"), std::vector<int>({2009, 3, 7, 2, 5, 6}));
    EXPECT_EQ(fields("2009-03-07T04:05:06-01:30"), std::vector<int>({2009, 3, 7, 5, 35, 6}));
    EXPECT_EQ(fields("2009-03-01T01:00:00+02:00"), std::vector<int>({2009, 2, 28, 23, 0, 0}));
    EXPECT_EQ(fields("2009-03-07T04:05:06.250Z"), std::vector<int>({2009, 3, 7, 4, 5, 6}));
    EXPECT_EQ(fields("2009-03"), std::vector<int>({2009, 3, 0, 0, 0, 0}));
    EXPECT_EQ(fields("junk"), std::vector<int>({0, 1, 0, 0, 0, 0}));
}

TEST(XmlMessageReadTest, BinaryValuesComeFromTheFrontOfTheAppendix)
{
    Ptr<XmlMessage> message = Load(
        "<Msg><Val type=\"sl:byteArray\" val=\"3\"/><Val type=\"sl:byteArray\" val=\"2\"/>"
        "<Val type=\"sl:byteArray\" val=\"9\"/></Msg>",
        "abcde");
    hx::mem::MemoryAtomList first, second, third;
    message->ReadBinary(first);
    message->ReadBinary(second);
    EXPECT_EQ(sl::test::TextOf(first), "abc");
    EXPECT_EQ(sl::test::TextOf(second), "de");
    EXPECT_EQ(message->GetReadError(), hx::NoError);

    hx::test::LogCapture log;
    third.push_back("old", 3);
    message->ReadBinary(third);
    EXPECT_EQ(third.size(), 0u);
    EXPECT_EQ(message->GetReadError(), hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);
}

// A receiver passes over values it does not read: surplus arguments, an
// argument it reads as another type, values outside any command. Their
// bytes are passed over with them, so that the next command's binary
// values get their own bytes.
TEST(XmlMessageReadTest, BinaryValuesPassedOverTakeTheirBytesAlong)
{
    struct Case {
        const char* what;
        std::string text;
        // Binary values each command's receiver reads.
        std::map<std::string, int> reads;
        std::vector<std::string> read;
    };
    const Case cases[] = {
        {"a surplus argument",
         "<Cmd foo=\"A\"><Val type=\"sl:byteArray\" val=\"2\"/><Val type=\"sl:byteArray\" val=\"3\"/></Cmd>"
         "<Cmd foo=\"B\"><Val type=\"sl:byteArray\" val=\"1\"/></Cmd>",
         {{"A", 1}, {"B", 1}},
         {"A:ab", "B:f"}},
        {"an argument read as another type",
         "<Cmd foo=\"A\"><Val type=\"sl:byteArray\" val=\"5\"/></Cmd>"
         "<Cmd foo=\"B\"><Val type=\"sl:byteArray\" val=\"1\"/></Cmd>",
         {{"A", 0}, {"B", 1}},
         {"B:f"}},
        {"an array of binary values passed over",
         "<Cmd foo=\"A\"><Val type=\"sl:array[sl:byteArray]\" arraySize=\"2\">2,3</Val></Cmd>"
         "<Cmd foo=\"B\"><Val type=\"sl:byteArray\" val=\"1\"/></Cmd>",
         {{"A", 0}, {"B", 1}},
         {"B:f"}},
        {"a value outside the commands",
         "<Val type=\"sl:byteArray\" val=\"5\"/><Cmd foo=\"B\"><Val type=\"sl:byteArray\" val=\"1\"/></Cmd>",
         {{"B", 1}},
         {"B:f"}},
        {"values without their type, read in order",
         "<Cmd foo=\"A\"><Val val=\"2\"/></Cmd><Cmd foo=\"B\"><Val val=\"1\"/></Cmd>",
         {{"A", 1}, {"B", 1}},
         {"A:ab", "B:c"}},
    };
    for (const Case& c : cases) {
        Ptr<XmlMessage> message = Load("<Msg>" + c.text + "</Msg>", "abcdef");
        std::vector<std::string> read;
        while (message->HasCurrentElement()) {
            Message::ReadCommand command(*message);
            if (!command.mCommandValid) {
                continue;
            }
            for (int i = 0; i < c.reads.at(command.mCommandMethod); ++i) {
                hx::mem::MemoryAtomList value;
                message->ReadBinary(value);
                read.push_back(command.mCommandMethod + ":" + sl::test::TextOf(value));
            }
        }
        EXPECT_EQ(read, c.read) << c.what;
        EXPECT_EQ(message->GetReadError(), hx::NoError) << c.what;
    }
}

// The same within a command: properties of a complex value the receiver's
// version does not know, and a value it skips whole (an object of a type
// it cannot create).
TEST(XmlMessageReadTest, BinaryValuesPassedOverInAComplexValueTakeTheirBytesAlong)
{
    const std::string complex =
        "<Val type=\"T\" isComplex=\"true\"><Val type=\"sl:byteArray\" val=\"2\"/>"
        "<Val type=\"T\" isComplex=\"true\"><Val type=\"sl:byteArray\" val=\"3\"/></Val></Val>";
    for (const int known : {0, 1}) {
        Ptr<XmlMessage> message =
            Load("<Msg><Cmd foo=\"A\">" + complex + "<Val type=\"sl:byteArray\" val=\"1\"/></Cmd></Msg>", "abcdef");
        Message::ReadCommand command(*message);
        hx::mem::MemoryAtomList first;
        {
            Message::ReadComplexType value(*message);
            if (known == 1) {
                message->ReadBinary(first);
            }
        }
        hx::mem::MemoryAtomList last;
        message->ReadBinary(last);
        EXPECT_EQ(sl::test::TextOf(first), known == 1 ? "ab" : "") << known;
        EXPECT_EQ(sl::test::TextOf(last), "f") << known;
        EXPECT_EQ(message->GetReadError(), hx::NoError) << known;
    }
}

// Within a command too: a value read as another type, and array elements or
// tokens beyond the count read, pass over their bytes, and the binary value
// after them gets its own.
TEST(XmlMessageReadTest, BinaryValuesPassedOverWithinACommandTakeTheirBytesAlong)
{
    const auto readInt = [](Message& message) {
        int32_t value = 0;
        message.ReadSignedInt(value);
        return std::to_string(value);
    };
    const auto readBinaries = [](Message& message) {
        std::vector<hx::mem::MemoryAtomList> values;
        sl::RpcProperty<std::vector<hx::mem::MemoryAtomList>>::Deserialize(&values, message);
        std::string text;
        for (const hx::mem::MemoryAtomList& value : values) {
            text += sl::test::TextOf(value) + ";";
        }
        return text;
    };
    struct Case {
        const char* what;
        std::string values;
        std::function<std::string(Message&)> read;
        // What the reader makes of the values.
        std::string first;
    };
    const Case cases[] = {
        {"a binary value read as an integer", "<Val type=\"sl:byteArray\" val=\"5\"/>", readInt, "5"},
        {"a binary value read as a string", "<Val type=\"sl:byteArray\" val=\"5\"/>",
         [](Message& message) {
             std::string value;
             message.ReadString(value);
             return value;
         },
         "5"},
        {"a complex value holding a binary value read as an integer",
         "<Val type=\"T\" isComplex=\"true\"><Val type=\"sl:byteArray\" val=\"5\"/></Val>", readInt, "0"},
        {"a binary value read as an array", "<Val type=\"sl:byteArray\" val=\"5\"/>",
         [](Message& message) {
             std::vector<int> values;
             sl::RpcProperty<std::vector<int>>::Deserialize(&values, message);
             return std::to_string(values.size());
         },
         "1"},
        {"a binary value read as an integer before a complex value passed over",
         "<Val type=\"sl:byteArray\" val=\"2\"/><Val type=\"T\" isComplex=\"true\"><Val type=\"sl:byteArray\" val=\"3\"/></Val>",
         [&](Message& message) {
             const std::string first = readInt(message);
             Message::ReadComplexType skipped(message);
             return first;
         },
         "2"},
        {"tokens beyond an array's count", "<Val type=\"sl:array[sl:byteArray]\">2,3</Val>", readBinaries, "ab;"},
        {"elements beyond an array's count",
         "<Val type=\"sl:array[sl:array[sl:byteArray]]\" arraySize=\"1\" isComplex=\"true\">"
         "<Val type=\"sl:array[sl:byteArray]\">2</Val><Val type=\"sl:array[sl:byteArray]\">3</Val></Val>",
         [&](Message& message) {
             Message::ReadArray arrays(message);
             std::string text;
             for (int32_t i = 0; i < arrays.mElementCount; ++i) {
                 text += readBinaries(message);
             }
             return text;
         },
         "ab;"},
    };
    for (const Case& c : cases) {
        Ptr<XmlMessage> message =
            Load("<Msg><Cmd foo=\"A\">" + c.values + "<Val type=\"sl:byteArray\" val=\"1\"/></Cmd></Msg>", "abcdef");
        Message::ReadCommand command(*message);
        EXPECT_EQ(c.read(*message), c.first) << c.what;
        hx::mem::MemoryAtomList last;
        message->ReadBinary(last);
        EXPECT_EQ(sl::test::TextOf(last), "f") << c.what;
        EXPECT_EQ(message->GetReadError(), hx::NoError) << c.what;
    }
}

TEST(XmlMessageReadTest, InitializeStartsWithTheNewPacketsAppendixAlone)
{
    Ptr<XmlMessage> message = Load("<Msg><Val type=\"sl:byteArray\" val=\"3\"/></Msg>", "old!");
    message->Initialize(*PacketFromText("<Msg><Val type=\"sl:byteArray\" val=\"3\"/></Msg>", "new"));
    hx::mem::MemoryAtomList bytes;
    message->ReadBinary(bytes);
    EXPECT_EQ(sl::test::TextOf(bytes), "new");
}

TEST(XmlMessageReadTest, CommandsAreReadOneAfterAnother)
{
    Ptr<XmlMessage> message = Load(
        "<Msg>"
        "<Cmd ref=\"a/b\" foo=\"One\" extra=\"x\"><Val val=\"1\"/><Val val=\"2\"/><Val val=\"3\"/></Cmd>"
        "<Other/>"
        "<Cmd ref=\"Capture\" foo=\"Make\" isStatic=\"true\"/>"
        "<Cmd ref=\"c&amp;d\" foo=\"Two\" isStatic=\"True\"><Val val=\"4\"/></Cmd>"
        "</Msg>");
    struct Seen {
        bool valid;
        std::string method;
        std::string reference;
        bool isStatic;
        int32_t first;
    };
    std::vector<Seen> seen;
    while (message->HasCurrentElement()) {
        Message::ReadCommand command(*message);
        int32_t first = -1;
        if (command.mCommandValid) {
            message->ReadSignedInt(first);
        }
        seen.push_back({command.mCommandValid, command.mCommandMethod, command.mCommandReference,
                        command.mCommandIsStatic, first});
    }
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].valid);
    EXPECT_EQ(seen[0].method, "One");
    EXPECT_EQ(seen[0].reference, "a/b");
    EXPECT_EQ(seen[0].first, 1);
    EXPECT_FALSE(seen[1].valid);
    EXPECT_TRUE(seen[2].isStatic);
    EXPECT_EQ(seen[2].first, 0);
    EXPECT_FALSE(seen[3].isStatic);
    EXPECT_EQ(seen[3].reference, "c&d");
    EXPECT_EQ(seen[3].first, 4);
}

TEST(XmlMessageReadTest, TypeNamesAndReferencesAreReadWithoutConsumingValues)
{
    Ptr<XmlMessage> message = Load(
        "<Msg><Val val=\"5\"/><Val type=\"Gadget\" isComplex=\"true\" isRef=\"true\" val=\"x/y&amp;z\"/>"
        "<Val type=\"Gadget\" isComplex=\"true\" isRef=\"true\"/><Val val=\"6\"/></Msg>");
    EXPECT_EQ(message->ReadTypeName(), "xs:int");
    int32_t value = 0;
    message->ReadSignedInt(value);
    EXPECT_EQ(value, 5);
    {
        Message::TryReadReference reference(*message);
        EXPECT_EQ(reference.mReferenceName, "x/y&z");
    }
    {
        // A reference without a path is read like a complex value.
        Message::TryReadReference reference(*message);
        EXPECT_EQ(reference.mReferenceName, "");
        EXPECT_EQ(message->ReadTypeName(), "Gadget");
        Message::ReadComplexType skipped(*message);
    }
    message->ReadSignedInt(value);
    EXPECT_EQ(value, 6);
    EXPECT_FALSE(message->HasCurrentElement());
    EXPECT_EQ(message->ReadTypeName(), "");
    message->ReadSignedInt(value);
    EXPECT_EQ(value, 0);
}

TEST(XmlMessageReadTest, TextThatDoesNotParseToTheEndLeavesWhatParsed)
{
    Ptr<XmlMessage> message = Load("<Msg><Cmd ref=\"a\" foo=\"b\"><Val val=\"7\"/></Cmd><Cmd ref=");
    Message::ReadCommand command(*message);
    ASSERT_TRUE(command.mCommandValid);
    int32_t value = 0;
    message->ReadSignedInt(value);
    EXPECT_EQ(value, 7);
    for (const char* text : {"", "\0", "<", "not xml", "<Msg", "<?xml version=\"1.0\"?><Msg/>"}) {
        Ptr<XmlMessage> other = Load(text);
        Message::ReadCommand nothing(*other);
        EXPECT_FALSE(nothing.mCommandValid) << text;
    }
}

TEST(XmlMessageReadTest, LoadedMessageTellsWhetherItsTextWasOneWholeDocument)
{
    for (const char* text : {"<Msg/>", "<Msg><Val val=\"7\"/></Msg>\n", "<?xml version=\"1.0\"?><Msg/>"}) {
        EXPECT_TRUE(Load(text)->IsWellFormed()) << text;
    }
    for (const char* text : {"", "<", "not xml", "<Msg>", "<Msg/><", "<Msg><Val></Msg>"}) {
        EXPECT_FALSE(Load(text)->IsWellFormed()) << text;
    }
    EXPECT_FALSE(XmlMessage().IsWellFormed()) << "a message for writing was loaded from nothing";
}

TEST(XmlMessageReadTest, DeepNestingReadsAsMissingAndIsReported)
{
    hx::test::LogCapture log;
    std::string text = "<Msg>";
    for (int i = 0; i < 400; ++i) {
        text += "<Val isComplex=\"true\">";
    }
    text += "<Val val=\"1\"/>";
    for (int i = 0; i < 400; ++i) {
        text += "</Val>";
    }
    text += "<Val val=\"2\"/></Msg>";
    Ptr<XmlMessage> message = Load(text);
    std::function<int32_t(int)> dive = [&](int levels) {
        if (levels == 0) {
            int32_t v = -1;
            message->ReadSignedInt(v);
            return v;
        }
        Message::ReadComplexType complex(*message);
        return dive(levels - 1);
    };
    EXPECT_EQ(dive(400), 0);
    int32_t after = 0;
    message->ReadSignedInt(after);
    EXPECT_EQ(after, 2);
    EXPECT_EQ(message->GetReadError(), hx::sl_DataContentError);
    EXPECT_EQ(log.count(), 1);
}

TEST(XmlMessageReadTest, LoadedMessagesGiveTheirTextBack)
{
    const std::string text = "<Msg>\n\t<Cmd ref=\"a\" foo=\"b\">\n\t\t<Val type=\"xs:string\" val=\"&amp;lt;\"/>\n\t</Cmd>\n</Msg>\n";
    Ptr<XmlMessage> message = Load(text, "xy");
    EXPECT_EQ(sl::test::PacketText(*message->GetBinaryPackage()), text);

    // With the bytes that values read so far left: those read as another
    // type leave theirs behind too.
    Ptr<XmlMessage> read = Load(
        "<Msg><Val type=\"sl:byteArray\" val=\"2\"/><Val type=\"sl:byteArray\" val=\"1\"/></Msg>", "abc");
    int32_t value = 0;
    read->ReadSignedInt(value);
    EXPECT_EQ(sl::test::TextOf(*read->GetBinaryPackage()), "c");
}

}  // namespace
