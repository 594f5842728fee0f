#include "presentation/IntrospectorServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "reflection/ClassVersion.h"
#include "support/MessageTestSupport.h"
#include "rpc/RPC_Server.h"
#include "support/ReflectedObjects.h"
#include "time/SteppedLayerTimer.h"
#include "support/TestSinks.h"
#include "presentation/IntrospectorRMI.h"
#include "time/LayerTimer.h"

namespace {

using hx::LayerTimer;
using hx::smart_ptr::Ptr;
using sl::SerializableObjectInfo;
using sl::presentation::IntrospectorRMI;
using sl::presentation::IntrospectorServer;
using sl::test::GadgetServer;

TEST(IntrospectorRMI, DescribesItsVocabulary)
{
    const sl::TypeInfo* type = IntrospectorRMI::GetStaticTypeInfo();
    EXPECT_EQ(type->mXmlName, "Introspector");
    EXPECT_EQ(type->GetCppName(), "sl::presentation::IntrospectorRMI");
    EXPECT_EQ(type->mCustomTraits.at(sl::IExternizable::C_BEHAVIOUR_TRAIT), 4u);
    EXPECT_EQ(type->mClassVersion->GetVersion(), "1.29");
    EXPECT_EQ(type->mAnnotations.at(sl::TypeInfo::ClassDocAnnotation),
              "Allows access to the object repository of an rpc server. If provides\n"
              "all objects with its type declarations and statistical informations.");
    ASSERT_EQ(type->mMethodList.size(), 2u);
    EXPECT_EQ(type->mMethodList[0]->mName, "SetUpdatePeriodRequest");
    EXPECT_EQ(type->mMethodList[0]->mAttributes, sl::MethodInfo::IS_REQUEST);
    EXPECT_EQ(type->mMethodList[1]->mName, "OnSetUpdatePeriodEvent");
    EXPECT_EQ(type->mMethodList[1]->mAttributes, sl::MethodInfo::IS_EVENT);
    std::vector<std::string> properties;
    for (const sl::PropertyInfo* property : type->mPropertyList) {
        properties.push_back(property->mName + ":" + property->mType->mXmlName);
    }
    EXPECT_EQ(properties, (std::vector<std::string>{"mObjectRepository:SerializableObjectInfo",
                                                    "mUpdatePeriod:xs:int",
                                                    "IntrospectorSingletonInstanceName:xs:string"}));
    EXPECT_EQ(IntrospectorServer().GetTypeInfo(), type) << "the server presents itself as the interface";
}

struct InvokeLog : hx::delegate::comfort::CallBack {
    void OnInvoked(sl::IExternizable*, std::string method) { methods.push_back(method); }
    std::vector<std::string> methods;
};

TEST(IntrospectorRMI, APeriodRequestWithoutServerRunsTheEventLocally)
{
    Ptr<IntrospectorRMI> introspector(new IntrospectorRMI());
    EXPECT_EQ(introspector->mPath, "IntrospectorRMI");
    EXPECT_EQ(introspector->mUpdatePeriod, IntrospectorRMI::kDefaultUpdatePeriod);
    InvokeLog log;
    introspector->mLocalInvokeEvent.connect(&log, &InvokeLog::OnInvoked);
    introspector->SetUpdatePeriodRequest(7);
    EXPECT_EQ(introspector->mUpdatePeriod, 7u);
    EXPECT_EQ(log.methods, std::vector<std::string>{"OnSetUpdatePeriodEvent"});
    introspector->SetUpdatePeriodRequest(0);
    EXPECT_EQ(introspector->mUpdatePeriod, 1u) << "a request never sets 0";

    std::ostringstream os;
    os << *introspector;
    EXPECT_EQ(os.str(), "");
}

// A server on a stepped layer timer, with one gadget published and a
// recording peer connected.
class IntrospectorServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(LayerTimer::GetSingletonPtr(), &mTimer.mTimer);
        mServer = std::make_unique<sl::test::TestServer>("node/");
        mIntrospector = (*mServer)->GetIntrospector();
        (*mServer)->ConnectSink(0, mSink);
        mServer->Publish(mGadget.get());
    }
    void TearDown() override
    {
        (*mServer)->RemoveObject(mGadget.get());
        (*mServer)->DisconnectAll(0);
        mServer.reset();
    }
    void Step(int ticks) { mTimer.Step(ticks); }
    // The timers armed, as the layer timer reports them after a tick.
    int ActiveTimers()
    {
        Step(1);
        std::ostringstream os;
        os << mTimer.mTimer;
        const std::string text = os.str();
        const size_t at = text.find("currently ");
        return at == std::string::npos ? -1 : std::stoi(text.substr(at + 10));
    }
    std::vector<std::string> TreeNames() const
    {
        std::vector<std::string> names;
        for (const auto& [name, record] : mIntrospector->mObjectRepository.mChilds) {
            names.push_back(name);
        }
        return names;
    }
    void Subscribe() { sl::test::AddSubscriber(*mIntrospector, mSink.mSinkId); }
    void Unsubscribe() { sl::test::RemoveSubscriber(*mIntrospector, mSink.mSinkId); }

    hx::test::SteppedLayerTimer mTimer;
    std::unique_ptr<sl::test::TestServer> mServer;
    IntrospectorServer* mIntrospector = nullptr;
    sl::test::RecordingSink mSink;
    Ptr<GadgetServer> mGadget{new GadgetServer("gadget")};
};

