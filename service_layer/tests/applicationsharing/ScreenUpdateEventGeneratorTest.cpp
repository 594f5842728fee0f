#include "applicationsharing/ScreenUpdateEventGenerator.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture/CaptureTestSupport.h"
#include "capture/GrabTestSupport.h"

namespace {

using hx::Point;
using hx::Rect;
using service_layer::ScreenGrabberCache;
using service_layer::ScreenUpdateEventGenerator;

// Everything the generator's two events delivered while it lives.
struct GeneratorRecorder : hx::delegate::comfort::CallBack {
    explicit GeneratorRecorder(ScreenUpdateEventGenerator& generator)
    {
        generator.GetScreenUpdateEvent().connect(this, &GeneratorRecorder::OnUpdate);
        generator.GetDesktopChangedEvent().connect(this, &GeneratorRecorder::OnDesktop);
    }
    ~GeneratorRecorder() { disconnect_all(); }
    void OnUpdate(const hx::Region& region) { updates.push_back(region); }
    void OnDesktop(const std::string& name) { desktops.push_back(name); }

    std::vector<hx::Region> updates;
    std::vector<std::string> desktops;
};

// A 96 x 80 main display (three rows of 32-pixel tiles, the last one half
// on the screen) and a cache over it on an injected clock.
class ScreenUpdateEventGeneratorTest : public capture_test::CaptureTest {
protected:
    static constexpr int kWidth = 96;
    static constexpr int kHeight = 80;

    void SetUp() override
    {
        CaptureTest::SetUp();
        capture_test::gTestNow = 100;
        ASSERT_TRUE(platform::SetDisplays({{1, CGRectMake(0, 0, kWidth, kHeight)}}));
        capture_test::FillRandom(1, kWidth, kHeight, 106);
        mCache = std::make_unique<ScreenGrabberCache>();
        mCache->SetClock(&capture_test::TestNow);
        mCache->Init();
    }

    // Every tile current and nothing pending.
    void Settle()
    {
        hx::Bitmap bitmap(kWidth, kHeight, false);
        hx::Region changed;
        mCache->Grab(hx::Region(Rect(0, 0, kWidth, kHeight)), changed, Point(0, 0), bitmap, 0);
        hx::threading::BasicLock<> lock(*mCache);
        mCache->FlushUnevented();
    }

    // The screen lines that the copy holds as they are on the screen now.
    std::set<int> CurrentLines()
    {
        const std::vector<uint32_t> screen = capture_test::DisplayPixels(1, kWidth, kHeight);
        hx::threading::BasicLock<> lock(*mCache);
        const hx::Bitmap& copy = *mCache->GetCopy();
        std::set<int> lines;
        for (int y = 0; y < kHeight; ++y) {
            bool same = true;
            for (int x = 0; x < kWidth && same; ++x) {
                same = copy.Pixels()[y * copy.Width() + x] == (screen[static_cast<size_t>(y * kWidth + x)] & 0x00FFFFFFu);
            }
            if (same) {
                lines.insert(y);
            }
        }
        return lines;
    }

    std::string Statistics()
    {
        std::ostringstream text;
        text << *mCache;
        return text.str();
    }

