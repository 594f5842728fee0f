#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "TextHelpers.h"

namespace {

using hx::basic_service::EqualsWildcard;

TEST(EqualsWildcardTest, Cases)
{
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"abc", "a*", true},    {"abc", "*c", true},      {"abc", "a?c", true},   {"abc", "*", true},
        {"abc", "***", true},   {"abc", "A*", false},     {"abc", "ab", false},   {"ab", "ab?", false},
        {"", "", true},         {"", "*", true},          {"", "?", false},       {"abcd", "a*c", false},
        {"aXbXc", "a*b*c", true}, {"abc", "abc", true},   {"abc", "abcd", false}, {"abc", "", false},
        {"mississippi", "*sip*", true}, {"mississippi", "m*iss*ppi", true}, {"mississippi", "m*x*", false},
        {"file.txt", "*.txt", true}, {"file.txt.bak", "*.txt", false}, {"a", "??", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualsWildcard(c.text, c.pattern), c.matches) << "'" << c.text << "' ~ '" << c.pattern << "'";
    }
}

TEST(EqualsWildcardTest, TextAndPatternEndAtTheirFirstNul)
{
    EXPECT_TRUE(EqualsWildcard(std::string("ab\0zz", 5), "ab"));
    EXPECT_TRUE(EqualsWildcard("ab", std::string("a?\0zz", 5)));
}

TEST(EqualsWildcardTest, SetMatchesWhenAnyPatternMatches)
{
    EXPECT_FALSE(EqualsWildcard("abc", std::set<std::string>{}));
    EXPECT_FALSE(EqualsWildcard("abc", std::set<std::string>{"x*", "ab"}));
    EXPECT_TRUE(EqualsWildcard("abc", std::set<std::string>{"x*", "ab", "*c"}));
}

TEST(EqualsWildcardTest, AgreesWithFnmatchOnRandomPatterns)
{
    std::mt19937 rng(7);
    const std::string textAlphabet = "ab./";
    const std::string patternAlphabet = "ab./*?";
    auto make = [&](const std::string& alphabet, size_t maxLength) {
        std::string s(std::uniform_int_distribution<size_t>(0, maxLength)(rng), ' ');
        for (char& ch : s) {
            ch = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
        }
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string text = make(textAlphabet, 10);
        const std::string pattern = make(patternAlphabet, 7);
        const bool expected = ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
        ASSERT_EQ(EqualsWildcard(text, pattern), expected) << "'" << text << "' ~ '" << pattern << "'";
    }
}

}  // namespace
