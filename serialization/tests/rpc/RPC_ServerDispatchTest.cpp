#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reflection/AdressLabel.h"
#include "rpc/IExternizable.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "rpc/RPC_Server.h"
#include "rpc/NameResolution.h"
#include "replication/QoSBindings.h"
#include "support/ReflectedObjects.h"
#include "support/ServerPeers.h"
#include "replication/SerialScatterGather.h"
#include "support/TestSinks.h"
#include "reflection/TypeRepository.h"
#include "reflection/XmlMessage.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::AdressLabel;
using sl::IExternizable;
using sl::RPC_Server;
using sl::test::GadgetServer;

// Keeps the method names of the local invocations it hears, in order.
class InvocationLog : public hx::delegate::comfort::CallBack {
public:
    void Listen(IExternizable& object) { object.mLocalInvokeEvent.connect(this, &InvocationLog::OnInvoked); }
    void OnInvoked(IExternizable* object, std::string method) { mCalls.push_back(object->mPath + "::" + method); }
    std::vector<std::string> mCalls;
};

// A server of the node "node/" with two published gadgets.
class DispatchTest : public ::testing::Test {
protected:
    DispatchTest() : mServer("node/"), mA(new GadgetServer("a")), mB(new GadgetServer("b"))
    {
        mServer.Publish(mA.get());
        mServer.Publish(mB.get());
        mLog.Listen(*mA);
        mLog.Listen(*mB);
    }

    void Receive(const std::string& commands, int32_t sender = 5)
    {
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText("<Msg>" + commands + "</Msg>");
        package->mSenderId = sender;
        mServer->WriteEvent(package);
    }

    sl::test::TestServer mServer;
    Ptr<GadgetServer> mA;
    Ptr<GadgetServer> mB;
    InvocationLog mLog;
};

TEST_F(DispatchTest, CommandsRunInDocumentOrder)
{
    Receive("<Cmd ref=\"node/b\" foo=\"Ping\"/><Cmd ref=\"a\" foo=\"Ping\"/>");
    EXPECT_EQ(mLog.mCalls, (std::vector<std::string>{"b::Ping", "a::Ping"}));
    EXPECT_EQ(mServer->mReceivedMessages, 1u);
    EXPECT_EQ(mServer->mFailedCalls, 0u);
}

TEST_F(DispatchTest, OnlyRegisteredPathsAreCalled)
{
    struct Case {
        const char* reference;
        const char* method;
    };
    // Another node's path never falls back to its last segment; a method the
    // class lacks and an unknown object both fail.
    const Case cases[] = {{"other/a", "Ping"}, {"node/none", "Ping"}, {"a", "NoSuchMethod"}};
    uint32_t failed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        Receive(std::string("<Cmd ref=\"") + c.reference + "\" foo=\"" + c.method + "\"/>");
        EXPECT_EQ(mServer->mFailedCalls, ++failed);
    }
    EXPECT_TRUE(mLog.mCalls.empty());
    EXPECT_EQ(mA->mPings, 0);
}

TEST_F(DispatchTest, StaticCommandsReachOnlyStaticMethodsOfRegisteredTypes)
{
    hx::test::LogCapture log;
    Receive("<Cmd ref=\"Nothing\" foo=\"Make\" isStatic=\"true\"/>");
    ASSERT_GE(log.count(), 1);
    EXPECT_NE(log.last().find("could not find entry point for: Nothing::Make"), std::string::npos);
    EXPECT_EQ(mServer->mFailedCalls, 0u);

    mServer->GetTypeRepository()->AddType(GadgetServer::GetStaticTypeInfo());
    // A member function called without its object would run on nothing.
    Receive("<Cmd ref=\"Gadget\" foo=\"Ping\" isStatic=\"true\"/>");
    EXPECT_EQ(mServer->mFailedCalls, 1u);
    Receive("<Cmd ref=\"Gadget\" foo=\"Make\" isStatic=\"true\"><Val val=\"x\"/></Cmd>");
    EXPECT_EQ(mServer->mFailedCalls, 1u);
}

TEST_F(DispatchTest, ARequestMakesTheSenderTheDefaultDestination)
{
    mA->mLevel = 3;
    Receive("<Cmd ref=\"a\" foo=\"ResetRequest\"/>", 7);
    EXPECT_EQ(mA->mLevel, 0);
    EXPECT_EQ(mA->mDefaultDestination, 7);
    EXPECT_EQ(mB->mDefaultDestination, -2);
}

