// Metafile contents between a sending manager and replica managers: the
// snapshot and its AddEmf calls, the handlers of each store and layer, the
// calls' header flag through the multiplexer, and the painting layer's
// render rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ContentCallTestSupport.h"
#include "EmfContentTestSupport.h"
#include "ErrorID.h"
#include "LogCapture.h"
#include "support/TestSinks.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/WindowBmpContentClient.h"
#include "applicationsharing/WindowBmpContentPainting.h"
#include "applicationsharing/WindowManager.h"
#include "applicationsharing/WindowManagerPainting.h"
#include "applicationsharing/WindowNodePainting.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "configuration/MapPropertyStore.h"
#include "graphic/ColorFilter.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"
#include "replication/SerialScatterGather.h"

namespace window_emf_content_test {

using service_layer::EmfTile;
using service_layer::ExportInterface;
using service_layer::test::ClientEmfStore;
using service_layer::test::EmfSender;
using service_layer::test::MakeTile;
using service_layer::test::PaintingEmfStore;
using service_layer::test::Placement;
using service_layer::test::ShowContent;
using PaintSender = EmfSender<PaintingEmfStore>;
using PaintContent = PaintSender::Content;
using ClientContent = EmfSender<ClientEmfStore>::Content;

// Whether invalid holds all of r.
bool Covers(const hx::Region& invalid, const hx::Rect& r)
{
    return invalid.Intersect(hx::Region(r)).Equals(hx::Region(r));
}

TEST(WindowEmfContentTest, SnapshotIsTheFillByteThenOneAddEmfPerTileInIdOrder)
{
    // Receivers first: the sender, which disconnects them, goes before them.
    PaintSender::Manager first;
    PaintSender::Manager second;
    PaintSender sender;
    for (unsigned short id : {7, 2, 40}) {
        sender.mContent->mEmfTiles[id] = MakeTile("tile " + std::to_string(id), Placement(hx::Rect(0, 0, id, id)));
    }
    sender.mContent->mFillBackground = 1;
    ASSERT_EQ(sender.Connect(first), hx::NoError);
    ASSERT_EQ(sender.Connect(second), hx::NoError);
    for (const PaintSender::Manager* receiver : {&first, &second}) {
        PaintContent* replica = PaintSender::ReplicaOf(*receiver);
        ASSERT_NE(replica, nullptr);
        // Each receiver got its own three calls, and only those.
        EXPECT_EQ(replica->mCalls, (std::vector<std::string>{"AddEmf 2", "AddEmf 7", "AddEmf 40"}));
        EXPECT_EQ(replica->mFillBackground, 1);
        ASSERT_EQ(replica->mEmfTiles.size(), 3u);
        for (const auto& [id, tile] : sender.mContent->mEmfTiles) {
            const EmfTile& got = replica->mEmfTiles.at(id);
            EXPECT_EQ(got.mPlacement, tile.mPlacement);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.mEmf->Data()), got.mEmf->Length()),
                      "tile " + std::to_string(id));
        }
    }
}

// The record itself: no bytes for the calls, one for the fill flag; a
// content without an id sends no AddEmf.
TEST(WindowEmfContentTest, SnapshotRecordIsOneByte)
{
    PaintSender sender;
    for (bool withTiles : {false, true}) {
        hx::smart_ptr::Ptr<PaintContent> content(new PaintContent(&sender.mManager));
        if (withTiles) {
            content->mEmfTiles[3] = MakeTile();
        }
        content->mFillBackground = 1;
        sl::SerialScatterGather package(&sender.mManager, false, false);
        package.mDomain = &sender.mManager;
        content->Serialize(package);
        EXPECT_EQ(package.mError, hx::NoError);
        ASSERT_EQ(package.size(), 1u) << withTiles;
        uint8_t byte = 0;
        package.ReadBytes(&byte, 1);
        EXPECT_EQ(byte, 1);
    }
}

TEST(WindowEmfContentTest, LocallyMadeContentStartsWithoutFill)
{
    PaintSender sender;
    EXPECT_EQ(sender.mContent->mFillBackground, 0);
    EXPECT_EQ(sender.mContent->HasPaintingAbilities(), hx::NoError);
}

class EmfPaintingTest : public ::testing::Test {
protected:
    EmfPaintingTest() : mOwner(&mCollector, nullptr, 0), mContent(new PaintContent(&mSender.mManager))
    {
        mContent->ConnectPaintingEvents(mOwner);
    }
    ~EmfPaintingTest() override
    {
        const ExportInterface none;
        mContent->ConnectPaintingEvents(const_cast<ExportInterface&>(none));
    }

