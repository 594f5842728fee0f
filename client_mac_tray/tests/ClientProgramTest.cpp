// The program client run as a person runs it: headless, driven by a script
// or by signals, with its resources beside it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExternalTool.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

// One run of a program with standard input kept open (a pipe) until Finish;
// standard output and error are collected. Ends only its own process.
class ClientProcess {
public:
    explicit ClientProcess(std::vector<std::string> command)
    {
        int in[2], out[2], err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
            return;
        }
        mPid = ::fork();
        if (mPid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
                ::close(fd);
            }
            std::vector<char*> argv;
            for (std::string& word : command) {
                argv.push_back(word.data());
            }
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        mIn = in[1];
        mOut = out[0];
        mErr = err[0];
    }
    ~ClientProcess()
    {
        if (mPid > 0 && !mEnded) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        for (int fd : {mIn, mOut, mErr}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Reads until standard output holds text or bound has passed.
    bool ReadUntil(const std::string& text, std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (mStdout.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !ReadSome(50)) {
                return mStdout.find(text) != std::string::npos;
            }
        }
        return true;
    }
    void Signal(int signal) { ::kill(mPid, signal); }
    // Closes standard input and waits for the end, at most bound; the exit
    // status, or -1 when the process had to be killed.
    int Finish(std::chrono::milliseconds bound)
    {
        ::close(mIn);
        mIn = -1;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while ((mOut >= 0 || mErr >= 0) && std::chrono::steady_clock::now() < deadline) {
            ReadSome(50);
        }
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(mPid, &status, WNOHANG);
            if (done == mPid) {
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(mPid, SIGKILL);
                ::waitpid(mPid, &status, 0);
                mEnded = true;
                return -1;
            }
            ::usleep(20000);
        }
        mEnded = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& Stdout() const { return mStdout; }
    const std::string& Stderr() const { return mStderr; }

private:
    // false once both outputs have ended
    bool ReadSome(int ms)
    {
        pollfd watch[2] = {{mOut, POLLIN, 0}, {mErr, POLLIN, 0}};
        if (::poll(watch, 2, ms) <= 0) {
            return mOut >= 0 || mErr >= 0;
        }
        int* fds[2] = {&mOut, &mErr};
        std::string* texts[2] = {&mStdout, &mStderr};
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] >= 0 && (watch[i].revents & (POLLIN | POLLHUP))) {
                char chunk[4096];
                const ssize_t n = ::read(*fds[i], chunk, sizeof chunk);
                if (n <= 0) {
                    ::close(*fds[i]);
                    *fds[i] = -1;
                } else {
                    texts[i]->append(chunk, static_cast<size_t>(n));
                }
            }
        }
        return mOut >= 0 || mErr >= 0;
    }

    pid_t mPid = -1;
    int mIn = -1;
    int mOut = -1;
    int mErr = -1;
    bool mEnded = false;
    std::string mStdout;
    std::string mStderr;
};

// A run over a script in a folder of its own (its settings file and
// preferences stay there).
class ClientProgramTest : public ::testing::Test {
protected:
    std::string Script(const std::string& text)
    {
        const std::string path = mDir.File("script.txt");
        std::ofstream(path) << text;
        return path;
    }
    std::vector<std::string> Client(std::vector<std::string> args) const
    {
        args.insert(args.begin(), Program());
        return args;
    }
    static std::string Program() { return std::filesystem::absolute("client").string(); }

    hx::test::TempDir mDir;
};

constexpr auto kRunBound = 60s;

TEST_F(ClientProgramTest, StartsShowsItsStatusAndEndsOnQuit)
{
    ClientProcess client(Client({"--headless", "--script",
                                 Script("wait 20000 Running ControlMediator\n"
                                        "wait 20000 item statusItem1 title Not connected...\n"
                                        "quit:\n")}));
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    const std::string& out = client.Stdout();
    for (const char* line : {"Current File Limit ", "Trying to level to ", "Initializing ControlMediator\n",
                             "Successfull\n", "status image revOzuRavu_offline_48\n", "status menu connectingMenu\n",
                             "Running ControlMediator\n", "item statusItem1 title Not connected...\n",
                             "item statusItem2 title Not connected...\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_LT(out.find("Initializing ControlMediator"), out.find("Running ControlMediator"));
    EXPECT_NE(client.Stderr().find("applictionWillTerminate"), std::string::npos);
}

TEST_F(ClientProgramTest, OpenFileLimitOf1024IsKept)
{
    ClientProcess client({"prlimit", "--nofile=1024:1024", Program(), "--headless", "--script", Script("quit:\n")});
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    EXPECT_NE(client.Stdout().find("Current File Limit 1024, Hard limit 1024\nTrying to level to 1024\n"),
              std::string::npos)
        << client.Stdout();
}

TEST_F(ClientProgramTest, QuitSignalsEndThroughTheClientLoop)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        ClientProcess client(Client({"--headless"}));
        ASSERT_TRUE(client.ReadUntil("Not connected...", 20s)) << client.Stdout() << client.Stderr();
        client.Signal(signal);
        EXPECT_EQ(client.Finish(kRunBound), 0) << signal << client.Stderr();
        EXPECT_NE(client.Stderr().find("applictionWillTerminate"), std::string::npos) << client.Stderr();
    }
}

