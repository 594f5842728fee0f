// Deltas sent on one thread while sinks connect and leave on another and a
// replica's packages are delivered on a third: nothing deadlocks, and once
// the deliveries have run the replica equals the sender.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "BmpContentTestSupport.h"
#include "ErrorID.h"
#include "Lockable.h"
#include "ThreadTestSupport.h"
#include "applicationsharing/unix/WindowTreeTestSupport.h"
#include "bitmap_compression/ClassifyTile.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"

namespace window_bmp_content_thread_test {

using service_layer::test::BmpSender;
using service_layer::test::PaintingBmpStore;
using Sender = BmpSender<PaintingBmpStore>;
using Manager = Sender::Manager;
using Content = Sender::Content;

struct World {
    World() : mFrame(256, 128, false, 0x00FFFFFF) {}
    ~World() { mSender.mManager.DisconnectAll(mSender.mManager.GetPort()); }

    // The thread of the deltas owns the frame and the classifier.
    void SendDelta(int round)
    {
        const int x = (round * 48) % 192;
        const hx::Rect change(x, (round % 2) * 64, x + 64, (round % 2) * 64 + 64);
        if (round % 3 == 0) {
            service_layer::test::FillPhoto(mFrame, change, static_cast<uint32_t>(round));
        } else {
            service_layer::test::FillText(mFrame, change, 0x203040u * static_cast<uint32_t>(round % 5), 0xFFFFFF,
                                          static_cast<uint32_t>(round));
        }
        service_layer::test::ClassifyInto(*mSender.mContent, mClassifier, mFrame, hx::Region(change));
        mSender.mContent->SendDeltaBitmap(mSender.mContent->mDeltaRects.data(), round % 2 == 0);
    }

    Manager mDelivered;
    Manager mPassing;
    Sender mSender;
    hx::Bitmap mFrame;
    service_layer::bmp_processing::ClassifyTile mClassifier;
};

TEST(WindowBmpContentThreadTest, DeltasSinksAndDeliveriesOnThreeThreads)
{
    service_layer::test::SteppedLazyDeleteClock clock;
    hx::test::ServingThread delivery;
    // Left behind should a thread hang: the threads still use it.
    auto* world = new World;
    const uint16_t port = world->mSender.mManager.GetPort();
    ASSERT_EQ(world->mSender.mManager.ConnectSink(port, world->mDelivered, delivery->GetThreadInfo()), hx::NoError);
    const bool ended = hx::test::RunBounded({
        [world] {
            for (int round = 0; round < 30; ++round) {
                world->SendDelta(round);
            }
        },
        [world, port] {
            for (int round = 0; round < 30; ++round) {
                EXPECT_EQ(world->mSender.mManager.ConnectSink(port, world->mPassing), hx::NoError);
                world->mSender.mManager.DisconnectSink(port, world->mPassing);
                auto built = std::make_unique<Manager>();
                EXPECT_EQ(world->mSender.mManager.ConnectSink(port, *built), hx::NoError);
                world->mSender.mManager.DisconnectSink(port, *built);
            }
        },
    });
    ASSERT_TRUE(ended) << "a thread did not return within the bound";
    bool same = false;
    bool found = false;
    delivery.Run([&] {
        hx::threading::BasicLock replicaGuard(world->mDelivered.GetDomainLock());
        const Content* replica = Sender::ReplicaOf(world->mDelivered);
        found = replica != nullptr;
        same = found && replica->Compare(*world->mSender.mContent);

    });
    EXPECT_TRUE(found);
    EXPECT_TRUE(same);
    world->mSender.mManager.DisconnectAll(port);
    delivery.Run([] {});
    delete world;
}

}  // namespace window_bmp_content_thread_test
