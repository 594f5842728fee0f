#include "Manager.h"

#include <gtest/gtest.h>

#include <sstream>

#include "FullLog.h"
#include "log/LogTiming.h"
#include "unix/BasicService.h"

namespace {

TEST(ManagerTest, OnlyTheFirstStartAndTheLastReleaseAct)
{
    static char program[] = "first";
    static char other[] = "second";
    static char* firstArgv[] = {program, nullptr};
    static char* secondArgv[] = {other, nullptr};
    hx::ResetTiming(hx::START_UP);

    EXPECT_FALSE(hx::IsManagerInitialized());
    EXPECT_EQ(hx::GetArgc(), 0);
    EXPECT_EQ(hx::GetArgv(), nullptr);
    EXPECT_EQ(hx::ReleaseManager(), hx::hx_CouldNotInitializeLib);
    EXPECT_EQ(hx::g_managerInitialized.load(), 0);

    EXPECT_EQ(hx::InitializeManager(false, 1, firstArgv), hx::NoError);
    EXPECT_TRUE(hx::IsManagerInitialized());
    EXPECT_TRUE(hx::basic_service::IsInitialized);
    EXPECT_EQ(hx::InitializeManager(true, 1, secondArgv), hx::NoError);
    EXPECT_EQ(hx::GetArgc(), 1);
    EXPECT_EQ(hx::GetArgv(), firstArgv);
    EXPECT_EQ(hx::TimingSampleCount(hx::START_UP), 1u);
    std::ostringstream dump;
    hx::DumpTiming(dump, hx::START_UP);
    EXPECT_NE(dump.str().find("qs at \"hx::InitializeManager (Line "), std::string::npos) << dump.str();

    EXPECT_EQ(hx::ReleaseManager(), hx::hx_CouldNotInitializeLib);
    EXPECT_TRUE(hx::IsManagerInitialized());
    EXPECT_EQ(hx::ReleaseManager(), hx::NoError);
    EXPECT_FALSE(hx::IsManagerInitialized());
    EXPECT_EQ(hx::GetArgv(), nullptr);
    EXPECT_EQ(hx::ReleaseManager(), hx::hx_CouldNotInitializeLib);
    EXPECT_EQ(hx::g_managerInitialized.load(), 0);

    // A stopped library starts again.
    EXPECT_EQ(hx::InitializeManager(false, 1, secondArgv), hx::NoError);
    EXPECT_EQ(hx::GetArgv(), secondArgv);
    EXPECT_EQ(hx::ReleaseManager(), hx::NoError);
    hx::ResetTiming(hx::START_UP);
}

TEST(ManagerTest, ReleaseEndsLogging)
{
    static char program[] = "app";
    static char* argv[] = {program, nullptr};
    hx::InitializeManager(false, 1, argv);
    hx::FullLog::Configure(hx::LogSettings{});
    EXPECT_TRUE(hx::FullLog::IsInitialized());
    hx::FullLog(hx::LogError) << "counted\n";
    const int32_t errors = hx::FullLog::NumberErrors();
    EXPECT_GT(errors, 0);
    EXPECT_EQ(hx::ReleaseManager(), hx::NoError);
    EXPECT_FALSE(hx::FullLog::IsInitialized());
    EXPECT_EQ(hx::FullLog::NumberErrors(), 0);
    hx::FullLog(hx::LogError) << "dropped\n";
    hx::ResetTiming(hx::START_UP);
}

}  // namespace
