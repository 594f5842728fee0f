#include "command_line/CommandLineInterface.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FullLog.h"
#include "TextPattern.h"

namespace {

using hx::commandLineInterface;
using Words = std::vector<std::string>;

// ---- log capture

std::mutex gCaptureLock;
std::vector<std::string> gCaptured;

void Capture(int level, const std::string& message)
{
    if (level == hx::LogError) {
        std::lock_guard<std::mutex> guard(gCaptureLock);
        gCaptured.push_back(message);
    }
}

// A report statement without its position prefix; statements written
// without a prefix come back unchanged.
std::string WithoutPrefix(const std::string& statement)
{
    static const hx::test::TextPattern prefix("^manager/src/command_line: [0-9]+: P-T: \\$[0-9a-f]+-\\$0x[0-9a-f]+ : ");
    return prefix.Replace(statement, "", true);
}

bool HasPrefix(const std::string& statement)
{
    return WithoutPrefix(statement) != statement;
}

class CommandLineInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Captured().clear();
        mPrevious = hx::SetLogSink(&Capture);
        char pattern[] = "/tmp/hx_cli_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    void TearDown() override
    {
        hx::SetLogSink(mPrevious);
        std::filesystem::remove_all(mDir);
    }

    static std::vector<std::string>& Captured() { return gCaptured; }
    std::vector<std::string> Reports()
    {
        std::lock_guard<std::mutex> guard(gCaptureLock);
        std::vector<std::string> out;
        for (const std::string& statement : gCaptured) {
            out.push_back(WithoutPrefix(statement));
        }
        return out;
    }

    std::string WriteFile(const std::string& name, const std::string& text, mode_t mode = 0644)
    {
        std::string path = mDir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
        return path;
    }

    // The values of every occurrence of name, each as its slots' text forms.
    static std::vector<Words> Occurrences(commandLineInterface& cli, const char* name)
    {
        std::vector<Words> out;
        for (int n = 0;; ++n) {
            auto occurrence = cli.getArgumentList(name, n, nullptr);
            if (!occurrence) {
                return out;
            }
            Words values;
            for (const hx::clPtr& value : occurrence->values) {
                values.push_back(value->toStr());
            }
            out.push_back(values);
        }
    }

    hx::LogSink mPrevious = nullptr;
    std::string mDir;
};

// An interface with -x <int> [<int> = 7], -s [<string> = "d"] and -v <int>.
std::unique_ptr<commandLineInterface> MakeParser()
{
    auto cli = std::make_unique<commandLineInterface>(0, nullptr, nullptr, true);
    cli->addArgument("x", "two numbers", 0, hx::cLArgInteger(), hx::cLArgInteger(7));
    cli->addArgument("s", "a text", 0, hx::cLArgString("d"));
    cli->addArgument("v", "a number", 0, hx::cLArgInteger());
    return cli;
}

// ---- declaring and state

TEST_F(CommandLineInterfaceTest, QueriesParseOnlyWhenWordsOrDeclarationsChanged)
{
    commandLineInterface cli(0, nullptr, nullptr, true);
    EXPECT_EQ(cli.GetState(), 3u) << "built-ins are declared before any word";
    cli.init("-v 1");
    EXPECT_EQ(Occurrences(cli, "v").size(), 0u) << "v is not declared yet";
    EXPECT_EQ(cli.GetState(), 4u);

    // A new declaration parses the old command list again.
    EXPECT_TRUE(cli.addArgument("v", nullptr, 0, hx::cLArgInteger()));
    EXPECT_FALSE(cli.addArgument("v", nullptr, 0, hx::cLArgString()));
    EXPECT_EQ(cli.GetState(), 2u);
    EXPECT_EQ(Occurrences(cli, "v"), std::vector<Words>({{"1"}}));

    cli.clear();
    EXPECT_EQ(cli.GetState(), 1u);
    EXPECT_TRUE(Occurrences(cli, "v").empty()) << "after clear the declarations stay and nothing is given";
    cli.push_back("-v");
    cli.push_back("2");
    EXPECT_EQ(Occurrences(cli, "v"), std::vector<Words>({{"2"}}));

    cli.SetState(commandLineInterface::DECLARATIONS_CHANGED);
    EXPECT_EQ(cli.GetState(), 2u);
    cli.SetState(commandLineInterface::PARSED | commandLineInterface::WORDS_CHANGED);
    EXPECT_EQ(cli.GetState(), 5u);
}

