#include "presentation/IntrospectorServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

#include "rpc/IExternizableAndRpcServerContext.h"
#include "rpc/RPC_Server.h"
#include "rpc/RPC_ServerContext.h"
#include "support/ReflectedObjects.h"
#include "support/ServerTimerPass.h"
#include "time/SteppedLayerTimer.h"
#include "support/TestSinks.h"
#include "ThreadTestSupport.h"
#include "reflection/XmlMessage.h"
#include "threading/ThreadInfo.h"
#include "time/LayerTimer.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::test::GadgetServer;

// A base is destroyed after the members of the class derived from it: the
// timer's singleton is released once the fixture's server has gone, then the
// timer itself goes.
class TickingTimer {
public:
    ~TickingTimer() { hx::LayerTimer::ReleaseSingleton(); }

    hx::LayerTimer mTimer{1};
};

// A timer that ticks every millisecond and a server below "node/" with its
// introspector.
class IntrospectorThreadTest : public ::testing::Test, public TickingTimer {
protected:
    void SetUp() override { ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), &mTimer); }

    // Subscriber 3 makes the introspector publish until it leaves.
    void StartPublishing()
    {
        sl::test::AddSubscriber(*introspector, 3);
        introspector->StartPublishing();
    }
    void StopPublishing()
    {
        sl::test::RemoveSubscriber(*introspector, 3);
        introspector->StopPublishingWhenUnsubscribed();
    }
    static void Attach(sl::IExternizable& owner, sl::IExternizable& part)
    {
        owner.RegisterChild(&part);
        part.mParent = &owner;
    }
    static void Detach(sl::IExternizable& owner, sl::IExternizable& part)
    {
        owner.DeregisterChild(&part);
        part.mParent = nullptr;
    }

    sl::test::TestServer server{"node/"};
    sl::presentation::IntrospectorServer* const introspector = server->GetIntrospector();
};

// The refresh takes the introspector's lock on the layer-timer thread every
// tick while the test thread changes the server's objects and stops and
// starts the publishing, which kills and arms the refresh.
TEST_F(IntrospectorThreadTest, PublishingChangesWhileTheRefreshRuns)
{
    // The event itself may carry 0: a refresh every tick.
    introspector->OnSetUpdatePeriodEvent(0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        StartPublishing();
        Ptr<GadgetServer> gadget(new GadgetServer("gadget" + std::to_string(round % 4)));
        server.Publish(gadget.get());
        server->RemoveObject(gadget.get());
        StopPublishing();
        std::this_thread::yield();
    }
}

// An object leaving the server takes the server's lock, then the
// introspector's. A description that the tree does not take (its instance
// name is taken under the same owner, or a rename replaces it) leaves the
// server too: it must go after the introspector's lock is released, or the
// two locks are taken in both orders.
TEST_F(IntrospectorThreadTest, DescriptionsTheTreeDoesNotTakeGoWithoutItsLock)
{
    const Ptr<GadgetServer> objects[] = {Ptr<GadgetServer>(new GadgetServer("one/x")),
                                         Ptr<GadgetServer>(new GadgetServer("two/x")),
                                         Ptr<GadgetServer>(new GadgetServer("three/x")),
                                         Ptr<GadgetServer>(new GadgetServer("four/y"))};
    server.Publish(objects[0].get());
    server.Publish(objects[1].get());
    StartPublishing();
    server.Publish(objects[2].get());
    server.Publish(objects[3].get());
    EXPECT_TRUE(server->RenameObject("three/x", "three/y", objects[2].get()));
    objects[2]->SetPathForTest("three/y");
    {
        // An object destroyed while it is published.
        Ptr<GadgetServer> passing(new GadgetServer("passing"));
        server.Publish(passing.get());
    }
    for (const Ptr<GadgetServer>& object : objects) {
        server->RemoveObject(object.get());
    }
    StopPublishing();
}

