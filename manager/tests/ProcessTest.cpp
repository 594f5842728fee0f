#include "unix/Process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExternalTool.h"
#include "TestSupport.h"
#include "FullLog.h"
#include "io/Path.h"
#include "io/SharedMemory2.h"
#include "time/LayerTimer.h"
#include "unix/UserDesktop.h"
#include "unix/UserToken.h"

namespace {

using hx::threading::ProcessInfo;

using hx::test::LogCapture;

std::map<int64_t, std::string> ListedByPs()
{
    std::map<int64_t, std::string> processes;
    auto out = hx::test::RunCommand("ps -e -o pid=,comm=");
    std::istringstream in(out.value_or(""));
    int64_t pid = 0;
    std::string command;
    while (in >> pid && std::getline(in >> std::ws, command)) {
        processes[pid] = command;
    }
    return processes;
}

std::set<ProcessInfo> ListedByUs()
{
    std::set<ProcessInfo> processes;
    LogCapture quiet;  // processes that end meanwhile are reported
    EXPECT_TRUE(hx::threading::GetProcessList(processes, -1));
    return processes;
}

TEST(ProcessTest, ProcessListAgreesWithPs)
{
    const std::set<ProcessInfo> before = ListedByUs();
    const std::map<int64_t, std::string> ps = ListedByPs();
    const std::set<ProcessInfo> after = ListedByUs();
    ASSERT_FALSE(ps.empty());

    size_t compared = 0;
    int64_t previous = 0;
    for (const ProcessInfo& info : before) {
        EXPECT_GT(info.mProcessId, previous);
        previous = info.mProcessId;
        EXPECT_EQ(info.mTopLevelWindowCount, 1);
        EXPECT_EQ(info.mTitle, "");
        // A process that lived through both of our lists under one name was
        // there for ps too, under that name.
        // Kernel workers rename themselves with the work they take on, also
        // back and forth between our lists.
        auto again = after.find(info);
        if (again == after.end() || std::string(again->mFileName) != info.mFileName ||
            std::string(info.mFileName).rfind("kworker", 0) == 0) {
            continue;
        }
        auto listed = ps.find(info.mProcessId);
        ASSERT_NE(listed, ps.end()) << info;
        EXPECT_EQ(listed->second, info.mFileName) << info;
        ++compared;
    }
    EXPECT_GT(compared, 1u);
    ProcessInfo self;
    self.mProcessId = getpid();
    EXPECT_EQ(before.count(self), 1u);
}

TEST(ProcessTest, FilterListsOneProcessOrNone)
{
    std::set<ProcessInfo> own;
    EXPECT_TRUE(hx::threading::GetProcessList(own, getpid()));
    ASSERT_EQ(own.size(), 1u);
    const ProcessInfo& self = *own.begin();
    EXPECT_EQ(self.mProcessId, getpid());
    EXPECT_EQ(std::string(self.mFileName), "manager_tests");
    EXPECT_EQ(std::string(self.mAppName), "manager_tests");

    std::ostringstream os;
    os << own;
    EXPECT_EQ(os.str(), "  process: " + std::to_string(getpid()) +
                            ", appName: manager_tests, title: \"\", file name: \"manager_tests\", has 1 top level "
                            "windows.\n");

    std::set<ProcessInfo> none;
    EXPECT_TRUE(hx::threading::GetProcessList(none, 0x7ffffff0));
    EXPECT_TRUE(hx::threading::GetProcessList(none, -5));
    EXPECT_TRUE(none.empty());
}

TEST(ProcessTest, CommandOfAMissingProcessIsAnErrorAndKeepsTheOutput)
{
    std::string command = "kept";
    LogCapture log;
    EXPECT_EQ(hx::threading::GetProcessCommand(0x7ffffff0, command), hx::sl_GeneralException);
    EXPECT_EQ(command, "kept");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Levels()[0], hx::LogError);
    EXPECT_EQ(log.Lines()[0], "Error getting command for PID 2147483632\n");
    EXPECT_EQ(hx::threading::GetProcessCommand(getpid(), command), hx::NoError);
    EXPECT_EQ(command, "manager_tests");
}

