#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ObserveChannel.h"

extern char** environ;

namespace two_client_session_test {

constexpr auto kStepBound = std::chrono::seconds(20);
constexpr auto kExitBound = std::chrono::seconds(10);

// A program of the session, its standard input a pipe of the test's and
// its output in a log file. The destructor ends only this child: its
// input closed, then SIGKILL when it has not gone within the bound.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& arguments, const std::string& log)
        : mLog(log)
    {
        int input[2];
        if (::pipe(input) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        mInput = input[1];
        // A child that has gone must not end the test through SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~Child()
    {
        CloseInput();
        if (mPid > 0 && Wait(kExitBound) < 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return mPid > 0; }
    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (mInput >= 0) {
            (void)!::write(mInput, text.data(), text.size());
        }
    }
    void CloseInput()
    {
        if (mInput >= 0) {
            ::close(mInput);
            mInput = -1;
        }
    }
    // The exit code once the child has ended within the bound; -1 otherwise.
    int Wait(std::chrono::milliseconds bound)
    {
        if (mExit >= 0 || mPid <= 0) {
            return mExit;
        }
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            int status = 0;
            if (::waitpid(mPid, &status, WNOHANG) == mPid) {
                mExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                mPid = 0;
                return mExit;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::vector<std::string> Lines() const
    {
        std::ifstream in(mLog);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    const std::string& LogPath() const { return mLog; }

private:
    std::string mLog;
    pid_t mPid = -1;
    int mInput = -1;
    int mExit = -1;
};

// The local process that observes A: the program state_observer on A's
// channel, its lines in a log file, and a local area prefix of the test's
// own, which the processes it starts take over from the environment. The
// areas made under the prefix are removed at the end.
class LocalObserver {
public:
    explicit LocalObserver(std::string log)
        : mPrefix("hx_lc_test_e2e_" + std::to_string(::getpid()) + "_"), mLog(std::move(log))
    {
        ::setenv(ObserveChannel::kTestAreaPrefixVariable, mPrefix.c_str(), 1);
    }
    ~LocalObserver()
    {
        mProgram.reset();
        RemoveAreas();
        ::unsetenv(ObserveChannel::kTestAreaPrefixVariable);
    }
    LocalObserver(const LocalObserver&) = delete;
    LocalObserver& operator=(const LocalObserver&) = delete;

    void Start(const std::string& channel)
    {
        mProgram = std::make_unique<Child>(HX_STATE_OBSERVER, std::vector<std::string>{channel}, mLog);
    }
    const Child* Program() const { return mProgram.get(); }
    bool Saw(const std::string& line) const
    {
        const std::vector<std::string> lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The lines appear in this order, others between them.
    bool SawInOrder(const std::vector<std::string>& wanted) const
    {
        size_t next = 0;
        for (const std::string& line : Lines()) {
            next += next < wanted.size() && line == wanted[next] ? 1 : 0;
        }
        return next == wanted.size();
    }
    // Its exit code once it has ended; -1 before.
    int Ended() { return mProgram ? mProgram->Wait(std::chrono::milliseconds(0)) : -1; }
    // The areas the run made under the prefix; true once none is left.
    bool RemoveAreas() const
    {
        bool gone = true;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(mPrefix, 0) == 0) {
                gone &= ::shm_unlink(("/" + name).c_str()) == 0;
            }
        }
        return gone;
    }
    bool AreasGone() const
    {
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            if (entry.path().filename().string().rfind(mPrefix, 0) == 0) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<std::string> Lines() const { return mProgram ? mProgram->Lines() : std::vector<std::string>(); }

    const std::string mPrefix;
    const std::string mLog;
    std::unique_ptr<Child> mProgram;
};

class TwoClientSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/hx_e2e_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mDir = pattern;
        mObserver = std::make_unique<LocalObserver>(mDir + "/observer.log");
    }
    void TearDown() override
    {
        mClients.clear();
        mServer.reset();
        mObserver.reset();
        std::filesystem::remove_all(mDir);
    }

    std::string Home(const std::string& name, const std::string& user)
    {
        const std::string home = mDir + "/" + name;
        std::filesystem::create_directories(home);
        std::ofstream(home + "/settings.xml") << "<settings><Username>" << user
                                               << "</Username><AutoShareClipboard>1</AutoShareClipboard></settings>";
        return home;
    }
    Child& Client(const std::string& name, const std::string& user, const std::vector<std::string>& more = {})
    {
        std::vector<std::string> arguments{"--home", Home(name, user), "--definitions", mDir + "/defs.xml"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        mClients.push_back(std::make_unique<Child>(HX_TEST_CLIENT, arguments, mDir + "/" + name + ".log"));
        return *mClients.back();
    }
    // The first line of the child that holds text, waiting for it.
    static bool HasLine(const Child& child, const std::string& text, size_t count = 1)
    {
        size_t seen = 0;
        for (const std::string& line : child.Lines()) {
            seen += line.find(text) != std::string::npos ? 1 : 0;
        }
        return seen >= count;
    }
    // One step: waits for done, prints its time or its reason and the logs.
    bool Step(const std::string& name, const std::function<bool()>& done, const std::string& reason)
    {
        const auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (std::chrono::steady_clock::now() - start > kStepBound) {
                std::printf("e2e %s FAILED: %s\n", name.c_str(), reason.c_str());
                PrintLogs();
                ADD_FAILURE() << name << ": " << reason;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::printf("e2e %s ok %lld ms\n", name.c_str(), static_cast<long long>(ms));
        return true;
    }
    void PrintLogs() const
    {
        std::vector<const Child*> all;
        if (mServer) {
            all.push_back(mServer.get());
        }
        for (const auto& client : mClients) {
            all.push_back(client.get());
        }
        if (mObserver && mObserver->Program()) {
            all.push_back(mObserver->Program());
        }
        for (const Child* child : all) {
            const std::vector<std::string> lines = child->Lines();
            std::printf("---- last lines of %s\n", child->LogPath().c_str());
            for (size_t i = lines.size() > 50 ? lines.size() - 50 : 0; i < lines.size(); ++i) {
                std::printf("%s\n", lines[i].c_str());
            }
        }
    }

    // The local observer's checks of A, each a step of its own.
    bool ObserveA()
    {
        mObserver->Start(kObservedChannel);
        return Step("observer", [&] { return mObserver->Saw("observer: observing " + std::string(kObservedChannel)); },
                    "A's channel is not observed");
    }
    bool ObserverSawACreate()
    {
        return Step("1-observer", [&] {
            return mObserver->SawInOrder({"session state 202 NotConnected", "session state 203 DetectingConnection",
                                          "session state 205 CreatingSession",
                                          "session state 209 InitializingSession",
                                          "session state 212 ConnectedInteractiveSession"});
        }, "the observer did not see A's session states 202, 203, 205, 209, 212 in order");
    }
    bool ObserverSawUserBEnter()
    {
        return Step("2-observer", [&] { return mObserver->Saw("user in session UserB"); },
                    "the observer did not see UserB in A's user accessor");
    }
    bool ObserverSawUserAShowing(Child& a)
    {
        if (!HasLine(a, "me-showing 1")) {
            a.Send("show");
        }
        return Step("3-observer", [&] { return mObserver->Saw("showing UserA"); },
                    "the observer did not see UserA showing");
    }
    bool ObserverSawUserBLeave()
    {
        return Step("12-observer", [&] { return mObserver->Saw("user left session UserB"); },
                    "the observer did not see UserB leave");
    }
    bool ObserverSawTheChannelCloseAndAreasGo()
    {
        return Step("13-observer", [&] { return mObserver->Saw("observer: channel closed") && mObserver->Ended() == 0; },
                    "the observer did not end with A's channel") &&
               Step("13-area", [&] { return mObserver->RemoveAreas() && mObserver->AreasGone(); },
                    "the test's local areas were not removed");
    }

    static constexpr char kObservedChannel[] = "e2e-observe-a";
    std::string SessionId() const
    {
        for (const std::string& line : mServer->Lines()) {
            const size_t at = line.find(" session ");
            if (line.rfind("conference-server listening", 0) == 0 && at != std::string::npos) {
                return line.substr(at + 9, 8);
            }
        }
        return "";
    }

    std::string mDir;
    std::unique_ptr<LocalObserver> mObserver;
    std::unique_ptr<Child> mServer;
    std::vector<std::unique_ptr<Child>> mClients;
};

TEST_F(TwoClientSessionTest, ThreeClientsEnterOneSessionAndLeaveCleanly)
{
    mServer = std::make_unique<Child>(
        HX_CONFERENCE_SERVER,
        std::vector<std::string>{"--definitions", mDir + "/defs.xml", "--init-text", "--ServerName \"loopback\""},
        mDir + "/server.log");
    ASSERT_TRUE(mServer->Started());
    ASSERT_TRUE(Step("server", [&] { return SessionId().size() == 8; }, "the server did not print its session"));
    const std::string id = SessionId();

    Child& a = Client("a", "UserA", {"--observe", kObservedChannel});
    Child& b = Client("b", "UserB");
    ASSERT_TRUE(Step("start", [&] { return HasLine(a, "ready") && HasLine(b, "ready"); }, "a client did not start"));
    ASSERT_TRUE(ObserveA());

    // A creates the session: the server hosts it under its own id.
    a.Send("create");
    ASSERT_TRUE(Step("1", [&] {
        return HasLine(a, "status 212 Connected Interactive Session") && HasLine(a, "session-id " + id) &&
               HasLine(a, " UserA") &&
               HasLine(*mServer, "recv connection 1 user - EnterSessionRequest");
    }, "A's create did not reach the connected state"));
    ASSERT_TRUE(ObserverSawACreate());

    // An id of server 5 that is not the session's, then one of a server
    // that does not exist, then the right one.
    b.Send("join 00000005");
    ASSERT_TRUE(Step("2-wrong-id", [&] {
        return HasLine(b, "error sl_WrongID | Connection Error | The specified connection number is invalid or "
                          "provided by an old host module.");
    }, "B's wrong id gave no error"));
    b.Send("join 09090909");
    ASSERT_TRUE(Step("2-no-server", [&] {
        return HasLine(b, "error vuror_InvalidServerSpecified | Connection error | The server could not be found. "
                          "Perhaps you are using an old quorvel version.");
    }, "B's id of server 9999 gave no error"));
    b.Send("join " + id);
    ASSERT_TRUE(Step("2", [&] {
        return HasLine(a, "user-entered 01000002.00000002 UserB") && HasLine(b, " UserA") &&
               HasLine(b, "user-entered 01000002.00000002 UserB");
    }, "A and B do not both list UserA and UserB"));
    ASSERT_TRUE(ObserverSawUserBEnter());
    ASSERT_TRUE(ObserverSawUserAShowing(a));

    // The clipboard hooks: what another program leaves is what A reads.
    a.Send("clipboard-set from-a");
    a.Send("clipboard-get");
    ASSERT_TRUE(Step("6-hooks", [&] { return HasLine(a, "clipboard from-a"); }, "A's clipboard hooks do not agree"));

    // A third joins late.
    Child& c = Client("c", "UserC_$hidden_user");
    ASSERT_TRUE(Step("10-start", [&] { return HasLine(c, "ready"); }, "C did not start"));
    c.Send("join " + id);
    ASSERT_TRUE(Step("10", [&] {
        return HasLine(a, "user-entered 01000003.00000003 UserC_$hidden_user") &&
               HasLine(b, "user-entered 01000003.00000003 UserC_$hidden_user");
    }, "A and B do not report UserC"));

    // A participant's text is no connect string of the server's.
    a.Send("property public:server_data:SessionId");
    ASSERT_TRUE(Step("11-before", [&] { return HasLine(a, "property public:server_data:SessionId "); },
                     "A's session id property did not come"));
    std::string before;
    for (const std::string& line : a.Lines()) {
        if (line.rfind("property public:server_data:SessionId ", 0) == 0) {
            before = line;
        }
    }
    // The creator's session id is the one the server hosts.
    EXPECT_EQ(before, "property public:server_data:SessionId 0 " + id);
    b.Send("custom-message 01000001.00000001 --SessionId \"99999999\"");
    ASSERT_TRUE(Step("11-sent", [&] {
        return HasLine(*mServer, "send connection 1 user 01000001.00000001 SendMemoryBlock h=01000002.00000002 n=40");
    }, "the server did not pass B's message to A"));
    a.Send("property public:server_data:SessionId");
    ASSERT_TRUE(Step("11", [&] { return HasLine(a, before, 2); }, "A's session id property changed"));

    // B leaves: the server tells A and C with event 33, and he exits 0.
    b.Send("quit");
    ASSERT_TRUE(Step("12", [&] {
        return HasLine(*mServer, "send connection 1 user 01000001.00000001 SendSingleHandleEvent h=01000002.00000002 n=33") &&
               HasLine(*mServer, "send connection 3 user 01000003.00000003 SendSingleHandleEvent h=01000002.00000002 n=33");
    }, "B's leave was not reported"));
    ASSERT_TRUE(ObserverSawUserBLeave());
    ASSERT_TRUE(Step("13-b", [&] { return b.Wait(std::chrono::milliseconds(0)) >= 0; }, "B did not exit"));
    EXPECT_EQ(b.Wait(std::chrono::milliseconds(0)), 0);
    c.Send("quit");
    ASSERT_TRUE(Step("13-c", [&] { return c.Wait(std::chrono::milliseconds(0)) >= 0; }, "C did not exit"));
    EXPECT_EQ(c.Wait(std::chrono::milliseconds(0)), 0);
    a.Send("quit");
    ASSERT_TRUE(Step("13-a", [&] { return a.Wait(std::chrono::milliseconds(0)) >= 0; }, "A did not exit"));
    EXPECT_EQ(a.Wait(std::chrono::milliseconds(0)), 0);
    EXPECT_TRUE(ObserverSawTheChannelCloseAndAreasGo());
    mServer->CloseInput();
    EXPECT_EQ(mServer->Wait(kExitBound), 0);
    EXPECT_TRUE(HasLine(*mServer, "conference-server ended"));
    if (HasFailure()) {
        PrintLogs();
    }
}

}  // namespace two_client_session_test
