#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TestSupport.h"
#include "flash/RecordingCommand.h"

namespace service_layer {
namespace {

TEST(RecordingCommandTest, CommandsHaveTheirByteForm)
{
    struct Case {
        std::string built;
        std::string expected;
    };
    const Case cases[] = {
        {RecordingCommand("R", "Hide").Finish(), R"(<call ref="R" foo="Hide"></call>)"},
        {RecordingCommand("R", "AddChildFS").IntArg(2).StringArg("C").Finish(),
         R"(<call ref="R" foo="AddChildFS"><arg int="2"/><arg string="C"/></call>)"},
        {RecordingCommand("sw0", "SelectDesktop").StringArg("a").Finish(),
         R"(<call ref="sw0" foo="SelectDesktop"><arg string="a"/></call>)"},
        {RecordingCommand("R", "SetFillColor").HexIntArg(0x80FF0000u & 0x00FFFFFFu).Finish(),
         R"(<call ref="R" foo="SetFillColor"><arg int="0xff0000"/></call>)"},
        {RecordingCommand("R", "SetFillColor").HexIntArg(0).Finish(),
         R"(<call ref="R" foo="SetFillColor"><arg int="0x0"/></call>)"},
        {RecordingCommand("R", "SetZOrder").UintArg(4294967295u).StringArg("C").Finish(),
         R"(<call ref="R" foo="SetZOrder"><arg uint="4294967295"/><arg string="C"/></call>)"},
        {RecordingCommand("R", "SetPosFS").OpenString().Number(-5).Number(0).Close().Finish(),
         R"(<call ref="R" foo="SetPosFS"><arg string="-5,0"/></call>)"},
        {RecordingCommand("R", "SetRegionFS").OpenString().Close().Finish(),
         R"(<call ref="R" foo="SetRegionFS"><arg string=""/></call>)"},
        {RecordingCommand("R", "AddContent")
             .IntArg(0)
             .IntArg(0)
             .OpenString()
             .Number(0)
             .Number(0)
             .Text("s1f")
             .Number(32)
             .Number(16)
             .Text("s21")
             .Close()
             .OpenString()
             .Close()
             .Finish(),
         R"(<call ref="R" foo="AddContent"><arg int="0"/><arg int="0"/><arg string="0,0,s1f,32,16,s21"/><arg string=""/></call>)"},
        {RecordingCommand("sw0", "AddDesktopFS").StringArg("a\"b").Finish(),
         R"(<call ref="sw0" foo="AddDesktopFS"><arg string="a&quot;b"/></call>)"},
        {RecordingCommand("<&>", "RemoveDesktops").Finish(),
         R"(<call ref="&lt;&amp;&gt;" foo="RemoveDesktops"></call>)"},
        {RecordingCommand("R", "SetPosFS").IntArg(INT64_C(-2147483648)).Finish(),
         R"(<call ref="R" foo="SetPosFS"><arg int="-2147483648"/></call>)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.built, c.expected);
    }
}

TEST(RecordingCommandTest, TextKeepsWhatXmlAllowsAndDropsTheRest)
{
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain text 123", "plain text 123"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {std::string("nul\0x", 5), "nulx"},
        {"bell\x07 esc\x1b del\x7f", "bell esc del\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        // A lone continuation, a cut character, an overlong form, a
        // surrogate and a non-character.
        {"a\x80" "b", "ab"},
        {"a\xc3", "a"},
        {"a\xc0\xaf" "b", "ab"},
        {"a\xed\xa0\x80" "b", "ab"},
        {"a\xef\xbf\xbf" "b", "ab"},
        {"\xf4\x90\x80\x80", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeRecordingText(c.text), c.escaped);
    }
}

// A frame of commands, names full of what XML would refuse, as one
// document for xmllint.
TEST(RecordingCommandTest, AFrameOfHostileNamesIsWellFormedForXmllint)
{
    std::string hostile;
    for (int byte = 0; byte < 256; ++byte) {
        hostile += static_cast<char>(byte);
    }
    std::string frame = "<Frame>";
    frame += RecordingCommand(hostile, "RemoveDesktops").Finish();
    frame += RecordingCommand("sw0", "AddDesktopFS").StringArg(hostile).Finish();
    frame += RecordingCommand("sw0", "SelectDesktop").StringArg("a\x01\"<b>&").Finish();
    frame += RecordingCommand("R", "SetRegionFS").OpenString().Number(0).Number(0).Number(100).Number(20).Close().Finish();
    frame += "</Frame>";
    hx::test::TempDir dir;
    const std::string file = dir.File("frame.xml");
    hx::test::WriteFile(file, frame);
    std::string errors;
    EXPECT_TRUE(hx::test::XmllintAccepts(file, &errors)) << errors;
}

}  // namespace
}  // namespace service_layer
