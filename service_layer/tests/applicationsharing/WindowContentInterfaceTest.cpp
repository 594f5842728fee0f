#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/WindowContentInterface.h"
#include "graphic/Bitmap.h"
#include "mem/BitArray.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"

namespace service_layer {
namespace {

using test::DefaultContent;
using test::DefaultManager;
using test::LazyDeleteEntries;
using Ptr = hx::smart_ptr::Ptr<WindowContentInterface>;

// Remembers whether the cache lock was held when the content went.
class LockProbeContent : public DefaultContent {
public:
    explicit LockProbeContent(sl::SerialDomain* domain) : DefaultContent(domain) {}
    ~LockProbeContent() override
    {
        sReleasedUnderCacheLock = sReleasedUnderCacheLock ||
                                  WindowContentInterface::mLazyDeleteCacheLock.IsHeldByCurrentThread();
    }

    static inline bool sReleasedUnderCacheLock = false;
};

class WindowContentDefaultsTest : public ::testing::Test {
protected:
    DefaultManager mManager;
    Ptr mContent{new DefaultContent(&mManager)};
    const hx::Region mClip{hx::Rect(0, 0, 40, 30)};
    const hx::Region mDesktop{hx::Rect(0, 0, 1024, 768)};
};

TEST_F(WindowContentDefaultsTest, PaintingGroupOfAContentWithoutItAnswersNotSupportedAndDrawsNothing)
{
    EXPECT_EQ(hx::dl_ServiceNotSupported, mContent->HasPaintingAbilities());

    hx::Bitmap target(8, 4, false, 0x00405060);
    const std::vector<uint32_t> before(target.Pixels(), target.Pixels() + 8 * 4);
    EXPECT_EQ(hx::dl_ServiceNotSupported, mContent->Paint(target));
    EXPECT_EQ(0, std::memcmp(before.data(), target.Pixels(), before.size() * sizeof(uint32_t)));

    hx::Region covered(hx::Rect(2, 2, 5, 5));
    mContent->UpdatePaintingRegion(hx::Point(10, 10), mClip, covered, mDesktop, 0, hx::ColorFilter(), true);
    EXPECT_TRUE(covered.Equals(hx::Region(hx::Rect(2, 2, 5, 5))));

    ExportInterface::ChangeCollector collector;
    ExportInterface owner(&collector, nullptr, 0);
    mContent->ConnectPaintingEvents(owner);
    EXPECT_EQ(&collector, owner.mChangeCollector);
    EXPECT_EQ(nullptr, mContent->CreateCGImage());
}

TEST_F(WindowContentDefaultsTest, RecordingGroupOfAContentWithoutItAnswersFalseAndNotSupported)
{
    EXPECT_FALSE(mContent->HasRecordingAbilities());
    EXPECT_EQ("dl_ServiceNotSupported", mContent->GetRecordingName());
    EXPECT_EQ(hx::dl_ServiceNotSupported, mContent->RecordFrame(true));
    EXPECT_EQ(hx::dl_ServiceNotSupported, mContent->RecordFrame(false));

    ExportInterface record;
    mContent->ConnectRecordingEvents(record, nullptr);
    EXPECT_FALSE(record.IsConnected());
    hx::Region covered;
    mContent->UpdateRecordingRegion(hx::Point(), mClip, covered, mDesktop, 0, hx::ColorFilter(), true);
    EXPECT_TRUE(covered.IsEmpty());
}

TEST_F(WindowContentDefaultsTest, ServerGroupIsNeverPresent)
{
    EXPECT_EQ(hx::dl_ServiceNotSupported, mContent->HasServerAbilities());
    const hx::StatBitArray bits;
    EXPECT_EQ(0, mContent->BroadcastDelta(bits, nullptr, bits));
    EXPECT_EQ(0, mContent->BroadcastDelta(bits, &bits, bits));
    hx::Rectlist covered;
    covered.push_back(hx::Rect(1, 1, 2, 2));
    mContent->UpdateServerRegion(hx::Point(), mClip, covered, mDesktop, 0, hx::ColorFilter(), true);
    EXPECT_EQ((std::vector<hx::Rect>{hx::Rect(1, 1, 2, 2)}), static_cast<const std::vector<hx::Rect>&>(covered));
}

TEST_F(WindowContentDefaultsTest, DefaultIdentityMatchesNoOtherContentNorItself)
{
    const Ptr other(new DefaultContent(&mManager));
    EXPECT_NE(mContent->GetTypeId(), other->GetTypeId());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mContent.get()), mContent->GetTypeId());
    EXPECT_FALSE(mContent->Compare(*other));
    EXPECT_FALSE(mContent->Compare(*mContent));
    EXPECT_FALSE(mContent->IsScheduledForLazyDelete());
}

