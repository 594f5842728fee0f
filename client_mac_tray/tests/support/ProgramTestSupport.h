#pragma once

// Runs of the program client as a person starts it, for the tests that
// need a whole process.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramOutputs.h"
#include "TestSupport.h"

namespace program_test {

constexpr std::chrono::milliseconds kRunBound = std::chrono::seconds(60);

// One run of a program with standard input kept open (a pipe) until Finish;
// standard output and error are collected. Ends only its own process.
class ClientProcess {
public:
    explicit ClientProcess(std::vector<std::string> command)
        : mStdoutEntry(Label(command, "standard output"),
                       [this] {
                           Drain();
                           return mStdout;
                       }),
          mStderrEntry(Label(command, "standard error"), [this] {
              Drain();
              return mStderr;
          })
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
    // What the pipes hold by now, read without waiting (a bounded amount
    // from a program that keeps writing).
    void Drain()
    {
        for (int round = 0; round < 256 && (mOut >= 0 || mErr >= 0); ++round) {
            pollfd watch[2] = {{mOut, POLLIN, 0}, {mErr, POLLIN, 0}};
            if (::poll(watch, 2, 0) <= 0) {
                return;
            }
            ReadSome(0);
        }
    }
    void Signal(int signal) { ::kill(mPid, signal); }
    pid_t Pid() const { return mPid; }
    // One line to standard input.
    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (mIn >= 0) {
            (void)!::write(mIn, text.data(), text.size());
        }
    }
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
    static std::string Label(const std::vector<std::string>& command, const char* output)
    {
        std::string line;
        for (const std::string& word : command) {
            line += (line.empty() ? "" : " ") + word;
        }
        constexpr size_t kShown = 160;
        return (line.size() > kShown ? line.substr(0, kShown) + "..." : line) + ", its " + output;
    }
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
    // A failure of the test tells what the program wrote.
    hx::test::ProgramOutputs::Entry mStdoutEntry;
    hx::test::ProgramOutputs::Entry mStderrEntry;
};

// A local area prefix of the test's own for the programs it starts, whose
// areas go at the end.
class AreaPrefix {
public:
    AreaPrefix() : mPrefix("hx_lc_test_client_" + std::to_string(::getpid()) + "_")
    {
        ::setenv("HX_TEST_AREA_PREFIX", mPrefix.c_str(), 1);
    }
    AreaPrefix(const AreaPrefix&) = delete;
    AreaPrefix& operator=(const AreaPrefix&) = delete;
    const std::string& Name() const { return mPrefix; }
    ~AreaPrefix()
    {
        ::unsetenv("HX_TEST_AREA_PREFIX");
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(mPrefix, 0) == 0) {
                ::shm_unlink(("/" + name).c_str());
            }
        }
    }

private:
    std::string mPrefix;
};

// A run over a script in a folder of its own, which is its home (its
// preferences, keychain and lock stay there).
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
        args.insert(args.begin(), {"env", "HOME=" + mDir.path().string(), Program()});
        return args;
    }
    static std::string Program() { return std::filesystem::absolute("client").string(); }

    hx::test::TempDir mDir;
};

// Waits for text in one program's output while the others' outputs are
// read too, so that no program stalls on a full pipe.
inline bool AwaitWhileReading(ClientProcess& process, const std::string& text, std::chrono::milliseconds bound,
                              std::initializer_list<ClientProcess*> others)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (process.ReadUntil(text, std::chrono::milliseconds(50))) {
            return true;
        }
        for (ClientProcess* other : others) {
            other->ReadUntil("\x01", std::chrono::milliseconds(1));
        }
    }
    return process.ReadUntil(text, std::chrono::milliseconds(0));
}

inline bool FileHolds(const std::string& path, const std::string& text)
{
    std::ifstream in(path);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

// Runs with the loopback conference server of the build.
// The conference server's banner line in its output ("conference-server
// listening HOST:PORT session ID ..."), wherever it stands: a port taken
// meanwhile is said before it. Empty without one.
inline std::string ServerBanner(const std::string& output)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("conference-server listening ", 0) == 0 && line.find(" session ") != std::string::npos) {
            return line;
        }
    }
    return std::string();
}
// The session id the banner names; empty without one.
inline std::string SessionIdOfBanner(const std::string& banner)
{
    const size_t at = banner.find(" session ");
    return at == std::string::npos ? std::string() : banner.substr(at + 9, 8);
}

class ServerProgramTest : public ClientProgramTest {
protected:
    // Starts the server writing its definitions to the file, with the
    // further options; mServer, its session id mId and its port mPort once
    // it has started.
    void StartServer(const std::string& definitions, const std::vector<std::string>& options = {})
    {
        // The server picks another free port itself when one is taken
        // between its choice and its listen.
        std::vector<std::string> command = {std::filesystem::absolute("../application/conference_server").string(),
                                            "--definitions", definitions};
        command.insert(command.end(), options.begin(), options.end());
        mServer = std::make_unique<ClientProcess>(command);
        ASSERT_TRUE(mServer->ReadUntil("conference-server relays", std::chrono::seconds(20)))
            << "the conference server did not start";
        const std::string banner = ServerBanner(mServer->Stdout());
        mId = SessionIdOfBanner(banner);
        ASSERT_EQ(mId.size(), 8u) << mServer->Stdout();
        const size_t colon = banner.rfind(':', banner.find(" session "));
        mPort = colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(banner.substr(colon + 1)));
        ASSERT_NE(mPort, 0) << banner;
    }

    std::unique_ptr<ClientProcess> mServer;
    std::string mId;
    uint16_t mPort = 0;
};

}  // namespace program_test
