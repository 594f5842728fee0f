#pragma once

// An X server of the test's own (Xvfb with a 24-bit screen), started on a
// free display number that it reports itself, and ended within a bound.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ViewerPictures.h"
#include "ViewerTestSupport.h"
#include "support/ChildProcess.h"

namespace viewer_test {

class XvfbServer {
public:
    XvfbServer()
    {
        int report[2] = {-1, -1};
        if (::access(kProgram, X_OK) != 0 || ::pipe(report) != 0) {
            return;
        }
        const std::string fd = std::to_string(report[1]);
        char* const argv[] = {const_cast<char*>(kProgram), const_cast<char*>("-displayfd"),
                              const_cast<char*>(fd.c_str()), const_cast<char*>("-screen"),
                              const_cast<char*>("0"), const_cast<char*>("1600x1200x24"),
                              const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),
                              // Each test connects anew: the server must not reset
                              // (and refuse connections meanwhile) when the last
                              // one goes.
                              const_cast<char*>("-noreset"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, report[0]);
        if (::posix_spawn(&mPid, kProgram, &actions, nullptr, argv, environ) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(report[1]);
        if (mPid > 0) {
            mDisplay = ReadDisplay(report[0]);
        }
        ::close(report[0]);
    }
    ~XvfbServer() { sl::test::EndChild(mPid); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty when the server did not come up.
    const std::string& Display() const { return mDisplay; }

    // Runs the shell command with DISPLAY set to this server, bounded.
    int Run(const std::string& command) const
    {
        const std::string line = "DISPLAY=" + mDisplay + " timeout 20 " + command;
        return std::system(line.c_str());
    }

    // The X window's picture as the server shows it, 8-bit samples as
    // 0x00RRGGBB; empty when ImageMagick's import fails.
    std::vector<uint32_t> Screenshot(unsigned long window, int* width, int* height) const
    {
        const std::string path = ::testing::TempDir() + "/viewer_" + std::to_string(::getpid()) + "_screenshot.ppm";
        if (Run("import -window " + std::to_string(window) + " -depth 8 ppm:" + path) != 0) {
            return {};
        }
        std::vector<uint32_t> pixels = ReadPpm(path, width, height);
        std::remove(path.c_str());
        return pixels;
    }

private:
    static constexpr const char* kProgram = "/usr/bin/Xvfb";
    // The server writes its number once it accepts connections.
    static constexpr int kStartMs = 15000;

    static std::string ReadDisplay(int fd)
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
    std::string mDisplay;
};

// Viewer tests on a server of the suite's own; a test is skipped when it
// did not start.
class DisplayViewerTest : public ViewerTest {
protected:
    static void SetUpTestSuite() { sServer = new XvfbServer; }
    static void TearDownTestSuite()
    {
        // No window and no connection outlive the server.
        ResetAll();
        delete sServer;
        sServer = nullptr;
    }

    void SetUp() override
    {
        if (sServer->Display().empty()) {
            GTEST_SKIP() << "Xvfb did not start";
        }
        ViewerTest::SetUp();
        ASSERT_TRUE(platform::WindowsOnDisplay());
    }

    std::string DisplayName() const override { return sServer->Display(); }

    static inline XvfbServer* sServer = nullptr;
};

}  // namespace viewer_test
