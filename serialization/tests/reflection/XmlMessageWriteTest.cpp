#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reflection/AdressLabel.h"
#include "ExternalTool.h"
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
using sl::AdressLabel;
using sl::Message;
using sl::XmlMessage;
using sl::test::MessageAround;
using sl::test::PacketText;
using sl::test::TextOfValue;

template <class T>
std::function<std::string()> Text(T value)
{
    return [value] { return TextOfValue(value); };
}

TEST(XmlMessageWriteTest, ValuesHaveTheirXmlForms)
{
    std::tm time{};
    time.tm_year = 2009 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 7;
    time.tm_hour = 4;
    time.tm_min = 5;
    time.tm_sec = 6;
    struct Case {
        const char* what;
        std::function<std::string()> text;
        std::string lines;
    };
    const Case cases[] = {
        {"int, its type left out", Text(5), "\t<Val val=\"5\"/>\n"},
        {"negative int", Text(-17), "\t<Val val=\"-17\"/>\n"},
        {"true", Text(true), "\t<Val type=\"xs:boolean\" val=\"true\"/>\n"},
        {"false", Text(false), "\t<Val type=\"xs:boolean\" val=\"false\"/>\n"},
        {"short widened with its sign", Text(short{-3}), "\t<Val val=\"-3\"/>\n"},
        {"unsigned short widened with zeros", Text(uint16_t{65535}), "\t<Val val=\"65535\"/>\n"},
        {"unsigned int on the same bits", Text(4294967295u), "\t<Val val=\"-1\"/>\n"},
        {"64-bit", Text(std::numeric_limits<long long>::min()),
         "\t<Val type=\"xs:long\" val=\"-9223372036854775808\"/>\n"},
        {"unsigned 64-bit on the same bits", Text(std::numeric_limits<unsigned long long>::max()),
         "\t<Val type=\"xs:long\" val=\"-1\"/>\n"},
        {"double 0.1", Text(0.1), "\t<Val type=\"xs:double\" val=\"0.10000000000000000555\"/>\n"},
        {"double 1", Text(1.0), "\t<Val type=\"xs:double\" val=\"1\"/>\n"},
        {"double 1e21", Text(1e21), "\t<Val type=\"xs:double\" val=\"1e+21\"/>\n"},
        {"float 0.1", Text(0.1f), "\t<Val type=\"xs:float\" val=\"0.1000000015\"/>\n"},
        {"string escaped once", Text(std::string("a\"b&c<d\ne")),
         "\t<Val type=\"xs:string\" val=\"a&quot;b&amp;c&lt;d&#x0a;e\"/>\n"},
        {"escaped text", Text(std::string("&lt;")), "\t<Val type=\"xs:string\" val=\"&amp;lt;\"/>\n"},
        {"date-time", Text(time), "\t<Val type=\"xs:dateTime\" val=\"2009-03-07T04:05:06Z\"/>\n"},
        {"three ints", Text(std::vector<int>{1, 2, 3}), "\t<Val type=\"sl:array[xs:int]\" arraySize=\"3\">1,2,3</Val>\n"},
        {"one int, no size", Text(std::vector<int>{7}), "\t<Val type=\"sl:array[xs:int]\">7</Val>\n"},
        {"no ints", Text(std::vector<int>{}), "\t<Val type=\"sl:array[xs:int]\" arraySize=\"0\"></Val>\n"},
        {"two strings", Text(std::vector<std::string>{"a", "b"}),
         "\t<Val type=\"sl:array[xs:string]\" arraySize=\"2\">a#quot;b</Val>\n"},
        {"a string holding the separator", Text(std::vector<std::string>{"x#quot;y", "<"}),
         "\t<Val type=\"sl:array[xs:string]\" arraySize=\"2\">x&#35;quot;y#quot;&lt;</Val>\n"},
        {"rectangle", Text(hx::Rect(10, 20, 110, 70)),
         "\t<Val type=\"sl:Rect\" isComplex=\"true\">\n"
         "\t\t<Val type=\"sl:array[xs:int]\" arraySize=\"4\">10,20,100,50</Val>\n"
         "\t</Val>\n"},
        {"empty rectangle", Text(hx::Rect(5, 5, 5, 9)),
         "\t<Val type=\"sl:Rect\" isComplex=\"true\">\n"
         "\t\t<Val type=\"sl:array[xs:int]\" arraySize=\"4\">5,5,0,0</Val>\n"
         "\t</Val>\n"},
        {"point", Text(hx::Point(3, -4)),
         "\t<Val type=\"sl:Point\" isComplex=\"true\">\n"
         "\t\t<Val type=\"sl:array[xs:int]\" arraySize=\"2\">3,-4</Val>\n"
         "\t</Val>\n"},
        {"empty region", Text(hx::Region()),
         "\t<Val type=\"sl:Region\" isComplex=\"true\">\n"
         "\t\t<Val type=\"sl:array[xs:int]\" arraySize=\"0\"></Val>\n"
         "\t</Val>\n"},
        {"rectangles, an array of elements", Text(std::vector<hx::Rect>{{0, 0, 1, 1}, {2, 2, 4, 5}}),
         "\t<Val type=\"sl:array[sl:Rect]\" arraySize=\"2\" isComplex=\"true\">\n"
         "\t\t<Val type=\"sl:Rect\" isComplex=\"true\">\n"
         "\t\t\t<Val type=\"sl:array[xs:int]\" arraySize=\"4\">0,0,1,1</Val>\n"
         "\t\t</Val>\n"
         "\t\t<Val type=\"sl:Rect\" isComplex=\"true\">\n"
         "\t\t\t<Val type=\"sl:array[xs:int]\" arraySize=\"4\">2,2,2,3</Val>\n"
         "\t\t</Val>\n"
         "\t</Val>\n"},
        {"dictionary: a pair is two elements", Text(std::map<std::string, int>{{"a", 1}, {"b", 2}}),
         "\t<Val type=\"sl:dict[xs:string,xs:int]\" arraySize=\"2\" isComplex=\"true\">\n"
         "\t\t<Val type=\"xs:string\" val=\"a\"/>\n"
         "\t\t<Val val=\"1\"/>\n"
         "\t\t<Val type=\"xs:string\" val=\"b\"/>\n"
         "\t\t<Val val=\"2\"/>\n"
         "\t</Val>\n"},
        {"pair outside an array: its two values", Text(std::pair<int, bool>(4, true)),
         "\t<Val val=\"4\"/>\n"
         "\t<Val type=\"xs:boolean\" val=\"true\"/>\n"},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        texts.push_back(c.text());
        EXPECT_EQ(texts.back(), MessageAround(c.lines)) << c.what;
    }
    EXPECT_TRUE(sl::test::XmlLintAccepts(texts));
}

