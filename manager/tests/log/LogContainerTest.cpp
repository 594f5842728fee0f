#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "TextPattern.h"
#include "log/LogManipulators.h"

namespace {

using hx::FullLog;
using hx::LogContainer;
using hx::test::Count;
using hx::test::Enabled;
using hx::test::HookCapture;
using hx::test::ScopedLogging;

constexpr int kHooksOnly = hx::LogAllowHooks;

TEST(LogContainerTest, StatementsBeforeTheLibraryStartsAreDroppedUncounted)
{
    HookCapture hooks;
    const int32_t errors = Count(hx::LogError);
    FullLog(hx::LogError) << "before start\n";
    EXPECT_FALSE(FullLog::IsInitialized());
    EXPECT_EQ(Count(hx::LogError), errors);
    EXPECT_EQ(FullLog::NumberErrors(), 0);
    EXPECT_TRUE(hooks.All().empty());
}

struct HeaderCase {
    int level;
    const char* name;
    int slot;  // -1: the header shows -1
};

TEST(LogContainerTest, HeaderNamesTheLevelAndCountsStatementsBeforeThisOne)
{
    HookCapture hooks;
    ScopedLogging logging(Enabled(kHooksOnly, hx::LogVerbose));
    const HeaderCase cases[] = {
        {hx::LogException, "LogException", 0}, {hx::LogError, "LogError", 1}, {hx::LogWarning, "LogWarning", 2},
        {hx::LogProfile, "LogProfile", 4},     {hx::LogInfo, "LogInfo", 8},   {hx::LogVerbose, "LogVerbose", 8},
        {3, "??", -1},
    };
    std::vector<std::string> expected;
    for (const HeaderCase& c : cases) {
        const int32_t before = c.slot < 0 ? -1 : c.slot == 8 ? Count(8) + Count(16) : Count(c.slot);
        FullLog(c.level) << "text " << c.name << "\n";
        expected.push_back(std::string(c.name) + ":" + std::to_string(before) + ": text " + c.name + "\n");
        if (c.slot >= 0) {
            const int32_t after = c.slot == 8 ? Count(8) + Count(16) : Count(c.slot);
            EXPECT_EQ(after, before + 1) << c.name;
        }
    }
    ASSERT_TRUE(hooks.WaitForStatements(expected.size()));
    EXPECT_EQ(hooks.Statements(), expected);
    // The first text a container dispatches always gets a stamp line first.
    EXPECT_TRUE(HookCapture::IsStampLine(hooks.All().front().text));
}

TEST(LogContainerTest, LevelsAboveTheThresholdAreNeitherWrittenNorCounted)
{
    HookCapture hooks;
    ScopedLogging logging(Enabled(kHooksOnly, hx::LogError));
    const int32_t warnings = FullLog::NumberWarnings();
    const int32_t errors = FullLog::NumberErrors();
    const int32_t exceptions = FullLog::NumberExceptions();
    FullLog(hx::LogWarning) << "filtered\n";
    FullLog(hx::LogInfo) << "filtered\n";
    FullLog(hx::LogError) << "kept\n";
    FullLog(hx::LogException) << "kept\n";
    EXPECT_EQ(FullLog::NumberWarnings(), warnings);
    EXPECT_EQ(FullLog::NumberErrors(), errors + 1);
    EXPECT_EQ(FullLog::NumberExceptions(), exceptions + 1);
    ASSERT_TRUE(hooks.WaitForStatements(2));
    for (const std::string& text : hooks.Statements()) {
        EXPECT_NE(text.find("kept"), std::string::npos) << text;
    }
}

TEST(LogContainerTest, WithoutEnableLogNothingIsWrittenButErrorsAreCounted)
{
    HookCapture hooks;
    {
        ScopedLogging logging(hx::LogSettings{});
        ::testing::internal::CaptureStdout();
        const int32_t errors = FullLog::NumberErrors();
        const int32_t warnings = FullLog::NumberWarnings();
        FullLog(hx::LogError) << "counted\n";
        FullLog(hx::LogWarning) << "not counted\n";
        EXPECT_EQ(FullLog::NumberErrors(), errors + 1);
        EXPECT_EQ(FullLog::NumberWarnings(), warnings);
        EXPECT_TRUE(FullLog::IsToDebug());
        EXPECT_FALSE(FullLog::IsToFile());
        EXPECT_FALSE(FullLog::IsToConsole());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_TRUE(hooks.All().empty());
}

TEST(LogContainerTest, ConsoleEchoesStampAndTextAsTheyAre)
{
    std::string out;
    {
        ScopedLogging logging(Enabled(hx::Log2Console, hx::LogError));
        ::testing::internal::CaptureStdout();
        FullLog(hx::LogError) << "to the console\n";
        out = ::testing::internal::GetCapturedStdout();
    }
    const size_t stampEnd = out.find("\r\n");
    ASSERT_NE(stampEnd, std::string::npos) << out;
    EXPECT_TRUE(HookCapture::IsStampLine(out.substr(0, stampEnd + 2))) << out;
    EXPECT_EQ(out.substr(stampEnd + 2).rfind("LogError:", 0), 0u) << out;
    EXPECT_NE(out.find(": to the console\n"), std::string::npos) << out;
}

TEST(LogContainerTest, ANewSecondGetsANewStampLine)
{
    HookCapture hooks;
    ScopedLogging logging(Enabled(kHooksOnly, hx::LogError));
    const time_t first = ::time(nullptr);
    FullLog(hx::LogError) << "one\n";
    FullLog(hx::LogError) << "two\n";
    // "three" must come in a later second than "two", not only than "one".
    const time_t last = ::time(nullptr);
    const bool sameSecond = last == first;
    hx::test::WaitUntil([&] { return ::time(nullptr) > last; });
    FullLog(hx::LogError) << "three\n";
    ASSERT_TRUE(hooks.WaitForStatements(3));
    std::vector<bool> stamps;
    for (const HookCapture::Text& t : hooks.All()) {
        stamps.push_back(HookCapture::IsStampLine(t.text));
    }
    if (sameSecond) {
        EXPECT_EQ(stamps, (std::vector<bool>{true, false, false, true, false}));
    } else {
        EXPECT_EQ(stamps.back(), false);
        EXPECT_EQ(stamps[stamps.size() - 2], true);
    }
}

TEST(LogContainerTest, PrintfStyleStatementIsCountedOnce)
{
    HookCapture hooks;
    ScopedLogging logging(Enabled(kHooksOnly, hx::LogError));
    const int32_t errors = FullLog::NumberErrors();
    FullLog{hx::LogError}("value %d of %s\n", 5, "five");
    EXPECT_EQ(FullLog::NumberErrors(), errors + 1);
    ASSERT_TRUE(hooks.WaitForStatements(2));
    EXPECT_EQ(hooks.Statements(),
              (std::vector<std::string>{"LogError:" + std::to_string(errors) + ": ", "value 5 of five\n"}));

    // Text written after the call is delivered at the end, still uncounted.
    {
        FullLog log(hx::LogError);
        log("%s", "formatted ") << "and streamed\n";
    }
    EXPECT_EQ(FullLog::NumberErrors(), errors + 2);
    ASSERT_TRUE(hooks.WaitForStatements(5));
    EXPECT_EQ(hooks.Statements().back(), "and streamed\n");
}

TEST(LogContainerTest, OverLongTextsAreCut)
{
    HookCapture hooks;
    ScopedLogging logging(Enabled(kHooksOnly, hx::LogError));

    // A statement is cut at the end.
    const std::string header = "LogError:" + std::to_string(FullLog::NumberErrors()) + ": ";
    FullLog(hx::LogError) << std::string(70000, 'a');
    // A long format keeps its head and its tail.
    const std::string format = std::string(32768, 'h') + std::string(4464, 'm') + std::string(32768, 't');
    FullLog{hx::LogError}(format.c_str(), 0);
    // Cutting never splits a conversion.
    const std::string conversion = std::string(32767, 'c') + "%s" + std::string(40000, 'd');
    FullLog{hx::LogError}(conversion.c_str(), "XYZ");

    ASSERT_TRUE(hooks.WaitForStatements(5));
    const std::vector<std::string> texts = hooks.Statements();
    EXPECT_EQ(texts[0].size(), LogContainer::kMaxText);
    EXPECT_EQ(texts[0], header + std::string(LogContainer::kMaxText - header.size(), 'a'));
    EXPECT_EQ(texts[2], std::string(32768, 'h') + std::string(32765, 't'));
    EXPECT_EQ(texts[4], std::string(32767, 'c') + "X" + std::string(32765, 'd'));
}

TEST(LogContainerTest, HooksRunOnTheWriterAndTheirStatementsAreDropped)
{
    HookCapture hooks;
    static std::atomic<int> calls{0};
    calls = 0;
    HookCapture::OnReceive() = [](int, const std::string&) {
        ++calls;
        FullLog(hx::LogError) << "said by a hook\n";
    };
    int32_t errors = 0;
    {
        ScopedLogging logging(Enabled(kHooksOnly, hx::LogError));
        errors = FullLog::NumberErrors();
        FullLog(hx::LogError) << "from the test\n";
        ASSERT_TRUE(hooks.WaitForStatements(1));
        // Give a re-entered hook time to show itself.
        hx::threading::Sleep(100);
        EXPECT_EQ(FullLog::NumberErrors(), errors + 1);
    }
    HookCapture::OnReceive() = nullptr;
    EXPECT_EQ(hooks.Statements(),
              (std::vector<std::string>{"LogError:" + std::to_string(errors) + ": from the test\n"}));
    EXPECT_EQ(calls.load(), static_cast<int>(hooks.All().size()));
    for (const HookCapture::Text& t : hooks.All()) {
        EXPECT_FALSE(pthread_equal(t.thread, pthread_self()));
    }
}

std::vector<std::string>* gSinkTexts = nullptr;

TEST(LogContainerTest, StatementMadeWhileDeliveringIsDropped)
{
    std::vector<std::string> texts;
    gSinkTexts = &texts;
    hx::LogSink previous = hx::SetLogSink([](int, const std::string& text) {
        gSinkTexts->push_back(text);
        FullLog(hx::LogError) << "nested";
    });
    FullLog(hx::LogError) << "outer";
    hx::SetLogSink(previous);
    EXPECT_EQ(texts, std::vector<std::string>{"outer"});
}

TEST(LogContainerTest, StatementsLeaveErrnoAsTheyFoundIt)
{
    ScopedLogging logging(Enabled(hx::LogAllowHooks | hx::Log2Console, hx::LogVerbose));
    ::testing::internal::CaptureStdout();
    errno = EACCES;
    {
        FullLog log(hx::LogError);
        log << "errno is " << hx::lastError << "\n";
        errno = ENOENT;
        log("%d\n", 1);
    }
    EXPECT_EQ(errno, EACCES);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("os error: " + std::to_string(EACCES)), std::string::npos) << out;
}

TEST(LogContainerTest, ModeSwitchesDestinationsAndKeepsTheLastMode)
{
    LogContainer container(hx::Log2Debug, hx::LogError, nullptr, false);
    EXPECT_EQ(container.GetMode(), hx::Log2Debug);
    EXPECT_TRUE(container.IsToDebug());
    container.SetMode(hx::Log2Console | hx::LogCompress | hx::LogAllowHooks);
    EXPECT_FALSE(container.IsToDebug());
    EXPECT_TRUE(container.IsToConsole());
    EXPECT_TRUE(container.IsToZipMemory());
    EXPECT_TRUE(container.AllowsHooks());
    EXPECT_FALSE(container.WriteMemoryLog("x"));
    // File output without a name: flagged, but nothing is opened.
    container.SetMode(hx::Log2File);
    EXPECT_TRUE(container.IsFileOpen());
    EXPECT_EQ(container.GetOpenedFileName(), "");
}

TEST(LogContainerTest, ManyThreadsAreCountedAndDeliveredCompletely)
{
    HookCapture hooks;
    ScopedLogging logging(Enabled(kHooksOnly, hx::LogInfo));
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    const int32_t infos = FullLog::NumberInfos();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                FullLog(hx::LogInfo) << "thread " << t << " line " << i << "\n";
                FullLog(hx::LogVerbose) << "filtered\n";
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(FullLog::NumberInfos(), infos + kThreads * kEach);
    // Each line once and in its thread's order; what other threads of the
    // process may log meanwhile is not counted.
    static const hx::test::TextPattern ours("LogInfo:[0-9]+: thread ([0-9]+) line ([0-9]+)\n");
    std::vector<std::vector<int>> lines(kThreads);
    std::vector<std::string> filtered;
    const auto collect = [&] {
        for (auto& each : lines) {
            each.clear();
        }
        filtered.clear();
        size_t count = 0;
        for (const std::string& text : hooks.Statements()) {
            std::vector<std::string> match;
            if (ours.Matches(text, match) && std::stoi(match[1]) < kThreads) {
                lines[static_cast<size_t>(std::stoi(match[1]))].push_back(std::stoi(match[2]));
                ++count;
            } else if (text.find("filtered") != std::string::npos) {
                filtered.push_back(text);
            }
        }
        return count >= static_cast<size_t>(kThreads * kEach);
    };
    ASSERT_TRUE(hx::test::WaitUntil(collect));
    std::vector<int> expected(kEach);
    std::iota(expected.begin(), expected.end(), 0);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(lines[static_cast<size_t>(t)], expected) << "thread " << t;
    }
    EXPECT_TRUE(filtered.empty()) << filtered.front();
}

