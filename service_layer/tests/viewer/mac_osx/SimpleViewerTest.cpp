// The simple viewer over the window stand-ins without a display: the test's
// thread is the main thread, frames are drawn on the thread pool.
#include "viewer/mac_osx/SimpleViewer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "opengl/AGL.h"
#include "LogCapture.h"
#include "viewer/ViewerPictures.h"
#include "viewer/ViewerTestSupport.h"
#include "threading/ThreadPool.h"

namespace viewer_test {
namespace {

namespace InputEvents = service_layer::InputEvents;

// What reaches the process-wide remote input signals.
struct RemoteInput : hx::delegate::comfort::CallBack {
    struct Mouse {
        uint32_t modifiers;
        short delta;
        hx::Point point;
    };
    struct Key {
        unsigned short key;
        uint32_t modifiers;
    };
    RemoteInput()
    {
        InputEvents::GetRemoteMouseEvent().connect(this, &RemoteInput::OnMouse);
        InputEvents::GetRemoteKeyEvent().connect(this, &RemoteInput::OnKey);
    }
    ~RemoteInput() { disconnect_all(); }
    void OnMouse(varno::Handle user, InputEvents::MODIFIERS modifiers, short delta, hx::Point point)
    {
        EXPECT_EQ(user, varno::Handle());
        mice.push_back(Mouse{modifiers, delta, point});
    }
    void OnKey(varno::Handle user, unsigned short key, InputEvents::MODIFIERS modifiers, bool flag)
    {
        EXPECT_EQ(user, varno::Handle());
        EXPECT_TRUE(flag);
        keys.push_back(Key{key, modifiers});
    }
    std::vector<Mouse> mice;
    std::vector<Key> keys;
};

class SimpleViewerTest : public ViewerTest {
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        mStage.emplace();
    }
    void TearDown() override
    {
        mStage.reset();
        ViewerTest::TearDown();
    }

    bool GLAvailable() const { return platform::WindowGLAvailable(); }
    hx::ErrorID Create(bool isChild = false) { return mStage->Create(isChild); }
    service_layer::WindowContext_macosx& Context() { return mStage->Context(); }

