// The session component's making and ending: the clipboard provider made on
// the main thread within a bound, the component thread, the command
// domain's binding, the steps of the making and of the ending in their
// order, and the stack closed at the end within a bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComponentTestSupport.h"
#include "runloop/EventQueue.h"
#include "LogCapture.h"
#include "ThreadTestSupport.h"
#include "stack/StackBuilds.h"
#include "support/StubStack.h"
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

// The steps a component was told of, in order.
struct StepLog : NoteLog {
    varno::VarnoComponent::LifeTrace Trace()
    {
        return [this](const char* step) { Note(step); };
    }
};

// A stack that never connects and reports closed at once after its close,
// a while after it, or never.
class HeldStack : public sl::test::StubStack {
public:
    enum Closing { AT_ONCE, LATER, NEVER };
    static constexpr uint64_t kLaterMs = 300;

    explicit HeldStack(Closing closing) : mClosing(closing) {}

    hx::ErrorID Listen(const sl::CONNECTION_SETTINGS&, int) override { return hx::sl_ConnectionClosed; }
    hx::ErrorID Connect(const sl::CONNECTION_SETTINGS&) override { return hx::sl_ConnectionClosed; }
    hx::ErrorID Close(hx::ErrorID reason) override
    {
        if (mCloseReason.load() == hx::NoError) {
            mClosedAt = hx::time::time_ms();
            mCloseReason = reason;
        }
        return hx::NoError;
    }
    bool IsClosed() const override
    {
        if (mCloseReason.load() == hx::NoError || mClosing == NEVER) {
            return false;
        }
        return mClosing == AT_ONCE || hx::time::time_ms() - mClosedAt.load() >= kLaterMs;
    }
    bool IsClosing() const override { return mCloseReason.load() != hx::NoError && !IsClosed(); }
    std::ostream& Print(std::ostream& os) const override { return os << "held stack"; }

    std::atomic<hx::ErrorID> mCloseReason{hx::NoError};

private:
    Closing mClosing;
    std::atomic<uint64_t> mClosedAt{0};
};

class ComponentStepsTest : public ComponentPairTest {
protected:
    ComponentStepsTest() { mComponentAtSetUp = false; }

    std::unique_ptr<Component> MakeTraced(hx::smart_ptr::Ptr<sl::ControlConnector> stack, bool ownThread = false)
    {
        auto component = std::make_unique<Component>(nullptr, nullptr, ownThread, [stack] { return stack; },
                                                     VarnoServiceFactory::kClipboardWaitDefault, mSteps.Trace());
        EXPECT_EQ(component->GetConstructionResult(), hx::NoError);
        return component;
    }
    // How long ending the component took, in milliseconds.
    static uint64_t TimeTheEnd(std::unique_ptr<Component>& component)
    {
        const uint64_t start = hx::time::time_ms();
        component.reset();
        return hx::time::time_ms() - start;
    }

    using VarnoServiceFactory = varno::VarnoServiceFactory;
    StepLog mSteps;
};

// The twelve registry signals, in the order they are connected and
// disconnected.
const std::vector<std::string> kRegistrySignals = {
    "proxy-login signal",     "single-handle signal",       "double-handle signal",
    "triple-handle signal",   "session-information signal", "room-information signal",
    "service-point-information signal", "block-information signal", "user-information signal",
    "handle-list signal",     "memory-block signal",        "desktop-part signal",
};

