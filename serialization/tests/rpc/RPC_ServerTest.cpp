#include "rpc/RPC_Server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>
#include <string>

#include "rpc/IExternizable.h"
#include "LogCapture.h"
#include "support/TestSinks.h"
#include "replication/SerialScatterGather.h"
#include "presentation/IntrospectorServer.h"
#include "rpc/NameResolution.h"
#include "rpc/ObjectRepository.h"
#include "rpc/RPCServerBios.h"
#include "rpc/RPC_ServerContext.h"
#include "support/ReflectedObjects.h"
#include "reflection/SerializationContext.h"
#include "threading/ThreadInfo.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::IExternizable;
using sl::RPC_Server;

std::string ProcessHex()
{
    char text[32];
    std::snprintf(text, sizeof(text), "%llx",
                  static_cast<unsigned long long>(hx::threading::GetCurrentProcessID()));
    return text;
}

// A prefix no other test has used in this process, so its counter starts at 0.
std::string FreshPrefix()
{
    static int next = 0;
    return "fresh" + std::to_string(next++) + "x";
}

// Counts what the server tells the object.
class ServerWatcher : public IExternizable {
public:
    explicit ServerWatcher(const std::string& path) : IExternizable(hx::Empty{}) { SetPath(path); }
    void OnRPC_ServerAdded(Ptr<RPC_Server> server) override
    {
        ++mAdded;
        IExternizable::OnRPC_ServerAdded(std::move(server));
    }
    void OnRPC_ServerRemoving() override
    {
        ++mRemoved;
        IExternizable::OnRPC_ServerRemoving();
    }
    int mAdded = 0;
    int mRemoved = 0;
};

TEST(RPC_ServerTest, NewObjectNamesCountPerPrefixInHexadecimal)
{
    const std::string prefix = FreshPrefix();
    std::string names[11];
    for (std::string& name : names) {
        name = RPC_Server::GetNewObjName(prefix.c_str());
    }
    EXPECT_EQ(names[0], prefix + ProcessHex() + "_0");
    EXPECT_EQ(names[1], prefix + ProcessHex() + "_1");
    EXPECT_EQ(names[10], prefix + ProcessHex() + "_a");
    EXPECT_EQ(RPC_Server::GetNewObjName(FreshPrefix().c_str()).substr(0, 5), "fresh");
    EXPECT_TRUE(RPC_Server::GetNewObjName(FreshPrefix().c_str()).ends_with(ProcessHex() + "_0"));
}

TEST(RPC_ServerTest, ANewServerHoldsItsThreeBuiltInObjects)
{
    sl::test::TestServer server("alpha/", false);
    const sl::ObjectRepository* repository = server->GetObjectRepository();
    ASSERT_NE(repository, nullptr);
    EXPECT_EQ(repository->size(), 4u);
    for (const char* path : {"RpcServerBios", "NameResolution", "IntrospectorRMI"}) {
        SCOPED_TRACE(path);
        IExternizable* object = server->GetIExternizableInstance(path);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->mRpcServer.get(), server.mServer);
    }
    EXPECT_EQ(server->GetIExternizableInstance("RpcServerBios"), server->GetBios());
    EXPECT_EQ(server->GetNetworkAddress(), "alpha/");
    EXPECT_EQ(repository->GetXmlTypeOfObject("RpcServerBios"), "RPCServerBios");
    EXPECT_EQ(server->GetNameResolution()->mOwnNode->mDistanceToRootNode, -1);
    EXPECT_TRUE(server.Get()->Equals(*server.mServer));
}

TEST(RPC_ServerTest, DumpNamesTheServerAndItsChannels)
{
    sl::test::TestServer server("node/");
    std::ostringstream out;
    out << *server.mServer;
    const std::string head = "dump RPCServer, own id: " + std::to_string(server->mSinkId) +
                             ", on transport layer connected to: 0x0\n";
    EXPECT_EQ(out.str().substr(0, head.size()), head);
    EXPECT_NE(out.str().find("    NameResolution <--> sl::NameResolution"), std::string::npos);

    sl::test::RecordingSink sink;
    server->ConnectSink(0, sink);
    std::ostringstream connected;
    connected << *server.mServer;
    if (sink.mSinkId < 32) {
        std::ostringstream bit;
        bit << "connected to: 0x" << std::hex << (1u << sink.mSinkId) << "\n";
        EXPECT_NE(connected.str().find(bit.str()), std::string::npos);
    }
    server->DisconnectSink(0, sink);
}