// The invocation counts nothing, and the server does not count its objects:
// the dispatch holds the object while its method runs, so an owner letting
// go on another thread cannot end it meanwhile.
TEST_F(DispatchTest, ADispatchedObjectIsHeldWhileItsMethodRuns)
{
    struct Counts : hx::delegate::comfort::CallBack {
        void OnInvoked(IExternizable* object, std::string) { seen = object->GetRefCount(); }
        int32_t seen = -1;
    } counts;
    mA->mLocalInvokeEvent.connect(&counts, &Counts::OnInvoked);
    const int32_t outside = mA->GetRefCount();
    Receive("<Cmd ref=\"a\" foo=\"Ping\"/>");
    mA->mLocalInvokeEvent.disconnect(&counts, &Counts::OnInvoked);
    EXPECT_EQ(mA->mPings, 1);
    EXPECT_EQ(counts.seen, outside + 1);
    EXPECT_EQ(mA->GetRefCount(), outside);
}

// A call can arrive on the server's thread while another thread lets go
// of an object's last count: the object stays registered until its base
// part goes, but its own members are already gone.
TEST_F(DispatchTest, ACallForAnObjectBeingDestroyedIsNotDispatched)
{
    struct Ending : GadgetServer {
        explicit Ending(std::function<void(const int&)> onDestruction) : GadgetServer("ending"), onDestruction(std::move(onDestruction)) {}
        ~Ending() override { onDestruction(mPings); }
        std::function<void(const int&)> onDestruction;
    };
    int pingsDuringDestruction = -1;
    Ptr<Ending> ending(new Ending([&](const int& pings) {
        Receive("<Cmd ref=\"ending\" foo=\"Ping\"/>");
        pingsDuringDestruction = pings;
    }));
    mServer.Publish(ending.get());
    const uint32_t failed = mServer->mFailedCalls;
    ending = nullptr;
    EXPECT_EQ(pingsDuringDestruction, 0);
    EXPECT_EQ(mServer->mFailedCalls, failed + 1);

    // An object nobody counts is still called.
    GadgetServer uncounted("plain");
    mServer.Publish(&uncounted);
    Receive("<Cmd ref=\"plain\" foo=\"Ping\"/>");
    EXPECT_EQ(uncounted.mPings, 1);
    EXPECT_EQ(mServer->mFailedCalls, failed + 1);
}

TEST_F(DispatchTest, UnknownMethodsAreRefusedWithoutAnEvent)
{
    Ptr<sl::XmlMessage> message(new sl::XmlMessage());
    EXPECT_EQ(mA->LocalInvoke("Unknown", *message), hx::sl_UnknownMethod);
    EXPECT_TRUE(mLog.mCalls.empty());
    EXPECT_TRUE(sl::SerializationContext::GetSerializationContext()->mCurrentObjects.empty());
}

TEST_F(DispatchTest, AShutDownServerDropsPackagesAndSendsNothing)
{
    mServer->ShutDown();
    Receive("<Cmd ref=\"a\" foo=\"Ping\"/>");
    EXPECT_EQ(mA->mPings, 0);
    EXPECT_EQ(mServer->mReceivedMessages, 0u);
    Ptr<sl::XmlMessage> message(new sl::XmlMessage());
    EXPECT_FALSE(mServer->TrySendMessage(AdressLabel(-1), *message));
}

// A sink attached to the server of DispatchTest whose packages the server
// handles as coming from it.
class MissingDestinationTest : public DispatchTest {
protected:
    MissingDestinationTest() { mServer->ConnectSink(0, mPeer); }
    ~MissingDestinationTest() override { mServer->DisconnectAll(0); }

    std::vector<sl::test::SentCall> Answers(const std::string& commands, int32_t sender)
    {
        mPeer.Clear();
        Receive(commands, sender);
        return sl::test::CallsTo(mPeer, &mTexts);
    }

    sl::test::RecordingSink mPeer;
    std::vector<std::string> mTexts;
};

