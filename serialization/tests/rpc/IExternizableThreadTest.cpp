#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <sys/types.h>

#include "reflection/AdressLabel.h"
#include "ErrorID.h"
#include "rpc/IExternizable.h"
#include "rpc/IExternizableAndRpcServerContext.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "rpc/RPC_Server.h"
#include "support/ReflectedObjects.h"
#include "support/SubscribedObjects.h"
#include "support/TestSinks.h"
#include "ThreadTestSupport.h"
#include "reflection/TypeInfo.h"
#include "reflection/XmlMessage.h"
#include "mem/BitArray.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadObj.h"

namespace {

using hx::smart_ptr::Ptr;
using hx::test::WaitUntil;

// Records the thread on which peers' requests reach it, and whether such a
// request had run when it is destroyed.
class WorkingCounter : public sl::test::CounterServer {
public:
    WorkingCounter(std::atomic<bool>& ranBeforeDeath)
        : CounterServer("worker"), mRanBeforeDeath(ranBeforeDeath)
    {
    }
    ~WorkingCounter() override { mRanBeforeDeath = mRequestThread.load() != 0; }
    using CounterServer::OnEventWeakSubscribedByPeer;
    void OnEventWeakSubscribedByPeer(const hx::StatBitArray& peers) override
    {
        mRequestThread = hx::threading::GetCurrentThreadNumber();
        CounterServer::OnEventWeakSubscribedByPeer(peers);
    }

    std::atomic<uint32_t> mRequestThread{0};
    std::atomic<bool>& mRanBeforeDeath;
};

class WorkingThreadTest : public ::testing::Test {
protected:
    WorkingThreadTest() { EXPECT_TRUE(mWorker.Start()); }
    ~WorkingThreadTest() override { mWorker.FinishThread(0); }

    // Holds the worker's queue until released.
    void BlockWorker()
    {
        hx::threading::ThreadObj::ScheduleOperation(*mWorker.GetThreadInfo(), hx::test::Op([this] {
            mBlocked = true;
            WaitUntil([this] { return mRelease.load(); });
        }));
        ASSERT_TRUE(WaitUntil([this] { return mBlocked.load(); }));
    }
    // Waits until the worker's queue has run past what is in it now.
    bool DrainWorker()
    {
        std::atomic<bool> drained{false};
        hx::threading::ThreadObj::ScheduleOperation(*mWorker.GetThreadInfo(),
                                                    hx::test::Op([&drained] { drained = true; }));
        return WaitUntil([&drained] { return drained.load(); });
    }

    hx::threading::ThreadObj mWorker;
    std::atomic<bool> mBlocked{false};
    std::atomic<bool> mRelease{false};
};

// A reflected class that writes its child with its own properties.
class Branch : public sl::IExternizable {
public:
    explicit Branch(const std::string& path) : IExternizable(hx::Empty{}) { SetPath(path); }
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*location, [](sl::TypeInfo& type) {
            sl::NameReflectedClass(type);
            type.SetBaseClass(IExternizable::GetStaticTypeInfo());
            type.AddProperty(&Branch::mChild, "mChild");
            type.AddMethod(sl::MethodInfo::IS_OTHER, &Branch::Hand, "Hand");
        });
    }
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }

    // A call that carries another branch.
    void Hand(Ptr<Branch>) {}

    Ptr<Branch> mChild;
};

// A branch that, the first time it is written without a server, runs a
// function before it joins one.
class JoiningBranch : public Branch {
public:
    explicit JoiningBranch(std::function<void()> beforeJoining)
        : Branch(""), mBeforeJoining(std::move(beforeJoining))
    {
    }
    void RegisterBeforeWriting(const sl::AdressLabel* label) const override
    {
        if (!GetRpcServer() && mBeforeJoining) {
            std::exchange(mBeforeJoining, nullptr)();
        }
        Branch::RegisterBeforeWriting(label);
    }

private:
    mutable std::function<void()> mBeforeJoining;
};