std::vector<std::string> Joined(std::vector<std::string> head, const std::vector<std::string>& middle,
                                const std::vector<std::string>& tail)
{
    head.insert(head.end(), middle.begin(), middle.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(ComponentStepsTest, TheMakingAndTheEndingFollowTheirSteps)
{
    mB = MakeTraced(hx::smart_ptr::Ptr<sl::ControlConnector>(new HeldStack(HeldStack::AT_ONCE)));
    EXPECT_EQ(mSteps.Take(),
              Joined({"members", "service factory", "component thread", "desktop provider's events", "command domain",
                      "protocol stack", "keep-alive", "stack's notices", "peer connection"},
                     kRegistrySignals,
                     {"file-transfer provider's events", "connect-string defaults", "window events",
                      "partner pointers", "window list", "clipboard provider's events", "desktop picture events"}));
    mB.reset();
    EXPECT_EQ(mSteps.Take(), Joined({"questions ended", "session log"}, kRegistrySignals,
                                    {"window events", "remaining connections", "pause", "command domain",
                                     "transfers", "keep-alive", "protocol stack", "peer connection", "option parser",
                                     "preview viewers", "service factory", "component thread"}));
}

TEST_F(ComponentStepsTest, AFreshComponentHoldsTheConnectStringDefaultsAndMayBeEnded)
{
    mB = MakeTraced(hx::smart_ptr::Ptr<sl::ControlConnector>(new HeldStack(HeldStack::AT_ONCE)));
    hx::configuration::PropertyStoreInterface* store = mB->GetPropertyStore();
    ASSERT_NE(store, nullptr);
    std::string text = "unread";
    EXPECT_TRUE(store->GetPropertyAsString("public:server_data:ServerNamePn", text, true));
    EXPECT_EQ(text, "");
    for (const char* name : {"public:server_data:ServerDateYear",
                             "public:version_data:NewestApplicationVersionOnServerAa"}) {
        int32_t number = 0;
        EXPECT_TRUE(store->GetPropertyAsInt(name, number, true)) << name;
        EXPECT_EQ(number, -1) << name;
    }
    std::string value;
    EXPECT_EQ(mB->GetPropertyAsString("public:server_data:NeverWritten", value), hx::vuror_UnknownProperty);
    EXPECT_EQ(mB->Uninit(), hx::NoError);
}

TEST_F(ComponentStepsTest, AComponentWithoutAStackStopsAfterItsProviders)
{
    mB = std::make_unique<Component>(nullptr, nullptr, false, [] { return nullptr; },
                                     VarnoServiceFactory::kClipboardWaitDefault, mSteps.Trace());
    EXPECT_EQ(mB->GetConstructionResult(), hx::vuror_InternalLibInitFailed);
    EXPECT_EQ(mSteps.Take(), (std::vector<std::string>{"members", "service factory", "component thread",
                                                        "desktop provider's events", "command domain"}));
    mB.reset();
}

// The pause (100 ms unless set) and the wait for the closing stack, which
// is bounded by the component's setting.
TEST_F(ComponentStepsTest, TheEndingPausesAndWaitsForTheStackToReportClosed)
{
    struct Case {
        const char* name;
        HeldStack::Closing closing;
        uint64_t waitMs;
        int64_t pauseMs;
        uint64_t atLeastMs;
        size_t logLines;
    };
    const Case cases[] = {
        {"closed at once", HeldStack::AT_ONCE, 10000, -1, 100, 0},
        {"closed later", HeldStack::LATER, 10000, -1, 100 + HeldStack::kLaterMs, 0},
        {"never closed", HeldStack::NEVER, 400, -1, 100 + 400, 1},
        {"closed later, without a pause", HeldStack::LATER, 10000, 0, HeldStack::kLaterMs, 0},
        {"closed at once, after a longer pause", HeldStack::AT_ONCE, 10000, 250, 250, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hx::smart_ptr::Ptr<HeldStack> stack(new HeldStack(c.closing));
        mB = MakeTraced(hx::smart_ptr::Ptr<sl::ControlConnector>(stack));
        mB->SetStackCloseWait(c.waitMs);
        if (c.pauseMs >= 0) {
            mB->SetTeardownPause(static_cast<uint64_t>(c.pauseMs));
        }
        hx::test::LogCapture log;
        const uint64_t took = TimeTheEnd(mB);
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LT(took, c.atLeastMs + 5000);
        EXPECT_EQ(stack->mCloseReason.load(), hx::sl_UserCancelsConnection);
        EXPECT_EQ(stack->IsClosed(), c.closing != HeldStack::NEVER);
        size_t waits = 0;
        for (const std::string& line : log.lines()) {
            waits += line.find("did not report closed") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(waits, c.logLines);
    }
}

TEST_F(ComponentStepsTest, AProductStackNeverConnectedIsClosedAfterThePause)
{
    hx::smart_ptr::Ptr<sl::ControlConnector> stack(sl::Create_AUTH_TUNNEL_STACK_W_QOS());
    ASSERT_TRUE(stack);
    mB = MakeTraced(stack);
    EXPECT_EQ(mB->Uninit(), hx::NoError);
    EXPECT_GE(TimeTheEnd(mB), 100u);
    EXPECT_TRUE(stack->IsClosed());
}

TEST_F(ComponentStepsTest, TheOwnThreadEndsWithTheComponent)
{
    mB = MakeTraced(hx::smart_ptr::Ptr<sl::ControlConnector>(new HeldStack(HeldStack::AT_ONCE)), true);
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> own = mB->GetInternalMsgThreadInfo();
    ASSERT_TRUE(own && own->mThreadObj);
    ASSERT_TRUE(hx::threading::ThreadObj::IsAlive(*own));
    mB.reset();
    EXPECT_FALSE(hx::threading::ThreadObj::IsAlive(*own));
}

}  // namespace
}  // namespace al::test
