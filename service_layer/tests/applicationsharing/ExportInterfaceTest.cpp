#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "applicationsharing/ExportInterface.h"

namespace service_layer {
namespace {

using Collector = ExportInterface::ChangeCollector;

const hx::Region kNoArea;

// Makes record visible at origin with covered as its covered region.
void ShowRecord(ExportInterface& record, hx::Point origin, const hx::Region& covered = kNoArea)
{
    record.UpdateVisibleWindowRegion(origin, kNoArea, covered, kNoArea, 0, hx::ColorFilter(), true);
}

std::vector<hx::Rect> ExportRects(const hx::Region& region)
{
    std::vector<hx::Rect> rects;
    for (int i = 0; i < region.NumRects(); ++i) {
        const hx::BOX& b = region.Boxes()[i];
        rects.emplace_back(b.x1, b.y1, b.x2, b.y2);
    }
    return rects;
}

hx::Region ExportRegion(const std::vector<hx::Rect>& rects)
{
    hx::Region region;
    for (const hx::Rect& r : rects) {
        region.AddRect(r);
    }
    return region;
}

// A node's record under its owner's: connected to the owner's collector.
class ExportInterfaceTest : public ::testing::Test {
protected:
    ExportInterfaceTest() { mRecord.ConnectEvents(mOwner); }