// A parent writes its children under its own lock. A child taking its
// parent's transport properties for its first call on another thread meanwhile
// must not hold its own lock while it waits for the parent's.
TEST(IExternizableLockTest, AChildTakesItsParentsTransportPropertiesWithoutHoldingItsOwnLock)
{
    // On the heap: a deadlock leaves threads blocked on them.
    struct Tree {
        Ptr<Branch> parent{new Branch("p")};
        std::atomic<bool> parentHeld{false};
        std::atomic<pid_t> asking{0};
        const sl::TransportProperties* taken = nullptr;
    };
    auto tree = std::make_unique<Tree>();
    tree->parent->mChild = new Branch("p/c");
    {
        // Writing the parent makes it the child's parent.
        Ptr<sl::XmlMessage> message(new sl::XmlMessage());
        tree->parent->Serialize(*message);
    }
    ASSERT_EQ(tree->parent->mChild->mParent, tree->parent.get());

    Tree* shared = tree.get();
    const bool ended = hx::test::RunBounded({
        [shared] {
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(shared->parent.get());
            shared->parentHeld = true;
            if (!WaitUntil([shared] { return shared->asking.load() != 0; }) ||
                !hx::test::WaitUntilSleeping(shared->asking.load())) {
                return;
            }
            Ptr<sl::XmlMessage> message(new sl::XmlMessage());
            shared->parent->Serialize(*message);
        },
        [shared] {
            if (!WaitUntil([shared] { return shared->parentHeld.load(); })) {
                return;
            }
            shared->asking = hx::test::KernelThreadId();
            shared->taken = shared->parent->mChild->GetProperties().get();
        },
    });
    if (!ended) {
        // The blocked threads still use the tree.
        tree.release();
        FAIL() << "deadlock";
    }
    EXPECT_EQ(tree->taken, tree->parent->GetProperties().get());
    Branch& child = *tree->parent->mChild;
    tree->parent->DeregisterChild(&child);
    child.RemoveParent(tree->parent.get());
}

// An object written for the first time inside its container's work (a call
// of the container in process) is adopted by it; meanwhile the container
// writes itself, its child among its properties, on another thread under
// its own lock. The child must not hold its own lock while it waits for the
// container's.
TEST(IExternizableLockTest, AChildIsAdoptedWithoutHoldingItsOwnLock)
{
    struct Tree {
        Ptr<Branch> parent{new Branch("p")};
        std::atomic<bool> parentHeld{false};
        std::atomic<pid_t> writing{0};
    };
    auto tree = std::make_unique<Tree>();
    tree->parent->mChild = new Branch("p/c");
    Tree* shared = tree.get();
    const bool ended = hx::test::RunBounded({
        [shared] {
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(shared->parent.get());
            shared->parentHeld = true;
            if (!WaitUntil([shared] { return shared->writing.load() != 0; }) ||
                !hx::test::WaitUntilSleeping(shared->writing.load())) {
                return;
            }
            Ptr<sl::XmlMessage> message(new sl::XmlMessage());
            shared->parent->Serialize(*message);
        },
        [shared] {
            if (!WaitUntil([shared] { return shared->parentHeld.load(); })) {
                return;
            }
            sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
            context->PushCurrentObject(shared->parent.get());
            shared->writing = hx::test::KernelThreadId();
            Ptr<sl::XmlMessage> message(new sl::XmlMessage());
            shared->parent->mChild->Serialize(*message);
            context->mCurrentObjects.pop_back();
        },
    });
    if (!ended) {
        // The blocked threads still use the tree.
        tree.release();
        FAIL() << "deadlock";
    }
    Branch& child = *tree->parent->mChild;
    EXPECT_EQ(child.mParent, tree->parent.get());
    EXPECT_EQ(tree->parent->mChildren.count(&child), 1u);
    tree->parent->DeregisterChild(&child);
    child.RemoveParent(tree->parent.get());
}

