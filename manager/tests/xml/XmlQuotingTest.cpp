#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "xml/IQvlDomXMLParser.h"

namespace {

using hx::xml::IQvlDomXMLParser;

struct QuotingCase {
    std::string plain;
    std::string escaped;
};

TEST(XmlQuoting, EncodeEscapesMarkupAndControlBytes)
{
    const QuotingCase cases[] = {
        {"a&b", "a&amp;b"},
        {"<tag>", "&lt;tag&gt;"},
        {"it's \"q\"", "it&apos;s &quot;q&quot;"},
        {"\t", "&#x09;"},
        {"\n", "&#x0a;"},
        {"\r", "&#x0d;"},
        // other control bytes are not XML 1.0 characters, not even as references
        {"\x01", "&#xe001;"},
        {"\x1f", "&#xe01f;"},
        {"\x7f", "\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        // neither may bytes that are no UTF-8, or UTF-8 of a character XML forbids
        {"\xe9t\xe9", "&#xe0e9;t&#xe0e9;"},
        {"\xef\xbf\xbe", "&#xe0ef;&#xe0bf;&#xe0be;"},
        {"", ""},
    };
    for (const QuotingCase& c : cases) {
        EXPECT_EQ(IQvlDomXMLParser::EncodeXMLQuoting(c.plain.c_str()), c.escaped) << c.plain;
        // Appended after what is there, from a view that ends before markup.
        const std::string longer = c.plain + "<&>\xe9";
        std::string out = "x&";
        IQvlDomXMLParser::AppendEncodedXMLQuoting(out, std::string_view(longer).substr(0, c.plain.size()));
        EXPECT_EQ(out, "x&" + c.escaped) << c.plain;
    }
    EXPECT_EQ(IQvlDomXMLParser::EncodeXMLQuoting(nullptr), "");
}

TEST(XmlQuoting, DecodeResolvesOneLevelOfReferences)
{
    const QuotingCase cases[] = {
        {"a & b", "a &amp; b"},
        {"<>'\"", "&lt;&gt;&apos;&quot;"},
        // one level only: escaped markup in the value stays escaped
        {"&lt;", "&amp;lt;"},
        {"A", "&#65;"},
        {"A", "&#x41;"},
        {"\t", "&#x09;"},
        {"\x01", "&#x01;"},
        {"\x01", "&#xe001;"},
        {"\xe9", "&#xe0e9;"},
        {"\xc3\xa9", "&#233;"},
        {"\xc4\xac", "&#300;"},
        {"\xf0\x9f\x98\x80", "&#x1F600;"},
        // not references, or references to nothing: kept as written
        {"&#6a;", "&#6a;"},
        {"&foo;", "&foo;"},
        {"&#;", "&#;"},
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&#X41;", "&#X41;"},
        {"&amp", "&amp"},
        {"&#x41", "&#x41"},
        {"&", "&"},
        {"", ""},
    };
    for (const QuotingCase& c : cases) {
        EXPECT_EQ(IQvlDomXMLParser::DecodeXMLQuoting(c.escaped.c_str(), 0), c.plain) << c.escaped;
        std::string out = "&lt;";
        IQvlDomXMLParser::AppendDecodedXMLQuoting(out, c.escaped.c_str());
        EXPECT_EQ(out, "&lt;" + c.plain) << c.escaped;
    }
    EXPECT_EQ(IQvlDomXMLParser::DecodeXMLQuoting(nullptr, 0), "");
}

TEST(XmlQuoting, DeepEscapingLosesOneLevelPerDecode)
{
    std::string text = "&";
    for (int i = 0; i < 12; ++i) {
        text = IQvlDomXMLParser::EncodeXMLQuoting(text.c_str());
    }
    std::string once = IQvlDomXMLParser::DecodeXMLQuoting(text.c_str(), 0);
    for (int i = 0; i < 11; ++i) {
        once = IQvlDomXMLParser::DecodeXMLQuoting(once.c_str(), 0);
    }
    EXPECT_EQ(once, "&");
}

TEST(XmlQuoting, DecodeUndoesEncodeForEveryByte)
{
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            text += static_cast<char>(1 + random() % 255);
        }
        const std::string encoded = IQvlDomXMLParser::EncodeXMLQuoting(text.c_str());
        EXPECT_EQ(IQvlDomXMLParser::DecodeXMLQuoting(encoded.c_str(), 0), text);
        EXPECT_EQ(encoded.find_first_of("<>\"'"), std::string::npos);
    }
}

}  // namespace
