// The simple viewer on an X server of the test's own: its frame against
// ImageMagick's scaling, and xdotool input on the remote input signals.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "opengl/AGL.h"
#include "viewer/ViewerPictures.h"
#include "viewer/ViewerTestSupport.h"
#include "viewer/XvfbServer.h"
#include "viewer/mac_osx/SimpleViewer.h"
#include "threading/ThreadPool.h"

namespace viewer_test {
namespace {

namespace InputEvents = service_layer::InputEvents;

// The remote input in arrival order, from the main thread.
struct RemoteRecord : hx::delegate::comfort::CallBack {
    struct Entry {
        bool key;
        uint32_t modifiers;
        int value;  // wheel delta or key code
        hx::Point point;
    };
    RemoteRecord()
    {
        InputEvents::GetRemoteMouseEvent().connect(this, &RemoteRecord::OnMouse);
        InputEvents::GetRemoteKeyEvent().connect(this, &RemoteRecord::OnKey);
    }
    ~RemoteRecord() { disconnect_all(); }
    void OnMouse(varno::Handle, InputEvents::MODIFIERS modifiers, short delta, hx::Point point)
    {
        entries.push_back(Entry{false, modifiers, delta, point});
    }
    void OnKey(varno::Handle, unsigned short key, InputEvents::MODIFIERS modifiers, bool)
    {
        entries.push_back(Entry{true, modifiers, key, hx::Point()});
    }
    std::vector<Entry> entries;
};

class SimpleViewerXvfbTest : public DisplayViewerTest {
protected:
    void SetUp() override
    {
        DisplayViewerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        mStage.emplace();
        ASSERT_EQ(mStage->Create(), hx::NoError);
    }
    void TearDown() override
    {
        mStage.reset();
        DisplayViewerTest::TearDown();
    }

    std::optional<ModelViewer> mStage;
};

TEST_F(SimpleViewerXvfbTest, ViewerShowsThePatternAsImageMagickScalesIt)
{
    const std::vector<uint32_t> expected = ExpectedHalfScale(*mStage->mBitmap, ::testing::TempDir());
    ASSERT_FALSE(expected.empty()) << "ImageMagick's convert failed";
    size_t differences = 0;
    const bool matched = RunUntil([&] {
        int width = 0;
        int height = 0;
        differences = Differences(sServer->Screenshot(platform::WindowXID(mStage->mViewer->GetWindowRef()), &width, &height),
                                  expected);
        return differences == 0;
    });
    EXPECT_TRUE(matched) << differences << " pixels differ";
}

TEST_F(SimpleViewerXvfbTest, PointerAndKeyArriveProjectedOnTheRemoteSignals)
{
    RemoteRecord remote;
    ASSERT_TRUE(mStage->mViewer->WaitForFrames(10000));
    platform::Rect content{};
    platform::GetWindowBounds(mStage->mViewer->GetWindowRef(), platform::kWindowContentRgn, &content);
    const std::string to = std::to_string(content.left + 100) + " " + std::to_string(content.top + 50);
    ASSERT_EQ(sServer->Run("xdotool mousemove --sync " + to + " click 1 click 4 key a"), 0);
    // Moves first, then press, release, the wheel turn and the key.
    auto Interesting = [&] {
        std::vector<RemoteRecord::Entry> found;
        for (const auto& entry : remote.entries) {
            if (entry.key || entry.modifiers != InputEvents::rfbNone || entry.value != 0) {
                found.push_back(entry);
            }
        }
        return found;
    };
    ASSERT_TRUE(RunUntil([&] { return Interesting().size() >= 5; }));
    const std::vector<RemoteRecord::Entry> found = Interesting();
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].modifiers, static_cast<uint32_t>(InputEvents::rfbButton1MaskDown));
    EXPECT_EQ(found[0].point, hx::Point(200, 100));
    EXPECT_EQ(found[1].modifiers, static_cast<uint32_t>(InputEvents::rfbButton1MaskUp));
    EXPECT_EQ(found[2].value, 60);
    EXPECT_EQ(found[2].point, hx::Point(200, 100));
    EXPECT_TRUE(found[3].key);
    EXPECT_EQ(found[3].value, 0x00);
    EXPECT_EQ(found[3].modifiers, static_cast<uint32_t>(InputEvents::rfbKeyPressed));
    EXPECT_EQ(found[4].modifiers, static_cast<uint32_t>(InputEvents::rfbKeyReleased));
    ASSERT_FALSE(remote.entries.empty());
    EXPECT_EQ(remote.entries.front().point, hx::Point(200, 100)) << "the move";
}

}  // namespace
}  // namespace viewer_test
