// Bitmap contents between a sending manager and replica managers connected
// as its sinks: the snapshot, the shared stream's positions and restarts,
// the chunks of a delta, the output lock, painting, and the refusals of the
// SetRegion receiver.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BmpContentTestSupport.h"
#include "CompressState.h"
#include "ErrorID.h"
#include "LogCapture.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"
#include "applicationsharing/ExportInterface.h"
#include "bitmap_compression/ClassifyTile.h"
#include "bitmap_compression/MicroTile.h"
#include "graphic/Bitmap.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"

namespace window_bmp_content_test {

using hx::smart_ptr::Ptr;
using service_layer::ExportInterface;
using service_layer::test::BmpSender;
using service_layer::test::ClientBmpStore;
using service_layer::test::PaintingBmpStore;
using service_layer::bmp_processing::ClassifyTile;
using Sender = BmpSender<PaintingBmpStore>;
using Manager = Sender::Manager;
using Content = Sender::Content;
namespace bp = service_layer::bmp_processing;

constexpr uint32_t kNoStream = hx::CompressState::kNoStreamPosition;

class WindowBmpContentTest : public ::testing::Test {
protected:
    WindowBmpContentTest() : mFrame(640, 480, false, 0x00FFFFFF) {}

    // Draws into the frame, classifies the change into the sender's content
    // and sends it; the bytes SendDeltaBitmap reported.
    int Send(const hx::Region& changed, bool lock = false)
    {
        service_layer::test::ClassifyInto(*mSender.mContent, mClassifier, mFrame, changed);
        return mSender.mContent->SendDeltaBitmap(mSender.mContent->mDeltaRects.data(), lock);
    }
    int SendText(const hx::Rect& r, uint32_t seed, bool lock = false)
    {
        service_layer::test::FillText(mFrame, r, 0x102030 + seed * 0x050301, 0xF0E0D0, seed);
        return Send(hx::Region(r), lock);
    }
    int SendPhoto(const hx::Rect& r, uint32_t seed, bool lock = false)
    {
        service_layer::test::FillPhoto(mFrame, r, seed);
        return Send(hx::Region(r), lock);
    }

    Content& Replica(const Manager& receiver)
    {
        Content* replica = Sender::ReplicaOf(receiver);
        EXPECT_NE(replica, nullptr);
        return replica ? *replica : *mSender.mContent;
    }

    hx::CompressState& Decompressor(Content& content) { return *content.GetCache()->GetDecompressor(0); }
    hx::CompressState& Compressor() { return *mSender.mContent->GetCache()->GetCompressor(0); }

