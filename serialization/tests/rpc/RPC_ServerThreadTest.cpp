#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "support/HandTicks.h"
#include "rpc/IExternizable.h"
#include "support/MessageTestSupport.h"
#include "reflection/MethodInfo.h"
#include "rpc/ObjectRepository.h"
#include "rpc/RPC_Server.h"
#include "rpc/RPC_ServerContext.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "time/SteppedLayerTimer.h"
#include "support/TestSinks.h"
#include "reflection/XmlMessage.h"
#include "presentation/IntrospectorServer.h"
#include "support/ReflectedObjects.h"
#include "ThreadTestSupport.h"
#include "reflection/TypeInfo.h"
#include "time/LayerTimer.h"

namespace {

using hx::LayerTimer;
using hx::smart_ptr::Ptr;

// A server may be destroyed by a call it dispatches, under its own lock,
// while its timer's callback waits for that lock on the timer thread: the
// destruction must not wait for a timer lock that the callback holds.
TEST(RPC_ServerLockTest, AServerDestroyedUnderItsLockDoesNotWaitForItsWaitingTimer)
{
    // On the heap: a deadlock leaves threads blocked on them.
    struct World {
        sl::test::HandTicks clock;
        LayerTimer timer{16, clock};
        sl::RPC_Server* server = nullptr;
        std::atomic<bool> serverHeld{false};
        std::atomic<pid_t> ticking{0};
        std::atomic<bool> ticked{false};
    };
    auto world = std::make_unique<World>();
    ASSERT_EQ(LayerTimer::GetSingletonPtr(), &world->timer);
    world->server = sl::RPC_Server::Create("node", true, false);

    World* shared = world.get();
    const bool ended = hx::test::RunBounded({
        [shared] {
            // Held as a dispatch holds it, so that it ends after its lock is let go.
            const Ptr<sl::RPC_Server> held(shared->server);
            hx::threading::BasicLock<hx::threading::Lockable> guard(held->GetDomainLock());
            shared->serverHeld = true;
            // Until the ticks have passed, or the timer thread blocks in them.
            int sleepingLooks = 0;
            hx::test::WaitUntil([shared, &sleepingLooks] {
                if (shared->ticked.load()) {
                    return true;
                }
                const pid_t ticking = shared->ticking.load();
                sleepingLooks = ticking != 0 && hx::test::IsSleeping(ticking) ? sleepingLooks + 1 : 0;
                return sleepingLooks == 3;
            });
            sl::RPC_Server::Destroy(shared->server);
        },
        [shared] {
            if (!hx::test::WaitUntil([shared] { return shared->serverHeld.load(); })) {
                return;
            }
            shared->ticking = hx::test::KernelThreadId();
            // Enough ticks for the server's timer to come due.
            for (int i = 0; i < 4; ++i) {
                shared->clock.mNow += 16'000;
                shared->timer.Tick();
            }
            shared->ticked = true;
        },
    });
    if (!ended) {
        // The blocked threads still use the timer and the server.
        world.release();
        LayerTimer::ReleaseSingleton();
        FAIL() << "deadlock";
    }
    EXPECT_EQ(world->server, nullptr);
    LayerTimer::ReleaseSingleton();
}

// A peer that answers a send on the sending thread reaches the server, and
// its lock, before the send ends. Detaching every channel meanwhile waits
// for that send to end, and must not hold the server lock while it waits.
TEST(RPC_ServerLockTest, DetachingEveryChannelLetsASendUnderWayReachTheServer)
{
    // On the heap: a deadlock leaves threads blocked on them.
    struct World {
        sl::test::TestServer server{"node/"};
        sl::test::RecordingSink peer;
        std::atomic<bool> delivering{false};
        std::atomic<pid_t> detaching{0};
        std::atomic<bool> answered{false};
    };
    auto world = std::make_unique<World>();
    World* shared = world.get();
    shared->server->ConnectSink(0, shared->peer);
    shared->peer.mOnWrite = [shared](sl::SinkConnector::Package&) {
        shared->delivering = true;
        // Until the detaching thread waits, for this send or for the lock.
        if (hx::test::WaitUntil([shared] { return shared->detaching.load() != 0; })) {
            hx::test::WaitUntilSleeping(shared->detaching.load());
        }
        shared->server->IsConnected(shared->peer.mSinkId);
        shared->answered = true;
    };
    const bool ended = hx::test::RunBounded({
        [shared] {
            Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
            shared->server->GetWriteEvent(0)(package);
        },
        [shared] {
            if (!hx::test::WaitUntil([shared] { return shared->delivering.load(); })) {
                return;
            }
            shared->detaching = hx::test::KernelThreadId();
            shared->server->DisconnectAll(0);
        },
    });
    if (!ended) {
        // The blocked threads still use the server and the peer.
        world.release();
        FAIL() << "deadlock";
    }
    EXPECT_TRUE(shared->answered);
    EXPECT_TRUE(shared->server->GetSinkConnectorList().empty());
    EXPECT_FALSE(shared->server->IsConnected(shared->peer.mSinkId));
}

// An object whose destruction waits in its destructor until the test opens
// the gate: other threads meet it half destroyed.
class HalfDestroyed : public sl::test::GadgetServer {
public:
    HalfDestroyed(const std::string& path, std::mutex& gate, std::atomic<bool>& toldWhileDestroyed)
        : GadgetServer(path), mGate(gate), mToldWhileDestroyed(toldWhileDestroyed)
    {
    }
    ~HalfDestroyed() override
    {
        mDestroyed = true;
        std::lock_guard<std::mutex> wait(mGate);
    }
    void OnRPC_ServerRemoving() override
    {
        mToldWhileDestroyed = mToldWhileDestroyed || mDestroyed;
        GadgetServer::OnRPC_ServerRemoving();
    }

private:
    std::mutex& mGate;
    std::atomic<bool>& mToldWhileDestroyed;
    std::atomic<bool> mDestroyed{false};
};
class DyingObject : public HalfDestroyed {
public:
    using HalfDestroyed::HalfDestroyed;
};

// Publishes an object "dying", lets go of its last count on another thread
// and runs meanwhile while the destruction waits. True when the server told
// the object it was removed while it was being destroyed.
bool WhileDestroyedElsewhere(sl::test::TestServer& server, const std::function<void()>& meanwhile)
{
    std::mutex gate;
    std::atomic<bool> told{false};
    Ptr<DyingObject> dying(new DyingObject("dying", gate, told));
    server.Publish(dying.get());
    std::atomic<pid_t> destroying{0};
    std::thread owner;
    {
        std::lock_guard<std::mutex> closed(gate);
        owner = std::thread([&] {
            destroying = hx::test::KernelThreadId();
            dying = nullptr;
        });
        EXPECT_TRUE(hx::test::WaitUntil([&] { return destroying.load() != 0; }));
        EXPECT_TRUE(hx::test::WaitUntilSleeping(destroying));
        meanwhile();
    }
    owner.join();
    return told;
}

// Finding out that the object is going must read nothing its destructors
// write (ThreadSanitizer).
TEST(RPC_ServerLockTest, ACallForAnObjectDyingOnAnotherThreadReadsNothingItsDestructorsWrite)
{
    sl::test::TestServer server("node/");
    const uint32_t failed = server->mFailedCalls;
    WhileDestroyedElsewhere(server, [&] {
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText("<Msg><Cmd ref=\"dying\" foo=\"Ping\"/></Msg>");
        package->mSenderId = 5;
        server->WriteEvent(package);
        EXPECT_EQ(server->mFailedCalls, failed + 1);
    });
}

// The object left the server before its destructors began; a shut-down
// meanwhile does not tell it, as the parts an override of the removal would
// use may be gone already.
TEST(RPC_ServerLockTest, AShutDownLeavesAnObjectDyingOnAnotherThreadToItsDestructor)
{
    sl::test::TestServer server("node/");
    EXPECT_FALSE(WhileDestroyedElsewhere(server, [&] { server->ShutDown(); }));
}

// A counted object leaves its server at its last release, before its
// destructors run: its owner's removal meanwhile, by object or by path,
// finds nothing, and the object is not told while it dies on another
// thread. While the introspector describes the objects, its description is
// off the tree too, taken without locking the object (its destructors
// rewrite what taking its lock reads: ThreadSanitizer).
TEST(RPC_ServerLockTest, ARemovalLeavesAnObjectDyingOnAnotherThreadToItsDestructor)
{
    const std::function<bool(sl::RPC_Server&)> removals[] = {
        [](sl::RPC_Server& server) { return server.RemoveObject(server.GetIExternizableInstance("dying")); },
        [](sl::RPC_Server& server) { return server.RemoveObject(std::string("dying")); },
    };
    for (const bool describing : {false, true}) {
        for (size_t i = 0; i < std::size(removals); ++i) {
            SCOPED_TRACE(testing::Message() << "removal " << i << (describing ? ", described" : ""));
            // The timer of the introspector's refresh, ended after the server.
            hx::test::SteppedLayerTimer timer;
            sl::test::TestServer server("node/");
            if (describing) {
                server->GetIntrospector()->StartPublishing();
            }
            const bool told = WhileDestroyedElsewhere(server, [&] {
                EXPECT_EQ(server->GetIExternizableInstance("dying"), nullptr);
                EXPECT_FALSE(removals[i](*server.mServer));
                EXPECT_EQ(server->GetIntrospector()->mObjectRepository.mChilds.count("dying"), 0u);
            });
            EXPECT_FALSE(told) << "the removal called the object while it was destroyed";
        }
    }
}

// An object that leaves its server first in its own destructor, as the
// classes whose objects a factory makes do.
class LeavesFirst : public sl::test::GadgetServer {
public:
    LeavesFirst(const std::string& path, std::atomic<int>& told) : GadgetServer(path), mTold(told) {}
    ~LeavesFirst() override { LeaveServer(); }
    void OnRPC_ServerRemoving() override
    {
        ++mTold;
        GadgetServer::OnRPC_ServerRemoving();
    }

private:
    std::atomic<int>& mTold;
};

// Whoever ends the object, it is told once that it leaves its server, in
// its destructor when it is counted: its own removal cannot hold it.
TEST(RPC_ServerLockTest, AnObjectLeavingItsServerInItsDestructorIsToldOnce)
{
    sl::test::TestServer server("node/");
    {
        std::atomic<int> told{0};
        Ptr<LeavesFirst> counted(new LeavesFirst("counted", told));
        server.Publish(counted.get());
        counted = nullptr;
        EXPECT_EQ(told, 1) << "a counted object";
    }
    {
        std::atomic<int> told{0};
        {
            LeavesFirst uncounted("uncounted", told);
            server.Publish(&uncounted);
        }
        EXPECT_EQ(told, 1) << "an object nobody counts";
    }
    EXPECT_EQ(server->GetIExternizableInstance("counted"), nullptr);
    EXPECT_EQ(server->GetIExternizableInstance("uncounted"), nullptr);
}

// A late package reaches the server after its destruction began; the
// server's owner lets go of it meanwhile (ThreadSanitizer).
TEST(RPC_ServerLockTest, APackageArrivingWhileTheServerIsDestroyedFindsItsSelfReferenceUnderTheLock)
{
    sl::RPC_Server* server = sl::RPC_Server::Create("node", true, false);
    std::thread sink([held = Ptr<sl::RPC_Server>(server)]() mutable {
        // After the destruction, most of the time: the server's lock is the
        // only order between the two threads then.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText("<Msg><Cmd ref=\"none\" foo=\"Ping\"/></Msg>");
        held->WriteEvent(package);
        held = nullptr;
    });
    sl::RPC_Server::Destroy(server);
    sink.join();
}

// A subscription resolves its channel through the server's name resolution
// outside the server's lock; the server shuts down meanwhile, and the
// resolution must outlive the call (AddressSanitizer).
TEST(RPC_ServerLockTest, ASubscriptionUnderWayKeepsTheNameResolutionThroughAShutDown)
{
    const sl::RPC_Server::WaitFunction wait = sl::RPC_Server::SetShutDownWait([](uint32_t) {});
    sl::test::TestServer server("node/");
    sl::test::GadgetServer object("unpublished");
    std::atomic<pid_t> subscribing{0};
    std::thread subscriber;
    {
        // The resolution reads the object's path under its lock: it waits here.
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> write(object);
        subscriber = std::thread([&] {
            subscribing = hx::test::KernelThreadId();
            server->Subscribe(&object, false);
        });
        EXPECT_TRUE(hx::test::WaitUntil([&] { return subscribing.load() != 0; }));
        EXPECT_TRUE(hx::test::WaitUntilSleeping(subscribing));
        server->ShutDown();
    }
    subscriber.join();
    sl::RPC_Server::SetShutDownWait(wait);
}

// A peer's call may reach an object as soon as the server has published it,
// and dispatching a request reads the object's server: the object must know
// it before it can be found, and must not forget it under a running call
// (ThreadSanitizer).
TEST(RPC_ServerLockTest, APeersCallMeetsAnObjectBeingPublishedWithItsServerSet)
{
    sl::test::TestServer server("node/");
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (!stop.load()) {
            Ptr<sl::SerialScatterGather> package =
                sl::test::PacketFromText("<Msg><Cmd ref=\"gadget\" foo=\"ResetRequest\"/></Msg>");
            package->mSenderId = 5;
            server->WriteEvent(package);
        }
    });
    // Kept until the peer is done: a call found before the removal may
    // still run.
    const Ptr<sl::test::GadgetServer> gadget(new sl::test::GadgetServer("gadget"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < end) {
        server.Publish(gadget.get());
        EXPECT_EQ(gadget->mRpcServer.get(), server.mServer);
        server->RemoveObject(gadget.get());
    }
    stop = true;
    peer.join();
}