TEST_F(MissingDestinationTest, TheSenderLearnsWhatIsMissing)
{
    mServer->GetTypeRepository()->AddType(GadgetServer::GetStaticTypeInfo());
    const std::string unknownObject = std::to_string(static_cast<int32_t>(hx::sl_UnknownObject));
    const std::string unknownMethod = std::to_string(static_cast<int32_t>(hx::sl_UnknownMethod));
    const std::string unknownType = std::to_string(static_cast<int32_t>(hx::sl_UnknownType));
    const struct {
        const char* command;
        std::vector<std::string> values;
    } cases[] = {
        {"<Cmd ref=\"node/none\" foo=\"SetLevelRequest\"/>", {"node/none", "", "SetLevelRequest", unknownObject}},
        {"<Cmd ref=\"other/a\" foo=\"SetLevelRequest\"/>", {"node/other/a", "", "SetLevelRequest", unknownObject}},
        {"<Cmd ref=\"a\" foo=\"NoSuchRequest\"/>", {"node/a", "", "NoSuchRequest", unknownMethod}},
        {"<Cmd ref=\"Nothing\" foo=\"Make\" isStatic=\"true\"/>", {"", "Nothing", "Make", unknownType}},
        // A static command for a method the type lacks, or for a member.
        {"<Cmd ref=\"Gadget\" foo=\"Unmade\" isStatic=\"true\"/>", {"node/Gadget", "", "Unmade", unknownMethod}},
        {"<Cmd ref=\"Gadget\" foo=\"Ping\" isStatic=\"true\"/>", {"node/Gadget", "", "Ping", unknownMethod}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::vector<sl::test::SentCall> answers = Answers(c.command, mPeer.mSinkId);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].mReference, "node/NameResolution");
        EXPECT_EQ(answers[0].mMethod, "OnMissingDestinationResponse");
        EXPECT_EQ(answers[0].mValues, c.values);
    }
    // Nothing answers a plain call, or a message without a sender.
    EXPECT_TRUE(Answers("<Cmd ref=\"node/none\" foo=\"Ping\"/>", mPeer.mSinkId).empty());
    EXPECT_TRUE(Answers("<Cmd ref=\"node/none\" foo=\"SetLevelRequest\"/>", -2).empty());
    EXPECT_EQ(mServer->mFailedCalls, 7u);
    EXPECT_TRUE(sl::test::XmlLintAccepts(mTexts));
}

// Makes object the image of the original on channel, as a finished
// subscription does.
void BindImage(IExternizable& object, int32_t channel)
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(&object);
    object.SetSubscribtionState(IExternizable::STATE_OWN | IExternizable::STATE_SUBSCRIBED, channel, false,
                                hx::NoError);
}

TEST_F(DispatchTest, AnswersFromAnotherNodeNeedThatNodeOnTheirChannel)
{
    mServer->GetNameResolution()->mRoutes.emplace("far/", new sl::NameResolution::NodeDescription());
    mServer->GetNameResolution()->mRoutes["far/"]->mChannel = 9;
    BindImage(*mA, 9);
    // Events and responses carry their sender's node address in front; the
    // node of channel 9 is known, and is not "peer/".
    Receive("<Cmd ref=\"peer/a\" foo=\"OnResetResponse\"><Val val=\"5\"/></Cmd>", 9);
    Receive("<Cmd ref=\"peer/a\" foo=\"OnChangedEvent\"><Val val=\"3\"/></Cmd>", 9);
    EXPECT_EQ(static_cast<int32_t>(mA->mResult), 0);
    EXPECT_EQ(mA->mLevel, 0);
    // A node reached over another channel is not the sender.
    Receive("<Cmd ref=\"far/a\" foo=\"OnChangedEvent\"><Val val=\"4\"/></Cmd>", 5);
    EXPECT_EQ(mA->mLevel, 0);
    Receive("<Cmd ref=\"far/a\" foo=\"OnChangedEvent\"><Val val=\"4\"/></Cmd>", 9);
    EXPECT_EQ(mA->mLevel, 4);
    Receive("<Cmd ref=\"far/a\" foo=\"OnResetResponse\"><Val val=\"5\"/></Cmd>", 9);
    EXPECT_EQ(static_cast<int32_t>(mA->mResult), 5);
    EXPECT_EQ(mServer->mFailedCalls, 3u);

    // A channel whose node never named itself (a link of two root nodes)
    // cannot be checked by name: the object's own state decides.
    BindImage(*mB, 6);
    Receive("<Cmd ref=\"peer/b\" foo=\"OnChangedEvent\"><Val val=\"6\"/></Cmd>", 6);
    EXPECT_EQ(mB->mLevel, 6);
    Receive("<Cmd ref=\"peer/b\" foo=\"OnChangedEvent\"><Val val=\"7\"/></Cmd>", 5);
    EXPECT_EQ(mB->mLevel, 6);
    EXPECT_EQ(mServer->mFailedCalls, 4u);
}

