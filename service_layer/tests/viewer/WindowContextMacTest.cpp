// The Mac window context over a viewer window without a display: the
// window's context draws off-screen and its swapped frames are read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "opengl/AGL.h"
#include "LogCapture.h"
#include "ViewerPictures.h"
#include "ViewerTestSupport.h"
#include "viewer/mac_osx/WindowContext_macosx.h"

namespace viewer_test {
namespace {

using Point2f = hx::Point2<float>;
using service_layer::WindowContext_macosx;

class WindowContextMacTest : public ViewerTest {
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        if (!platform::WindowGLAvailable()) {
            GTEST_SKIP() << "Mesa gives no OpenGL here";
        }
        mWindow = std::make_unique<RecordingWindow>();
        ASSERT_EQ(mWindow->Create("viewer"), hx::NoError);
    }
    void TearDown() override
    {
        mContext.reset();
        mWindow.reset();
        ViewerTest::TearDown();
    }

    void MakeContext(int width, int height)
    {
        mBitmap = width > 0 ? BlockPattern(width, height) : hx::smart_ptr::Ptr<hx::Bitmap>();
        mContext = std::make_unique<WindowContext_macosx>(mBitmap, &mLock);
    }

    std::vector<uint32_t> Frame()
    {
        int width = 0;
        int height = 0;
        return platform::LastWindowFrame(mWindow->GetWindowRef(), &width, &height);
    }

