// The "StartupCommand" setting run when a session is entered: its words,
// the access id in them, the refusals, and a real program that records the
// argument vector it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "frame/StartupCommand.h"
#include "TestSupport.h"
#include "ThreadTestSupport.h"
#include "support/MediatorTestSupport.h"

namespace mediator_test {
namespace {

TEST(StartupCommandWordsTest, TextIsSplitAtBlanksAndTheIdReplaced)
{
    struct Case {
        std::string text;
        std::string id;
        StartupCommand::Refusal refusal;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"/bin/run", "", StartupCommand::Refusal_None, {"/bin/run"}},
        {"  /bin/run\t a  b ", "x", StartupCommand::Refusal_None, {"/bin/run", "a", "b"}},
        {"/bin/run %ID% x%ID%y%ID%", "12345678", StartupCommand::Refusal_None,
         {"/bin/run", "12345678", "x12345678y12345678"}},
        // Inserted text is not searched again.
        {"/bin/run %%ID%ID%", "12345678", StartupCommand::Refusal_None, {"/bin/run", "%12345678ID%"}},
        {"/bin/run ; | $(x) `y`", "", StartupCommand::Refusal_None, {"/bin/run", ";", "|", "$(x)", "`y`"}},
        {"", "12345678", StartupCommand::Refusal_Empty, {}},
        {" \t ", "12345678", StartupCommand::Refusal_Empty, {}},
        {"run %ID%", "12345678", StartupCommand::Refusal_NotAbsolute, {}},
        {"%ID%/run", "12345678", StartupCommand::Refusal_NotAbsolute, {}},
        {"/bin/run %ID%", "1234567", StartupCommand::Refusal_BadAccessId, {}},
        {"/bin/run %ID%", "123456789", StartupCommand::Refusal_BadAccessId, {}},
        {"/bin/run %ID%", "1234567a", StartupCommand::Refusal_BadAccessId, {}},
        {"/bin/run %ID%", "", StartupCommand::Refusal_BadAccessId, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"left over"};
        EXPECT_EQ(StartupCommand::Expand(c.text, c.id, words), c.refusal) << c.text;
        EXPECT_EQ(words, c.words) << c.text;
    }
}

// A session entered with the setting; the program is a script that writes
// its argument vector, one word a line, beside itself.
class StartupCommandTest : public MediatorTest {
protected:
    StartupCommandTest()
    {
        hx::test::WriteFile(Script(), "#!/bin/sh\n"
                                      "dir=$(dirname \"$0\")\n"
                                      "printf '%s\\n' \"$0\" \"$@\" > \"$dir/argv.tmp\"\n"
                                      "mv \"$dir/argv.tmp\" \"$dir/argv.txt\"\n");
        ::chmod(Script().c_str(), 0755);
        Session().SetAccessId("12345678");
    }
    std::string Script() const { return mDir.File("record.sh"); }
    std::string ArgvFile() const { return mDir.File("argv.txt"); }

    void Enter(const std::string& command)
    {
        mSettings.Set<std::string>("StartupCommand", command);
        mMediator->OnEnteredSession();
    }
    // The recorded argument vector, once the script has written it.
    std::vector<std::string> Recorded()
    {
        EXPECT_TRUE(hx::test::WaitUntil([this] { return std::filesystem::exists(ArgvFile()); }));
        std::vector<std::string> lines;
        std::string line;
        for (char c : hx::test::ReadFile(ArgvFile())) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
    // Starts are recorded instead of made.
    void RecordStarts()
    {
        mMediator->SetProcessLauncher([this](const std::string& file, const std::vector<std::string>&) {
            mStarted.push_back(file);
            return true;
        });
    }

    hx::test::TempDir mDir;
    std::vector<std::string> mStarted;
};

TEST_F(StartupCommandTest, TheIdReplacesEveryPlaceholder)
{
    Enter(Script() + " --id=%ID% %ID%");
    EXPECT_EQ(Recorded(), (std::vector<std::string>{Script(), "--id=12345678", "12345678"}));
}

TEST_F(StartupCommandTest, ShellMarksReachTheProgramAsPlainText)
{
    Enter(Script() + " ; | x");
    EXPECT_EQ(Recorded(), (std::vector<std::string>{Script(), ";", "|", "x"}));
}

TEST_F(StartupCommandTest, ACommandWithoutPlaceholderRunsUnchangedWhateverTheId)
{
    Session().SetAccessId("");
    Enter(Script() + " plain");
    EXPECT_EQ(Recorded(), (std::vector<std::string>{Script(), "plain"}));
}

TEST_F(StartupCommandTest, RefusedCommandsStartNothingAndLogOneLine)
{
    const std::string plainFile = mDir.File("plain.txt");
    hx::test::WriteFile(plainFile, "no program");
    RecordStarts();
    struct Case {
        std::string command;
        std::string accessId;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"record.sh %ID% secret", "12345678", "StartupCommand \"record.sh\" does not start with an absolute path"},
        {mDir.File("missing") + " secret", "12345678",
         "StartupCommand \"" + mDir.File("missing") + "\" names no executable file"},
        {plainFile + " secret", "12345678", "StartupCommand \"" + plainFile + "\" names no executable file"},
        {mDir.File("") + " secret", "12345678", "names no executable file"},
        {Script() + " %ID% secret", "1234567", "needs an access id of eight digits"},
    };
    for (const Case& c : cases) {
        Session().SetAccessId(c.accessId);
        hx::test::LogCapture log;
        Enter(c.command);
        EXPECT_EQ(log.Count(), 1u) << c.command << ": " << log.lines().front();
        EXPECT_TRUE(log.Contains(c.logged)) << log.last();
        EXPECT_FALSE(log.Contains("secret")) << c.command;
        // The session goes on.
        EXPECT_TRUE(mMediator->IsInSession());
        EXPECT_EQ(mUi.Calls().back(), "UserEntered(4294967295:4294967295,)");
    }
    EXPECT_TRUE(mStarted.empty());
}

TEST_F(StartupCommandTest, NoSettingStartsNothing)
{
    RecordStarts();
    hx::test::LogCapture log;
    mMediator->OnEnteredSession();
    EXPECT_TRUE(mStarted.empty());
    EXPECT_FALSE(log.Contains("StartupCommand"));
}

}  // namespace
}  // namespace mediator_test