    service_layer::test::SteppedLazyDeleteClock mLazyClock;
    service_layer::test::SteppedStreamClock mStreamClock;
    // Receivers first: the sender, which disconnects them, goes before them.
    Manager mEarly;
    Manager mLate;
    Sender mSender;
    hx::Bitmap mFrame;
    ClassifyTile mClassifier;
};

TEST_F(WindowBmpContentTest, SnapshotOfAnEmptyPictureIsOnlyThePalette)
{
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& replica = Replica(mEarly);
    EXPECT_EQ(replica.mPaletteUpdates, 1);
    EXPECT_TRUE(replica.mReceived.empty());
    EXPECT_TRUE(replica.Compare(*mSender.mContent));
}

TEST_F(WindowBmpContentTest, SnapshotCarriesTheWholeGridOnAFreshStream)
{
    SendText(hx::Rect(0, 0, 96, 64), 1);
    SendPhoto(hx::Rect(96, 64, 224, 160), 2);
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& replica = Replica(mEarly);
    ASSERT_EQ(replica.mReceived.size(), 1u);
    const auto& snapshot = replica.mReceived[0];
    EXPECT_EQ(snapshot.position, 0u);
    const hx::Point grid = mSender.mContent->mContentBitmap.GetSize();
    EXPECT_TRUE(snapshot.palette.Equals(hx::Region(hx::Rect(0, 0, grid.x, grid.y))));
    EXPECT_TRUE(snapshot.dct.Equals(snapshot.palette));
    EXPECT_TRUE(replica.Compare(*mSender.mContent));
    // The stream restarted after the snapshot as well.
    EXPECT_EQ(Compressor().GetStreamPosition(), 0u);
    SendText(hx::Rect(16, 16, 48, 48), 3);
    ASSERT_EQ(replica.mReceived.size(), 2u);
    EXPECT_EQ(replica.mReceived[1].position, 0u);
    EXPECT_TRUE(replica.Compare(*mSender.mContent));
}

TEST_F(WindowBmpContentTest, StreamRunsOnAndRestartsForANewSinkAndWithAge)
{
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& early = Replica(mEarly);
    SendText(hx::Rect(0, 0, 64, 32), 1);
    SendText(hx::Rect(0, 32, 64, 64), 2);
    ASSERT_EQ(early.mReceived.size(), 2u);
    EXPECT_EQ(early.mReceived[0].position, 0u);
    EXPECT_EQ(early.mReceived[1].position, early.mReceived[0].data.size());

    ASSERT_EQ(mSender.Connect(mLate), hx::NoError);
    Content& late = Replica(mLate);
    SendText(hx::Rect(64, 0, 96, 32), 3);
    EXPECT_EQ(early.mReceived.back().position, 0u);
    EXPECT_EQ(late.mReceived.back().position, 0u);
    SendText(hx::Rect(96, 0, 128, 32), 4);
    EXPECT_NE(early.mReceived.back().position, 0u);

    mStreamClock.Advance(29);
    SendText(hx::Rect(128, 0, 160, 32), 5);
    EXPECT_NE(early.mReceived.back().position, 0u);
    mStreamClock.Advance(1);
    SendText(hx::Rect(160, 0, 192, 32), 6);
    EXPECT_EQ(early.mReceived.back().position, 0u);
    EXPECT_EQ(late.mReceived.back().position, 0u);
    EXPECT_TRUE(early.Compare(*mSender.mContent));
    EXPECT_TRUE(late.Compare(*mSender.mContent));
}

TEST_F(WindowBmpContentTest, SinkThatLacksTheStreamRestartsIt)
{
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& early = Replica(mEarly);
    SendText(hx::Rect(0, 0, 64, 32), 1);
    SendText(hx::Rect(0, 32, 64, 64), 2);
    ASSERT_NE(early.mReceived.back().position, 0u);
    {
        hx::threading::BasicLock guard(mSender.mManager.GetDomainLock());
        Compressor().RemoveClients(mSender.mManager.mSinkMask.Bits());
    }
    SendText(hx::Rect(64, 32, 96, 64), 3);
    EXPECT_EQ(early.mReceived.back().position, 0u);
    EXPECT_TRUE(early.Compare(*mSender.mContent));
}

TEST_F(WindowBmpContentTest, TrimCompressorKeepsAFreshStreamAndRestartsAnUsedOneAtAgeZero)
{
    Content& content = *mSender.mContent;
    hx::CompressState state;
    EXPECT_TRUE(content.TrimCompressor(state, 30));
    EXPECT_EQ(state.GetMode(), hx::CompressState::Compressing);
    EXPECT_TRUE(content.TrimCompressor(state, 30));
    EXPECT_EQ(state.GetStreamPosition(), 0u);
    hx::mem::MemoryAtomList block;
    block.push_back("tiles", 5);
    ASSERT_EQ(state.Compress(block), 0);
    const uint32_t produced = state.GetStreamPosition();
    EXPECT_EQ(produced, block.size());
    EXPECT_FALSE(content.TrimCompressor(state, 30));
    EXPECT_EQ(state.GetStreamPosition(), produced);
    EXPECT_TRUE(content.TrimCompressor(state, 0));
    EXPECT_EQ(state.GetStreamPosition(), 0u);
}

TEST_F(WindowBmpContentTest, ChangeOfAHundredTwentyCellsWidthGoesOneBandPerChunk)
{
    hx::Bitmap wide(1920, 144, false, 0x00FFFFFF);
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& replica = Replica(mEarly);
    service_layer::test::FillText(wide, wide.Bounds(), 0x000000, 0xFFFFFF, 7);
    service_layer::test::ClassifyInto(*mSender.mContent, mClassifier, wide, hx::Region(wide.Bounds()));
    ASSERT_EQ(mSender.mContent->mDeltaRects[0].first, hx::Rect(0, 0, 120, 9));
    mSender.mContent->SendDeltaBitmap(mSender.mContent->mDeltaRects.data(), false);
    ASSERT_EQ(replica.mReceived.size(), 3u);
    for (int band = 0; band < 3; ++band) {
        EXPECT_TRUE(replica.mReceived[band].palette.Equals(hx::Region(hx::Rect(0, 3 * band, 120, 3 * band + 3))))
            << band;
    }
    EXPECT_TRUE(replica.Compare(*mSender.mContent));
}

TEST_F(WindowBmpContentTest, LayerWithoutCellsInAChunkRepeatsItsRegionWithAnEmptyStream)
{
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& replica = Replica(mEarly);
    // 40 cells wide: two bands a chunk. A photo in the first chunk only,
    // flat colour below (photo tiles have palette parts too).
    service_layer::test::FillPhoto(mFrame, hx::Rect(0, 0, 640, 48), 9);
    service_layer::test::FillFlat(mFrame, hx::Rect(0, 48, 640, 144), 0x336699);
    Send(hx::Region(hx::Rect(0, 0, 640, 144)));
    ASSERT_EQ(replica.mReceived.size(), 2u);
    const auto& last = replica.mReceived.back();
    EXPECT_EQ(last.dctCodes.size(), 0u);
    EXPECT_TRUE(last.dct.Equals(replica.mReceived[0].dct));
    EXPECT_FALSE(replica.mReceived[0].dct.IsEmpty());
    EXPECT_NE(last.paletteCodes.size(), 0u);
    EXPECT_TRUE(replica.Compare(*mSender.mContent));
    const auto& rects = mSender.mContent->mDeltaRects;
    for (const auto& entry : rects) {
        EXPECT_EQ(entry.second, 0u);
    }
    EXPECT_EQ(rects[0].first.top, rects[0].first.bottom);
    EXPECT_EQ(rects[2].first.top, rects[2].first.bottom);
}

TEST_F(WindowBmpContentTest, ResultCountsTheCodesTheDataAndTheFlagOfAPendingPalette)
{
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& replica = Replica(mEarly);
    const int before = replica.mPaletteUpdates;
    const int sent = SendText(hx::Rect(0, 0, 320, 160), 5);
    ASSERT_EQ(replica.mPaletteUpdates, before + 1);
    int expected = 0;
    for (const auto& call : replica.mReceived) {
        expected += static_cast<int>(call.paletteCodes.size() + call.dctCodes.size() + call.data.size()) + 1;
    }
    EXPECT_EQ(sent, expected);
    EXPECT_GT(replica.mReceived.size(), 1u);
}

TEST_F(WindowBmpContentTest, EmptyChangeSendsNothingAndKeepsTheCounts)
{
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& replica = Replica(mEarly);
    Content& content = *mSender.mContent;
    content.mDeltaRects[0] = {hx::Rect(0, 0, 0, 0), 0};
    EXPECT_EQ(content.SendDeltaBitmap(content.mDeltaRects.data(), true), 0);
    EXPECT_TRUE(replica.mLocks.empty());
    EXPECT_TRUE(replica.mReceived.empty());
}

TEST_F(WindowBmpContentTest, ChangeOfTheReferenceLayerAloneSendsOnlyTheLockBracket)
{
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& replica = Replica(mEarly);
    Content& content = *mSender.mContent;
    content.mDeltaRects[3] = {hx::Rect(0, 0, 2, 2), 4};
    EXPECT_EQ(content.SendDeltaBitmap(content.mDeltaRects.data(), true), 0);
    EXPECT_EQ(replica.mLocks, (std::vector<bool>{true, false}));
    EXPECT_TRUE(replica.mReceived.empty());
    EXPECT_EQ(content.mDeltaRects[3].second, 0u);
}

TEST_F(WindowBmpContentTest, LockedSeriesIsReportedOnceAsTheUnionInPixels)
{
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& replica = Replica(mEarly);
    ExportInterface::ChangeCollector collector;
    ExportInterface owner(&collector, nullptr, 0);
    replica.ConnectPaintingEvents(owner);
    hx::Region covered;
    const hx::Point origin(32, 48);
    replica.UpdatePaintingRegion(origin, hx::Region(hx::Rect(0, 0, 640, 480)), covered,
                                 hx::Region(hx::Rect(0, 0, 2000, 2000)), 0, hx::ColorFilter(), true);
    collector.Clear();
    std::vector<bool> quiet;
    replica.mAfterSetRegion = [&] { quiet.push_back(collector.GetInvalidRegion().IsEmpty()); };
    const hx::Rect change(0, 0, 640, 240);
    SendText(change, 4, true);
    ASSERT_GE(quiet.size(), 3u);
    EXPECT_EQ(quiet, std::vector<bool>(quiet.size(), true));
    hx::Region expected(change);
    expected.OffsetRgn(origin);
    EXPECT_TRUE(collector.GetInvalidRegion().Equals(expected));
    EXPECT_TRUE(replica.mPendingInvalidRegion.IsEmpty());

    // Unlocked, each merge reports at once; LockOutput(false) with nothing
    // collected reports nothing.
    collector.Clear();
    quiet.clear();
    SendText(hx::Rect(0, 240, 640, 400), 5, false);
    EXPECT_EQ(quiet.front(), false);
    collector.Clear();
    bool unlock = false;
    replica.HandleRpcLockOutput(unlock);
    EXPECT_TRUE(collector.GetInvalidRegion().IsEmpty());
    EXPECT_EQ(collector.mChanges.value(), 0);
}

TEST_F(WindowBmpContentTest, UnlockWhileHiddenDropsTheCollectedCells)
{
    Content& content = *mSender.mContent;
    ExportInterface::ChangeCollector collector;
    ExportInterface owner(&collector, nullptr, 0);
    content.ConnectPaintingEvents(owner);
    bool lock = true;
    content.HandleRpcLockOutput(lock);
    SendText(hx::Rect(0, 0, 64, 64), 1);
    EXPECT_FALSE(content.mPendingInvalidRegion.IsEmpty());
    lock = false;
    content.HandleRpcLockOutput(lock);
    EXPECT_TRUE(content.mPendingInvalidRegion.IsEmpty());
    EXPECT_TRUE(collector.GetInvalidRegion().IsEmpty());
}

TEST_F(WindowBmpContentTest, StoreWithoutPaintingOnlyTogglesTheFlag)
{
    BmpSender<ClientBmpStore>::Manager receiver;
    BmpSender<ClientBmpStore> sender;
    ASSERT_EQ(sender.Connect(receiver), hx::NoError);
    auto* replica = BmpSender<ClientBmpStore>::ReplicaOf(receiver);
    ASSERT_NE(replica, nullptr);
    EXPECT_EQ(replica->HasPaintingAbilities(), hx::dl_ServiceNotSupported);
    service_layer::test::FillText(mFrame, hx::Rect(0, 0, 64, 64), 0, 0xFFFFFF, 2);
    service_layer::test::ClassifyInto(*sender.mContent, mClassifier, mFrame, hx::Region(hx::Rect(0, 0, 64, 64)));
    sender.mContent->SendDeltaBitmap(sender.mContent->mDeltaRects.data(), true);
    EXPECT_EQ(replica->mLocks, (std::vector<bool>{true, false}));
    EXPECT_FALSE(replica->mOutputLocked);
    EXPECT_TRUE(replica->Compare(*sender.mContent));
    EXPECT_EQ(replica->GetTypeId(), ClientBmpStore::kBmpContentTypeId);
}

TEST_F(WindowBmpContentTest, CompareLooksAtThePaletteAndJpegLayersOnly)
{
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& replica = Replica(mEarly);
    SendPhoto(hx::Rect(0, 0, 64, 64), 3);
    SendText(hx::Rect(64, 0, 128, 64), 3);
    EXPECT_TRUE(replica.Compare(*mSender.mContent));
    EXPECT_TRUE(mSender.mContent->Compare(replica));
    // The true-colour layers differ (JPEG against the source), and more so
    // with another tile.
    replica.mContentBitmap.SetTile(hx::Point(6, 6), bp::TRUE_COLOR_LAYER,
                                   bp::TilePtr(bp::MicroTile::Create(bp::TRUE_COLOR_GROUP)));
    EXPECT_TRUE(replica.Compare(*mSender.mContent));
    ASSERT_NE(replica.mContentBitmap.GetTile(hx::Point(5, 1), bp::PALETTE_LAYER), nullptr);
    replica.mContentBitmap.SetTile(hx::Point(5, 1), bp::PALETTE_LAYER, nullptr);
    EXPECT_FALSE(replica.Compare(*mSender.mContent));
    Ptr<service_layer::test::DefaultContent> other(new service_layer::test::DefaultContent(&mEarly));
    EXPECT_FALSE(mSender.mContent->Compare(*other));
    EXPECT_EQ(mSender.mContent->GetTypeId(), PaintingBmpStore::kBmpContentTypeId);
}

TEST_F(WindowBmpContentTest, UpdatePaletteOnAReplicaChangesBothBitmaps)
{
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& replica = Replica(mEarly);
    bp::PaletteUpdate update;
    update.mSparseEntries[7] = 0x123456;
    replica.HandleRpcUpdatePalette(update);
    EXPECT_EQ(replica.mContentBitmap.GetPalette()[7], 0x123456u);
    EXPECT_EQ(replica.mDeltaBitmap.GetPalette()[7], 0x123456u);
}

TEST_F(WindowBmpContentTest, PaintLeavesTheClipStackAsItWas)
{
    Content& content = *mSender.mContent;
    SendText(hx::Rect(0, 0, 64, 64), 1);
    hx::Bitmap target(200, 200, false, 0x00ABCDEF);
    // Hidden: nothing painted, nothing pushed.
    EXPECT_EQ(content.Paint(target), hx::NoError);
    EXPECT_EQ(target.GetPixel(hx::Point(20, 20)).value, 0xABCDEFu);

    hx::Region covered;
    content.UpdatePaintingRegion(hx::Point(10, 20), hx::Region(hx::Rect(0, 0, 64, 64)), covered,
                                 hx::Region(hx::Rect(0, 0, 200, 200)), 0x00FF00, hx::ColorFilter(), true);
    EXPECT_TRUE(covered.Equals(hx::Region(hx::Rect(10, 20, 74, 84))));
    target.SetClipping(hx::Region(hx::Rect(0, 0, 40, 200)));
    target.mProperties.push_back(target.mProperties.back());
    const size_t depth = target.mProperties.size();
    EXPECT_EQ(content.Paint(target), hx::NoError);
    EXPECT_EQ(target.mProperties.size(), depth);
    EXPECT_TRUE(target.GetClipping().Equals(hx::Region(hx::Rect(0, 0, 40, 200))));
    EXPECT_EQ(target.GetOrigin(), hx::Point(0, 0));
    for (const hx::Point p : {hx::Point(10, 20), hx::Point(39, 83)}) {
        EXPECT_EQ(target.GetPixel(p).value & 0xFFFFFF, mFrame.GetPixel(hx::Point(p.x - 10, p.y - 20)).value) << p;
    }
    EXPECT_EQ(target.GetPixel(hx::Point(40, 40)).value, 0xABCDEFu);
    EXPECT_EQ(target.GetPixel(hx::Point(5, 40)).value, 0xABCDEFu);

    hx::Bitmap bare(100, 100, false, 0x00123456);
    bare.mProperties.clear();
    EXPECT_EQ(content.Paint(bare), hx::NoError);
    EXPECT_TRUE(bare.mProperties.empty());
    EXPECT_EQ(bare.GetPixel(hx::Point(20, 30)).value, 0x123456u);
}

TEST_F(WindowBmpContentTest, TransparentOrHiddenContentCoversNothing)
{
    Content& content = *mSender.mContent;
    hx::ColorFilter transparent;
    transparent.offset[3] = 0x40;
    hx::Region covered(hx::Rect(0, 0, 1, 1));
    content.UpdatePaintingRegion(hx::Point(10, 20), hx::Region(hx::Rect(0, 0, 64, 64)), covered,
                                 hx::Region(hx::Rect(0, 0, 200, 200)), 0, transparent, true);
    content.UpdatePaintingRegion(hx::Point(10, 20), hx::Region(hx::Rect(0, 0, 64, 64)), covered,
                                 hx::Region(hx::Rect(0, 0, 200, 200)), 0, hx::ColorFilter(), false);
    EXPECT_TRUE(covered.Equals(hx::Region(hx::Rect(0, 0, 1, 1))));
}

// A LockOutput byte other than 0 and 1 from the wire reads as true.
TEST_F(WindowBmpContentTest, LockOutputByteTwoReadsAsTrue)
{
    ASSERT_EQ(mSender.Connect(mEarly), hx::NoError);
    Content& replica = Replica(mEarly);
    for (const uint8_t byte : {uint8_t{2}, uint8_t{0}, uint8_t{0xFF}}) {
        Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
        uint8_t id[6];
        for (int i = 0; i < 6; ++i) {
            id[i] = static_cast<uint8_t>(replica.mRpcLockOutput.mReceiveId >> (8 * (5 - i)));
        }
        package->WriteBytes(id, sizeof(id));
        package->WriteBytes(&byte, 1);
        package->mClassId = mEarly.GetPort();
        mEarly.WriteEvent(package);
        EXPECT_EQ(replica.mOutputLocked, byte != 0) << int{byte};
    }
    EXPECT_EQ(replica.mLocks, (std::vector<bool>{true, false, true}));
}

}  // namespace window_bmp_content_test
