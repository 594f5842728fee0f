#pragma once

// Processes a test starts beside it: started with their output discarded,
// ended by their id within a bound.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::test {

// Sends the signal and waits for the process; SIGKILL when it has not gone
// after 5 s. Only for processes this test started.
inline void EndProcess(pid_t pid, int signal = SIGTERM)
{
    if (pid <= 0) {
        return;
    }
    ::kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Starts the program with its output discarded and the variables
// ("NAME=value") in its environment; the process id, or -1.
inline pid_t StartQuiet(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // the variables given replace those of the same name
    std::vector<std::string> own = environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& given : environment) {
            replaced = replaced || given.substr(0, given.find('=')) == name;
        }
        if (!replaced) {
            own.push_back(entry);
        }
    }
    std::vector<char*> envp;
    for (const std::string& entry : own) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace platform::test