// A node below the root hears every neighbour's name before its answers:
// the answer to its own registration, or the neighbour's registration. A
// channel without a named node there names no node at all.
TEST(RPC_ServerNodeTest, ANodeBelowTheRootTakesNoAnswersUnderANameNoRouteHas)
{
    sl::test::TestServer server("leaf/", false);
    Ptr<GadgetServer> gadget(new GadgetServer("g"));
    server.Publish(gadget.get());
    BindImage(*gadget, 6);
    const auto receive = [&server](const std::string& command, int32_t sender) {
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText("<Msg>" + command + "</Msg>");
        package->mSenderId = sender;
        server->WriteEvent(package);
    };
    receive("<Cmd ref=\"peer/g\" foo=\"OnChangedEvent\"><Val val=\"6\"/></Cmd>", 6);
    EXPECT_EQ(gadget->mLevel, 0);
    EXPECT_EQ(server->mFailedCalls, 1u);
    // Once the node of channel 6 is known, its name is taken from it.
    server->GetNameResolution()->mRoutes.emplace("peer/", new sl::NameResolution::NodeDescription());
    server->GetNameResolution()->mRoutes["peer/"]->mChannel = 6;
    receive("<Cmd ref=\"peer/g\" foo=\"OnChangedEvent\"><Val val=\"7\"/></Cmd>", 6);
    EXPECT_EQ(gadget->mLevel, 7);
    server->RemoveObject(gadget.get());
}

TEST_F(DispatchTest, AnswersAndEventsComeOnlyFromTheChannelTheyWereAskedOf)
{
    struct Case {
        const char* what;
        std::function<void(GadgetServer&)> state;
        int32_t sender;
        bool eventTaken;
        bool responseTaken;
    };
    const Case cases[] = {
        {"an original", [](GadgetServer&) {}, 5, false, false},
        {"the image of channel 9, from 9", [](GadgetServer& g) { BindImage(g, 9); }, 9, true, true},
        {"the image of channel 9, from 5", [](GadgetServer& g) { BindImage(g, 9); }, 5, false, false},
        {"an original that asked channel 7, from 7",
         [](GadgetServer& g) { g.RemoteInvoke(AdressLabel(7), &GadgetServer::ResetRequest); }, 7, false, true},
        {"an original that asked channel 7, from 5",
         [](GadgetServer& g) { g.RemoteInvoke(AdressLabel(7), &GadgetServer::ResetRequest); }, 5, false, false},
        {"the image of channel 9 that asked channel 7, from 7",
         [](GadgetServer& g) {
             BindImage(g, 9);
             g.RemoteInvoke(AdressLabel(7), &GadgetServer::ResetRequest);
         },
         7, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<GadgetServer> gadget(new GadgetServer("g"));
        mServer.Publish(gadget.get());
        c.state(*gadget);
        const uint32_t failed = mServer->mFailedCalls;
        Receive("<Cmd ref=\"g\" foo=\"OnChangedEvent\"><Val val=\"3\"/></Cmd>", c.sender);
        Receive("<Cmd ref=\"g\" foo=\"OnResetResponse\"><Val val=\"5\"/></Cmd>", c.sender);
        EXPECT_EQ(gadget->mLevel, c.eventTaken ? 3 : 0);
        EXPECT_EQ(static_cast<int32_t>(gadget->mResult), c.responseTaken ? 5 : 0);
        EXPECT_EQ(mServer->mFailedCalls, failed + (c.eventTaken ? 0 : 1) + (c.responseTaken ? 0 : 1));
        // Requests and plain calls stay open to every peer.
        Receive("<Cmd ref=\"g\" foo=\"Ping\"/><Cmd ref=\"g\" foo=\"ResetRequest\"/>", c.sender);
        EXPECT_EQ(gadget->mPings, 1);
        EXPECT_EQ(gadget->mLevel, 0);
        mServer->RemoveObject(gadget.get());
    }
}

TEST_F(DispatchTest, AClosedChannelTakesNoMoreAnswersToTheRequestsSentOnIt)
{
    mA->RemoteInvoke(AdressLabel(7), &GadgetServer::ResetRequest);
    mA->OnShutDownChannels(7, hx::sl_ConnectionClosed, false, false);
    // Another peer that gets the channel's number has asked nothing.
    Receive("<Cmd ref=\"a\" foo=\"OnResetResponse\"><Val val=\"5\"/></Cmd>", 7);
    EXPECT_EQ(static_cast<int32_t>(mA->mResult), 0);
    EXPECT_EQ(mServer->mFailedCalls, 1u);
}

// A system class with a static function that peers must not reach.
class SystemTool : public IExternizable {
public:
    static sl::TypeInfo* GetTypeInfoLocation()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        return location;
    }
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
            type.SetCustomTrait(C_BEHAVIOUR_TRAIT, sl::IS_SYSTEM);
            sl::NameReflectedClass(type);
            type.mCreateClass = &CreateClass_;
            type.AddMethod(sl::MethodInfo::IS_OTHER, &SystemTool::Reset, "Reset");
        });
    }
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static IExternizable* CreateClass_(const std::string&, bool, uint32_t, uint32_t) { return new SystemTool(); }
    static void Reset() { ++sResets; }
    static inline int sResets = 0;
};