    void Add(unsigned short id, const EmfTile& tile)
    {
        EmfTile copy = tile;
        mContent->HandleRpcAddEmf(id, copy);
    }
    // Whether a handler or a view change rendered: the renderer makes the
    // strip bitmap when it has none.
    void ForgetStrip() { mContent->mStripBitmap = hx::smart_ptr::Ptr<hx::Bitmap>(); }
    bool Rendered() const { return static_cast<bool>(mContent->mStripBitmap); }
    hx::Region TakeInvalid()
    {
        hx::Region invalid = mCollector.GetInvalidRegion();
        mCollector.Clear();
        return invalid;
    }

    PaintSender mSender;
    ExportInterface::ChangeCollector mCollector;
    ExportInterface mOwner;
    hx::smart_ptr::Ptr<PaintContent> mContent;
};

TEST_F(EmfPaintingTest, AddEmfReplacesTheWholeTileAndInvalidatesBothPlacements)
{
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 200, 100)), hx::Point(1000, 0));
    Add(5, MakeTile("first", Placement(hx::Rect(10, 10, 20, 20)), 1, false));
    TakeInvalid();
    const EmfTile second = MakeTile("second", Placement(hx::Rect(50, 60, 70, 80)), 2, true);
    Add(5, second);
    ASSERT_EQ(mContent->mEmfTiles.size(), 1u);
    const EmfTile& held = mContent->mEmfTiles.at(5);
    EXPECT_EQ(held.mPlacement, second.mPlacement);
    EXPECT_EQ(held.mAttribute, 2);
    EXPECT_TRUE(held.mFlag);
    EXPECT_EQ(held.mEmf.get(), second.mEmf.get());
    const hx::Region invalid = TakeInvalid();
    EXPECT_TRUE(Covers(invalid, hx::Rect(1010, 10, 1020, 20)));
    EXPECT_TRUE(Covers(invalid, hx::Rect(1050, 60, 1070, 80)));
}

// An id a content holds no tile for changes nothing and costs nothing: each
// store logs the call once and renders nothing.
TEST_F(EmfPaintingTest, UnknownIdsAreLoggedOnceAndRenderNothing)
{
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 64, 64)));
    TakeInvalid();
    unsigned short id = 7;
    hx::RelativeRectRegion placement = Placement(hx::Rect(1, 1, 2, 2));
    unsigned char attribute = 3;
    bool flag = true;
    {
        ForgetStrip();
        hx::test::LogCapture log;
        mContent->HandleRpcSetEmfProperties(id, placement, attribute, flag);
        ASSERT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("address non existing grafik: 7"), std::string::npos) << log.last();
        EXPECT_FALSE(mContent->mSweep.due);
        ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 64, 64)));
        EXPECT_FALSE(Rendered());
    }
    {
        ForgetStrip();
        hx::test::LogCapture log;
        mContent->HandleRpcEraseEmf(id);
        ASSERT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("delete non existing grafik: 7"), std::string::npos) << log.last();
        EXPECT_FALSE(mContent->mSweep.due);
        ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 64, 64)));
        EXPECT_FALSE(Rendered());
    }
    EXPECT_TRUE(mContent->mEmfTiles.empty());
    EXPECT_EQ(mCollector.mChanges.value(), 0);

    EmfSender<ClientEmfStore> client;
    {
        hx::test::LogCapture log;
        client.mContent->HandleRpcSetEmfProperties(id, placement, attribute, flag);
        ASSERT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("address non existing grafik: 7"), std::string::npos) << log.last();
        EXPECT_NE(log.last().find("WindowEmfContentRMI"), std::string::npos) << log.last();
    }
    {
        hx::test::LogCapture log;
        client.mContent->HandleRpcEraseEmf(id);
        ASSERT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("delete non existing grafik: 7"), std::string::npos) << log.last();
    }
    EXPECT_TRUE(client.mContent->mEmfTiles.empty());
}