TEST_F(CommandLineInterfaceTest, WordsFromEveryFeedingForm)
{
    auto cli = MakeParser();
    const char* argv[] = {"program", "-x=5", "-v", "3"};
    cli->init(4, argv);
    EXPECT_TRUE(Occurrences(*cli, "x").empty()) << "an argument word is not split at =";
    EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"3"}}));

    cli->init(Words{"ignored", "-v", "4"});
    EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"4"}}));
    cli->init(Words{});
    EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"4"}})) << "an empty vector keeps the words";

    commandLineInterface fromVector(Words{"prog", "-v", "8"}, nullptr, true);
    fromVector.addArgument("v", nullptr, 0, hx::cLArgInteger());
    EXPECT_EQ(Occurrences(fromVector, "v"), std::vector<Words>({{"8"}}));
}

TEST_F(CommandLineInterfaceTest, SingleOccurrenceOptionKeepsOnlyItsLast)
{
    auto check = [](hx::CL_OPTIONS options, const std::vector<std::pair<std::string, std::string>>& expected) {
        commandLineInterface cli(0, nullptr, nullptr, true);
        cli.addArgument("a", nullptr, options, hx::cLArgInteger());
        cli.addArgument("b", nullptr, 0, hx::cLArgInteger());
        cli.init("-a 1 -b 2 -a 3");
        std::vector<std::pair<std::string, std::string>> parsed(expected.size());
        for (const char* name : {"a", "b"}) {
            for (int n = 0;; ++n) {
                int index = -1;
                auto occurrence = cli.getArgumentList(name, n, &index);
                if (!occurrence) {
                    break;
                }
                ASSERT_LT(static_cast<size_t>(index), parsed.size());
                parsed[index] = {name, occurrence->values[0]->toStr()};
            }
        }
        EXPECT_EQ(parsed, expected);
    };
    check(hx::CL_SINGLE_OCCURRENCE, {{"b", "2"}, {"a", "3"}});
    check(0, {{"a", "1"}, {"b", "2"}, {"a", "3"}});
}

// ---- values and reports

TEST_F(CommandLineInterfaceTest, ValuesFillSlotsAndDefaultsFillTheRest)
{
    auto cli = MakeParser();
    cli->init("-x 5 -s \"a b\" -s");
    EXPECT_EQ(Occurrences(*cli, "x"), std::vector<Words>({{"5", "7"}}));
    EXPECT_EQ(Occurrences(*cli, "s"), std::vector<Words>({{"\"a b\""}, {"\"d\""}}));

    // Slots convert from the last value to the first.
    cli->init("-x 1 2");
    auto occurrence = cli->getArgumentList("x");
    ASSERT_TRUE(occurrence);
    EXPECT_EQ(occurrence->values[0]->longValue, 1);
    EXPECT_EQ(occurrence->values[1]->longValue, 2);
    EXPECT_EQ(occurrence->values[0]->getPosition(), occurrence->values[1]->getPosition() + 1);
    EXPECT_EQ(occurrence->depth, 0u);
    EXPECT_EQ(occurrence->help, "    two numbers");
}

TEST_F(CommandLineInterfaceTest, OnlyTheQuotedFormReadsBackslashEscapes)
{
    struct {
        const char* text;
        const char* value;
    } cases[] = {
        {"\\\\server\\share", "\\\\server\\share"},
        {"a\\\\b", "a\\\\b"},
        {"C:\\dir\\", "C:\\dir\\"},
        {"\"a\\\\b\"", "a\\b"},
        {"\"say \\\"hi\\\"\"", "say \"hi\""},
        {"\"\\\"ab\"", "\"ab"},
        {"\"C:\\dir\"", "C:\\dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto cli = MakeParser();
        cli->init((std::string("-s ") + c.text).c_str());
        auto occurrence = cli->getArgumentList("s");
        ASSERT_TRUE(occurrence);
        EXPECT_EQ(occurrence->values[0]->textValue, c.value);
        // An argument word is read by the same rules.
        const char* argv[] = {"program", "-s", c.text};
        cli->init(3, argv);
        occurrence = cli->getArgumentList("s");
        ASSERT_TRUE(occurrence);
        EXPECT_EQ(occurrence->values[0]->textValue, c.value);
    }
}

TEST_F(CommandLineInterfaceTest, LenientParseSkipsBadCommandsAndReportsOnlyBadValues)
{
    auto cli = MakeParser();
    cli->init("-q 1 -x -x 1 2 3 -v 9");
    EXPECT_TRUE(Occurrences(*cli, "x").empty());
    EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"9"}}));
    EXPECT_TRUE(Reports().empty());

    cli->init("-x five -v 1");
    EXPECT_TRUE(Occurrences(*cli, "x").empty());
    EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"1"}}));
    EXPECT_EQ(Reports(), Words({
                             "cmd parser error: in the parameters of \"x\"!\n",
                             "        can't understand the argument \"five\", it should be an 32 bit integer\n",
                             "        review the syntax of the command:\n",
                             "\n-x <int>[<int> = \"7\"]\n    two numbers\n",
                         }));
    std::lock_guard<std::mutex> guard(gCaptureLock);
    EXPECT_TRUE(HasPrefix(gCaptured[0]) && HasPrefix(gCaptured[1]) && HasPrefix(gCaptured[2]));
    EXPECT_FALSE(HasPrefix(gCaptured[3])) << "the help block has no prefix";
}

