#include "TextHelpers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

#include "FullLog.h"

namespace {

TEST(TextHelpersTest, StrTrimRemovesOnlyBlanksAtBothEnds)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"  a b  ", "a b"}, {"\ta ", "\ta"}, {"   ", ""}, {"", ""}, {"x", "x"}, {" \n ", "\n"}, {"a  ", "a"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        const std::string copy = hx::str_trim(s);
        EXPECT_EQ(s, c.out) << "'" << c.in << "'";
        EXPECT_EQ(copy, s);
    }
}

TEST(TextHelpersTest, WithoutLoginLeavesTheUserPartOut)
{
    struct Case {
        const char* address;
        const char* shown;
    };
    const Case cases[] = {
        {"http://alice:s3cret@proxy.example:8080/", "http://proxy.example:8080/"},
        {"alice:s3cret@proxy.example", "proxy.example"},
        {"s3cret@10.0.0.1", "10.0.0.1"},
        {"http://alice:s3@cret@proxy.example", "http://proxy.example"},
        {"alice:s3://cret@proxy.example", "proxy.example"},
        {"http://proxy.example", "http://proxy.example"},
        {"[fd00::1]", "[fd00::1]"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hx::WithoutLogin(c.address), c.shown) << c.address;
    }
}

TEST(TextHelpersTest, SplitLoginGivesTheUserPartAndTheRest)
{
    struct Case {
        const char* address;
        bool split;
        const char* login;
        const char* rest;
    };
    const Case cases[] = {
        {"http://alice:s3cret@proxy.example:8080/", true, "alice:s3cret", "http://proxy.example:8080/"},
        {"alice:s3@cret@proxy.example", true, "alice:s3@cret", "proxy.example"},
        {"alice:s3://cret@proxy.example", true, "alice:s3://cret", "proxy.example"},
        {"@proxy.example", true, "", "proxy.example"},
        {"http://proxy.example", false, "unchanged", "unchanged"},
    };
    for (const Case& c : cases) {
        std::string login = "unchanged";
        std::string rest = "unchanged";
        EXPECT_EQ(hx::SplitLogin(c.address, login, rest), c.split) << c.address;
        EXPECT_EQ(login, c.login) << c.address;
        EXPECT_EQ(rest, c.rest) << c.address;
    }
    // The address may receive its own rest.
    std::string address = "http://alice:s3cret@proxy.example";
    std::string login;
    EXPECT_TRUE(hx::SplitLogin(address, login, address));
    EXPECT_EQ(address, "http://proxy.example");
    EXPECT_EQ(login, "alice:s3cret");
}

TEST(TextHelpersTest, CaseChangesTouchAsciiLettersOnly)
{
    struct Case {
        std::string in;
        std::string lower;
        std::string upper;
    };
    const Case cases[] = {
        {"AbC-09_[z]@`{", "abc-09_[z]@`{", "ABC-09_[Z]@`{"},
        {"\xC4\xE4\x80\xFFQq", "\xC4\xE4\x80\xFFqq", "\xC4\xE4\x80\xFFQQ"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string lower = c.in;
        std::string upper = c.in;
        EXPECT_EQ(hx::strlwr(lower.data()), lower.data());
        EXPECT_EQ(hx::strupr(upper.data()), upper.data());
        EXPECT_EQ(lower, c.lower);
        EXPECT_EQ(upper, c.upper);
    }
    EXPECT_EQ(hx::strlwr(nullptr), nullptr);
}

TEST(TextHelpersTest, IndentManipulatorsChangeTheThreadsDepth)
{
    // A fresh thread starts without indentation.
    std::thread([] {
        std::ostringstream os;
        os << hx::inct << hx::tab << "a|" << hx::inct << hx::tab << "b|" << hx::dect << hx::dect << hx::tab << "c";
        EXPECT_EQ(os.str(), "    a|        b|c");
    }).join();
}

}  // namespace
