// The process entry's argument keeping and its raise of the open-file limit.
#include "ProcessEntry.h"

#include <gtest/gtest.h>

#include <string>

#include "system/ResourceLimits.h"
#include "support/ShellTestSupport.h"

namespace shell_test {
namespace {

class FixFileLimitTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        platform::SimulateOpenFileLimit(std::nullopt);
        platform::SetOpenFileLimitFails(false);
    }
    static rlimit Limits()
    {
        rlimit limit{};
        platform::GetOpenFileLimit(&limit);
        return limit;
    }
};

TEST_F(FixFileLimitTest, NewLimitIsTheHardLimitUpTo2000AndNeverLower)
{
    struct Case {
        rlim_t current;
        rlim_t hard;
        rlim_t expected;
        std::string lines;
    };
    const Case cases[] = {
        {256, 1024, 1024, "Current File Limit 256, Hard limit 1024\nTrying to level to 1024\n"},
        {256, 10240, 2000, "Current File Limit 256, Hard limit 10240\nTrying to level to 2000\n"},
        {256, RLIM_INFINITY, 2000, "Current File Limit 256, Hard limit -1\nTrying to level to 2000\n"},
        // lowering it would take descriptors from the process
        {4096, 10240, 4096, "Current File Limit 4096, Hard limit 10240\nTrying to level to 4096\n"},
        {1024, 1024, 1024, "Current File Limit 1024, Hard limit 1024\nTrying to level to 1024\n"},
    };
    for (const Case& c : cases) {
        platform::SimulateOpenFileLimit(rlimit{c.current, c.hard});
        hx::test::LogCapture log;
        StdoutCapture out;
        EXPECT_EQ(FixFileLimit(), 0);
        EXPECT_EQ(out.Text(), "") << "for the log, not the terminal";
        EXPECT_EQ(LoggedText(log), c.lines);
        EXPECT_EQ(Limits().rlim_cur, c.expected) << c.current << " " << c.hard;
        EXPECT_EQ(Limits().rlim_max, c.hard);
    }
}

TEST_F(FixFileLimitTest, RefusedRaiseIsReportedAndTheOldLimitStays)
{
    platform::SimulateOpenFileLimit(rlimit{256, 10240});
    platform::SetOpenFileLimitFails(true);
    hx::test::LogCapture log;
    StdoutCapture out;
    EXPECT_NE(FixFileLimit(), 0);
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(LoggedText(log),
              "Current File Limit 256, Hard limit 10240\nTrying to level to 2000\nsetrlimit failed!!\n");
    EXPECT_EQ(log.levels().back(), hx::LogWarning);
    EXPECT_EQ(Limits().rlim_cur, 256u);
}

TEST(ProcessEntryTest, ArgumentsAreKeptForTheFrame)
{
    std::string program = "client";
    std::string option = "-enableLog";
    char* argv[] = {program.data(), option.data(), nullptr};
    SaveArgcArgv(2, argv);
    int argc = 0;
    char** got = nullptr;
    PutArgcArgv(&argc, &got);
    EXPECT_EQ(argc, 2);
    EXPECT_EQ(got, argv);
    SaveArgcArgv(0, nullptr);
}

}  // namespace
}  // namespace shell_test
