#include "capture/ScreenChangeEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CaptureTestSupport.h"
#include "LogCapture.h"
#include "graphic/PixmanRegion.h"
#include "graphic/RegionTestUtil.h"

namespace {

using hx::Rect;
using hx::Region;
using hx::ScreenChangeEvents;
using hx::test::BoxesOf;
using hx::test::PixmanRegion;

// Everything the two signals delivered while it lives.
struct ScreenSignalRecorder : hx::delegate::comfort::CallBack {
    ScreenSignalRecorder()
    {
        ScreenChangeEvents::GetScreenChangeEvent().connect(this, &ScreenSignalRecorder::OnChange);
        ScreenChangeEvents::GetScreenMoveEvent().connect(this, &ScreenSignalRecorder::OnMove);
    }
    ~ScreenSignalRecorder() { disconnect_all(); }
    void OnChange(const Region& region) { changes.push_back(region); }
    void OnMove(ScreenChangeEvents::Movement movement) { moves.push_back(movement); }

    std::vector<Region> changes;
    std::vector<ScreenChangeEvents::Movement> moves;
};

class ScreenChangeEventsTest : public capture_test::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        mEvents = ScreenChangeEvents::GetDynamicSingletonPtr();
        mEvents->Enable();
    }

    // The window server's notices, delivered as the main thread's run loop does.
    static void Refresh(std::vector<CGRect> rects)
    {
        platform::PostScreenRefresh(std::move(rects));
        platform::EventQueue::Main().RunUntilIdle();
    }
    static void Move(CGScreenUpdateMoveDelta delta, std::vector<CGRect> rects)
    {
        platform::PostScreenMove(delta, std::move(rects));
        platform::EventQueue::Main().RunUntilIdle();
    }

    ScreenChangeEvents* mEvents = nullptr;
};

TEST_F(ScreenChangeEventsTest, RefreshedRectanglesAreTruncatedPartByPart)
{
    struct Case {
        CGRect notified;
        std::vector<Rect> collected;
    };
    const Case cases[] = {
        {CGRectMake(10.7f, 20.2f, 5.9f, 3.5f), {Rect(10, 20, 15, 23)}},
        {CGRectMake(-3.7f, -1.2f, 2.9f, 1.9f), {Rect(-3, -1, -1, 0)}},
        {CGRectMake(0.5f, 0.5f, 0.9f, 4), {}},
        // Beyond the int range: edges saturate instead of overflowing.
        {CGRectMake(-3e9f, 0, 6e9f, 10), {Rect(INT32_MIN, 0, -1, 10)}},
        // Either side of where plain truncation stops being taken.
        {CGRectMake(1073741760.0f, 0, 1073741760.0f, 1), {Rect(1073741760, 0, 2147483520, 1)}},
        {CGRectMake(1073741824.0f, 0, 1073741824.0f, 1), {Rect(1073741824, 0, INT32_MAX, 1)}},
        {CGRectMake(NAN, 1, 5, 5), {Rect(0, 1, 5, 6)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notified.origin.x);
        Refresh({c.notified});
        EXPECT_EQ(BoxesOf(mEvents->GetCollectedUpdates()), c.collected);
        EXPECT_EQ(BoxesOf(mEvents->GetCombinedUpdates(true)), c.collected);
    }
    EXPECT_TRUE(mEvents->GetCollectedMovementUpdates().IsEmpty());
}

TEST_F(ScreenChangeEventsTest, RefreshWithoutRectanglesSignalsOnceAndCollectsNothing)
{
    ScreenSignalRecorder recorder;
    Refresh({});
    ASSERT_EQ(recorder.changes.size(), 1u);
    EXPECT_TRUE(recorder.changes[0].IsEmpty());
    EXPECT_TRUE(mEvents->GetCombinedUpdates(false).IsEmpty());
    EXPECT_TRUE(mEvents->GetCollectedUpdates().IsEmpty());

    Refresh({CGRectMake(0, 0, 10, 10), CGRectMake(5, 5, 10, 10)});
    ASSERT_EQ(recorder.changes.size(), 2u);
    EXPECT_EQ(recorder.changes[1].Area(), 175u) << "the region of that notice";
}

TEST_F(ScreenChangeEventsTest, MoveCollectsTheNewPlaceAndSignalsTheOldOne)
{
    ScreenSignalRecorder recorder;
    Move({5, -3}, {CGRectMake(100, 100, 50, 20)});
    ASSERT_EQ(recorder.moves.size(), 1u);
    EXPECT_EQ(recorder.moves[0].moveDelta.dX, 5);
    EXPECT_EQ(recorder.moves[0].moveDelta.dY, -3);
    EXPECT_EQ(BoxesOf(recorder.moves[0].movedRegion), std::vector<Rect>{Rect(100, 100, 150, 120)});
    EXPECT_TRUE(recorder.changes.empty());

    // The sum is formed before truncation: 0.6 - 3 truncates to -2.
    Move({0, -3}, {CGRectMake(0, 0.6f, 2, 2)});
    EXPECT_EQ(BoxesOf(mEvents->GetCollectedMovementUpdates()),
              (std::vector<Rect>{Rect(0, -2, 2, 0), Rect(105, 97, 155, 117)}));
    EXPECT_EQ(BoxesOf(mEvents->GetCombinedUpdates(false)),
              (std::vector<Rect>{Rect(0, -2, 2, 0), Rect(105, 97, 155, 117)}));
    EXPECT_TRUE(mEvents->GetCollectedUpdates().IsEmpty());
}

TEST_F(ScreenChangeEventsTest, TakingTheCombinedUpdatesClearsMovementsOnlyWhenAsked)
{
    Refresh({CGRectMake(0, 0, 10, 10)});
    Move({1, 1}, {CGRectMake(20, 20, 10, 10)});

    EXPECT_EQ(mEvents->GetCombinedUpdates(false).Area(), 200u);
    EXPECT_TRUE(mEvents->GetCombinedUpdates(false).IsEmpty());
    EXPECT_EQ(mEvents->GetCollectedMovementUpdates().Area(), 100u) << "left by false";

    Move({1, 1}, {CGRectMake(20, 20, 10, 10)});
    EXPECT_EQ(mEvents->GetCombinedUpdates(true).Area(), 100u);
    EXPECT_TRUE(mEvents->GetCollectedMovementUpdates().IsEmpty()) << "emptied by true";
    EXPECT_EQ(mEvents->GetCollectedUpdates().Area(), 100u) << "untouched by both";
}

TEST_F(ScreenChangeEventsTest, EnableRegistersOnceAndTheEndUnregisters)
{
    mEvents->Enable();
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 1u);
    EXPECT_EQ(platform::ScreenMoveCallbacks(), 1u);
    EXPECT_EQ(platform::ScreenUpdateRegistrations(), 2u);

    mEvents->Disable();
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 0u);
    Refresh({CGRectMake(0, 0, 10, 10)});
    EXPECT_TRUE(mEvents->GetCombinedUpdates(true).IsEmpty());

    mEvents->Enable();
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 1u);
    ScreenChangeEvents::ReleaseSingleton();
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 0u);
    EXPECT_EQ(platform::ScreenMoveCallbacks(), 0u);
}