    Collector mCollector;
    ExportInterface::SaveCounter mPaintCounter{0};
    ExportInterface mOwner{&mCollector, &mPaintCounter, 0};
    ExportInterface mRecord;
};

TEST_F(ExportInterfaceTest, RecordReportsOnlyOnceConnectedAndVisible)
{
    ExportInterface record;
    record.AddRelativeInvalidRect(hx::Rect(0, 0, 10, 10));
    ShowRecord(record, hx::Point(0, 0));
    record.AddRelativeInvalidRect(hx::Rect(0, 0, 10, 10));
    EXPECT_FALSE(record.IsConnected());

    ExportInterface hidden;
    hidden.ConnectEvents(mOwner);
    hidden.AddRelativeInvalidRect(hx::Rect(0, 0, 10, 10));
    hidden.AddVisibleInvalidRelativeRect(hx::Rect(0, 0, 10, 10));
    EXPECT_EQ(0, mCollector.mChanges.value());
    EXPECT_TRUE(mCollector.GetInvalidRegion().IsEmpty());

    record.ConnectEvents(mOwner);
    record.AddRelativeInvalidRect(hx::Rect(0, 0, 10, 10));
    EXPECT_EQ(1, mCollector.mChanges.value());
    EXPECT_EQ(0, mCollector.mLayoutChanges.value());
}

TEST_F(ExportInterfaceTest, RelativeRectIsMovedByTheOriginAndCountsOnce)
{
    ShowRecord(mRecord, hx::Point(100, 50));
    mRecord.AddRelativeInvalidRect(hx::Rect(0, 0, 10, 10));
    EXPECT_EQ(std::vector<hx::Rect>{hx::Rect(100, 50, 110, 60)}, ExportRects(mCollector.GetInvalidRegion()));
    EXPECT_EQ(1, mCollector.mChanges.value());

    // No area, still a change.
    mRecord.AddRelativeInvalidRect(hx::Rect(5, 5, 5, 9));
    mRecord.AddRelativeInvalidRect(hx::Rect(9, 9, 1, 1));
    EXPECT_EQ(std::vector<hx::Rect>{hx::Rect(100, 50, 110, 60)}, ExportRects(mCollector.GetInvalidRegion()));
    EXPECT_EQ(3, mCollector.mChanges.value());
}

struct ScaledRegionCase {
    const char* name;
    std::vector<hx::Rect> region;
    hx::Point scale;
    hx::Point offset;
    std::vector<hx::Rect> added;
    int changes;
};

TEST(ChangeCollectorTest, ScaledRegionAddsEachRectangleInPixelsAndCountsIt)
{
    const std::vector<ScaledRegionCase> cases = {
        {"one tile rectangle", {hx::Rect(1, 2, 3, 4)}, {16, 16}, {5, 7}, {hx::Rect(21, 39, 53, 71)}, 1},
        {"three rectangles",
         {hx::Rect(0, 0, 1, 1), hx::Rect(2, 0, 3, 1), hx::Rect(0, 2, 1, 3)},
         {16, 16},
         {0, 0},
         {hx::Rect(0, 0, 16, 16), hx::Rect(32, 0, 48, 16), hx::Rect(0, 32, 16, 48)},
         3},
        {"empty region", {}, {16, 16}, {5, 7}, {}, 0},
        {"axes apart and negative", {hx::Rect(-2, 1, -1, 2)}, {2, 3}, {-1, 10}, {hx::Rect(-5, 13, -3, 16)}, 1},
    };
    for (const ScaledRegionCase& c : cases) {
        Collector collector;
        const hx::Region region = ExportRegion(c.region);
        ASSERT_EQ(static_cast<int>(c.region.size()), region.NumRects()) << c.name;
        collector.AddScaledInvalidRegion(region, c.scale, c.offset);
        EXPECT_EQ(c.added, ExportRects(collector.GetInvalidRegion())) << c.name;
        EXPECT_EQ(c.changes, collector.mChanges.value()) << c.name;
        EXPECT_EQ(0, collector.mLayoutChanges.value()) << c.name;
    }
}

TEST_F(ExportInterfaceTest, VisibleRectLosesOnlyTheLargestCoveredRectangle)
{
    // Largest covered rectangle (0, 0, 100, 100); the small one does not count.
    const hx::Region covered =
        ExportRegion({hx::Rect(0, 0, 100, 100), hx::Rect(300, 300, 310, 310)});
    ShowRecord(mRecord, hx::Point(0, 0), covered);

    mRecord.AddVisibleInvalidRelativeRect(hx::Rect(10, 10, 20, 20));
    EXPECT_TRUE(mCollector.GetInvalidRegion().IsEmpty());
    EXPECT_EQ(1, mCollector.mChanges.value());

    mRecord.AddVisibleInvalidRelativeRect(hx::Rect(300, 300, 305, 305));
    EXPECT_EQ(std::vector<hx::Rect>{hx::Rect(300, 300, 305, 305)}, ExportRects(mCollector.GetInvalidRegion()));

    mCollector.Clear();
    mRecord.AddVisibleInvalidRelativeRect(hx::Rect(90, 0, 110, 10));
    EXPECT_EQ(std::vector<hx::Rect>{hx::Rect(100, 0, 110, 10)}, ExportRects(mCollector.GetInvalidRegion()));
    EXPECT_EQ(1, mCollector.mChanges.value());
}

TEST_F(ExportInterfaceTest, VisibleRectIsMovedByTheOriginBeforeTheCoveredPartGoes)
{
    ShowRecord(mRecord, hx::Point(50, 0), hx::Region(hx::Rect(0, 0, 60, 60)));
    mRecord.AddVisibleInvalidRelativeRect(hx::Rect(0, 0, 20, 10));
    EXPECT_EQ(std::vector<hx::Rect>{hx::Rect(60, 0, 70, 10)}, ExportRects(mCollector.GetInvalidRegion()));
}

TEST_F(ExportInterfaceTest, OnlyTurningHiddenCountsAChange)
{
    struct VisibilityTransition {
        bool from;
        bool to;
        int changes;
    };
    const std::vector<VisibilityTransition> cases = {{true, false, 1}, {false, true, 0}, {false, false, 0}, {true, true, 0}};
    for (const VisibilityTransition& t : cases) {
        ExportInterface record;
        record.ConnectEvents(mOwner);
        ExportInterface unconnected;
        for (ExportInterface* r : {&record, &unconnected}) {
            r->UpdateVisibleWindowRegion(hx::Point(), kNoArea, kNoArea, kNoArea, 0, hx::ColorFilter(), t.from);
        }
        mCollector.Clear();
        EXPECT_EQ(t.to, record.UpdateVisibleWindowRegion(hx::Point(), kNoArea, kNoArea, kNoArea, 0, hx::ColorFilter(),
                                                         t.to));
        unconnected.UpdateVisibleWindowRegion(hx::Point(), kNoArea, kNoArea, kNoArea, 0, hx::ColorFilter(), t.to);
        EXPECT_EQ(t.changes, mCollector.mChanges.value()) << t.from << " to " << t.to;
        EXPECT_EQ(0, mCollector.mLayoutChanges.value());
        EXPECT_TRUE(mCollector.GetInvalidRegion().IsEmpty());
        EXPECT_EQ(t.to, record.IsVisible());
    }
}

TEST(ExportInterfaceStateTest, UpdateStoresTheViewOfTheElement)
{
    ExportInterface record;
    const hx::Region clip(hx::Rect(0, 0, 30, 20));
    const hx::Region covered(hx::Rect(5, 5, 8, 8));
    const hx::Region desktop(hx::Rect(0, 0, 1024, 768));
    const hx::ColorFilter filter(0, 1.0f, 0, 1.0f, 0, 0.5f, 7, 1.0f);
    EXPECT_TRUE(record.UpdateVisibleWindowRegion(hx::Point(4, 9), clip, covered, desktop, 0x00FF8040, filter, true));
    EXPECT_EQ(hx::Point(4, 9), record.mOrigin);
    EXPECT_TRUE(record.mClipRegion.Equals(clip));
    EXPECT_TRUE(record.mCoveredRegion.Equals(covered));
    EXPECT_TRUE(record.mDesktopRegion.Equals(desktop));
    EXPECT_EQ(0x00FF8040u, record.mFillColor);
    EXPECT_TRUE(record.mColorFilter.Equals(filter));
}

TEST(ExportInterfaceStateTest, NewRecordIsIdentityFilteredHiddenAndEmpty)
{
    Collector collector;
    const ExportInterface::SaveCounter counter{0};
    const ExportInterface owner(&collector, &counter, 0);
    const ExportInterface plain;
    for (const ExportInterface* r : {&owner, &plain}) {
        EXPECT_EQ(hx::Point(0, 0), r->mOrigin);
        EXPECT_EQ(0u, r->mFillColor);
        EXPECT_TRUE(r->mColorFilter.Equals(hx::ColorFilter()));
        EXPECT_EQ(0u, r->mTag);
        EXPECT_FALSE(r->mVisible);
        EXPECT_TRUE(r->mClipRegion.IsEmpty() && r->mCoveredRegion.IsEmpty() && r->mDesktopRegion.IsEmpty());
    }
    EXPECT_EQ(&collector, owner.mChangeCollector);
    EXPECT_EQ(&counter, owner.mSaveCounter);
    EXPECT_EQ(nullptr, plain.mChangeCollector);
    EXPECT_EQ(nullptr, plain.mSaveCounter);
    EXPECT_NE(owner.mName, plain.mName);
}

TEST(ExportInterfaceStateTest, ConnectEventsCopiesCollectorCounterAndTagOnly)
{
    Collector collector;
    const ExportInterface::SaveCounter counter{0};
    const ExportInterface source(&collector, &counter, 7);

    ExportInterface record;
    const hx::Region clip(hx::Rect(1, 2, 3, 4));
    record.UpdateVisibleWindowRegion(hx::Point(8, 9), clip, clip, clip, 0x11, hx::ColorFilter(), true);
    const std::string name = record.mName;

    record.ConnectEvents(source);
    EXPECT_EQ(&collector, record.mChangeCollector);
    EXPECT_EQ(&counter, record.mSaveCounter);
    EXPECT_EQ(7u, record.mTag);
    EXPECT_EQ(name, record.mName);
    EXPECT_NE(source.mName, record.mName);
    EXPECT_EQ(hx::Point(8, 9), record.mOrigin);
    EXPECT_TRUE(record.mVisible);
    EXPECT_EQ(0x11u, record.mFillColor);
    EXPECT_TRUE(record.mClipRegion.Equals(clip) && record.mCoveredRegion.Equals(clip) &&
                record.mDesktopRegion.Equals(clip));
}

// The owner of a collector disconnects its tree before the collector goes:
// a record connected to none then never reaches the freed collector.
TEST(ExportInterfaceStateTest, RecordConnectedToNoneNoLongerReachesItsOldCollector)
{
    auto collector = std::make_unique<Collector>();
    const ExportInterface owner(collector.get(), nullptr, 0);
    ExportInterface record;
    record.ConnectEvents(owner);
    ShowRecord(record, hx::Point(0, 0));
    record.AddRelativeInvalidRect(hx::Rect(0, 0, 4, 4));
    EXPECT_EQ(1, collector->mChanges.value());

    record.ConnectEvents(ExportInterface());
    collector.reset();
    record.AddRelativeInvalidRect(hx::Rect(0, 0, 4, 4));
    record.AddVisibleInvalidRelativeRect(hx::Rect(0, 0, 4, 4));
    record.UpdateVisibleWindowRegion(hx::Point(), kNoArea, kNoArea, kNoArea, 0, hx::ColorFilter(), false);
    EXPECT_FALSE(record.IsConnected());
}

TEST(ChangeCollectorTest, ClearEmptiesTheRegionAndTakesBothCountsBack)
{
    Collector collector;
    collector.AddInvalidRect(hx::Rect(0, 0, 5, 5));
    collector.AddInvalidRect(hx::Rect(9, 9, 12, 12));
    ++collector.mLayoutChanges;
    collector.Clear();
    EXPECT_TRUE(collector.GetInvalidRegion().IsEmpty());
    EXPECT_EQ(0, collector.mChanges.value());
    EXPECT_EQ(0, collector.mLayoutChanges.value());
}

// Invalid areas collected from many records and scaled regions are the
// union pixman's regions make of the same absolute rectangles, read between
// and across the collector's batches.
TEST(ChangeCollectorTest, CollectedRegionIsPixmansUnionOfTheSameRectangles)
{
    std::mt19937 rng(20261219);
    std::uniform_int_distribution<int> coordinate(-300, 1200);
    std::uniform_int_distribution<int> side(-4, 90);
    std::uniform_int_distribution<int> tile(-4, 40);
    std::uniform_int_distribution<int> kind(0, 3);
    for (int round = 0; round < 12; ++round) {
        Collector collector;
        const ExportInterface owner(&collector, nullptr, 0);
        ExportInterface records[3];
        for (ExportInterface& r : records) {
            r.ConnectEvents(owner);
            ShowRecord(r, hx::Point(coordinate(rng), coordinate(rng)));
        }
        pixman_region32_t expected;
        pixman_region32_init(&expected);
        int changes = 0;
        auto unite = [&](const hx::Rect& r) {
            if (!r.IsEmpty()) {
                pixman_region32_union_rect(&expected, &expected, r.left, r.top,
                                           static_cast<unsigned>(r.right - r.left),
                                           static_cast<unsigned>(r.bottom - r.top));
            }
        };
        auto agree = [&](int step) {
            int count = 0;
            const pixman_box32_t* boxes = pixman_region32_rectangles(&expected, &count);
            std::vector<hx::Rect> theirs;
            for (int i = 0; i < count; ++i) {
                theirs.emplace_back(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2);
            }
            EXPECT_EQ(theirs, ExportRects(collector.GetInvalidRegion())) << "round " << round << " step " << step;
            EXPECT_EQ(changes, collector.mChanges.value()) << "round " << round << " step " << step;
        };
        for (int step = 0; step < 450; ++step) {
            const int x = coordinate(rng);
            const int y = coordinate(rng);
            const int how = kind(rng);
            if (how == 0) {
                // A bitmap content's tiles, in tile units.
                const int tx = tile(rng);
                const int ty = tile(rng);
                const hx::Region tiles = ExportRegion(
                    {hx::Rect(tx, ty, tx + 1 + tile(rng) % 5, ty + 1 + tile(rng) % 5), hx::Rect(tx + 3, ty + 2, tx + 9, ty + 4)});
                const hx::Point offset(x, y);
                collector.AddScaledInvalidRegion(tiles, hx::Point(16, 16), offset);
                for (const hx::Rect& t : ExportRects(tiles)) {
                    unite(hx::Rect(offset.x + t.left * 16, offset.y + t.top * 16, offset.x + t.right * 16,
                                   offset.y + t.bottom * 16));
                }
                changes += tiles.NumRects();
            } else {
                const ExportInterface& record = records[step % 3];
                const hx::Rect relative(x, y, x + side(rng), y + side(rng));
                if (how == 1) {
                    record.AddVisibleInvalidRelativeRect(relative);  // nothing covered
                } else {
                    record.AddRelativeInvalidRect(relative);
                }
                unite(relative.Translate(record.mOrigin));
                ++changes;
            }
            if (step % 150 == 149) {
                agree(step);
            }
        }
        pixman_region32_fini(&expected);
    }
}

// Names go into recording commands as their objects' references: each is
// "_" and the 16 base64 characters of three words, the last counting up by
// one from name to name. Python's base64 reads them back.
TEST(ExportInterfaceNameTest, NamesAreDistinctBase64OfThreeWordsCountingUp)
{
    constexpr int kNames = 10000;
    std::vector<std::string> names;
    std::string all;
    for (int i = 0; i < kNames; ++i) {
        names.push_back(ExportInterface::GetNextName(nullptr));
        all += names.back() + "\n";
    }
    EXPECT_EQ(kNames, static_cast<int>(std::set<std::string>(names.begin(), names.end()).size()));
    EXPECT_EQ("x" + names.back().substr(1, 8), ExportInterface::GetNextName("x").substr(0, 9));

    hx::test::TempFile file(std::vector<uint8_t>(all.begin(), all.end()));
    ASSERT_TRUE(file.ok());
    const std::string script =
        "import base64,struct,sys\n"
        "for line in open(sys.argv[1]):\n"
        "  n=line.rstrip('\\n')\n"
        "  b=base64.b64decode(n[1:],validate=True) if n[:1]=='_' and len(n)==17 else b''\n"
        "  print(len(b),*(struct.unpack('<3I',b) if len(b)==12 else (0,0,0)))\n";
    const auto out = hx::test::RunCommand("/usr/bin/python3 -c \"" + script + "\" " + file.path());
    ASSERT_TRUE(out) << "python3 is needed (scripts/setup.sh installs it)";

    std::istringstream rows(*out);
    uint32_t first[2] = {0, 0};
    uint32_t last = 0;
    int read = 0;
    for (size_t length; rows >> length; ++read) {
        uint32_t words[3];
        rows >> words[0] >> words[1] >> words[2];
        ASSERT_EQ(12u, length) << names[read];
        if (read == 0) {
            first[0] = words[0];
            first[1] = words[1];
        } else {
            EXPECT_EQ(first[0], words[0]) << names[read];
            EXPECT_EQ(first[1], words[1]) << names[read];
            EXPECT_EQ(static_cast<uint32_t>(last + 1), words[2]) << names[read];
        }
        last = words[2];
    }
    EXPECT_EQ(kNames, read);
}

}  // namespace
}  // namespace service_layer
