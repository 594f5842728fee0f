// What a bitmap content is right after construction, in every store: its
// subscription to the domain's sinks, its empty pictures and counts, its
// three calls on the wire, the LockOutput handler each store binds, and the
// class identity all stores share (the class id against Python's crcmod).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "BmpContentTestSupport.h"
#include "CompressState.h"
#include "ContentCallTestSupport.h"
#include "ErrorID.h"
#include "support/TestSinks.h"
#include "applicationsharing/ExportInterface.h"
#include "applicationsharing/WindowBmpContentRecording.h"
#include "applicationsharing/WindowTypeStoreInstances.h"
#include "applicationsharing/WindowTypeStores.h"
#include "bitmap_compression/PaletteUpdate.h"
#include "graphic/ColorFilter.h"
#include "graphic/Region.h"
#include "mem/MemoryAtomList.h"

namespace window_bmp_content_construction_test {

using service_layer::ExportInterface;
using service_layer::test::BmpSender;
using service_layer::test::PaintingBmpStore;
using service_layer::test::SendCall;
using service_layer::test::SentCall;
using RecordingStore = service_layer::WindowTypeStore4Client_w_Recording;
using FullStore = service_layer::WindowTypeStore4Client_w_Paint_Capturing_Recording;
using PaintContent = PaintingBmpStore::BmpContentType;
using Manager = PaintingBmpStore::ManagerType;

// The compression streams' clock, counting its readings: each run of the
// content's sink-added slot reads it once while the domain's stream is
// fresh, as a content finds it.
class CountingStreamClock {
public:
    CountingStreamClock()
    {
        sReadings.store(0);
        mPrevious = hx::CompressState::SetClock([] {
            sReadings.fetch_add(1);
            return int64_t{1000};
        });
    }
    ~CountingStreamClock() { hx::CompressState::SetClock(mPrevious); }
    CountingStreamClock(const CountingStreamClock&) = delete;
    CountingStreamClock& operator=(const CountingStreamClock&) = delete;