// Two window managers' domains and a clock that moves only when told.
class LazyDeleteCacheTest : public ::testing::Test {
protected:
    ~LazyDeleteCacheTest() override
    {
        WindowContentInterface::ClearLazyDeleteCache(&mFirst);
        WindowContentInterface::ClearLazyDeleteCache(&mSecond);
    }

    // A content of domain that only the cache holds once scheduled.
    DefaultContent* ScheduleNew(sl::SerialDomain& domain)
    {
        auto* content = new DefaultContent(&domain);
        WindowContentInterface::ScheduleForLazyDelete(Ptr(content));
        return content;
    }

    // A content that just received an update prunes its domain's queue.
    void Prune(sl::SerialDomain& domain) { Ptr(new DefaultContent(&domain))->ClearLazyDeleteCache(); }

    test::SteppedLazyDeleteClock mClock;
    DefaultManager mFirst;
    DefaultManager mSecond;
    const int mLiveBefore = DefaultContent::sLive.load();
};

TEST_F(LazyDeleteCacheTest, NullContentLeavesTheCacheUnchanged)
{
    size_t queues = 0;
    {
        hx::threading::BasicLock guard(WindowContentInterface::mLazyDeleteCacheLock);
        queues = WindowContentInterface::mLazyDeleteCache.size();
    }
    WindowContentInterface::ScheduleForLazyDelete(Ptr());
    hx::threading::BasicLock guard(WindowContentInterface::mLazyDeleteCacheLock);
    EXPECT_EQ(queues, WindowContentInterface::mLazyDeleteCache.size());
}

TEST_F(LazyDeleteCacheTest, ContentIsHeldUntilItsDueTimeHasPassed)
{
    DefaultContent* content = ScheduleNew(mFirst);
    EXPECT_TRUE(content->IsScheduledForLazyDelete());
    EXPECT_EQ(mLiveBefore + 1, DefaultContent::sLive.load());

    mClock.Advance(WindowContentInterface::kLazyDeleteHoldMs - 1);
    Prune(mFirst);
    mClock.Advance(1);  // due exactly now: not yet
    Prune(mFirst);
    EXPECT_EQ(1u, LazyDeleteEntries(&mFirst));
    EXPECT_EQ(mLiveBefore + 1, DefaultContent::sLive.load());

    mClock.Advance(1);
    Prune(mFirst);
    EXPECT_EQ(0u, LazyDeleteEntries(&mFirst));
    EXPECT_EQ(mLiveBefore, DefaultContent::sLive.load());
}

TEST_F(LazyDeleteCacheTest, ScheduledContentNeverPrunes)
{
    ScheduleNew(mFirst);
    const Ptr givenUp(new DefaultContent(&mFirst));
    WindowContentInterface::ScheduleForLazyDelete(givenUp);
    mClock.Advance(3 * WindowContentInterface::kLazyDeleteHoldMs);
    givenUp->ClearLazyDeleteCache();
    EXPECT_EQ(2u, LazyDeleteEntries(&mFirst));
}

TEST_F(LazyDeleteCacheTest, PruningTouchesOnlyTheContentsOwnDomain)
{
    ScheduleNew(mFirst);
    ScheduleNew(mSecond);
    mClock.Advance(WindowContentInterface::kLazyDeleteHoldMs + 1);
    Prune(mSecond);
    EXPECT_EQ(1u, LazyDeleteEntries(&mFirst));
    EXPECT_EQ(0u, LazyDeleteEntries(&mSecond));
}

