#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <string>

#include "TestSupport.h"
#include "xml/XmlOut.h"

namespace {

using namespace hx::xml;
using hx::smart_ptr::Ptr;

std::string Text(const XmlOut& item)
{
    XMLBuffer buffer;
    buffer << item;
    return buffer.stream.str();
}

// Local time is what DateAndTime writes; pin the zone for the test.
class FixedZone {
public:
    FixedZone()
    {
        const char* old = ::getenv("TZ");
        mHad = old != nullptr;
        mOld = old ? old : "";
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~FixedZone()
    {
        if (mHad) {
            ::setenv("TZ", mOld.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    bool mHad;
    std::string mOld;
};

TEST(XmlOut, ValueItems)
{
    FixedZone zone;
    EXPECT_EQ(Text(DateAndTime(1236413109)), "2009-03-07T08:05:09");
    EXPECT_EQ(Text(DateAndTime(1230768000)), "2009-01-01T00:00:00");
    EXPECT_EQ(Text(DateAndTime(253402300799)), "9999-12-31T23:59:59");
    EXPECT_EQ(Text(Number(-42)), "-42");
    EXPECT_EQ(Text(Number(INT32_MIN)), "-2147483648");
    EXPECT_EQ(Text(String("a\"b\nc")), "a&quot;b&#x0a;c");
    EXPECT_EQ(Text(String(std::string("cut\0off", 7))), "cut");
    EXPECT_EQ(Text(Path("C:\\dir\\file&1.txt")), "C:/dir/file&amp;1.txt");
    EXPECT_EQ(Text(Attribute("n", Ptr<XmlOut>(new Number(3)))), " n=\"3\"");
}

TEST(XmlOut, EmptyElementIsOneTagWithoutLineFeed)
{
    Element element("e");
    EXPECT_EQ(Text(element), "<e/>");
    XMLBuffer buffer;
    buffer.Indent();
    buffer << element;
    EXPECT_EQ(buffer.stream.str(), "    <e/>");
}

TEST(XmlOut, ElementWritesAttributesChildrenAndLines)
{
    Ptr<Element> child(new Element("child"));
    child->AddAttribute("id", Ptr<XmlOut>(new Number(1)));
    Ptr<Element> full(new Element("full"));
    full->AddTextLine("inner");
    Element root("root");
    root.AddAttribute("a", Ptr<XmlOut>(new String("x<y")))
        .AddAttribute("b", Ptr<XmlOut>(new Number(2)))
        .AddChild(child)
        .AddChild(full)
        .AddChild(Ptr<XmlOut>(new String("text & more")))
        .AddTextLine("<raw line/>");
    EXPECT_EQ(Text(root), "<root a=\"x&lt;y\" b=\"2\">\n"
                          "    <child id=\"1\"/>\n"
                          "    <full>\n"
                          "        inner\n"
                          "    </full>\n"
                          "    text &amp; more\n"
                          "    <raw line/>\n"
                          "</root>\n");
}

TEST(XmlOut, OrderNumbersDecideTheOrderAndTiesKeepAddingOrder)
{
    Element root("r");
    root.AddChild(Ptr<XmlOut>(new Element("late", 5)))
        .AddChild(Ptr<XmlOut>(new Element("first", 0)))
        .AddChild(Ptr<XmlOut>(new Element("second", 0)));
    EXPECT_EQ(Text(root), "<r>\n    <first/>\n    <second/>\n    <late/>\n</r>\n");
}

TEST(XmlOut, WrittenElementIsWellFormed)
{
    Ptr<Element> frame(new Element("frame"));
    frame->AddAttribute("time", Ptr<XmlOut>(new DateAndTime(0)));
    frame->AddChild(Ptr<XmlOut>(new String("ctl\x01 \"q\" <&>")));
    frame->AddChild(Ptr<XmlOut>(new Path("a\\b")));
    Element root("recording");
    root.AddChild(frame);
    hx::test::TempDir dir;
    const std::string file = dir.File("out.xml");
    hx::test::WriteFile(file, Text(root));
    std::string errors;
    EXPECT_TRUE(hx::test::XmllintAccepts(file, &errors)) << errors;
}

TEST(XmlOut, TabWritesFourBlanksPerLevel)
{
    XMLBuffer buffer;
    tab(buffer).stream << "|";
    buffer.Indent();
    buffer.Indent();
    tab(buffer).stream << "|";
    EXPECT_EQ(buffer.stream.str(), "|        |");
}

}  // namespace
