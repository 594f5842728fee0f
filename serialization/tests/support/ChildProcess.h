#pragma once

// Programs the tests run beside them (proxies with a configuration of the
// test's own): started with their output discarded, ended within a bound.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/TestProcesses.h"

namespace sl::test {

// Runs `binary foreground configOption confPath`; the child's id, or -1
// where it cannot start.
inline pid_t SpawnQuiet(const char* binary, const char* foreground, const char* configOption,
                        const std::string& confPath)
{
    char* const argv[] = {const_cast<char*>(binary), const_cast<char*>(foreground), const_cast<char*>(configOption),
                          const_cast<char*>(confPath.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, binary, &actions, nullptr, argv, environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The signal (SIGTERM unless given), and SIGKILL when the child has not
// gone after 5 s.
inline void EndChild(pid_t pid, int signal = SIGTERM)
{
    platform::test::EndProcess(pid, signal);
}

// This test program again, running only the (disabled) test that filter
// names, with the variables ("NAME=value") added to its environment and the
// descriptor keepFd, if any, left open across the start. Its output is
// discarded.
class SelfProcess {
public:
    SelfProcess(const std::string& filter, const std::vector<std::string>& variables, int keepFd = -1)
    {
        // Everything the child needs is made before the fork: it may only
        // make async-signal-safe calls until it runs the program anew.
        const std::string program = "/proc/self/exe";
        mArguments = {program, "--gtest_filter=" + filter, "--gtest_also_run_disabled_tests", "--gtest_brief=1"};
        for (char** variable = environ; *variable; ++variable) {
            mEnvironment.emplace_back(*variable);
        }
        mEnvironment.insert(mEnvironment.end(), variables.begin(), variables.end());
        std::vector<char*> argv;
        for (std::string& argument : mArguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : mEnvironment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        mPid = ::fork();
        if (mPid == 0) {
            if (keepFd >= 0) {
                ::fcntl(keepFd, F_SETFD, 0);
            }
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~SelfProcess()
    {
        if (mPid > 0) {
            Wait(std::chrono::seconds(5));
        }
    }
    SelfProcess(const SelfProcess&) = delete;
    SelfProcess& operator=(const SelfProcess&) = delete;

    // The child's exit status once it ended within the time; -1 otherwise
    // (it is killed then).
    int Wait(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(mPid, &status, WNOHANG) == mPid) {
                mPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, &status, 0);
        mPid = -1;
        return -1;
    }
    bool Started() const { return mPid > 0; }
    // The child's id while it has not been waited for.
    pid_t Pid() const { return mPid; }

private:
    std::vector<std::string> mArguments;
    std::vector<std::string> mEnvironment;
    pid_t mPid = -1;
};

inline std::string FileText(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace sl::test