TEST_F(DispatchTest, PeersReachOnlyStaticFunctionsOfCallableRoles)
{
    mServer->GetTypeRepository()->AddType(SystemTool::GetStaticTypeInfo());
    Receive("<Cmd ref=\"SystemTool\" foo=\"Reset\" isStatic=\"true\"/>");
    EXPECT_EQ(SystemTool::sResets, 0);
    EXPECT_EQ(mServer->mFailedCalls, 1u);
}

// A server class with a static function that peers may call.
class ToolServer : public IExternizable {
public:
    static sl::TypeInfo* GetTypeInfoLocation()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        return location;
    }
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
            sl::NameReflectedClass(type);
            type.mCreateClass = &CreateClass_;
            type.AddMethod(sl::MethodInfo::IS_OTHER, &ToolServer::Count, "Count");
        });
    }
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static IExternizable* CreateClass_(const std::string&, bool, uint32_t, uint32_t) { return new ToolServer(); }
    static void Count(int by, const std::string& what) { sCounted.push_back(what + std::to_string(by)); }
    static inline std::vector<std::string> sCounted;
};

TEST(RPC_ServerSendTest, StaticCallsReachTheFunctionOfTheNamedClass)
{
    ToolServer::sCounted.clear();
    sl::test::TestServer a("a/");
    sl::test::TestServer b("b/");
    a->Connect(*b.mServer, *b.mServer);
    for (sl::test::TestServer* server : {&a, &b}) {
        (*server)->GetTypeRepository()->AddType(ToolServer::GetStaticTypeInfo());
        (*server)->GetTypeRepository()->InsertStaticMethods(ToolServer::GetStaticTypeInfo());
    }
    // Named by the type repository, or by the caller's label.
    a->RemoteInvoke(AdressLabel(b->mSinkId), &ToolServer::Count, 2, std::string("x"));
    AdressLabel named(b->mSinkId);
    named.mObjectPath = "Tool";
    named.mMethodName = "Count";
    a->RemoteInvoke(named, &ToolServer::Count, 3, std::string("y"));
    EXPECT_EQ(ToolServer::sCounted, (std::vector<std::string>{"x2", "y3"}));
    EXPECT_EQ(a->mSentOtherCalls, 2u);
    EXPECT_EQ(b->mFailedCalls, 0u);
    a->Disconnect(*b.mServer, *b.mServer);
}

// Sends another package into the server from inside each invocation.
class Reentry : public hx::delegate::comfort::CallBack {
public:
    explicit Reentry(RPC_Server* server) : mServer(server) {}
    void OnInvoked(IExternizable*, std::string)
    {
        ++mCalls;
        Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText("<Msg><Cmd ref=\"a\" foo=\"Ping\"/></Msg>");
        mServer->WriteEvent(package);
    }
    RPC_Server* mServer;
    int mCalls = 0;
};