// A parent is written on one thread while another registers it at the
// server again: writing a parent whose child has not joined the server yet
// makes the child join, and joining takes the repository's lock, under
// which registering reads the parent's path under the parent's lock. The
// child joins before the parent's lock is taken, whatever the class. With
// a sender, the new child hangs below the object whose method sends, which
// the parent holds (a file sends its parent, which holds the file): the
// sender stands among the objects in process, yet what it holds joins
// first too.
void ExpectNewChildrenJoinBeforeTheParentIsLocked(bool throughSender)
{
    // Left behind should a thread hang: the threads still use them.
    auto* server = new sl::test::TestServer("node/");
    auto* parent = new Ptr<Branch>(new Branch("node/p"));
    auto* sender = new Ptr<Branch>(new Branch("node/s"));
    server->Publish(parent->get());
    if (throughSender) {
        server->Publish(sender->get());
        (*parent)->mChild = *sender;
        // The sender is the parent's child already, as a file is its
        // folder's: written once, the parent adopts it.
        sl::RPC_ServerContext context(server->Get(), false);
        Ptr<sl::XmlMessage> message(new sl::XmlMessage());
        (*parent)->Serialize(*message);
    }
    Branch* holder = throughSender ? sender->get() : parent->get();
    auto* children = new std::vector<Ptr<Branch>>();
    constexpr int kRounds = 2000;
    std::atomic<bool> done{false};
    const auto write = [&] {
        std::optional<sl::RPC_ServerContext> serverOnly;
        std::optional<sl::IExternizableAndRpcServerContext> withSender;
        if (throughSender) {
            withSender.emplace(server->Get(), sender->get(), false);
        } else {
            serverOnly.emplace(server->Get(), false);
        }
        for (int round = 0; round < kRounds; ++round) {
            Ptr<Branch> child(new Branch(""));
            {
                hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(holder);
                holder->mChild = child;
            }
            Ptr<sl::XmlMessage> message(new sl::XmlMessage());
            (*parent)->Serialize(*message);
            children->push_back(child);
        }
        done = true;
    };
    const auto registerAgain = [&] {
        while (!done.load()) {
            (*server)->AssignObject(parent->get());
        }
    };
    if (!hx::test::RunBounded({write, registerAgain})) {
        ADD_FAILURE() << "writing the parent and registering it waited for each other";
        return;
    }
    for (const Ptr<Branch>& child : *children) {
        EXPECT_EQ((*server)->GetIExternizableInstance(child->GetPath()), child.get());
        (*server)->RemoveObject(child.get());
        holder->DeregisterChild(child.get());
        child->RemoveParent(holder);
    }
    if (throughSender) {
        (*parent)->mChild = nullptr;
        (*parent)->DeregisterChild(sender->get());
        (*sender)->RemoveParent(parent->get());
        (*server)->RemoveObject(sender->get());
    }
    (*server)->RemoveObject(parent->get());
    delete children;
    delete sender;
    delete parent;
    delete server;
}

TEST(IExternizableLockTest, AChildJoinsTheServerBeforeItsParentIsLockedForWriting)
{
    ExpectNewChildrenJoinBeforeTheParentIsLocked(false);
}

TEST(IExternizableLockTest, TheSendersChildJoinsTheServerBeforeTheParentIsLockedForWriting)
{
    ExpectNewChildrenJoinBeforeTheParentIsLocked(true);
}

// A call carries an object that has not joined the server, which it joins
// as the call is written; meanwhile another thread removes the sender from
// the server. Joining takes the repository's lock, under which the removal
// reads the sender's path under the sender's lock: the arguments join
// before the sender is locked to write them.
TEST(IExternizableLockTest, ACallsArgumentJoinsTheServerBeforeTheSenderIsLocked)
{
    // On the heap: a deadlock leaves threads blocked on it.
    struct Call {
        sl::test::TestServer server{"node/"};
        Ptr<Branch> sender{new Branch("node/s")};
        Ptr<Branch> argument;
        std::atomic<bool> joining{false};
        std::atomic<pid_t> removing{0};
        std::atomic<bool> removed{false};
    };
    auto call = std::make_unique<Call>();
    Call* shared = call.get();
    call->server.Publish(call->sender.get());
    call->argument = new JoiningBranch([shared] {
        // The removal goes first: to its end, or until it waits.
        shared->joining = true;
        int sleepingLooks = 0;
        WaitUntil([shared, &sleepingLooks] {
            const pid_t removing = shared->removing.load();
            sleepingLooks = removing != 0 && hx::test::IsSleeping(removing) ? sleepingLooks + 1 : 0;
            return shared->removed.load() || sleepingLooks == 3;
        });
    });
    const bool ended = hx::test::RunBounded({
        [shared] { shared->sender->RemoteInvoke(sl::AdressLabel(), &Branch::Hand, shared->argument); },
        [shared] {
            if (!WaitUntil([shared] { return shared->joining.load(); })) {
                return;
            }
            shared->removing = hx::test::KernelThreadId();
            shared->server->RemoveObject(shared->sender.get());
            shared->removed = true;
        },
    });
    if (!ended) {
        // The blocked threads still use the call.
        call.release();
        FAIL() << "deadlock";
    }
    EXPECT_TRUE(call->removed.load());
    Branch& argument = *call->argument;
    EXPECT_EQ(call->server->GetIExternizableInstance(argument.GetPath()), &argument);
    call->server->RemoveObject(&argument);
    call->sender->DeregisterChild(&argument);
    argument.RemoveParent(call->sender.get());
}

