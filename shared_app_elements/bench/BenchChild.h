#pragma once

// A program the session benchmark runs: its standard input and output are
// pipes of the benchmark's (standard error goes to a log file), and every
// line it prints is kept with the monotonic time at which it was read. The
// destructor closes its input and, when the program has not ended within a
// bound, kills it: only this child, by its process id.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace session_bench {

inline uint64_t NowMicros()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

class BenchChild {
public:
    struct Line {
        uint64_t us;
        std::string text;
    };

    // unset: environment variables the child does not get; descriptor3:
    // a descriptor of ours the child gets as its descriptor 3.
    BenchChild(const std::string& program, const std::vector<std::string>& arguments, const std::string& errorLog,
               const std::vector<std::string>& unset = {}, int descriptor3 = -1)
    {
        // Close-on-exec, so that no other child holds our ends open.
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            return;
        }
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (descriptor3 >= 0) {
            posix_spawn_file_actions_adddup2(&actions, descriptor3, 3);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> env;
        for (char** entry = environ; *entry; ++entry) {
            bool keep = true;
            for (const std::string& name : unset) {
                keep = keep && std::string(*entry).rfind(name + "=", 0) != 0;
            }
            if (keep) {
                env.push_back(*entry);
            }
        }
        env.push_back(nullptr);
        if (posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        mInput = input[1];
        mOutput = output[0];
        ::fcntl(mOutput, F_SETFL, ::fcntl(mOutput, F_GETFL) | O_NONBLOCK);
        // A child that has gone must not end the benchmark through SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~BenchChild()
    {
        CloseInput();
        if (mPid > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::waitpid(mPid, nullptr, WNOHANG) != mPid) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(mPid, SIGKILL);
                    ::waitpid(mPid, nullptr, 0);
                    break;
                }
                Pump();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (mOutput >= 0) {
            ::close(mOutput);
        }
    }
    BenchChild(const BenchChild&) = delete;
    BenchChild& operator=(const BenchChild&) = delete;

    bool Started() const { return mPid > 0; }
    pid_t Pid() const { return mPid; }
    int OutputFd() const { return mOutput; }

    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (mInput >= 0) {
            (void)!::write(mInput, text.data(), text.size());
        }
    }
    // Asks the child to end (SIGTERM), for a program that does not read its
    // input.
    void Terminate()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
        }
    }
    void CloseInput()
    {
        if (mInput >= 0) {
            ::close(mInput);
            mInput = -1;
        }
    }
    // Takes in what the child printed so far.
    void Pump()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = mOutput >= 0 ? ::read(mOutput, buffer, sizeof(buffer)) : -1;
            if (n <= 0) {
                return;
            }
            const uint64_t now = NowMicros();
            mPartial.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = mPartial.find('\n')) != std::string::npos;) {
                mLines.push_back(Line{now, mPartial.substr(0, end)});
                mPartial.erase(0, end + 1);
            }
        }
    }
    const std::vector<Line>& Lines() const { return mLines; }
    size_t Count() const { return mLines.size(); }

private:
    pid_t mPid = -1;
    int mInput = -1;
    int mOutput = -1;
    std::string mPartial;
    std::vector<Line> mLines;
};

// Waits until child has printed, at index from or later, a line that
// matches, reading every child of all meanwhile so that none blocks on a
// full pipe; false when bound passed first.
inline bool AwaitMatch(const std::vector<BenchChild*>& all, BenchChild& child, size_t from,
                       const std::function<bool(const std::string&)>& matches, std::chrono::milliseconds bound,
                       BenchChild::Line* found = nullptr, size_t* index = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    size_t next = from;
    for (;;) {
        for (BenchChild* each : all) {
            each->Pump();
        }
        for (; next < child.Count(); ++next) {
            if (matches(child.Lines()[next].text)) {
                if (found) {
                    *found = child.Lines()[next];
                }
                if (index) {
                    *index = next;
                }
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        std::vector<pollfd> fds;
        for (BenchChild* each : all) {
            if (each->OutputFd() >= 0) {
                fds.push_back(pollfd{each->OutputFd(), POLLIN, 0});
            }
        }
        ::poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(left.count(), 100)));
    }
}

// The same for a line that starts with head.
inline bool AwaitLine(const std::vector<BenchChild*>& all, BenchChild& child, size_t from, const std::string& head,
                      std::chrono::milliseconds bound, BenchChild::Line* found = nullptr, size_t* index = nullptr)
{
    return AwaitMatch(
        all, child, from, [&head](const std::string& text) { return text.rfind(head, 0) == 0; }, bound, found, index);
}

}  // namespace session_bench