TEST_F(CommandLineInterfaceTest, StrictParseReportsAndStopsAtTheFirstFailure)
{
    struct {
        const char* text;
        Words reports;
    } cases[] = {
        {"-q 1 -v 2", {"cmd parser error: a command named \"q\" is unknown!\n"}},
        {"-x 1 2 3", {"cmd parser error: you overhanded to much parameters into the call to --x!\n     (1, 2, 3)\n"}},
        {"-x",
         {"cmd parser error: you overhanded to few parameters for option \"-x\"!\n",
          "        review the syntax of the command:\n", "\n-x <int>[<int> = \"7\"]\n    two numbers\n"}},
        {"-v 1 -v z -q",
         {"cmd parser error: in the parameters of \"v\"!\n",
          "        can't understand the argument \"z\", it should be an 32 bit integer\n",
          "        review the syntax of the command:\n", "\n-v <int>\n    a number\n"}},
        {"--echo -v z",
         {"cmd parser error: in the parameters of \"v\"!\n",
          "        can't understand the argument \"z\", it should be an 32 bit integer\n",
          "        review the syntax of the command:\n", "\n-v <int>\n    a number\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Captured().clear();
        auto cli = MakeParser();
        cli->init(c.text);
        EXPECT_FALSE(cli->parseArguments(true));
        EXPECT_EQ(Reports(), c.reports);
    }

    auto cli = MakeParser();
    cli->addArgument("long", nullptr, 0, hx::cLArgInteger());
    Captured().clear();
    cli->init("--long");
    EXPECT_FALSE(cli->parseArguments(true));
    ASSERT_FALSE(Reports().empty());
    EXPECT_EQ(Reports()[0], "cmd parser error: you overhanded to few parameters for option \"--long\"!\n");

    cli->init("-x 1 -s t -v 2");
    EXPECT_TRUE(cli->parseArguments(true));
}

TEST_F(CommandLineInterfaceTest, BuiltInsActAndUnknownBuiltInsAreReported)
{
    auto cli = MakeParser();
    cli->addArgument("mine", nullptr, hx::CL_BUILT_IN);
    cli->init("-V --echo -v 1");
    EXPECT_TRUE(cli->parseArguments(true));
    cli->init("--mine");
    EXPECT_FALSE(cli->parseArguments(false));
    EXPECT_TRUE(Reports().empty());
    EXPECT_FALSE(cli->parseArguments(true));
    EXPECT_EQ(Reports(), Words({"cmd parser error: a built-in command named \"mine\" is unknown!\n"}));
}

TEST_F(CommandLineInterfaceTest, StrictHelpRequestFailsInsteadOfEndingTheProcess)
{
    auto cli = MakeParser();
    cli->init("-H -v 1");
    EXPECT_FALSE(cli->parseArguments(true));
    EXPECT_TRUE(Occurrences(*cli, "v").empty()) << "the strict parse stopped at the request";
    EXPECT_TRUE(cli->parseArguments(false)) << "a lenient parse goes on behind it";
    EXPECT_EQ(Occurrences(*cli, "v").size(), 1u);
    cli->init("-v 1 -H");
    EXPECT_FALSE(cli->parseArguments(false));
}

TEST_F(CommandLineInterfaceTest, SecretValuesAreNeverShown)
{
    commandLineInterface cli(0, nullptr, nullptr, true);
    cli.addArgument("login", nullptr, 0, hx::cLArgString(), hx::Secret(hx::cLArgString("default-key")),
                    hx::Secret(hx::cLArgInteger(0)));
    cli.init("--login user \"pass\\\"word\" 1234 surplus --login user pin x");
    EXPECT_FALSE(cli.parseArguments(true));
    ASSERT_FALSE(Reports().empty());
    EXPECT_EQ(Reports()[0], "cmd parser error: you overhanded to much parameters into the call to --login!\n"
                            "     (user, ***, ***, ***)\n");
    Captured().clear();
    EXPECT_FALSE(cli.parseArguments(false));
    ASSERT_GE(Reports().size(), 2u);
    EXPECT_EQ(Reports()[1], "        can't understand the argument \"***\", it should be an 32 bit integer\n");

    cli.init("--login user \"pass\\\"word\" 1234");
    std::ostringstream shown;
    cli.getArgumentList("login");
    cli.executeEcho(shown);
    cli.printHelp(shown, "login");
    EXPECT_EQ(shown.str(), "string: \"user\"\nstring: ***\nint: ***\n"
                           "\n--login <string>[<string> = \"***\"][<int> = \"***\"]\n    \n");
    EXPECT_EQ(cli.getSecretValues(), Words({"pass\"word", "\"pass\\\"word\"", "1234"}));
}

TEST(CommandLineWithoutOptionsTest, NamedOptionsGoWithTheirValuesAndTheRestStaysAsWritten)
{
    struct Case {
        const char* text;
        const char* kept;
    };
    const Case cases[] = {
        {"--a 1 --key \"AB CD\" --b \"x\"", "--a 1 --b \"x\""},
        {" --key \"AB\" --b 2", "--b 2"},
        {"--key \"AB\"", ""},
        {" --b 2 --key=\"AB\",\"CD\"", " --b 2"},
        {"--b /* --key AB */ 3", "--b /* --key AB */ 3"},
        {"--b 1 --key \"AB\\\" --c 2\" --c 3", "--b 1 --c 3"},
        {"--b 1 --key \"unfinished", "--b 1"},
        {"--b 1 -x --key AB -y 2", "--b 1 -x -y 2"},
        {"--keys AB --key", "--keys AB"},
        {"\"--key\" AB", "\"--key\" AB"},
        {"--b 1 # --key AB", "--b 1 # --key AB"},
        {"--b 1", "--b 1"},
        {"--a 2 --key \"K\"--b 1", "--a 2 --b 1"},
        {"--a 2 --key \"K\"/* c */--b 1", "--a 2 /* c */--b 1"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commandLineInterface::withoutOptions(c.text, {"key", "other"}), c.kept) << c.text;
    }
    const std::string withNul("--b 1\0--key AB", 15);
    EXPECT_EQ(commandLineInterface::withoutOptions(withNul, {"key"}), "--b 1") << "the parser stops at a NUL";
}

TEST(CommandLineWithoutOptionsTest, ParserFindsNoNamedOptionInWhatIsKept)
{
    const char* texts[] = {"--key 1 --key 2 --b 3", "--b=4;--key(5)", "--key \"a b\" c --b 6",
                           "--b 7 --key 1 \"a b\"--b 8"};
    for (const char* text : texts) {
        commandLineInterface cli(0, nullptr, nullptr, true);
        cli.addArgument("key", nullptr, 0, hx::cLArgInteger(0), hx::cLArgString(""), hx::cLArgString(""));
        cli.addArgument("b", nullptr, 0, hx::cLArgInteger(0));
        cli.init(commandLineInterface::withoutOptions(text, {"key"}).c_str());
        EXPECT_FALSE(cli.getArgumentList("key")) << text;
        EXPECT_TRUE(cli.getArgumentList("b")) << text;
    }
}

// ---- help and echo

TEST_F(CommandLineInterfaceTest, HelpListsBuiltInsThenOptionsThenLateOptions)
{
    commandLineInterface cli(0, nullptr, nullptr, true);
    cli.addArgument("A", nullptr, 0);
    cli.addArgument("B", nullptr, hx::CL_HELP_LAST);
    cli.addArgument("C", nullptr, hx::CL_BUILT_IN | hx::CL_HELP_LAST);
    std::ostringstream out;
    cli.executeHelp(out);
    std::istringstream lines(out.str());
    Words usage;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '-') {
            usage.push_back(line);
        }
    }
    EXPECT_EQ(usage, Words({"-C ", "--echo ", "-V ", "-H ", "-I <file>", "-A ", "-C ", "-B "}));
}

