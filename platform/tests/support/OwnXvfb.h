#pragma once

// An X server of the test's own (Xvfb, 24-bit colour; Xvnc where the test
// changes the screen's size) on a display number no other server takes
// meanwhile, the X programs a test runs on it, and
// pictures of its screen through ImageMagick's import: all started and
// ended by process id, every wait bounded.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestProcesses.h"

namespace platform::test {

// 8-bit samples as 0x00RRGGBB, rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

// A binary PPM (P6, maxval 255); empty when the file is not one.
inline Picture ReadPpmFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int maxval = 0;
    file >> magic >> width >> height >> maxval;
    file.get();
    if (!file || magic != "P6" || maxval != 255 || width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        return {};
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        return {};
    }
    Picture picture{width, height, {}};
    picture.pixels.reserve(bytes.size() / 3);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        picture.pixels.push_back(uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2]);
    }
    return picture;
}

// What xwininfo and xprop tell of a window: its screen area (corner,
// inside and border), its title (WM_NAME) and process (_NET_WM_PID, 0
// without one).
struct ToolWindow {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string name;
    long pid = 0;
    bool operator==(const ToolWindow&) const = default;
};

class OwnXvfb;
ToolWindow AskTools(const OwnXvfb& server, unsigned long window);

// The display numbers of the tests' own X servers. Xvfb with -displayfd
// takes no lock file: it takes the lowest number whose sockets it can bind.
// So the tests' servers keep to numbers from kFirst on, which a server
// started that way elsewhere reaches only past a thousand servers, and
// hand them out under one lock file that every start and end of a test's
// server holds until its number is bound again: by the new server, or,
// while a server is down for a restart, by a socket of the test's own on
// the server's abstract name. So no other server can take a number between
// a server's end and its restart, nor between the choice and the start.
class XvfbNumbers {
public:
    static constexpr int kFirst = 1000;
    static constexpr int kCount = 1000;
    static constexpr const char* kLockPath = "/tmp/hx-test-xvfb-numbers.lock";
    // Other tests' servers start and end one at a time, each in well under
    // a second on an idle machine: room for a queue of them under load.
    static constexpr auto kLockBound = std::chrono::seconds(120);

    // Held from construction while Held(); released by the destructor.
    class Lock {
    public:
        Lock() : mFd(::open(kLockPath, O_RDONLY | O_CREAT | O_CLOEXEC, 0666))
        {
            const auto deadline = std::chrono::steady_clock::now() + kLockBound;
            while (mFd >= 0 && ::flock(mFd, LOCK_EX | LOCK_NB) != 0) {
                if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
                    std::fprintf(stderr, "OwnXvfb: %s stayed locked\n", kLockPath);
                    ::close(mFd);
                    mFd = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ~Lock()
        {
            if (mFd >= 0) {
                ::close(mFd);
            }
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        bool Held() const { return mFd >= 0; }

    private:
        int mFd;
    };

    // A socket on the abstract name a server of the number listens on,
    // bound but not listening: while it is open no server binds the number,
    // and a client's connection to it is refused at once. -1 when the
    // number is taken.
    static int Hold(int number)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        sockaddr_un address{};
        const socklen_t length = AbstractAddress(number, address);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // The abstract name a server of the number listens on, in address;
    // its length.
    static socklen_t AbstractAddress(int number, sockaddr_un& address)
    {
        const std::string name = SocketPath(number);
        address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    }
    // Under the lock: a free number, held; -1 and the number -1 when none is.
    static int HoldFree(int& number)
    {
        for (int candidate = kFirst; candidate < kFirst + kCount; ++candidate) {
            const int held = Hold(candidate);
            if (held >= 0 && !Answers(candidate)) {
                number = candidate;
                return held;
            }
            if (held >= 0) {
                ::close(held);
            }
        }
        number = -1;
        return -1;
    }

private:
    static std::string SocketPath(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }
    // A server that listens on the socket file alone.
    static bool Answers(int number)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return true;
        }
        const std::string path = SocketPath(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return answered;
    }
};

class OwnXvfb {
public:
    static constexpr const char* kProgram = "/usr/bin/Xvfb";
    // Xvnc (tigervnc-standalone-server) in Xvfb's place: it offers the
    // RandR sizes that Xvfb refuses. It opens no VNC port.
    static constexpr const char* kXvncProgram = "/usr/bin/Xvnc";
    struct Xvnc {};

