#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "unix/BasicService.h"

namespace {

namespace bs = hx::basic_service;
namespace fs = std::filesystem;

using hx::test::ReadFile;

struct ChildResult {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs body in a forked child whose standard streams go to files; the child
// has no other threads, as a crashing process may have none to rely on.
ChildResult RunInChild(const std::string& folder, const std::function<void()>& body)
{
    const std::string out = folder + "/stdout";
    const std::string err = folder + "/stderr";
    const pid_t child = ::fork();
    if (child == 0) {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        body();
        ::_exit(0);
    }
    ChildResult result;
    ::waitpid(child, &result.status, 0);
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/hx_crash_XXXXXX";
        ASSERT_TRUE(::mkdtemp(name));
        mHome = name;
        const char* home = std::getenv("HOME");
        mHadHome = home != nullptr;
        mOldHome = home ? home : "";
    }
    void TearDown() override
    {
        if (mHadHome) {
            ::setenv("HOME", mOldHome.c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        fs::remove_all(mHome);
    }

    std::string mHome;
    std::string mOldHome;
    bool mHadHome = false;
};

const std::regex& ReportShape()
{
    static const std::regex shape(
        "Readable stack size: ([0-9]+) \\(max=1024\\)\n"
        "Backtrace:\n"
        "((  [^\n]* @0x[0-9a-f]+\n)+)"
        "Current thread: thread id: 0x[0-9a-f]+, thread handle: 0x[0-9a-f]+\n\n");
    return shape;
}

TEST_F(CrashReportTest, CrashWritesTheReportOnTheDesktopAndAborts)
{
    fs::create_directory(mHome + "/Desktop");
    // Set before the fork: the child must not need the environment's lock.
    ::setenv("HOME", mHome.c_str(), 1);
    bs::InitCrashHandler();
    const ChildResult result = RunInChild(mHome, [&] { bs::signal_handler_callback(SIGSEGV); });
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
    EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
    EXPECT_EQ(result.err.rfind("Killed by signal SIGSEGV\n", 0), 0u) << result.err;

    const std::string report = ReadFile(mHome + "/Desktop/qvl_crash_info.txt");
    const std::regex head("Crash log, PID: ([0-9]+), CAUSE: SIGSEGV\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(report, match, head)) << report;
    EXPECT_EQ(match.position(0), 0);
    EXPECT_GT(std::stoi(match[1]), 0);
    const std::string rest = match.suffix();
    std::smatch body;
    ASSERT_TRUE(std::regex_match(rest, body, ReportShape())) << rest;
    const int frames = std::stoi(body[1]);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '@'), frames);
    // The frames name this program.
    EXPECT_NE(rest.find("manager_tests"), std::string::npos);
    struct stat file {};
    EXPECT_EQ(::stat((mHome + "/Desktop/qvl_crash_info.txt").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST_F(CrashReportTest, WithoutHomeTheReportGoesToTheStandardStreams)
{
    ::unsetenv("HOME");
    const ChildResult result = RunInChild(mHome, [] { bs::SignalHandler("SIGBUS"); });
    ASSERT_TRUE(WIFSIGNALED(result.status));
    EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
    EXPECT_EQ(result.out, "Could not find home directory\n");
    const std::string first = "Killed by signal SIGBUS\n";
    ASSERT_EQ(result.err.rfind(first, 0), 0u) << result.err;
    EXPECT_TRUE(std::regex_search(result.err.substr(first.size()), ReportShape())) << result.err;
}

TEST_F(CrashReportTest, MissingDesktopStillReportsOnStandardError)
{
    ::setenv("HOME", mHome.c_str(), 1);
    const ChildResult result = RunInChild(mHome, [] { bs::signal_handler_callback(SIGBUS); });
    ASSERT_TRUE(WIFSIGNALED(result.status));
    EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
    EXPECT_TRUE(std::regex_search(result.err, ReportShape())) << result.err;
    EXPECT_FALSE(fs::exists(mHome + "/Desktop"));
}

TEST_F(CrashReportTest, BacktraceCanBePrintedToAnyStream)
{
    const std::string name = mHome + "/trace";
    std::FILE* file = std::fopen(name.c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs("before\n", file);
    bs::PrintBackTrace(file);
    std::fclose(file);
    const std::string text = ReadFile(name);
    ASSERT_EQ(text.rfind("before\n", 0), 0u);
    EXPECT_TRUE(std::regex_match(text.substr(7), ReportShape())) << text;
}

}  // namespace