// A peer's copy is read into an object on the dispatching thread while the
// object writes its state for a subscriber on another: the name belongs to
// the path, which the object's lock guards, and is not written without it.
TEST(IExternizableLockTest, APeersCopyWritesTheNameOnlyUnderTheObjectsLock)
{
    Ptr<sl::IExternizable> object = sl::test::MakePlainObject("obj");
    Ptr<sl::XmlMessage> writer(new sl::XmlMessage());
    sl::test::MakePlainObject("obj")->Serialize(*writer);
    const Ptr<sl::SerialScatterGather> copy = writer->GetBinaryPackage();
    {
        Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*copy));
        object->Deserialize(*reader);
        ASSERT_EQ(reader->GetReadError(), hx::NoError) << sl::test::PacketText(*copy);
    }

    constexpr int kRounds = 2000;
    std::atomic<int> started{0};
    const auto together = [&started] {
        ++started;
        WaitUntil([&started] { return started.load() == 2; });
    };
    const bool ended = hx::test::RunBounded({
        [&] {
            together();
            for (int i = 0; i < kRounds; ++i) {
                Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*copy));
                object->Deserialize(*reader);
            }
        },
        [&] {
            together();
            for (int i = 0; i < kRounds; ++i) {
                Ptr<sl::XmlMessage> state(new sl::XmlMessage());
                object->Serialize(*state);
            }
        },
    });
    ASSERT_TRUE(ended);
    EXPECT_EQ(object->mInstanceName, "obj");
    EXPECT_EQ(object->mPath, "obj");
}

// A counted child whose destructor waits at a gate before its base part
// leaves its parent, and finds then whether a walk of the parent reached it.
class GatedChild : public sl::IExternizable {
public:
    GatedChild(std::atomic<bool>& dying, std::atomic<bool>& gate, std::atomic<bool>& reached)
        : IExternizable(hx::Empty{}), mDying(dying), mGate(gate), mReached(reached)
    {
        SetPath("p/c");
    }
    ~GatedChild() override
    {
        mDying = true;
        WaitUntil([this] { return mGate.load(); });
        hx::threading::ReaderLock guard(this);
        mReached = mStateError == kWalkError || mWeakSubscribers.SumSetPositions() != 0;
    }

    static constexpr hx::ErrorID kWalkError = hx::sl_ConnectionClosed;

private:
    std::atomic<bool>& mDying;
    std::atomic<bool>& mGate;
    std::atomic<bool>& mReached;
};