// The loopback conference server with its session: the client given its
// definitions enters the session with the typed id, and SIGTERM leaves it.
TEST_F(ClientProgramTest, TypedIdEntersTheServersSessionAndTermSignalLeavesIt)
{
    const std::string definitions = mDir.File("defs.xml");
    // its relay ports are fixed: another test's server on this machine may
    // hold them for a while
    std::unique_ptr<ClientProcess> started;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        started = std::make_unique<ClientProcess>(std::vector<std::string>{
            std::filesystem::absolute("../application/conference_server").string(), "--definitions", definitions});
        if (!started->ReadUntil("conference-server relays", 20s)) {
            started.reset();
            std::this_thread::sleep_for(1s);
        }
    }
    ASSERT_TRUE(started) << "the conference server did not start";
    ClientProcess& server = *started;
    const std::string& banner = server.Stdout();
    const size_t at = banner.find(" session ");
    ASSERT_NE(at, std::string::npos) << banner;
    const std::string id = banner.substr(at + 9, 8);
    ClientProcess client(Client({"--headless", "--definitions", definitions, "--script",
                                 Script("wait 20000 item statusItem1 title Not connected...\n"
                                        "showConnect:\n"
                                        "type sessionIdField " +
                                        id +
                                        "\n"
                                        "connect:\n")}));
    ASSERT_TRUE(server.ReadUntil("name=\"MacClient\"", 60s)) << server.Stdout() << client.Stderr();
    EXPECT_NE(server.Stdout().find("EnterSessionRequest"), std::string::npos);
    ASSERT_TRUE(client.ReadUntil("table userTable row 0 username=MacClient", 20s)) << client.Stdout();
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    EXPECT_TRUE(server.ReadUntil(" left", 20s)) << server.Stdout();
    EXPECT_EQ(server.Finish(kRunBound), 0);
}

// A copy of the program in a folder of the build beside it, with resources
// the test chose.
class ProgramCopy {
public:
    ProgramCopy()
    {
        std::string pattern = std::filesystem::absolute("copy.XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            mDir = pattern;
            std::error_code error;
            std::filesystem::create_hard_link("client", mDir / "client", error);
            if (error) {
                std::filesystem::copy_file("client", mDir / "client", error);
            }
        }
    }
    ~ProgramCopy()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mDir, ignored);
    }
    void Put(const std::string& name, const std::string& text) { std::ofstream(mDir / name) << text; }
    std::string Program() const { return (mDir / "client").string(); }

private:
    std::filesystem::path mDir;
};

TEST_F(ClientProgramTest, MissingOrMalformedInterfaceFileEndsWithOne)
{
    struct Case {
        const char* file;  // null: none
        const char* reason;
    };
    const Case cases[] = {
        {nullptr, "it cannot be opened"},
        {"<interface><object id='a' class='Nowhere'/></interface>", "unknown class \"Nowhere\""},
        {"<interface><menu id='m'>", "no well-formed XML"},
    };
    for (const Case& c : cases) {
        ProgramCopy copy;
        if (c.file) {
            copy.Put("MainMenu.xml", c.file);
        }
        ClientProcess client({copy.Program(), "--headless", "--script", Script("quit:\n")});
        EXPECT_EQ(client.Finish(kRunBound), 1) << c.reason;
        EXPECT_NE(client.Stderr().find("Interface file MainMenu"), std::string::npos) << client.Stderr();
        EXPECT_NE(client.Stderr().find(c.reason), std::string::npos) << client.Stderr();
        EXPECT_EQ(client.Stdout().find("status image"), std::string::npos) << "a status item was made";
    }
}

TEST_F(ClientProgramTest, UnusableDefinitionsEndWithOne)
{
    const std::string empty = mDir.File("empty.xml");
    std::ofstream(empty) << "<servers/>";
    struct Case {
        std::string file;
        const char* reason;
    };
    const Case cases[] = {
        {mDir.File("missing.xml"), "cannot be read"},
        {empty, "define no server"},
    };
    for (const Case& c : cases) {
        ClientProcess client(Client({"--headless", "--definitions", c.file, "--script", Script("quit:\n")}));
        EXPECT_EQ(client.Finish(kRunBound), 1) << c.reason;
        EXPECT_NE(client.Stderr().find(c.reason), std::string::npos) << client.Stderr();
    }
}

TEST_F(ClientProgramTest, ResourcesAreWhatOutsideToolsRead)
{
    for (const char* image : {"revOzuRavu_offline_48", "revOzuRavu_online_48", "revOzuRavu_normal_48"}) {
        const auto shape = hx::test::RunCommand(std::string("identify -format '%m %w %h' ") + image + ".png");
        ASSERT_TRUE(shape) << image;
        EXPECT_EQ(*shape, "PNG 28 28") << image;
    }
    EXPECT_TRUE(hx::test::RunCommand("xmllint --noout MainMenu.xml"));
}

}  // namespace