    hx::threading::Lockable mLock;
    hx::smart_ptr::Ptr<hx::Bitmap> mBitmap;
    std::unique_ptr<RecordingWindow> mWindow;
    std::unique_ptr<WindowContext_macosx> mContext;
};

TEST_F(WindowContextMacTest, BitmapFillsTheWindowsWidthOrHeightWithItsAspectKept)
{
    struct Case {
        int bitmapWidth;
        int bitmapHeight;
        int windowWidth;
        int windowHeight;
        float viewWidth;
        float viewHeight;
        float scale;
    };
    for (const Case& c : {Case{1280, 800, 640, 480, 1280, 960, 2.0f}, Case{1024, 768, 640, 480, 1024, 768, 1.6f},
                          Case{800, 600, 1000, 500, 1200, 600, 1.2f}}) {
        MakeContext(c.bitmapWidth, c.bitmapHeight);
        mContext->ConnectView(mWindow.get());
        mContext->OnResize(c.windowWidth, c.windowHeight);
        const WindowContext_macosx::Projection projection = mContext->GetProjection();
        EXPECT_FLOAT_EQ(projection.viewWidth, c.viewWidth) << c.bitmapWidth;
        EXPECT_FLOAT_EQ(projection.viewHeight, c.viewHeight) << c.bitmapWidth;
        EXPECT_FLOAT_EQ(projection.scaleX, c.scale) << c.bitmapWidth;
        EXPECT_FLOAT_EQ(projection.scaleY, c.scale) << c.bitmapWidth;
        EXPECT_EQ(mContext->GetDisplayRect(), hx::Rect(0, 0, c.windowWidth, c.windowHeight));
        EXPECT_EQ(mContext->GetDocRect(), hx::Rect(0, 0, c.bitmapWidth, c.bitmapHeight));
        mContext->DisconnectView();
    }
}

TEST_F(WindowContextMacTest, WindowPointsProjectToBitmapPointsAndBack)
{
    MakeContext(1280, 800);
    mContext->ConnectView(mWindow.get());
    mContext->OnResize(640, 480);
    EXPECT_EQ(mContext->ProjectToLocal(Point2f(100, 50)), Point2f(200, 100));
    for (const Point2f p : {Point2f(0, 0), Point2f(639, 479), Point2f(13.25f, 301.5f)}) {
        const Point2f back = mContext->ProjectToGlobal(mContext->ProjectToLocal(p));
        EXPECT_NEAR(back.x, p.x, 1e-3f);
        EXPECT_NEAR(back.y, p.y, 1e-3f);
    }
}

TEST_F(WindowContextMacTest, WithoutViewOnlyTheRectanglesChange)
{
    MakeContext(1280, 800);
    mContext->OnResize(640, 480);
    EXPECT_EQ(mContext->GetProjection().count, 0u);
    EXPECT_FLOAT_EQ(mContext->GetProjection().scaleX, 1.0f);
    EXPECT_EQ(mContext->ProjectToLocal(Point2f(100, 50)), Point2f(100, 50));
    EXPECT_EQ(mContext->GetDisplayRect(), hx::Rect(0, 0, 640, 480));
    EXPECT_EQ(mContext->GetDocRect(), hx::Rect(0, 0, 1280, 800));
    EXPECT_EQ(mContext->MakeCurrent(), hx::sl_GeneralException);
    mContext->Repaint();
    EXPECT_EQ(platform::WindowFrameCount(mWindow->GetWindowRef()), 0u);
}

TEST_F(WindowContextMacTest, NoAreaKeepsTheLastProjection)
{
    MakeContext(1280, 800);
    mContext->ConnectView(mWindow.get());
    mContext->OnResize(640, 480);
    for (const auto& size : {std::make_pair(0, 480), std::make_pair(640, 0), std::make_pair(0, 0)}) {
        mContext->OnResize(size.first, size.second);
        EXPECT_EQ(mContext->GetProjection().count, 1u);
        EXPECT_FLOAT_EQ(mContext->GetProjection().scaleX, 2.0f);
    }
    mBitmap = new hx::Bitmap(0, 0, false, 0);
    mContext->SetBitmap(mBitmap);
    mContext->OnChangedBitmapDimension();
    EXPECT_EQ(mContext->GetProjection().count, 1u);
    EXPECT_EQ(mContext->GetDocRect(), hx::Rect(0, 0, 0, 0));
}

TEST_F(WindowContextMacTest, DimensionChangeProjectsTheNewBitmapIntoTheSameWindow)
{
    MakeContext(1280, 800);
    mContext->ConnectView(mWindow.get());
    mContext->OnResize(640, 480);
    mContext->SetBitmap(BlockPattern(1024, 768));
    mContext->OnChangedBitmapDimension();
    EXPECT_FLOAT_EQ(mContext->GetProjection().scaleX, 1.6f);
    EXPECT_EQ(mContext->GetDocRect(), hx::Rect(0, 0, 1024, 768));
}

TEST_F(WindowContextMacTest, HalfScaledPatternMatchesImageMagick)
{
    MakeContext(1280, 800);
    mContext->ConnectView(mWindow.get());
    mContext->OnResize(640, 480);
    mContext->Repaint();
    const std::vector<uint32_t> expected = ExpectedHalfScale(*mBitmap, ::testing::TempDir());
    ASSERT_FALSE(expected.empty()) << "ImageMagick's convert failed";
    const std::vector<uint32_t> frame = Frame();
    EXPECT_EQ(Differences(frame, expected), 0u);
    EXPECT_EQ(frame.at(0) & 0xFFFFFF, 0xFF0000u) << "pure red stays red";
    EXPECT_EQ(frame.at(640 * 479) & 0xFFFFFF, 0u) << "the strip below is black";
}

TEST_F(WindowContextMacTest, AnyRegionRedrawsTheWholeBitmap)
{
    MakeContext(640, 480);
    mContext->ConnectView(mWindow.get());
    mContext->OnResize(640, 480);
    mContext->Repaint();
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            mBitmap->Pixels()[static_cast<size_t>(y) * 640 + x] = 0x00FF00;
        }
    }
    hx::smart_ptr::Ptr<hx::Region> corner(new hx::Region());
    corner->Reset(hx::Rect(0, 0, 1, 1));
    mContext->Repaint(corner);
    const std::vector<uint32_t> frame = Frame();
    ASSERT_EQ(frame.size(), 640u * 480u);
    EXPECT_EQ(frame.back() & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(Differences(frame, std::vector<uint32_t>(frame.size(), 0x00FF00)), 0u);
    EXPECT_EQ(platform::WindowFrameCount(mWindow->GetWindowRef()), 2u);
}

TEST_F(WindowContextMacTest, DisconnectDeletesTheTexturesAndStopsRepaints)
{
    MakeContext(640, 480);
    mContext->ConnectView(mWindow.get());
    EXPECT_NE(mContext->mTexture, nullptr);
    EXPECT_EQ(mContext->MakeCurrent(), hx::NoError);
    mContext->DisconnectView();
    EXPECT_EQ(mContext->mTexture, nullptr);
    mContext->Repaint();
    EXPECT_EQ(platform::WindowFrameCount(mWindow->GetWindowRef()), 0u);
    EXPECT_EQ(mContext->MakeCurrent(), hx::sl_GeneralException);
}

TEST_F(WindowContextMacTest, PaintMouseIsNotThereYet)
{
    hx::test::LogCapture log;
    MakeContext(640, 480);
    EXPECT_FALSE(mContext->PaintMouse(varno::Handle(), service_layer::InputEvents::rfbNone, hx::Point(1, 1), 0, true));
    EXPECT_TRUE(log.Contains("WindowContext_macosx::PaintMouse () not implemented yet"));
}

}  // namespace
}  // namespace viewer_test
