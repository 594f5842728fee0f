// The window context's drawing on Mesa's software renderer, read back from
// the framebuffer: a region draws only the tiles it meets, the stretched
// form scales the whole bitmap onto a larger or smaller rectangle, the
// texture coordinates of cut and uncut tiles as the drawing calls give them;
// the projection the view sets up, and the repaint a new bitmap asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "applicationsharing/MesaWindowContext.h"
#include "opengl/WindowContextGL.h"
#include "viewer/GLBitmapTex.h"
#include "viewer/WindowContext.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"

namespace window_context_draw_test {

using service_layer::GLBitmapTex;
using service_layer::test::MesaWindowContext;

constexpr int kBlock = 20;
// What the framebuffer holds where nothing was drawn: pure blue.
constexpr uint32_t kCleared = 0x000000FFu;

// Flat blocks of kBlock x kBlock pixels, no two neighbours alike, none of
// the cleared colour.
hx::smart_ptr::Ptr<hx::Bitmap> Blocks(int width, int height)
{
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(width, height, false, 0));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t bx = static_cast<uint32_t>(x / kBlock);
            const uint32_t by = static_cast<uint32_t>(y / kBlock);
            bitmap->Pixels()[static_cast<size_t>(y) * width + x] =
                ((bx * 53 + 40) & 0xFF) << 16 | ((by * 97 + 20) & 0xFF) << 8 | (((bx + by) * 29 + 10) & 0x7F);
        }
    }
    return bitmap;
}

// Records the texture coordinates, the projections and counts the quads
// and matrix-mode changes while it lives.
class CallRecorder {
public:
    CallRecorder()
        : mTexCoord(GetWindowContextGL().TexCoord2f),
          mBegin(GetWindowContextGL().Begin),
          mOrtho(GetWindowContextGL().Ortho),
          mMatrixMode(GetWindowContextGL().MatrixMode)
    {
        sCoords.clear();
        sProjections.clear();
        sQuads = 0;
        sMatrixModes = 0;
        sTexCoord = mTexCoord;
        sBegin = mBegin;
        sOrtho = mOrtho;
        sMatrixMode = mMatrixMode;
        Install(&TexCoord, &Begin, &Ortho, &MatrixMode);
    }
    ~CallRecorder() { Install(mTexCoord, mBegin, mOrtho, mMatrixMode); }
    CallRecorder(const CallRecorder&) = delete;
    CallRecorder& operator=(const CallRecorder&) = delete;

    int Quads() const { return sQuads; }
    int MatrixModes() const { return sMatrixModes; }
    const std::vector<std::vector<double>>& Projections() const { return sProjections; }
    float MaxS() const
    {
        float s = 0;
        for (const auto& c : sCoords) {
            s = std::max(s, c.first);
        }
        return s;
    }
    float MaxT() const
    {
        float t = 0;
        for (const auto& c : sCoords) {
            t = std::max(t, c.second);
        }
        return t;
    }
    // The texture coordinates of quad i, in drawing order.
    std::vector<std::pair<float, float>> Quad(int i) const
    {
        return std::vector<std::pair<float, float>>(sCoords.begin() + 4 * i, sCoords.begin() + 4 * i + 4);
    }

private:
    using TexCoordCall = decltype(WindowContextGL::TexCoord2f);
    using BeginCall = decltype(WindowContextGL::Begin);
    using OrthoCall = decltype(WindowContextGL::Ortho);
    using MatrixModeCall = decltype(WindowContextGL::MatrixMode);

    static void Install(TexCoordCall texCoord, BeginCall begin, OrthoCall ortho, MatrixModeCall matrixMode)
    {
        WindowContextGL& gl = GetWindowContextGL();
        gl.TexCoord2f = texCoord;
        gl.Begin = begin;
        gl.Ortho = ortho;
        gl.MatrixMode = matrixMode;
    }
    static void TexCoord(GLfloat s, GLfloat t)
    {
        sCoords.emplace_back(s, t);
        sTexCoord(s, t);
    }
    static void Begin(GLenum mode)
    {
        ++sQuads;
        sBegin(mode);
    }
    static void Ortho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f)
    {
        sProjections.push_back({l, r, b, t, n, f});
        sOrtho(l, r, b, t, n, f);
    }
    static void MatrixMode(GLenum mode)
    {
        ++sMatrixModes;
        sMatrixMode(mode);
    }

    TexCoordCall mTexCoord;
    BeginCall mBegin;
    OrthoCall mOrtho;
    MatrixModeCall mMatrixMode;
    static inline std::vector<std::pair<float, float>> sCoords;
    static inline std::vector<std::vector<double>> sProjections;
    static inline int sQuads = 0;
    static inline int sMatrixModes = 0;
    static inline TexCoordCall sTexCoord = nullptr;
    static inline BeginCall sBegin = nullptr;
    static inline OrthoCall sOrtho = nullptr;
    static inline MatrixModeCall sMatrixMode = nullptr;
};