TEST(LogContainerTest, QueuedTextsAreWrittenBeforeTheEnd)
{
    HookCapture hooks;
    {
        ScopedLogging logging(Enabled(kHooksOnly, hx::LogError));
        for (int i = 0; i < 100; ++i) {
            FullLog(hx::LogError) << i << "\n";
        }
    }
    EXPECT_EQ(hooks.Statements().size(), 100u);
}

TEST(LogContainerTest, SummaryBeforeConfigurationIsANotice)
{
    std::ostringstream os;
    hx::summarizeLogging(os);
    EXPECT_EQ(os.str(), "FullLog object is not initialzed!\n");
}

TEST(LogContainerTest, SummaryListsTheCounts)
{
    ScopedLogging logging(Enabled(hx::Log2Debug, hx::LogError));
    FullLog(hx::LogError) << "one\n";
    std::ostringstream os;
    hx::summarizeLogging(os);
    const std::string rule(58, '=');
    const std::string expected = "\n" + rule + "\n  log duration: 0 seconds\n  exceptions  : " +
                                 std::to_string(FullLog::NumberExceptions()) + "\n  errors      : " +
                                 std::to_string(FullLog::NumberErrors()) + "\n  warnings    : " +
                                 std::to_string(FullLog::NumberWarnings()) + "\n  profiles    : " +
                                 std::to_string(FullLog::NumberProfiles()) + "\n  infos       : " +
                                 std::to_string(FullLog::NumberInfos()) + "\n" + rule + "\n\n";
    // A second may pass between configuration and the summary.
    if (os.str() != expected) {
        std::string later = expected;
        later.replace(later.find(" 0 seconds"), 10, " 1 seconds");
        EXPECT_EQ(os.str(), later);
    }
}

}  // namespace