TEST_F(CommandLineInterfaceTest, HelpBlockShowsSlotsDefaultsAndNote)
{
    commandLineInterface cli(0, nullptr, nullptr, true);
    cli.addArgument("name", "line1\nline2", hx::CL_REMOTE_EXECUTABLE, hx::cLArgInteger(), hx::cLArgString("d"),
                    hx::cLArgEnum(2, "one", 1, "two", 2));
    std::ostringstream out;
    cli.printHelp(out, "name");
    EXPECT_EQ(out.str(),
              "\n--name <int>[<string> = \"\"d\"\"][<enum> = \"two\"]\n"
              "    Note: This command is remote executable.\n"
              "    line1\n    line2\n");
    std::ostringstream none;
    cli.printHelp(none, "missing");
    EXPECT_EQ(none.str(), "\n");

    const std::string blanks23(23, ' ');
    const std::string tabs = "\t\t\t\t\t  ";
    const std::string include = "\n-I <file>\n"
                                "    Specify a file containing more options/files." + blanks23 + "\n" +
                                "    In contrast to the standard command line, allows this file also" + blanks23 +
                                "\n" + "    comments in a C known manner, additional characters for a better " +
                                tabs + "\n" + "    reading of the file and again include commands (I), until a " +
                                tabs + "\n" + "    nested deep of 32." + tabs + "\n" +
                                "    Additional allowed characters, without any meaning then better reading are:" +
                                tabs + "\n" + "     = ; | + , thus, you have various possibilities to describe " +
                                tabs + "\n" + "    the same command in any input file\n";
    std::ostringstream help;
    cli.printHelp(help, "I");
    EXPECT_EQ(help.str(), include);
    std::ostringstream echo;
    cli.printHelp(echo, "echo");
    EXPECT_EQ(echo.str(), "\n--echo \n    This shows the parsed arguments in the order of their." +
                              std::string(21, ' ') +
                              "\n    occuration. The content of included files appears indented.\n");
}

