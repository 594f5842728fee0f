#include "log/LogFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "TestSupport.h"
#include "TextPattern.h"
#include "io/File.h"

namespace {

namespace fs = std::filesystem;
using hx::FullLog;
using hx::LogContainer;
using hx::test::Enabled;
using hx::test::ScopedLogging;

using hx::test::ReadFile;
using hx::test::TempDir;

// Log text without the layer timer's profile, which every start of the
// library writes at the timer's first tick, at any point between statements.
std::string WithoutTimerProfiles(const std::string& text)
{
    static const hx::test::TextPattern profile(
        "LogProfile:[0-9]+: [^:\\n]*manager/src/time/LayerTimer: [\\s\\S]*?qs\n(?! )");
    return profile.Replace(text, "");
}

TEST(LogFileTest, AttemptNamesInsertTheNumberBeforeTheExtension)
{
    const struct {
        const char* name;
        int attempt;
        const char* expected;
    } cases[] = {
        {"/tmp/x.log", 0, "/tmp/x.log"},         {"/tmp/x.log", 1, "/tmp/x~1.log"},
        {"/tmp/x.log", 2, "/tmp/x~2.log"},       {"x/app.log", 99, "x/app~99.log"},
        {"/tmp/applog", 1, "/tmp/applog~1"},     {"/tmp/a.d/applog", 1, "/tmp/a.d/applog~1"},
        {"applog", 1, "applog~1"},               {"a.b.c", 3, "a.b~3.c"},
        {"dir\\name", 1, "dir\\name~1"},         {".hidden", 1, "~1.hidden"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hx::LogFileAttemptName(c.name, c.attempt), c.expected) << c.name << " " << c.attempt;
    }
    EXPECT_EQ(hx::ModifyLogFileName("/tmp/x.log"), "/tmp/x.log");
}

TEST(LogFileTest, CommandLineHidesEveryStretchThatASecretCovers)
{
    const std::vector<std::string> credentials = {"pw", "pw2"};
    const struct {
        std::vector<const char*> words;
        std::vector<std::string> secrets;
        const char* expected;
    } cases[] = {
        {{"/opt/app", "--enableLog", "6", "16", "/tmp/x.log"}, {}, "/opt/app --enableLog 6 16 /tmp/x.log "},
        {{"app", "--enableLog", "6", "16", "/tmp/x.log", "user", "pw", "pw2"}, credentials,
         "app --enableLog 6 16 /tmp/x.log user *** *** "},
        {{"app", "--enableLog=6,16,/tmp/x.log,user,pw,pw2"}, credentials,
         "app --enableLog=6,16,/tmp/x.log,user,***,*** "},
        {{"app", "--enableLog", "6 16 /tmp/x.log user pw pw2"}, credentials,
         "app --enableLog 6 16 /tmp/x.log user *** *** "},
        {{"app", "--key", "abcde", "xabcx"}, {"abc", "cde", ""}, "app --key *** x***x "},
        {{"app", "--key=\"p\\\"w\""}, {"p\"w", "\"p\\\"w\""}, "app --key=*** "},
        {{"app", "--key", "\"my", "pass\""}, {"my pass"}, "app --key \"***\" "},
        {{}, {"x"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hx::RedactedCommandLine(static_cast<int>(c.words.size()), c.words.data(), c.secrets), c.expected);
    }
}

TEST(LogFileTest, FileStartsWithTheCommandLineThenStampsAndStatements)
{
    TempDir folder;
    const std::string name = folder.File("sub/dir/x.log");
    {
        hx::LogSettings settings = Enabled(hx::Log2File | hx::Log2Console, hx::LogVerbose, name);
        settings.secrets = {"secret1", "secret2"};
        ScopedLogging logging(settings, {"app", "--enableLog", "6", "16", name, "user", "secret1", "secret2"});
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(FullLog::IsToFile());
        EXPECT_EQ(FullLog::getLogFileName(), name);
        FullLog(hx::LogError) << "Error getting command for PID " << 7 << "\n";
        FullLog(hx::LogVerbose) << "verbose\n";
        ::testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(FullLog::getLogFileName(), "");
    const std::string content = ReadFile(name);
    const std::string firstLine = "app --enableLog 6 16 " + name + " user *** *** \n";
    ASSERT_EQ(content.rfind(firstLine, 0), 0u) << content;
    EXPECT_EQ(content.find("secret"), std::string::npos);
    const std::string rest = WithoutTimerProfiles(content.substr(firstLine.size()));
    ASSERT_GE(rest.size(), 26u);
    EXPECT_TRUE(hx::test::HookCapture::IsStampLine(rest.substr(0, 26))) << rest;
    EXPECT_NE(rest.find(": Error getting command for PID 7\nLogVerbose:"), std::string::npos) << rest;
    EXPECT_EQ(rest.substr(rest.size() - 10), ": verbose\n");
    // The lock file goes with the log.
    EXPECT_FALSE(fs::exists(name + ".lock"));
}

TEST(LogFileTest, AFileInUseIsLeftForTheNextFreeName)
{
    TempDir folder;
    const std::string name = folder.File("x.log");
    LogContainer first(hx::Log2File, hx::LogError, name.c_str(), false);
    LogContainer second(hx::Log2File, hx::LogError, name.c_str(), false);
    LogContainer third(hx::Log2File, hx::LogError, name.c_str(), false);
    EXPECT_EQ(first.GetOpenedFileName(), name);
    EXPECT_EQ(second.GetOpenedFileName(), folder.File("x~1.log"));
    EXPECT_EQ(third.GetOpenedFileName(), folder.File("x~2.log"));
    // The recorded name stays the configured one.
    EXPECT_EQ(third.getFileName(), name);

    first.SetMode(hx::Log2Debug);
    EXPECT_FALSE(first.IsFileOpen());
    LogContainer fourth(hx::Log2File, hx::LogError, name.c_str(), false);
    EXPECT_EQ(fourth.GetOpenedFileName(), name);
}

TEST(LogFileTest, LinkAtTheNameIsLeftAloneForTheNextName)
{
    TempDir folder;
    const std::string name = folder.File("x.log");
    const std::string victim = folder.File("victim");
    std::ofstream(victim) << "kept";
    ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
    for (const bool append : {false, true}) {
        LogContainer container(hx::Log2File, hx::LogError, name.c_str(), append);
        EXPECT_EQ(container.GetOpenedFileName(), folder.File("x~1.log"));
    }
    EXPECT_EQ(ReadFile(victim), "kept");
    EXPECT_TRUE(fs::is_symlink(name));
}

TEST(LogFileTest, LockLeftByAnEndedProcessDoesNotBlockTheName)
{
    TempDir folder;
    const std::string name = folder.File("x.log");
    std::ofstream(name + ".lock") << "";
    LogContainer container(hx::Log2File, hx::LogError, name.c_str(), false);
    EXPECT_EQ(container.GetOpenedFileName(), name);
}

TEST(LogFileTest, AnotherProcessLoggingToTheNameGetsTheNextOne)
{
    TempDir folder;
    const std::string name = folder.File("x.log");
    LogContainer holder(hx::Log2File, hx::LogError, name.c_str(), false);
    const pid_t child = ::fork();
    if (child == 0) {
        hx::io::File file;
        const bool taken = file.Open(name, "we");
        const bool next = !taken && file.Open(hx::LogFileAttemptName(name, 1), "we");
        ::_exit(next ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LogFileTest, AppendKeepsWhatWasThereAndWritingStartsAfresh)
{
    TempDir folder;
    const std::string name = folder.File("x.log");
    std::ofstream(name) << "earlier\n";
    {
        LogContainer container(hx::Log2Debug, hx::LogError, nullptr, false);
        container.SetFile(name, "", "", "", true);
        container.SetMode(hx::Log2File);
        container.Print(hx::LogError, std::string("appended\n"));
    }
    std::string content = ReadFile(name);
    EXPECT_EQ(content.rfind("earlier\n", 0), 0u) << content;
    EXPECT_EQ(content.substr(content.size() - 9), "appended\n");

    {
        LogContainer container(hx::Log2Debug, hx::LogError, nullptr, false);
        container.SetFile(name, "", "", "", false);
        container.SetMode(hx::Log2File);
    }
    content = ReadFile(name);
    EXPECT_EQ(content.find("earlier"), std::string::npos) << content;
}

TEST(LogFileTest, ClearingTheFileBitClosesAndSettingItReopens)
{
    TempDir folder;
    const std::string name = folder.File("x.log");
    {
        LogContainer container(hx::Log2File, hx::LogError, name.c_str(), false);
        container.Print(hx::LogError, std::string("first\n"));
        container.SetMode(hx::Log2Debug);
        EXPECT_FALSE(container.IsFileOpen());
        EXPECT_EQ(container.GetOpenedFileName(), "");
        // Not queued for a closed file.
        container.Print(hx::LogError, std::string("while closed\n"));
        container.SetMode(hx::Log2File);
        EXPECT_EQ(container.GetOpenedFileName(), name);
        container.Print(hx::LogError, std::string("reopened\n"));
    }
    const std::string content = ReadFile(name);
    EXPECT_EQ(content.find("while closed"), std::string::npos) << content;
    EXPECT_NE(content.find("reopened\n"), std::string::npos) << content;
}

TEST(LogFileTest, FileOutputSetAgainGoesOnAfterWhatTheFileHolds)
{
    TempDir folder;
    const std::string name = folder.File("x.log");
    {
        LogContainer container(hx::Log2File, hx::LogError, name.c_str(), false);
        container.Print(hx::LogError, std::string("first\n"));
        ASSERT_TRUE(hx::test::WaitUntil([&] { return ReadFile(name).find("first\n") != std::string::npos; }));
        container.SetMode(hx::Log2Debug);
        container.SetMode(hx::Log2File);
        container.Print(hx::LogError, std::string("reopened\n"));
    }
    const std::string content = ReadFile(name);
    EXPECT_NE(content.find("first\n"), std::string::npos) << content;
    EXPECT_NE(content.find("reopened\n"), std::string::npos) << content;
}

TEST(LogFileTest, UnopenableNameLeavesFileOutputSilent)
{
    LogContainer container(hx::Log2File, hx::LogError, "/proc/no/such/folder/x.log", false);
    EXPECT_TRUE(container.IsFileOpen());
    EXPECT_EQ(container.GetOpenedFileName(), "");
    container.Print(hx::LogError, std::string("nowhere\n"));
}

}  // namespace
