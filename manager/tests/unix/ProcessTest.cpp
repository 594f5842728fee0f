#include "unix/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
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

    // A thread of this process has an id of its own, yet is no process.
    std::promise<pid_t> threadId;
    std::promise<void> done;
    std::thread thread([&] {
        threadId.set_value(::gettid());
        done.get_future().wait();
    });
    EXPECT_TRUE(hx::threading::GetProcessList(none, threadId.get_future().get()));
    done.set_value();
    thread.join();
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

// A folder of its own for a test's programs and what they write, removed
// with the object.
class ProgramFolder {
public:
    ProgramFolder()
    {
        char name[] = "/tmp/hx_exec_XXXXXX";
        if (::mkdtemp(name)) {
            mPath = name;
        }
    }
    ~ProgramFolder() { std::filesystem::remove_all(mPath); }

    // A shell script at name (below the folder) that runs body.
    std::string Script(const std::string& name, const std::string& body) const
    {
        const std::string file = mPath + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(mPath + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

TEST(ProcessTest, ChildGetsExactlyTheGivenArguments)
{
    ProgramFolder folder;
    const std::string script = folder.Script("count.sh", "echo \"$#:$0:$1\" > " + folder.Path() + "/out");
    EXPECT_TRUE(hx::threading::ExecuteProcess(script, true, {"given name", "a b"}));
    EXPECT_EQ(folder.Read("out"), "1:" + script + ":a b\n");

    // Without waiting the child runs on after the call, and is nobody's zombie.
    const std::string late = folder.Path() + "/late";
    EXPECT_TRUE(hx::threading::ExecuteProcess("/bin/sh", false, {"sh", "-c", "echo done > " + late}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(late) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(std::filesystem::exists(late));
}

TEST(ProcessTest, EmptyArgumentListStartsTheProgramWithoutArguments)
{
    ProgramFolder folder;
    const std::string script = folder.Script("args.sh", "printf '%s:%s' \"$#\" \"$*\" > " + folder.Path() + "/out");
    EXPECT_TRUE(hx::threading::ExecuteProcess(script, true, {}));
    EXPECT_EQ(folder.Read("out"), "0:");
}

// Runs the shell command through the process options and waits for it;
// true when it ended with status 0.
bool RunWithProcessOptions(const std::string& command)
{
    hx::threading::ProcessOptions options;
    if (options.Configure("/bin/sh", ("-c '" + command + "'").c_str(), 0, 0, 0, nullptr) != 0) {
        return false;
    }
    hx::threading::Process process;
    const int64_t pid = process.ExecuteProcess(options);
    return pid > 0 && process.wait() == pid && process.return_value() == 0;
}

TEST(ProcessTest, StartedProgramGetsOnlyTheStandardDescriptors)
{
    const struct {
        const char* how;
        bool (*run)(const std::string& command);
    } starters[] = {
        {"ExecuteProcess",
         [](const std::string& command) {
             return hx::threading::ExecuteProcess("/bin/sh", true, {"sh", "-c", command});
         }},
        {"Process", RunWithProcessOptions},
    };
    for (const auto& starter : starters) {
        ProgramFolder folder;
        // Opened the way other libraries may open: without close-on-exec.
        const std::string held = folder.Path() + "/held";
        const int fd = ::open(held.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string list = "ls -l /proc/$$/fd/ > " + folder.Path() + "/fds; exit 0";
        EXPECT_TRUE(starter.run(list)) << starter.how;
        ::close(fd);
        const std::string fds = folder.Read("fds");
        EXPECT_NE(fds.find(" 0 -> "), std::string::npos) << starter.how << "\n" << fds;
        EXPECT_EQ(fds.find(held), std::string::npos) << starter.how << "\n" << fds;
    }
}

TEST(ProcessTest, OnlyAProcessIdNamesAnExistingProcess)
{
    const int64_t self = getpid();
    EXPECT_EQ(hx::threading::Process(self).getpid(), self);
    EXPECT_EQ(hx::threading::Process(self).kill(0), 0);
    // Ids that no process has must not reach another process or, as 0 and
    // negative numbers would, a whole process group.
    const int64_t noProcess[] = {-1, 0, -2, -self, (int64_t{1} << 32) + self, INT64_MIN};
    for (const int64_t id : noProcess) {
        hx::threading::Process process(id);
        EXPECT_EQ(process.getpid(), -1) << id;
        EXPECT_EQ(process.kill(0), -1) << id;
    }
}

TEST(ProcessTest, AProcessWithoutAChildWaitsForNoneOfTheOthers)
{
    // A child of this process that has ended and waits to be reaped.
    const pid_t other = ::fork();
    if (other == 0) {
        ::_exit(7);
    }
    ASSERT_GT(other, 0);
    siginfo_t ended {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(other), &ended, WEXITED | WNOWAIT), 0);

    const ACE_Time_Value shortly(0, 10000);
    for (const int64_t id : {int64_t{-1}, int64_t{0}}) {
        hx::threading::Process process(id);
        errno = 0;
        EXPECT_EQ(process.wait(), -1) << id;
        EXPECT_EQ(errno, ECHILD) << id;
        EXPECT_EQ(process.wait(nullptr, WNOHANG), -1) << id;
        EXPECT_EQ(process.wait(shortly), -1) << id;
    }
    // The other child's status is still there for whoever started it.
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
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

TEST(ProcessTest, ReconfiguredProcessOptionsStartTheNewProgram)
{
    hx::threading::ProcessOptions options;
    for (const auto& [program, status] : {std::pair{"/bin/true", 0}, std::pair{"/bin/false", 1}}) {
        ASSERT_EQ(options.Configure(program, "", 0, 0, 0, nullptr), 0);
        hx::threading::Process process;
        const int64_t pid = process.ExecuteProcess(options);
        ASSERT_GT(pid, 0) << program;
        EXPECT_EQ(process.wait(), pid) << program;
        EXPECT_EQ(process.return_value(), status) << program;
    }
}

// A program that cannot be run is reported by the start, not left for a
// caller to take the exit status of the failed child for the program's.
TEST(ProcessTest, ProgramThatCannotRunIsNoStart)
{
    ProgramFolder folder;
    const std::string notExecutable = folder.Script("plain.txt", "exit 0");
    ASSERT_EQ(::chmod(notExecutable.c_str(), 0644), 0);
    for (const std::string& program : {folder.Path() + "/missing", notExecutable}) {
        hx::threading::ProcessOptions options;
        ASSERT_EQ(options.Configure(program.c_str(), "", 0, 0, 0, nullptr), 0) << program;
        hx::threading::Process process;
        LogCapture log;
        EXPECT_EQ(process.ExecuteProcess(options), -1) << program;
        ASSERT_EQ(log.Lines().size(), 1u) << program;
        EXPECT_NE(log.Lines()[0].find("cannot start " + program), std::string::npos) << log.Lines()[0];
        errno = 0;
        EXPECT_EQ(process.wait(), -1) << "the failed child is reaped";
        EXPECT_EQ(errno, ECHILD);
    }
    // A program that runs and fails is still started.
    hx::threading::ProcessOptions options;
    ASSERT_EQ(options.Configure("/bin/false", "", 0, 0, 0, nullptr), 0);
    hx::threading::Process process;
    const int64_t pid = process.ExecuteProcess(options);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(process.wait(), pid);
    EXPECT_EQ(process.return_value(), 1);
}

TEST(ProcessTest, ProcessOptionsKeepEveryWordOrRefuse)
{
    ProgramFolder folder;
    const std::string script =
        folder.Script("with blank/it's/args.sh", "printf '%s:%s:%s' \"$#\" \"$1\" \"$2\" > " + folder.Path() + "/out");
    hx::threading::ProcessOptions options;
    ASSERT_EQ(options.Configure(script.c_str(), "a 'b c'", 0, 0, 0, nullptr), 0);
    hx::threading::Process process;
    const int64_t pid = process.ExecuteProcess(options);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(process.wait(), pid);
    EXPECT_EQ(process.return_value(), 0);
    EXPECT_EQ(folder.Read("out"), "2:a:b c");

    // What the options would cut is refused, not started in part; so is a
    // program that is no absolute path, which would be looked for along PATH
    // or below the working directory, where another of that name may lie.
    std::string manyWords;
    for (int i = 0; i < 200; ++i) {
        manyWords += "w ";
    }
    const std::string cases[][2] = {
        {"/bin/echo", std::string(2000, 'x')},
        {"/bin/echo", manyWords},
        {"/opt/it's \"quoted\"", "x"},
        {"echo", "x"},
        {"bin/echo", "x"},
        {"", "x"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        hx::threading::ProcessOptions refused;
        EXPECT_EQ(refused.Configure(c[0].c_str(), c[1].c_str(), 0, 0, 0, nullptr), -1) << c[0];
        EXPECT_EQ(log.Lines().size(), 1u) << c[0];
    }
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
    EXPECT_FALSE(SharedMemory2::CreateFlashSHM());
    EXPECT_FALSE(SharedMemory2::Create(16u, 0));
    EXPECT_FALSE(SharedMemory2::Create(16u, 16u, 0));
    std::list<hx::threading::ModuleInfo> modules;
    EXPECT_FALSE(hx::threading::GetModuleList(modules, getpid()));
}

}  // namespace