// The integers of graphics values at every length, against std::to_string.
TEST(XmlMessageWriteTest, GraphicsIntegersAreWrittenInDecimalAtEveryLength)
{
    const int32_t values[] = {0,     1,      9,      10,      99,      100,      999,      1000,      9999,
                              10000, 123456, 999999, 1000000, 9999999, 10000000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    for (const int32_t value : values) {
        for (const int32_t v : {value, value == INT32_MIN ? value : -value}) {
            const std::string expected = std::to_string(v) + "," + std::to_string(-1 - v);
            EXPECT_EQ(TextOfValue(hx::Point(v, -1 - v)),
                      MessageAround("\t<Val type=\"sl:Point\" isComplex=\"true\">\n"
                                    "\t\t<Val type=\"sl:array[xs:int]\" arraySize=\"2\">" +
                                    expected + "</Val>\n\t</Val>\n"))
                << v;
        }
    }
}

TEST(XmlMessageWriteTest, DoublesAreWrittenAsTheCLibraryPrintsThem)
{
    const double values[] = {0.1, 1e21, 1.0, 1.0 / 3, -2.5e-300, 123456.789, 4294967295.0, 5e-324};
    std::string script = "for v in [";
    for (double v : values) {
        char hex[64];
        std::snprintf(hex, sizeof hex, "float.fromhex('%a'),", v);
        script += hex;
    }
    script += "]: print('%.20g' % v)\n";
    hx::test::TempFile file(std::vector<uint8_t>(script.begin(), script.end()));
    const auto python = hx::test::RunCommand("/usr/bin/python3 " + file.path());
    ASSERT_TRUE(python.has_value());
    std::string expected;
    for (double v : values) {
        const std::string text = TextOfValue(v);
        const size_t start = text.find("val=\"") + 5;
        expected += text.substr(start, text.find('"', start) - start) + "\n";
    }
    EXPECT_EQ(expected, *python);
}

TEST(XmlMessageWriteTest, BinaryValuesGoToTheAppendixShared)
{
    hx::mem::MemoryAtomList bytes;
    for (int i = 0; i < 300; ++i) {
        const uint8_t b = static_cast<uint8_t>(i * 7);
        bytes.push_back(&b, 1);
    }
    Ptr<XmlMessage> message(new XmlMessage());
    message->WriteBinary(bytes);
    message->WriteBinary(hx::mem::MemoryAtomList());
    EXPECT_EQ(bytes.size(), 300u);
    const Ptr<sl::SerialScatterGather> packet = message->GetBinaryPackage();
    EXPECT_EQ(PacketText(*packet), MessageAround("\t<Val type=\"sl:byteArray\" val=\"300\"/>\n"
                                                 "\t<Val type=\"sl:byteArray\" val=\"0\"/>\n"));
    EXPECT_EQ(packet->size(), 300u);
    EXPECT_EQ(hx::mem::MemoryAtomList::compare(*packet, bytes, nullptr), 0);
    EXPECT_EQ(packet->mClassId, 0);
}

TEST(XmlMessageWriteTest, PacketTextIsTheIndentedDocument)
{
    Ptr<XmlMessage> message(new XmlMessage());
    const Ptr<sl::SerialScatterGather> empty = message->GetBinaryPackage();
    EXPECT_EQ(PacketText(*empty), "<Msg/>\n");
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_EQ(empty->mClassId, 0);

    AdressLabel label;
    label.mObjectPath = "node/obj";
    label.mMethodName = "Ping";
    {
        Message::WriteCommand command(*message, label);
        message->WriteSignedInt(7);
    }
    const std::string text = PacketText(*message->GetBinaryPackage());
    EXPECT_EQ(text,
              "<Msg>\n"
              "\t<Cmd ref=\"node/obj\" foo=\"Ping\">\n"
              "\t\t<Val val=\"7\"/>\n"
              "\t</Cmd>\n"
              "</Msg>\n");
    // Taking it again gives the same text and no appendix.
    EXPECT_EQ(PacketText(*message->GetBinaryPackage()), text);
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
}

TEST(XmlMessageWriteTest, StaticCallsAndPathsAreMarkedAndEscaped)
{
    Ptr<XmlMessage> message(new XmlMessage());
    AdressLabel label;
    label.mObjectPath = "Capture\"&<";
    label.mMethodName = "Make";
    label.mIsStatic = true;
    { Message::WriteCommand command(*message, label); }
    EXPECT_EQ(PacketText(*message->GetBinaryPackage()),
              MessageAround("\t<Cmd ref=\"Capture&quot;&amp;&lt;\" foo=\"Make\" isStatic=\"true\"/>\n"));
}

// Paths and method names of every length, plain and escaped, around the
// sizes the writer copies in one move and the pieces it collects at once.
TEST(XmlMessageWriteTest, CommandLabelsOfAnyLengthAreWrittenWhole)
{
    for (size_t length : {0, 1, 3, 4, 7, 8, 15, 16, 17, 100, 255, 256, 257, 600}) {
        for (const bool plain : {true, false}) {
            std::string path;
            std::string escaped;
            for (size_t i = 0; i < length; ++i) {
                const char c = !plain && i % 5 == 2 ? '&' : static_cast<char>('a' + i % 26);
                path += c;
                escaped += c == '&' ? "&amp;" : std::string(1, c);
            }
            AdressLabel label;
            label.mObjectPath = path;
            label.mMethodName = std::string(length, 'M');
            Ptr<XmlMessage> message(new XmlMessage());
            {
                Message::WriteCommand command(*message, label);
                message->WriteSignedInt(static_cast<int32_t>(length));
            }
            EXPECT_EQ(PacketText(*message->GetBinaryPackage()),
                      MessageAround("\t<Cmd ref=\"" + escaped + "\" foo=\"" + label.mMethodName + "\">\n\t\t<Val val=\"" +
                                    std::to_string(length) + "\"/>\n\t</Cmd>\n"))
                << length << (plain ? " plain" : " escaped");
        }
    }
}

// A top-level command A during which B is started, C inside B, and D after
// B ended: A, B, D, C; the next top-level command comes after all of them.
TEST(XmlMessageWriteTest, NestedCommandsFollowTheirOuterCommandByDepth)
{
    Ptr<XmlMessage> message(new XmlMessage());
    auto named = [](const char* name) {
        AdressLabel label;
        label.mObjectPath = "o";
        label.mMethodName = name;
        return label;
    };
    const AdressLabel a = named("A"), b = named("B"), c = named("C"), d = named("D"), e = named("E");
    {
        Message::WriteCommand first(*message, a);
        message->WriteSignedInt(1);
        {
            Message::WriteCommand second(*message, b);
            Message::WriteCommand third(*message, c);
            EXPECT_EQ(message->mCommandDepth, 3);
        }
        Message::WriteCommand fourth(*message, d);
    }
    EXPECT_EQ(message->mCommandDepth, 0);
    { Message::WriteCommand fifth(*message, e); }
    EXPECT_EQ(PacketText(*message->GetBinaryPackage()),
              MessageAround("\t<Cmd ref=\"o\" foo=\"A\">\n"
                            "\t\t<Val val=\"1\"/>\n"
                            "\t</Cmd>\n"
                            "\t<Cmd ref=\"o\" foo=\"B\"/>\n"
                            "\t<Cmd ref=\"o\" foo=\"D\"/>\n"
                            "\t<Cmd ref=\"o\" foo=\"C\"/>\n"
                            "\t<Cmd ref=\"o\" foo=\"E\"/>\n"));
}

// Binary values travel in the appendix in the order of the text, also where
// a command is started while another is written.
TEST(XmlMessageWriteTest, BinaryValuesAreReadByTheValuesThatWroteThem)
{
    const auto bytes = [](const std::string& text) {
        hx::mem::MemoryAtomList list;
        list.push_back(text.data(), static_cast<uint32_t>(text.size()));
        return list;
    };
    AdressLabel a;
    a.mMethodName = "A";
    AdressLabel b;
    b.mMethodName = "B";
    struct Case {
        const char* what;
        std::function<void(XmlMessage&)> write;
        std::vector<std::string> read;
    };
    const Case cases[] = {
        {"a command started within another",
         [&](XmlMessage& message) {
             Message::WriteCommand first(message, a);
             message.WriteBinary(bytes("x"));
             {
                 Message::WriteCommand second(message, b);
                 message.WriteBinary(bytes("yy"));
             }
             message.WriteBinary(bytes("zzz"));
         },
         {"A:x", "A:zzz", "B:yy"}},
        {"a command started within an array of the first level",
         [&](XmlMessage& message) {
             Message::WriteArray array(message, "sl:array[sl:byteArray]");
             message.WriteBinary(bytes("x"));
             {
                 Message::WriteCommand command(message, b);
                 message.WriteBinary(bytes("yy"));
             }
             message.WriteBinary(bytes("zzz"));
         },
         {"B:yy", ":x", ":zzz"}},
    };
    for (const Case& c : cases) {
        Ptr<XmlMessage> writer(new XmlMessage());
        c.write(*writer);
        Ptr<XmlMessage> reader(new XmlMessage(*writer->GetBinaryPackage()));
        std::vector<std::string> read;
        const auto readBinary = [&](const std::string& command) {
            hx::mem::MemoryAtomList value;
            reader->ReadBinary(value);
            read.push_back(command + ":" + sl::test::TextOf(value));
        };
        while (reader->HasCurrentElement()) {
            const std::string type = reader->ReadTypeName();
            if (type == "sl:byteArray") {
                readBinary("");
            } else if (type == "sl:array[sl:byteArray]") {
                Message::ReadArray array(*reader);
                for (int32_t i = 0; i < array.mElementCount; ++i) {
                    readBinary("");
                }
            } else {
                Message::ReadCommand command(*reader);
                while (reader->HasCurrentElement()) {
                    readBinary(command.mCommandMethod);
                }
            }
        }
        EXPECT_EQ(read, c.read) << c.what;
        EXPECT_EQ(reader->GetReadError(), hx::NoError) << c.what;
    }
}

TEST(XmlMessageWriteTest, ValueWrittenBeforeACommandKeepsItsPlace)
{
    Ptr<XmlMessage> message(new XmlMessage());
    message->WriteSignedInt(1);
    AdressLabel label;
    label.mMethodName = "M";
    { Message::WriteCommand command(*message, label); }
    EXPECT_EQ(PacketText(*message->GetBinaryPackage()),
              MessageAround("\t<Val val=\"1\"/>\n"
                            "\t<Cmd ref=\"\" foo=\"M\"/>\n"));
}

TEST(XmlMessageWriteTest, ScopesCloseWhenAWriterThrows)
{
    Ptr<XmlMessage> message(new XmlMessage());
    AdressLabel label;
    try {
        Message::WriteCommand command(*message, label);
        Message::WriteComplexType complex(*message, "T");
        Message::WriteArray array(*message, "sl:array[xs:int]");
        message->WriteSignedInt(1);
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(message->mCommandDepth, 0);
    message->WriteSignedInt(2);
    EXPECT_EQ(PacketText(*message->GetBinaryPackage()),
              MessageAround("\t<Cmd ref=\"\" foo=\"\">\n"
                            "\t\t<Val type=\"T\" isComplex=\"true\">\n"
                            "\t\t\t<Val type=\"sl:array[xs:int]\">1</Val>\n"
                            "\t\t</Val>\n"
                            "\t</Cmd>\n"
                            "\t<Val val=\"2\"/>\n"));
}

// Nesting past what a document may hold drops the inner values, logged,
// and the text stays whole.
TEST(XmlMessageWriteTest, TooDeepNestingIsDroppedAndTheTextStaysWellFormed)
{
    hx::test::LogCapture log;
    Ptr<XmlMessage> message(new XmlMessage());
    std::function<void(int)> nest = [&](int levels) {
        if (levels == 0) {
            message->WriteSignedInt(9);
            return;
        }
        Message::WriteComplexType complex(*message, "T");
        Message::WritePair pair(*message);
        nest(levels - 1);
    };
    nest(300);
    AdressLabel label;
    std::function<void(int)> commands = [&](int levels) {
        if (levels > 0) {
            Message::WriteCommand command(*message, label);
            commands(levels - 1);
        }
    };
    commands(20);
    message->WriteSignedInt(3);
    EXPECT_EQ(message->mCommandDepth, 0);
    EXPECT_EQ(log.count(), 2);
    const std::string text = PacketText(*message->GetBinaryPackage());
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
    EXPECT_EQ(text.find("val=\"9\""), std::string::npos);
    EXPECT_NE(text.find("\t<Val val=\"3\"/>\n</Msg>"), std::string::npos);
    EXPECT_NE(text.find("<Cmd"), std::string::npos);
}

// The text is written as it goes; it is exactly what the XML printer writes
// of the document it stands for.
TEST(XmlMessageWriteTest, TextIsWhatThePrinterWritesOfItsDocument)
{
    Ptr<XmlMessage> message(new XmlMessage());
    AdressLabel outer;
    outer.mObjectPath = "a\"b";
    outer.mMethodName = "Outer";
    AdressLabel inner;
    inner.mMethodName = "Inner";
    {
        Message::WriteCommand command(*message, outer);
        { Message::WriteComplexType empty(*message, "Empty"); }
        {
            Message::WriteArray arrays(*message, "sl:array[sl:array[xs:int]]");
            for (int n = 0; n < 3; ++n) {
                Message::WriteArray numbers(*message, "sl:array[xs:int]");
                for (int i = 0; i < n; ++i) {
                    message->WriteSignedInt(i);
                }
            }
        }
        {
            Message::WriteCommand nested(*message, inner);
            Message::WriteArray pairs(*message, "sl:dict[xs:string,sl:Rect]");
            Message::WritePair pair(*message);
            message->WriteString("<key>");
            message->WriteRect(hx::Rect(1, 2, 3, 4));
        }
        Message::WriteReference reference(*message, "Gadget", "dir/", "name");
    }
    const std::string text = PacketText(*message->GetBinaryPackage());
    EXPECT_EQ(sl::test::PrintedAgain(text), sl::test::WithEmptyTextsClosed(text));
    EXPECT_TRUE(sl::test::XmlLintAccepts(text));
    EXPECT_NE(text.find("\t\t<Val type=\"Empty\" isComplex=\"true\"/>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t<Cmd ref=\"\" foo=\"Inner\">\n"), std::string::npos) << text;
}

// A value element is the same line at every length, escaping and nesting
// depth: short lines are composed whole, long ones piece by piece.
TEST(XmlMessageWriteTest, ValueLinesAreTheSameAtEveryLengthAndDepth)
{
    std::mt19937 rng(1612);
    const char pieces[] = {'a', 'Z', ' ', '7', '<', '&', '"'};
    for (int round = 0; round < 300; ++round) {
        const int depth = std::uniform_int_distribution<int>(0, round % 3 == 0 ? 250 : 8)(rng);
        const size_t length = std::uniform_int_distribution<size_t>(0, 200)(rng);
        const bool plain = round % 2 == 0;
        std::string value;
        std::string escaped;
        for (size_t i = 0; i < length; ++i) {
            const char c = pieces[std::uniform_int_distribution<size_t>(0, plain ? 3 : 6)(rng)];
            value += c;
            escaped += c == '<' ? "&lt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
        }
        const int32_t number = static_cast<int32_t>(rng());
        Ptr<XmlMessage> message(new XmlMessage());
        const std::function<void(int)> nest = [&](int level) {
            if (level == 0) {
                message->WriteString(value);
                message->WriteSignedInt(number);
                message->WriteBool(round % 4 == 1);
                return;
            }
            Message::WriteComplexType scope(*message, "T");
            nest(level - 1);
        };
        nest(depth);
        const std::string text = PacketText(*message->GetBinaryPackage());
        const std::string tabs(static_cast<size_t>(depth) + 1, '\t');
        EXPECT_NE(text.find(tabs + "<Val type=\"xs:string\" val=\"" + escaped + "\"/>\n" + tabs + "<Val val=\"" +
                            std::to_string(number) + "\"/>\n" + tabs + "<Val type=\"xs:boolean\" val=\"" +
                            (round % 4 == 1 ? "true" : "false") + "\"/>\n"),
                  std::string::npos)
            << round << "\n"
            << text;
        EXPECT_EQ(sl::test::PrintedAgain(text), sl::test::WithEmptyTextsClosed(text)) << round;
    }
}

TEST(XmlMessageWriteTest, APacketTakenWithScopesOpenLeavesThemOut)
{
    hx::test::LogCapture log;
    Ptr<XmlMessage> message(new XmlMessage());
    message->WriteSignedInt(1);
    AdressLabel label;
    Message::WriteCommand command(*message, label);
    message->WriteSignedInt(2);
    EXPECT_EQ(PacketText(*message->GetBinaryPackage()), MessageAround("\t<Val val=\"1\"/>\n"));
    EXPECT_EQ(log.count(), 1);
}

TEST(XmlMessageWriteTest, ClearEmptiesTheMessageForTheNextCall)
{
    Ptr<XmlMessage> message(new XmlMessage());
    AdressLabel label;
    message->mOutgoingLabel = &label;
    message->mCallProperties = new sl::TransportProperties(3);
    hx::mem::MemoryAtomList bytes;
    bytes.push_back("abc", 3);
    message->WriteBinary(bytes);
    message->Clear();
    EXPECT_EQ(message->mOutgoingLabel, nullptr);
    EXPECT_FALSE(message->mCallProperties);
    const Ptr<sl::SerialScatterGather> packet = message->GetBinaryPackage();
    EXPECT_EQ(PacketText(*packet), "<Msg/>\n");
    EXPECT_EQ(packet->size(), 0u);
}

TEST(XmlMessageWriteTest, StreamOutputIsTheDocumentAndTheAppendixSize)
{
    Ptr<XmlMessage> message(new XmlMessage());
    message->WriteSignedInt(1);
    hx::mem::MemoryAtomList bytes;
    bytes.push_back("abcd", 4);
    message->WriteBinary(bytes);
    std::ostringstream pretty;
    pretty << *message;
    EXPECT_EQ(pretty.str(), "<Msg>\n\t<Val val=\"1\"/>\n\t<Val type=\"sl:byteArray\" val=\"4\"/>\n</Msg>\n"
                            "\nbinary appendix size: 4");
    message->GetBinaryPackage();
    std::ostringstream compact;
    compact.flags(std::ios_base::skipws);
    compact << *message;
    EXPECT_EQ(compact.str(), "<Msg><Val val=\"1\"/><Val type=\"sl:byteArray\" val=\"4\"/></Msg>\n"
                             "binary appendix size: 0");
}

}  // namespace