TEST(RPC_ServerTest, ShutDownTellsEveryObjectOnceAndEmptiesTheRepository)
{
    Ptr<ServerWatcher> object(new ServerWatcher("dir/w"));
    RPC_Server* server = RPC_Server::Create("root", true, false);
    server->AssignObject(object.get());
    EXPECT_EQ(object->mAdded, 1);
    EXPECT_EQ(server->GetNameResolution()->mOwnNode->mDistanceToRootNode, 0);
    EXPECT_FALSE(server->IsSendingPing());

    Ptr<RPC_Server> holder(server);
    RPC_Server::Destroy(server);
    EXPECT_EQ(server, nullptr);
    EXPECT_EQ(object->mRemoved, 1);
    EXPECT_FALSE(object->mRpcServer);
    EXPECT_EQ(holder->GetObjectRepository(), nullptr);
    EXPECT_EQ(holder->GetIExternizableInstance("dir/w"), nullptr);
    holder->ShutDown();
    EXPECT_EQ(object->mRemoved, 1);

    RPC_Server* none = nullptr;
    RPC_Server::Destroy(none);
    EXPECT_EQ(none, nullptr);
}

TEST(RPC_ServerTest, ASecondObjectOnATakenPathIsNotTold)
{
    sl::test::TestServer server("node/");
    Ptr<ServerWatcher> first(new ServerWatcher("same"));
    Ptr<ServerWatcher> second(new ServerWatcher("same"));
    server->AssignObject(first.get());
    server->AssignObject(second.get());
    EXPECT_EQ(first->mAdded, 1);
    EXPECT_EQ(second->mAdded, 0);
    EXPECT_FALSE(server->RemoveObject(second.get()));
    EXPECT_TRUE(server->RemoveObject("same"));
    EXPECT_EQ(first->mRemoved, 1);
    EXPECT_FALSE(server->RemoveObject("same"));
}

TEST(RPC_ServerTest, DestroyedObjectsLeaveTheirServer)
{
    sl::test::TestServer server("node/");
    {
        Ptr<ServerWatcher> object(new ServerWatcher("gone"));
        server->AssignObject(object.get());
        EXPECT_EQ(server->GetIExternizableInstance("gone"), object.get());
    }
    EXPECT_EQ(server->GetIExternizableInstance("gone"), nullptr);
}

TEST(RPC_ServerTest, ObjectPathsResolveOnlyInsideTheCurrentServer)
{
    sl::test::TestServer server("node/");
    Ptr<ServerWatcher> target(new ServerWatcher("node/dir/x"));
    Ptr<ServerWatcher> reader(new ServerWatcher("node/dir/reader"));
    server.Publish(target.get());
    EXPECT_EQ(sl::GetObjectPtr("node/dir/x"), nullptr);

    sl::RPC_ServerContext context(server.Get(), false);
    EXPECT_EQ(sl::GetObjectPtr("node/dir/x"), target.get());
    sl::SerializationContext::GetSerializationContext()->PushCurrentObject(reader.get());
    EXPECT_EQ(sl::GetObjectPtr("x"), target.get());
    EXPECT_EQ(sl::GetObjectPtr("node/dir/x"), nullptr);
    sl::SerializationContext::GetSerializationContext()->mCurrentObjects.pop_back();
}

TEST(RPC_ServerTest, ServerContextsNestAndRestore)
{
    sl::test::TestServer outer("outer/");
    sl::test::TestServer inner("inner/");
    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    {
        sl::RPC_ServerContext first(outer.Get(), false);
        EXPECT_EQ(sl::SerializationContext::GetCurrentRPC_Server(), outer.Get());
        {
            sl::RPC_ServerContext second(inner.Get(), true);
            EXPECT_EQ(sl::SerializationContext::GetCurrentRPC_Server(), inner.Get());
            EXPECT_TRUE(context->mRpcServers.back().mFlag);
        }
        EXPECT_EQ(sl::SerializationContext::GetCurrentRPC_Server(), outer.Get());
        EXPECT_FALSE(context->mRpcServers.back().mFlag);
    }
    EXPECT_TRUE(context->mRpcServers.empty());
}

// Records the channels of the server's two signals, and whether a peer's
// wiring existed when the server announced it.
class ChannelListener : public hx::delegate::comfort::CallBack {
public:
    explicit ChannelListener(RPC_Server* server) : mServer(server)
    {
        server->GetAddedSinkConnectorEvent().connect(this, &ChannelListener::OnAdded);
        server->GetRemovedSinkConnectorEvent().connect(this, &ChannelListener::OnRemoved);
    }
    void OnAdded(int channel)
    {
        mAdded.push_back(channel);
        if (mOnAdded) {
            mOnAdded();
        }
    }
    void OnRemoved(int channel) { mRemoved.push_back(channel); }

