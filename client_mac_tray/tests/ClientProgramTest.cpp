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
#include <string>
#include <vector>

#include "ClientMain.h"
#include "DemoScreen.h"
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

// The front end's own options, taken before the frame sees the rest.
TEST(FrontOptionsTest, OptionsAreTakenAndBadOnesRefused)
{
    struct Case {
        std::vector<std::string> words;
        const char* error;  // null: taken
    };
    const Case cases[] = {
        {{"client", "--create", "--demo-screen", "-x"}, nullptr},
        {{"client", "--join", "12345678", "--demo-screen=pattern", "--input-sink-log", "in.log"}, nullptr},
        {{"client", "--join"}, "--join needs a session id"},
        {{"client", "--join", ""}, "--join needs a session id"},
        {{"client", "--input-sink-log"}, "--input-sink-log needs a file name"},
        {{"client", "--demo-screen=plasma"}, "the demo screen knows no scene plasma"},
        {{"client", "--create", "--join", "1"}, "--create and --join exclude each other"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        FrontOptions options;
        std::string error;
        EXPECT_EQ(FrontOptions::Take(static_cast<int>(argv.size()), argv.data(), options, error), c.error == nullptr)
            << words[1];
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
    }
    std::vector<std::string> words = {"client", "--create", "--demo-screen", "-x", "--demo-screen=pattern"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    FrontOptions options;
    std::string error;
    ASSERT_TRUE(FrontOptions::Take(static_cast<int>(argv.size()), argv.data(), options, error));
    EXPECT_TRUE(options.create);
    EXPECT_EQ(options.demoScreen, platform::DemoSceneKind::Pattern) << "the last scene named holds";
    ASSERT_EQ(options.rest.size(), 3u);
    EXPECT_STREQ(options.rest[1], "-x") << "the frame's options pass unchanged";
    EXPECT_EQ(options.rest[2], nullptr);
}

// Clients A and B join the loopback conference server's session by the id
// on their command lines, each in a folder of its own (settings file and
// keychain); A, with the demo screen and the input log, asks to open a
// session of its own first.
TEST_F(ClientProgramTest, SessionIsJoinedByIdFromTheCommandLine)
{
    const std::string definitions = mDir.File("server-definitions");
    ClientProcess server({HX_CONFERENCE_SERVER, "--definitions", definitions});
    ASSERT_TRUE(server.ReadUntil(" server-id 5", 10s)) << server.Stdout() << server.Stderr();
    const std::string& banner = server.Stdout();
    const size_t at = banner.find(" session ") + 9;
    const std::string id = banner.substr(at, 8);
    auto clientIn = [&](const std::string& name, std::vector<std::string> options) {
        const std::string dir = mDir.File(name);
        std::filesystem::create_directory(dir);
        std::vector<std::string> words = {"env", "-C", dir, "HOME=" + dir, Program(), "--headless",
                                          "--definitions", definitions};
        words.insert(words.end(), options.begin(), options.end());
        return words;
    };
    const std::string inputLog = mDir.File("a-input.log");
    {
        // the loopback server hosts its one session and opens no other
        ClientProcess creator(clientIn("c", {"--create"}));
        EXPECT_TRUE(creator.ReadUntil("Running ControlMediator", 30s)) << creator.Stdout();
        EXPECT_TRUE(creator.ReadUntil("OnEnteringSession", 30s)) << "the loop starts by opening a session";
        creator.Signal(SIGTERM);
        EXPECT_EQ(creator.Finish(kRunBound), 0) << creator.Stderr();
    }
    ClientProcess a(clientIn("a", {"--join", id, "--demo-screen=pattern", "--input-sink-log", inputLog}));
    // the id goes into the connect window's field, then Connect is used
    EXPECT_TRUE(a.ReadUntil("field sessionIdField value " + id + "\n", 30s)) << a.Stdout();
    EXPECT_TRUE(a.ReadUntil("New State: Initializing Session", 30s)) << a.Stdout() << a.Stderr();
    EXPECT_TRUE(a.ReadUntil("table userTable row 0 username=MacClient", 30s)) << a.Stdout();
    ClientProcess b(clientIn("b", {"--join", id}));
    EXPECT_TRUE(b.ReadUntil("New State: Initializing Session", 30s)) << b.Stdout() << b.Stderr();
    EXPECT_TRUE(b.ReadUntil("table userTable row 0 username=MacClient", 30s)) << b.Stdout();
    EXPECT_TRUE(a.ReadUntil("table userTable rows 2", 30s)) << a.Stdout();
    // leaving a session is the session engine's, which does not yet end
    // every session it entered: the clients end here without a verdict
    for (ClientProcess* client : {&b, &a}) {
        client->Signal(SIGTERM);
        client->Finish(15s);
    }
    EXPECT_TRUE(std::filesystem::exists(inputLog));
    EXPECT_EQ(server.Finish(10s), 0) << server.Stderr();
}

}  // namespace
