#include "rpc/IExternizable.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "TextPattern.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcProperty.h"
#include "reflection/TypeRepository.h"
#include "support/MessageTestSupport.h"
#include "rpc/ObjectRepository.h"
#include "rpc/RPC_Server.h"
#include "rpc/RPC_ServerContext.h"
#include "support/ReflectedObjects.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeInfo.h"
#include "reflection/XmlMessage.h"
#include "support/TestSinks.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::IExternizable;
using sl::RPC_Server;

// A class whose description states a transport class but no role.
class Prioritised : public IExternizable {
public:
    Prioritised() : IExternizable(hx::Empty{}) {}
    const sl::TypeInfo* InitTypeInfo() const override
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*location, [](sl::TypeInfo& type) { type.mTransportClass = 5; });
    }
};

// Drops the last counted reference to itself in its own reflected method.
class SelfReleasing : public IExternizable {
public:
    explicit SelfReleasing(bool* destroyed) : IExternizable(hx::Empty{}), mDestroyed(destroyed) {}
    ~SelfReleasing() override { *mDestroyed = true; }
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*location, [](sl::TypeInfo& type) {
            type.SetBaseClass(IExternizable::GetStaticTypeInfo());
            type.AddMethod(sl::MethodInfo::IS_OTHER, &SelfReleasing::Release, "Release");
        });
    }
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }

    void Release()
    {
        *mOwner = nullptr;
        mReleased = !*mDestroyed;
    }

    Ptr<SelfReleasing>* mOwner = nullptr;
    bool* mDestroyed;
    bool mReleased = false;
};

TEST(IExternizableTest, AnObjectThatLetsItselfGoLivesUntilItsInvocationEnds)
{
    bool destroyed = false;
    Ptr<SelfReleasing> owner(new SelfReleasing(&destroyed));
    owner->mOwner = &owner;
    struct Receiver : hx::delegate::comfort::CallBack {
        void Invoked(IExternizable* object, std::string method)
        {
            alive = !*destroyed && static_cast<SelfReleasing*>(object)->mReleased;
            name = method;
        }
        bool* destroyed = nullptr;
        bool alive = false;
        std::string name;
    } receiver;
    receiver.destroyed = &destroyed;
    owner->mLocalInvokeEvent.connect(&receiver, &Receiver::Invoked);
    Ptr<sl::XmlMessage> message(new sl::XmlMessage());
    IExternizable* object = owner.get();

    EXPECT_EQ(object->LocalInvoke("Release", *message), hx::NoError);
    EXPECT_TRUE(receiver.alive);
    EXPECT_EQ(receiver.name, "Release");
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(owner);
    EXPECT_TRUE(sl::SerializationContext::GetSerializationContext()->mCurrentObjects.empty());
}

// What the objects below saw of their lives, kept outside them.
struct Life {
    int destructions = 0;
    bool aliveAfterDrop = false;
    bool aliveAfterNext = false;
    hx::ErrorID nextResult = hx::NoError;
    int eventsWhileAlive = 0;
};

// Lets go of counted references in its reflected methods and invokes other
// objects from them.
class Releasable : public IExternizable {
public:
    explicit Releasable(Life* life) : IExternizable(hx::Empty{}), mLife(life) {}
    ~Releasable() override { ++mLife->destructions; }
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*location, [](sl::TypeInfo& type) {
            type.SetBaseClass(IExternizable::GetStaticTypeInfo());
            type.AddMethod(sl::MethodInfo::IS_OTHER, &Releasable::Drop, "Drop");
            type.AddMethod(sl::MethodInfo::IS_OTHER, &Releasable::DropAndKeep, "DropAndKeep");
            type.AddMethod(sl::MethodInfo::IS_OTHER, &Releasable::CallNext, "CallNext");
        });
    }
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }

    // Lets go of the reference mDropped points at.
    void Drop()
    {
        *mDropped = nullptr;
        mLife->aliveAfterDrop = mLife->destructions == 0;
    }
    // The same, then a new owner takes the object again.
    void DropAndKeep()
    {
        Drop();
        *mKeeper = Ptr<Releasable>::IfAlive(this);
    }
    // Invokes mNextMethod of mNext, then looks at itself.
    void CallNext()
    {
        Ptr<sl::XmlMessage> message(new sl::XmlMessage());
        mLife->nextResult = mNext->LocalInvoke(mNextMethod, *message);
        mLife->aliveAfterNext = mLife->destructions == 0 && mNext != nullptr;
    }

    Life* mLife;
    Ptr<Releasable>* mDropped = nullptr;
    Ptr<Releasable>* mKeeper = nullptr;
    Releasable* mNext = nullptr;
    std::string mNextMethod;
};