// An owner may remove its object itself and let go of it at once, while a
// peer's call has just found it: the removal waits for the running dispatch,
// so the call never reads a freed object (AddressSanitizer).
TEST(RPC_ServerLockTest, APeersCallMeetsAnObjectRemovedAndEndedByItsOwner)
{
    sl::test::TestServer server("node/");
    std::atomic<bool> stop{false};
    // Many calls to a package: most of the peer's time goes to finding the
    // object.
    std::string calls;
    for (int i = 0; i < 32; ++i) {
        calls += "<Cmd ref=\"gadget\" foo=\"Ping\"/>";
    }
    std::thread peer([&] {
        while (!stop.load()) {
            Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText("<Msg>" + calls + "</Msg>");
            package->mSenderId = 5;
            server->WriteEvent(package);
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        Ptr<sl::test::GadgetServer> gadget(new sl::test::GadgetServer("gadget"));
        server.Publish(gadget.get());
        EXPECT_TRUE(server->RemoveObject(gadget.get()));
        gadget = nullptr;
    }
    stop = true;
    peer.join();
}

// The server is set in an object and taken from it under the object's lock,
// on the server's side, while the object's own thread arms its timer,
// subscribes, unsubscribes and takes a peer's subscription: each of them
// reads the server meanwhile (ThreadSanitizer).
TEST(RPC_ServerLockTest, AnObjectsOwnCallsMeetItsServerTakingAndDroppingIt)
{
    sl::test::TestServer server("node/");
    const Ptr<sl::test::GadgetServer> gadget(new sl::test::GadgetServer("gadget"));
    std::atomic<bool> done{false};
    std::thread owner([&] {
        for (int round = 0; round < 500; ++round) {
            gadget->SetTimerEvent(0, 0);
            gadget->Subscribe(sl::AdressLabel::kNoChannel, false);
            gadget->Unsubscribe(hx::NoError);
            // No peer on the channel: the request is dropped.
            gadget->SubscribeRequestByPeer(5);
        }
        done = true;
    });
    while (!done.load()) {
        server.Publish(gadget.get());
        server->RemoveObject(gadget.get());
    }
    owner.join();
    EXPECT_EQ(server->GetIExternizableInstance("gadget"), nullptr);
}

// A connected peer's subscription taken on the object's thread writes the
// object to the peer and answers it, while the server's thread removes the
// object and publishes it again (ThreadSanitizer).
TEST(RPC_ServerLockTest, APeersSubscriptionOnTheObjectsThreadMeetsItsServerTakingAndDroppingIt)
{
    sl::test::TestServer server("node/");
    sl::test::RecordingSink peer;
    server->ConnectSink(0, peer);
    const Ptr<sl::test::GadgetServer> gadget(new sl::test::GadgetServer("gadget"));
    std::atomic<bool> done{false};
    std::thread owner([&] {
        for (int round = 0; round < 500; ++round) {
            gadget->SubscribeRequestByPeer(peer.mSinkId);
        }
        done = true;
    });
    while (!done.load()) {
        server.Publish(gadget.get());
        server->RemoveObject(gadget.get());
    }
    owner.join();
    server->DisconnectAll(0);
}

// The object's own thread invokes a method everywhere, which makes the
// object and its server the thread's context, and asks for its server's
// lock, while the server's thread publishes and removes the object
// (ThreadSanitizer).
TEST(RPC_ServerLockTest, AnObjectsInvocationEverywhereMeetsItsServerTakingAndDroppingIt)
{
    sl::test::TestServer server("node/");
    const Ptr<sl::test::GadgetServer> gadget(new sl::test::GadgetServer("gadget"));
    std::atomic<bool> done{false};
    std::thread owner([&] {
        for (int round = 0; round < 500; ++round) {
            gadget->AllInvoke(&sl::test::GadgetServer::Ping);
            const hx::threading::Lockable* domain = gadget->GetDomainLock();
            EXPECT_TRUE(domain == nullptr || domain == &server->GetDomainLock());
        }
        done = true;
    });
    while (!done.load()) {
        server.Publish(gadget.get());
        server->RemoveObject(gadget.get());
    }
    owner.join();
    EXPECT_EQ(gadget->mPings, 500);
}

// A published object is registered again, as two threads writing it first
// do, and the registration sets its server again, while the server's timer
// fires for it and it reads a state that names it after a taken path
// (ThreadSanitizer).
TEST(RPC_ServerLockTest, AnObjectRegisteredAgainMeetsItsTimerAndAReceivedName)
{
    sl::test::TestServer server("node/");
    const Ptr<sl::IExternizable> taken = sl::test::MakePlainObject("taken");
    server.Publish(taken.get());
    Ptr<sl::XmlMessage> state(new sl::XmlMessage());
    {
        // A server keeps Serialize from naming the object again.
        const Ptr<sl::IExternizable> source = sl::test::MakePlainObject("elsewhere/taken");
        server.Publish(source.get());
        source->Serialize(*state);
        server->RemoveObject(source.get());
    }
    const Ptr<sl::IExternizable> object = sl::test::MakePlainObject("x");
    server.Publish(object.get());
    std::atomic<bool> done{false};
    std::thread owner([&] {
        uint64_t now = sl::RPC_Server::NowQs() + 10'000'000;
        for (int round = 0; round < 500; ++round) {
            EXPECT_EQ(object->SetTimerEvent(0, 1), hx::NoError);
            now += 2'000;
            sl::RPC_Server::OnTimerEvent(server.mServer, now);
            Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*state->GetBinaryPackage()));
            object->Deserialize(*reader);
        }
        done = true;
    });
    while (!done.load()) {
        server.Publish(object.get());
    }
    owner.join();
    EXPECT_EQ(object->mPath, "x");
    EXPECT_EQ(server->GetIExternizableInstance("x"), object.get());
}