TEST_F(IntrospectorServerTest, WithoutSubscribersOnlyTheRepositoryChanges)
{
    Ptr<GadgetServer> other(new GadgetServer("other"));
    EXPECT_TRUE(mIntrospector->AssignObject(other.get()));
    EXPECT_FALSE(mIntrospector->AssignObject(other.get())) << "a taken path";
    EXPECT_TRUE(mIntrospector->RenameObject("other", "renamed", other.get()));
    EXPECT_EQ(mIntrospector->RemoveObject("renamed"), other.get());
    EXPECT_TRUE(mIntrospector->mObjectRepository.mChilds.empty());
    EXPECT_FALSE(mIntrospector->IsPublishing());
}

TEST_F(IntrospectorServerTest, TheFirstSubscriptionDescribesTheTopLevelObjects)
{
    Ptr<GadgetServer> child(new GadgetServer("child"));
    child->mParent = mGadget.get();
    mGadget->RegisterChild(child.get());
    mServer->Publish(child.get());

    const int timers = ActiveTimers();
    Subscribe();
    mIntrospector->StartPublishing();
    EXPECT_EQ(ActiveTimers(), timers + 1) << "the refresh is armed";
    EXPECT_TRUE(mIntrospector->IsPublishing());
    EXPECT_EQ(TreeNames(), (std::vector<std::string>{"NameResolution", "RpcServerBios", "gadget"}))
        << "neither the introspector nor an owned object is at the top";
    const Ptr<SerializableObjectInfo> gadget = mIntrospector->mObjectRepository.mChilds.at("gadget");
    EXPECT_EQ(gadget->mChilds.count("child"), 1u);
    EXPECT_EQ(gadget->mRpcServer.get(), (*mServer).mServer) << "the descriptions join the server";
    EXPECT_EQ(gadget->mParent, mIntrospector);

    const size_t described = mIntrospector->size();
    mIntrospector->StartPublishing();
    EXPECT_EQ(mIntrospector->size(), described) << "a second subscription builds nothing";
    EXPECT_EQ(ActiveTimers(), timers + 1) << "and arms no second refresh";

    (*mServer)->RemoveObject(child.get());
    mGadget->DeregisterChild(child.get());
    child->mParent = nullptr;
}