    std::unique_ptr<ScreenGrabberCache> mCache;
};

TEST_F(ScreenUpdateEventGeneratorTest, FirstUpdateEventComesWithTheSecondRefreshAndCarriesTheWholeScreen)
{
    ScreenUpdateEventGenerator generator(mCache.get());
    GeneratorRecorder recorder(generator);
    generator.Start();
    generator.Refresh();
    EXPECT_TRUE(recorder.updates.empty());
    generator.Refresh();
    ASSERT_EQ(recorder.updates.size(), 1u);
    EXPECT_TRUE(recorder.updates[0].Equals(hx::Region(Rect(0, 0, 96, 96))));
    hx::threading::BasicLock<> lock(*mCache);
    EXPECT_TRUE(mCache->GetPendingTiles().empty());
    EXPECT_FALSE(mCache->GetTile(0, 0).mPending);
}

TEST_F(ScreenUpdateEventGeneratorTest, ScannedLinesAlternateBetweenTheTileHalvesOverACycleOf33)
{
    Settle();
    capture_test::FillRandom(1, kWidth, kHeight, 2);
    ASSERT_TRUE(CurrentLines().empty());
    ScreenUpdateEventGenerator generator(mCache.get());
    generator.Start();
    const int offsets[] = {16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23, 8, 24,
                           9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31, 16, 0};
    std::set<int> expected;
    for (size_t refresh = 0; refresh < std::size(offsets); ++refresh) {
        SCOPED_TRACE(refresh + 1);
        generator.Refresh();
        for (int row = 0; row < 3; ++row) {
            if (row * 32 + offsets[refresh] < kHeight) {
                expected.insert(row * 32 + offsets[refresh]);
            }
        }
        ASSERT_EQ(CurrentLines(), expected);
    }
    EXPECT_EQ(expected.size(), static_cast<size_t>(kHeight)) << "every line once per cycle";
}

TEST_F(ScreenUpdateEventGeneratorTest, EveryWrapRaisesCheckedTimesToThePreviousWrap)
{
    Settle();
    ScreenUpdateEventGenerator generator(mCache.get());
    generator.Start();
    for (int refresh = 1; refresh <= 66; ++refresh) {
        capture_test::gTestNow = 1000u * static_cast<uint64_t>(refresh);
        generator.Refresh();
        if (refresh == 33) {
            hx::threading::BasicLock<> lock(*mCache);
            EXPECT_EQ(mCache->GetTile(0, 0).mCheckedTime, 100u) << "the first wrap tunes to 0";
        }
    }
    hx::threading::BasicLock<> lock(*mCache);
    EXPECT_EQ(mCache->GetTile(0, 0).mCheckedTime, 33000u);
    EXPECT_EQ(mCache->GetTile(2, 2).mCheckedTime, 33000u);
}

TEST_F(ScreenUpdateEventGeneratorTest, UpdateEventsComeEverySecondRefreshOnlyWithPendingTiles)
{
    Settle();
    ScreenUpdateEventGenerator generator(mCache.get());
    GeneratorRecorder recorder(generator);
    generator.Start();
    generator.Refresh();
    generator.Refresh();
    EXPECT_TRUE(recorder.updates.empty()) << "nothing pending";

    mCache->InjectUpdate(hx::Region(Rect(40, 70, 41, 71)));
    generator.Refresh();
    EXPECT_TRUE(recorder.updates.empty());
    mCache->InjectUpdate(hx::Region(Rect(0, 0, 1, 1)));
    generator.Refresh();
    ASSERT_EQ(recorder.updates.size(), 1u);
    EXPECT_TRUE(recorder.updates[0].Equals(hx::Region(Rect(0, 0, 32, 32)).Union(hx::Region(Rect(32, 64, 64, 96)))));

    // A change the scans find: line 18, which the fifth refresh scans; the
    // sixth reports it.
    uint32_t pixel = 0;
    platform::ReadDisplayPixels(1, 70, 18, 1, 1, &pixel, 1);
    pixel ^= 0x00FFFFFFu;
    platform::WriteDisplayPixels(1, 70, 18, 1, 1, &pixel, 1);
    generator.Refresh();
    {
        hx::threading::BasicLock<> lock(*mCache);
        EXPECT_EQ(mCache->GetPendingTiles().count({2, 0}), 1u);
    }
    generator.Refresh();
    ASSERT_EQ(recorder.updates.size(), 2u);
    EXPECT_TRUE(recorder.updates[1].Equals(hx::Region(Rect(64, 0, 96, 32))));
}

TEST_F(ScreenUpdateEventGeneratorTest, DesktopIsComparedEveryTenthRefresh)
{
    // Started, the generator knows the desktop, whose name never changes here.
    {
        ScreenUpdateEventGenerator generator(mCache.get());
        GeneratorRecorder recorder(generator);
        generator.Start();
        for (int refresh = 0; refresh < 30; ++refresh) {
            generator.Refresh();
        }
        EXPECT_TRUE(recorder.desktops.empty());
        EXPECT_NE(Statistics().find("Scans            \t\t0Duration"), std::string::npos) << Statistics();
    }
    // Not started, it knows no name: the first comparison finds a new one.
    ScreenUpdateEventGenerator generator(mCache.get());
    GeneratorRecorder recorder(generator);
    for (int refresh = 1; refresh <= 20; ++refresh) {
        generator.Refresh();
        EXPECT_EQ(recorder.desktops.size(), refresh < 10 ? 0u : 1u) << refresh;
    }
    EXPECT_EQ(recorder.desktops[0], "Workspace1");
    EXPECT_NE(Statistics().find("Scans            \t\t1Duration"), std::string::npos) << "the whole screen compared";
}

TEST_F(ScreenUpdateEventGeneratorTest, StopDoesNotStopRefreshingAndTheEventsDieWithTheGenerator)
{
    std::unique_ptr<GeneratorRecorder> survivor;
    {
        ScreenUpdateEventGenerator generator(mCache.get());
        survivor = std::make_unique<GeneratorRecorder>(generator);
        generator.Start();
        EXPECT_TRUE(generator.IsRunning());
        generator.Stop();
        EXPECT_FALSE(generator.IsRunning());
        generator.Refresh();
        generator.TimerEvent(nullptr, 0);
        ASSERT_EQ(survivor->updates.size(), 1u) << "stopped, it still scans and reports";
    }
    survivor.reset();  // its connections went with the generator
}

}  // namespace