TEST_F(CommandLineInterfaceTest, EchoWritesEachValueWithItsPlaceholder)
{
    auto cli = MakeParser();
    cli->init("-x 3 -s hi");
    cli->getArgumentList("x");
    std::ostringstream out;
    cli->executeEcho(out);
    EXPECT_EQ(out.str(), "int: 3\nint: 7\nstring: \"hi\"\n");
}

// ---- option files

TEST_F(CommandLineInterfaceTest, ProcessCommandLineTakesInOptionFiles)
{
    std::string inner = WriteFile("inner.txt", "-v 3 /* spans\n lines */ -s \"in\\\"ner\"\n");
    std::string outer = WriteFile("outer.txt", "-v 2\n-I " + inner + "\n-I " + mDir + "/outer.txt\n");
    std::string bare = WriteFile("doc.txt", "-v 1\n");
    const char* argv[] = {"program", bare.c_str(), "-I", outer.c_str(), "-I", outer.c_str(), "-v", "4"};
    auto cli = MakeParser();
    cli->init(8, argv);
    // The given words first, then each file in the order found.
    EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"4"}, {"1"}, {"2"}, {"3"}}));
    EXPECT_EQ(Occurrences(*cli, "s"), std::vector<Words>({{"\"in\\\"ner\""}}));
    EXPECT_EQ(Occurrences(*cli, "I").size(), 4u) << "include commands stay in the list";
    EXPECT_TRUE(cli->parseArguments(true));
    EXPECT_TRUE(Reports().empty());

    hx::CL_COMMANDS commands;
    cli->ExtractToCommands(commands);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0], hx::CL_COMMANDS::value_type("", {bare}));
}

TEST_F(CommandLineInterfaceTest, UnfinishedOrMissingFilesContributeNothing)
{
    std::string comment = WriteFile("comment.txt", "-v 1 /* never closed\n");
    std::string quote = WriteFile("quote.txt", "-v 2 -s \"never closed\n");
    std::string missing = mDir + "/missing.txt";
    const char* argv[] = {"program", "-I", comment.c_str(), "-I", quote.c_str(), "-I", missing.c_str(),
                          "-I",      mDir.c_str(),          "-I"};
    auto cli = MakeParser();
    cli->init(10, argv);
    EXPECT_TRUE(Occurrences(*cli, "v").empty());
    EXPECT_TRUE(Reports().empty());

    EXPECT_TRUE(cli->executeInclude(missing, false));
    EXPECT_FALSE(cli->executeInclude(missing, true));
    EXPECT_TRUE(cli->executeInclude(comment, false));
    EXPECT_TRUE(Reports().empty());
    EXPECT_FALSE(cli->executeInclude(comment, true));
    EXPECT_EQ(Reports(), Words({"cmd parser error: unexpected end of file in while including \"" + comment + "\"!\n"}));
}

// A strict parse fails for an option file it could not take in, as
// executeInclude does; a lenient one goes on without it. A program is never
// read as options.
TEST_F(CommandLineInterfaceTest, StrictParseFailsForAnOptionFileNotTakenIn)
{
    const std::string missing = mDir + "/missing.txt";
    const std::string unfinished = WriteFile("unfinished.txt", "-v 1 /* never closed\n");
    const std::string program = WriteFile("tool.sh", "-v 99\n", 0755);
    for (const std::string& file : {missing, unfinished, program}) {
        SCOPED_TRACE(file);
        const char* argv[] = {"program", "-I", file.c_str(), "-v", "2"};
        auto cli = MakeParser();
        cli->init(5, argv);
        Captured().clear();
        EXPECT_FALSE(cli->parseArguments(true));
        EXPECT_EQ(Reports(), Words({"cmd parser error: the option file \"" + file + "\" is not read!\n"}));
        Captured().clear();
        EXPECT_TRUE(cli->parseArguments(false));
        EXPECT_TRUE(Reports().empty());
        EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"2"}}));
    }
}

