#include "log/LogManipulators.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FullLog.h"
#include "TextHelpers.h"
#include "TextPattern.h"
#include "log/LogTiming.h"

namespace {

template <class Manipulator>
std::string Written(Manipulator manipulator)
{
    std::ostringstream os;
    manipulator(os);
    return os.str();
}

std::string FormatedInt(uint32_t value, char fill = ' ')
{
    std::ostringstream os;
    os << std::setfill(fill);
    hx::dumpFormatedInt(os, value);
    return os.str();
}

TEST(LogManipulatorsTest, FormatedIntGroupsDigitsInTwelveCharacters)
{
    const struct {
        uint32_t value;
        const char* expected;
    } cases[] = {
        {5, "           5"},          {999, "         999"},         {1000, "       1.000"},
        {1005, "       1.005"},       {999999, "     999.999"},       {1000000, "   1.000.000"},
        {1000999, "   1.000.999"},    {1001000, "   1.001.000"},     {1234567, "   1.234.567"},
        {4294967295u, "4294.967.295"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatedInt(c.value), c.expected) << c.value;
    }
    // The leading field takes the caller's fill; the stream keeps it.
    EXPECT_EQ(FormatedInt(1005, '*'), "*******1.005");
    std::ostringstream os;
    os << std::setfill('#');
    hx::dumpFormatedInt(os, 7);
    EXPECT_EQ(os.fill(), '#');
}

TEST(LogManipulatorsTest, FunctionAndLineNameTheFunctionBeforeItsParameters)
{
    const struct {
        const char* signature;
        int line;
        const char* expected;
    } cases[] = {
        {"hx::ErrorID hx::InitializeManager(bool, int, char**)", 131, "hx::InitializeManager (Line 131)"},
        {"void f()", 1, "f (Line 1)"},
        {"main(int, char**)", 7, "main (Line 7)"},
        {"std::map<int, int> a::b(std::map<int, int>)", 9, "a::b (Line 9)"},
        {"no parentheses here", 3, "here (Line 3)"},
        {"hx::LayerTimer::LayerTimer(ACE_UINT32)", 60, "hx::LayerTimer::LayerTimer (Line 60)"},
        {"static void a::b(int)", 12, "a::b (Line 12)"},
        {" g(x y)", 2, " g (Line 2)"},
        {"virtual void (anonymous namespace)::A::Run(int)", 5, "{anonymous}::A::Run (Line 5)"},
        {"int (anonymous namespace)::f() [T = (anonymous namespace)::X]", 6, "{anonymous}::f (Line 6)"},
        {"void {anonymous}::B::Go(long)", 8, "{anonymous}::B::Go (Line 8)"},
        {"(x)", 4, " (Line 4)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hx::MakeMSVCLikeFuncAndLine(c.signature, c.line), c.expected) << c.signature;
    }
}

TEST(LogManipulatorsTest, PrefixFollowsEveryRunOfLineBreaksWithText)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"a", "Pa"},
        {"a\nb\n", "Pa\nPb\n"},
        {"a\n\n\nb", "Pa\n\n\nPb"},
        {"a\a\nb", "Pa\a\nPb"},
        {"\n", "P\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hx::addPrefix(c.text, "P"), c.expected) << c.text;
    }
}