// Describing an object takes the object's lock under the introspector's.
// A registration that renames a published object, with or without a working
// thread, must let go of the object's lock before the rename reaches the
// server's repository, which is the introspector: else the two locks are
// taken in both orders, and a peer subscribing while another thread renames
// an object deadlocks.
TEST_F(IntrospectorThreadTest, ARegistrationRenamesAPublishedObjectWithoutItsLock)
{
    const Ptr<hx::threading::ThreadInfo> thread(new hx::threading::ThreadInfo());
    struct Case {
        const char* path;
        const char* newPath;
        Ptr<hx::threading::ThreadInfo> thread;
    };
    const Case cases[] = {{"plain", "plain2", nullptr}, {"threaded", "threaded2", thread}};
    std::vector<Ptr<GadgetServer>> objects;
    for (const Case& c : cases) {
        objects.emplace_back(new GadgetServer(c.path));
        server.Publish(objects.back().get());
    }
    StartPublishing();
    for (size_t i = 0; i < objects.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.newPath);
        if (c.thread) {
            objects[i]->RegisterAs(c.newPath, c.thread);
        } else {
            objects[i]->RegisterAs(std::string(c.newPath));
        }
        EXPECT_EQ(server->GetIExternizableInstance(c.newPath), objects[i].get());
        EXPECT_EQ(introspector->mObjectRepository.mChilds.count(c.path), 0u);
        EXPECT_EQ(introspector->mObjectRepository.mChilds.count(c.newPath), 1u);
        EXPECT_EQ(objects[i]->mWorkingThread, c.thread);
    }
    for (const Ptr<GadgetServer>& object : objects) {
        server->RemoveObject(object.get());
    }
    StopPublishing();
}

// An object written for the first time joins the thread's current server.
// Describing its container takes the object's lock under the introspector's,
// so the registration must come before the object locks itself to be
// written: else the two locks are taken in both orders.
TEST_F(IntrospectorThreadTest, AnObjectWrittenFirstJoinsItsServerWithoutItsLock)
{
    const Ptr<sl::IExternizable> container = sl::test::MakePlainObject("box");
    const Ptr<sl::IExternizable> part = sl::test::MakePlainObject("box/part");
    server.Publish(container.get());
    Attach(*container, *part);
    StartPublishing();
    {
        sl::RPC_ServerContext context(server.Get(), false);
        Ptr<sl::XmlMessage> message(new sl::XmlMessage());
        part->Serialize(*message);
    }
    EXPECT_EQ(server->GetIExternizableInstance(part->mPath), part.get());
    EXPECT_EQ(part->mRpcServer.get(), server.mServer);

    server->RemoveObject(part.get());
    server->RemoveObject(container.get());
    StopPublishing();
    Detach(*container, *part);
}

