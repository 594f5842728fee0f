#include "rpc/NameResolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "rpc/RPCServerBios.h"
#include "support/ReflectedObjects.h"
#include "support/ServerPeers.h"
#include "support/TestSinks.h"
#include "reflection/TypeRepository.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::NameResolution;
using NodePtr = sl::NameResolution::NodePtr;
using sl::test::CallsTo;
using sl::test::HandlingMessage;
using sl::test::RecordingSink;
using sl::test::SentCall;
using sl::test::TestServer;

NodePtr Node(const std::string& address, int32_t distance, int32_t channel = -3, const std::string& host = "h")
{
    NodePtr node(new NameResolution::NodeDescription());
    node->mNetworkAddress = address;
    node->mHostName = host;
    node->mDistanceToRootNode = distance;
    node->mChannel = channel;
    return node;
}

// An error code as it travels.
std::string Number(hx::ErrorID error)
{
    return std::to_string(static_cast<int32_t>(error));
}

// The name resolution of a node "node/" that is not the root, with a sink
// on port 0 that records what it sends.
class NameResolutionTest : public sl::test::FreshSinkIds {
protected:
    NameResolutionTest() : mServer("node/", false), mNames(*mServer->GetNameResolution())
    {
        mServer->ConnectSink(0, mPeer);
        mPeer.Clear();
    }
    ~NameResolutionTest() override { mServer->DisconnectAll(0); }

    // An answer to a registration asked of channel.
    void Answer(int32_t channel, NodePtr node)
    {
        mNames.OnAddedSinkConnector(channel);
        HandlingMessage handling(channel, mServer.mServer);
        mNames.OnRegistrationResponse(node ? node->mNetworkAddress : std::string(), node);
    }

    TestServer mServer;
    NameResolution& mNames;
    RecordingSink mPeer;
};

TEST(NodeNamesTest, RepeatedNamesGetNumberedAddresses)
{
    NameResolution names(false, "self");
    const struct {
        const char* address;
        const char* host;
        const char* expected;
    } cases[] = {
        {"alpha/", "h", "alpha/"},   {"alpha/", "h", "alpha_0/"}, {"alpha/", "h", "alpha_1/"},
        {"", "beta", "beta/"},       {"", "", "vuror/"},          {"", "", "vuror_0/"},
        {"self/", "h", "self_0/"},  // the own address is taken as well
    };
    for (const auto& c : cases) {
        NodePtr node = Node(c.address, -1, -3, c.host);
        names.CreateNetworkName(*node);
        EXPECT_EQ(node->mNetworkAddress, c.expected) << c.address << " " << c.host;
        names.mRoutes.emplace(node->mNetworkAddress, node);
    }
    EXPECT_EQ(NameResolution(false, "").GetOwnNetworkAddress(), "/");
}

TEST(NodeNamesTest, TheRootNodeHasDistanceZeroAndSendsNoRegistration)
{
    TestServer root("root/", true);
    RecordingSink sink;
    root->ConnectSink(0, sink);
    EXPECT_EQ(root->GetNameResolution()->mOwnNode->mDistanceToRootNode, 0);
    EXPECT_EQ(sink.Count(), 0u);
    root->DisconnectAll(0);

    TestServer leaf("leaf/", false);
    leaf->ConnectSink(0, sink);
    std::vector<std::string> texts;
    const std::vector<SentCall> calls = CallsTo(sink, &texts);
    EXPECT_TRUE(sl::test::XmlLintAccepts(texts));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mReference, "NameResolution");
    EXPECT_EQ(calls[0].mMethod, "RegistrationRequest");
    EXPECT_NE(std::find(calls[0].mValues.begin(), calls[0].mValues.end(), "leaf/"), calls[0].mValues.end());
    leaf->DisconnectAll(0);
}

TEST_F(NameResolutionTest, TheNearestAnsweringNodeLeadsToTheRoot)
{
    Answer(3, Node("a/", 2));
    EXPECT_EQ(mNames.mOwnNode->mDistanceToRootNode, 3);
    Answer(4, Node("b/", 1));
    Answer(5, Node("c/", 1));
    ASSERT_TRUE(mNames.mRootNode);
    EXPECT_EQ(mNames.mRootNode->mNetworkAddress, "b/");
    EXPECT_EQ(mNames.mRootNode->mChannel, 4);
    EXPECT_EQ(mNames.mOwnNode->mDistanceToRootNode, 2);

    // A node that does not know the root is a route, never the way there.
    Answer(6, Node("d/", -1));
    EXPECT_EQ(mNames.mRoutes.count("d/"), 1u);
    EXPECT_EQ(mNames.mRootNode->mNetworkAddress, "b/");
}