// Counts the invocation events that come while no object has died.
struct EventsWhileAlive : hx::delegate::comfort::CallBack {
    void Invoked(IExternizable*, std::string) { life->eventsWhileAlive += life->destructions == 0 ? 1 : 0; }
    Life* life = nullptr;
};

// The final release of an object on the thread that runs its method waits
// for the method's end, however the release is reached; the object is then
// deleted exactly once and the thread's stacks are empty again.
TEST(IExternizableTest, AnObjectLetGoDuringItsInvocationIsDeletedOnceWhenItEnds)
{
    struct Case {
        const char* name;
        // Who lets go of the invoked object: itself, or another object (or
        // itself again) invoked from its method.
        bool byNested;
        bool nestedIsSelf;
    };
    const Case cases[] = {
        {"its own method", false, false},
        {"a nested invocation of another object", true, false},
        {"a nested invocation of itself", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Life life;
        Ptr<Releasable> owner(new Releasable(&life));
        Ptr<Releasable> other(new Releasable(&life));
        Releasable* object = owner.get();
        Releasable* dropper = c.byNested && !c.nestedIsSelf ? other.get() : object;
        dropper->mDropped = &owner;
        object->mNext = dropper;
        object->mNextMethod = "Drop";
        EventsWhileAlive receiver;
        receiver.life = &life;
        object->mLocalInvokeEvent.connect(&receiver, &EventsWhileAlive::Invoked);
        Ptr<sl::XmlMessage> message(new sl::XmlMessage());

        EXPECT_EQ(object->LocalInvoke(c.byNested ? "CallNext" : "Drop", *message), hx::NoError);
        EXPECT_FALSE(owner);
        EXPECT_EQ(life.destructions, 1);
        EXPECT_TRUE(life.aliveAfterDrop);
        if (c.byNested) {
            EXPECT_EQ(life.nextResult, hx::NoError);
            // The invoking method ran on after the object was let go.
            EXPECT_TRUE(life.aliveAfterNext);
        }
        // Every invocation of the object ended with its event while alive.
        EXPECT_EQ(life.eventsWhileAlive, c.byNested && c.nestedIsSelf ? 2 : 1);
        const sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
        EXPECT_TRUE(context->mCurrentObjects.empty());
        EXPECT_TRUE(context->mInvocations.empty());
        other = nullptr;
        EXPECT_EQ(life.destructions, 2);
    }
}

TEST(IExternizableTest, AnObjectLetGoAndTakenAgainDuringItsInvocationLivesOn)
{
    Life life;
    Ptr<Releasable> owner(new Releasable(&life));
    Ptr<Releasable> keeper;
    owner->mDropped = &owner;
    owner->mKeeper = &keeper;
    Releasable* object = owner.get();
    Ptr<sl::XmlMessage> message(new sl::XmlMessage());

    EXPECT_EQ(object->LocalInvoke("DropAndKeep", *message), hx::NoError);
    EXPECT_FALSE(owner);
    ASSERT_EQ(keeper.get(), object);
    EXPECT_EQ(life.destructions, 0);
    EXPECT_EQ(keeper->GetRefCount(), 1);
    keeper = nullptr;
    EXPECT_EQ(life.destructions, 1);
}

// Objects outside an invocation, and other objects let go inside one, go at
// once.
TEST(IExternizableTest, AnObjectNotInvokedIsDeletedAtItsFinalRelease)
{
    Life life;
    Ptr<Releasable> invoked(new Releasable(&life));
    Ptr<Releasable> bystander(new Releasable(&life));
    invoked->mDropped = &bystander;
    Ptr<sl::XmlMessage> message(new sl::XmlMessage());

    EXPECT_EQ(invoked->LocalInvoke("Drop", *message), hx::NoError);
    EXPECT_FALSE(life.aliveAfterDrop);
    EXPECT_EQ(life.destructions, 1);
    invoked = nullptr;
    EXPECT_EQ(life.destructions, 2);
}

TEST(IExternizableTest, AnInvocationCountsNothing)
{
    Life life;
    Ptr<Releasable> owner(new Releasable(&life));
    Ptr<Releasable> keeper;
    owner->mDropped = &keeper;  // lets go of nothing
    struct Receiver : hx::delegate::comfort::CallBack {
        void Invoked(IExternizable* object, std::string) { count = object->GetRefCount(); }
        int32_t count = -1;
    } receiver;
    owner->mLocalInvokeEvent.connect(&receiver, &Receiver::Invoked);
    Ptr<sl::XmlMessage> message(new sl::XmlMessage());

    EXPECT_EQ(owner->LocalInvoke("Drop", *message), hx::NoError);
    EXPECT_EQ(receiver.count, 1);
    EXPECT_EQ(owner->GetRefCount(), 1);
}

TEST(IExternizableTest, ConstructorsNameTheObject)
{
    Ptr<IExternizable> first(new IExternizable());
    Ptr<IExternizable> second(new IExternizable());
    EXPECT_TRUE(hx::test::TextPattern("s[0-9a-f]+_[0-9a-f]+").Matches(first->mPath));
    EXPECT_NE(first->mPath, second->mPath);
    EXPECT_EQ(first->mInstanceName, first->mPath);
    EXPECT_TRUE(first->mLocation.empty());
    EXPECT_FALSE(first->mRpcServer);
    EXPECT_EQ(first->mParent, nullptr);
    EXPECT_EQ(first->mConstructionTrace, 0x2020u);

    Ptr<IExternizable> empty(new IExternizable(hx::Empty{}));
    EXPECT_TRUE(empty->mPath.empty() && empty->mLocation.empty() && empty->mInstanceName.empty());
    EXPECT_EQ(empty->mConstructionTrace, 0x4040u);

    Ptr<IExternizable> named(new IExternizable(std::string("node/dir/leaf")));
    EXPECT_EQ(named->mLocation, "node/dir/");
    EXPECT_EQ(named->mInstanceName, "leaf");
    EXPECT_EQ(named->mConstructionTrace, 0x202u);
    EXPECT_EQ(named->mSubscribtionState, 1);
    EXPECT_EQ(named->mBoundChannel, -2);
    EXPECT_EQ(named->mDefaultDestination, -2);
    EXPECT_EQ(named->mTimerKey, ~uint64_t{0});

    Ptr<hx::threading::ThreadInfo> thread(new hx::threading::ThreadInfo());
    Ptr<IExternizable> bound(new IExternizable(thread));
    EXPECT_EQ(bound->mWorkingThread, thread);
    EXPECT_FALSE(bound->mPath.empty());
    Ptr<IExternizable> namedBound(new IExternizable("w", thread));
    EXPECT_EQ(namedBound->mWorkingThread, thread);
    EXPECT_EQ(namedBound->mPath, "w");
}

TEST(IExternizableTest, ObjectTypesSplitOffTheirRole)
{
    struct Case {
        const char* name;
        const char* base;
        const char* suffix;
        int32_t role;
    };
    const Case cases[] = {
        {"InputControlRMI", "InputControl", "RMI", sl::IS_INTERFACE},
        {"InputControlServer", "InputControl", "Server", sl::IS_SERVER},
        {"RemoteSystemCapturingClient", "RemoteSystemCapturing", "Client", sl::IS_CLIENT},
        {"Proxy", "", "Proxy", sl::IS_PROXY},
        {"IExternizable", "IExternizable", "", sl::IS_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string base = "x";
        std::string suffix = "x";
        EXPECT_EQ(IExternizable::SplitObjectType(base, suffix, c.name), c.role);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(suffix, c.suffix);
    }
}

TEST(IExternizableTest, MethodNamesSplitIntoTheirKind)
{
    struct Case {
        const char* name;
        const char* prefix;
        const char* body;
        const char* suffix;
        int32_t kind;
    };
    const Case cases[] = {
        {"OnUnsubscribeEvent", "On", "Unsubscribe", "Event", sl::MethodInfo::IS_EVENT},
        {"SubscribeRequest", "untouched", "Subscribe", "Request", sl::MethodInfo::IS_REQUEST},
        {"OnShowScreenRequest", "On", "ShowScreen", "Request", sl::MethodInfo::IS_REQUEST},
        {"OnSubscribeResponse", "On", "Subscribe", "Response", sl::MethodInfo::IS_RESPONSE},
        {"Copy", "", "", "", sl::MethodInfo::IS_OTHER},
        {"SubscribeResponse", "", "", "", sl::MethodInfo::IS_OTHER},
        {"OnEvent", "On", "", "Event", sl::MethodInfo::IS_EVENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string prefix = "untouched";
        std::string body = "x";
        std::string suffix = "x";
        EXPECT_EQ(IExternizable::SplitFooType(prefix, body, suffix, c.name), c.kind);
        EXPECT_EQ(prefix, c.prefix);
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(suffix, c.suffix);
    }
}

TEST(IExternizableTest, PathsSplitAtTheirLastSlash)
{
    struct Case {
        const char* path;
        const char* location;
        const char* name;
    };
    const Case cases[] = {
        {"a/b/c", "a/b/", "c"},
        {"plain", "", "plain"},
        {"dir/", "dir/", ""},
    };
    Ptr<IExternizable> object = sl::test::MakePlainObject("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(object->SetPath(c.path));
        EXPECT_EQ(object->mLocation, c.location);
        EXPECT_EQ(object->mInstanceName, c.name);
        EXPECT_EQ(object->mPath, c.path);
    }
}

TEST(IExternizableTest, PublishedObjectsAreRenamedAtTheirServer)
{
    sl::test::TestServer server("node/");
    Ptr<IExternizable> object = sl::test::MakePlainObject("a");
    Ptr<IExternizable> other = sl::test::MakePlainObject("taken");
    server.Publish(object.get());
    server.Publish(other.get());
    EXPECT_EQ(object->mRpcServer.get(), server.mServer);

    EXPECT_TRUE(object->SetPath("dir/b"));
    EXPECT_EQ(server->GetIExternizableInstance("dir/b"), object.get());
    EXPECT_EQ(server->GetIExternizableInstance("a"), nullptr);
    EXPECT_TRUE(object->SetPath("dir/b"));
    EXPECT_EQ(server->GetIExternizableInstance("dir/b"), object.get());

    // A taken path is refused and the object keeps its registration.
    EXPECT_FALSE(object->SetPath("taken"));
    EXPECT_EQ(object->mPath, "dir/b");
    EXPECT_EQ(object->mInstanceName, "b");
    EXPECT_EQ(server->GetIExternizableInstance("taken"), other.get());
    EXPECT_EQ(server->GetIExternizableInstance("dir/b"), object.get());
}

TEST(IExternizableTest, RegisterAsPublishesAtTheCurrentServerAndAdoptsTheCurrentParent)
{
    sl::test::TestServer server("node/");
    Ptr<IExternizable> parent = sl::test::MakePlainObject("p");
    Ptr<IExternizable> child(new IExternizable(hx::Empty{}));
    {
        sl::RPC_ServerContext context(server.Get(), false);
        sl::SerializationContext::GetSerializationContext()->PushCurrentObject(parent.get());
        child->RegisterAs("p/", "c");
        sl::SerializationContext::GetSerializationContext()->mCurrentObjects.pop_back();
    }
    EXPECT_EQ(child->mRpcServer.get(), server.mServer);
    EXPECT_EQ(server->GetIExternizableInstance("p/c"), child.get());
    EXPECT_EQ(child->mParent, parent.get());
    EXPECT_EQ(parent->mChildren.count(child.get()), 1u);
    EXPECT_TRUE(child->IsOwnedByObject("p"));
    EXPECT_TRUE(child->IsOwnedByObject("c"));
    EXPECT_FALSE(child->IsOwnedByObject("p/c"));
    EXPECT_TRUE(child->IsOwnedByType("sl::IExternizable"));

    // Unrelated objects change nothing.
    Ptr<IExternizable> stranger = sl::test::MakePlainObject("s");
    child->RemoveParent(stranger.get());
    EXPECT_EQ(child->mParent, parent.get());
    stranger->DeregisterChild(child.get());

    Ptr<hx::threading::ThreadInfo> thread(new hx::threading::ThreadInfo());
    child->RegisterAs("p/c", thread);
    EXPECT_EQ(child->mWorkingThread, thread);
}

TEST(IExternizableTest, DestructionLeavesServerThenChildrenThenParent)
{
    sl::test::TestServer server("node/");
    Ptr<IExternizable> child = sl::test::MakePlainObject("p/c");
    Ptr<IExternizable> grandParent = sl::test::MakePlainObject("g");
    {
        Ptr<IExternizable> parent = sl::test::MakePlainObject("p");
        server.Publish(parent.get());
        parent->RegisterChild(child.get());
        child->mParent = parent.get();
        grandParent->RegisterChild(parent.get());
        parent->mParent = grandParent.get();
    }
    EXPECT_EQ(server->GetIExternizableInstance("p"), nullptr);
    EXPECT_EQ(child->mParent, nullptr);
    EXPECT_TRUE(grandParent->mChildren.empty());
}

TEST(IExternizableTest, TransportPropertiesComeFromTheClassOrTheParent)
{
    Ptr<IExternizable> parent = sl::test::MakePlainObject("p");
    Ptr<IExternizable> child = sl::test::MakePlainObject("p/c");
    child->mParent = parent.get();
    EXPECT_EQ(child->GetProperties().get(), parent->GetProperties().get());
    EXPECT_EQ(parent->GetProperties()->GetPriority(), 0);
    child->mParent = nullptr;

    Ptr<Prioritised> own(new Prioritised());
    own->mParent = parent.get();
    EXPECT_EQ(own->GetProperties()->GetPriority(), 5);
    own->mParent = nullptr;
    EXPECT_EQ(own->GetBehaviourTraits(), sl::IS_UNKNOWN);
    EXPECT_EQ(own->GetBehaviourTraits(), sl::IS_UNKNOWN);
    EXPECT_EQ(parent->GetBehaviourTraits(), sl::IS_SYSTEM);
}

TEST(IExternizableTest, CopiesTakeStateButNotTreeOrName)
{
    sl::test::TestServer server("node/");
    Ptr<IExternizable> parent = sl::test::MakePlainObject("p");
    Ptr<IExternizable> original = sl::test::MakePlainObject("p/o");
    original->mParent = parent.get();
    server.Publish(original.get());
    original->mSubscribtionState = 4;
    original->mBoundChannel = 3;
    original->mSubscribers.Resize(hx::Point(64, 1));
    original->mSubscribers.Set(3, 0);
    original->mChannelEventSubscriptions = 1;
    original->mLifeCycleValue = 7;

    Ptr<IExternizable> copy(new IExternizable(*original, "copy"));
    EXPECT_EQ(copy->mPath, "copy");
    EXPECT_EQ(copy->mRpcServer.get(), server.mServer);
    EXPECT_EQ(copy->mSubscribtionState, 4);
    EXPECT_EQ(copy->mBoundChannel, 3);
    EXPECT_TRUE(copy->mSubscribers.Test(3, 0));
    // Asked because other was connected, and connected at the shared server.
    EXPECT_EQ(copy->mChannelEventSubscriptions, 0x10001u);
    EXPECT_EQ(copy->mLifeCycleValue, 7u);
    EXPECT_EQ(copy->mParent, nullptr);
    EXPECT_TRUE(copy->mChildren.empty());
    EXPECT_FALSE(copy->mTransportProperties);
    EXPECT_EQ(copy->mConstructionTrace, 0x1010u);
    original->mParent = nullptr;
}

// Counts how often its server tells it that it leaves.
class ToldOnLeaving : public IExternizable {
public:
    explicit ToldOnLeaving(int& told) : IExternizable(hx::Empty{}), mTold(told) {}
    ToldOnLeaving(const ToldOnLeaving& other, const std::string& name, int& told)
        : IExternizable(other, name), mTold(told)
    {
    }
    void OnRPC_ServerRemoving() override
    {
        ++mTold;
        IExternizable::OnRPC_ServerRemoving();
    }
    int& mTold;
};

// Held by its server or only knowing it (a copy), an object is told once
// that it leaves, at its last release.
TEST(IExternizableTest, ALastReleaseTellsTheObjectOnceThatItLeavesItsServer)
{
    sl::test::TestServer server("node/");
    int toldOriginal = 0;
    int toldCopy = 0;
    Ptr<ToldOnLeaving> original(new ToldOnLeaving(toldOriginal));
    original->SetPath("original");
    server.Publish(original.get());
    Ptr<ToldOnLeaving> copy(new ToldOnLeaving(*original, "copy", toldCopy));
    ASSERT_EQ(copy->GetRpcServer().get(), server.mServer);
    EXPECT_EQ(server->GetIExternizableInstance("copy"), nullptr);
    copy = nullptr;
    EXPECT_EQ(toldCopy, 1);
    original = nullptr;
    EXPECT_EQ(toldOriginal, 1);
    EXPECT_EQ(server->GetIExternizableInstance("original"), nullptr);
}

TEST(IExternizableTest, ObjectsSortByBoundChannelThenPath)
{
    Ptr<IExternizable> unbound = sl::test::MakePlainObject("z");
    Ptr<IExternizable> bound = sl::test::MakePlainObject("a");
    bound->mBoundChannel = 0;
    Ptr<IExternizable> prefix = sl::test::MakePlainObject("a");
    prefix->mBoundChannel = 0;
    Ptr<IExternizable> longer = sl::test::MakePlainObject("ab");
    longer->mBoundChannel = 0;
    sl::SortIExternizableForPath less;
    EXPECT_TRUE(less(unbound.get(), bound.get()));
    EXPECT_FALSE(less(bound.get(), unbound.get()));
    EXPECT_TRUE(less(prefix.get(), longer.get()));
    EXPECT_FALSE(less(bound.get(), prefix.get()));
    EXPECT_TRUE(less(nullptr, bound.get()));
}

TEST(IExternizableTest, TreeDumpShowsSubscribersAndState)
{
    Ptr<IExternizable> object = sl::test::MakePlainObject("dir/o");
    object->mSubscribers.Resize(hx::Point(64, 1));
    object->mSubscribers.Set(0, 0);
    object->mSubscribers.Set(4, 0);
    object->mSubscribtionState = 2;
    object->mBoundChannel = 1;
    std::ostringstream out;
    out << *object;
    EXPECT_EQ(out.str(), "dir/o <--> sl::IExternizable   ( 2(0x2), 1(channel: 1), 2(0x11))\n");
}

// A reflected class read with the base class's own reading of its state.
class NoteServer : public IExternizable {
public:
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*location, [](sl::TypeInfo& type) {
            sl::NameReflectedClass(type);
            type.SetBaseClass(IExternizable::GetStaticTypeInfo());
            type.mCreateClass = [](const std::string&, bool, uint32_t, uint32_t) -> IExternizable* {
                return new NoteServer();
            };
        });
    }
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
};

// An object that a peer's message holds in full keeps the name the peer
// wrote for that peer, but it is the peer's value: a local object that
// registers the path later takes it, and no other peer reaches the record.
TEST(IExternizableTest, AnObjectMadeFromAPeersMessageServesOnlyThatPeer)
{
    sl::test::TestServer server("node/");
    sl::test::RecordingSink maker;
    sl::test::RecordingSink other;
    server->ConnectSink(0, maker);
    server->ConnectSink(0, other);
    const Ptr<IExternizable> box(new NoteServer());
    box->SetPath("box/");
    server.Publish(box.get());
    Ptr<sl::XmlMessage> written(new sl::XmlMessage());
    {
        const Ptr<IExternizable> source(new NoteServer());
        source->SetPath("elsewhere/squat");
        // A server keeps Serialize from naming the source again.
        source->mRpcServer = server.Get();
        Ptr<NoteServer> value(static_cast<NoteServer*>(source.get()));
        sl::RpcProperty<Ptr<NoteServer>>::Serialize(*written, &value);
        source->mRpcServer = nullptr;
    }
    Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*written->GetBinaryPackage()));
    reader->mTypeRepository = new sl::TypeRepository();
    reader->mTypeRepository->AddType(NoteServer::GetStaticTypeInfo());
    Ptr<NoteServer> read;
    {
        sl::RPC_ServerContext context(server.Get(), false);
        sl::SerializationContext* serialization = sl::SerializationContext::GetSerializationContext();
        serialization->PushCurrentObject(box.get());
        serialization->mSenders.push_back(maker.mSinkId);
        sl::RpcProperty<Ptr<NoteServer>>::Deserialize(&read, *reader);
        serialization->mSenders.pop_back();
        serialization->mCurrentObjects.pop_back();
    }
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(reader->GetReadError(), hx::NoError);
    EXPECT_EQ(server->GetIExternizableInstance("box/squat"), read.get());

    // Another peer's subscription is refused: it is sent nothing.
    const uint32_t failed = server->mFailedCalls;
    Ptr<sl::SerialScatterGather> subscribe =
        sl::test::PacketFromText("<Msg><Cmd ref=\"box/squat\" foo=\"SubscribeRequest\"/></Msg>");
    subscribe->mSenderId = other.mSinkId;
    const size_t before = other.Count();
    server->WriteEvent(subscribe);
    EXPECT_EQ(other.Count(), before);
    EXPECT_EQ(server->mFailedCalls, failed + 1);
    EXPECT_FALSE(read->mWeakSubscribers.HasChannel(other.mSinkId));
    EXPECT_FALSE(read->mSubscribers.HasChannel(other.mSinkId));

    // A local object takes the path; the record leaves the server.
    const Ptr<IExternizable> local = sl::test::MakePlainObject("box/squat");
    server.Publish(local.get());
    EXPECT_EQ(server->GetIExternizableInstance("box/squat"), local.get());
    EXPECT_EQ(read->GetRpcServer(), nullptr);
    server->RemoveObject(local.get());
    server->DisconnectAll(0);
}

