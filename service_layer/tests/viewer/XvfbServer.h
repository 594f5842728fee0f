#pragma once

// An X server of the test's own (platform's OwnXvfb with a 24-bit screen)
// and the viewer tests on it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ViewerTestSupport.h"
#include "support/OwnXvfb.h"

namespace viewer_test {

class XvfbServer : public platform::test::OwnXvfb {
public:
    XvfbServer() : OwnXvfb("1600x1200x24") {}

    using OwnXvfb::Screenshot;
    // The X window's picture as the server shows it, 8-bit samples as
    // 0x00RRGGBB; empty when ImageMagick's import fails.
    std::vector<uint32_t> Screenshot(unsigned long window, int* width, int* height) const
    {
        platform::test::Picture picture = Screenshot(std::to_string(window));
        *width = picture.width;
        *height = picture.height;
        return std::move(picture.pixels);
    }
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