TEST_F(NameResolutionTest, OnlyTheAskedPeerMayAnswerAndOnlyOnce)
{
    hx::test::LogCapture log;
    Answer(4, Node("b/", 1));
    {
        // Unasked, and claiming to be the root itself.
        HandlingMessage handling(9, mServer.mServer);
        NodePtr hijacker = Node("evil/", 0);
        mNames.OnRegistrationResponse("evil/", hijacker);
        NodePtr again = Node("b2/", 0);
        HandlingMessage from4(4, mServer.mServer);
        mNames.OnRegistrationResponse("b2/", again);
    }
    EXPECT_EQ(mNames.mRootNode->mNetworkAddress, "b/");
    EXPECT_EQ(mNames.mOwnNode->mDistanceToRootNode, 2);
    EXPECT_EQ(mNames.mRoutes.count("evil/"), 0u);
    EXPECT_EQ(mNames.mRoutes.count("b2/"), 0u);
    EXPECT_EQ(log.count(), 2);
}

TEST_F(NameResolutionTest, BadDescriptionsFromPeersAreRefused)
{
    const struct {
        const char* address;
        int32_t distance;
        const char* host;
    } cases[] = {
        {"a/b/", 1, "h"}, {"x|y/", 1, "h"}, {"noslash", 1, "h"}, {"a/", 5000, "h"},
        {"a/", -7, "h"},  {"a/", 1, "h/x"}, {"", 1, "<h>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        hx::test::LogCapture log;
        Answer(3, Node(c.address, c.distance, -3, c.host));
        {
            HandlingMessage handling(3, mServer.mServer);
            NodePtr node = Node(c.address, c.distance, -3, c.host);
            mNames.RegistrationRequest(node);
        }
        EXPECT_TRUE(mNames.mRoutes.empty());
        EXPECT_FALSE(mNames.mRootNode);
        EXPECT_EQ(log.count(), 2);
    }
    EXPECT_EQ(mPeer.Count(), 0u);
    NodePtr longName = Node(std::string(300, 'n') + "/", 1);
    Answer(3, longName);
    EXPECT_TRUE(mNames.mRoutes.empty());
}

TEST_F(NameResolutionTest, MissingDescriptionsAreOnlyLogged)
{
    hx::test::LogCapture log;
    NodePtr none;
    {
        HandlingMessage handling(mPeer.mSinkId, mServer.mServer);
        mNames.RegistrationRequest(none);
        mNames.OnRegistrationResponse("x/", none);
    }
    ASSERT_EQ(log.count(), 2);
    EXPECT_NE(log.lines()[0].find("Requesting Node Description is NULL."), std::string::npos);
    EXPECT_NE(log.lines()[1].find("Incoming Node Description is NULL."), std::string::npos);
    EXPECT_EQ(mPeer.Count(), 0u);
}

TEST_F(NameResolutionTest, RegistrationsAreAnsweredWithTheGivenAddressUpToTheLimit)
{
    const auto registerFrom = [this](int32_t channel) {
        HandlingMessage handling(channel, mServer.mServer);
        NodePtr node = Node("alpha/", 0);
        mNames.RegistrationRequest(node);
    };
    registerFrom(100);
    registerFrom(mPeer.mSinkId);
    // The same peer again keeps its name.
    registerFrom(mPeer.mSinkId);
    EXPECT_EQ(mNames.mRoutes.size(), 2u);
    EXPECT_EQ(mNames.mRoutes.at("alpha/")->mChannel, 100);
    EXPECT_EQ(mNames.mRoutes.at("alpha_0/")->mChannel, mPeer.mSinkId);
    std::vector<std::string> texts;
    const std::vector<SentCall> calls = CallsTo(mPeer, &texts);
    EXPECT_TRUE(sl::test::XmlLintAccepts(texts));
    ASSERT_EQ(calls.size(), 2u);
    for (const SentCall& call : calls) {
        EXPECT_EQ(call.mReference, "node/NameResolution");
        EXPECT_EQ(call.mMethod, "OnRegistrationResponse");
        ASSERT_FALSE(call.mValues.empty());
        EXPECT_EQ(call.mValues[0], "alpha_0/");
    }
    hx::test::LogCapture log;
    for (int32_t channel = 200; mNames.mRoutes.size() < NameResolution::kMaxRoutes; ++channel) {
        registerFrom(channel);
    }
    EXPECT_EQ(log.count(), 0);
    registerFrom(1000);
    EXPECT_EQ(mNames.mRoutes.size(), NameResolution::kMaxRoutes);
    EXPECT_EQ(log.count(), 1);
    // A known peer takes no new route: it keeps its name also then.
    mPeer.Clear();
    registerFrom(mPeer.mSinkId);
    EXPECT_EQ(log.count(), 1);
    const std::vector<SentCall> again = CallsTo(mPeer);
    ASSERT_EQ(again.size(), 1u);
    ASSERT_FALSE(again[0].mValues.empty());
    EXPECT_EQ(again[0].mValues[0], "alpha_0/");
    // Nodes that registered here are no way to the root.
    EXPECT_FALSE(mNames.mRootNode);
}

TEST_F(NameResolutionTest, PathsResolveToTheChannelsOfTheirNodes)
{
    mNames.mRoutes.emplace("beta/", Node("beta/", 1, 5));
    const struct {
        const char* path;
        bool toRoot;
        int32_t sender;
        bool neighbour;
        int expected;
    } cases[] = {
        {"obj", false, -2, true, -3},      {"", true, -2, true, -3},         {"node/obj", true, -2, true, -3},
        {"beta/x", false, -2, true, 5},    {"beta/x", true, -2, true, 5},    {"gamma/x", false, -2, true, -2},
        {"gamma/x", true, -2, true, 7},    {"gamma/x", true, 7, true, -2},   {"gamma/x", true, -2, false, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        mNames.SetRootNode(c.neighbour ? Node("root/", 0, 7) : NodePtr());
        HandlingMessage handling(c.sender);
        EXPECT_EQ(mNames.ResolveChannel(c.path, c.toRoot), c.expected);
    }
}

TEST_F(NameResolutionTest, LosingTheNeighbourElectsTheNearestAnsweringNode)
{
    Answer(7, Node("root/", 0));
    Answer(3, Node("a/", 3));
    Answer(4, Node("b/", 3));
    {
        // A registered node claims to be next to the root: never elected.
        HandlingMessage handling(8, mServer.mServer);
        NodePtr claim = Node("near/", 0);
        mNames.RegistrationRequest(claim);
    }
    EXPECT_EQ(mNames.mOwnNode->mDistanceToRootNode, 1);
    mNames.OnRemovedSinkConnector(4);
    EXPECT_EQ(mNames.mRoutes.count("b/"), 0u);
    EXPECT_EQ(mNames.mRootNode->mNetworkAddress, "root/");

    mNames.OnRemovedSinkConnector(7);
    ASSERT_TRUE(mNames.mRootNode);
    EXPECT_EQ(mNames.mRootNode->mNetworkAddress, "a/");
    EXPECT_EQ(mNames.mOwnNode->mDistanceToRootNode, 4);

    mNames.OnRemovedSinkConnector(3);
    EXPECT_FALSE(mNames.mRootNode);
    EXPECT_EQ(mNames.mOwnNode->mDistanceToRootNode, -1);
    EXPECT_EQ(mNames.mRoutes.count("near/"), 1u);
}

TEST(NodeNamesTest, TheRootKeepsItsPlaceWhenRoutesGo)
{
    TestServer root("root/", true);
    NameResolution& names = *root->GetNameResolution();
    names.mRoutes.emplace("a/", Node("a/", 1, 3));
    names.RemoveRoute(3, std::string(), hx::sl_ConnectionClosed);
    EXPECT_TRUE(names.mRoutes.empty());
    EXPECT_EQ(names.mOwnNode->mDistanceToRootNode, 0);
    EXPECT_FALSE(names.mRootNode);
}

TEST_F(NameResolutionTest, MissingDestinationsAreAnsweredByKind)
{
    hx::test::LogCapture log;
    {
        HandlingMessage handling(mPeer.mSinkId, mServer.mServer);
        mNames.HandleMissingObject("x", sl::cUnsubscribeEvent);
        mNames.HandleMissingObject("x", "Ping");
        mNames.HandleMissingObject("x", "SetUpdatePeriodRequest");
        mNames.HandleMissingObject("x", "OnUpdatePeriodChangedEvent");
        mNames.HandleMissingMethod("y", "Frob");
        mNames.HandleMissingType("NoType", "Make");
    }
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("could not handle missing object due to unknown foo format in : 'Ping'"),
              std::string::npos);
    std::vector<std::string> texts;
    const std::vector<SentCall> calls = CallsTo(mPeer, &texts);
    EXPECT_TRUE(sl::test::XmlLintAccepts(texts));
    const std::vector<std::vector<std::string>> expected = {
        {"node/x", "", "SetUpdatePeriodRequest", Number(hx::sl_UnknownObject)},
        {"x", "", "OnUpdatePeriodChangedEvent", Number(hx::sl_UnknownObject)},
        {"node/y", "", "Frob", Number(hx::sl_UnknownMethod)},
        {"", "NoType", "Make", Number(hx::sl_UnknownType)},
    };
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].mReference, "node/NameResolution");
        EXPECT_EQ(calls[i].mMethod, "OnMissingDestinationResponse");
        ASSERT_EQ(calls[i].mValues.size(), 4u);
        EXPECT_EQ(calls[i].mValues[0], expected[i][0]);
        EXPECT_EQ(calls[i].mValues[1], expected[i][1]);
        EXPECT_EQ(calls[i].mValues[2], expected[i][2]);
        EXPECT_EQ(calls[i].mValues[3], expected[i][3]);
    }
}

