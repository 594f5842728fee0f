#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdressLabel.h"
#include "IExternizable.h"
#include "LogCapture.h"
#include "MessageTestSupport.h"
#include "RPC_Server.h"
#include "ReflectedObjects.h"
#include "SerialScatterGather.h"
#include "TestSinks.h"
#include "TypeRepository.h"
#include "XmlMessage.h"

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

}  // namespace