TEST_F(IntrospectorServerTest, WhilePublishingTheTreeFollowsTheRepository)
{
    Subscribe();
    mIntrospector->StartPublishing();
    Ptr<GadgetServer> late(new GadgetServer("late"));
    mServer->Publish(late.get());
    EXPECT_EQ(mIntrospector->mObjectRepository.mChilds.count("late"), 1u);

    EXPECT_TRUE((*mServer)->RenameObject("late", "later", late.get()));
    EXPECT_EQ(mIntrospector->mObjectRepository.mChilds.count("late"), 0u);
    EXPECT_EQ(mIntrospector->mObjectRepository.mChilds.count("later"), 1u);
    late->SetPathForTest("later");

    EXPECT_EQ(mIntrospector->RemoveObject("nothing here"), nullptr);
    EXPECT_TRUE((*mServer)->RemoveObject(late.get()));
    EXPECT_EQ(mIntrospector->mObjectRepository.mChilds.count("later"), 0u);
}

TEST_F(IntrospectorServerTest, ChangesBelowADescribedObjectReachItsDescriptionsSubscribers)
{
    Subscribe();
    mIntrospector->StartPublishing();
    const Ptr<SerializableObjectInfo> gadget = mIntrospector->mObjectRepository.mChilds.at("gadget");
    sl::test::AddSubscriber(*gadget, mSink.mSinkId);
    const size_t before = mSink.Count();

    Ptr<GadgetServer> child(new GadgetServer("part"));
    child->mParent = mGadget.get();
    mGadget->RegisterChild(child.get());
    mServer->Publish(child.get());
    ASSERT_EQ(mSink.Count(), before + 1);
    const std::string added = sl::test::PacketText(*mSink.Packages().back());
    EXPECT_NE(added.find("AddInstance"), std::string::npos) << added;
    EXPECT_TRUE(sl::test::XmlLintAccepts(added));
    EXPECT_EQ(gadget->mChilds.count("part"), 1u);

    (*mServer)->RemoveObject(child.get());
    ASSERT_EQ(mSink.Count(), before + 2);
    EXPECT_NE(sl::test::PacketText(*mSink.Packages().back()).find("RemoveInstance"), std::string::npos);
    EXPECT_EQ(gadget->mChilds.count("part"), 0u);
    mGadget->DeregisterChild(child.get());
    child->mParent = nullptr;
}

// The tree is keyed by instance names, which repeat across owners: an
// object's description goes below its own owner's, not below the first
// description of that name.
TEST_F(IntrospectorServerTest, AnObjectIsDescribedBelowItsOwnOwnersDescription)
{
    Ptr<GadgetServer> topX(new GadgetServer("x"));
    mServer->Publish(topX.get());
    Ptr<GadgetServer> ownedX(new GadgetServer("gadget/x"));
    ownedX->mParent = mGadget.get();
    mGadget->RegisterChild(ownedX.get());
    mServer->Publish(ownedX.get());
    Subscribe();
    mIntrospector->StartPublishing();
    const Ptr<SerializableObjectInfo> topRecord = mIntrospector->mObjectRepository.mChilds.at("x");
    const Ptr<SerializableObjectInfo> ownedRecord =
        mIntrospector->mObjectRepository.mChilds.at("gadget")->mChilds.at("x");

    Ptr<GadgetServer> part(new GadgetServer("gadget/x/part"));
    part->mParent = ownedX.get();
    ownedX->RegisterChild(part.get());
    mServer->Publish(part.get());
    EXPECT_EQ(ownedRecord->mChilds.count("part"), 1u);
    EXPECT_EQ(topRecord->mChilds.count("part"), 0u);

    (*mServer)->RemoveObject(part.get());
    EXPECT_EQ(ownedRecord->mChilds.count("part"), 0u) << "and leaves from there";
    ownedX->DeregisterChild(part.get());
    part->mParent = nullptr;
    (*mServer)->RemoveObject(ownedX.get());
    mGadget->DeregisterChild(ownedX.get());
    ownedX->mParent = nullptr;
    (*mServer)->RemoveObject(topX.get());
}