// Records what the subscription hooks were asked to do.
struct HookLog {
    static inline std::vector<std::string> sCalls;
    static void Subscribe(sl::IExternizable& object, int32_t channel)
    {
        sCalls.push_back("subscribe " + object.mPath + " " + std::to_string(channel));
    }
    static void Unsubscribe(sl::IExternizable& object, hx::ErrorID)
    {
        sCalls.push_back("unsubscribe " + object.mPath);
    }
    static void End(sl::IExternizable& object, hx::ErrorID) { sCalls.push_back("end " + object.mPath); }
};

class SubscriptionRoutingTest : public NameResolutionTest {
protected:
    SubscriptionRoutingTest()
        : mSaved(NameResolution::SetSubscriptionHooks({&HookLog::Subscribe, &HookLog::Unsubscribe, &HookLog::End}))
    {
        HookLog::sCalls.clear();
        mGadget = new sl::test::GadgetServer("gadget");
        mServer.Publish(mGadget.get());
        mNames.mRoutes.emplace("far/", Node("far/", 1, 9));
        mServer->GetTypeRepository()->AddType(sl::test::GadgetServer::GetStaticTypeInfo());
    }
    ~SubscriptionRoutingTest() override { NameResolution::SetSubscriptionHooks(mSaved); }

    void Request(const std::string& type, const std::string& path)
    {
        HandlingMessage handling(mPeer.mSinkId, mServer.mServer);
        mNames.SubscribeRequest(type, path, 0, 0);
    }