TEST_F(ScreenChangeEventsTest, ARefusedRegistrationLeavesNothingRegisteredAndIsReported)
{
    mEvents->Disable();
    hx::test::LogCapture log;
    platform::SetScreenUpdateRegistrationError(kCGErrorFailure);
    EXPECT_FALSE(mEvents->Enable());
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 0u);
    EXPECT_EQ(platform::ScreenMoveCallbacks(), 0u);
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("the window server refused the screen update callbacks: error 1000"), std::string::npos)
        << log.last();
    // Refused, it is not taken as enabled: a later attempt registers.
    platform::SetScreenUpdateRegistrationError(kCGErrorSuccess);
    EXPECT_TRUE(mEvents->Enable());
    EXPECT_EQ(platform::ScreenRefreshCallbacks(), 1u);
    EXPECT_EQ(platform::ScreenMoveCallbacks(), 1u);
}

TEST_F(ScreenChangeEventsTest, CollectedMovementsAreSwitchedOff)
{
    Move({1, 1}, {CGRectMake(20, 20, 10, 10)});
    hx::test::LogCapture log;
    for (int call = 1; call <= 2; ++call) {
        EXPECT_TRUE(ScreenChangeEvents::GetCollectedMovements().empty());
        EXPECT_EQ(log.count(), call);
        EXPECT_NE(log.last().find("ScreenChangeEvents::GetCollectedMovements () is currently disabled due to bug 859"),
                  std::string::npos);
    }
}

// The conversions written out plainly for in-range values.
Rect Truncated(const CGRect& r, CGScreenUpdateMoveDelta d)
{
    const int left = static_cast<int>(std::trunc(static_cast<double>(d.dX) + r.origin.x));
    const int top = static_cast<int>(std::trunc(static_cast<double>(d.dY) + r.origin.y));
    return Rect(left, top, left + static_cast<int>(r.size.width), top + static_cast<int>(r.size.height));
}

