// The window context and its textures on Mesa's software renderer: a
// surfaceless EGL context draws into a framebuffer object of the bitmap's
// size, read back through the window context's GL table.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <cstdlib>
#include <vector>

#include "applicationsharing/MesaWindowContext.h"
#include "opengl/WindowContextGL.h"
#include "viewer/GLBitmapTex.h"
#include "viewer/WindowContext.h"
#include "graphic/Bitmap.h"

namespace service_layer {
namespace {

using FloatRect = WindowContext::FloatRect;
using test::MesaWindowContext;

// Counts the tile uploads while it lives.
class UploadCounter {
public:
    UploadCounter() : mReal(GetWindowContextGL().TexSubImage2D)
    {
        sCount = 0;
        sReal = mReal;
        GetWindowContextGL().TexSubImage2D = &Counted;
    }
    ~UploadCounter() { GetWindowContextGL().TexSubImage2D = mReal; }
    UploadCounter(const UploadCounter&) = delete;
    UploadCounter& operator=(const UploadCounter&) = delete;

    int Count() const { return sCount; }

private:
    static void Counted(GLenum a, GLint b, GLint c, GLint d, GLsizei e, GLsizei f, GLenum g, GLenum h, const void* i)
    {
        ++sCount;
        sReal(a, b, c, d, e, f, g, h, i);
    }
    decltype(WindowContextGL::TexSubImage2D) mReal;
    static inline decltype(WindowContextGL::TexSubImage2D) sReal = nullptr;
    static inline int sCount = 0;
};

hx::smart_ptr::Ptr<hx::Bitmap> Picture(int width, int height)
{
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(width, height, false, 0));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bitmap->Pixels()[static_cast<size_t>(y) * width + x] =
                static_cast<uint32_t>((x * 7) & 0xFF) << 16 | static_cast<uint32_t>((y * 5) & 0xFF) << 8 |
                static_cast<uint32_t>((x + y) & 0xFF);
        }
    }
    return bitmap;
}

FloatRect F(float l, float t, float r, float b) { return FloatRect{l, t, r, b}; }

TEST(WindowContextMappingTest, MapsBetweenDocumentAndDisplay)
{
    hx::threading::Lockable lock;
    hx::smart_ptr::Ptr<hx::Bitmap> none;
    MesaWindowContext context(none, &lock);
    struct Case {
        hx::Rect doc;
        hx::Rect display;
        FloatRect client;
        FloatRect document;
    };
    for (const Case& c : {Case{hx::Rect(0, 0, 1024, 768), hx::Rect(0, 0, 512, 384), F(10, 20, 30, 40), F(20, 40, 60, 80)},
                          Case{hx::Rect(0, 0, 100, 100), hx::Rect(50, 50, 150, 150), F(60, 60, 70, 70),
                               F(10, 10, 20, 20)}}) {
        context.SetDoc2DisplayMapping(c.doc, c.display, {1, 2});
        FloatRect out;
        WindowContext::Client2Doc(out, context, c.client);
        EXPECT_EQ(out, c.document);
        WindowContext::Doc2Client(out, context, c.document);
        EXPECT_EQ(out, c.client);
    }
    EXPECT_EQ(context.mMappingPair, std::make_pair(1, 2));
    FloatRect out{1, 1, 1, 1};
    context.SetDoc2DisplayMapping(hx::Rect(), hx::Rect(0, 0, 10, 10), {0, 0});
    WindowContext::Client2Doc(out, context, F(1, 2, 3, 4));
    EXPECT_EQ(out, FloatRect());
    WindowContext::Doc2Client(out, context, F(1, 2, 3, 4));
    EXPECT_EQ(out, FloatRect());
    context.SetDoc2DisplayMapping(hx::Rect(0, 0, 10, 10), hx::Rect(7, 9, 7, 9), {0, 0});
    WindowContext::Client2Doc(out, context, F(1, 2, 3, 4));
    EXPECT_EQ(out, FloatRect());
    WindowContext::Doc2Client(out, context, F(1, 2, 3, 4));
    EXPECT_EQ(out, F(7, 9, 7, 9));
}

TEST(WindowContextMappingTest, SetBitmapRepaintsTheWholeBitmapAfterItsLock)
{
    hx::threading::Lockable lock;
    hx::smart_ptr::Ptr<hx::Bitmap> none;
    MesaWindowContext context(none, &lock);
    context.SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(30, 20, false, 0)));
    context.SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(0, 0, false)));
    ASSERT_EQ(context.mRepaints.size(), 2u);
    EXPECT_TRUE(context.mRepaints[0].Equals(hx::Region(hx::Rect(0, 0, 30, 20))));
    EXPECT_TRUE(context.mRepaints[1].IsEmpty());
    EXPECT_TRUE(context.mTextureOutdated);
}