    std::optional<ModelViewer> mStage;
};

TEST_F(SimpleViewerTest, UncreatedViewerIgnoresInputAndTitles)
{
    RemoteInput remote;
    EXPECT_FALSE(mStage->mViewer->OnMouseMoved(hx::Point(1, 1)));
    EXPECT_FALSE(mStage->mViewer->OnMouseWheel(1, 1, hx::Point(1, 1)));
    EXPECT_FALSE(mStage->mViewer->OnMouseButtonChange(hx::Point(1, 1), InputEvents::rfbButton1MaskDown));
    EXPECT_FALSE(mStage->mViewer->OnDrawContent());
    mStage->mViewer->SetWindowText("title");
    EXPECT_EQ(mStage->mViewer->CloseAndDelete(), 0);
    EXPECT_TRUE(remote.mice.empty());
    EXPECT_EQ(platform::LiveWindows(), 0u);
}

TEST_F(SimpleViewerTest, CreateOnTheMainThreadRunsAtOnce)
{
    if (!GLAvailable()) {
        GTEST_SKIP() << "Mesa gives no OpenGL here";
    }
    ASSERT_EQ(Create(), hx::NoError);
    EXPECT_TRUE(mStage->mViewer->IsActive());
    EXPECT_TRUE(platform::WindowVisible(mStage->mViewer->GetWindowRef()));
    EXPECT_EQ(platform::WindowTitle(mStage->mViewer->GetWindowRef()), "Partner");
    mStage->mViewer->SetWindowText("Other");
    EXPECT_EQ(platform::WindowTitle(mStage->mViewer->GetWindowRef()), "Other");
    EXPECT_EQ(mStage->mViewer->CloseAndDelete(), 0);
    EXPECT_FALSE(mStage->mViewer->IsActive());
    EXPECT_EQ(platform::LiveWindows(), 0u);
    EXPECT_EQ(Context().mTexture, nullptr);
}

TEST_F(SimpleViewerTest, FailingWindowCreationIsReturnedAndLeavesTheViewerInactive)
{
    platform::SetCreateNewWindowFails(-108);
    EXPECT_EQ(Create(), hx::dl_GeneralGuiError);
    EXPECT_FALSE(mStage->mViewer->IsActive());
    EXPECT_FALSE(mStage->mViewer->OnMouseMoved(hx::Point(1, 1)));
}

TEST_F(SimpleViewerTest, ChildWindowsAndPushUrlsAreLogged)
{
    hx::test::LogCapture log;
    platform::SetCreateNewWindowFails(-108);
    Create(true);
    EXPECT_TRUE(log.Contains("isChild gets ignored, still!"));
    mStage->mViewer->ShowPushUrl("http://example.invalid/");
    EXPECT_TRUE(log.Contains("No support for SimpleViewer::ShowPushUrl"));
}

TEST_F(SimpleViewerTest, FirstFrameSetsTheViewportAndResizesProjectAgain)
{
    if (!GLAvailable()) {
        GTEST_SKIP() << "Mesa gives no OpenGL here";
    }
    ASSERT_EQ(Create(), hx::NoError);
    ASSERT_TRUE(mStage->mViewer->WaitForFrames(10000));
    EXPECT_EQ(Context().GetDisplayRect(), hx::Rect(0, 0, 640, 480));
    EXPECT_EQ(Context().GetProjection().count, 1u);
    EXPECT_GE(platform::WindowFrameCount(mStage->mViewer->GetWindowRef()), 1u);

    mStage->mViewer->OnDrawContent();
    ASSERT_TRUE(mStage->mViewer->WaitForFrames(10000));
    EXPECT_EQ(Context().GetProjection().count, 1u) << "an unchanged size leaves the projection";

    for (const auto& size : {std::make_pair(641, 480), std::make_pair(641, 479)}) {
        mStage->mViewer->Resize(size.first, size.second);
        EXPECT_FALSE(mStage->mViewer->OnResize());
        ASSERT_TRUE(mStage->mViewer->WaitForFrames(10000));
        EXPECT_EQ(Context().GetDisplayRect(), hx::Rect(0, 0, size.first, size.second));
    }
    EXPECT_EQ(Context().GetProjection().count, 3u);
}

TEST_F(SimpleViewerTest, InputIsProjectedAndForwarded)
{
    if (!GLAvailable()) {
        GTEST_SKIP() << "Mesa gives no OpenGL here";
    }
    RemoteInput remote;
    ASSERT_EQ(Create(), hx::NoError);
    ASSERT_TRUE(mStage->mViewer->WaitForFrames(10000));
    EXPECT_TRUE(mStage->mViewer->OnMouseMoved(hx::Point(100, 50)));
    EXPECT_TRUE(mStage->mViewer->OnMouseDrag(hx::Point(100, 50)));
    EXPECT_FALSE(mStage->mViewer->OnMouseButtonChange(hx::Point(100, 50), InputEvents::rfbButton1MaskDown));
    struct Wheel {
        int32_t delta;
        short sent;
    };
    for (const Wheel& w : {Wheel{1, 60}, Wheel{-2, -120}, Wheel{547, 32767}, Wheel{-600, -32768}}) {
        EXPECT_TRUE(mStage->mViewer->OnMouseWheel(1, w.delta, hx::Point(100, 50)));
    }
    ASSERT_EQ(remote.mice.size(), 7u);
    for (const auto& mouse : remote.mice) {
        EXPECT_EQ(mouse.point, hx::Point(200, 100));
    }
    EXPECT_EQ(remote.mice[0].modifiers, InputEvents::rfbNone);
    EXPECT_EQ(remote.mice[2].modifiers, InputEvents::rfbButton1MaskDown);
    EXPECT_EQ(remote.mice[3].delta, 60);
    EXPECT_EQ(remote.mice[4].delta, -120);
    EXPECT_EQ(remote.mice[5].delta, 32767);
    EXPECT_EQ(remote.mice[6].delta, -32768);
}

TEST_F(SimpleViewerTest, KeysCarryPressAndReleaseAndARepeatIsBoth)
{
    RemoteInput remote;
    EXPECT_TRUE(mStage->mViewer->OnKeyDown(0x00, 0x200));
    EXPECT_TRUE(mStage->mViewer->OnKeyRepeat(0x00, 0x200));
    EXPECT_TRUE(mStage->mViewer->OnKeyUp(0x10000 + 0x24, 0));
    ASSERT_EQ(remote.keys.size(), 4u);
    EXPECT_EQ(remote.keys[0].modifiers, 0x200u | InputEvents::rfbKeyPressed);
    EXPECT_EQ(remote.keys[1].modifiers, 0x200u | InputEvents::rfbKeyReleased);
    EXPECT_EQ(remote.keys[2].modifiers, 0x200u | InputEvents::rfbKeyPressed);
    EXPECT_EQ(remote.keys[3].key, 0x24) << "cut to 16 bits";
    EXPECT_EQ(remote.keys[3].modifiers, static_cast<uint32_t>(InputEvents::rfbKeyReleased));
}

TEST_F(SimpleViewerTest, CloseBoxKeepsTheWindow)
{
    if (!GLAvailable()) {
        GTEST_SKIP() << "Mesa gives no OpenGL here";
    }
    ASSERT_EQ(Create(), hx::NoError);
    platform::PostWindowEvent(mStage->mViewer->GetWindowRef(), platform::kEventWindowClose);
    RunEvents();
    EXPECT_TRUE(mStage->mViewer->IsActive());
    EXPECT_EQ(platform::LiveWindows(), 1u);
}

TEST_F(SimpleViewerTest, ShapesSetTheirCursorsOnlyWithTheFocus)
{
    if (!GLAvailable()) {
        GTEST_SKIP() << "Mesa gives no OpenGL here";
    }
    ASSERT_EQ(Create(), hx::NoError);
    struct Case {
        int shape;
        platform::ThemeCursor cursor;
    };
    for (const Case& c : {Case{InputEvents::SIZE, 8}, Case{InputEvents::SIZEALL, 8}, Case{InputEvents::IBEAM, 4},
                          Case{InputEvents::CROSS, 5}, Case{InputEvents::UPARROW, 19}, Case{InputEvents::HAND, 0},
                          Case{InputEvents::NONE, 0}, Case{99, 0}}) {
        platform::SetThemeCursor(77);
        mStage->mViewer->HandleMouseShapeSuggestions(static_cast<InputEvents::MOUSE_SHAPE_NAME>(c.shape));
        EXPECT_EQ(platform::CurrentThemeCursor(), c.cursor) << c.shape;
    }
    platform::WindowRef other = nullptr;
    const platform::Rect content{0, 0, 10, 10};
    ASSERT_EQ(platform::CreateNewWindow(platform::kDocumentWindowClass, 0, &content, &other), platform::noErr);
    platform::SelectWindow(other);
    platform::SetThemeCursor(77);
    hx::test::LogCapture log;
    ::testing::internal::CaptureStdout();
    mStage->mViewer->HandleMouseShapeSuggestions(InputEvents::IBEAM);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(log.count(), 1);
    EXPECT_TRUE(log.Contains("Window doesn't have a focus\n")) << log.last();
    EXPECT_EQ(platform::CurrentThemeCursor(), 77u);
}

}  // namespace
}  // namespace viewer_test