TEST_F(LazyDeleteCacheTest, ClearingADomainReleasesEntriesNotYetDueAndRemovesItsQueue)
{
    ScheduleNew(mFirst);
    ScheduleNew(mFirst);
    ScheduleNew(mSecond);
    WindowContentInterface::ClearLazyDeleteCache(&mFirst);
    EXPECT_FALSE(test::HasLazyDeleteQueue(&mFirst));
    EXPECT_EQ(mLiveBefore + 1, DefaultContent::sLive.load());
    EXPECT_EQ(1u, LazyDeleteEntries(&mSecond));

    WindowContentInterface::ClearLazyDeleteCache(&mFirst);
    EXPECT_EQ(1u, LazyDeleteEntries(&mSecond));
}

TEST_F(LazyDeleteCacheTest, ContentScheduledTwiceStaysUntilBothEntriesGo)
{
    DefaultContent* content = ScheduleNew(mFirst);
    mClock.Advance(3000);
    WindowContentInterface::ScheduleForLazyDelete(Ptr(content));
    EXPECT_EQ(2u, LazyDeleteEntries(&mFirst));

    mClock.Advance(WindowContentInterface::kLazyDeleteHoldMs - 3000 + 1);
    Prune(mFirst);
    EXPECT_EQ(1u, LazyDeleteEntries(&mFirst));
    EXPECT_EQ(mLiveBefore + 1, DefaultContent::sLive.load());

    mClock.Advance(3000);
    Prune(mFirst);
    EXPECT_EQ(mLiveBefore, DefaultContent::sLive.load());
}

// A peer that only sends never prunes through region updates; scheduling
// lets go of what is due in the same domain.
TEST_F(LazyDeleteCacheTest, SchedulingReleasesTheDueEntriesOfItsDomain)
{
    ScheduleNew(mFirst);
    ScheduleNew(mSecond);
    mClock.Advance(WindowContentInterface::kLazyDeleteHoldMs);
    ScheduleNew(mFirst);  // the first entry is due exactly now: it stays
    EXPECT_EQ(2u, LazyDeleteEntries(&mFirst));

    mClock.Advance(1);
    DefaultContent* last = ScheduleNew(mFirst);
    EXPECT_EQ(2u, LazyDeleteEntries(&mFirst));
    EXPECT_EQ(1u, LazyDeleteEntries(&mSecond));
    EXPECT_TRUE(last->IsScheduledForLazyDelete());
    EXPECT_EQ(mLiveBefore + 3, DefaultContent::sLive.load());
}

// Released contents' destructors take their domain's and bitmaps' locks, so
// they run after the cache lock is dropped, on every path.
TEST_F(LazyDeleteCacheTest, ReleasedContentsGoOutsideTheCacheLock)
{
    LockProbeContent::sReleasedUnderCacheLock = false;
    auto scheduleProbe = [this] {
        WindowContentInterface::ScheduleForLazyDelete(Ptr(new LockProbeContent(&mFirst)));
    };
    scheduleProbe();
    mClock.Advance(WindowContentInterface::kLazyDeleteHoldMs + 1);
    Prune(mFirst);
    scheduleProbe();
    mClock.Advance(WindowContentInterface::kLazyDeleteHoldMs + 1);
    scheduleProbe();
    WindowContentInterface::ClearLazyDeleteCache(&mFirst);
    EXPECT_EQ(mLiveBefore, DefaultContent::sLive.load());
    EXPECT_FALSE(LockProbeContent::sReleasedUnderCacheLock);
}

TEST_F(LazyDeleteCacheTest, TheHoldRunsOnTheInstalledClock)
{
    const WindowContentInterface::Clock stepped = WindowContentInterface::SetLazyDeleteClock(nullptr);
    const WindowContentInterface::Clock standard = WindowContentInterface::SetLazyDeleteClock(stepped);
    EXPECT_NE(stepped, standard);

    mClock.Set(1000);
    ScheduleNew(mFirst);
    hx::threading::BasicLock guard(WindowContentInterface::mLazyDeleteCacheLock);
    EXPECT_EQ(1000 + WindowContentInterface::kLazyDeleteHoldMs,
              WindowContentInterface::mLazyDeleteCache[&mFirst].front().first);
}

}  // namespace
}  // namespace service_layer