CGRect RandomNotifiedRect(std::mt19937& rng)
{
    std::uniform_real_distribution<float> pos(-600, 600);
    std::uniform_real_distribution<float> side(0, 300);
    return CGRectMake(pos(rng), pos(rng), side(rng), side(rng));
}

// A caret or a line being typed notices the same rectangles again and
// again, mixed with others of the same count: each notice still delivers and
// collects exactly its own rectangles.
TEST_F(ScreenChangeEventsTest, RepeatedNoticesCollectWhatTheyNotify)
{
    std::vector<std::vector<CGRect>> pool(5);
    for (int i = 0; i < 20; ++i) {
        pool[0].push_back(CGRectMake(400.0f + 8.0f * static_cast<float>(i), 500, 8, 16));
        pool[1].push_back(CGRectMake(400.0f + 8.0f * static_cast<float>(i), 501, 8, 16));
    }
    pool[2] = {CGRectMake(10, 10, 1, 16)};
    pool[3] = {CGRectMake(10.5f, 10, 1, 16)};
    pool[4] = {pool[0].begin(), pool[0].begin() + 10};
    ScreenSignalRecorder recorder;
    std::mt19937 rng(1616);
    auto combined = std::make_unique<PixmanRegion>();
    auto refreshed = std::make_unique<PixmanRegion>();
    for (int notice = 1; notice <= 300; ++notice) {
        const std::vector<CGRect>& rects = pool[rng() % pool.size()];
        PixmanRegion own;
        for (const CGRect& r : rects) {
            own.AddRect(Truncated(r, {0, 0}));
            combined->AddRect(Truncated(r, {0, 0}));
            refreshed->AddRect(Truncated(r, {0, 0}));
        }
        Refresh(rects);
        ASSERT_EQ(BoxesOf(recorder.changes.back()), own.Boxes()) << "notice " << notice;
        if (notice % 2 == 0) {
            ASSERT_EQ(BoxesOf(mEvents->GetCombinedUpdates(true)), combined->Boxes()) << "notice " << notice;
            combined = std::make_unique<PixmanRegion>();
        }
        if (notice % 7 == 0) {
            ASSERT_EQ(BoxesOf(mEvents->GetCollectedUpdates()), refreshed->Boxes()) << "notice " << notice;
            refreshed = std::make_unique<PixmanRegion>();
        }
    }
}

// A slot that posts a notice of its own while one is delivered: each
// delivery keeps its own region, and the next notice is made afresh.
TEST_F(ScreenChangeEventsTest, NoticePostedFromASlotKeepsTheDeliveredRegion)
{
    struct Reposting : hx::delegate::comfort::CallBack {
        explicit Reposting(ScreenChangeEvents* e) : events(e)
        {
            ScreenChangeEvents::GetScreenChangeEvent().connect(this, &Reposting::OnChange);
        }
        ~Reposting() { disconnect_all(); }
        void OnChange(const Region& region)
        {
            if (changes.empty() && !reposted) {
                reposted = true;
                const CGRect inner = CGRectMake(100, 100, 5, 5);
                hx::ScreenUpdateCallback(1, &inner, events);
            }
            changes.push_back(region);
        }
        ScreenChangeEvents* events;
        bool reposted = false;
        std::vector<Region> changes;
    };
    Reposting slot(mEvents);
    const std::vector<CGRect> outer = {CGRectMake(0, 0, 10, 10)};
    Refresh(outer);
    ASSERT_EQ(slot.changes.size(), 2u);
    EXPECT_EQ(BoxesOf(slot.changes[0]), (std::vector<Rect>{Rect(100, 100, 105, 105)}));
    EXPECT_EQ(BoxesOf(slot.changes[1]), (std::vector<Rect>{Rect(0, 0, 10, 10)}));
    EXPECT_EQ(BoxesOf(mEvents->GetCombinedUpdates(true)),
              (std::vector<Rect>{Rect(0, 0, 10, 10), Rect(100, 100, 105, 105)}));
    Refresh(outer);
    ASSERT_EQ(slot.changes.size(), 3u);
    EXPECT_EQ(BoxesOf(slot.changes[2]), (std::vector<Rect>{Rect(0, 0, 10, 10)}));
    Refresh({CGRectMake(100, 100, 5, 5)});
    ASSERT_EQ(slot.changes.size(), 4u);
    EXPECT_EQ(BoxesOf(slot.changes[3]), (std::vector<Rect>{Rect(100, 100, 105, 105)}));
}

