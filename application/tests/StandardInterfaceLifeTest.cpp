// The session component's making and ending: the clipboard provider made on
// the main thread within a bound, the component thread, the command
// domain's binding, and the stack closed at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ComponentTestSupport.h"
#include "EventQueue.h"
#include "ThreadTestSupport.h"
#include "threading/Wait.h"

namespace al::test {
namespace {

using varno::Handle;

class StandardInterfaceLifeTest : public ComponentPairTest {
protected:
    // A component made on another thread, with a short wait for the main
    // thread; the main thread serves its queue meanwhile when asked to.
    std::unique_ptr<Component> MakeOffTheMainThread(bool serve)
    {
        std::unique_ptr<Component> made;
        std::atomic<bool> done{false};
        std::thread maker([&] {
            hx::smart_ptr::Ptr<sl::ControlConnector> stack = mPartnerStack;
            made = std::make_unique<Component>(nullptr, nullptr, false, [stack] { return stack; },
                                               std::chrono::milliseconds(serve ? 20000 : 50));
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            if (serve) {
                platform::EventQueue::Main().RunUntilIdle();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        maker.join();
        return made;
    }
};

TEST_F(StandardInterfaceLifeTest, AComponentMadeOffTheMainThreadWaitsForItsClipboardProvider)
{
    mB = MakeOffTheMainThread(true);
    ASSERT_TRUE(mB);
    EXPECT_EQ(mB->GetConstructionResult(), hx::NoError);
    EXPECT_NE(mB->GetServiceFactory().GetClipboardProvider(), nullptr);
}

TEST_F(StandardInterfaceLifeTest, WithoutTheMainLoopTheComponentReportsItIsNotMade)
{
    mB = MakeOffTheMainThread(false);
    ASSERT_TRUE(mB);
    EXPECT_EQ(mB->GetConstructionResult(), hx::vuror_InternalLibInitFailed);
    EXPECT_EQ(mB->GetServiceFactory().GetClipboardProvider(), nullptr);
    mB.reset();
    // The creation still queued there finds its factory gone.
    platform::EventQueue::Main().RunUntilIdle();
}

TEST_F(StandardInterfaceLifeTest, TheComponentThreadIsTheMainThreadOrItsOwn)
{
    EXPECT_TRUE(mA->CurrentIsInternalVarnoThread());
    ASSERT_TRUE(mA->GetInternalMsgThreadInfo());
    bool elsewhere = true;
    std::thread([&] { elsewhere = mA->CurrentIsInternalVarnoThread(); }).join();
    EXPECT_FALSE(elsewhere);

    hx::smart_ptr::Ptr<sl::ControlConnector> stack = mPartnerStack;
    mB = std::make_unique<Component>(nullptr, nullptr, true, [stack] { return stack; });
    ASSERT_EQ(mB->GetConstructionResult(), hx::NoError);
    EXPECT_FALSE(mB->CurrentIsInternalVarnoThread());
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> own = mB->GetInternalMsgThreadInfo();
    ASSERT_TRUE(own);
    std::atomic<bool> onOwn{false};
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> ran(new hx::threading::CountableEvent());
    ran->IncrementTicks(1);
    ASSERT_TRUE(hx::threading::ThreadObj::ScheduleOperation(
        *own, hx::test::Op([&] { onOwn = mB->CurrentIsInternalVarnoThread(); }), ran));
    EXPECT_EQ(hx::threading::WaitForObject(ran, hx::test::kBoundMs), hx::threading::EVENT_OBJECT);
    EXPECT_TRUE(onOwn.load());
}

TEST_F(StandardInterfaceLifeTest, TheCommandDomainIsBoundAndUnbound)
{
    BindServerEnd();
    Handle room;
    ASSERT_EQ(mA->RoomManagement_CreateRoom("first", room, false), hx::NoError);
    EXPECT_EQ(Requests(1).size(), 1u);
    mA->UnbindCommandDomain();
    mA->UnbindCommandDomain();
    EXPECT_NE(mA->DoCreateRoom("second", room, false), hx::NoError);
    Step(8);
    EXPECT_EQ(mServerEnd.mRequests.Count(), 1u);
    ASSERT_EQ(mA->BindCommandDomain(), hx::NoError);
    ASSERT_EQ(mA->RoomManagement_CreateRoom("third", room, false), hx::NoError);
    const std::vector<Recorded> calls = Requests(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].texts, std::vector<std::string>{"third"});
}

TEST_F(StandardInterfaceLifeTest, EndingTheComponentClosesItsStack)
{
    Handle transfer;
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(9), transfer), hx::NoError);
    ASSERT_FALSE(mViewerStack->IsClosed());
    mA.reset();
    EXPECT_TRUE(mViewerStack->IsClosed());
}

}  // namespace
}  // namespace al::test