TEST_F(CommandLineInterfaceTest, ExecuteIncludeTakesOverTheFilesOccurrences)
{
    std::string file = WriteFile("take.txt", "-v 5 -x 1\n");
    auto cli = MakeParser();
    cli->init("-v 1");
    cli->getArgumentList("v");
    EXPECT_TRUE(cli->executeInclude(file, true));
    EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"1"}, {"5"}}));
    auto included = cli->getArgumentList("x");
    ASSERT_TRUE(included);
    EXPECT_EQ(included->depth, 1u);
}

TEST_F(CommandLineInterfaceTest, IncludedSingleOccurrenceReplacesTheEarlierOne)
{
    std::string file = WriteFile("single.txt", "-i 5 -v 6 -i 7\n");
    auto cli = MakeParser();
    cli->addArgument("i", "one number", hx::CL_SINGLE_OCCURRENCE, hx::cLArgInteger());
    cli->init("-i 1 -v 2");
    cli->getArgumentList("i");
    EXPECT_TRUE(cli->executeInclude(file, true));
    EXPECT_EQ(Occurrences(*cli, "i"), std::vector<Words>({{"7"}}));
    EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"2"}, {"6"}}));
}

TEST_F(CommandLineInterfaceTest, OptionStringsMayNotNameOptionFiles)
{
    std::string file = WriteFile("options.txt", "-v 5\n");
    const std::string refused =
        "cmd parser error: the option file \"" + file +
        "\" is not read, option files are taken in only from the process command line!\n";
    for (const std::string& text : {"-I " + file, file + " -v 1"}) {
        SCOPED_TRACE(text);
        Captured().clear();
        auto cli = MakeParser();
        cli->init(text.c_str());
        EXPECT_NE(Occurrences(*cli, "v"), std::vector<Words>({{"5"}}));
        EXPECT_EQ(Reports(), Words({refused}));
        if (text[0] == '-') {
            EXPECT_FALSE(cli->parseArguments(true)) << "a refused include fails a strict parse";
        }
    }

    // A leading value that names no file is no request.
    Captured().clear();
    auto cli = MakeParser();
    cli->init("value -v 1");
    EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"1"}}));
    EXPECT_TRUE(Reports().empty());

    // The process-wide text counts as the process command line.
    cli->init(("-I " + file).c_str(), commandLineInterface::PROCESS_COMMAND_LINE);
    EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"5"}}));
    cli->clear();
    cli->push_back("-I");
    cli->push_back(file);
    EXPECT_TRUE(Occurrences(*cli, "v").empty()) << "clear forgets where the words came from";
}

TEST_F(CommandLineInterfaceTest, OversizedOptionFileIsRefusedWithAReport)
{
    std::string big = WriteFile("big.txt", "-v 1 " + std::string(commandLineInterface::kMaxOptionFileBytes, ' '));
    const char* argv[] = {"program", "-I", big.c_str(), "-v", "2"};
    auto cli = MakeParser();
    cli->init(5, argv);
    EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"2"}}));
    ASSERT_EQ(Captured().size(), 1u);
    EXPECT_NE(Captured()[0].find("big.txt' is no regular file of at most 1048576 bytes"), std::string::npos);
    EXPECT_FALSE(cli->executeInclude(big, false));
}

TEST_F(CommandLineInterfaceTest, FifoNamedAsOptionFileIsRefusedWithoutWaitingForAWriter)
{
    const std::string fifo = mDir + "/options.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    auto cli = MakeParser();
    auto include = std::async(std::launch::async, [&] { return cli->executeInclude(fifo, true); });
    const bool returned = include.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // Lets a reader that waits for a writer go, so that the test ends.
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    ASSERT_TRUE(returned);
    EXPECT_FALSE(include.get());
    ASSERT_EQ(Captured().size(), 1u);
    EXPECT_NE(Captured()[0].find("options.fifo' is no regular file"), std::string::npos) << Captured()[0];
}

TEST_F(CommandLineInterfaceTest, AtMost256OptionFilesAreTakenIn)
{
    std::vector<std::string> args = {"program"};
    for (int i = 0; i < 257; ++i) {
        args.push_back("-I");
        args.push_back(WriteFile("f" + std::to_string(i), "-v " + std::to_string(i) + "\n"));
    }
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    auto cli = MakeParser();
    cli->init(static_cast<int>(argv.size()), argv.data());
    auto occurrences = Occurrences(*cli, "v");
    ASSERT_EQ(occurrences.size(), 256u);
    EXPECT_EQ(occurrences.back(), Words({"255"}));
    EXPECT_EQ(Reports(), Words({"cmd parser error: more than 256 option files, \"" + args.back() + "\" is not read!\n"}));

    // The file left out fails a strict parse.
    Captured().clear();
    EXPECT_FALSE(cli->parseArguments(true));
    EXPECT_EQ(Reports(), Words({"cmd parser error: the option file \"" + args.back() + "\" is not read!\n"}));
}