TEST(GLBitmapTexTest, NextPow2)
{
    for (const auto& [n, p] : std::vector<std::pair<int, int>>{{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {256, 256}, {257, 512}}) {
        EXPECT_EQ(GLBitmapTex::NextPow2(n), p) << n;
    }
}

class WindowContextMesaTest : public ::testing::Test {
protected:
    void Make(int width, int height)
    {
        mBitmap = Picture(width, height);
        mContext = std::make_unique<MesaWindowContext>(mBitmap, &mLock);
        if (!mContext->Ready()) {
            GTEST_SKIP() << "no surfaceless Mesa";
        }
    }

    hx::threading::Lockable mLock;
    hx::smart_ptr::Ptr<hx::Bitmap> mBitmap;
    std::unique_ptr<MesaWindowContext> mContext;
};

TEST_F(WindowContextMesaTest, TheViewShowsTheBitmapsPixels)
{
    Make(300, 200);
    ASSERT_EQ(mContext->InitOpenGlView(), hx::NoError);
    ASSERT_EQ(mContext->UpdateOpenGlContent(hx::Region(mBitmap->Bounds())), hx::NoError);
    const std::vector<uint32_t> shown = mContext->ReadBack(300, 200);
    for (size_t i = 0; i < shown.size(); ++i) {
        ASSERT_EQ(shown[i] & 0x00FFFFFFu, mBitmap->Pixels()[i]) << "pixel " << i;
    }
    mBitmap->FillRect(mBitmap->Bounds(), hx::RGBQUAD(0x00FF0000u));
    ASSERT_EQ(mContext->UpdateOpenGlContent(hx::Region(mBitmap->Bounds())), hx::NoError);
    EXPECT_EQ(mContext->ReadBack(300, 200)[12345] & 0x00FFFFFFu, 0x00FF0000u) << "pure red reads red";
}

TEST_F(WindowContextMesaTest, ABitmapOf1000x700MakesTwelveTilesCutAtTheEdges)
{
    Make(1000, 700);
    ASSERT_EQ(mContext->InitOpenGlView(), hx::NoError);
    ASSERT_TRUE(mContext->mTexture);
    const GLBitmapTex& tex = *mContext->mTexture;
    EXPECT_EQ(tex.Count(), 12);
    EXPECT_EQ(tex.Columns(), 4);
    EXPECT_EQ(tex.Rows(), 3);
    EXPECT_EQ(tex.TileRect(3, 2), hx::Rect(768, 512, 1000, 700));
    UploadCounter uploads;
    ASSERT_EQ(mContext->UpdateOpenGlContent(hx::Region(hx::Rect(990, 690, 1000, 700))), hx::NoError);
    EXPECT_EQ(uploads.Count(), 1) << "only the last tile meets the region";
}

TEST_F(WindowContextMesaTest, ANewBitmapRebuildsTheTexturesOnce)
{
    Make(64, 64);
    ASSERT_EQ(mContext->InitOpenGlView(), hx::NoError);
    mContext->SetBitmap(Picture(600, 64));
    EXPECT_TRUE(mContext->mTextureOutdated);
    ASSERT_EQ(mContext->UpdateOpenGlContent(hx::Region(hx::Rect(0, 0, 1, 1))), hx::NoError);
    EXPECT_FALSE(mContext->mTextureOutdated);
    EXPECT_EQ(mContext->mTexture->Count(), 3);
    UploadCounter uploads;
    ASSERT_EQ(mContext->UpdateOpenGlContent(hx::Region(hx::Rect(0, 0, 1, 1))), hx::NoError);
    EXPECT_EQ(uploads.Count(), 1);
}

TEST_F(WindowContextMesaTest, AContextThatCannotBeMadeCurrentDoesNothing)
{
    Make(64, 64);
    mContext->mRefuse = true;
    EXPECT_EQ(mContext->InitOpenGlView(), hx::sl_GeneralException);
    EXPECT_FALSE(mContext->mTexture);
    EXPECT_EQ(mContext->UpdateOpenGlView(), hx::sl_GeneralException);
    EXPECT_EQ(mContext->UpdateOpenGlContent(hx::Region()), hx::sl_GeneralException);
    EXPECT_EQ(mContext->RefreshOpenGlView(hx::Region()), hx::sl_GeneralException);
}

}  // namespace
}  // namespace service_layer