// Counts the firings of its private timer.
class TimedGadget : public sl::test::GadgetServer {
public:
    using GadgetServer::GadgetServer;
    void OnTimerEvent(uint32_t) override { ++mFired; }
    std::atomic<int> mFired{0};
};

// The object's thread arms its timer with the server it read, and waits for
// the server's lock while the server's thread removes the object: the timer
// must not be armed at a server that no longer holds the object, where
// nothing would cancel it, not even the object's end.
TEST(RPC_ServerLockTest, ATimerArmedWhileTheServerDropsTheObjectIsNotArmedThere)
{
    sl::test::TestServer server("node/");
    const Ptr<TimedGadget> gadget(new TimedGadget("gadget"));
    server.Publish(gadget.get());
    std::atomic<pid_t> arming{0};
    hx::ErrorID armed = hx::NoError;
    std::thread owner;
    {
        hx::threading::BasicLock<hx::threading::Lockable> dispatching(server->GetDomainLock());
        owner = std::thread([&] {
            arming = hx::test::KernelThreadId();
            armed = gadget->SetTimerEvent(0, 1);
        });
        EXPECT_TRUE(hx::test::WaitUntil([&] { return arming.load() != 0; }));
        EXPECT_TRUE(hx::test::WaitUntilSleeping(arming));
        EXPECT_TRUE(server->RemoveObject(gadget.get()));
    }
    owner.join();
    EXPECT_EQ(armed, hx::sl_ServerNotFound);
    sl::RPC_Server::OnTimerEvent(server.mServer, sl::RPC_Server::NowQs() + 10'000'000);
    EXPECT_EQ(gadget->mFired, 0) << "the timer fired for an object its server had removed";
}