    NameResolution::SubscriptionHooks mSaved;
    Ptr<sl::test::GadgetServer> mGadget;
};

TEST_F(SubscriptionRoutingTest, RequestsReachLocalObjectsOrAreAnswered)
{
    Request("Gadget", "node/gadget");
    EXPECT_EQ(HookLog::sCalls, (std::vector<std::string>{"subscribe gadget " + std::to_string(mPeer.mSinkId)}));
    Request("Gadget", "node/none");
    Request("Gadget", "unknown/x");
    const std::vector<SentCall> calls = CallsTo(mPeer);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mReference, "node/none");
    EXPECT_EQ(calls[0].mMethod, "OnSubscribeResponse");
    ASSERT_EQ(calls[0].mValues.size(), 1u);
    EXPECT_EQ(calls[0].mValues[0], Number(hx::sl_UnknownObject));
}

// A subscription through the name resolution asks the rights the object's
// own SubscribeRequest would: a value another peer's message made is that
// peer's alone.
TEST_F(SubscriptionRoutingTest, ARequestByNameHasTheRightsOfTheDirectOne)
{
    struct Case {
        const char* path;
        int32_t madeBy;  // the channel whose message made it; -2: this side
        bool subscribed;
    };
    const int32_t peer = mPeer.mSinkId;
    const std::vector<Case> cases = {
        {"own", -2, true},
        {"made_by_the_peer", peer, true},
        {"made_by_another", peer + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Ptr<sl::test::GadgetServer> object(new sl::test::GadgetServer(c.path));
        object->mMadeByChannel = c.madeBy;
        mServer.Publish(object.get());
        HookLog::sCalls.clear();
        hx::test::LogCapture log;
        Request("Gadget", std::string("node/") + c.path);
        const std::vector<std::string> subscribed = {"subscribe " + std::string(c.path) + " " + std::to_string(peer)};
        EXPECT_EQ(HookLog::sCalls, c.subscribed ? subscribed : std::vector<std::string>{});
        EXPECT_EQ(log.count(), c.subscribed ? 0 : 1);
        mServer->RemoveObject(object.get());
    }
    EXPECT_TRUE(CallsTo(mPeer).empty()) << "a refusal is sent nothing, as for the direct form";
}

TEST_F(SubscriptionRoutingTest, OnlyProxiesStandInForObjectsOfOtherNodes)
{
    // The server role is registered, but a peer may not make one.
    Request("Gadget", "far/thing");
    EXPECT_EQ(mServer->GetIExternizableInstance("far/thing"), nullptr);
    for (const sl::TypeInfo* system : {NameResolution::GetStaticTypeInfo(), sl::RPCServerBios::GetStaticTypeInfo(),
                                       NameResolution::NodeDescription::GetStaticTypeInfo()}) {
        mServer->GetTypeRepository()->AddType(system);
        Request(system->mXmlName, "far/thing");
    }
    EXPECT_EQ(mServer->GetIExternizableInstance("far/thing"), nullptr);

    mServer->GetTypeRepository()->AddType(sl::test::GadgetProxy::GetStaticTypeInfo());
    Request("Gadget", "far/thing");
    sl::IExternizable* relay = mServer->GetIExternizableInstance("far/thing");
    ASSERT_NE(relay, nullptr);
    EXPECT_NE(dynamic_cast<sl::test::GadgetProxy*>(relay), nullptr);
    EXPECT_TRUE(HookLog::sCalls.empty());
    Request("Gadget", "far/thing");
    EXPECT_EQ(HookLog::sCalls, (std::vector<std::string>{"subscribe far/thing " + std::to_string(mPeer.mSinkId)}));
}

TEST_F(SubscriptionRoutingTest, SubscribingSendsTheRequestTowardsTheHolder)
{
    EXPECT_EQ(mNames.Subscribe(mGadget.get(), true), -3);
    Ptr<sl::test::GadgetProxy> image(new sl::test::GadgetProxy());
    image->SetPathForTest("elsewhere/gadget");
    EXPECT_EQ(mNames.Subscribe(image.get(), false), -2);
    EXPECT_EQ(mPeer.Count(), 0u);
    EXPECT_EQ(mNames.Subscribe(mPeer.mSinkId, image.get()), mPeer.mSinkId);
    const std::vector<SentCall> calls = CallsTo(mPeer);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mReference, "NameResolution");
    EXPECT_EQ(calls[0].mMethod, "SubscribeRequest");
    EXPECT_EQ(calls[0].mValues, (std::vector<std::string>{"Gadget", "elsewhere/gadget", "0", "0"}));
}