TEST(LogManipulatorsTest, OutsideTextIsOneEscapedLineOfCappedLength)
{
    const struct {
        std::string text;
        size_t max;
        const char* expected;
    } cases[] = {
        {"plain text", 64, "plain text"},
        {"a\nb\r\tc\\d", 64, "a\\nb\\r\\tc\\\\d"},
        {std::string("x\0y\x1b\x7f", 5), 64, "x\\x00y\\x1b\\x7f"},
        {"\xc3\xa9t\xc3\xa9", 64, "\xc3\xa9t\xc3\xa9"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghijk", 10, "abcdefg..."},
        // A cut never leaves half an escape behind.
        {"abcde\nfghij", 9, "abcde..."},
        {"abcdef\x01zz", 10, "abcdef..."},
        {"abcdef", 2, ".."},
    };
    for (const auto& c : cases) {
        const std::string escaped = hx::EscapeLogText(c.text, c.max);
        EXPECT_EQ(escaped, c.expected) << c.text;
        EXPECT_LE(escaped.size(), c.max);
        EXPECT_EQ(escaped.find('\n'), std::string::npos);
    }
}

TEST(LogManipulatorsTest, IndentationCountsEveryBegunLevelPerThread)
{
    std::thread([] {
        const auto tabs = [] { return Written(hx::tab).size() / 4; };
        EXPECT_EQ(tabs(), 0u);
        // A first step down starts the depth below zero: one level is lost.
        Written(hx::dect);
        Written(hx::inct);
        EXPECT_EQ(tabs(), 0u);
        hx::FullLog::incTab(0.5f);
        EXPECT_EQ(tabs(), 1u);
        hx::FullLog::incTab(0.5f);
        EXPECT_EQ(tabs(), 1u);
        hx::FullLog::incTab(0.5f);
        EXPECT_EQ(tabs(), 2u);
        {
            hx::LogIdent ident;
            EXPECT_EQ(tabs(), 3u);
            EXPECT_EQ(hx::addCurrentTabs("x\ny"), std::string(12, ' ') + "x\n" + std::string(12, ' ') + "y");
        }
        EXPECT_EQ(tabs(), 2u);
    }).join();
}

TEST(LogManipulatorsTest, LastErrorReportsErrnoOnAnIndentedLine)
{
    std::thread([] {
        errno = ENOENT;
        EXPECT_EQ(Written(hx::lastError), "\n    os error: " + std::to_string(ENOENT) + ", no description available.");
        errno = EPIPE;
        EXPECT_EQ(Written(hx::lastSockError), "\n    os error: " + std::to_string(EPIPE) + ", no description available.");
        EXPECT_EQ(hx::FullLog::GetTabDepth(), 0.0f);
    }).join();
}

TEST(LogManipulatorsTest, PropertiesArePairsInNameOrder)
{
    EXPECT_EQ(Written(hx::properties), "");
    hx::FullLog::SetProperty("user", "u1");
    hx::FullLog::SetProperty("session", "42");
    EXPECT_EQ(Written(hx::properties), "\"session\"=\"42\",\"user\"=\"u1\":");
    hx::FullLog::RemoveProperty("user");
    hx::FullLog::RemoveProperty("session");
    EXPECT_EQ(Written(hx::properties), "");
}

TEST(LogManipulatorsTest, SystemFacts)
{
    EXPECT_EQ(Written(hx::moduleVersion), "0.0.0.2438 (macOsX)");
    EXPECT_EQ(Written(hx::currentModules), "");
    EXPECT_EQ(Written(hx::numberProzessors), "existing processors: " + std::to_string(sysconf(_SC_NPROCESSORS_CONF)) +
                                                 ", active processors: " +
                                                 std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
    const std::string start = Written(hx::sessionStartTime);
    EXPECT_TRUE(hx::test::TextPattern("[0-9]{2}_[A-Z][a-z]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}").Matches(start))
        << start;
    EXPECT_EQ(Written(hx::sessionStartTime), start);
}

TEST(LogTimingTest, DumpShowsDeltaAndAbsoluteTimesOfEachSample)
{
    const std::string name = "TimingUnderTest";
    EXPECT_EQ(Written([&](std::ostream& os) { hx::DumpTiming(os, name); }),
              "no timing dump for \"TimingUnderTest\" available yet!\n");
    hx::AddTimingSample(name, "first");
    hx::AddTimingSample(name, hx::gSpaceFiller.substr(0, 2) + "second - step");
    EXPECT_EQ(hx::TimingSampleCount(name), 2u);
    const std::string dump = Written([&](std::ostream& os) { hx::DumpTiming(os, name); });
    const hx::test::TextPattern expected(
        "dump delta timing for \"TimingUnderTest\", delta \\+ absolute values:\n"
        " {15}0 qs, {12}0qs at \"first\"\n"
        "    [ .0-9]{12} qs, [ .0-9]{12}qs at \"  second - step\"\n");
    EXPECT_TRUE(expected.Matches(dump)) << dump;
    hx::ResetTiming(name);
    EXPECT_EQ(hx::TimingSampleCount(name), 0u);
    EXPECT_EQ(Written([&](std::ostream& os) { hx::DumpTiming(os, name); }),
              "no timing dump for \"TimingUnderTest\" available yet!\n");
}

// The number a dump line shows before marker, without its digit groups.
uint64_t DumpedNumber(const std::string& line, size_t end)
{
    std::string digits;
    for (size_t i = end; i > 0 && line[i - 1] != ','; --i) {
        if (std::isdigit(static_cast<unsigned char>(line[i - 1]))) {
            digits.insert(digits.begin(), line[i - 1]);
        }
    }
    return digits.empty() ? 0 : std::stoull(digits);
}

TEST(LogTimingTest, SamplesOfConcurrentThreadsAreDumpedInTimeOrder)
{
    const std::string name = "ConcurrentTiming";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                hx::AddTimingSample(name, "sample");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::istringstream dump(Written([&](std::ostream& os) { hx::DumpTiming(os, name); }));
    hx::ResetTiming(name);
    std::string line;
    std::getline(dump, line);
    uint64_t previous = 0;
    while (std::getline(dump, line)) {
        // A sample stored after a later one would show a delta wrapped past 32 bits.
        const uint64_t delta = DumpedNumber(line, line.find(" qs, "));
        const uint64_t absolute = DumpedNumber(line, line.find("qs at"));
        ASSERT_GE(absolute, previous) << line;
        ASSERT_EQ(delta, absolute - previous) << line;
        previous = absolute;
    }
}

TEST(LogTimingTest, SampleMacroLabelsWithFunctionAndLine)
{
    const std::string name = "MacroTiming";
    const int line = __LINE__ + 1;
    HX_TIMING_SAMPLE(name);
    const std::string dump = Written([&](std::ostream& os) { hx::DumpTiming(os, name); });
    EXPECT_NE(dump.find("TestBody (Line " + std::to_string(line) + ")"), std::string::npos) << dump;
    hx::ResetTiming(name);
}

}  // namespace