TEST_F(ScreenChangeEventsTest, CollectionsAreThePixmanUnionsOfTheNotices)
{
    std::mt19937 rng(3030);
    PixmanRegion refreshed;
    PixmanRegion moved;
    PixmanRegion combined;
    for (int notice = 0; notice < 200; ++notice) {
        std::vector<CGRect> rects(std::uniform_int_distribution<int>(0, 4)(rng));
        for (CGRect& r : rects) {
            r = RandomNotifiedRect(rng);
        }
        if (rng() % 3 == 0) {
            const CGScreenUpdateMoveDelta delta{std::uniform_int_distribution<int>(-500, 500)(rng),
                                                std::uniform_int_distribution<int>(-500, 500)(rng)};
            for (const CGRect& r : rects) {
                moved.AddRect(Truncated(r, delta));
                combined.AddRect(Truncated(r, delta));
            }
            platform::PostScreenMove(delta, rects);
        } else {
            for (const CGRect& r : rects) {
                refreshed.AddRect(Truncated(r, {0, 0}));
                combined.AddRect(Truncated(r, {0, 0}));
            }
            platform::PostScreenRefresh(rects);
        }
    }
    platform::EventQueue::Main().RunUntilIdle();
    EXPECT_EQ(BoxesOf(mEvents->GetCollectedUpdates()), refreshed.Boxes());
    EXPECT_EQ(BoxesOf(mEvents->GetCollectedMovementUpdates()), moved.Boxes());
    EXPECT_EQ(BoxesOf(mEvents->GetCombinedUpdates(false)), combined.Boxes());
}

// Many notices between takes, and takes at any moment: each collection
// holds exactly the union of what was notified since it was last taken,
// however many rectangles wait to be swept in.
TEST_F(ScreenChangeEventsTest, CollectionsTakenAtAnyMomentAreThePixmanUnionsSinceTheLastTake)
{
    struct Case {
        int notices;
        int takeEvery;  // 0: once at the end
    };
    const Case cases[] = {{40, 1}, {700, 3}, {700, 97}, {1500, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.takeEvery);
        mEvents->GetCombinedUpdates(true);
        mEvents->GetCollectedUpdates();
        std::mt19937 rng(static_cast<uint32_t>(c.notices + c.takeEvery));
        auto refreshed = std::make_unique<PixmanRegion>();
        auto combined = std::make_unique<PixmanRegion>();
        for (int notice = 1; notice <= c.notices; ++notice) {
            std::vector<CGRect> rects(std::uniform_int_distribution<int>(0, 6)(rng));
            for (CGRect& r : rects) {
                r = RandomNotifiedRect(rng);
                refreshed->AddRect(Truncated(r, {0, 0}));
                combined->AddRect(Truncated(r, {0, 0}));
            }
            Refresh(rects);
            if (c.takeEvery != 0 && notice % c.takeEvery == 0) {
                ASSERT_EQ(BoxesOf(mEvents->GetCombinedUpdates(true)), combined->Boxes()) << "notice " << notice;
                combined = std::make_unique<PixmanRegion>();
            }
            if (c.takeEvery != 0 && notice % (2 * c.takeEvery + 1) == 0) {
                ASSERT_EQ(BoxesOf(mEvents->GetCollectedUpdates()), refreshed->Boxes()) << "notice " << notice;
                refreshed = std::make_unique<PixmanRegion>();
            }
        }
        EXPECT_EQ(BoxesOf(mEvents->GetCombinedUpdates(true)), combined->Boxes());
        EXPECT_EQ(BoxesOf(mEvents->GetCollectedUpdates()), refreshed->Boxes());
    }
}

// Notices arrive on the main thread while a capture thread drains them: what
// the capture thread takes adds up to everything notified, nothing twice lost.
TEST_F(ScreenChangeEventsTest, CaptureThreadDrainsWhileTheMainThreadCollects)
{
    std::mt19937 rng(77);
    PixmanRegion expected;
    std::vector<std::vector<CGRect>> notices(200);
    for (auto& rects : notices) {
        rects = {RandomNotifiedRect(rng), RandomNotifiedRect(rng)};
        for (const CGRect& r : rects) {
            expected.AddRect(Truncated(r, {0, 0}));
        }
    }
    std::atomic<bool> done{false};
    Region taken;
    std::thread capture([&] {
        while (!done) {
            taken.AssignUnion(mEvents->GetCombinedUpdates(true));
        }
        taken.AssignUnion(mEvents->GetCombinedUpdates(true));
    });
    for (const auto& rects : notices) {
        Refresh(rects);
    }
    done = true;
    capture.join();
    EXPECT_EQ(BoxesOf(taken), expected.Boxes());
}

}  // namespace