// A view of width x height on Mesa, its projection in view pixels.
class ViewDrawTest : public ::testing::Test {
protected:
    void View(int width, int height)
    {
        mViewBitmap = Blocks(width, height);
        mContext = std::make_unique<MesaWindowContext>(mViewBitmap, &mLock);
        if (!mContext->Ready()) {
            GTEST_SKIP() << "no surfaceless Mesa";
        }
        ASSERT_EQ(mContext->InitOpenGlView(), hx::NoError);
    }

    // Clears the view to kCleared, ready to draw textures.
    void Clear() const
    {
        const WindowContextGL& gl = GetWindowContextGL();
        gl.ClearColor(0, 0, 1, 0);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        gl.Enable(GL_TEXTURE_2D);
        gl.Color4f(1, 1, 1, 1);
    }

    std::vector<uint32_t> Shown()
    {
        GetWindowContextGL().Finish();
        std::vector<uint32_t> pixels = mContext->ReadBack(mViewBitmap->Width(), mViewBitmap->Height());
        for (uint32_t& p : pixels) {
            p &= 0x00FFFFFFu;
        }
        return pixels;
    }

    hx::threading::Lockable mLock;
    hx::smart_ptr::Ptr<hx::Bitmap> mViewBitmap;
    std::unique_ptr<MesaWindowContext> mContext;
};

TEST_F(ViewDrawTest, ARegionDrawsOnlyTheTilesItMeets)
{
    View(600, 300);
    GLBitmapTex& tex = *mContext->mTexture;
    ASSERT_EQ(tex.Count(), 6);
    Clear();
    hx::Region region(hx::Rect(300, 10, 301, 11));
    region.AddRect(hx::Rect(520, 290, 600, 300));
    CallRecorder recorder;
    tex.Draw(region);
    EXPECT_EQ(recorder.Quads(), 2);
    const std::vector<uint32_t> shown = Shown();
    const hx::Region drawn = hx::Region(tex.TileRect(1, 0)).Union(hx::Region(tex.TileRect(2, 1)));
    int wrong = 0;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 600; ++x) {
            const uint32_t expected =
                drawn.PointInRegion(hx::Point(x, y)) ? mViewBitmap->GetPixel(hx::Point(x, y)).value : kCleared;
            wrong += shown[static_cast<size_t>(y) * 600 + x] != expected ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The stretched form onto a rectangle of the view: where the linear filter
// reads two texels of one block in each direction, the view shows that
// block's colour; outside the rectangle nothing was drawn.
TEST_F(ViewDrawTest, TheStretchedFormScalesTheWholeBitmap)
{
    View(600, 400);
    const hx::smart_ptr::Ptr<hx::Bitmap> source = Blocks(300, 200);
    GLBitmapTex tex(source, 256, 256);
    ASSERT_EQ(tex.Count(), 2);
    struct Case {
        const char* what;
        hx::Rect onto;
    };
    for (const Case& c : {Case{"twice as large", hx::Rect(0, 0, 600, 400)},
                          Case{"half as large, moved", hx::Rect(40, 20, 190, 120)},
                          Case{"wider, not higher", hx::Rect(0, 100, 600, 300)}}) {
        Clear();
        tex.Draw(static_cast<float>(c.onto.left), static_cast<float>(c.onto.top), static_cast<float>(c.onto.right),
                 static_cast<float>(c.onto.bottom), 0);
        const std::vector<uint32_t> shown = Shown();
        const double sx = 300.0 / static_cast<double>(c.onto.Width());
        const double sy = 200.0 / static_cast<double>(c.onto.Height());
        int checked = 0;
        int wrong = 0;
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 600; ++x) {
                const uint32_t got = shown[static_cast<size_t>(y) * 600 + x];
                if (!c.onto.Contains(hx::Point(x, y))) {
                    wrong += got != kCleared ? 1 : 0;
                    continue;
                }
                // The texels the filter mixes at this pixel's centre.
                const double u = (x - c.onto.left + 0.5) * sx - 0.5;
                const double v = (y - c.onto.top + 0.5) * sy - 0.5;
                const int u0 = static_cast<int>(u < 0 ? -1 : u);
                const int v0 = static_cast<int>(v < 0 ? -1 : v);
                if (u0 < 0 || v0 < 0 || u0 + 1 >= 300 || v0 + 1 >= 200 || u0 / kBlock != (u0 + 1) / kBlock ||
                    v0 / kBlock != (v0 + 1) / kBlock) {
                    continue;
                }
                ++checked;
                wrong += got != source->GetPixel(hx::Point(u0, v0)).value ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << c.what;
        EXPECT_GT(checked, c.onto.Width() * c.onto.Height() / 2) << c.what;
    }
}

TEST_F(ViewDrawTest, ExactTilesAreDrawnWithTextureCoordinatesUpToOne)
{
    View(512, 256);
    GLBitmapTex& tex = *mContext->mTexture;
    EXPECT_EQ(tex.Columns(), 2);
    EXPECT_EQ(tex.Rows(), 1);
    EXPECT_EQ(tex.TileRect(1, 0), hx::Rect(256, 0, 512, 256));
    Clear();
    CallRecorder recorder;
    tex.Draw();
    EXPECT_EQ(recorder.Quads(), 2);
    EXPECT_EQ(recorder.MaxS(), 1.0f);
    EXPECT_EQ(recorder.MaxT(), 1.0f);
    const std::vector<uint32_t> shown = Shown();
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), mViewBitmap->Pixels()));
}

