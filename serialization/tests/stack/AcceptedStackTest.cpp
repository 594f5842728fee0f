#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "support/TestSinks.h"
#include "ThreadTestSupport.h"
#include "stack/StackTestSupport.h"
#include "threading/ThreadPool.h"

namespace accepted_stack_test {

using hx::smart_ptr::Ptr;
using hx::test::Op;
using hx::test::ServingThread;
using hx::test::WaitUntil;
using sl::ControlConnector;
using sl::test::RefusingLayer;
using sl::test::ScriptedLayer;
using sl::test::gLiveScriptedLayers;

// What the accept signal said, with the references it handed out.
class Announcements : public hx::delegate::comfort::CallBack {
public:
    ~Announcements() { disconnect_all(); }
    void Accepted(hx::ErrorID error, ControlConnector* listener, Ptr<ControlConnector> accepted)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mSeen.push_back({error, listener, accepted});
    }
    struct Entry {
        hx::ErrorID error;
        ControlConnector* listener;
        Ptr<ControlConnector> accepted;
    };
    std::vector<Entry> Seen()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mSeen;
    }
    // The references go outside the lock: the last one ends a stack.
    void Forget()
    {
        std::vector<Entry> seen;
        std::lock_guard<std::mutex> guard(mMutex);
        seen.swap(mSeen);
    }

private:
    std::mutex mMutex;
    std::vector<Entry> mSeen;
};

template <class t_chain>
class AcceptingFixture : public sl::test::StackFixture<t_chain> {
public:
    using Base = sl::test::StackFixture<t_chain>;

    void SetUp() override
    {
        ASSERT_NE(hx::threading::ThreadPool::GetSingletonPtr(), nullptr);
        mLiveBefore = gLiveScriptedLayers.load();
        Base::SetUp();
        this->mSettings.session_id = "12345678";
        this->stack().mAcceptEvent.connect(&mAnnouncements, &Announcements::Accepted);
        ASSERT_EQ(this->stack().Listen(this->mSettings, 0), hx::NoError);
        this->Layer().ReportListen(hx::NoError, "here:5938");
        ASSERT_TRUE(this->stack().IsAccepting());
    }
    void TearDown() override
    {
        mAnnouncements.Forget();
        if (this->mControl) {
            for (const auto& accepted : this->stack().GetAcceptedStacks()) {
                LayerOf(accepted).mCloseAtOnce = true;
            }
        }
        Base::TearDown();
        // Whatever was queued for deletion has gone before the next test.
        EXPECT_TRUE(WaitUntil([&] { return gLiveScriptedLayers.load() == mLiveBefore; }));
    }

    static t_chain& LayerOf(const Ptr<ControlConnector>& stack)
    {
        return static_cast<t_chain&>(static_cast<sl::BottomStack<t_chain>&>(*stack));
    }
    // Reports an accepted connection and returns the stack that took it.
    Ptr<ControlConnector> Accept(int32_t handle)
    {
        const size_t before = this->stack().GetAcceptedStacks().size();
        this->Layer().ReportAccept(hx::NoError, sl::AcceptHandle(handle));
        const auto stacks = this->stack().GetAcceptedStacks();
        EXPECT_EQ(stacks.size(), before + 1);
        for (const auto& stack : stacks) {
            if (LayerOf(stack).mCalls == std::vector<std::string>{"Accept " + std::to_string(handle)}) {
                return stack;
            }
        }
        ADD_FAILURE() << "no stack took handle " << handle;
        return nullptr;
    }

    // The pool the stacks' deletion jobs run on; an earlier suite in the same
    // process may already have made the process-wide one.
    struct OwnPool {
        OwnPool()
        {
            if (hx::threading::ThreadPool::GetSingletonPtr() == nullptr) {
                mPool.emplace(8);
            }
        }
        std::optional<hx::threading::ThreadPool> mPool;
    } mPool;
    // Ends that pool; the next use makes a new one.
    void EndPool()
    {
        if (mPool.mPool) {
            mPool.mPool.reset();
        } else {
            hx::threading::ThreadPool::ReleaseSingleton();
        }
    }
    Announcements mAnnouncements;
    int mLiveBefore = 0;
};

