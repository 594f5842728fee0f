#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "TextPattern.h"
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
    // A child that hangs is ended after a bound and shows as killed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(child, &result.status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &result.status, 0);
            break;
        }
        ::usleep(1000);
    }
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

const hx::test::TextPattern& ReportShape()
{
    static const hx::test::TextPattern shape(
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
    const hx::test::TextPattern head("Crash log, PID: ([0-9]+), CAUSE: SIGSEGV\n");
    std::vector<std::string> match;
    size_t position = 0;
    ASSERT_TRUE(head.Find(report, match, &position)) << report;
    EXPECT_EQ(position, 0u);
    EXPECT_GT(std::stoi(match[1]), 0);
    const std::string rest = report.substr(position + match[0].size());
    std::vector<std::string> body;
    ASSERT_TRUE(ReportShape().Matches(rest, body)) << rest;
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
    // Unset, empty and relative homes alike.
    for (const char* home : {static_cast<const char*>(nullptr), "", "Desktop/.."}) {
        if (home) {
            ::setenv("HOME", home, 1);
        } else {
            ::unsetenv("HOME");
        }
        const ChildResult result = RunInChild(mHome, [] { bs::SignalHandler("SIGBUS"); });
        const std::string name = home ? home : "unset";
        ASSERT_TRUE(WIFSIGNALED(result.status)) << name;
        EXPECT_EQ(WTERMSIG(result.status), SIGABRT) << name;
        EXPECT_EQ(result.out, "Could not find home directory\n") << name;
        const std::string first = "Killed by signal SIGBUS\n";
        ASSERT_EQ(result.err.rfind(first, 0), 0u) << name << ": " << result.err;
        EXPECT_TRUE(ReportShape().Find(result.err.substr(first.size()))) << result.err;
    }
}

TEST_F(CrashReportTest, AReportFileThatWouldHoldTheCrashIsPassedOver)
{
    // A pipe without a reader where the report goes would hold the crashing
    // process for good.
    fs::create_directory(mHome + "/Desktop");
    ASSERT_EQ(::mkfifo((mHome + "/Desktop/qvl_crash_info.txt").c_str(), 0600), 0);
    ::setenv("HOME", mHome.c_str(), 1);
    const ChildResult result = RunInChild(mHome, [] { bs::signal_handler_callback(SIGSEGV); });
    ASSERT_TRUE(WIFSIGNALED(result.status)) << result.status;
    EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
    const std::string first = "Killed by signal SIGSEGV\n";
    ASSERT_EQ(result.err.rfind(first, 0), 0u) << result.err;
    EXPECT_TRUE(ReportShape().Matches(result.err.substr(first.size()))) << result.err;
}

TEST_F(CrashReportTest, MissingDesktopStillReportsOnStandardError)
{
    ::setenv("HOME", mHome.c_str(), 1);
    const ChildResult result = RunInChild(mHome, [] { bs::signal_handler_callback(SIGBUS); });
    ASSERT_TRUE(WIFSIGNALED(result.status));
    EXPECT_EQ(WTERMSIG(result.status), SIGABRT);
    EXPECT_TRUE(ReportShape().Find(result.err)) << result.err;
    EXPECT_FALSE(fs::exists(mHome + "/Desktop"));
}

// The child's timer writes a byte here on every tick.
int gTickPipe = -1;

void NoteTick(int)
{
    const char tick = 't';
    [[maybe_unused]] const ssize_t written = ::write(gTickPipe, &tick, 1);
}

// Reads fd until it has given size bytes or ended, for at most 10 seconds.
std::string ReadFrom(int fd, size_t size = SIZE_MAX)
{
    std::string text;
    pollfd ready {fd, POLLIN, 0};
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.size() < size && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - text.size()));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            break;
        }
        text.append(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    }
    return text;
}

TEST_F(CrashReportTest, SignalsWhileTheReportWaitsForItsReaderLoseNoLine)
{
    ::unsetenv("HOME");
    int report[2];
    int ticks[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(ticks, O_CLOEXEC | O_NONBLOCK), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(report[1], STDERR_FILENO);
        ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
        // A full pipe: every line of the report waits for the reader.
        ::fcntl(STDERR_FILENO, F_SETFL, O_NONBLOCK);
        const char fill = '\0';
        while (::write(STDERR_FILENO, &fill, 1) == 1) {
        }
        ::fcntl(STDERR_FILENO, F_SETFL, 0);
        gTickPipe = ticks[1];
        struct sigaction action {};
        action.sa_handler = NoteTick;  // without SA_RESTART: writes end with EINTR
        ::sigaction(SIGALRM, &action, nullptr);
        const itimerval every {{0, 20000}, {0, 20000}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
        bs::SignalHandler("SIGBUS");
    }
    ::close(report[1]);
    ::close(ticks[1]);
    // Several ticks interrupt the waiting report before it is read.
    EXPECT_EQ(ReadFrom(ticks[0], 5).size(), 5u);
    std::string text = ReadFrom(report[0]);
    ::close(report[0]);
    ::close(ticks[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    text.erase(0, text.find_first_not_of('\0'));
    const std::string first = "Killed by signal SIGBUS\n";
    ASSERT_EQ(text.rfind(first, 0), 0u) << text;
    EXPECT_TRUE(ReportShape().Matches(text.substr(first.size()))) << text;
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
    EXPECT_TRUE(ReportShape().Matches(text.substr(7))) << text;
}

}  // namespace
