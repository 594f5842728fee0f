// The paint tick's picture of a tree of shape windows against one drawn
// independently: pixman fills the opaque windows back to front under the
// root's clip, a plain loop blends the transparent ones. After the first
// full paint and after incremental repaints of moved and recoloured windows
// the paint bitmap equals the reference pixel for pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "applicationsharing/PaintingTestSupport.h"
#include "applicationsharing/PixmanPicture.h"
#include "time/SteppedLayerTimer.h"
#include "configuration/MapPropertyStore.h"

namespace service_layer::test {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kWindows = 20;

struct OracleWindow {
    hx::Rect box;
    uint32_t fill;
    uint8_t transparency;
};

// The picture of root (filled with rootFill) and windows in z order.
void DrawReference(PixmanPicture& picture, uint32_t rootFill, const std::vector<OracleWindow>& windows)
{
    picture.Fill(picture.Bounds(), rootFill);
    for (const OracleWindow& w : windows) {
        const PixmanRegion area(w.box);
        if (w.transparency == 0) {
            picture.Fill(area, w.fill);
        } else {
            picture.Blend(area, w.fill, w.transparency);
        }
    }
}

class TreePaintOracleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mTimer.Step(1);
        mRoot = MakePaintNode(&mManager, hx::Rect(0, 0, kWidth, kHeight), kRootFill);
        for (int i = 0; i < kWindows; ++i) {
            OracleWindow w{RandomBox(), static_cast<uint32_t>(mRng() & 0x00FFFFFFu),
                           static_cast<uint8_t>(i % 4 == 3 ? 1 + mRng() % 254 : 0)};
            mWindows.push_back(w);
            const PaintNodePtr node = MakePaintNode(&mManager, w.box, w.fill);
            if (w.transparency != 0) {
                SetTransparency(*node, w.transparency);
            }
            AddPaintChild(*mRoot, node);
            mNodes.push_back(node);
        }
        ShowDesktop(mManager, "desk", mRoot);
        mTimer.Step(3);
    }

    hx::Rect RandomBox()
    {
        const int32_t left = static_cast<int32_t>(mRng() % (kWidth + 40)) - 20;
        const int32_t top = static_cast<int32_t>(mRng() % (kHeight + 40)) - 20;
        return hx::Rect(left, top, left + 8 + static_cast<int32_t>(mRng() % 120),
                        top + 8 + static_cast<int32_t>(mRng() % 90));
    }

    // The index of the first pixel that differs, or -1.
    long FirstDifference()
    {
        PixmanPicture expected(kWidth, kHeight);
        DrawReference(expected, kRootFill, mWindows);
        return expected.FirstDifference(*mManager.GetBitmap());
    }

    static constexpr uint32_t kRootFill = 0x00336699u;
    std::mt19937 mRng{2024};
    hx::test::SteppedLayerTimer mTimer;
    hx::configuration::MapPropertyStore mSettings;
    PaintManager mManager{mSettings, sl::SerialDomain::kNoRateLimit};
    PaintNodePtr mRoot;
    std::vector<OracleWindow> mWindows;
    std::vector<PaintNodePtr> mNodes;
};

TEST_F(TreePaintOracleTest, TheFirstPaintEqualsTheReference)
{
    EXPECT_EQ(FirstDifference(), -1);
}

TEST_F(TreePaintOracleTest, IncrementalRepaintsEqualTheReference)
{
    for (int round = 0; round < 25; ++round) {
        {
            hx::threading::BasicLock guard(mManager.GetDomainLock());
            for (int change = 0; change < 3; ++change) {
                const size_t i = mRng() % kWindows;
                if (mRng() % 2) {
                    const hx::Rect box = RandomBox();
                    hx::Point to = box.TopLeft();
                    mNodes[i]->HandleRpcMove(to);
                    mWindows[i].box = mWindows[i].box.Translate(
                        hx::Point(to.x - mWindows[i].box.left, to.y - mWindows[i].box.top));
                } else {
                    unsigned int colour = mRng() & 0x00FFFFFFu;
                    mNodes[i]->HandleRpcSetFillColor(colour);
                    mWindows[i].fill = colour;
                }
            }
        }
        mTimer.Step(3);
        ASSERT_EQ(FirstDifference(), -1) << "round " << round;
    }
}

}  // namespace
}  // namespace service_layer::test
