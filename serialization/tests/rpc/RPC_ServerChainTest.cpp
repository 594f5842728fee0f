#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reflection/AdressLabel.h"
#include "rpc/IExternizable.h"
#include "rpc/NameResolution.h"
#include "rpc/RPCServerBios.h"
#include "rpc/RPC_Server.h"
#include "support/ReflectedObjects.h"
#include "reflection/TypeRepository.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::AdressLabel;
using sl::IExternizable;
using sl::NameResolution;
using sl::RPCServerBios;
using sl::test::TestServer;

// Keeps the methods invoked on the objects it listens to.
class MethodLog : public hx::delegate::comfort::CallBack {
public:
    void Listen(IExternizable& object) { object.mLocalInvokeEvent.connect(this, &MethodLog::OnInvoked); }
    void Forget(IExternizable& object) { object.mLocalInvokeEvent.disconnect(this, &MethodLog::OnInvoked); }
    void OnInvoked(IExternizable*, std::string method) { mMethods.push_back(method); }
    std::vector<std::string> mMethods;
};

// Records the subscriptions name resolution hands to the subscription code.
struct ChainSubscriptions {
    static inline std::vector<std::string> sSubscribed;
    static void Subscribe(IExternizable& object, int32_t channel)
    {
        sSubscribed.push_back(object.mPath + " by " + std::to_string(channel));
    }
};

std::vector<std::string> RouteKeys(const NameResolution& names)
{
    std::vector<std::string> keys;
    for (const auto& [key, node] : names.mRoutes) {
        keys.push_back(key);
    }
    return keys;
}

// A session of servers in one process: root <- alpha <- beta, and a second
// node named alpha beside the first at the root.
class ServerChainTest : public ::testing::Test {
protected:
    ServerChainTest()
        : mRoot("root/", true),
          mAlpha("alpha/", false),
          mBeta("beta/", false),
          mOtherAlpha("alpha/", false),
          mSaved(NameResolution::SetSubscriptionHooks({&ChainSubscriptions::Subscribe, nullptr, nullptr}))
    {
        ChainSubscriptions::sSubscribed.clear();
        mRoot->Connect(*mAlpha.mServer, *mAlpha.mServer);
        mAlpha->Connect(*mBeta.mServer, *mBeta.mServer);
        mRoot->Connect(*mOtherAlpha.mServer, *mOtherAlpha.mServer);
    }
    ~ServerChainTest() override
    {
        mRoot->Disconnect(*mOtherAlpha.mServer, *mOtherAlpha.mServer);
        if (mRoot->IsConnected(mAlpha->mSinkId)) {
            mRoot->Disconnect(*mAlpha.mServer, *mAlpha.mServer);
        }
        mAlpha->Disconnect(*mBeta.mServer, *mBeta.mServer);
        NameResolution::SetSubscriptionHooks(mSaved);
    }

    NameResolution& Names(const TestServer& server) { return *server->GetNameResolution(); }

    TestServer mRoot;
    TestServer mAlpha;
    TestServer mBeta;
    TestServer mOtherAlpha;
    NameResolution::SubscriptionHooks mSaved;
};

TEST_F(ServerChainTest, NodesRegisterUnderUniqueNamesAndFindTheRoot)
{
    EXPECT_EQ(RouteKeys(Names(mRoot)), (std::vector<std::string>{"alpha/", "alpha_0/"}));
    EXPECT_EQ(Names(mRoot).mRoutes.at("alpha/")->mChannel, mAlpha->mSinkId);
    EXPECT_EQ(Names(mRoot).mRoutes.at("alpha_0/")->mChannel, mOtherAlpha->mSinkId);
    EXPECT_EQ(RouteKeys(Names(mAlpha)), (std::vector<std::string>{"beta/", "root/"}));
    EXPECT_EQ(RouteKeys(Names(mBeta)), (std::vector<std::string>{"alpha/"}));

    const struct {
        const TestServer& server;
        int32_t distance;
        const char* neighbour;
    } nodes[] = {{mRoot, 0, nullptr}, {mAlpha, 1, "root/"}, {mBeta, 2, "alpha/"}, {mOtherAlpha, 1, "root/"}};
    for (const auto& n : nodes) {
        const NameResolution& names = Names(n.server);
        SCOPED_TRACE(names.GetOwnNetworkAddress());
        EXPECT_EQ(names.mOwnNode->mDistanceToRootNode, n.distance);
        ASSERT_EQ(static_cast<bool>(names.mRootNode), n.neighbour != nullptr);
        if (n.neighbour) {
            EXPECT_EQ(names.mRootNode->mNetworkAddress, n.neighbour);
        }
    }
    EXPECT_EQ(mRoot->mFailedCalls + mAlpha->mFailedCalls + mBeta->mFailedCalls + mOtherAlpha->mFailedCalls, 0u);
}

