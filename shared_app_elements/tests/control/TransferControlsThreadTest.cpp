#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LogCapture.h"
#include "facade/EventIds.h"
#include "ThreadTestSupport.h"
#include "control/TransferControls.h"
#include "support/FakeFacade.h"
#include "threading/ThreadObj.h"

namespace events = varno::events;

namespace {

const varno::Handle kThreadTestServicePoint(0x04000001, 0x05000002);
const varno::Handle kThreadTestConnection(0x06000001, 3);

// The fake's callbacks run on a thread of their own, as the component's do.
class TransferControlsThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mComponent.Start());
        mFacade.SetComponentThread(mComponent.GetThreadInfo());
        mFacade.SetOutput("BlockServices_StartConnectionToServicePoint", kThreadTestConnection);
    }
    void TearDown() override
    {
        Drain();
        mComponent.FinishThread(hx::test::kBoundMs);
    }
    // Waits until the component thread has run what was queued so far.
    void Drain()
    {
        std::atomic<bool> done{false};
        ASSERT_TRUE(hx::threading::ThreadObj::ScheduleOperation(*mComponent.GetThreadInfo(), hx::test::Op([&done] {
            done = true;
        })));
        ASSERT_TRUE(hx::test::WaitUntil([&done] {
            return done.load();
        }));
    }

    hx::threading::ThreadObj mComponent;
    shared_test::FakeFacade mFacade;
};

TEST_F(TransferControlsThreadTest, ClipboardChangesRaceADetach)
{
    for (int round = 0; round < 20; ++round) {
        ClipboardControl control(mFacade);
        ASSERT_TRUE(control.AttachToServicePoint(kThreadTestServicePoint));
        control.mMountMode = 1;
        std::atomic<bool> stop{false};
        std::thread raiser([&] {
            while (!stop) {
                mFacade.RaiseSingleHandle(varno::Handle(), events::kLocalClipboardChanged, hx::NoError);
                std::this_thread::yield();
            }
        });
        // Let some changes through before detaching.
        ASSERT_TRUE(hx::test::WaitUntil([&] {
            return mFacade.CountOf("ClipboardService_MountLocalClipboard") > 0;
        }));
        std::thread detacher([&] {
            EXPECT_TRUE(control.DetachFromServicePoint());
        });
        detacher.join();
        stop = true;
        raiser.join();
        Drain();
        // Nothing reaches the connection after the detach.
        const size_t mounts = mFacade.CountOf("ClipboardService_MountLocalClipboard");
        mFacade.RaiseSingleHandle(varno::Handle(), events::kLocalClipboardChanged, hx::NoError);
        Drain();
        EXPECT_EQ(mFacade.CountOf("ClipboardService_MountLocalClipboard"), mounts);
        const auto operations = mFacade.Operations();
        size_t cancel = 0;
        while (cancel < operations.size() && operations[cancel] != "BlockServices_CancelConnectionToServicePoint") {
            ++cancel;
        }
        ASSERT_LT(cancel, operations.size());
        for (size_t i = cancel; i < operations.size(); ++i) {
            EXPECT_NE(operations[i], "ClipboardService_MountLocalClipboard") << i;
        }
        mFacade.ClearCalls();
    }
}

}  // namespace