// ---- nesting, copies and the process-wide instance

TEST_F(CommandLineInterfaceTest, NestingDeeperThan32FailsWithoutEndingTheProcess)
{
    std::vector<std::unique_ptr<commandLineInterface>> chain;
    chain.push_back(MakeParser());
    for (int depth = 1; depth <= 32; ++depth) {
        chain.push_back(std::make_unique<commandLineInterface>(0, nullptr, chain.back().get(), true));
        ASSERT_TRUE(chain.back()->isValid()) << depth;
    }
    EXPECT_TRUE(Reports().empty());
    commandLineInterface tooDeep(Words{"", "-v", "1"}, chain.back().get(), true);
    EXPECT_FALSE(tooDeep.isValid());
    EXPECT_EQ(Reports(), Words({"cmd parser error: there is a nested include structure, higher than 32\n"}));
    EXPECT_FALSE(tooDeep.parseArguments(false));
    EXPECT_FALSE(tooDeep.getArgumentList("v"));

    chain.back()->init("-v 6");
    auto deepest = chain.back()->getArgumentList("v");
    ASSERT_TRUE(deepest) << "a child keeps its parent's declarations";
    EXPECT_EQ(deepest->depth, 32u);
}

TEST_F(CommandLineInterfaceTest, CopiesKeepOccurrencesAndParseAgainLikeTheOriginal)
{
    auto cli = MakeParser();
    cli->init("-v 1");
    cli->getArgumentList("v");
    commandLineInterface copy(*cli);
    EXPECT_EQ(Occurrences(copy, "v"), std::vector<Words>({{"1"}}));
    copy.addArgument("w", nullptr, 0);
    EXPECT_EQ(Occurrences(copy, "v"), std::vector<Words>({{"1"}})) << "a new declaration re-parses the copied commands";
    EXPECT_EQ(Occurrences(*cli, "v"), std::vector<Words>({{"1"}}));
    copy.init("-v 2");
    EXPECT_EQ(Occurrences(copy, "v"), std::vector<Words>({{"2"}}));
}

TEST_F(CommandLineInterfaceTest, HandedOutOccurrencesOutliveTheNextParse)
{
    auto cli = MakeParser();
    cli->init("-s first");
    auto held = cli->getArgumentList("s");
    ASSERT_TRUE(held);
    cli->init("-s second");
    auto fresh = cli->getArgumentList("s");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(held->values[0]->textValue, "first");
    EXPECT_EQ(fresh->values[0]->textValue, "second");
    held->values[0]->parseArgument("changed", 0);
    EXPECT_EQ(cli->getArgumentList("s")->values[0]->textValue, "second") << "a copy does not write back";
}

TEST_F(CommandLineInterfaceTest, DefaultOccurrencesLiveUntilTheNextParse)
{
    auto cli = MakeParser();
    EXPECT_FALSE(cli->pushBackDefaultArgumentList("nothing"));
    cli->init("-v 1");
    cli->getArgumentList("v");
    auto added = cli->pushBackDefaultArgumentList("x");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->values[1]->longValue, 7);
    EXPECT_EQ(added->depth, 0u);
    int index = -1;
    ASSERT_TRUE(cli->getArgumentList("x", 0, &index));
    EXPECT_EQ(index, 1);
    cli->init("-v 2");
    EXPECT_FALSE(cli->getArgumentList("x"));
}

// ---- threads

TEST_F(CommandLineInterfaceTest, ThreadsShareOneParserSafely)
{
    auto cli = MakeParser();
    cli->init("-v 0");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                cli->init(("-v " + std::to_string(t * 1000 + i) + " -s x").c_str());
            }
        });
    }
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                auto occurrence = cli->getArgumentList("v");
                if (occurrence && occurrence->values[0]->toStr().empty()) {
                    ++bad;
                }
                commandLineInterface copy(*cli);
                copy.getArgumentList("s");
            }
        });
    }
    threads[0].join();
    threads[1].join();
    stop = true;
    for (size_t i = 2; i < threads.size(); ++i) {
        threads[i].join();
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(Occurrences(*cli, "v").size(), 1u);
}

