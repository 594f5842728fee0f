// The sharing side from end to end: the full store's manager, made by its
// factory, captures the platform's virtual display through the real
// capturer, and its capture loop sends the one window of the platform's
// window list through the session chain over the in-memory stack pair to a
// painting viewer. The viewer shows the screen as it was before sharing
// began and, after the framebuffer changed, as it is then: exactly where
// the tiles travel with a palette, at 30 dB or better (ImageMagick) where
// they travel as JPEG; over 10 simulated seconds of changes at most 102400
// bytes a second went out, and the last grab's overshoot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BmpContentTestSupport.h"
#include "PictureCompareSupport.h"
#include "ScreenPathPairSupport.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"

namespace service_layer::test {
// Named, not anonymous: the tests' files are compiled in groups, and the
// constants here would meet those of other end-to-end files.
namespace capture_loop_end_to_end {

using hx::Rect;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Text and flat areas left of it (palette tiles), a photo right of it
// (true-colour tiles, sent as JPEG).
constexpr int kPhotoLeft = 384;
constexpr uint32_t kPaper = 0x00F0F0F0;
constexpr uint64_t kBytesPerSecond = 102400;

class CaptureLoopEndToEndTest : public ScreenPathPairTest {
protected:
    CaptureLoopEndToEndTest() : ScreenPathPairTest(kWidth, kHeight) {}

    // What the display showed before sharing began.
    void PaintBeforeSharing() override
    {
        FillFlat(mScreen, Rect(0, 0, kPhotoLeft, kHeight), kPaper);
        FillFlat(mScreen, Rect(16, 16, 112, 64), 0x00204080);
        FillText(mScreen, Rect(16, 96, 368, 464), 0x00101010, 0x00FFFFFF, 3);
        FillPhoto(mScreen, Rect(kPhotoLeft, 0, kWidth, kHeight), 77);
    }

    // Exact in every palette tile, 30 dB or better over the JPEG tiles.
    void ExpectTheViewerShowsTheScreen(const std::string& when)
    {
        const std::unique_ptr<hx::Bitmap> shown = Shown();
        const std::vector<hx::Point> jpeg = JpegTiles();
        const std::set<std::pair<int, int>> isJpeg = [&] {
            std::set<std::pair<int, int>> set;
            for (const hx::Point& tile : jpeg) {
                set.emplace(tile.x, tile.y);
            }
            return set;
        }();
        // Every tile of the photo, and little of the rest.
        EXPECT_GE(jpeg.size(), static_cast<size_t>((kWidth - kPhotoLeft) / 16 * kHeight / 16)) << when;
        EXPECT_LE(jpeg.size(), static_cast<size_t>(kWidth / 16 * kHeight / 16 * 3 / 4)) << when;
        std::string firstDifference;
        for (int y = 0; y < kHeight / 16 && firstDifference.empty(); ++y) {
            for (int x = 0; x < kWidth / 16 && firstDifference.empty(); ++x) {
                if (isJpeg.count({x, y}) == 0) {
                    firstDifference = FirstDifferenceIn(*shown, mScreen, Rect(16 * x, 16 * y, 16 * x + 16, 16 * y + 16));
                }
            }
        }
        EXPECT_EQ(firstDifference, "") << when;
        EXPECT_GE(PsnrOf(*TilesOf(*shown, jpeg), *TilesOf(mScreen, jpeg)), 30.0) << when;
    }

};

TEST_F(CaptureLoopEndToEndTest, TheViewerShowsTheScreenBeforeAndAfterItsChangesWithinTheBudget)
{
    StartSharing();
    RunFor(2000);
    ExpectTheViewerShowsTheScreen("the screen as sharing began");

    // Ten seconds of changes, more than the budget lets through: before
    // every pass a new photo and new text somewhere, now and then a flat
    // block of another colour. The refill of the first pass starts the
    // budget afresh.
    static constexpr uint32_t kBlocks[] = {0x00C03020, 0x0030A050, 0x00806000, 0x00204080};
    const uint64_t before = SentBytes();
    uint32_t seed = 100;
    RunFor(10000, [&](uint64_t at) {
        ++seed;
        const int step = static_cast<int>(at / 50);
        const Rect photo(kPhotoLeft, 0, kWidth, kHeight);
        FillPhoto(mScreen, photo, seed * 7919u, 14);
        Changed(photo);
        const int textLeft = 16 + 16 * ((step * 29) % 19);
        const int textTop = 96 + 16 * ((step * 41) % 21);
        const Rect text(textLeft, textTop, textLeft + 64, textTop + 32);
        FillText(mScreen, text, 0x00101010, 0x00FFFFFF, seed);
        Changed(text);
        if (step % 7 == 0) {
            const Rect strip(16, 16, 176, 64);
            FillFlat(mScreen, strip, kPaper);
            FillFlat(mScreen, Rect(16 + step % 64, 16, 112 + step % 64, 64), kBlocks[(step / 7) % 4]);
            Changed(strip);
        }
    });
    // At most the refills of 102400 bytes a second, and what the last grab
    // took beyond them; and the budget, not the changes, set the pace.
    const uint64_t sent = SentBytes() - before;
    const uint64_t overshoot = static_cast<uint64_t>(std::max(0, -mSender->mSendBudget));
    EXPECT_LE(sent, 10 * kBytesPerSecond + overshoot) << "overshoot " << overshoot;
    EXPECT_GE(sent, 9 * kBytesPerSecond);

    // Once the changes have stopped the rest follows.
    RunFor(3000);
    ExpectTheViewerShowsTheScreen("the changed screen");
}

}  // namespace capture_loop_end_to_end
}  // namespace service_layer::test