TEST_F(ViewDrawTest, CutTilesAreDrawnWithTheirShareOfTheTexture)
{
    View(1000, 700);
    GLBitmapTex& tex = *mContext->mTexture;
    ASSERT_EQ(tex.Count(), 12);
    Clear();
    CallRecorder recorder;
    tex.Draw();
    ASSERT_EQ(recorder.Quads(), 12);
    // Columns outside, rows inside: the last quad is tile (3, 2).
    using Coords = std::vector<std::pair<float, float>>;
    EXPECT_EQ(recorder.Quad(11), (Coords{{0, 0}, {232.0f / 256, 0}, {232.0f / 256, 188.0f / 256}, {0, 188.0f / 256}}));
    EXPECT_EQ(recorder.Quad(2), (Coords{{0, 0}, {1, 0}, {1, 188.0f / 256}, {0, 188.0f / 256}}));
    EXPECT_EQ(recorder.Quad(9), (Coords{{0, 0}, {232.0f / 256, 0}, {232.0f / 256, 1}, {0, 1}}));
    const std::vector<uint32_t> shown = Shown();
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), mViewBitmap->Pixels()));
}

TEST_F(ViewDrawTest, ABitmapWithoutAreaMakesNoTexturesAndDrawsNothing)
{
    View(64, 64);
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{0, 50}, {50, 0}, {0, 0}}) {
        CallRecorder recorder;
        GLBitmapTex tex(hx::smart_ptr::Ptr<hx::Bitmap>(new hx::Bitmap(width, height, false)), 256, 256);
        EXPECT_EQ(tex.Count(), 0) << width << "x" << height;
        EXPECT_EQ(tex.Columns(), 0);
        EXPECT_EQ(tex.Rows(), 0);
        tex.Update();
        tex.Update(hx::Region(hx::Rect(0, 0, 10, 10)));
        tex.Draw();
        tex.Draw(hx::Region(hx::Rect(0, 0, 10, 10)));
        tex.Draw(0, 0, 64, 64, 0);
        EXPECT_EQ(recorder.Quads(), 0) << width << "x" << height;
    }
}

TEST(ViewSetupTest, TheProjectionIsInBitmapPixelsAndABitmapWithoutAreaSetsNone)
{
    struct Case {
        int width;
        int height;
        std::vector<std::vector<double>> projections;
    };
    for (const Case& c : {Case{30, 20, {{0, 30, 20, 0, -1, 1}}}, Case{0, 0, {}}, Case{40, 0, {}}}) {
        hx::threading::Lockable lock;
        hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(c.width, c.height, false));
        MesaWindowContext context(bitmap, &lock);
        if (!context.Ready()) {
            GTEST_SKIP() << "no surfaceless Mesa";
        }
        CallRecorder recorder;
        ASSERT_EQ(context.InitOpenGlView(), hx::NoError);
        EXPECT_EQ(recorder.Projections(), c.projections) << c.width << "x" << c.height;
        EXPECT_EQ(recorder.MatrixModes(), 2);
    }
}

TEST(ViewSetupTest, AContextThatCannotBeMadeCurrentIssuesNoCall)
{
    hx::threading::Lockable lock;
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap = Blocks(64, 64);
    MesaWindowContext context(bitmap, &lock);
    context.mRefuse = true;
    CallRecorder recorder;
    EXPECT_EQ(context.InitOpenGlView(), hx::sl_GeneralException);
    EXPECT_EQ(context.UpdateOpenGlContent(hx::Region(bitmap->Bounds())), hx::sl_GeneralException);
    EXPECT_EQ(recorder.MatrixModes(), 0);
    EXPECT_EQ(recorder.Quads(), 0);
}

// Notes whether the view's lock was held when a repaint came.
class LockWatchingContext : public MesaWindowContext {
public:
    using MesaWindowContext::MesaWindowContext;
    void Repaint(hx::smart_ptr::Ptr<hx::Region> region) override
    {
        mHeld.push_back(mLock->IsHeldByCurrentThread());
        MesaWindowContext::Repaint(region);
    }
    std::vector<bool> mHeld;
};

TEST(ViewSetupTest, ANewBitmapIsRepaintedAfterTheLockIsReleased)
{
    hx::threading::Lockable lock;
    hx::smart_ptr::Ptr<hx::Bitmap> none;
    LockWatchingContext context(none, &lock);
    context.SetBitmap(Blocks(40, 30));
    EXPECT_EQ(context.mHeld, std::vector<bool>{false});
    ASSERT_EQ(context.mRepaints.size(), 1u);
    EXPECT_TRUE(context.mRepaints[0].Equals(hx::Region(hx::Rect(0, 0, 40, 30))));
}

}  // namespace window_context_draw_test