using AcceptedStackTest = AcceptingFixture<ScriptedLayer>;

TEST_F(AcceptedStackTest, AcceptedConnectionIsAnnouncedOnceItsStackHasConnected)
{
    sl::ClassVersionList upper;
    upper.push_back(sl::ClassVersion(sl::ClassVersion::SERIAL_CLASS, "class A", "$Revision: 1.3 $", "$Revision: 1.1 $"));
    stack().SetUpperVersions(upper);
    const Ptr<ControlConnector> accepted = Accept(7);
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->IsConnecting());
    EXPECT_TRUE(mAnnouncements.Seen().empty()) << "nothing before the connect";
    auto& acceptedStack = static_cast<sl::BottomStack<ScriptedLayer>&>(*accepted);
    EXPECT_EQ(acceptedStack.mConnectionSettings.session_id, "12345678") << "the listen settings";

    LayerOf(accepted).ReportConnect(hx::NoError);
    const auto seen = mAnnouncements.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].error, hx::NoError);
    EXPECT_EQ(seen[0].listener, mControl);
    EXPECT_EQ(seen[0].accepted.get(), accepted.get());
    EXPECT_TRUE(accepted->IsConnected());
    ASSERT_EQ(acceptedStack.mUpperVersions.size(), 1u);
    EXPECT_EQ(acceptedStack.mUpperVersions[0].mClassId, upper[0].mClassId);
    EXPECT_TRUE(stack().IsAccepting()) << "the listening stack goes on accepting";
    EXPECT_EQ(stack().GetAcceptedStacks().size(), 1u);
}

TEST_F(AcceptedStackTest, StackWhoseConnectFailsIsNeverAnnouncedAndGoesOnAPoolThread)
{
    Ptr<ControlConnector> accepted = Accept(8);
    ASSERT_TRUE(accepted);
    auto& layer = LayerOf(accepted);
    accepted = nullptr;
    layer.ReportConnect(hx::sl_ConnectionRefused);
    EXPECT_TRUE(mAnnouncements.Seen().empty());
    EXPECT_TRUE(stack().GetAcceptedStacks().empty());
    EXPECT_EQ(stack().mLastError.load(), hx::sl_ConnectionRefused);
    ASSERT_TRUE(WaitUntil([&] { return gLiveScriptedLayers.load() == mLiveBefore + 1; }));
    EXPECT_NE(sl::test::gLastScriptedLayerEndedOn.load(), std::this_thread::get_id());
}

TEST_F(AcceptedStackTest, StackThatFailsWhileThePoolEndsIsStillDeletedAwayFromItsReport)
{
    Ptr<ControlConnector> accepted = Accept(18);
    ASSERT_TRUE(accepted);
    auto& layer = LayerOf(accepted);
    accepted = nullptr;
    ASSERT_TRUE(hx::test::EndThreadPoolWhile([this] { EndPool(); },
                                             [&] { layer.ReportConnect(hx::sl_ConnectionRefused); }));
    EXPECT_TRUE(stack().GetAcceptedStacks().empty());
    EXPECT_EQ(gLiveScriptedLayers.load(), mLiveBefore + 1);
    EXPECT_NE(sl::test::gLastScriptedLayerEndedOn.load(), std::this_thread::get_id());
}

TEST_F(AcceptedStackTest, ClosedStackLeavesTheTableAndLivesWhileAnOwnerHoldsIt)
{
    Ptr<ControlConnector> accepted = Accept(9);
    ASSERT_TRUE(accepted);
    LayerOf(accepted).ReportConnect(hx::NoError);
    ASSERT_EQ(mAnnouncements.Seen().size(), 1u);
    mAnnouncements.Forget();
    ASSERT_EQ(accepted->Close(hx::NoError), hx::NoError);
    LayerOf(accepted).ReportClose(hx::sl_ConnectionClosed);
    EXPECT_TRUE(stack().GetAcceptedStacks().empty()) << "gone when the report returns";
    EXPECT_EQ(stack().mLastError.load(), hx::sl_ConnectionClosed);
    EXPECT_TRUE(mAnnouncements.Seen().empty());
    // The deletion job drops its reference; the owner's keeps the stack.
    ASSERT_TRUE(WaitUntil([&] { return accepted->GetRefCount() == 1; }));
    EXPECT_TRUE(accepted->IsClosed());
    accepted = nullptr;
    EXPECT_EQ(gLiveScriptedLayers.load(), mLiveBefore + 1);
}