TEST_F(EmfPaintingTest, KnownIdsMoveAndEraseTheirTile)
{
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 64, 64)));
    Add(9, MakeTile("nine", Placement(hx::Rect(0, 0, 8, 8))));
    const hx::Emf* emf = mContent->mEmfTiles.at(9).mEmf.get();
    unsigned short id = 9;
    hx::RelativeRectRegion placement = Placement(hx::Rect(30, 30, 40, 40));
    unsigned char attribute = 4;
    bool flag = true;
    TakeInvalid();
    mContent->HandleRpcSetEmfProperties(id, placement, attribute, flag);
    const EmfTile& moved = mContent->mEmfTiles.at(9);
    EXPECT_EQ(moved.mPlacement, placement);
    EXPECT_EQ(moved.mAttribute, 4);
    EXPECT_TRUE(moved.mFlag);
    EXPECT_EQ(moved.mEmf.get(), emf);
    const hx::Region invalid = TakeInvalid();
    EXPECT_TRUE(Covers(invalid, hx::Rect(0, 0, 8, 8)));
    EXPECT_TRUE(Covers(invalid, hx::Rect(30, 30, 40, 40)));
    hx::test::LogCapture log;
    mContent->HandleRpcEraseEmf(id);
    EXPECT_EQ(log.count(), 0);
    EXPECT_TRUE(mContent->mEmfTiles.empty());
}

TEST_F(EmfPaintingTest, RecordCallsChangeNoTile)
{
    ShowContent(*mContent, hx::Region(hx::Rect(0, 0, 64, 64)));
    Add(1, MakeTile("one", Placement(hx::Rect(0, 0, 8, 8)), 5, true));
    EmfSender<ClientEmfStore> client;
    EmfTile tile = MakeTile("one", Placement(hx::Rect(0, 0, 8, 8)), 5, true);
    unsigned short id = 1;
    client.mContent->HandleRpcAddEmf(id, tile);
    hx::mem::MemoryAtomList records;
    records.push_back("records", 7);
    unsigned int number = 3;
    ForgetStrip();
    mContent->HandleRpcPushBackEmfRecord(id, records);
    mContent->HandleRpcRemoveEmfRecord(id, number);
    client.mContent->HandleRpcPushBackEmfRecord(id, records);
    client.mContent->HandleRpcRemoveEmfRecord(id, number);
    EXPECT_FALSE(Rendered());
    for (const auto* tiles : {&mContent->mEmfTiles, &client.mContent->mEmfTiles}) {
        ASSERT_EQ(tiles->size(), 1u);
        const EmfTile& held = tiles->at(1);
        EXPECT_EQ(held.mPlacement, tile.mPlacement);
        EXPECT_EQ(held.mAttribute, 5);
        EXPECT_TRUE(held.mFlag);
        EXPECT_EQ(held.mEmf->Length(), 3u);
    }
}

// Tiles without a metafile draw nothing, so after the first render only
// the handlers' own reports reach the collector: one per placement, each
// resolved against the painting box of the moment and moved by the origin.
// A handler that changed a tile makes the render due for the next region
// pass; one for an id the content does not hold does not.
TEST_F(EmfPaintingTest, HandlersReportTheirPlacementsAgainstTheBoxOfTheMoment)
{
    const auto anchored = [](int left, int right) {
        hx::RelativeRectRegion placement;
        placement.topLeft.Set(hx::RelativeCorner::Right, 0, left, hx::RelativeCorner::Top, 0, 10);
        placement.bottomRight.Set(hx::RelativeCorner::Right, 0, right, hx::RelativeCorner::Top, 0, 30);
        return placement;
    };
    const auto add = [this](unsigned short id, const hx::RelativeRectRegion& placement) {
        EmfTile blank;
        blank.mPlacement = placement;
        mContent->HandleRpcAddEmf(id, blank);
    };
    const auto move = [this](unsigned short id, const hx::RelativeRectRegion& to) {
        hx::RelativeRectRegion placement = to;
        unsigned char attribute = 0;
        bool flag = false;
        mContent->HandleRpcSetEmfProperties(id, placement, attribute, flag);
    };
    const auto erase = [this](unsigned short id) { mContent->HandleRpcEraseEmf(id); };
    const hx::Region narrow(hx::Rect(0, 0, 200, 100));
    const hx::Region wide(hx::Rect(0, 0, 300, 100));
    struct Step {
        const char* name;
        const hx::Region* region;
        std::function<void()> run;
        std::vector<hx::Rect> reported;
        bool due;
    };
    const Step steps[] = {
        {"AddEmf of a new id", &narrow, [&] { add(3, anchored(-50, -10)); }, {hx::Rect(1150, 10, 1190, 30)}, true},
        {"AddEmf of a stored id", &narrow, [&] { add(3, anchored(-100, -60)); },
         {hx::Rect(1150, 10, 1190, 30), hx::Rect(1100, 10, 1140, 30)}, true},
        {"SetEmfProperties in a wider box", &wide, [&] { move(3, anchored(-20, -5)); },
         {hx::Rect(1200, 10, 1240, 30), hx::Rect(1280, 10, 1295, 30)}, true},
        {"SetEmfProperties of an unknown id", &wide, [&] { move(8, anchored(-20, -5)); }, {}, false},
        {"EraseEmf of a stored id", &wide, [&] { erase(3); }, {hx::Rect(1280, 10, 1295, 30)}, true},
        {"EraseEmf of an erased id", &wide, [&] { erase(3); }, {}, false},
    };
    for (const Step& step : steps) {
        ShowContent(*mContent, *step.region, hx::Point(1000, 0));
        TakeInvalid();
        ForgetStrip();
        hx::test::LogCapture quiet;
        step.run();
        EXPECT_EQ(mContent->mSweep.due, step.due) << step.name;
        EXPECT_FALSE(Rendered()) << step.name;
        EXPECT_EQ(mCollector.mChanges.value(), static_cast<int32_t>(step.reported.size())) << step.name;
        hx::Region expected;
        for (const hx::Rect& r : step.reported) {
            expected.AddRect(r);
        }
        EXPECT_TRUE(TakeInvalid().Equals(expected)) << step.name;
    }
}