TEST(ProcessTest, ExecuteProcessReportsWhatTheChildDid)
{
    const struct {
        const char* file;
        bool wait;
        std::vector<std::string> arguments;
        bool result;
        const char* logged;  // in the one log line, or null for none
    } cases[] = {
        {"/bin/true", true, {"true"}, true, nullptr},
        {"/bin/sh", true, {"sh", "-c", "exit 3"}, false, "Kid process returned an error"},
        {"/no/such/program", true, {"x"}, false, "Kid process returned an error"},
        {"/bin/true", false, {"true"}, true, nullptr},
        {"/no/such/program", false, {"x"}, false, "cannot start /no/such/program"},
        {"true", true, {"true"}, false, "not an absolute path"},
        {"", false, {}, false, "not an absolute path"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(hx::threading::ExecuteProcess(c.file, c.wait, c.arguments), c.result) << c.file;
        if (!c.logged) {
            EXPECT_TRUE(log.Lines().empty()) << c.file;
            continue;
        }
        ASSERT_EQ(log.Lines().size(), 1u) << c.file;
        EXPECT_EQ(log.Levels()[0], hx::LogError);
        EXPECT_NE(log.Lines()[0].find(c.logged), std::string::npos) << log.Lines()[0];
    }
}

TEST(ProcessTest, ChildGetsExactlyTheGivenArguments)
{
    char name[] = "/tmp/hx_exec_XXXXXX";
    ASSERT_TRUE(::mkdtemp(name));
    const std::string folder = name;
    const std::string script = folder + "/count.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$#:$0:$1\" > " << folder << "/out\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    EXPECT_TRUE(hx::threading::ExecuteProcess(script, true, {"given name", "a b"}));
    std::ifstream in(folder + "/out");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "1:" + script + ":a b");

    // Without waiting the child runs on after the call, and is nobody's zombie.
    EXPECT_TRUE(hx::threading::ExecuteProcess("/bin/sh", false, {"sh", "-c", "echo done > " + folder + "/late"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(folder + "/late") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(std::filesystem::exists(folder + "/late"));
    std::filesystem::remove_all(folder);
}

TEST(ProcessTest, EmptyArgumentListStartsTheProgramWithoutArguments)
{
    EXPECT_TRUE(hx::threading::ExecuteProcess("/bin/true", true, {}));
}

TEST(ProcessTest, ProcessOptionsDefaultToThisProgram)
{
    hx::threading::ProcessOptions options;
    EXPECT_EQ(options.Configure("/bin/echo", "a b", 0, 0, 0, nullptr), 0);
    EXPECT_STREQ(options.command_line_buf(), "/bin/echo a b");
    hx::threading::ProcessOptions own;
    EXPECT_EQ(own.Configure(nullptr, "x", 0, 0, 0, nullptr), 0);
    if (hx::io::Path::mProcessPathWithName.empty()) {
        EXPECT_EQ(std::filesystem::path(own.GetProgram()).filename(), "manager_tests");
    } else {
        EXPECT_EQ(own.GetProgram(), hx::io::Path::mProcessPathWithName);
    }

    hx::threading::Process process;
    hx::threading::ProcessOptions quiet;
    quiet.Configure("/bin/true", "", 0, 0, 0, nullptr);
    const int64_t pid = process.ExecuteProcess(quiet);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(process.wait(), pid);
    EXPECT_EQ(process.return_value(), 0);

    LogCapture log;
    EXPECT_EQ(process.ExecuteAsService(quiet), hx::hx_NotSupportedFeature);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find(" : Not supported"), std::string::npos);
}

TEST(ProcessTest, TokensDesktopsAndSharedMemoryAreFixedStubs)
{
    EXPECT_FALSE(hx::UserToken::CurrentUser());
    EXPECT_FALSE(hx::UserToken::CredentialUser("user", "a", "b"));
    hx::UserToken token;
    EXPECT_FALSE(token.ImpersonateToken());
    EXPECT_FALSE(token.RevertToSelf());

    std::string name;
    EXPECT_EQ(hx::UserDesktop::GetCurrentDesktopName(name), "Workspace1");
    EXPECT_EQ(name, "Workspace1");
    hx::UserDesktop desktop;
    EXPECT_FALSE(desktop.Equals(desktop));
    EXPECT_FALSE(hx::UserDesktop::SelectInputDesktop());
    EXPECT_FALSE(hx::UserDesktop::SelectCurrentDesktop());
    const bool hadTimer = hx::LayerTimer::GetSingletonPtr() != nullptr;
    EXPECT_TRUE(hx::UserDesktop::IsInputDesktopSelected());
    EXPECT_NE(hx::LayerTimer::GetSingletonPtr(), nullptr);
    if (!hadTimer) {
        hx::LayerTimer::ReleaseSingleton();
    }

    using hx::io::SharedMemory2;
    EXPECT_FALSE(SharedMemory2::CreateLocalURP_SHM());
    EXPECT_FALSE(SharedMemory2::CreateGlobalURP_SHM());
    EXPECT_FALSE(SharedMemory2::CreateFlashSHM());
    EXPECT_FALSE(SharedMemory2::Create(16u, 0));
    EXPECT_FALSE(SharedMemory2::Create("name", 16u, 0));
    EXPECT_FALSE(SharedMemory2::Create(16u, 16u, 0));
    std::list<hx::threading::ModuleInfo> modules;
    EXPECT_FALSE(hx::threading::GetModuleList(modules, getpid()));
}

}  // namespace
