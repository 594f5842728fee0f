#pragma once

// An X server of the test's own (Xvfb with a 24-bit screen), started on a
// free display number that it reports itself, and ended within a bound.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ViewerPictures.h"
#include "ViewerTestSupport.h"
#include "XvfbDisplay.h"

namespace viewer_test {

class XvfbServer {
public:
    XvfbServer() : mServer("1600x1200x24") {}

    // ":N", or empty when the server did not come up.
    const std::string& Display() const { return mServer.Name(); }

    // Runs the shell command with DISPLAY set to this server, bounded.
    int Run(const std::string& command) const { return mServer.Run(command); }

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
    platform_test::XvfbDisplay mServer;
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