TEST_F(AcceptedStackTest, ReportsOfAStackThatLeftTheTableChangeOnlyTheLastError)
{
    Ptr<ControlConnector> accepted = Accept(10);
    ASSERT_TRUE(accepted);
    LayerOf(accepted).ReportClose(hx::NoError);
    ASSERT_TRUE(stack().GetAcceptedStacks().empty());
    stack().OnNewStackClose(hx::sl_WrongID, accepted.get());
    EXPECT_EQ(stack().mLastError.load(), hx::sl_WrongID);
    stack().OnNewStackConnect(hx::NoError, accepted.get());
    EXPECT_EQ(stack().mLastError.load(), hx::sl_WrongID);
    EXPECT_TRUE(mAnnouncements.Seen().empty());
    EXPECT_TRUE(stack().GetAcceptedStacks().empty());
}

TEST_F(AcceptedStackTest, ClosingTheListeningStackLeavesItsAcceptedStacksConnected)
{
    const Ptr<ControlConnector> accepted = Accept(11);
    ASSERT_TRUE(accepted);
    LayerOf(accepted).ReportConnect(hx::NoError);
    ASSERT_EQ(stack().Close(hx::NoError), hx::NoError);
    Layer().ReportClose(hx::NoError);
    EXPECT_TRUE(stack().IsClosed());
    EXPECT_TRUE(accepted->IsConnected());
    EXPECT_EQ(stack().GetAcceptedStacks().size(), 1u);
}

TEST_F(AcceptedStackTest, TeardownClosesTheAcceptedStacksAndLeavesHeldOnesAlive)
{
    const Ptr<ControlConnector> held = Accept(12);
    const Ptr<ControlConnector> other = Accept(13);
    ASSERT_TRUE(held && other);
    for (const auto& accepted : {held, other}) {
        LayerOf(accepted).ReportConnect(hx::NoError);
        LayerOf(accepted).mCloseAtOnce = true;
    }
    Layer().mCloseAtOnce = true;
    mControl->DeleteThis();
    mControl = nullptr;
    for (const auto& accepted : {held, other}) {
        EXPECT_TRUE(accepted->IsClosed());
        EXPECT_EQ(LayerOf(accepted).mCalls.back(), "Close " + std::to_string(hx::sl_UserCancelsConnection));
    }
    EXPECT_TRUE(WaitUntil([&] { return held->GetRefCount() == 2; })) << "ours and the announcement's";
}

TEST_F(AcceptedStackTest, TeardownAsksTheAcceptedStacksToCloseInAscendingKeyOrder)
{
    // The order of their close reports is the order of the asking: each
    // closes at once.
    std::vector<ControlConnector*> closed;
    struct CloseOrder : hx::delegate::comfort::CallBack {
        explicit CloseOrder(std::vector<ControlConnector*>& order) : mOrder(order) {}
        ~CloseOrder() { disconnect_all(); }
        void Closed(hx::ErrorID, ControlConnector* stack) { mOrder.push_back(stack); }
        std::vector<ControlConnector*>& mOrder;
    } order(closed);
    std::vector<Ptr<ControlConnector>> accepted;
    for (int32_t handle : {21, 22, 23, 24}) {
        accepted.push_back(Accept(handle));
        ASSERT_TRUE(accepted.back());
        LayerOf(accepted.back()).ReportConnect(hx::NoError);
        LayerOf(accepted.back()).mCloseAtOnce = true;
        accepted.back()->mCloseEvent.connect(&order, &CloseOrder::Closed);
    }
    Layer().mCloseAtOnce = true;
    mControl->DeleteThis();
    mControl = nullptr;
    ASSERT_EQ(closed.size(), accepted.size());
    EXPECT_TRUE(std::is_sorted(closed.begin(), closed.end(), [](ControlConnector* a, ControlConnector* b) {
        return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    }));
    order.disconnect_all();
}

