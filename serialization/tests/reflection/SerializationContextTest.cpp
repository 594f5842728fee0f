#include "reflection/SerializationContext.h"

#include <gtest/gtest.h>

#include "reflection/AdressLabel.h"
#include "rpc/IExternizableAndRpcServerContext.h"
#include "support/MessageTestSupport.h"
#include "reflection/OutgoingMessageContext.h"
#include "support/ReflectedObjects.h"
#include "reflection/XmlMessage.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::SerializationContext;
using sl::test::GadgetServer;

TEST(SerializationContextTest, ParentsAreFoundAmongTheTopTwoObjects)
{
    SerializationContext context;
    GadgetServer a, b, c;
    EXPECT_EQ(context.HasObjectInParentContextStack(&a), -1);
    context.PushCurrentObject(&a);
    context.PushCurrentObject(&b);
    EXPECT_EQ(context.HasObjectInParentContextStack(&b), 0);
    EXPECT_EQ(context.HasObjectInParentContextStack(&a), 1);
    EXPECT_EQ(context.HasObjectInParentContextStack(&c), -1);

    SerializationContext* mine = SerializationContext::GetSerializationContext();
    EXPECT_EQ(SerializationContext::GetCurrentParent(&a), nullptr);
    mine->PushCurrentObject(&a);
    EXPECT_EQ(SerializationContext::GetCurrentParent(&a), nullptr);
    EXPECT_EQ(SerializationContext::GetCurrentParent(&c), &a);
    mine->PushCurrentObject(&b);
    EXPECT_EQ(SerializationContext::GetCurrentParent(&b), &a);
    EXPECT_EQ(SerializationContext::GetCurrentParent(&c), &b);
    mine->mCurrentObjects.clear();
}

TEST(SerializationContextTest, OutgoingMessagesArePooledPerNestingLevel)
{
    SerializationContext context;
    sl::AdressLabel label;
    sl::XmlMessage* first = context.PushOutgoingMessage(&label);
    EXPECT_EQ(first->mOutgoingLabel, &label);
    first->WriteSignedInt(1);
    sl::XmlMessage* second = context.PushOutgoingMessage();
    EXPECT_NE(first, second);
    EXPECT_EQ(second->mOutgoingLabel, nullptr);
    context.PopOutgoingMessage();
    context.PopOutgoingMessage();
    sl::XmlMessage* again = context.PushOutgoingMessage();
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->mOutgoingLabel, nullptr);
    EXPECT_EQ(sl::test::PacketText(*again->GetBinaryPackage()), "<Msg/>\n");
    context.PopOutgoingMessage();
    EXPECT_EQ(context.mOutgoingMessages.size(), 2u);

    {
        sl::OutgoingMessageContext outgoing(&label);
        EXPECT_EQ(outgoing.mMessage->mOutgoingLabel, &label);
        EXPECT_EQ(SerializationContext::GetSerializationContext()->mOutgoingMessageDepth, 1);
    }
    EXPECT_EQ(SerializationContext::GetSerializationContext()->mOutgoingMessageDepth, 0);
}

TEST(SerializationContextTest, ScratchChannelSetsGrowInStepsOf64)
{
    SerializationContext none;
    hx::StatBitArray* empty = none.PushStatBitArray(0);
    EXPECT_EQ(empty->height(), 0);
    none.PopStatBitArray();

    SerializationContext context;
    hx::StatBitArray* narrow = context.PushStatBitArray(1);
    EXPECT_EQ(narrow->width(), 64);
    EXPECT_EQ(narrow->height(), 1);
    narrow->Set(5, 0);
    hx::StatBitArray* wide = context.PushStatBitArray(65);
    EXPECT_NE(narrow, wide);
    EXPECT_EQ(wide->width(), 128);
    context.PopStatBitArray();
    context.PopStatBitArray();
    hx::StatBitArray* reused = context.PushStatBitArray(1);
    EXPECT_EQ(reused, narrow);
    EXPECT_EQ(reused->width(), 128);
    EXPECT_EQ(reused->RowCounts()[0], 0);
    EXPECT_FALSE(reused->Test(5, 0));
    context.PopStatBitArray();
}

TEST(SerializationContextTest, ObjectAndServerScopesRestoreTheStacks)
{
    sl::test::TestServer outer("outer/");
    sl::test::TestServer inner("inner/");
    Ptr<GadgetServer> object(new GadgetServer("o"));
    object->mRpcServer = inner.Get();
    SerializationContext* context = SerializationContext::GetSerializationContext();
    EXPECT_FALSE(SerializationContext::GetCurrentRPC_Server());
    {
        sl::IExternizableAndRpcServerContext first(outer.Get(), nullptr, false);
        EXPECT_EQ(SerializationContext::GetCurrentRPC_Server(), outer.Get());
        {
            sl::IExternizableAndRpcServerContext second(object.get(), true);
            EXPECT_EQ(SerializationContext::GetCurrentRPC_Server(), inner.Get());
            EXPECT_TRUE(context->mRpcServers.back().mFlag);
            EXPECT_EQ(context->mCurrentObjects.back(), object.get());
        }
        EXPECT_EQ(SerializationContext::GetCurrentRPC_Server(), outer.Get());
        EXPECT_EQ(context->mCurrentObjects.size(), 1u);
    }
    EXPECT_TRUE(context->mRpcServers.empty());
    EXPECT_TRUE(context->mCurrentObjects.empty());
    EXPECT_EQ(SerializationContext::GetSender(), SerializationContext::kNoSender);
    context->mSenders.push_back(3);
    EXPECT_EQ(SerializationContext::GetSender(), 3);
    context->mSenders.pop_back();
}

}  // namespace