TEST_F(ServerChainTest, BetaReachesTheRootThroughAlpha)
{
    EXPECT_EQ(Names(mBeta).ResolveChannel("root/x", true), mAlpha->mSinkId);
    EXPECT_EQ(Names(mBeta).ResolveChannel("root/x", false), AdressLabel::kNoChannel);
    EXPECT_EQ(Names(mBeta).ResolveChannel("beta/x", true), AdressLabel::kEveryChannelAtOnce);
    EXPECT_EQ(Names(mAlpha).ResolveChannel("root/x", true), mRoot->mSinkId);
    EXPECT_EQ(Names(mAlpha).ResolveChannel("beta/x", false), mBeta->mSinkId);
    EXPECT_EQ(Names(mRoot).ResolveChannel("beta/x", true), AdressLabel::kNoChannel);
}

TEST_F(ServerChainTest, SubscriptionsTravelTowardsTheHolderThroughRelays)
{
    Ptr<sl::test::GadgetServer> gadget(new sl::test::GadgetServer("gadget"));
    mRoot.Publish(gadget.get());
    mAlpha->GetTypeRepository()->AddType(sl::test::GadgetProxy::GetStaticTypeInfo());
    Ptr<sl::test::GadgetProxy> image(new sl::test::GadgetProxy());
    image->SetPathForTest("root/gadget");

    // The answer is the channel the request left on.
    EXPECT_EQ(Names(mBeta).Subscribe(image.get(), true), mAlpha->mSinkId);
    IExternizable* relay = mAlpha->GetIExternizableInstance("root/gadget");
    ASSERT_NE(relay, nullptr);
    EXPECT_TRUE(ChainSubscriptions::sSubscribed.empty());
    // Asked again, alpha's relay takes the subscriber; asked by the relay,
    // the root's object takes alpha.
    EXPECT_EQ(Names(mBeta).Subscribe(image.get(), true), mAlpha->mSinkId);
    EXPECT_EQ(Names(mAlpha).Subscribe(relay, true), mRoot->mSinkId);
    EXPECT_EQ(ChainSubscriptions::sSubscribed,
              (std::vector<std::string>{"root/gadget by " + std::to_string(mBeta->mSinkId),
                                        "gadget by " + std::to_string(mAlpha->mSinkId)}));
}

TEST_F(ServerChainTest, MissingDestinationsAndBuiltInQueriesAreAnswered)
{
    RPCServerBios& beta = *mBeta->GetBios();
    MethodLog answers;
    answers.Listen(beta);
    const uint32_t received = mBeta->mReceivedMessages;

    AdressLabel toAlpha(mAlpha->mSinkId);
    beta.RemoteInvoke(toAlpha, &RPCServerBios::RequestNamingPrefix);
    std::string name = "NameResolution";
    AdressLabel instance(mAlpha->mSinkId);
    beta.RemoteInvoke(instance, &RPCServerBios::RequestHasInstance, name);
    name = "Gadget";
    AdressLabel type(mAlpha->mSinkId);
    beta.RemoteInvoke(type, &RPCServerBios::RequestHasType, name);
    EXPECT_EQ(answers.mMethods,
              (std::vector<std::string>{"ResponseNamingPrefix", "ResponseHasInstance", "ResponseHasType"}));

    AdressLabel missing(mAlpha->mSinkId);
    missing.mObjectPath = "alpha/none";
    std::string path = "alpha/none";
    uint32_t none = 0;
    Names(mBeta).RemoteInvoke(missing, &NameResolution::SubscribeRequest, name, path, none, none);
    EXPECT_EQ(mAlpha->mFailedCalls, 1u);
    EXPECT_EQ(mBeta->mReceivedMessages, received + 4);
    EXPECT_EQ(mBeta->mFailedCalls, 0u);
    answers.Forget(beta);
}

TEST_F(ServerChainTest, APeerCannotPutItselfOnTheWayToTheRoot)
{
    // Beta answers a registration nobody asked of it, claiming the root.
    NameResolution::NodePtr claim(new NameResolution::NodeDescription());
    claim->mNetworkAddress = "root/";
    claim->mHostName = "root";
    claim->mDistanceToRootNode = 0;
    std::string address = "beta/";
    Names(mBeta).RemoteInvoke(AdressLabel(mAlpha->mSinkId), &NameResolution::OnRegistrationResponse, address, claim);
    EXPECT_EQ(Names(mAlpha).mRoutes.at("root/")->mChannel, mRoot->mSinkId);
    EXPECT_EQ(Names(mAlpha).mRootNode->mChannel, mRoot->mSinkId);

    // When the root goes, a node further out never takes its place.
    mRoot->Disconnect(*mAlpha.mServer, *mAlpha.mServer);
    EXPECT_FALSE(Names(mAlpha).mRootNode);
    EXPECT_EQ(Names(mAlpha).mOwnNode->mDistanceToRootNode, -1);
    EXPECT_EQ(RouteKeys(Names(mAlpha)), (std::vector<std::string>{"beta/"}));
    EXPECT_EQ(RouteKeys(Names(mRoot)), (std::vector<std::string>{"alpha_0/"}));
}

}  // namespace