TEST_F(AcceptedStackTest, FirstAcceptedStackTakesRoleFourUntilItsAcceptSucceeds)
{
    hx::test::LogCapture log;
    const auto role = [](const Ptr<ControlConnector>& stack) {
        return static_cast<sl::StackFrame&>(*stack).mConnectionSettings.role;
    };
    sl::test::gScriptedAcceptsToRefuse = 1;
    Layer().ReportAccept(hx::NoError, sl::AcceptHandle(31));
    EXPECT_TRUE(stack().GetAcceptedStacks().empty()) << "the refused stack is released";
    const Ptr<ControlConnector> first = Accept(32);
    ASSERT_TRUE(first);
    EXPECT_EQ(role(first), 4) << "given back after the refusal";
    const Ptr<ControlConnector> second = Accept(33);
    ASSERT_TRUE(second);
    EXPECT_EQ(role(second), 5);
    LayerOf(first).ReportClose(hx::sl_ConnectionClosed);
    const Ptr<ControlConnector> third = Accept(34);
    ASSERT_TRUE(third);
    EXPECT_EQ(role(third), 5) << "the first role's close does not give it back";
    ASSERT_EQ(stack().Close(hx::NoError), hx::NoError);
    Layer().ReportClose(hx::NoError);
    ASSERT_EQ(stack().Listen(mSettings, 0), hx::NoError);
    Layer().ReportListen(hx::NoError, "here:5938");
    const Ptr<ControlConnector> fourth = Accept(35);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(role(fourth), 5) << "nor does a new listen";
}

TEST_F(AcceptedStackTest, PropertiesOfAnAcceptedStackReachTheListeningStacksSettings)
{
    const Ptr<ControlConnector> accepted = Accept(14);
    ASSERT_TRUE(accepted);
    sl::test::SignalRecorder owner;
    owner.Attach(*accepted);
    std::string text = "--pwdDevKey \"0102\" --pwdSalt \"0304\" --passwordRequired \"1\"";
    LayerOf(accepted).ReportProperties(text);
    for (const auto* settings : {&stack().mConnectionSettings,
                                 &static_cast<sl::BottomStack<ScriptedLayer>&>(*accepted).mConnectionSettings}) {
        EXPECT_EQ(settings->pwd_dev_key, (std::vector<unsigned char>{1, 2}));
        EXPECT_EQ(settings->pwd_salt, (std::vector<unsigned char>{3, 4}));
        EXPECT_TRUE(settings->password_required);
    }
    EXPECT_EQ(owner.Seen(), std::vector<std::string>{"property --passwordRequired \"1\""});
    // The next accepted connection starts with them.
    const Ptr<ControlConnector> next = Accept(15);
    ASSERT_TRUE(next);
    EXPECT_EQ(static_cast<sl::BottomStack<ScriptedLayer>&>(*next).mConnectionSettings.pwd_dev_key,
              (std::vector<unsigned char>{1, 2}));
}

TEST_F(AcceptedStackTest, FailureToAcceptClosesTheListeningStackAndIsLoggedUnlessCancelled)
{
    struct Case {
        hx::ErrorID error;
        int logLines;
    };
    for (const Case& c : {Case{hx::sl_UserCancelsConnection, 0}, Case{hx::sl_ConnectionClosed, 1}}) {
        if (!stack().IsAccepting()) {
            ASSERT_EQ(stack().Listen(mSettings, 0), hx::NoError);
            Layer().ReportListen(hx::NoError, "here:5938");
        }
        hx::test::LogCapture log;
        Layer().ReportAccept(c.error, sl::AcceptHandle::m_invalidHandle);
        EXPECT_TRUE(stack().IsClosed());
        EXPECT_EQ(stack().mLastError.load(), c.error);
        EXPECT_EQ(log.count(), c.logLines);
        const auto seen = mAnnouncements.Seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].error, c.error);
        EXPECT_FALSE(seen[0].accepted);
        mAnnouncements.Forget();
    }
}