    int Take() { return sReadings.exchange(0); }

private:
    static inline std::atomic<int> sReadings{0};
    hx::CompressState::Clock mPrevious = nullptr;
};

TEST(WindowBmpContentConstructionTest, EachConnectedSinkAndEachNewOneRestartsTheStreamOnce)
{
    sl::test::RecordingSink first;
    sl::test::RecordingSink second;
    sl::test::RecordingSink third;
    Manager manager;
    ASSERT_EQ(manager.ConnectSink(manager.GetPort(), first), hx::NoError);
    ASSERT_EQ(manager.ConnectSink(manager.GetPort(), second), hx::NoError);
    CountingStreamClock clock;
    {
        hx::smart_ptr::Ptr<PaintContent> content(new PaintContent(&manager));
        EXPECT_EQ(clock.Take(), 2);
        ASSERT_EQ(manager.ConnectSink(manager.GetPort(), third), hx::NoError);
        EXPECT_EQ(clock.Take(), 1);
        manager.DisconnectSink(manager.GetPort(), third);
        EXPECT_EQ(clock.Take(), 0);
    }
    // A content that went has left both signals.
    ASSERT_EQ(manager.ConnectSink(manager.GetPort(), third), hx::NoError);
    EXPECT_EQ(clock.Take(), 0);
    manager.DisconnectAll(manager.GetPort());
}

// Every store's content, with and without a domain.
TEST(WindowBmpContentConstructionTest, NewContentHasEmptyPicturesCountsAndNoLock)
{
    Manager manager;
    const std::function<hx::smart_ptr::Ptr<service_layer::WindowContentInterface>(sl::SerialDomain*)> makers[] = {
        [](sl::SerialDomain* d) { return hx::smart_ptr::Ptr<service_layer::WindowContentInterface>(new PaintContent(d)); },
        [](sl::SerialDomain* d) {
            return hx::smart_ptr::Ptr<service_layer::WindowContentInterface>(new RecordingStore::BmpContentType(d));
        },
        [](sl::SerialDomain* d) {
            return hx::smart_ptr::Ptr<service_layer::WindowContentInterface>(new FullStore::BmpContentType(d));
        },
    };
    const auto check = [](const auto& content) {
        for (const auto& [rect, count] : content.mDeltaRects) {
            EXPECT_TRUE(rect == hx::Rect(0, 0, 0, 0));
            EXPECT_EQ(count, 0u);
        }
        EXPECT_FALSE(content.mOutputLocked);
        EXPECT_EQ(content.mContentBitmap.GetSize(), hx::Point(0, 0));
        EXPECT_EQ(content.mDeltaBitmap.GetSize(), hx::Point(0, 0));
        EXPECT_FALSE(content.IsScheduledForLazyDelete());
    };
    for (sl::SerialDomain* domain : {static_cast<sl::SerialDomain*>(&manager), static_cast<sl::SerialDomain*>(nullptr)}) {
        for (const auto& make : makers) {
            const auto content = make(domain);
            if (const auto* paint = dynamic_cast<const PaintContent*>(content.get())) {
                check(*paint);
            } else if (const auto* recording = dynamic_cast<const RecordingStore::BmpContentType*>(content.get())) {
                check(*recording);
            } else {
                check(dynamic_cast<const FullStore::BmpContentType&>(*content));
            }
        }
    }
}

// Content id N: SetRegion N + 1, UpdatePalette N + 2, LockOutput N + 3, all
// at level 5 and without the attribute bit.
TEST(WindowBmpContentConstructionTest, CallsTravelAsTheNextThreeObjectsAtLevelFive)
{
    sl::test::RecordingSink sink;
    BmpSender<PaintingBmpStore> sender;
    ASSERT_EQ(sender.Connect(sink), hx::NoError);
    PaintContent& content = *sender.mContent;
    const uint64_t id = content.mSendId;
    ASSERT_NE(id, sl::Serial::kNoId);
    const hx::Region none;
    const hx::mem::MemoryAtomList empty;
    const service_layer::bmp_processing::PaletteUpdate palette;
    struct Case {
        const char* call;
        std::function<hx::ErrorID()> send;
        uint64_t object;
    };
    const Case cases[] = {
        {"SetRegion",
         [&] {
             return content.mRpcSetRegion.Update(-1, static_cast<unsigned char>(0), 0u, none, none, empty, false,
                                                 empty, 0u, empty);
         },
         id + 1},
        {"UpdatePalette", [&] { return content.mRpcUpdatePalette.Update(-1, palette); }, id + 2},
        {"LockOutput", [&] { return content.mRpcLockOutput.Update(-1, true); }, id + 3},
    };
    for (const Case& c : cases) {
        const SentCall sent = SendCall(sink, c.send);
        EXPECT_EQ(sent.result, hx::NoError) << c.call;
        ASSERT_EQ(sent.packages, 1u) << c.call;
        EXPECT_EQ(sent.object, c.object) << c.call;
        EXPECT_EQ(sent.priority, 5) << c.call;
        EXPECT_FALSE(sent.flagged) << c.call;
    }
}

// Without a domain the content subscribes to nothing and cannot send.
TEST(WindowBmpContentConstructionTest, ContentWithoutADomainCannotSend)
{
    hx::smart_ptr::Ptr<FullStore::BmpContentType> content(new FullStore::BmpContentType(nullptr));
    EXPECT_EQ(content->GetDomain(), nullptr);
    EXPECT_NE(content->GetCache(), nullptr);
    const hx::Region none;
    const hx::mem::MemoryAtomList empty;
    EXPECT_EQ(content->mRpcLockOutput.Update(-1, true), hx::sl_ConnectionClosed);
    EXPECT_EQ(content->mRpcUpdatePalette.Update(-1, service_layer::bmp_processing::PaletteUpdate()),
              hx::sl_ConnectionClosed);
    EXPECT_EQ(content->mRpcSetRegion.Update(-1, static_cast<unsigned char>(0), 0u, none, none, empty, false, empty,
                                            0u, empty),
              hx::sl_ConnectionClosed);
}

// The handler each store's call object is bound to: the store without
// painting only keeps the flag; the full store also reports the cells held
// back while locked, in pixels, once.
TEST(WindowBmpContentConstructionTest, LockOutputOfEachStoreDoesWhatItsLayersDo)
{
    Manager manager;
    ExportInterface::ChangeCollector collector;
    ExportInterface owner(&collector, nullptr, 0);
    {
        hx::smart_ptr::Ptr<RecordingStore::BmpContentType> recording(new RecordingStore::BmpContentType(&manager));
        auto& call = recording->mRpcLockOutput;
        for (bool value : {true, false, true}) {
            bool flag = value;
            (call.mOwner->*call.mHandler)(flag);
            EXPECT_EQ(recording->mOutputLocked, value);
        }
    }
    hx::smart_ptr::Ptr<FullStore::BmpContentType> full(new FullStore::BmpContentType(&manager));
    full->ConnectPaintingEvents(owner);
    hx::Region covered;
    full->UpdatePaintingRegion(hx::Point(100, 50), hx::Region(hx::Rect(0, 0, 64, 64)), covered, hx::Region(), 0,
                               hx::ColorFilter(), true);
    auto& call = full->mRpcLockOutput;
    bool flag = true;
    (call.mOwner->*call.mHandler)(flag);
    EXPECT_TRUE(full->mOutputLocked);
    full->mPendingInvalidRegion = hx::Region(hx::Rect(1, 1, 2, 3));
    collector.Clear();
    flag = false;
    (call.mOwner->*call.mHandler)(flag);
    EXPECT_FALSE(full->mOutputLocked);
    EXPECT_TRUE(full->mPendingInvalidRegion.IsEmpty());
    EXPECT_TRUE(collector.GetInvalidRegion().Equals(hx::Region(hx::Rect(116, 66, 132, 98))));
    ExportInterface none;
    full->ConnectPaintingEvents(none);
}

TEST(WindowBmpContentConstructionTest, EveryStoreNamesTheSameClass)
{
    Manager manager;
    hx::smart_ptr::Ptr<PaintContent> test(new PaintContent(&manager));
    hx::smart_ptr::Ptr<RecordingStore::BmpContentType> recording(new RecordingStore::BmpContentType(&manager));
    hx::smart_ptr::Ptr<FullStore::BmpContentType> full(new FullStore::BmpContentType(&manager));
    service_layer::test::ExpectContentClass({test.get(), recording.get(), full.get()}, "class \"WindowBmpContentRMI\"",
                                            "WindowBmpContentRMI", 0x9C27);
}

}  // namespace window_bmp_content_construction_test