// Objects in different locations may share an instance name; the tree
// keeps the description of the first. Removing the other one leaves it.
TEST_F(IntrospectorServerTest, RemovingAnObjectLeavesTheDescriptionOfAnotherOfTheSameName)
{
    Subscribe();
    mIntrospector->StartPublishing();
    Ptr<GadgetServer> first(new GadgetServer("one/x"));
    Ptr<GadgetServer> second(new GadgetServer("two/x"));
    mServer->Publish(first.get());
    mServer->Publish(second.get());
    const Ptr<SerializableObjectInfo> described = mIntrospector->mObjectRepository.mChilds.at("x");

    (*mServer)->RemoveObject(second.get());
    ASSERT_EQ(mIntrospector->mObjectRepository.mChilds.count("x"), 1u) << "the first object is still published";
    EXPECT_EQ(mIntrospector->mObjectRepository.mChilds.at("x"), described);

    (*mServer)->RemoveObject(first.get());
    EXPECT_EQ(mIntrospector->mObjectRepository.mChilds.count("x"), 0u);
}

// The same for renames: a rename moves or drops only the renamed object's
// own description, never that of another object of either name.
TEST_F(IntrospectorServerTest, ARenameLeavesTheDescriptionOfAnotherObjectOfEitherName)
{
    Subscribe();
    mIntrospector->StartPublishing();
    Ptr<GadgetServer> first(new GadgetServer("one/x"));
    Ptr<GadgetServer> second(new GadgetServer("two/x"));
    Ptr<GadgetServer> third(new GadgetServer("three/z"));
    for (GadgetServer* object : {first.get(), second.get(), third.get()}) {
        mServer->Publish(object);
    }
    const Ptr<SerializableObjectInfo> described = mIntrospector->mObjectRepository.mChilds.at("x");
    struct Case {
        GadgetServer* object;
        const char* newPath;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {second.get(), "two/y", {"NameResolution", "RpcServerBios", "gadget", "x", "z"}},
        {third.get(), "three/x", {"NameResolution", "RpcServerBios", "gadget", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newPath);
        ASSERT_TRUE((*mServer)->RenameObject(c.object->mPath, c.newPath, c.object));
        c.object->SetPathForTest(c.newPath);
        EXPECT_EQ(TreeNames(), c.names);
        EXPECT_EQ(mIntrospector->mObjectRepository.mChilds.at("x"), described);
    }
    for (GadgetServer* object : {first.get(), second.get(), third.get()}) {
        (*mServer)->RemoveObject(object);
    }
    EXPECT_EQ(TreeNames(), (std::vector<std::string>{"NameResolution", "RpcServerBios", "gadget"}));
}

TEST_F(IntrospectorServerTest, TheLastSubscriberLeavingEndsThePublishing)
{
    const int timers = ActiveTimers();
    Subscribe();
    mIntrospector->StartPublishing();
    mIntrospector->StopPublishingWhenUnsubscribed();
    EXPECT_TRUE(mIntrospector->IsPublishing()) << "a subscriber is left";

    Unsubscribe();
    mIntrospector->StopPublishingWhenUnsubscribed();
    EXPECT_EQ(ActiveTimers(), timers) << "the refresh stopped";
    EXPECT_FALSE(mIntrospector->IsPublishing());
    EXPECT_TRUE(mIntrospector->mObjectRepository.mChilds.empty());
    Ptr<GadgetServer> later(new GadgetServer("later"));
    mServer->Publish(later.get());
    EXPECT_TRUE(mIntrospector->mObjectRepository.mChilds.empty());
    (*mServer)->RemoveObject(later.get());

    Subscribe();
    mIntrospector->StartPublishing();
    EXPECT_EQ(mIntrospector->mObjectRepository.mChilds.count("gadget"), 1u) << "built again";
    EXPECT_EQ(ActiveTimers(), timers + 1);
    Step(200);
}

// Stopping lets the descriptions go, which tells their subscribers, before
// it ends the refresh. A peer subscribing to the introspector meanwhile
// starts the publishing again, and that publishing needs a refresh of its
// own, or it never ends once the peer leaves.
TEST_F(IntrospectorServerTest, APublishingStartedWhileTheLastOneStopsHasItsOwnRefresh)
{
    const int timers = ActiveTimers();
    Subscribe();
    mIntrospector->StartPublishing();
    mIntrospector->mObjectRepository.mChilds.at("gadget")->SubscribeRequestByPeer(mSink.mSinkId);
    Unsubscribe();
    bool resubscribed = false;
    mSink.mOnWrite = [&](auto&) {
        if (!resubscribed) {
            resubscribed = true;
            mIntrospector->SubscribeRequestByPeer(mSink.mSinkId);
        }
    };
    mIntrospector->StopPublishingWhenUnsubscribed();
    mSink.mOnWrite = nullptr;
    ASSERT_TRUE(resubscribed) << "the gadget's description told its subscriber";
    EXPECT_TRUE(mIntrospector->IsPublishing());
    EXPECT_EQ(ActiveTimers(), timers + 1) << "the new publishing is refreshed";

    mIntrospector->OnRemovedSinkConnector(mSink.mSinkId);
    Step(200);
    EXPECT_FALSE(mIntrospector->IsPublishing()) << "its refresh ended it";
    EXPECT_EQ(ActiveTimers(), timers);
}

TEST_F(IntrospectorServerTest, APeersSubscriptionPublishesUntilItsChannelCloses)
{
    const int timers = ActiveTimers();
    const size_t before = mSink.Count();
    mIntrospector->SubscribeRequestByPeer(mSink.mSinkId);
    EXPECT_EQ(mIntrospector->GetNumberSubscribers(), 1);
    EXPECT_TRUE(mIntrospector->IsPublishing());
    EXPECT_EQ(TreeNames(), (std::vector<std::string>{"NameResolution", "RpcServerBios", "gadget"}));
    ASSERT_GT(mSink.Count(), before);
    const std::string state = sl::test::PacketText(*mSink.Packages()[before]);
    EXPECT_NE(state.find("\"Copy\""), std::string::npos) << state;
    EXPECT_NE(state.find("gadget"), std::string::npos) << "the state already holds the tree";
    EXPECT_TRUE(sl::test::XmlLintAccepts(state));
    EXPECT_EQ(ActiveTimers(), timers + 1);

    mIntrospector->OnRemovedSinkConnector(mSink.mSinkId);
    EXPECT_EQ(mIntrospector->GetNumberSubscribers(), 0);
    // The next refresh ends the publishing and its own timer.
    Step(200);
    EXPECT_FALSE(mIntrospector->IsPublishing());
    EXPECT_TRUE(mIntrospector->mObjectRepository.mChilds.empty());
    EXPECT_EQ(ActiveTimers(), timers);
}

TEST_F(IntrospectorServerTest, APeriodRequestTellsTheSubscribersAndRearmsTheRefresh)
{
    const int timers = ActiveTimers();
    Subscribe();
    const size_t before = mSink.Count();
    mIntrospector->SetUpdatePeriodRequest(0);
    EXPECT_EQ(mIntrospector->mUpdatePeriod, 1u);
    ASSERT_EQ(mSink.Count(), before + 1);
    const std::string sent = sl::test::PacketText(*mSink.Packages().back());
    EXPECT_NE(sent.find("OnSetUpdatePeriodEvent"), std::string::npos) << sent;
    EXPECT_NE(sent.find("val=\"1\""), std::string::npos) << sent;
    mIntrospector->SetUpdatePeriodRequest(1);
    EXPECT_EQ(mSink.Count(), before + 2) << "the request is passed on even when unchanged";
    EXPECT_EQ(ActiveTimers(), timers + 1) << "a change arms the refresh, the same period again nothing more";
    mIntrospector->SetUpdatePeriodRequest(20);
    EXPECT_EQ(ActiveTimers(), timers + 1) << "the old refresh went";
    Step(50);
}

// A peer that subscribes while the event goes out is given the state, and
// the event reaches only the peers subscribed before: unless the state holds
// the new period by then, that peer keeps the old one for good.
TEST_F(IntrospectorServerTest, APeriodIsStoredBeforeItsEventGoesOut)
{
    Subscribe();
    int sent = 0;
    unsigned int storedWhenSent = 0;
    mSink.mOnWrite = [&](auto&) {
        ++sent;
        storedWhenSent = mIntrospector->mUpdatePeriod;
    };
    mIntrospector->SetUpdatePeriodRequest(20);
    mSink.mOnWrite = nullptr;
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(storedWhenSent, 20u);
    Step(50);
}

// Two requests overlap: the second comes while the subscribers hear of the
// first. Its event reaches them last, so its period is the one the
// introspector must keep, and refresh at with a single timer.
TEST_F(IntrospectorServerTest, OverlappingRequestsLeaveThePeriodTheSubscribersHeardLast)
{
    const int timers = ActiveTimers();
    Subscribe();
    mIntrospector->StartPublishing();
    bool overlapped = false;
    mSink.mOnWrite = [&](auto&) {
        if (!overlapped) {
            overlapped = true;
            mIntrospector->SetUpdatePeriodRequest(20);
        }
    };
    mIntrospector->SetUpdatePeriodRequest(5);
    mSink.mOnWrite = nullptr;
    ASSERT_TRUE(overlapped);
    const std::string last = sl::test::PacketText(*mSink.Packages().back());
    EXPECT_NE(last.find("val=\"20\""), std::string::npos) << last;
    EXPECT_EQ(mIntrospector->mUpdatePeriod, 20u);
    EXPECT_EQ(ActiveTimers(), timers + 1) << "one refresh";
    Step(200);
}

// The period event travels from the introspector to its images; a peer asks
// for a period with the request, which never sets 0.
TEST_F(IntrospectorServerTest, APeersPeriodEventIsIgnoredItsRequestCounts)
{
    Subscribe();
    struct Case {
        const char* method;
        unsigned int period;
    };
    const Case cases[] = {
        {"OnSetUpdatePeriodEvent", IntrospectorRMI::kDefaultUpdatePeriod},
        {"SetUpdatePeriodRequest", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText(
            "<Msg><Cmd ref=\"" + mIntrospector->mPath + "\" foo=\"" + c.method + "\"><Val val=\"0\"/></Cmd></Msg>");
        package->mSenderId = mSink.mSinkId;
        (*mServer)->WriteEvent(package);
        EXPECT_EQ(mIntrospector->mUpdatePeriod, c.period);
    }
    Step(50);
}

TEST_F(IntrospectorServerTest, EqualityIgnoresTheDescriptions)
{
    sl::test::TestServer other("other/");
    Ptr<GadgetServer> twin(new GadgetServer("gadget"));
    other.Publish(twin.get());
    EXPECT_TRUE(static_cast<const sl::ObjectRepository&>(*mIntrospector).Equals(*other->GetIntrospector()));
    twin->mLevel = 3;
    EXPECT_FALSE(static_cast<const sl::ObjectRepository&>(*mIntrospector).Equals(*other->GetIntrospector()));
    twin->mLevel = 0;

    Subscribe();
    mIntrospector->StartPublishing();
    EXPECT_FALSE(static_cast<const sl::ObjectRepository&>(*mIntrospector).Equals(*other->GetIntrospector()))
        << "the descriptions count as entries";
    other->RemoveObject(twin.get());
}

}  // namespace
