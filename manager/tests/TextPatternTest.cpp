#include "TextPattern.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using hx::test::TextPattern;

namespace {

struct TextPatternCase {
    const char* pattern;
    std::string text;
    bool matches;                     // the whole text
    bool finds;                       // some part of it
    std::vector<std::string> groups;  // of the first match found
    size_t position;                  // where it starts
};

const TextPatternCase kTextPatternCases[] = {
    {"b+", "abbc", false, true, {"bb"}, 1},
    {"a(b+)c", "abbc", true, true, {"abbc", "bb"}, 0},
    {"^b", "ab", false, false, {}, 0},
    {"(a)|(b)", "b", true, true, {"b", "", "b"}, 0},
    {"a.*?c", "abcabc", true, true, {"abc"}, 0},
    {"([0-9]+)\n(?! )", "12\n 34\n5", false, true, {"34\n", "34"}, 4},
    {"[\\s\\S]*", "two\nlines", true, true, {"two\nlines"}, 0},
    {"x\\d{2}$", "x12\nx34", false, true, {"x34"}, 4},
};

}  // namespace

TEST(TextPatternTest, MatchesTakesTheWholeTextAndFindAnyPart)
{
    for (const TextPatternCase& c : kTextPatternCases) {
        const TextPattern pattern(c.pattern);
        EXPECT_EQ(pattern.Matches(c.text), c.matches) << c.pattern;
        EXPECT_EQ(pattern.Find(c.text), c.finds) << c.pattern;
        std::vector<std::string> groups;
        EXPECT_EQ(pattern.Matches(c.text, groups), c.matches) << c.pattern;
        if (c.matches) {
            EXPECT_EQ(groups.at(0), c.text) << c.pattern;
            EXPECT_EQ(groups.size(), c.groups.size()) << c.pattern;
        }
        groups.clear();
        size_t position = 99;
        EXPECT_EQ(pattern.Find(c.text, groups, &position), c.finds) << c.pattern;
        if (c.finds) {
            EXPECT_EQ(groups, c.groups) << c.pattern;
            EXPECT_EQ(position, c.position) << c.pattern;
        }
    }
}

TEST(TextPatternTest, FindAllGivesEveryMatchInOrder)
{
    const TextPattern pair("(\\w)=(\\d+)");
    const std::vector<std::vector<std::string>> expected = {
        {"a=1", "a", "1"}, {"b=22", "b", "22"}, {"c=333", "c", "333"}};
    EXPECT_EQ(pair.FindAll("a=1, b=22; c=333"), expected);
    EXPECT_TRUE(pair.FindAll("a=, =1").empty());
    // A lazy match ends at the first close, so elements come one by one.
    const TextPattern element("<e>(.*?)</e>");
    const std::vector<std::vector<std::string>> elements = {{"<e>1</e>", "1"}, {"<e></e>", ""}};
    EXPECT_EQ(element.FindAll("<e>1</e><e></e>"), elements);
}

TEST(TextPatternTest, ReplaceTakesEveryMatchOrOnlyTheFirst)
{
    const TextPattern digit("[0-9]");
    EXPECT_EQ(digit.Replace("a1b2c3", "<$&>"), "a<1>b<2>c<3>");
    EXPECT_EQ(digit.Replace("a1b2c3", "<$&>", true), "a<1>b2c3");
    EXPECT_EQ(digit.Replace("a1b2c3", ""), "abc");
    EXPECT_EQ(digit.Replace("abc", "", true), "abc");
    EXPECT_EQ(TextPattern("([a-z])([0-9])").Replace("a1b2", "$2$1"), "1a2b");
}

TEST(TextPatternTest, MalformedPatternThrowsWhatStdRegexThrows)
{
    try {
        TextPattern unclosed("(ab");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Mismatched '(' and ')' in regular expression");
    }
}
