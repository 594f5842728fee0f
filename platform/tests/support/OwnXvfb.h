#pragma once

// An X server of the test's own (Xvfb, 24-bit colour; Xvnc where the test
// changes the screen's size), the X programs a test runs on it, and
// pictures of its screen through ImageMagick's import: all started and
// ended by process id, every wait bounded.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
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

class OwnXvfb {
public:
    static constexpr const char* kProgram = "/usr/bin/Xvfb";
    // Xvnc (tigervnc-standalone-server) in Xvfb's place: it offers the
    // RandR sizes that Xvfb refuses. It opens no VNC port.
    static constexpr const char* kXvncProgram = "/usr/bin/Xvnc";
    struct Xvnc {};

    // A server on a free display number (or on number, when given: the
    // same display again after the first one ended).
    explicit OwnXvfb(const std::string& screen = "1600x1200x24", const std::vector<std::string>& extra = {},
                     int number = -1)
        : mScreen(screen), mExtra(extra)
    {
        Start(number);
    }
    // Xvnc with a screen of "WxHxD".
    OwnXvfb(Xvnc, const std::string& screen) : mScreen(screen), mXvnc(true) { Start(-1); }
    ~OwnXvfb()
    {
        Stop();
        Unreserve();
    }
    OwnXvfb(const OwnXvfb&) = delete;
    OwnXvfb& operator=(const OwnXvfb&) = delete;

    // ":N", or empty when the server is not up.
    const std::string& Display() const { return mDisplay; }
    int Number() const { return mNumber; }
    pid_t Pid() const { return mPid; }

    // Ends the server (and every connection to it).
    void Stop(int signal = SIGTERM)
    {
        const bool ran = mPid > 0;
        EndProcess(mPid, signal);
        mPid = -1;
        mDisplay.clear();
        if (ran) {
            Reserve();
        }
    }
    // The server again on the number it had last.
    bool Restart()
    {
        Stop();
        Start(mNumber);
        return !mDisplay.empty();
    }

    // The shell command with DISPLAY set to this server, at most 20 s.
    int Run(const std::string& command) const
    {
        const std::string line = "DISPLAY=" + mDisplay + " timeout 20 sh -c '" + command + "' >/dev/null 2>&1";
        return std::system(line.c_str());
    }
    // The same, its standard output; empty when it failed.
    std::string Output(const std::string& command) const
    {
        const std::string line = "DISPLAY=" + mDisplay + " timeout 20 sh -c '" + command + "' 2>/dev/null";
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

private:
    // The server writes its number once it accepts connections.
    static constexpr int kStartMs = 15000;

    // Until the server starts again, the number is held with a lock file
    // naming this process, which every X server takes as a server of that
    // display: another test's server cannot take it meanwhile.
    std::string LockFile() const { return "/tmp/.X" + std::to_string(mNumber) + "-lock"; }
    void Reserve()
    {
        if (mNumber < 0) {
            return;
        }
        const int fd = ::open(LockFile().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (fd < 0) {
            return;
        }
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
        mReserved = ::write(fd, text, static_cast<size_t>(length)) == length;
        ::close(fd);
        if (!mReserved) {
            ::unlink(LockFile().c_str());
        }
    }
    void Unreserve()
    {
        if (mReserved) {
            ::unlink(LockFile().c_str());
            mReserved = false;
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

    void Start(int number)
    {
        Unreserve();
        int report[2] = {-1, -1};
        const char* program = mXvnc ? kXvncProgram : kProgram;
        if (::access(program, X_OK) != 0 || ::pipe(report) != 0) {
            return;
        }
        std::vector<std::string> arguments{program};
        if (number >= 0) {
            arguments.push_back(":" + std::to_string(number));
        }
        const std::vector<std::string> screen = ScreenArguments();
        arguments.insert(arguments.end(), screen.begin(), screen.end());
        const std::vector<std::string> fixed{"-displayfd", std::to_string(report[1]), "-nolisten", "tcp", "-noreset"};
        arguments.insert(arguments.end(), fixed.begin(), fixed.end());
        arguments.insert(arguments.end(), mExtra.begin(), mExtra.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, report[0]);
        if (::posix_spawn(&mPid, program, &actions, nullptr, argv.data(), environ) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(report[1]);
        std::string digits;
        pollfd wait{report[0], POLLIN, 0};
        char c = 0;
        while (mPid > 0 && ::poll(&wait, 1, kStartMs) == 1 && ::read(report[0], &c, 1) == 1 && c != '\n') {
            digits += c;
        }
        ::close(report[0]);
        if (digits.empty()) {
            EndProcess(mPid);
            mPid = -1;
            return;
        }
        mNumber = std::atoi(digits.c_str());
        mDisplay = ":" + digits;
    }

    std::string mScreen;
    std::vector<std::string> mExtra;
    bool mXvnc = false;
    pid_t mPid = -1;
    int mNumber = -1;
    bool mReserved = false;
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
