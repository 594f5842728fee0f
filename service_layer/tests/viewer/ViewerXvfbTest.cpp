// Viewer windows on an X server of the test's own: what the window shows
// against ImageMagick's scaling, and input made with xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "opengl/AGL.h"
#include "ViewerPictures.h"
#include "ViewerTestSupport.h"
#include "XvfbServer.h"
#include "viewer/mac_osx/WindowContext_macosx.h"

namespace viewer_test {
namespace {

using namespace std::chrono_literals;

class ViewerXvfbTest : public DisplayViewerTest {
protected:
    void SetUp() override
    {
        DisplayViewerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        mWindow = std::make_unique<RecordingWindow>();
        ASSERT_EQ(mWindow->Create("Partner"), hx::NoError);
        mWindow->Show();
    }
    void TearDown() override
    {
        mContext.reset();
        mWindow.reset();
        DisplayViewerTest::TearDown();
    }

    std::vector<uint32_t> Screenshot(int* width, int* height)
    {
        return sServer->Screenshot(platform::WindowXID(mWindow->GetWindowRef()), width, height);
    }

    std::unique_ptr<RecordingWindow> mWindow;
    hx::threading::Lockable mLock;
    hx::smart_ptr::Ptr<hx::Bitmap> mBitmap;
    std::unique_ptr<service_layer::WindowContext_macosx> mContext;
};

TEST_F(ViewerXvfbTest, WindowShowsThePatternAsImageMagickScalesIt)
{
    mBitmap = BlockPattern(1280, 800);
    mContext = std::make_unique<service_layer::WindowContext_macosx>(mBitmap, &mLock);
    mContext->ConnectView(mWindow.get());
    mContext->OnResize(640, 480);
    mContext->Repaint();
    const std::vector<uint32_t> expected = ExpectedHalfScale(*mBitmap, ::testing::TempDir());
    ASSERT_FALSE(expected.empty()) << "ImageMagick's convert failed";
    // The server shows the frame once the window is mapped.
    size_t differences = 0;
    std::vector<uint32_t> shown;
    const bool matched = RunUntil([&] {
        int width = 0;
        int height = 0;
        shown = Screenshot(&width, &height);
        differences = Differences(shown, expected);
        return differences == 0;
    });
    EXPECT_TRUE(matched) << differences << " pixels differ";
    ASSERT_EQ(shown.size(), 640u * 480u);
    EXPECT_EQ(shown[0], 0xFF0000u) << "pure red stays red";
}

TEST_F(ViewerXvfbTest, PointerAndKeysReachTheHandlers)
{
    // Mapped and focused before the input starts.
    ASSERT_TRUE(RunUntil([&] { return !mWindow->mCalls.empty(); })) << "no draw request";
    mWindow->mCalls.clear();
    platform::Rect content{};
    platform::GetWindowBounds(mWindow->GetWindowRef(), platform::kWindowContentRgn, &content);
    const std::string to = std::to_string(content.left + 100) + " " + std::to_string(content.top + 50);
    ASSERT_EQ(sServer->Run("xdotool mousemove --sync " + to + " click 1 click 3 click 2 click 4 click 5 key a"), 0);
    struct Expected {
        const char* handler;
        int value;
    };
    const std::vector<Expected> expected = {{"button", 0x10}, {"button", 0x1}, {"button", 0x40}, {"button", 0x4},
                                            {"button", 0x20}, {"button", 0x2}, {"wheel", 1},     {"wheel", -1},
                                            {"keydown", 0x00}, {"keyup", 0x00}};
    std::vector<RecordingWindow::Call> seen;
    RunUntil([&] {
        seen.clear();
        for (const auto& call : mWindow->mCalls) {
            if (call.handler != "moved" && call.handler != "draw" && call.handler != "resize") {
                seen.push_back(call);
            }
        }
        return seen.size() >= expected.size();
    });
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].handler, expected[i].handler) << i;
        EXPECT_EQ(seen[i].value, expected[i].value) << i;
        if (seen[i].handler != "keydown" && seen[i].handler != "keyup") {
            EXPECT_EQ(seen[i].point, hx::Point(100, 50)) << i;
        }
    }
    EXPECT_EQ(seen[6].extra, 1u) << "the vertical wheel axis";
    bool moved = false;
    for (const auto& call : mWindow->mCalls) {
        moved |= call.handler == "moved" && call.point == hx::Point(100, 50);
    }
    EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace viewer_test