// An object that a peer calls by the path "a" alone, and that counts the
// calls that reach it while its own path is another.
class Renamed : public sl::IExternizable {
public:
    explicit Renamed(const std::string& path) : IExternizable(hx::Empty{}) { SetPath(path); }
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*location, [](sl::TypeInfo& type) {
            sl::NameReflectedClass(type);
            type.SetBaseClass(IExternizable::GetStaticTypeInfo());
            type.AddMethod(sl::MethodInfo::IS_OTHER, &Renamed::Ping, "Ping");
        });
    }
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }

    void Ping()
    {
        hx::threading::ReaderLock guard(this);
        ++mCalls;
        mStaleCalls += mPath != "a" ? 1 : 0;
    }

    std::atomic<int> mCalls{0};
    std::atomic<int> mStaleCalls{0};
};

// The paths under which the server's repository holds object.
std::vector<std::string> EntriesOf(sl::RPC_Server& server, const sl::IExternizable& object)
{
    std::vector<std::string> paths;
    const sl::ObjectRepository& repository = *server.GetObjectRepository();
    hx::threading::ReaderLock guard(repository);
    for (const auto& [path, entry] : repository) {
        if (entry == &object) {
            paths.push_back(path);
        }
    }
    return paths;
}

// One thread renames an object back and forth while another publishes and
// removes it (ThreadSanitizer). The repository holds the object under its
// own path or not at all, so that every rename finds it, and its removal
// leaves no entry behind to outlive it.
TEST(RPC_ServerLockTest, AnObjectRenamedWhileItIsPublishedAndRemovedIsHeldUnderItsOwnPathAlone)
{
    // Made before the server and so ended after it: an entry left behind
    // goes with the server's shut-down, not after the object.
    const Ptr<Renamed> object(new Renamed("a"));
    sl::test::TestServer server("node/");
    constexpr int kRenames = 4000;
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::thread renamer([&] {
        for (int i = 0; i < kRenames; ++i) {
            refused += object->SetPath(i % 2 == 0 ? "b" : "a") ? 0 : 1;
        }
        done = true;
    });
    while (!done.load()) {
        server.Publish(object.get());
        server->RemoveObject(object.get());
        server.Publish(object.get());
    }
    renamer.join();
    EXPECT_EQ(refused.load(), 0);
    const std::vector<std::string> held = EntriesOf(*server.mServer, *object);
    EXPECT_TRUE(held.empty() || held == std::vector<std::string>{object->mPath})
        << held.size() << " entries, the first " << held.front() << ", for the path " << object->mPath;
    server->RemoveObject(object.get());
    EXPECT_TRUE(EntriesOf(*server.mServer, *object).empty());
}

