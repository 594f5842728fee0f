#pragma once

// An X server of the test's own: Xvfb on a display number that it picks and
// reports itself (-displayfd), ended within a bound. The programs the tests
// run against it (xdotool, xclip, setxkbmap, import) run bounded too.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace platform_test {

class XvfbDisplay {
public:
    // screen: width x height x depth of its one screen.
    explicit XvfbDisplay(const std::string& screen = "1024x768x24")
    {
        int report[2] = {-1, -1};
        if (::access(kProgram, X_OK) != 0 || ::pipe(report) != 0) {
            return;
        }
        const std::string fd = std::to_string(report[1]);
        const char* argv[] = {kProgram, "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                              // the tests connect and go: the server must not reset
                              "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, report[0]);
        if (::posix_spawn(&mPid, kProgram, &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(report[1]);
        if (mPid > 0) {
            mName = ReadName(report[0]);
        }
        ::close(report[0]);
    }
    ~XvfbDisplay() { End(); }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N", or empty when the server did not come up.
    const std::string& Name() const { return mName; }

    // The command's exit status, run by the shell with DISPLAY set to this
    // server and ended after 20 s.
    int Run(const std::string& command) const
    {
        return std::system(("DISPLAY=" + mName + " timeout 20 " + command).c_str());
    }

    // What the command writes on its standard output, run the same way.
    std::string Output(const std::string& command) const
    {
        std::string text;
        if (std::FILE* pipe = ::popen(("DISPLAY=" + mName + " timeout 20 " + command).c_str(), "r")) {
            char buffer[4096];
            size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
                text.append(buffer, got);
            }
            ::pclose(pipe);
        }
        return text;
    }

    // SIGTERM, then SIGKILL when the server has not gone after 5 s.
    void End()
    {
        if (mPid <= 0) {
            return;
        }
        ::kill(mPid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (::waitpid(mPid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(mPid, SIGKILL);
                ::waitpid(mPid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        mPid = -1;
    }

private:
    static constexpr const char* kProgram = "/usr/bin/Xvfb";
    // The server writes its number once it accepts connections.
    static constexpr int kStartMs = 15000;

    static std::string ReadName(int fd)
    {
        std::string number;
        pollfd wait{fd, POLLIN, 0};
        char c = 0;
        while (::poll(&wait, 1, kStartMs) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') {
            number += c;
        }
        return number.empty() ? std::string() : ":" + number;
    }

    pid_t mPid = -1;
    std::string mName;
};

}  // namespace platform_test