    // A server on a number of the tests' own (XvfbNumbers); Display() is
    // empty when it did not start.
    explicit OwnXvfb(const std::string& screen = "1600x1200x24", const std::vector<std::string>& extra = {})
        : mScreen(screen), mExtra(extra)
    {
        XvfbNumbers::Lock lock;
        if (lock.Held()) {
            mHold = XvfbNumbers::HoldFree(mNumber);
            Start();
        }
    }
    // Xvnc with a screen of "WxHxD".
    OwnXvfb(Xvnc, const std::string& screen) : mScreen(screen), mXvnc(true)
    {
        XvfbNumbers::Lock lock;
        if (lock.Held()) {
            mHold = XvfbNumbers::HoldFree(mNumber);
            Start();
        }
    }
    // Nobody needs the number afterwards: it goes with the server.
    ~OwnXvfb()
    {
        EndProcess(mPid);
        Release();
    }
    OwnXvfb(const OwnXvfb&) = delete;
    OwnXvfb& operator=(const OwnXvfb&) = delete;

    // ":N", or empty when the server is not up.
    const std::string& Display() const { return mDisplay; }
    int Number() const { return mNumber; }
    pid_t Pid() const { return mPid; }

    // Ends the server (and every connection to it); its number stays held
    // for Restart.
    void Stop(int signal = SIGTERM)
    {
        if (mPid <= 0) {
            return;
        }
        XvfbNumbers::Lock lock;
        EndProcess(mPid, signal);
        mPid = -1;
        mDisplay.clear();
        mHold = XvfbNumbers::Hold(mNumber);
    }
    // The server again on the number it had.
    bool Restart()
    {
        Stop();
        XvfbNumbers::Lock lock;
        if (lock.Held()) {
            Start();
        }
        return !mDisplay.empty();
    }

    // The shell command with DISPLAY set to this server, at most 20 s.
    int Run(const std::string& command) const
    {
        const std::string line = "DISPLAY=" + mDisplay + " timeout 20 sh -c " + Quoted(command) + " >/dev/null 2>&1";
        return std::system(line.c_str());
    }
    // The same, its standard output; empty when it failed.
    std::string Output(const std::string& command) const
    {
        const std::string line = "DISPLAY=" + mDisplay + " timeout 20 sh -c " + Quoted(command) + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            char buffer[4096];
            size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
                out.append(buffer, n);
            }
            if (::pclose(pipe) != 0) {
                out.clear();
            }
        }
        return out;
    }
    // An X client on this server, its output discarded; ended with
    // EndProcess by the test.
    pid_t Spawn(std::vector<std::string> arguments) const
    {
        return StartQuiet(arguments, {"DISPLAY=" + mDisplay});
    }

    // The root window's picture as import reads it; empty on failure.
    Picture Screenshot(const std::string& window = "root") const
    {
        const std::string path =
            TempDir() + "/xvfb_" + std::to_string(::getpid()) + "_" + std::to_string(mNumber) + ".ppm";
        if (Run("import -window " + window + " -depth 8 ppm:" + path) != 0) {
            return {};
        }
        Picture picture = ReadPpmFile(path);
        std::remove(path.c_str());
        return picture;
    }

    static std::string TempDir()
    {
        const char* dir = std::getenv("TMPDIR");
        return dir && dir[0] ? dir : "/tmp";
    }