TEST_F(DispatchTest, DispatchesNestOnlySixteenDeep)
{
    hx::test::LogCapture log;
    Reentry reentry(mServer.mServer);
    mA->mLocalInvokeEvent.connect(&reentry, &Reentry::OnInvoked);
    Receive("<Cmd ref=\"a\" foo=\"Ping\"/>");
    mA->mLocalInvokeEvent.disconnect(&reentry, &Reentry::OnInvoked);
    EXPECT_EQ(mA->mPings, 16);
    EXPECT_EQ(reentry.mCalls, 16);
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("dropped a package nested 16 dispatches deep"), std::string::npos);
}

// Shuts the server down from inside an invocation.
class ShutDownOnCall : public hx::delegate::comfort::CallBack {
public:
    explicit ShutDownOnCall(RPC_Server* server) : mServer(server) {}
    void OnInvoked(IExternizable*, std::string) { mServer->ShutDown(); }
    RPC_Server* mServer;
};

TEST_F(DispatchTest, CommandsAfterAShutDownInTheSamePackageAreDropped)
{
    ShutDownOnCall shutDown(mServer.mServer);
    mA->mLocalInvokeEvent.connect(&shutDown, &ShutDownOnCall::OnInvoked);
    Receive("<Cmd ref=\"a\" foo=\"Ping\"/><Cmd ref=\"b\" foo=\"Ping\"/><Cmd ref=\"none\" foo=\"Ping\"/>");
    mA->mLocalInvokeEvent.disconnect(&shutDown, &ShutDownOnCall::OnInvoked);
    EXPECT_EQ(mA->mPings, 1);
    EXPECT_EQ(mB->mPings, 0);
    EXPECT_EQ(mServer->mFailedCalls, 0u);
}

// Ends the server for good from inside an invocation, as an owner that
// tears its session down on a peer's call does.
class DestroyOnCall : public hx::delegate::comfort::CallBack {
public:
    explicit DestroyOnCall(RPC_Server* server) : mServer(server) {}
    void OnInvoked(IExternizable*, std::string) { RPC_Server::Destroy(mServer); }
    RPC_Server* mServer;
};

TEST(RPC_ServerDestroyTest, AServerDestroyedByACallItDispatchesEndsAfterThePackage)
{
    Ptr<GadgetServer> gadget(new GadgetServer("a"));
    RPC_Server* server = RPC_Server::Create("node", true, false);
    server->AssignObject(gadget.get());
    DestroyOnCall destroy(server);
    gadget->mLocalInvokeEvent.connect(&destroy, &DestroyOnCall::OnInvoked);
    Ptr<sl::SerialScatterGather> package =
        sl::test::PacketFromText("<Msg><Cmd ref=\"a\" foo=\"Ping\"/><Cmd ref=\"a\" foo=\"Ping\"/></Msg>");
    package->mSenderId = 5;
    server->WriteEvent(package);
    gadget->mLocalInvokeEvent.disconnect(&destroy, &DestroyOnCall::OnInvoked);
    EXPECT_EQ(destroy.mServer, nullptr);
    EXPECT_EQ(gadget->mPings, 1);
    EXPECT_FALSE(gadget->mRpcServer);
}

TEST(RPC_ServerSendTest, LabelsChooseTheChannels)
{
    sl::test::TestServer server("node/");
    sl::test::RecordingSink sinks[3];
    for (sl::test::RecordingSink& sink : sinks) {
        server->ConnectSink(0, sink);
    }
    auto send = [&](AdressLabel label) {
        Ptr<sl::XmlMessage> message(new sl::XmlMessage());
        label.mObjectPath = "x";
        label.mMethodName = "Ping";
        { sl::Message::WriteCommand command(*message, label); }
        return server->TrySendMessage(label, *message);
    };

    AdressLabel none;
    EXPECT_TRUE(send(none));
    AdressLabel toItself(sinks[0].mSinkId);
    toItself.mExcludedChannel = sinks[0].mSinkId;
    EXPECT_TRUE(send(toItself));
    EXPECT_EQ(server->mSentMessages, 0u);
    for (const sl::test::RecordingSink& sink : sinks) {
        EXPECT_EQ(sink.Count(), 0u);
    }

    hx::StatBitArray mask;
    mask.Resize(server->GetConnectedClientsMask().width() > 0 ? hx::Point(server->GetConnectedClientsMask().width(), 1)
                                                              : hx::Point(1, 1));
    for (const sl::test::RecordingSink& sink : sinks) {
        mask.Set(sink.mSinkId, 0);
    }
    AdressLabel masked(&mask);
    masked.mExcludedChannel = sinks[0].mSinkId;
    masked.mMethodKind = sl::MethodInfo::IS_EVENT;
    EXPECT_TRUE(send(masked));
    EXPECT_EQ(sinks[0].Count(), 0u);
    EXPECT_EQ(sinks[1].Count(), 1u);
    EXPECT_EQ(sinks[2].Count(), 1u);
    EXPECT_EQ(server->mSentEvents, 1u);
    EXPECT_EQ(server->mSentMessages, 1u);
    EXPECT_EQ(sinks[1].Packages()[0]->mSenderId, server->mSinkId);

    EXPECT_TRUE(send(AdressLabel(-1)));
    EXPECT_EQ(sinks[0].Count(), 1u);
    EXPECT_EQ(server->mSentOtherCalls, 1u);
    EXPECT_GT(server->mSentBytes, 0u);
    server->DisconnectAll(0);
}