// The last count of a child goes on one thread while its parent walks its
// children on another: a child whose destruction has begun is passed over,
// as its memory goes once it has left the parent.
TEST(IExternizableLockTest, AParentPassesOverAChildBeingDestroyed)
{
    const struct {
        const char* what;
        void (*walk)(sl::IExternizable& parent);
    } cases[] = {
        {"channel shutdown",
         [](sl::IExternizable& parent) {
             parent.OnShutDownChannels(sl::AdressLabel::kEveryChannelAtOnce, GatedChild::kWalkError, false, false);
         }},
        {"subscription state",
         [](sl::IExternizable& parent) {
             parent.SetSubscribtionState(sl::IExternizable::STATE_NOT_SUBSCRIBED, sl::AdressLabel::kNoChannel, true,
                                         GatedChild::kWalkError);
         }},
        {"weak peers", [](sl::IExternizable& parent) { parent.OnEventWeakSubscribedByPeer(sl::test::Channels({3})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // On the heap: a deadlock leaves threads blocked on them.
        struct Tree {
            Ptr<Branch> parent{new Branch("p")};
            Ptr<GatedChild> child;
            std::atomic<bool> dying{false};
            std::atomic<bool> gate{false};
            std::atomic<bool> reached{false};
        };
        auto tree = std::make_unique<Tree>();
        tree->child = new GatedChild(tree->dying, tree->gate, tree->reached);
        ASSERT_TRUE(tree->parent->RegisterChild(tree->child.get()));
        tree->child->mParent = tree->parent.get();

        Tree* shared = tree.get();
        const auto walk = c.walk;
        const bool ended = hx::test::RunBounded({
            [shared] { shared->child = nullptr; },
            [shared, walk] {
                if (WaitUntil([shared] { return shared->dying.load(); })) {
                    walk(*shared->parent);
                }
                shared->gate = true;
            },
        });
        if (!ended) {
            // The blocked threads still use the tree.
            tree.release();
            FAIL() << "deadlock";
        }
        EXPECT_FALSE(tree->reached.load());
        EXPECT_TRUE(tree->parent->mChildren.empty());
    }
}

TEST_F(WorkingThreadTest, PeersRequestsRunOnTheWorkingThreadInTheOrderOfPosting)
{
    // A peer's request reaches a published object from a connected channel.
    sl::test::TestServer server("node/");
    sl::test::RecordingSink peer;
    server->ConnectSink(0, peer);
    std::atomic<bool> ranBeforeDeath{false};
    Ptr<WorkingCounter> counter(new WorkingCounter(ranBeforeDeath));
    counter->RegisterAs("worker", mWorker.GetThreadInfo());
    server.Publish(counter.get());
    EXPECT_FALSE(counter->IsWithinWorkingContext());
    EXPECT_EQ(counter->GetWorkingThread(), &mWorker);

    BlockWorker();
    counter->SubscribeRequestByPeer(peer.mSinkId);
    counter->UnsubscribeRequestByPeer(hx::sl_ConnectionClosed, peer.mSinkId);
    // Queued, not run: the caller does not wait.
    EXPECT_EQ(counter->mRequestThread.load(), 0u);
    mRelease = true;

    ASSERT_TRUE(WaitUntil([&] { return counter->mRequestThread.load() != 0; }));
    EXPECT_EQ(counter->mRequestThread.load(), mWorker.GetThreadInfo()->mThreadNumber);
    // The unsubscription came after the subscription and dropped the peer.
    ASSERT_TRUE(WaitUntil([&] {
        hx::threading::ReaderLock guard(counter.get());
        return !counter->mShutDowns.empty();
    }));
    EXPECT_EQ(counter->GetNumberWeakSubscribers(), 0);
    // The worker lets go of the request's hold on the object after it ran:
    // the object must not outlive this test's locals there.
    ASSERT_TRUE(DrainWorker());
}

TEST_F(WorkingThreadTest, AQueuedRequestKeepsItsObjectAlive)
{
    sl::test::TestServer server("node/");
    sl::test::RecordingSink peer;
    server->ConnectSink(0, peer);
    std::atomic<bool> ranBeforeDeath{false};
    Ptr<WorkingCounter> counter(new WorkingCounter(ranBeforeDeath));
    counter->RegisterAs("worker", mWorker.GetThreadInfo());
    server.Publish(counter.get());
    BlockWorker();
    counter->SubscribeRequestByPeer(peer.mSinkId);
    // The last holder outside the queue lets go before the request runs.
    counter = nullptr;
    mRelease = true;
    ASSERT_TRUE(WaitUntil([&] { return ranBeforeDeath.load(); }));
    // The object leaves the server on the worker, before the server goes.
    ASSERT_TRUE(DrainWorker());
}

TEST_F(WorkingThreadTest, AQueuedRequestFindsWhetherItsChannelIsStillOpen)
{
    const struct {
        const char* what;
        bool closedWhileQueued;
        bool removedWhileQueued;
        int subscribers;
        // What the log line says after "channel <n> ", or null for none.
        const char* logged;
    } cases[] = {
        {"open channel", false, false, 1, nullptr},
        {"channel closed while queued", true, false, 0, "closed"},
        {"object left its server while queued", false, true, 0, "came after the object left its server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mBlocked = false;
        mRelease = false;
        sl::test::TestServer server("node/");
        sl::test::RecordingSink peer;
        server->ConnectSink(0, peer);
        std::atomic<bool> ranBeforeDeath{false};
        Ptr<WorkingCounter> counter(new WorkingCounter(ranBeforeDeath));
        counter->RegisterAs("worker", mWorker.GetThreadInfo());
        server.Publish(counter.get());

        BlockWorker();
        counter->SubscribeRequestByPeer(peer.mSinkId);
        if (c.closedWhileQueued) {
            server->DisconnectSink(0, peer);
        }
        if (c.removedWhileQueued) {
            ASSERT_TRUE(server->RemoveObject(counter.get()));
        }
        hx::test::LogCapture log;
        mRelease = true;
        ASSERT_TRUE(DrainWorker());

        // A peer entry of a closed channel would never be removed: its
        // shutdown has passed; nor would one at an object that left its
        // server.
        EXPECT_EQ(counter->GetNumberSubscribers(), c.subscribers);
        EXPECT_EQ(counter->GetNumberWeakSubscribers(), 0);
        {
            hx::threading::ReaderLock guard(counter.get());
            EXPECT_EQ(counter->mRequestingSubscribers.SumSetPositions(), c.subscribers);
        }
        EXPECT_EQ(peer.Count() != 0, c.subscribers != 0);
        ASSERT_EQ(log.count(), c.logged ? 1 : 0);
        if (c.logged) {
            EXPECT_NE(log.last().find("channel " + std::to_string(peer.mSinkId) + " " + c.logged), std::string::npos)
                << log.last();
        }
        if (!c.closedWhileQueued) {
            server->DisconnectSink(0, peer);
            EXPECT_EQ(counter->GetNumberSubscribers(), 0);
        }
    }
}

// Keeps the counts with which its private timer fired.
class TimerCounts : public sl::IExternizable {
public:
    explicit TimerCounts(const std::string& path) : IExternizable(hx::Empty{}) { SetPath(path); }
    void OnTimerEvent(uint32_t count) override { mCounts.push_back(count); }
    std::vector<uint32_t> mCounts;
};

// The server's timer may fire an object's entry on its thread while the
// owner arms the timer again: the object keeps one entry, so that cancelling
// and destroying it leave none behind.
TEST(IExternizableTimerThreadTest, ATimerArmedWhileItFiresKeepsOneEntry)
{
    sl::test::TestServer server("node/");
    Ptr<TimerCounts> object(new TimerCounts("t"));
    server.Publish(object.get());
    sl::RPC_Server* raw = server.mServer;
    std::atomic<uint64_t> nowQs{sl::RPC_Server::NowQs()};
    {
        // Stopped and joined on every way out, a failed assertion's too.
        std::jthread ticker([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                sl::RPC_Server::OnTimerEvent(raw, nowQs += 16'000);
            }
        });
        for (int i = 0; i < 20000; ++i) {
            ASSERT_EQ(object->SetTimerEvent(1, 1000), hx::NoError);
        }
    }

    ASSERT_EQ(object->SetTimerEvent(0, 0), hx::NoError);
    object->mCounts.clear();
    ASSERT_EQ(object->SetTimerEvent(1, 2), hx::NoError);
    sl::RPC_Server::OnTimerEvent(raw, nowQs += 16'000);
    EXPECT_EQ(object->mCounts, (std::vector<uint32_t>{1}));
    sl::RPC_Server::OnTimerEvent(raw, nowQs += 16'000);
    EXPECT_EQ(object->mCounts, (std::vector<uint32_t>{1, 0}));
}

}  // namespace