TEST_F(SubscriptionRoutingTest, AnswersForMissingDestinationsEndSubscriptions)
{
    hx::test::LogCapture log;
    {
        HandlingMessage handling(mPeer.mSinkId, mServer.mServer);
        mNames.OnMissingDestinationResponse("gadget", "", "OnChangedEvent", hx::sl_UnknownObject);
        mNames.OnMissingDestinationResponse("gadget", "", "ResetRequest", hx::sl_UnknownObject);
        mNames.OnMissingDestinationResponse("gadget", "", "Ping", hx::sl_UnknownObject);
        mNames.OnMissingDestinationResponse("none", "", "OnChangedEvent", hx::sl_UnknownObject);
        mNames.OnMissingDestinationResponse("gadget", "Gadget", "Ping", hx::sl_UnknownType);
    }
    EXPECT_EQ(HookLog::sCalls, (std::vector<std::string>{"unsubscribe gadget"}));
    EXPECT_EQ(log.count(), 0);

    // The own subscription ends only on the word of the peer it is bound to.
    mGadget->mSubscribtionState = 12;
    mGadget->mBoundChannel = 6;
    {
        HandlingMessage handling(5, mServer.mServer);
        mNames.OnMissingDestinationResponse("gadget", "", "ResetRequest", hx::sl_UnknownObject);
    }
    {
        HandlingMessage handling(6, mServer.mServer);
        mNames.OnMissingDestinationResponse("gadget", "", "ResetRequest", hx::sl_UnknownObject);
        mNames.OnMissingDestinationResponse("gadget", "", "ResetRequest", hx::sl_UnknownMethod);
    }
    EXPECT_EQ(HookLog::sCalls, (std::vector<std::string>{"unsubscribe gadget", "end gadget"}));
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("received unknown error id: sl_UnknownMethod"), std::string::npos);
    mGadget->mSubscribtionState = 1;
    mGadget->mBoundChannel = -2;
}

