#include "RPC_Server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "IExternizable.h"
#include "IntrospectorServer.h"
#include "NameResolution.h"
#include "ObjectRepository.h"
#include "RPCServerBios.h"
#include "RPC_ServerContext.h"
#include "ReflectedObjects.h"
#include "SerializationContext.h"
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
    sl::test::TestServer server("alpha/");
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

TEST(RPC_ServerTest, ShutDownTellsEveryObjectOnceAndEmptiesTheRepository)
{
    Ptr<ServerWatcher> object(new ServerWatcher("dir/w"));
    RPC_Server* server = RPC_Server::Create("root", true, false);
    server->AssignObject(object.get());
    EXPECT_EQ(object->mAdded, 1);
    EXPECT_EQ(server->GetNameResolution()->mOwnNode->mDistanceToRootNode, 0);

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

}  // namespace
