#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ProgramOutputs.h"

namespace program_outputs_test {

using hx::test::ProgramOutputs;

// What Tell writes.
std::string Told()
{
    char* text = nullptr;
    size_t size = 0;
    std::FILE* to = ::open_memstream(&text, &size);
    ProgramOutputs::Tell(to);
    std::fclose(to);
    std::string told(text, size);
    std::free(text);
    return told;
}

std::string Numbered(int from, int to)
{
    std::string text;
    for (int i = from; i <= to; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    return text;
}

TEST(ProgramOutputsTest, AFailureTellsTheLastLinesOfEachThenWhatEachWroteSince)
{
    ProgramOutputs::TestStarted();
    std::string server = Numbered(1, 100);
    std::string client = "ready\n";
    const ProgramOutputs::Entry serverEntry("server", [&] { return server; });
    const ProgramOutputs::Entry clientEntry("client", [&] { return client; });

    const std::string first = Told();
    EXPECT_NE(first.find("---- server: the last 40 of 100 lines\n" + Numbered(61, 100)), std::string::npos) << first;
    EXPECT_EQ(first.find("line 60\n"), std::string::npos);
    EXPECT_NE(first.find("---- client: the last 1 of 1 lines\nready\n"), std::string::npos) << first;

    server += Numbered(101, 102);
    const std::string second = Told();
    EXPECT_EQ(second, "---- server: the last 2 of 2 lines since the last failure\n" + Numbered(101, 102));

    // The next test tells the last lines again.
    ProgramOutputs::TestStarted();
    EXPECT_NE(Told().find("---- server: the last 40 of 102 lines\n" + Numbered(63, 102)), std::string::npos);
}

TEST(ProgramOutputsTest, RepeatsAreFoldedALongLineIsCutAndAProgramThatWentIsNotTold)
{
    ProgramOutputs::TestStarted();
    const std::string longLine(ProgramOutputs::kLineBytes + 25, 'x');
    std::string state;
    for (int i = 0; i < 10; ++i) {
        state += "status 212\nsession-id 1\nui-state 1\n";
    }
    {
        const ProgramOutputs::Entry gone("gone", [] { return std::string("bye\n"); });
    }
    const ProgramOutputs::Entry entry("client", [&] { return state + longLine + "\nlast"; });
    EXPECT_EQ(Told(), "---- client: the last 32 of 32 lines\nstatus 212\nsession-id 1\nui-state 1\n"
                      "[27 lines repeating the ones before]\n" +
                          longLine.substr(0, ProgramOutputs::kLineBytes) + " [25 bytes more]\nlast\n");
    EXPECT_EQ(Told(), "") << "nothing new, nothing told";
}

// Run by the next test in a process of its own: it fails while a program's
// output is registered.
TEST(ProgramOutputsTest, DISABLED_FailsWithAProgramRunning)
{
    const ProgramOutputs::Entry entry("the program", [] { return std::string("what B received\n"); });
    ADD_FAILURE() << "the step's own message";
}

TEST(ProgramOutputsTest, TheTestMainTellsTheProgramsAfterTheFailuresMessage)
{
    // this program again, not the shell popen runs it with
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "'" + self + "' --gtest_filter=ProgramOutputsTest.DISABLED_FailsWithAProgramRunning " +
                                "--gtest_also_run_disabled_tests 2>&1";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        output.append(buffer, n);
    }
    const size_t message = output.find("the step's own message");
    const size_t told = output.find("---- the program: the last 1 of 1 lines\nwhat B received\n");
    ASSERT_NE(message, std::string::npos) << output;
    EXPECT_NE(told, std::string::npos) << output;
    EXPECT_GT(told, message) << output;
}

}  // namespace program_outputs_test