// A peer's call can reach an object whose last count went on another thread:
// it stays published until its base part goes, but its own members are gone,
// and a peer added now would hear nothing of its end.
TEST_F(SubscriptionRoutingTest, AnObjectBeingDestroyedIsNeitherSubscribedNorUnsubscribed)
{
    struct Ending : sl::test::GadgetServer {
        explicit Ending(std::function<void()> onDestruction)
            : GadgetServer("ending"), mOnDestruction(std::move(onDestruction))
        {
        }
        ~Ending() override { mOnDestruction(); }
        std::function<void()> mOnDestruction;
    };
    Ptr<Ending> ending(new Ending([this] {
        Request("Gadget", "node/ending");
        HandlingMessage handling(mPeer.mSinkId, mServer.mServer);
        mNames.OnMissingDestinationResponse("ending", "", "OnChangedEvent", hx::sl_UnknownObject);
    }));
    mServer.Publish(ending.get());
    mPeer.Clear();
    ending = nullptr;
    EXPECT_TRUE(HookLog::sCalls.empty());
    // The peer learns that there is no such object, as it would a moment later.
    const std::vector<SentCall> calls = CallsTo(mPeer);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mReference, "node/ending");
    EXPECT_EQ(calls[0].mMethod, "OnSubscribeResponse");
    EXPECT_EQ(calls[0].mValues, (std::vector<std::string>{Number(hx::sl_UnknownObject)}));
}

// Relays on this node for objects of the node "far/", reached on a channel
// of its own, with the subscription code itself behind the hooks.
class RelayTest : public NameResolutionTest {
protected:
    RelayTest()
    {
        mServer->ConnectSink(0, mFar);
        mNames.mRoutes.emplace("far/", Node("far/", 1, mFar.mSinkId));
        mServer->GetTypeRepository()->AddType(sl::test::GadgetProxy::GetStaticTypeInfo());
    }
    ~RelayTest() override
    {
        if (mServer->IsConnected(mFar.mSinkId)) {
            mServer->DisconnectSink(0, mFar);
        }
    }

    void Request(const std::string& path)
    {
        HandlingMessage handling(mPeer.mSinkId, mServer.mServer);
        mNames.SubscribeRequest("Gadget", path, 0, 0);
    }

    RecordingSink mFar;
};

TEST_F(RelayTest, RelaysHeldByTheirSubscriptionsLeaveRoomAndEndWithThem)
{
    // More relays than name resolution keeps unsubscribed: each is made by
    // a request and subscribed by the peer's next one, after which its own
    // subscription towards the far node holds it.
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) {
        const std::string path = "far/thing" + std::to_string(i);
        Request(path);
        // Nothing else holds a relay before its first subscriber.
        ASSERT_NE(mServer->GetIExternizableInstance(path), nullptr) << path;
        Request(path);
        const sl::IExternizable* relay = mServer->GetIExternizableInstance(path);
        ASSERT_NE(relay, nullptr) << path;
        EXPECT_EQ(relay->mSubscribtionState, sl::IExternizable::STATE_OWN | sl::IExternizable::STATE_PENDING);
        paths.push_back(path);
    }
    // The far node goes: the relays' subscriptions end, and the relays too.
    mServer->DisconnectSink(0, mFar);
    for (const std::string& path : paths) {
        EXPECT_EQ(mServer->GetIExternizableInstance(path), nullptr) << path;
    }
}

TEST_F(RelayTest, ARequestBeyondTheRelaysWaitingForASubscriberIsRefusedAndAnswered)
{
    for (size_t i = 0; i < 256; ++i) {
        Request("far/waiting" + std::to_string(i));
    }
    mPeer.Clear();
    hx::test::LogCapture log;
    Request("far/one-more");
    EXPECT_EQ(mServer->GetIExternizableInstance("far/one-more"), nullptr);
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("refused"), std::string::npos) << log.last();
    const std::vector<SentCall> calls = CallsTo(mPeer);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mReference, "node/far/one-more");
    EXPECT_EQ(calls[0].mMethod, "OnSubscribeResponse");
    EXPECT_EQ(calls[0].mValues, (std::vector<std::string>{Number(hx::sl_InsufficientRessources)}));
}

}  // namespace