// A peer's call resolves its object by path while another thread renames
// the object: it reaches the object only under the object's current path.
TEST(RPC_ServerLockTest, APeersCallFindsARenamedObjectOnlyUnderItsCurrentPath)
{
    const Ptr<Renamed> object(new Renamed("a"));
    sl::test::TestServer server("node/");
    server.Publish(object.get());
    constexpr int kRenames = 4000;
    std::atomic<bool> done{false};
    std::thread renamer([&] {
        for (int i = 0; i < kRenames; ++i) {
            object->SetPath(i % 2 == 0 ? "b" : "a");
        }
        done = true;
    });
    while (!done.load()) {
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText("<Msg><Cmd ref=\"a\" foo=\"Ping\"/></Msg>");
        package->mSenderId = 5;
        server->WriteEvent(package);
    }
    renamer.join();
    EXPECT_GT(object->mCalls.load(), 0);
    EXPECT_EQ(object->mStaleCalls.load(), 0);
}

}  // namespace

// An object with a name but on no server joins the thread's current server
// when it is first written. Written to two peers on two threads at once, it
// is registered twice: the registration the repository refuses must not take
// the server from the object that the other one published.
TEST(RPC_ServerLockTest, AnObjectFirstWrittenOnTwoThreadsKeepsTheServerThatHoldsIt)
{
    sl::test::TestServer server("node/");
    constexpr int kRounds = 5000;
    // Both threads write the round's object once both have arrived. The
    // wait spins, so that both leave it at once, and yields once the other
    // thread is plainly not running: on a busy or single core it would
    // otherwise spin out its time slices.
    std::atomic<int> arrived{0};
    std::atomic<int> written{0};
    Ptr<sl::IExternizable> object;
    const auto write = [&](int round) {
        ++arrived;
        for (int spins = 0; arrived.load() < 2 * (round + 1); ++spins) {
            if (spins >= 1000) {
                std::this_thread::yield();
            }
        }
        sl::RPC_ServerContext context(server.Get(), false);
        Ptr<sl::XmlMessage> message(new sl::XmlMessage());
        object->Serialize(*message);
        ++written;
    };
    std::atomic<int> next{-1};
    std::thread other([&] {
        for (int round = 0; round < kRounds; ++round) {
            while (next.load() < round) {
                std::this_thread::yield();
            }
            if (next.load() == kRounds) {
                return;
            }
            write(round);
        }
    });
    int lost = 0;
    for (int round = 0; round < kRounds && lost == 0; ++round) {
        object = sl::test::MakePlainObject("gadget" + std::to_string(round));
        next = round;
        write(round);
        while (written.load() < 2 * (round + 1)) {
            std::this_thread::yield();
        }
        // Published once, and knowing the server that holds it.
        if (server->GetIExternizableInstance(object->mPath) != object.get() ||
            object->mRpcServer.get() != server.mServer) {
            lost = round + 1;
        }
        server->RemoveObject(object.get());
    }
    next = kRounds;
    other.join();
    EXPECT_EQ(lost, 0) << "the object and its server parted in round " << lost - 1;
    object = nullptr;
}
