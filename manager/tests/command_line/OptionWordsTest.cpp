#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line/CommandLineInterface.h"

namespace {

using Words = std::vector<std::string>;
using hx::commandLineInterface;

Words Tokenize(const char* text)
{
    commandLineInterface cli(0, nullptr, nullptr, true);
    Words out;
    EXPECT_EQ(cli.parseLine(out, text, commandLineInterface::BETWEEN_WORDS), commandLineInterface::BETWEEN_WORDS);
    return out;
}

Words ReadText(const std::string& text, commandLineInterface::TRANS_MODE* mode = nullptr)
{
    commandLineInterface cli(0, nullptr, nullptr, true);
    Words out;
    auto end = cli.readOptionText(text.data(), text.size(), out);
    if (mode) {
        *mode = end;
    }
    return out;
}

TEST(OptionWordsTest, TextsSplitIntoWords)
{
    struct {
        const char* text;
        Words words;
    } cases[] = {
        {"-x=5", {"-x", "5"}},
        {"-x(5)", {"-x", "5"}},
        {"-x,5", {"-x", "5"}},
        {"a;b+c|d\te", {"a", "b", "c", "d", "e"}},
        {"  a  b  ", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r", {"a\r", "b\r"}},
        {"abc# rest", {"abc"}},
        {"abc// rest", {"abc"}},
        {"a # b\nc", {"a"}},
        {"a/b", {"a/b"}},
        {"abc/*c*/def", {"def"}},
        {"abc\"q w\"", {"\"q w\""}},
        {"-s \"a=b;c\" x", {"-s", "\"a=b;c\"", "x"}},
        {"\"\"", {"\"\""}},
        {"\"a\\\"b\" c", {"\"a\\\"b\"", "c"}},
        {"\"a\\\\\" c", {"\"a\\\\\"", "c"}},
        {"x", {"x"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Tokenize(c.text), c.words);
    }
}

TEST(OptionWordsTest, TextEndReportsOpenCommentOrQuote)
{
    commandLineInterface cli(0, nullptr, nullptr, true);
    Words out;
    EXPECT_EQ(cli.parseLine(out, "a /* open", commandLineInterface::BETWEEN_WORDS),
              commandLineInterface::IN_BLOCK_COMMENT);
    EXPECT_EQ(out, Words({"a"}));
    EXPECT_EQ(cli.parseLine(out, "still */ b \"open", commandLineInterface::IN_BLOCK_COMMENT),
              commandLineInterface::IN_QUOTED_WORD);
    EXPECT_EQ(out, Words({"a", "b", "\"open"}));
    EXPECT_EQ(cli.parseLine(out, "x", commandLineInterface::IN_WORD), commandLineInterface::BETWEEN_WORDS)
        << "no word is left open across texts";
    // A quote continued without a word to extend starts one.
    Words fresh;
    EXPECT_EQ(cli.parseLine(fresh, "tail\" y", commandLineInterface::IN_QUOTED_WORD),
              commandLineInterface::BETWEEN_WORDS);
    EXPECT_EQ(fresh, Words({"tail\"", "y"}));
    EXPECT_EQ(cli.parseLine(fresh, nullptr, commandLineInterface::BETWEEN_WORDS),
              commandLineInterface::BETWEEN_WORDS);
}

TEST(OptionWordsTest, WordsBecomeCommands)
{
    commandLineInterface cli(0, nullptr, nullptr, true);
    hx::CL_COMMANDS commands;
    cli.ExtractToCommands(commands, {"doc.txt", "-abc", "5", "--name", "\"-7\"", "-", "--", "v", "-5"});
    hx::CL_COMMANDS expected = {
        {"", {"doc.txt"}}, {"a", {}}, {"b", {}}, {"c", {"5"}}, {"name", {"-7", "-"}}, {"", {"v"}}, {"5", {}},
    };
    EXPECT_EQ(commands, expected);

    cli.ExtractToCommands(commands, {"-x=5"});
    EXPECT_EQ(commands, hx::CL_COMMANDS({{"x", {}}, {"=", {}}, {"5", {}}})) << "argument words are not split";
    cli.ExtractToCommands(commands, {});
    EXPECT_TRUE(commands.empty());
}

TEST(OptionWordsTest, FileCommentsAndQuotesRunAcrossLines)
{
    commandLineInterface::TRANS_MODE mode;
    EXPECT_EQ(ReadText("-a /* one\ntwo */ -b 1\n", &mode), Words({"", "-a", "-b", "1"}));
    EXPECT_EQ(mode, commandLineInterface::BETWEEN_WORDS);

    // No newline after the first line, one after each line wholly inside.
    EXPECT_EQ(ReadText("-s \"abc\ndef\nghi\" -t\n", &mode), Words({"", "-s", "\"abcdef\nghi\"", "-t"}));
    EXPECT_EQ(mode, commandLineInterface::BETWEEN_WORDS);

    EXPECT_EQ(ReadText("-a # c\n-b // c\n-c", &mode), Words({"", "-a", "-b", "-c"}));
    ReadText("-a /* never closed\n", &mode);
    EXPECT_EQ(mode, commandLineInterface::IN_BLOCK_COMMENT);
    ReadText("-s \"never closed\n", &mode);
    EXPECT_EQ(mode, commandLineInterface::IN_QUOTED_WORD);
    EXPECT_EQ(ReadText("", &mode), Words({""}));
}

TEST(OptionWordsTest, CarriageReturnLinesReadAsNewlineLines)
{
    const std::string lines[] = {"-a 1 /* x", "y */ -s \"p", "q\" -b", "", "-c 3"};
    std::string lf, crlf, cr;
    for (const std::string& line : lines) {
        lf += line + "\n";
        crlf += line + "\r\n";
        cr += line + "\r";
    }
    Words expected = ReadText(lf);
    EXPECT_EQ(expected, Words({"", "-a", "1", "-s", "\"pq\"", "-b", "-c", "3"}));
    EXPECT_EQ(ReadText(crlf), expected);
    EXPECT_EQ(ReadText(cr), expected);
}

TEST(OptionWordsTest, LongLinesAreReadInPiecesOf1023Bytes)
{
    EXPECT_EQ(ReadText(std::string(1500, 'a') + "\nb"),
              Words({"", std::string(1023, 'a'), std::string(477, 'a'), "b"}));
    EXPECT_EQ(ReadText(std::string(1023, 'a')), Words({"", std::string(1023, 'a')}));
    EXPECT_EQ(ReadText(std::string(2046, 'a') + "\n"),
              Words({"", std::string(1023, 'a'), std::string(1023, 'a')}));

    // A CR LF split by the piece boundary is still one line end.
    commandLineInterface::TRANS_MODE mode;
    std::string quoted = "\"" + std::string(1021, 'q') + "\r\nz\"";
    Words words = ReadText(quoted, &mode);
    EXPECT_EQ(mode, commandLineInterface::BETWEEN_WORDS);
    EXPECT_EQ(words, Words({"", "\"" + std::string(1021, 'q') + "z\""}));
}

TEST(OptionWordsTest, QuotedValueOverPiecesOfOneLineGetsNoNewline)
{
    // A piece cut off inside a line is no line end: a quoted value that runs
    // through whole pieces of one line reads back without a newline in it.
    commandLineInterface::TRANS_MODE mode;
    Words words;
    for (size_t length : {2045u, 2046u, 2047u, 3000u, 5000u}) {
        SCOPED_TRACE(length);
        const std::string value = "\"" + std::string(length, 'q') + "\"";
        words = ReadText(value + " -t\n", &mode);
        EXPECT_EQ(mode, commandLineInterface::BETWEEN_WORDS);
        ASSERT_EQ(words.size(), 3u);
        EXPECT_EQ(words[1].find('\n'), std::string::npos);
        EXPECT_TRUE(words[1] == value);
        EXPECT_EQ(words[2], "-t");

        // Nor do the pieces of a later line of a quoted value.
        words = ReadText("\"a\n" + std::string(length, 'q') + "\"\n");
        ASSERT_EQ(words.size(), 2u);
        EXPECT_TRUE(words[1] == "\"a" + std::string(length, 'q') + "\"");
    }

    // A line of exactly one piece inside a quoted value ends once.
    words = ReadText("\"a\n" + std::string(1023, 'q') + "\nb\"\n", &mode);
    EXPECT_EQ(mode, commandLineInterface::BETWEEN_WORDS);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_TRUE(words[1] == "\"a" + std::string(1023, 'q') + "\nb\"");
}

TEST(OptionWordsTest, ANulByteEndsItsLine)
{
    std::string text("-a x", 4);
    text += '\0';
    text += "ignored -b\n-c";
    EXPECT_EQ(ReadText(text), Words({"", "-a", "x", "-c"}));
}

TEST(OptionWordsTest, OptionFilesAreReadFromDisk)
{
    char path[] = "/tmp/hx_option_words_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "-a 1\r\n-b \"two\r\nlines\"\r\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);

    commandLineInterface cli(0, nullptr, nullptr, true);
    Words words;
    commandLineInterface::TRANS_MODE mode = commandLineInterface::IN_WORD;
    EXPECT_EQ(cli.readOptionFile(path, words, mode), hx::NoError);
    EXPECT_EQ(mode, commandLineInterface::BETWEEN_WORDS);
    EXPECT_EQ(words, Words({"", "-a", "1", "-b", "\"twolines\""}));
    std::remove(path);
    EXPECT_EQ(cli.readOptionFile(path, words, mode), hx::hx_CouldNotOpenFile);
}

}  // namespace