// A peer's AddEmf whose tile does not inflate to its size is dropped whole:
// no tile changes, no handler runs, one log line.
TEST(WindowEmfContentCallsTest, MalformedTileDropsTheWholeAddEmf)
{
    PaintSender::Manager receiver;
    PaintSender sender;
    sender.mContent->mEmfTiles[4] = MakeTile("kept");
    ASSERT_EQ(sender.Connect(receiver), hx::NoError);
    PaintContent* replica = PaintSender::ReplicaOf(receiver);
    ASSERT_NE(replica, nullptr);
    replica->mCalls.clear();

    sl::SerialScatterGather tile;
    MakeTile("replacement").Serialize(tile);
    std::string bytes(tile.size(), '\0');
    tile.copy(bytes.data());
    bytes[0] = static_cast<char>(bytes[0] + 1);
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    uint8_t id[6];
    for (int i = 0; i < 6; ++i) {
        id[i] = static_cast<uint8_t>(replica->mRpcAddEmf.mReceiveId >> (8 * (5 - i)));
    }
    package->WriteBytes(id, sizeof(id));
    const uint16_t tileId = 4;
    package->WriteBytes(&tileId, sizeof(tileId));
    package->WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    package->mClassId = receiver.GetPort();
    hx::test::LogCapture log;
    receiver.WriteEvent(package);
    EXPECT_EQ(log.count(), 1);
    EXPECT_TRUE(replica->mCalls.empty());
    ASSERT_EQ(replica->mEmfTiles.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(replica->mEmfTiles.at(4).mEmf->Data()),
                          replica->mEmfTiles.at(4).mEmf->Length()),
              "kept");
}

// Content id N: AddEmf N + 1 to RemoveEmfRecord N + 5; through the
// multiplexer's framing only AddEmf and PushBackEmfRecord carry bit 14 of
// the channel header; all five travel at level 5.
TEST(WindowEmfContentCallsTest, OnlyAddEmfAndPushBackEmfRecordSetTheAttributeBit)
{
    sl::test::RecordingSink sink;
    PaintSender sender;
    sender.mContent->mEmfTiles[1] = MakeTile();
    ASSERT_EQ(sender.Connect(sink), hx::NoError);
    PaintContent& content = *sender.mContent;
    const uint64_t object = content.mSendId;
    ASSERT_NE(object, sl::Serial::kNoId);
    unsigned short id = 1;
    const EmfTile tile = MakeTile();
    const hx::RelativeRectRegion placement;
    const hx::mem::MemoryAtomList records;
    struct Case {
        const char* call;
        std::function<hx::ErrorID()> send;
        uint64_t object;
        bool flagged;
    };
    const Case cases[] = {
        {"AddEmf", [&] { return content.mRpcAddEmf.Update(-1, id, tile); }, object + 1, true},
        {"SetEmfProperties",
         [&] { return content.mRpcSetEmfProperties.Update(-1, id, placement, static_cast<unsigned char>(0), false); },
         object + 2, false},
        {"EraseEmf", [&] { return content.mRpcEraseEmf.Update(-1, id); }, object + 3, false},
        {"PushBackEmfRecord", [&] { return content.mRpcPushBackEmfRecord.Update(-1, id, records); }, object + 4,
         true},
        {"RemoveEmfRecord", [&] { return content.mRpcRemoveEmfRecord.Update(-1, id, 2u); }, object + 5, false},
    };
    for (const Case& c : cases) {
        const service_layer::test::SentCall sent = service_layer::test::SendCall(sink, c.send);
        ASSERT_EQ(sent.result, hx::NoError) << c.call;
        ASSERT_EQ(sent.packages, 1u) << c.call;
        EXPECT_EQ(sent.object, c.object) << c.call;
        EXPECT_EQ(sent.priority, 5) << c.call;
        EXPECT_EQ(sent.flagged, c.flagged) << c.call;
    }
}