    RPC_Server* mServer;
    std::function<void()> mOnAdded;
    std::vector<int> mAdded;
    std::vector<int> mRemoved;
};

void SendOnPortZero(RPC_Server& server)
{
    Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    server.GetWriteEvent(0)(package);
}

TEST(RPC_ServerTest, ConnectedSinksAreChannelsOfTheServer)
{
    sl::test::TestServer server("node/");
    ChannelListener listener(server.mServer);
    sl::test::RecordingSink first;
    sl::test::RecordingSink second;
    server->ConnectSink(0, first);
    EXPECT_EQ(server->GetConnectedClientsMask().width(), first.mSinkId + 16);
    server->ConnectSink(0, second);
    EXPECT_GE(server->GetConnectedClientsMask().width(), std::max(first.mSinkId, second.mSinkId) + 1);
    EXPECT_EQ(server->GetConnectedClientsMask().SumSetPositions(), 2);
    EXPECT_TRUE(server->IsConnected(first.mSinkId));
    EXPECT_TRUE(server->IsConnected(second.mSinkId));
    EXPECT_FALSE(server->IsConnected(-1));
    EXPECT_FALSE(server->IsConnected(server->GetConnectedClientsMask().width()));
    EXPECT_EQ(listener.mAdded, (std::vector<int>{first.mSinkId, second.mSinkId}));

    SendOnPortZero(*server.mServer);
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_EQ(second.Count(), 1u);

    server->DisconnectAll(0);
    EXPECT_EQ(listener.mRemoved.size(), 2u);
    EXPECT_EQ(server->GetConnectedClientsMask().SumSetPositions(), 0);
    EXPECT_TRUE(server->GetSinkConnectorList().empty());
    SendOnPortZero(*server.mServer);
    EXPECT_EQ(first.Count(), 1u);
}

TEST(RPC_ServerTest, SinksOnOtherPortsOrWithoutNoticeAreAttachedQuietly)
{
    sl::test::TestServer server("node/");
    ChannelListener listener(server.mServer);
    sl::test::RecordingSink quiet;
    sl::test::RecordingSink elsewhere;
    server->ConnectSink_wo_Notifying(0, quiet);
    server->ConnectSink(5, elsewhere);
    EXPECT_EQ(listener.mAdded, (std::vector<int>{elsewhere.mSinkId}));
    EXPECT_TRUE(server->IsConnected(quiet.mSinkId));
    EXPECT_TRUE(server->IsConnected(elsewhere.mSinkId));
    SendOnPortZero(*server.mServer);
    EXPECT_EQ(quiet.Count(), 1u);
    EXPECT_EQ(elsewhere.Count(), 0u);
    server->DisconnectSink(0, quiet);
    server->DisconnectSink(5, elsewhere);
}

TEST(RPC_ServerTest, DisconnectingAnUnknownSinkIsLoggedAndSilent)
{
    sl::test::TestServer server("node/");
    ChannelListener listener(server.mServer);
    sl::test::RecordingSink stranger;
    hx::test::LogCapture log;
    server->DisconnectSink(0, stranger);
    EXPECT_TRUE(listener.mRemoved.empty());
    ASSERT_EQ(log.count(), 1);
    EXPECT_NE(log.last().find("try to disconnect an not connected service: 0x0"), std::string::npos);
}

TEST(RPC_ServerTest, TwoServersConnectBothWaysBeforeEitherIsAnnounced)
{
    sl::test::TestServer a("a/");
    sl::test::TestServer b("b/");
    ChannelListener listenerA(a.mServer);
    ChannelListener listenerB(b.mServer);
    bool wiredWhenAnnounced = false;
    listenerA.mOnAdded = [&] { wiredWhenAnnounced = a->IsConnected(b->mSinkId) && b->IsConnected(a->mSinkId); };
    a->Connect(*b.mServer, *b.mServer);
    EXPECT_TRUE(wiredWhenAnnounced);
    EXPECT_EQ(listenerA.mAdded, (std::vector<int>{b->mSinkId}));
    EXPECT_EQ(listenerB.mAdded, (std::vector<int>{a->mSinkId}));

    a->Disconnect(*b.mServer, *b.mServer);
    EXPECT_FALSE(a->IsConnected(b->mSinkId));
    EXPECT_FALSE(b->IsConnected(a->mSinkId));
    EXPECT_EQ(listenerA.mRemoved, (std::vector<int>{b->mSinkId}));
    EXPECT_EQ(listenerB.mRemoved, (std::vector<int>{a->mSinkId}));
}

}  // namespace
