// What a window tree may hold for its peer: the shares of its budget, and
// the refusals of each kind a peer's calls can reach (a bitmap content's
// cells, metafile tiles, nodes, the paint bitmap, a metafile content's
// grids), each one log line with the state as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "BmpContentTestSupport.h"
#include "EmfContentTestSupport.h"
#include "ErrorID.h"
#include "LogCapture.h"
#include "PaintingTestSupport.h"
#include "time/SteppedLayerTimer.h"
#include "applicationsharing/ReplicaBudget.h"
#include "bitmap_compression/ClassifyTile.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"

namespace replica_budget_test {

using service_layer::ReplicaBudget;
using service_layer::test::MakeTile;

// The lines among those logged that name the refusal.
size_t Lines(const hx::test::LogCapture& log, const std::string& text)
{
    size_t count = 0;
    for (const std::string& line : log.lines()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST(ReplicaBudgetTest, SharesHoldWithinTheLimitAndGiveBackWhenTheyGo)
{
    ReplicaBudget budget;
    budget.SetLimit(ReplicaBudget::kPixels, 100);
    ReplicaBudget::Share a = budget.MakeShare(ReplicaBudget::kPixels);
    ReplicaBudget::Share b = budget.MakeShare(ReplicaBudget::kPixels);
    struct Step {
        ReplicaBudget::Share* share;
        uint64_t amount;
        bool taken;
        uint64_t held;
    };
    const Step steps[] = {
        {&a, 60, true, 60},  {&b, 50, false, 60}, {&b, 40, true, 100}, {&a, 61, false, 100},
        {&a, 10, true, 50},  {&b, 90, true, 100}, {&b, 0, true, 10},   {&a, 100, true, 100},
    };
    for (const Step& step : steps) {
        const uint64_t before = step.share->Held();
        EXPECT_EQ(step.share->Resize(step.amount), step.taken) << step.amount;
        EXPECT_EQ(step.share->Held(), step.taken ? step.amount : before) << step.amount;
        EXPECT_EQ(budget.Held(ReplicaBudget::kPixels), step.held) << step.amount;
    }
    {
        ReplicaBudget::Share moved = std::move(a);
        EXPECT_EQ(moved.Held(), 100u);
        EXPECT_EQ(budget.Held(ReplicaBudget::kPixels), 100u);
    }
    EXPECT_EQ(budget.Held(ReplicaBudget::kPixels), 0u);
    EXPECT_EQ(budget.Room(ReplicaBudget::kPixels), 100u);
    // Outside any tree nothing is counted or refused.
    ReplicaBudget::Share outside;
    EXPECT_TRUE(outside.Resize(uint64_t{1} << 62));
}

TEST(ReplicaBudgetTest, TheDefaultsAreFourLargestScreensAndThousandsOfNodes)
{
    ReplicaBudget budget;
    EXPECT_EQ(budget.Limit(ReplicaBudget::kPixels), uint64_t{4} * 16384 * 16384);
    EXPECT_EQ(budget.Limit(ReplicaBudget::kMetafileBytes),
              4 * uint64_t{service_layer::EmfTile::kMaxInflatedBytes});
    EXPECT_EQ(budget.Limit(ReplicaBudget::kNodes), 4096u);
    EXPECT_EQ(budget.Limit(ReplicaBudget::kContents), 4096u);
}

// A flat content costs the peer a few bytes a cell; the replica holds its
// cells only within the tree's pixel budget, and gives them back when the
// content goes.
TEST(ReplicaBudgetTest, ABitmapContentBeyondThePixelBudgetIsRefusedWithALinePerCall)
{
    using Sender = service_layer::test::BmpSender<service_layer::test::ClientBmpStore>;
    constexpr int kSide = 256;
    constexpr uint64_t kPixels = uint64_t{kSide} * kSide;
    struct Case {
        uint64_t limit;
        bool held;
    };
    for (const Case c : {Case{kPixels / 4, false}, Case{kPixels, true}}) {
        Sender::Manager receiver;
        receiver.mReplicaBudget.SetLimit(ReplicaBudget::kPixels, c.limit);
        Sender sender(hx::Rect(0, 0, kSide, kSide));
        ASSERT_EQ(sender.Connect(receiver), hx::NoError);
        hx::Bitmap frame(kSide, kSide, false, 0x00336699);
        service_layer::bmp_processing::ClassifyTile classifier;
        service_layer::test::ClassifyInto(*sender.mContent, classifier, frame, hx::Region(frame.Bounds()));
        hx::test::LogCapture log;
        sender.mContent->SendDeltaBitmap(sender.mContent->mDeltaRects.data(), false);
        Sender::Content* replica = Sender::ReplicaOf(receiver);
        ASSERT_NE(replica, nullptr);
        const size_t calls = replica->mReceived.size();
        ASSERT_GT(calls, 0u);
        EXPECT_EQ(Lines(log, "pixel budget"), c.held ? 0u : calls) << c.limit;
        EXPECT_EQ(log.count(), c.held ? 0 : static_cast<int>(calls)) << c.limit;
        EXPECT_EQ(replica->Compare(*sender.mContent), c.held) << c.limit;
        EXPECT_EQ(replica->mContentBitmap.GetSize() == hx::Point(0, 0), !c.held) << c.limit;
        EXPECT_LE(receiver.mReplicaBudget.Held(ReplicaBudget::kPixels), c.limit);
        sender.Disconnect(receiver);
        EXPECT_EQ(receiver.mReplicaBudget.Held(ReplicaBudget::kPixels), 0u) << "the replica's content is gone";
    }
}

// Each tile a peer adds counts its record's bytes; one beyond the budget is
// refused, a replaced tile frees what it held and an erased one makes room.
TEST(ReplicaBudgetTest, MetafileTilesBeyondTheBudgetAreRefused)
{
    using Sender = service_layer::test::EmfSender<service_layer::test::ClientEmfStore>;
    const service_layer::EmfTile tile = MakeTile(std::string(100000, 'm'));
    const uint64_t each = tile.HeldBytes();
    Sender::Manager receiver;
    receiver.mReplicaBudget.SetLimit(ReplicaBudget::kMetafileBytes, 3 * each);
    Sender sender;
    for (unsigned short id = 1; id <= 5; ++id) {
        sender.mContent->mEmfTiles[id] = tile;
    }
    hx::test::LogCapture log;
    ASSERT_EQ(sender.Connect(receiver), hx::NoError);
    Sender::Content* replica = Sender::ReplicaOf(receiver);
    ASSERT_NE(replica, nullptr);
    EXPECT_EQ(replica->mEmfTiles.size(), 3u);
    EXPECT_EQ(Lines(log, "metafile budget"), 2u);
    EXPECT_EQ(log.count(), 2);
    EXPECT_EQ(receiver.mReplicaBudget.Held(ReplicaBudget::kMetafileBytes), 3 * each);

    sender.mContent->mRpcAddEmf.Update(-1, static_cast<unsigned short>(2), MakeTile("small"));
    EXPECT_EQ(receiver.mReplicaBudget.Held(ReplicaBudget::kMetafileBytes),
              2 * each + MakeTile("small").HeldBytes());
    sender.mContent->mRpcEraseEmf.Update(-1, static_cast<unsigned short>(1));
    sender.mContent->mRpcAddEmf.Update(-1, static_cast<unsigned short>(9), tile);
    EXPECT_EQ(replica->mEmfTiles.count(9), 1u);
    EXPECT_EQ(log.count(), 2);
    sender.Disconnect(receiver);
    EXPECT_EQ(receiver.mReplicaBudget.Held(ReplicaBudget::kMetafileBytes), 0u);
}

// A refused tile costs what a refusal costs: no render is marked.
TEST(ReplicaBudgetTest, ARefusedTileRendersNothing)
{
    using Sender = service_layer::test::EmfSender<service_layer::test::PaintingEmfStore>;
    Sender sender;
    hx::smart_ptr::Ptr<Sender::Content> content(new Sender::Content(&sender.mManager));
    service_layer::test::ShowContent(*content, hx::Region(hx::Rect(0, 0, 64, 64)));
    ASSERT_FALSE(content->mSweep.due);
    service_layer::EmfTile tile = MakeTile(std::string(1000, 'x'));
    sender.mManager.mReplicaBudget.SetLimit(ReplicaBudget::kMetafileBytes, tile.HeldBytes() - 1);
    hx::test::LogCapture log;
    unsigned short id = 3;
    content->HandleRpcAddEmf(id, tile);
    EXPECT_TRUE(content->mEmfTiles.empty());
    EXPECT_FALSE(content->mSweep.due);
    EXPECT_EQ(Lines(log, "metafile budget"), 1u);
}

// A package that brings one node more than the budget takes is dropped
// whole with one line; what it made goes with it.
TEST(ReplicaBudgetTest, NodesBeyondTheBudgetDropTheirPackage)
{
    using Sender = service_layer::test::EmfSender<service_layer::test::ClientEmfStore>;
    using Node = Sender::Node;
    constexpr int kChildren = 10;
    struct Case {
        uint64_t limit;
        size_t children;
    };
    for (const Case c : {Case{kChildren, 0}, Case{kChildren + 1, kChildren}}) {
        Sender sender;
        for (int n = 0; n < kChildren; ++n) {
            hx::smart_ptr::Ptr<Node> child(new Node(&sender.mManager));
            Node::NodePtr added(child);
            sender.mRoot->HandleRpcAddChild(added);
        }
        Sender::Manager receiver;
        receiver.mReplicaBudget.SetLimit(ReplicaBudget::kNodes, c.limit);
        hx::test::LogCapture log;
        ASSERT_EQ(sender.Connect(receiver), hx::NoError);
        const auto desktop = receiver.mDesktops.find(Sender::kDesktop);
        ASSERT_NE(desktop, receiver.mDesktops.end());
        ASSERT_TRUE(desktop->second.root);
        EXPECT_EQ(desktop->second.root->mChildren.size(), c.children) << c.limit;
        EXPECT_EQ(Lines(log, "window nodes as its budget allows"), c.children ? 0u : 1u) << c.limit;
        EXPECT_EQ(receiver.mReplicaBudget.Held(ReplicaBudget::kNodes), 1 + c.children) << c.limit;
        sender.Disconnect(receiver);
        EXPECT_EQ(receiver.mReplicaBudget.Held(ReplicaBudget::kNodes), 0u);
    }
}

// The paint bitmap follows the root within the budget; a root beyond it
// keeps the bitmap as it is, refused once for that box.
TEST(ReplicaBudgetTest, APaintBitmapBeyondThePixelBudgetIsRefusedOncePerBox)
{
    hx::test::SteppedLayerTimer timer;
    timer.Step(1);
    hx::configuration::MapPropertyStore settings;
    service_layer::test::PaintManager manager(settings, sl::SerialDomain::kNoRateLimit);
    const uint64_t limit = 800 * 600 + 1000;
    manager.mReplicaBudget.SetLimit(ReplicaBudget::kPixels, limit);
    const service_layer::test::PaintNodePtr root =
        service_layer::test::MakePaintNode(&manager, hx::Rect(0, 0, 1000, 1000), 0x00FF0000u);
    const auto tick = [&] {
        const int32_t before = manager.mPaintCounter.value();
        for (int i = 0; i < 3 && manager.mPaintCounter.value() == before; ++i) {
            timer.Step(1);
        }
    };
    const auto resize = [&](int width, int height) {
        hx::threading::BasicLock guard(manager.GetDomainLock());
        hx::Region region(hx::Rect(0, 0, width, height));
        root->HandleRpcSetRegion(region);
    };
    struct Step {
        int width;
        int height;
        hx::Point bitmap;
        int lines;
    };
    hx::test::LogCapture log;
    service_layer::test::ShowDesktop(manager, "desk", root);
    tick();
    EXPECT_EQ(manager.GetBitmap()->Width(), 800);
    EXPECT_EQ(Lines(log, "pixel budget"), 1u);
    const Step steps[] = {
        {1000, 1001, {800, 600}, 2}, {1000, 1001, {800, 600}, 2}, {801, 600, {801, 600}, 2},
        {64, 64, {64, 64}, 2},       {1000, 1000, {64, 64}, 3},
    };
    for (const Step& step : steps) {
        resize(step.width, step.height);
        tick();
        EXPECT_EQ(manager.GetBitmap()->Width(), step.bitmap.x) << step.width << "x" << step.height;
        EXPECT_EQ(manager.GetBitmap()->Height(), step.bitmap.y) << step.width << "x" << step.height;
        EXPECT_EQ(Lines(log, "pixel budget"), static_cast<size_t>(step.lines)) << step.width << "x" << step.height;
        EXPECT_LE(manager.mReplicaBudget.Held(ReplicaBudget::kPixels), limit);
    }
}

// A metafile content whose grids the budget has no room for is not
// rendered: one line, grids as they were.
TEST(ReplicaBudgetTest, AMetafileContentBeyondThePixelBudgetIsNotRendered)
{
    using Sender = service_layer::test::EmfSender<service_layer::test::PaintingEmfStore>;
    Sender sender;
    hx::smart_ptr::Ptr<Sender::Content> content(new Sender::Content(&sender.mManager));
    content->mEmfTiles[1] = MakeTile();
    // A 100 x 100 box's grid and strip fit, a 256 x 256 one's do not.
    sender.mManager.mReplicaBudget.SetLimit(ReplicaBudget::kPixels, 24000);
    hx::test::LogCapture log;
    service_layer::test::ShowContent(*content, hx::Region(hx::Rect(0, 0, 256, 256)));
    EXPECT_EQ(Lines(log, "pixel budget"), 1u);
    EXPECT_EQ(content->mLayeredBitmap.GetSize(), hx::Point(0, 0));
    EXPECT_FALSE(content->mSweep.due);
    service_layer::test::ShowContent(*content, hx::Region(hx::Rect(0, 0, 100, 100)));
    EXPECT_EQ(content->mLayeredBitmap.GetSize(), hx::Point(8, 10));
    EXPECT_EQ(log.count(), 1);
}

}  // namespace replica_budget_test