    // Starts Xvfb (or another X server's program) with the arguments after
    // its name, its output discarded
    // and descriptor 3 open for "-displayfd 3", and waits at most kStartMs
    // for the number it writes there once it accepts connections: its
    // digits, or empty and pid -1 when it did not start.
    static std::string StartReporting(const std::vector<std::string>& arguments, pid_t& pid,
                                      const char* program = kProgram)
    {
        pid = -1;
        int report[2] = {-1, -1};
        if (::access(program, X_OK) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
            return "";
        }
        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, report[1], 3);
        if (::posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(report[1]);
        std::string digits;
        pollfd wait{report[0], POLLIN, 0};
        char c = 0;
        while (pid > 0 && ::poll(&wait, 1, kStartMs) == 1 && ::read(report[0], &c, 1) == 1 && c != '\n') {
            digits += c;
        }
        ::close(report[0]);
        if (digits.empty()) {
            EndProcess(pid);
            pid = -1;
        }
        return digits;
    }

private:
    // The server writes its number once it accepts connections.
    static constexpr int kStartMs = 15000;

    // The text in single quotes for sh, its own single quotes kept.
    static std::string Quoted(const std::string& text)
    {
        std::string quoted = "'";
        for (char c : text) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    }
    void Release()
    {
        if (mHold >= 0) {
            ::close(mHold);
            mHold = -1;
        }
    }

    // Xvnc names the screen's size and depth apart.
    std::vector<std::string> ScreenArguments() const
    {
        if (!mXvnc) {
            return {"-screen", "0", mScreen};
        }
        const size_t depth = mScreen.rfind('x');
        return {"-geometry", mScreen.substr(0, depth), "-depth", mScreen.substr(depth + 1), "-SecurityTypes", "None",
                "-rfbport", "-1"};
    }

    // Under the lock, the number held: the server takes it over.
    void Start()
    {
        if (mHold < 0) {
            return;
        }
        std::vector<std::string> arguments{":" + std::to_string(mNumber), "-displayfd", "3"};
        const std::vector<std::string> screen = ScreenArguments();
        arguments.insert(arguments.end(), screen.begin(), screen.end());
        arguments.insert(arguments.end(), {"-nolisten", "tcp", "-noreset"});
        arguments.insert(arguments.end(), mExtra.begin(), mExtra.end());
        Release();
        const std::string digits = StartReporting(arguments, mPid, mXvnc ? kXvncProgram : kProgram);
        if (digits != std::to_string(mNumber)) {
            EndProcess(mPid);
            mPid = -1;
            mHold = XvfbNumbers::Hold(mNumber);
            return;
        }
        mDisplay = ":" + digits;
    }

    std::string mScreen;
    std::vector<std::string> mExtra;
    bool mXvnc = false;
    pid_t mPid = -1;
    int mNumber = -1;
    // The socket that holds the number while no server of ours has it.
    int mHold = -1;
    std::string mDisplay;
};

// The number after label in a tool's output, -1 without one.
inline long NumberAfter(const std::string& text, const std::string& label)
{
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

inline ToolWindow AskTools(const OwnXvfb& server, unsigned long window)
{
    const std::string id = std::to_string(window);
    const std::string info = server.Output("xwininfo -id " + id);
    const long border = NumberAfter(info, "Border width:");
    ToolWindow facts;
    facts.x = static_cast<int>(NumberAfter(info, "Absolute upper-left X:"));
    facts.y = static_cast<int>(NumberAfter(info, "Absolute upper-left Y:"));
    facts.width = static_cast<int>(NumberAfter(info, "Width:") + 2 * border);
    facts.height = static_cast<int>(NumberAfter(info, "Height:") + 2 * border);
    const std::string name = server.Output("xprop -id " + id + " -notype WM_NAME");
    const size_t open = name.find('"');
    const size_t close = name.rfind('"');
    facts.name = open != std::string::npos && close > open ? name.substr(open + 1, close - open - 1) : "";
    facts.pid = std::max(NumberAfter(server.Output("xprop -id " + id + " -notype _NET_WM_PID"), "="), 0L);
    return facts;
}

// The visible window of exactly that name, waited for (at most 20 s); 0
// without one.
inline unsigned long WindowNamed(const OwnXvfb& server, const std::string& name)
{
    return std::strtoul(server.Output("xdotool search --sync --onlyvisible --name \"^" + name + "$\"").c_str(),
                        nullptr, 10);
}

}  // namespace platform::test
