// The paint tick's picture of a tree of shape windows against one drawn
// independently: pixman fills the opaque windows back to front under the
// root's clip, a plain loop blends the transparent ones. After the first
// full paint and after incremental repaints of moved and recoloured windows
// the paint bitmap equals the reference pixel for pixel.
#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdint>
#include <random>
#include <vector>

#include "PaintingTestSupport.h"
#include "SteppedLayerTimer.h"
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
std::vector<uint32_t> ReferencePicture(uint32_t rootFill, const std::vector<OracleWindow>& windows)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0);
    pixman_image_t* image = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, pixels.data(), kWidth * 4);
    auto fill = [image](const hx::Rect& r, uint32_t colour) {
        const pixman_color_t c = {static_cast<uint16_t>(((colour >> 16) & 0xFF) * 0x101),
                                  static_cast<uint16_t>(((colour >> 8) & 0xFF) * 0x101),
                                  static_cast<uint16_t>((colour & 0xFF) * 0x101), 0xFFFF};
        const pixman_box32_t box = {r.left, r.top, r.right, r.bottom};
        pixman_image_fill_boxes(PIXMAN_OP_SRC, image, &c, 1, &box);
    };
    fill(hx::Rect(0, 0, kWidth, kHeight), rootFill);
    for (const OracleWindow& w : windows) {
        const hx::Rect r = w.box.Intersection(hx::Rect(0, 0, kWidth, kHeight));
        if (r.IsEmpty()) {
            continue;
        }
        if (w.transparency == 0) {
            fill(r, w.fill);
            continue;
        }
        for (int y = r.top; y < r.bottom; ++y) {
            for (int x = r.left; x < r.right; ++x) {
                uint32_t& d = pixels[static_cast<size_t>(y) * kWidth + x];
                uint32_t mixed = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    const uint32_t s = (w.fill >> shift) & 0xFF;
                    const uint32_t b = (d >> shift) & 0xFF;
                    mixed |= ((s * w.transparency + b * (255u - w.transparency)) >> 8) << shift;
                }
                d = mixed;
            }
        }
    }
    pixman_image_unref(image);
    // x8r8g8b8: the top byte means nothing; the paint bitmap keeps it 0.
    for (uint32_t& p : pixels) {
        p &= 0x00FFFFFFu;
    }
    return pixels;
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
        const std::vector<uint32_t> expected = ReferencePicture(kRootFill, mWindows);
        const hx::smart_ptr::Ptr<hx::Bitmap> bitmap = mManager.GetBitmap();
        if (bitmap->Width() != kWidth || bitmap->Height() != kHeight) {
            return 0;
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            if (bitmap->Pixels()[i] != expected[i]) {
                return static_cast<long>(i);
            }
        }
        return -1;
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