TEST_F(CommandLineInterfaceTest, SingleOccurrenceRemovesTheFirstOfSeveral)
{
    commandLineInterface cli(0, nullptr, nullptr, true);
    cli.addArgument("a", nullptr, hx::CL_SINGLE_OCCURRENCE, hx::cLArgInteger(0));
    cli.init("-a 1");
    ASSERT_TRUE(cli.getArgumentList("a"));
    cli.pushBackDefaultArgumentList("a");
    EXPECT_TRUE(cli.parseArg("a", {"3"}, true));
    EXPECT_EQ(Occurrences(cli, "a"), std::vector<Words>({{"0"}, {"3"}}));
}

TEST_F(CommandLineInterfaceTest, LongOptionStringParsesInLinearTime)
{
    commandLineInterface cli(0, nullptr, nullptr, true);
    cli.addArgument("a", nullptr, hx::CL_SINGLE_OCCURRENCE, hx::cLArgInteger());
    cli.addArgument("b", nullptr, 0, hx::cLArgInteger());
    std::string text;
    for (int i = 0; i < 50000; ++i) {
        text += "-b 1 ";
    }
    for (int i = 0; i < 50000; ++i) {
        text += "-a " + std::to_string(i) + " ";
    }
    auto start = std::chrono::steady_clock::now();
    cli.init(text.c_str());
    auto last = cli.getArgumentList("a");
    // Coarse: a quadratic search takes minutes here, the linear one a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->values[0]->longValue, 49999);
    EXPECT_FALSE(cli.getArgumentList("a", 1));
}

// ---- the process-wide instance
//
// It lives as long as the process, so each check runs in a fresh process of
// its own: repeated and shuffled runs start from the same state, and nothing
// is left behind for other tests.

int CheckFailed(const char* check)
{
    std::fprintf(stderr, "failed: %s\n", check);
    return 1;
}

int GlobalInstanceIsGivenWordsByTextOrArgumentVector()
{
    if (commandLineInterface::GlobalInstance(nullptr, 0, nullptr)) {
        return CheckFailed("null before any words");
    }
    char program[] = "program";
    char* noArgs[] = {program};
    if (commandLineInterface::GlobalInstance(nullptr, 0, noArgs)) {
        return CheckFailed("an argument count of 0 gives no words");
    }
    commandLineInterface* global = commandLineInterface::GlobalInstance("--level 1", 0, nullptr);
    if (!global || commandLineInterface::GlobalInstance(nullptr, 0, nullptr) != global) {
        return CheckFailed("the instance once a text was given");
    }
    global->addArgument("level", nullptr, 0, hx::cLArgInteger(0));
    auto occurrence = global->getArgumentList("level");
    if (!occurrence || occurrence->values[0]->longValue != 1) {
        return CheckFailed("the text's value");
    }
    char flag[] = "--level";
    char two[] = "2";
    char* argv[] = {program, flag, two};
    if (commandLineInterface::GlobalInstance("--level 5", 3, argv) != global ||
        global->getArgumentList("level")->values[0]->longValue != 2) {
        return CheckFailed("the argument vector wins over the text");
    }
    return 0;
}

int GlobalInstanceTakesOptionFilesOnlyFromTheArgumentVector()
{
    char folder[] = "/tmp/hx_cli_XXXXXX";
    if (!mkdtemp(folder)) {
        return CheckFailed("temporary folder");
    }
    std::string file = std::string(folder) + "/options.txt";
    std::ofstream(file) << "--level 7\n";
    std::string program = "program";
    std::string include = "-I";
    char* argv[] = {program.data(), include.data(), file.data()};
    commandLineInterface* global = commandLineInterface::GlobalInstance(("-I " + file).c_str(), 0, nullptr);
    global->addArgument("level", nullptr, 0, hx::cLArgInteger(0));
    const bool fromText = global->getArgumentList("level") != nullptr;
    commandLineInterface::GlobalInstance(nullptr, 3, argv);
    auto fromVector = global->getArgumentList("level");
    std::filesystem::remove_all(folder);
    if (fromText) {
        return CheckFailed("a text named an option file");
    }
    if (!fromVector || fromVector->values[0]->longValue != 7) {
        return CheckFailed("the argument vector's option file");
    }
    return 0;
}

TEST(CommandLineGlobalInstanceTest, GlobalInstanceExistsOnceItWasGivenWords)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(GlobalInstanceIsGivenWordsByTextOrArgumentVector()), testing::ExitedWithCode(0), "");
}

TEST(CommandLineGlobalInstanceTest, OnlyTheArgumentVectorMayNameOptionFiles)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(GlobalInstanceTakesOptionFilesOnlyFromTheArgumentVector()), testing::ExitedWithCode(0),
                "");
}

}  // namespace