TEST(RPC_ServerSendTest, AnObjectCallsItsImageOnAPeerServer)
{
    sl::test::TestServer a("a/");
    sl::test::TestServer b("b/");
    a->Connect(*b.mServer, *b.mServer);
    Ptr<GadgetServer> local(new GadgetServer("g"));
    Ptr<GadgetServer> remote(new GadgetServer("g"));
    a.Publish(local.get());
    b.Publish(remote.get());

    local->RemoteInvoke(AdressLabel(b->mSinkId), &GadgetServer::Ping);
    EXPECT_EQ(remote->mPings, 1);
    EXPECT_EQ(local->mPings, 0);
    EXPECT_EQ(a->mSentOtherCalls, 1u);
    EXPECT_EQ(b->mReceivedMessages, 1u);

    a->Disconnect(*b.mServer, *b.mServer);
}

// A server class whose request runs a step of the test while it is handled.
class HookServer : public IExternizable {
public:
    explicit HookServer(const std::string& path) : IExternizable(hx::Empty{}) { SetPath(path); }
    static sl::TypeInfo* GetTypeInfoLocation()
    {
        static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
        return location;
    }
    static const sl::TypeInfo* GetStaticTypeInfo()
    {
        static constinit sl::BuildOnce<sl::TypeInfo> once;
        return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
            sl::NameReflectedClass(type);
            type.mCreateClass = &CreateClass_;
            type.AddMethod(sl::MethodInfo::IS_REQUEST, &HookServer::RunRequest, "RunRequest");
        });
    }
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static IExternizable* CreateClass_(const std::string& name, bool, uint32_t, uint32_t)
    {
        return new HookServer(name);
    }
    void RunRequest()
    {
        if (mOnRequest) {
            mOnRequest();
        }
    }
    std::function<void()> mOnRequest;
};

// Another peer's request borrows the destination of a connected requester;
// one whose channel closed meanwhile is not given back, so that later answers
// do not go to a channel id that a new peer may take.
TEST_F(DispatchTest, ABorrowedDestinationReturnsOnlyToAStillConnectedPeer)
{
    struct Case {
        const char* name;
        bool closeFirst;
        bool expectFirst;
    };
    const Case cases[] = {{"kept", false, true}, {"closed meanwhile", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sl::test::RecordingSink first;
        sl::test::RecordingSink second;
        mServer->ConnectSink(0, first);
        mServer->ConnectSink(0, second);
        Ptr<HookServer> hook(new HookServer("hook"));
        mServer.Publish(hook.get());
        Receive("<Cmd ref=\"hook\" foo=\"RunRequest\"/>", first.mSinkId);
        ASSERT_EQ(hook->mDefaultDestination, first.mSinkId);
        if (c.closeFirst) {
            hook->mOnRequest = [&] { mServer->DisconnectSink(0, first); };
        }
        Receive("<Cmd ref=\"hook\" foo=\"RunRequest\"/>", second.mSinkId);
        EXPECT_EQ(hook->mDefaultDestination, c.expectFirst ? first.mSinkId : second.mSinkId);
        mServer->RemoveObject(hook.get());
        if (!c.closeFirst) {
            mServer->DisconnectSink(0, first);
        }
        mServer->DisconnectSink(0, second);
    }
}

}  // namespace
