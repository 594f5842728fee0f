#include <gtest/gtest.h>

#include <string>

#include "reflection/AdressLabel.h"
#include "reflection/MethodInfo.h"
#include "reflection/TypeInfo.h"
#include "support/ReflectedObjects.h"
#include "rpc/ExternizableMapPropertyStore.h"
#include "rpc/IExternizable.h"
#include "rpc/PeerRights.h"

namespace {

using sl::AdressLabel;
using sl::IExternizable;
using sl::PeerRights;
using sl::test::GadgetServer;

// The rule, row by row: what each kind of call may reach.
TEST(PeerRightsTest, TheTableHoldsTheRule)
{
    using P = PeerRights;
    struct Row {
        P::Call call;
        const char* name;
        // original, original that asked, image of the channel, image that
        // asked, image of another, made by another, callable class, system class
        bool allowed[P::kTargetCount];
    };
    const Row rows[] = {
        {P::kRequest, "request", {true, true, true, true, true, false, false, false}},
        {P::kResponse, "response", {false, true, true, true, false, false, false, false}},
        {P::kEvent, "event", {false, false, true, false, false, false, false, false}},
        {P::kStateCopy, "state copy", {false, false, true, false, false, false, false, false}},
        {P::kPropertyWrite, "property write", {true, true, false, false, false, false, false, false}},
        {P::kStaticCall, "static call", {false, false, false, false, false, false, true, false}},
    };
    ASSERT_EQ(std::size(rows), static_cast<size_t>(P::kCallCount));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int target = 0; target < P::kTargetCount; ++target) {
            EXPECT_EQ(P::Allows(row.call, static_cast<P::Target>(target)), row.allowed[target]) << target;
        }
    }
    // Only requests and plain calls need no look at the object.
    EXPECT_TRUE(P::AllowsEveryObject(P::kRequest));
    for (P::Call call : {P::kResponse, P::kEvent, P::kStateCopy, P::kPropertyWrite, P::kStaticCall}) {
        EXPECT_FALSE(P::AllowsEveryObject(call)) << call;
    }
}

TEST(PeerRightsTest, ACallIsClassifiedByItsKindAndWhatItDoes)
{
    const sl::TypeInfo* gadget = GadgetServer::GetStaticTypeInfo();
    const sl::TypeInfo* base = IExternizable::GetStaticTypeInfo();
    const sl::TypeInfo* store = sl::ExternizableMapPropertyStore::GetStaticTypeInfo();
    const struct {
        const sl::TypeInfo* type;
        const char* method;
        PeerRights::Call call;
    } cases[] = {
        {gadget, "Ping", PeerRights::kRequest},
        {gadget, "ResetRequest", PeerRights::kRequest},
        {gadget, "OnResetResponse", PeerRights::kResponse},
        {gadget, "OnChangedEvent", PeerRights::kEvent},
        {base, "Copy", PeerRights::kStateCopy},
        {base, "OnSubscribeResponse", PeerRights::kResponse},
        {base, "OnUnsubscribeEvent", PeerRights::kEvent},
        {store, "SetStringProperty", PeerRights::kPropertyWrite},
        {store, "SetIntProperty", PeerRights::kPropertyWrite},
        {store, "OnSetIntProperty", PeerRights::kEvent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const sl::MethodInfo* method = c.type->GetMethod(c.method);
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(PeerRights::CallOf(*method), c.call);
    }
}

TEST(PeerRightsTest, AnObjectIsTargetedAsWhatItIsToTheChannel)
{
    sl::test::TestServer server("node/");
    GadgetServer gadget("g");
    server.Publish(&gadget);
    EXPECT_EQ(PeerRights::TargetOf(gadget, 7), PeerRights::kOriginal);
    gadget.RemoteInvoke(AdressLabel(7), &GadgetServer::ResetRequest);
    EXPECT_EQ(PeerRights::TargetOf(gadget, 7), PeerRights::kOriginalThatAsked);
    EXPECT_EQ(PeerRights::TargetOf(gadget, 8), PeerRights::kOriginal);
    gadget.SetSubscribtionState(IExternizable::STATE_OWN | IExternizable::STATE_PENDING, 9, false, hx::NoError);
    EXPECT_EQ(PeerRights::TargetOf(gadget, 9), PeerRights::kImageOfChannel);
    EXPECT_EQ(PeerRights::TargetOf(gadget, 7), PeerRights::kImageThatAsked);
    EXPECT_EQ(PeerRights::TargetOf(gadget, 8), PeerRights::kImageOfOther);
    // A closed channel forgets what was asked on it.
    gadget.OnShutDownChannels(7, hx::sl_ConnectionClosed, false, false);
    EXPECT_EQ(PeerRights::TargetOf(gadget, 7), PeerRights::kImageOfOther);
    server->RemoveObject(&gadget);

    // A value a peer's message made is that peer's alone.
    GadgetServer value("v");
    value.mMadeByChannel = 7;
    EXPECT_EQ(PeerRights::TargetOf(value, 7), PeerRights::kOriginal);
    EXPECT_EQ(PeerRights::TargetOf(value, 8), PeerRights::kMadeByOther);
    sl::test::AddSubscriber(value, 8);
    EXPECT_FALSE(PeerRights::MayName(value, 8));
}

TEST(PeerRightsTest, StaticFunctionsAreCallableOnlyInTheRemoteRoles)
{
    EXPECT_EQ(PeerRights::TargetOf(*GadgetServer::GetStaticTypeInfo()), PeerRights::kCallableClass);
    EXPECT_EQ(PeerRights::TargetOf(*IExternizable::GetStaticTypeInfo()), PeerRights::kSystemClass);
}

TEST(PeerRightsTest, APeerNamesOnlyObjectsItHolds)
{
    GadgetServer gadget("g");
    EXPECT_FALSE(PeerRights::MayName(gadget, 4));
    EXPECT_FALSE(PeerRights::MayName(gadget, -2));
    sl::test::AddSubscriber(gadget, 4);
    EXPECT_TRUE(PeerRights::MayName(gadget, 4));
    gadget.SetSubscribtionState(IExternizable::STATE_OWN | IExternizable::STATE_SUBSCRIBED, 9, false, hx::NoError);
    EXPECT_TRUE(PeerRights::MayName(gadget, 9));
    EXPECT_FALSE(PeerRights::MayName(gadget, 5));
}

}  // namespace