using RefusingStackTest = AcceptingFixture<RefusingLayer>;

TEST_F(RefusingStackTest, StackThatRefusesTheConnectionIsLoggedAndReleased)
{
    hx::test::LogCapture log;
    Layer().ReportAccept(hx::NoError, sl::AcceptHandle(16));
    EXPECT_TRUE(stack().GetAcceptedStacks().empty());
    EXPECT_EQ(gLiveScriptedLayers.load(), mLiveBefore + 1) << "released at once";
    EXPECT_TRUE(mAnnouncements.Seen().empty());
    EXPECT_TRUE(stack().IsAccepting());
    EXPECT_EQ(stack().mLastError.load(), hx::NoError);
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("serialization/src/BottomStack: 1219: P-T: $"), std::string::npos) << log.last();
    EXPECT_NE(log.last().find(" : accepting has failed, error: sl_ConnectionRefused"), std::string::npos);
}

using OddRefusingStackTest = AcceptingFixture<sl::test::OddRefusingLayer>;

TEST_F(OddRefusingStackTest, FirstAcceptedStackTakesRoleFourAndARefusedOneGivesItBack)
{
    struct Step {
        int32_t handle;
        int32_t role;  // of the stack that took it; 0: refused
    };
    const Step steps[] = {{21, 0}, {22, 4}, {23, 0}, {24, 5}, {26, 5}};
    for (const Step& step : steps) {
        if (step.role == 0) {
            const size_t before = stack().GetAcceptedStacks().size();
            Layer().ReportAccept(hx::NoError, sl::AcceptHandle(step.handle));
            EXPECT_EQ(stack().GetAcceptedStacks().size(), before) << step.handle;
            continue;
        }
        const Ptr<ControlConnector> accepted = Accept(step.handle);
        ASSERT_TRUE(accepted) << step.handle;
        EXPECT_EQ(static_cast<sl::StackFrame&>(*accepted).mConnectionSettings.role, step.role) << step.handle;
    }
    EXPECT_EQ(stack().mConnectionSettings.role, 0) << "the listening stack's own settings keep their role";
}

// The accept signal's slot runs on a thread of its own, held until the gate
// opens.
TEST_F(AcceptedStackTest, PackagesWaitUntilEveryQueuedAcceptSlotHasRun)
{
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> guard(mutex);
        order.push_back(what);
    };
    struct Slot : hx::delegate::comfort::CallBack {
        ~Slot() { disconnect_all(); }
        void Accepted(hx::ErrorID, ControlConnector*, Ptr<ControlConnector>) { mNote("accept"); }
        std::function<void(const std::string&)> mNote;
    } slot;
    slot.mNote = note;
    ServingThread target;
    std::atomic<bool> open{false};
    target->ScheduleOperation(Op([&] { WaitUntil([&] { return open.load(); }); }));
    stack().mAcceptEvent.connect(&slot, &Slot::Accepted, target->GetThreadInfo());

    const Ptr<ControlConnector> accepted = Accept(17);
    ASSERT_TRUE(accepted);
    sl::test::RecordingSink sink;
    sink.mOnWrite = [&](Package&) { note("package"); };
    ASSERT_EQ(accepted->GetTopSourceConnector()->ConnectSink(5, sink), hx::NoError);
    LayerOf(accepted).ReportConnect(hx::NoError);
    std::thread reader([&] {
        Package package = MakePackage(5, 3);
        LayerOf(accepted).ReportRead(hx::NoError, package);
    });
    open = true;
    reader.join();
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 1; }));
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"accept", "package"}));
    stack().mAcceptEvent.disconnect(&slot);
}

}  // namespace accepted_stack_test
