#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestClientProtocol.h"

namespace test_client_protocol_test {

using shared_test::ParseTestClientCommand;
using shared_test::TestClientCommand;

TEST(TestClientProtocolTest, CommandsAreReadWithTheirArgumentsOrRefused)
{
    struct Case {
        std::string line;
        bool good;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {"quit", true, {}},
        {"join 11223350", true, {"11223350"}},
        {"password two words", true, {"two words"}},
        {"paint 100 100 64 64 ff0000", true, {"100", "100", "64", "64", "ff0000"}},
        {"proxy user pass word", true, {"user", "pass word"}},
        {"custom-message 01000001.00000001 --SessionId \"9\"", true, {"01000001.00000001", "--SessionId \"9\""}},
        {"download 00000005.00000001 /tmp/a b", true, {"00000005.00000001", "/tmp/a b"}},
        {"xml <note><to>B</to></note>", true, {"<note><to>B</to></note>"}},
        {"record-start rec1", true, {"rec1"}},
        {"record-start rec 1", false, {}},
        {"viewer-mouse 50 60 16", true, {"50", "60", "16"}},
        {"clipboard-apply 02000001.00000004", true, {"02000001.00000004"}},
        {"dump-viewer /tmp/a b.ppm", true, {"/tmp/a b.ppm"}},
        {"viewer-key", false, {}},
        {"quit now", false, {}},
        {"paint 1 2 3", false, {}},
        {"join", false, {}},
        {"", false, {}},
        {"launch-missiles", false, {}},
        {std::string(70000, 'j'), false, {}},
    };
    for (const Case& c : cases) {
        TestClientCommand command;
        std::string error;
        EXPECT_EQ(ParseTestClientCommand(c.line, command, error), c.good) << c.line.substr(0, 40);
        EXPECT_EQ(error.empty(), c.good) << c.line.substr(0, 40);
        if (c.good) {
            EXPECT_EQ(command.arguments, c.arguments) << c.line;
        }
    }
}

TEST(TestClientProtocolTest, PeerTextsBecomeOnePrintableLine)
{
    EXPECT_EQ(shared_test::EscapeEventText("UserC_$hidden_user"), "UserC_$hidden_user");
    EXPECT_EQ(shared_test::EscapeEventText("a\nb\\c\x7f\xc3"), "a\\x0ab\\\\c\\x7f\\xc3");
}

}  // namespace test_client_protocol_test
