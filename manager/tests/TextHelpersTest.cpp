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