TEST(IExternizableTest, ReceivedNamesRenameOnlyOntoFreeValidPaths)
{
    sl::test::TestServer server("node/");
    Ptr<IExternizable> container = sl::test::MakePlainObject("node/box/");
    Ptr<IExternizable> taken = sl::test::MakePlainObject("node/box/taken");
    server.Publish(taken.get());

    struct Case {
        const char* received;
        const char* expectedPath;
    };
    const Case cases[] = {
        {"taken", "node/box/x"},
        {"bad/name", "node/box/x"},
        {"fresh", "node/box/fresh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        Ptr<IExternizable> source = sl::test::MakePlainObject(std::string("elsewhere/") + c.received);
        source->mInstanceName = c.received;
        // A server keeps Serialize from naming the source again.
        source->mRpcServer = server.Get();
        Ptr<sl::XmlMessage> message(new sl::XmlMessage());
        source->Serialize(*message);

        Ptr<IExternizable> target = sl::test::MakePlainObject("node/box/x");
        server.Publish(target.get());
        Ptr<sl::XmlMessage> reader(new sl::XmlMessage(*message->GetBinaryPackage()));
        sl::SerializationContext::GetSerializationContext()->PushCurrentObject(container.get());
        target->Deserialize(*reader);
        sl::SerializationContext::GetSerializationContext()->mCurrentObjects.pop_back();
        EXPECT_EQ(target->mPath, c.expectedPath);
        EXPECT_EQ(server->GetIExternizableInstance(c.expectedPath), target.get());
        EXPECT_EQ(server->GetIExternizableInstance("node/box/taken"), taken.get());
    }
}

}  // namespace