// Renders when the region changed or the content came into view; covers
// the largest rectangle when opaque and shown.
TEST_F(EmfPaintingTest, UpdatePaintingRegionRendersOnNewRegionOrComingIntoView)
{
    const hx::Region box(hx::Rect(0, 0, 64, 64));
    const hx::Region other(hx::Rect(0, 0, 80, 64));
    struct Step {
        const char* name;
        hx::Region region;
        hx::Point origin;
        uint32_t fill;
        bool visible;
        bool renders;
    };
    const Step steps[] = {
        {"shown first", box, {0, 0}, 0, true, true},
        {"same view", box, {0, 0}, 0, true, false},
        {"origin and fill alone", box, {5, 5}, 0x123456, true, false},
        {"hidden", box, {5, 5}, 0, false, false},
        {"shown again", box, {5, 5}, 0, true, true},
        {"new region", other, {5, 5}, 0, true, true},
        {"new region while hidden", box, {5, 5}, 0, false, false},
    };
    for (const Step& s : steps) {
        ForgetStrip();
        ShowContent(*mContent, s.region, s.origin, s.fill, s.visible);
        EXPECT_EQ(Rendered(), s.renders) << s.name;
    }

    hx::Region covered;
    mContent->UpdatePaintingRegion(hx::Point(10, 20), box, covered, hx::Region(), 0, hx::ColorFilter(), true);
    EXPECT_TRUE(covered.Equals(hx::Region(hx::Rect(10, 20, 74, 84))));
    hx::ColorFilter transparent;
    transparent.offset[3] = 128;
    transparent.hasOffset = true;
    hx::Region none;
    mContent->UpdatePaintingRegion(hx::Point(10, 20), box, none, hx::Region(), 0, transparent, true);
    EXPECT_TRUE(none.IsEmpty());
    mContent->UpdatePaintingRegion(hx::Point(10, 20), box, none, hx::Region(), 0, hx::ColorFilter(), false);
    EXPECT_TRUE(none.IsEmpty());
}

}  // namespace window_emf_content_test

namespace window_emf_content_test {

// The painting store's manager receives a sender's metafile content as its
// own painting content, tiles and all.
TEST(WindowManagerFactoryTest, PaintingManagerReceivesMetafileContentsAsPaintingContents)
{
    using Store = service_layer::WindowTypeStore4Client_w_Paint;
    hx::configuration::MapPropertyStore settings;
    service_layer::WindowManager::Result made =
        service_layer::WindowManager::CreateClient_w_Painting(settings, sl::SerialDomain::kNoRateLimit);
    ASSERT_TRUE(made);
    auto* manager = dynamic_cast<Store::ManagerType*>(made.get());
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->HasPaintingAbilities(), hx::NoError);
    EXPECT_EQ(manager->GetTypeId(), Store::kManagerTypeId);
    EXPECT_EQ(&manager->GetPropertyStore(), &settings);

    PaintSender sender;
    for (unsigned short id : {3, 1}) {
        sender.mContent->mEmfTiles[id] = MakeTile("tile");
    }
    ASSERT_EQ(sender.Connect(*manager), hx::NoError);
    {
        hx::threading::BasicLock guard(manager->GetDomainLock());
        const auto desktop = manager->mDesktops.find(PaintSender::kDesktop);
        ASSERT_NE(desktop, manager->mDesktops.end());
        ASSERT_TRUE(desktop->second.root);
        auto* content = dynamic_cast<Store::EmfContentType*>(desktop->second.root->mWindowProperties.mContent.get());
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->mEmfTiles.size(), 2u);
    }
    sender.mManager.DisconnectAll(sender.mManager.GetPort());
}

}  // namespace window_emf_content_test
