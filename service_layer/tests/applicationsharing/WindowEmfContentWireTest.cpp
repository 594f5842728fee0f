// The metafile content's calls on the wire and in every store: the
// snapshot's AddEmf order, the placement of SetEmfProperties against Python's struct, the class identity
// against Python's crcmod, and what each store's bound handlers do with
// repeated, unknown and record calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ContentCallTestSupport.h"
#include "EmfContentTestSupport.h"
#include "ErrorID.h"
#include "ExternalTool.h"
#include "LogCapture.h"
#include "support/TestSinks.h"
#include "applicationsharing/WindowEmfContentRecording.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "graphic/Rect.h"
#include "mem/MemoryAtomList.h"
#include "replication/SerialScatterGather.h"

namespace window_emf_content_wire_test {

using service_layer::EmfTile;
using service_layer::test::ClientEmfStore;
using service_layer::test::EmfSender;
using service_layer::test::MakeTile;
using service_layer::test::PaintingEmfStore;
using service_layer::test::Placement;
using service_layer::test::RecordingEmfStore;
using service_layer::test::SendCall;
using PaintSender = EmfSender<PaintingEmfStore>;
using FullStore = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording;
using RecordingStore = service_layer::WindowTypeStore4Client_w_Recording;
using CapturingStore = service_layer::WindowTypeStore4Client_w_Capturing;
using Bytes = std::vector<uint8_t>;

// The bytes of a package.
Bytes BytesOf(const sl::SerialScatterGather& package)
{
    Bytes bytes(package.size());
    package.copy(bytes.data());
    return bytes;
}

uint64_t ObjectOf(const Bytes& bytes)
{
    uint64_t id = 0;
    for (size_t i = 0; i < 6 && i < bytes.size(); ++i) {
        id = id << 8 | bytes[i];
    }
    return id;
}

// The snapshot's record (the call ids take no bytes, then the fill byte)
// goes first; AddEmf follows once per tile in id order.
TEST(WindowEmfContentWireTest, SnapshotSendsAddEmfInIdOrderAfterTheRecord)
{
    sl::test::RecordingSink sink;
    PaintSender sender;
    for (unsigned short id : {5, 1, 3}) {
        sender.mContent->mEmfTiles[id] = MakeTile("tile " + std::to_string(id));
    }
    ASSERT_EQ(sender.Connect(sink), hx::NoError);
    const uint64_t addEmf = sender.mContent->mRpcAddEmf.mSendId;
    ASSERT_EQ(addEmf, sender.mContent->mSendId + 1);
    std::vector<unsigned> order;
    size_t firstCall = 0;
    const auto packages = sink.Packages();
    for (size_t i = 0; i < packages.size(); ++i) {
        const Bytes bytes = BytesOf(*packages[i]);
        if (ObjectOf(bytes) != addEmf || bytes.size() < 8) {
            EXPECT_TRUE(order.empty()) << "package " << i << " after an AddEmf";
            continue;
        }
        if (order.empty()) {
            firstCall = i;
        }
        order.push_back(bytes[6] | unsigned{bytes[7]} << 8);
    }
    EXPECT_GT(firstCall, 0u);
    EXPECT_EQ(order, (std::vector<unsigned>{1, 3, 5}));
}

// The 32 bytes of the placement: per corner x and y share, x and y offset
// as 16-bit values, then the y edge and the x edge as 32-bit values.
TEST(WindowEmfContentWireTest, PlacementBytesReadBackWithPythonsStruct)
{
    sl::test::RecordingSink sink;
    PaintSender sender;
    ASSERT_EQ(sender.Connect(sink), hx::NoError);
    hx::RelativeRectRegion placement;
    placement.topLeft.Set(hx::RelativeCorner::Right, -2500, -300, hx::RelativeCorner::Top, 10000, 7);
    placement.bottomRight.Set(hx::RelativeCorner::Left, 32767, -32768, hx::RelativeCorner::Bottom, -1, 1234);
    unsigned short tileId = 0xBEEF;
    const service_layer::test::SentCall sent = SendCall(sink, [&] {
        return sender.mContent->mRpcSetEmfProperties.Update(-1, tileId, placement, static_cast<unsigned char>(0xA5),
                                                            true);
    });
    ASSERT_EQ(sent.packages, 1u);
    const Bytes bytes = BytesOf(*sink.Packages()[0]);
    ASSERT_EQ(bytes.size(), 6u + 2 + 32 + 1 + 1);
    EXPECT_EQ(bytes[6] | bytes[7] << 8, 0xBEEF);
    EXPECT_EQ(bytes[40], 0xA5);
    EXPECT_EQ(bytes[41], 1);
    hx::test::TempFile file(Bytes(bytes.begin() + 8, bytes.begin() + 40));
    ASSERT_TRUE(file.ok());
    const auto out = hx::test::RunCommand(
        "/usr/bin/python3 -c \"import struct,sys;"
        "print(' '.join(map(str, struct.unpack('<hhhhiihhhhii', open(sys.argv[1],'rb').read()))))\" " +
        file.path());
    ASSERT_TRUE(out.has_value()) << "python3 is needed";
    std::istringstream values(*out);
    std::vector<int64_t> theirs;
    for (int64_t v; values >> v;) {
        theirs.push_back(v);
    }
    std::vector<int64_t> ours;
    for (const hx::RelativeCorner* c : {&placement.topLeft, &placement.bottomRight}) {
        ours.insert(ours.end(), {c->xRel, c->yRel, c->xOff, c->yOff, c->yPos, c->xPos});
    }
    EXPECT_EQ(theirs, ours);
}

TEST(WindowEmfContentWireTest, EveryStoreNamesTheSameClass)
{
    PaintSender sender;
    sl::SerialDomain* domain = &sender.mManager;
    const hx::smart_ptr::Ptr<sl::Serial> contents[] = {
        hx::smart_ptr::Ptr<sl::Serial>(new PaintSender::Content(domain)),
        hx::smart_ptr::Ptr<sl::Serial>(new FullStore::EmfContentType(domain)),
        hx::smart_ptr::Ptr<sl::Serial>(new RecordingStore::EmfContentType(domain)),
        hx::smart_ptr::Ptr<sl::Serial>(new CapturingStore::EmfContentType(domain)),
    };
    std::vector<const sl::Serial*> serials;
    for (const auto& content : contents) {
        serials.push_back(content.get());
    }
    service_layer::test::ExpectContentClass(serials, "class \"WindowEmfContentRMI\"", "WindowEmfContentRMI", 0xACE8);
}

// Each store's content, driven through the handlers its call objects are
// bound to.
template <class Content>
class EmfStoreCallsTest : public ::testing::Test {
protected:
    void Add(unsigned short id, const EmfTile& tile)
    {
        EmfTile copy = tile;
        auto& call = mContent->mRpcAddEmf;
        (call.mOwner->*call.mHandler)(id, copy);
    }
    void Erase(unsigned short id)
    {
        auto& call = mContent->mRpcEraseEmf;
        (call.mOwner->*call.mHandler)(id);
    }
    void SetProperties(unsigned short id, const hx::Rect& r)
    {
        hx::RelativeRectRegion placement = Placement(r);
        unsigned char attribute = 9;
        bool flag = true;
        auto& call = mContent->mRpcSetEmfProperties;
        (call.mOwner->*call.mHandler)(id, placement, attribute, flag);
    }
    void Records(unsigned short id)
    {
        hx::mem::MemoryAtomList records;
        records.push_back("records", 7);
        unsigned int number = 3;
        auto& push = mContent->mRpcPushBackEmfRecord;
        (push.mOwner->*push.mHandler)(id, records);
        auto& remove = mContent->mRpcRemoveEmfRecord;
        (remove.mOwner->*remove.mHandler)(id, number);
    }
    std::string Bytes(unsigned short id) const
    {
        const EmfTile& tile = mContent->mEmfTiles.at(id);
        return std::string(reinterpret_cast<const char*>(tile.mEmf->Data()), tile.mEmf->Length());
    }
    PaintSender mSender;
    hx::smart_ptr::Ptr<Content> mContent{new Content(&mSender.mManager)};
};

using EmfStoreContents = ::testing::Types<CapturingStore::EmfContentType, RecordingStore::EmfContentType,
                                          FullStore::EmfContentType, PaintSender::Content>;
TYPED_TEST_SUITE(EmfStoreCallsTest, EmfStoreContents);

TYPED_TEST(EmfStoreCallsTest, AddEmfTwiceKeepsOneTileEqualToTheSecond)
{
    this->Add(4, MakeTile("first", Placement(hx::Rect(0, 0, 8, 8)), 1, false));
    const EmfTile second = MakeTile("second", Placement(hx::Rect(8, 8, 24, 24)), 2, true);
    this->Add(4, second);
    ASSERT_EQ(this->mContent->mEmfTiles.size(), 1u);
    const EmfTile& held = this->mContent->mEmfTiles.at(4);
    EXPECT_EQ(held.mPlacement, second.mPlacement);
    EXPECT_EQ(held.mAttribute, 2);
    EXPECT_TRUE(held.mFlag);
    EXPECT_EQ(held.mEmf.get(), second.mEmf.get());
}

TYPED_TEST(EmfStoreCallsTest, UnknownIdsAreLoggedAndLeaveTheOtherTiles)
{
    this->Add(1, MakeTile("one", Placement(hx::Rect(0, 0, 8, 8))));
    this->Add(2, MakeTile("two", Placement(hx::Rect(8, 0, 16, 8))));
    this->Erase(2);
    for (int time = 0; time < 2; ++time) {
        hx::test::LogCapture log;
        this->Erase(2);
        ASSERT_EQ(log.count(), 1) << time;
        EXPECT_NE(log.last().find("delete non existing grafik: 2"), std::string::npos) << log.last();
    }
    // Every store logs the refused call once.
    {
        hx::test::LogCapture log;
        this->SetProperties(7, hx::Rect(0, 0, 4, 4));
        ASSERT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("address non existing grafik: 7"), std::string::npos) << log.last();
    }
    ASSERT_EQ(this->mContent->mEmfTiles.size(), 1u);
    EXPECT_EQ(this->Bytes(1), "one");
    EXPECT_EQ(this->mContent->mEmfTiles.at(1).mPlacement, Placement(hx::Rect(0, 0, 8, 8)));
}

TYPED_TEST(EmfStoreCallsTest, RecordCallsLeaveTheTiles)
{
    const EmfTile tile = MakeTile("one", Placement(hx::Rect(0, 0, 8, 8)), 5, true);
    this->Add(1, tile);
    this->Records(1);
    this->Records(6);
    ASSERT_EQ(this->mContent->mEmfTiles.size(), 1u);
    const EmfTile& held = this->mContent->mEmfTiles.at(1);
    EXPECT_EQ(held.mPlacement, tile.mPlacement);
    EXPECT_EQ(held.mAttribute, 5);
    EXPECT_TRUE(held.mFlag);
    EXPECT_EQ(this->Bytes(1), "one");
}

}  // namespace window_emf_content_wire_test