// An object's description goes below that of its owner, found by the
// owners' names. Those are read while another thread renames an owner,
// which changes the name under the owner's lock.
TEST_F(IntrospectorThreadTest, APartComesAndGoesWhileItsOwnerIsRenamed)
{
    const Ptr<sl::IExternizable> container = sl::test::MakePlainObject("box");
    const Ptr<sl::IExternizable> part = sl::test::MakePlainObject("box/part");
    server.Publish(container.get());
    Attach(*container, *part);
    StartPublishing();
    std::atomic<bool> stop{false};
    std::thread renamer([&] {
        for (int round = 0; !stop.load(); ++round) {
            container->SetPath(round % 2 ? "crate" : "box");
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        server.Publish(part.get());
        server->RemoveObject(part.get());
    }
    stop = true;
    renamer.join();
    EXPECT_EQ(introspector->mObjectRepository.mChilds.count(container->mInstanceName), 1u);

    server->RemoveObject(container.get());
    StopPublishing();
    Detach(*container, *part);
}

// A peer may subscribe to the description of one object: its state, the
// tree below it, is written under the description's lock, on the thread
// that handles the peer. The tree changes on the threads that change the
// server's objects, under the introspector's lock.
TEST_F(IntrospectorThreadTest, APeerSubscribesToADescriptionWhileItsTreeChanges)
{
    sl::test::RecordingSink peer;
    server->ConnectSink(0, peer);
    const Ptr<GadgetServer> gadget(new GadgetServer("gadget"));
    const Ptr<GadgetServer> part(new GadgetServer("gadget/part"));
    server.Publish(gadget.get());
    Attach(*gadget, *part);
    // Every record the tree will hold joins the server first, as the
    // events to the subscribers write them.
    introspector->SubscribeRequestByPeer(peer.mSinkId);
    const Ptr<sl::SerializableObjectInfo> description = introspector->mObjectRepository.mChilds.at("gadget");
    sl::test::AddSubscriber(*description, peer.mSinkId);
    server.Publish(part.get());
    server->RemoveObject(part.get());

    std::atomic<bool> stop{false};
    std::thread subscriber([&] {
        while (!stop.load()) {
            description->SubscribeRequestByPeer(peer.mSinkId);
            peer.Clear();
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        server.Publish(part.get());
        server->RemoveObject(part.get());
    }
    stop = true;
    subscriber.join();
    EXPECT_TRUE(description->mChilds.empty());

    Detach(*gadget, *part);
    server->RemoveObject(gadget.get());
    introspector->OnRemovedSinkConnector(peer.mSinkId);
    introspector->StopPublishingWhenUnsubscribed();
    server->DisconnectAll(0);
}

// The descriptions below a description, and their records, join the server
// when they are first written. A peer subscribing to a description has its
// state written under the description's lock, and joining takes the
// introspector's lock, under which the tree operations take the
// description's lock: the parts must join before the description is locked
// to be written, or the two locks are taken in both orders.
TEST_F(IntrospectorThreadTest, ThePartsOfADescriptionJoinTheServerBeforeItIsWritten)
{
    sl::test::RecordingSink peer;
    server->ConnectSink(0, peer);
    const Ptr<GadgetServer> gadget(new GadgetServer("gadget"));
    const Ptr<GadgetServer> parts[] = {Ptr<GadgetServer>(new GadgetServer("gadget/part")),
                                       Ptr<GadgetServer>(new GadgetServer("gadget/later"))};
    Attach(*gadget, *parts[0]);
    server.Publish(gadget.get());
    StartPublishing();
    const Ptr<sl::SerializableObjectInfo> description = introspector->mObjectRepository.mChilds.at("gadget");
    const Ptr<sl::SerializableObjectInfo> part = description->mChilds.at("part");
    ASSERT_EQ(part->mRpcServer, nullptr) << "a part joins the server when it is first written";

    description->SubscribeRequestByPeer(peer.mSinkId);
    EXPECT_EQ(part->mRpcServer.get(), server.mServer);
    EXPECT_EQ(server->GetIExternizableInstance(part->mPath), part.get());
    EXPECT_GT(peer.Count(), 0u);
    // They are the introspector's own, not objects it describes.
    EXPECT_EQ(introspector->mObjectRepository.mChilds.count(part->mInstanceName), 0u);
    EXPECT_EQ(introspector->mObjectRepository.mChilds.count(part->mTypeDescr->mInstanceName), 0u);
    // A tree operation on the subscribed description, under the
    // introspector's lock.
    Attach(*gadget, *parts[1]);
    server.Publish(parts[1].get());
    EXPECT_EQ(description->mChilds.count("later"), 1u);

    for (const Ptr<GadgetServer>& object : parts) {
        server->RemoveObject(object.get());
        Detach(*gadget, *object);
    }
    server->RemoveObject(gadget.get());
    introspector->OnRemovedSinkConnector(peer.mSinkId);
    StopPublishing();
    server->DisconnectAll(0);
}

// A record that notes, when it joins the server, on which thread, and
// whether another thread holds the lock of a record above it meanwhile.
class LateRecord : public sl::SerializableObjectInfo {
public:
    explicit LateRecord(const sl::IExternizable& above) : mAbove(above) {}
    void OnRPC_ServerAdded(Ptr<sl::RPC_Server> server) override
    {
        std::thread([this] {
            mJoinedUnderLockAbove = !mAbove.try_acquire_write();
            if (!mJoinedUnderLockAbove) {
                mAbove.release();
            }
        }).join();
        mJoinedOn = hx::test::KernelThreadId();
        SerializableObjectInfo::OnRPC_ServerAdded(std::move(server));
    }

    const sl::IExternizable& mAbove;
    std::atomic<pid_t> mJoinedOn{0};
    std::atomic<bool> mJoinedUnderLockAbove{false};
};

// The parts of a description join the server before a peer's subscription
// locks the description to write it. A description that the tree adds below
// it after they were listed, while they join, has parts of its own that
// have not joined yet: they must still join before that lock, not under it.
TEST_F(IntrospectorThreadTest, ADescriptionAddedWhileThePartsJoinHasItsPartsJoinBeforeTheLock)
{
    sl::test::RecordingSink peer;
    server->ConnectSink(0, peer);
    const Ptr<GadgetServer> gadget(new GadgetServer("gadget"));
    server.Publish(gadget.get());
    StartPublishing();
    // On the heap: a deadlock leaves threads blocked on them.
    struct World {
        Ptr<sl::SerializableObjectInfo> description;
        Ptr<sl::SerializablePropertyInfo> typeRecord;
        // Joined as the tree's descriptions join when they are made; its
        // part joins when first written.
        Ptr<sl::SerializableObjectInfo> late{new sl::SerializableObjectInfo()};
        Ptr<LateRecord> latePart;
        std::atomic<bool> typeRecordHeld{false};
        std::atomic<pid_t> joining{0};
    };
    auto world = std::make_unique<World>();
    world->description = introspector->mObjectRepository.mChilds.at("gadget");
    world->typeRecord = world->description->mTypeDescr;
    world->latePart = new LateRecord(*world->description);
    world->late->mChilds.emplace("part", world->latePart);
    {
        sl::IExternizableAndRpcServerContext scope(introspector, true);
        world->late->RegisterAs(std::string("late"));
    }
    ASSERT_EQ(world->typeRecord->mRpcServer, nullptr) << "a part joins the server when it is first written";
    ASSERT_EQ(world->latePart->mRpcServer, nullptr);

    World* shared = world.get();
    const int channel = peer.mSinkId;
    const bool ended = hx::test::RunBounded({
        [shared, channel] {
            if (hx::test::WaitUntil([shared] { return shared->typeRecordHeld.load(); })) {
                shared->joining = hx::test::KernelThreadId();
                shared->description->SubscribeRequestByPeer(channel);
            }
        },
        [shared] {
            // The first part to join waits for its own lock, the
            // description's parts listed. The record is added on a third
            // thread: this one holds a part's lock, which comes after the
            // description's.
            hx::threading::BasicLock<hx::threading::ReaderWriterLockable> held(shared->typeRecord.get());
            shared->typeRecordHeld = true;
            if (hx::test::WaitUntil([shared] { return shared->joining.load() != 0; }) &&
                hx::test::WaitUntilSleeping(shared->joining.load())) {
                std::thread([shared] { shared->description->AddInstance("late", shared->late); }).join();
            }
        },
    });
    if (!ended) {
        // The blocked threads still use the records.
        world.release();
        FAIL() << "deadlock";
    }
    EXPECT_EQ(world->latePart->mRpcServer.get(), server.mServer);
    EXPECT_FALSE(world->latePart->mJoinedUnderLockAbove.load())
        << "the part joined under the written description's lock, on "
        << (world->latePart->mJoinedOn.load() == world->joining.load() ? "the writing thread" : "another thread");

    server->RemoveObject(gadget.get());
    introspector->OnRemovedSinkConnector(peer.mSinkId);
    StopPublishing();
    server->DisconnectAll(0);
}

// A root-instance record joins the server that first writes it to a peer:
// the state that a subscribing peer is sent holds the whole tree. An object
// registered again under another name is described by a new record, and the
// cached record it replaces leaves the server, which takes the server's
// lock. That must wait until the introspector's lock is let go: a peer's
// dispatch, like the subscription here, takes the two in the other order.
TEST_F(IntrospectorThreadTest, ARecordTheCacheReplacesLeavesItsServerAfterTheIntrospectorsLock)
{
    sl::test::RecordingSink peer;
    server->ConnectSink(0, peer);
    Ptr<GadgetServer> gadget(new GadgetServer("gadget"));
    server.Publish(gadget.get());
    introspector->SubscribeRequestByPeer(peer.mSinkId);
    std::string stalePath;
    {
        const Ptr<sl::SerializablePropertyInfo> record =
            introspector->mObjectRepository.mChilds.at("gadget")->mTypeDescr;
        EXPECT_EQ(record->mRpcServer.get(), server.mServer) << "the state's records joined the server";
        stalePath = record->mPath;
    }
    server->RemoveObject(gadget.get());
    gadget->SetPathForTest("renamed");
    server.Publish(gadget.get());
    EXPECT_EQ(introspector->mObjectRepository.mChilds.at("renamed")->mTypeDescr->mName, "renamed");
    EXPECT_EQ(server->GetIExternizableInstance(stalePath), nullptr) << "the replaced record left the server";

    server->RemoveObject(gadget.get());
    introspector->OnRemovedSinkConnector(peer.mSinkId);
    introspector->StopPublishingWhenUnsubscribed();
    server->DisconnectAll(0);
}

// A peer's period request runs under the server's lock, and the server's
// own timer pass takes that lock on the layer-timer thread while it runs as
// a callback. Replacing the refresh timer must not wait for that thread's
// callbacks, or each thread waits for the other for good.
TEST(IntrospectorTimerPassThreadTest, APeriodRequestDoesNotWaitForTheServersTimerPass)
{
    // Left behind, with the threads, if they deadlock.
    auto* timer = new hx::test::SteppedLayerTimer();
    auto* server = new sl::test::TestServer("node/");
    sl::presentation::IntrospectorServer* introspector = (*server)->GetIntrospector();
    introspector->SetUpdatePeriodRequest(1);
    ASSERT_TRUE(sl::test::RequestBesideTheServersTimerPass(*server->mServer, *timer,
                                                           [introspector] { introspector->SetUpdatePeriodRequest(5); }))
        << "the period request and the server's timer pass wait for each other";
    EXPECT_EQ(introspector->mUpdatePeriod, 5u);
    // Without subscribers this ends the refresh, outside the server's lock.
    introspector->StopPublishingWhenUnsubscribed();
    delete server;
    delete timer;
}

}  // namespace
