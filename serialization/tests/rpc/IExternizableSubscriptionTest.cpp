#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reflection/AdressLabel.h"
#include "ErrorID.h"
#include "rpc/IExternizable.h"
#include "support/MessageTestSupport.h"
#include "reflection/SerializationContext.h"
#include "reflection/MethodInfo.h"
#include "support/ReflectedObjects.h"
#include "support/SubscribedObjects.h"
#include "support/TestSinks.h"
#include "reflection/TypeInfo.h"
#include "mem/BitArray.h"

namespace {

using hx::smart_ptr::Ptr;
using sl::AdressLabel;
using sl::IExternizable;
using sl::MethodInfo;
using sl::test::CounterServer;

std::vector<int> ChannelsOf(const hx::StatBitArray& peers)
{
    std::vector<int> channels;
    for (int channel = 0; peers.height() > 0 && channel < peers.width(); ++channel) {
        if (peers.Test(channel, 0)) {
            channels.push_back(channel);
        }
    }
    return channels;
}

TEST(IExternizableSubscriptionTest, TheBaseDescribesItsOwnVocabulary)
{
    const sl::TypeInfo* type = IExternizable::GetStaticTypeInfo();
    std::vector<std::pair<std::string, int32_t>> methods;
    for (const MethodInfo* method : type->mMethodList) {
        methods.emplace_back(method->mName, method->mAttributes);
    }
    EXPECT_EQ(methods, (std::vector<std::pair<std::string, int32_t>>{{"Copy", 4},
                                                                       {"SubscribeRequest", 2},
                                                                       {"OnSubscribeResponse", 4},
                                                                       {"UnsubscribeRequest", 2},
                                                                       {"OnUnsubscribeEvent", 1}}));
    ASSERT_EQ(type->mPropertyList.size(), 1u);
    EXPECT_EQ(type->mPropertyList[0]->mName, "mInstanceName");
    EXPECT_EQ(type->mCustomTraits.at(IExternizable::C_BEHAVIOUR_TRAIT), static_cast<uint32_t>(sl::IS_SYSTEM));
    ASSERT_NE(type->mClassVersion, nullptr);
    // A derived class finds the base's methods by the base's pointers.
    CounterServer counter("c");
    AdressLabel label;
    EXPECT_NE(label.AddMethod(&IExternizable::Copy, &counter), nullptr);
    EXPECT_EQ(label.mMethodName, "Copy");
}

TEST(IExternizableSubscriptionTest, MasksGrowInStepsOf64AndNeverShrink)
{
    struct Case {
        int asked;
        int width;
    };
    CounterServer counter("c");
    for (const Case& c : std::vector<Case>{{1, 64}, {64, 64}, {65, 128}, {3, 128}, {129, 192}}) {
        counter.AdjustMinimumBitMaskSize(c.asked);
        EXPECT_EQ(counter.mMinimumBitMaskSize, c.width) << c.asked;
        for (const hx::StatBitArray* peers : {&counter.mSubscribers, &counter.mWeakSubscribers,
                                              &counter.mConfirmedSubscribers, &counter.mRequestingSubscribers}) {
            EXPECT_EQ(peers->width(), c.width);
            EXPECT_EQ(peers->height(), 1);
        }
    }
}

TEST(IExternizableSubscriptionTest, ChildrenTakeTheParentsStateAndItsPeersAsWeakPeers)
{
    struct Case {
        int32_t parentState;
        int32_t childState;
    };
    for (const Case& c : std::vector<Case>{{1, 1}, {10, 2}, {12, 2}, {4, 2}, {2, 2}}) {
        CounterServer parent("p/");
        parent.SetSubscribtionState(c.parentState, 3, false, hx::sl_ConnectionClosed);
        parent.OnEventSubscribedByPeer(5, false);
        parent.OnEventWeakSubscribedByPeer(7, false);
        CounterServer child("p/c");
        CounterServer grandChild("p/c/g");
        child.RegisterChild(&grandChild);
        parent.RegisterChild(&child);
        EXPECT_EQ(child.mSubscribtionState, c.childState) << c.parentState;
        EXPECT_EQ(grandChild.mSubscribtionState, c.childState & ~IExternizable::STATE_OWN);
        EXPECT_EQ(child.mBoundChannel, 3);
        EXPECT_EQ(child.mStateError, hx::sl_ConnectionClosed);
        EXPECT_EQ(ChannelsOf(child.mWeakSubscribers), (std::vector<int>{5, 7}));
        EXPECT_EQ(ChannelsOf(grandChild.mWeakSubscribers), (std::vector<int>{5, 7}));
        EXPECT_EQ(child.GetNumberSubscribers(), 0);
        child.DeregisterChild(&grandChild);
        grandChild.RemoveParent(&child);
        parent.DeregisterChild(&child);
        child.RemoveParent(&parent);
    }
}

TEST(IExternizableSubscriptionTest, StatesReachTheChildrenWithoutTheOwnFlag)
{
    CounterServer parent("p/");
    CounterServer child("p/c");
    parent.RegisterChild(&child);
    parent.SetSubscribtionState(12, 4, true, hx::NoError);
    EXPECT_EQ(child.mSubscribtionState, 4);
    EXPECT_EQ(child.mBoundChannel, 4);
    // Weak peers reach the children, full subscriptions do not.
    parent.OnEventWeakSubscribedByPeer(9, false);
    parent.OnEventSubscribedByPeer(8, false);
    EXPECT_EQ(ChannelsOf(child.mWeakSubscribers), (std::vector<int>{9}));
    EXPECT_EQ(child.GetNumberSubscribers(), 0);
    parent.DeregisterChild(&child);
    child.RemoveParent(&parent);
}

TEST(IExternizableSubscriptionTest, AChannelThatGoesLeavesNoPeerEntryInTheChildren)
{
    // The children got the parent's weak peers; the channel's number may
    // later name another peer, which would take their events.
    for (const bool full : {false, true}) {
        CounterServer parent("p/");
        CounterServer child("p/c");
        parent.RegisterChild(&child);
        parent.OnEventWeakSubscribedByPeer(7, true);
        if (full) {
            parent.OnEventSubscribedByPeer(7, true);
        }
        ASSERT_EQ(child.GetNumberWeakSubscribers(), 1) << full;
        parent.OnShutDownChannels(7, hx::sl_ConnectionClosed, false, true);
        EXPECT_EQ(parent.GetNumberWeakSubscribers() + parent.GetNumberSubscribers(), 0) << full;
        EXPECT_EQ(child.GetNumberWeakSubscribers(), 0) << full;
        parent.DeregisterChild(&child);
        child.RemoveParent(&parent);
    }
}

// The object: own subscription pending on channel 2, weak peers 1 and 3.
TEST(IExternizableSubscriptionTest, SynchronisationMarksWhoHoldsTheStateByKindAndDirection)
{
    struct Case {
        const char* what;
        int32_t kind;
        bool received;
        int32_t destination;
        std::vector<int> mask;
        std::vector<int> subscribers;
        int32_t state;
    };
    const std::vector<Case> cases = {
        {"event sent to a weak peer", MethodInfo::IS_EVENT, false, 1, {}, {1}, 10},
        {"response sent to a mask", MethodInfo::IS_RESPONSE, false, AdressLabel::kNoChannel, {1, 3}, {1, 3}, 10},
        {"request received from a weak peer", MethodInfo::IS_REQUEST, true, 3, {}, {3}, 10},
        {"request sent to the bound channel", MethodInfo::IS_REQUEST, false, 2, {}, {}, 12},
        {"event received from the bound channel", MethodInfo::IS_EVENT, true, 2, {}, {}, 12},
        {"event received from another channel", MethodInfo::IS_EVENT, true, 1, {}, {}, 10},
        {"request received from a stranger", MethodInfo::IS_REQUEST, true, 5, {}, {}, 10},
        {"other call sent", MethodInfo::IS_OTHER, false, 1, {}, {}, 10},
    };
    for (const Case& c : cases) {
        CounterServer counter("c");
        counter.SetSubscribtionState(10, 2, false, hx::NoError);
        counter.OnEventWeakSubscribedByPeer(1, false);
        counter.OnEventWeakSubscribedByPeer(3, false);
        hx::StatBitArray mask = sl::test::Channels({});
        for (int channel : c.mask) {
            mask.Set(channel, 0);
        }
        AdressLabel label(c.destination);
        if (!c.mask.empty()) {
            label.mDestinationMask = &mask;
        }
        label.mMethodKind = c.kind;
        counter.SetAsSynchronized(&label, c.received);
        EXPECT_EQ(ChannelsOf(counter.mSubscribers), c.subscribers) << c.what;
        EXPECT_EQ(counter.mSubscribtionState, c.state) << c.what;
        EXPECT_EQ(counter.mBoundChannel, 2) << c.what;
    }
    CounterServer counter("c");
    counter.SetAsSynchronized(nullptr, true);
    EXPECT_EQ(counter.mMinimumBitMaskSize, 0);
}

TEST(IExternizableSubscriptionTest, QueriesNameTheChannelsThatHoldTheObject)
{
    CounterServer counter("c");
    counter.OnEventSubscribedByPeer(1, false);
    counter.OnEventWeakSubscribedByPeer(6, false);
    const hx::StatBitArray both = sl::test::Channels({1, 6});
    AdressLabel toOne(1);
    AdressLabel toSix(6);
    AdressLabel toBoth(&both);
    EXPECT_TRUE(counter.IsSubscribedBy(&toOne));
    EXPECT_FALSE(counter.IsSubscribedBy(&toSix));
    EXPECT_FALSE(counter.IsSubscribedBy(&toBoth));
    EXPECT_TRUE(counter.IsWeakSubscribedBy(&toSix));
    EXPECT_TRUE(counter.IsAtLeastWeakSubscribedBy(&toOne));
    EXPECT_TRUE(counter.IsAtLeastWeakSubscribedBy(&toSix));
    EXPECT_FALSE(counter.IsSynchronizedWith(nullptr));

    // The bound channel holds the object only while the image is subscribed.
    AdressLabel toBound(4);
    counter.SetSubscribtionState(10, 4, false, hx::NoError);
    EXPECT_FALSE(counter.IsSynchronizedWith(&toBound));
    counter.SetSubscribtionState(12, 4, false, hx::NoError);
    EXPECT_TRUE(counter.IsSynchronizedWith(&toBound));
    EXPECT_EQ(counter.GetNumberClientSubscribers(), 0);

    std::vector<int> walked;
    for (auto it = counter.GetFirstSubscriber(); !it.AtEnd(); ++it) {
        walked.push_back(it.x);
    }
    EXPECT_EQ(walked, (std::vector<int>{1}));
    EXPECT_TRUE(counter.GetLastSubscriber().AtEnd());
    EXPECT_EQ(counter.mSubscribers.GetClientMask(), 0x2u);
}

TEST(IExternizableSubscriptionTest, ShuttingDownAChannelThatIsNoSubscriberStillRunsTheHook)
{
    CounterServer counter("c");
    counter.mDefaultDestination = 5;
    counter.OnShutDownChannels(5, hx::sl_ConnectionClosed, false, true);
    EXPECT_EQ(counter.mDefaultDestination, AdressLabel::kNoChannel);
    EXPECT_EQ(counter.mShutDowns, (std::vector<std::pair<int, hx::ErrorID>>{{5, hx::sl_ConnectionClosed}}));
    EXPECT_EQ(counter.mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    EXPECT_EQ(counter.mStateError, hx::NoError);
}

TEST(IExternizableSubscriptionTest, ChannelEventRequestsWaitForAServerAndConnectOnce)
{
    sl::test::TestServer server("node/");
    Ptr<CounterServer> counter(new CounterServer("c"));
    counter->SubscribeChannelEvents(true);
    counter->SubscribeChannelEvents(true);
    EXPECT_EQ(counter->mChannelEventSubscriptions, 0x20000u);
    EXPECT_EQ(counter->Unsubscribe(hx::NoError), hx::sl_ServerNotFound);
    EXPECT_EQ(counter->SetTimerEvent(100, 1), hx::sl_ServerNotFound);

    server.Publish(counter.get());
    EXPECT_EQ(counter->mChannelEventSubscriptions, 0x20001u);
    counter->SubscribeChannelEvents(true);
    EXPECT_EQ(counter->mChannelEventSubscriptions, 0x20001u);

    // A channel that goes is shut down for the object.
    sl::test::RecordingSink peer;
    server->ConnectSink(0, peer);
    counter->OnEventSubscribedByPeer(peer.mSinkId, false);
    server->DisconnectSink(0, peer);
    EXPECT_EQ(counter->GetNumberSubscribers(), 0);

    server->RemoveObject(counter.get());
    EXPECT_EQ(counter->mChannelEventSubscriptions, 0x10000u);
    EXPECT_FALSE(counter->mRpcServer);
}

TEST(IExternizableSubscriptionTest, AllInvokeRunsTheMethodHereAlsoWithoutAServer)
{
    CounterServer counter("c");
    std::vector<std::string> invoked;
    struct Receiver : hx::delegate::comfort::CallBack {
        void Invoked(IExternizable*, std::string method) { mMethods->push_back(method); }
        std::vector<std::string>* mMethods;
    } receiver;
    receiver.mMethods = &invoked;
    counter.mLocalInvokeEvent.connect(&receiver, &Receiver::Invoked);
    counter.AllInvoke(&CounterServer::OnCountEvent, 9);
    EXPECT_EQ(counter.mCount, 9);
    EXPECT_EQ(invoked, (std::vector<std::string>{"OnCountEvent"}));
    counter.mLocalInvokeEvent.disconnect(&receiver);
}

TEST(IExternizableSubscriptionTest, NoObjectBecomesItsOwnContainerOrAncestor)
{
    CounterServer a("a");
    CounterServer b("b");
    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    context->PushCurrentObject(&b);
    context->PushCurrentObject(&a);
    context->PushCurrentObject(&a);
    EXPECT_EQ(sl::SerializationContext::GetCurrentParent(&a), &b);
    context->mCurrentObjects.pop_back();
    context->mCurrentObjects.pop_back();
    EXPECT_EQ(sl::SerializationContext::GetCurrentParent(&b), nullptr);
    context->mCurrentObjects.pop_back();

    EXPECT_FALSE(a.RegisterChild(&a));
    b.mParent = &a;
    ASSERT_TRUE(a.RegisterChild(&b));
    EXPECT_FALSE(b.RegisterChild(&a));
    EXPECT_TRUE(b.mChildren.empty());
    a.DeregisterChild(&b);
    b.mParent = nullptr;
}

TEST(IExternizableSubscriptionTest, AnImageRenamedByItsCopyDoesNotAdoptItself)
{
    sl::test::TestServer server("node/");
    Ptr<sl::test::CounterProxy> image(new sl::test::CounterProxy("peer/c"));
    server.Publish(image.get());
    image->SetSubscribtionState(10, 1, true, hx::NoError);
    auto package = sl::test::PacketFromText(
        "<Msg><Cmd ref=\"peer/c\" foo=\"Copy\"><Val type=\"Counter\" isComplex=\"true\">"
        "<Val type=\"xs:string\" val=\"d\"/><Val val=\"4\"/></Val></Cmd></Msg>");
    package->mSenderId = 1;
    server->WriteEvent(package);
    EXPECT_EQ(image->mCount, 4);
    EXPECT_EQ(image->mParent, nullptr);
    EXPECT_TRUE(image->mChildren.empty());
    EXPECT_EQ(image->mInstanceName, "d");
    EXPECT_EQ(image->mSubscribtionState, 12);
}

TEST(IExternizableSubscriptionTest, ALocalSubscriptionRequestWithoutPeerIsRefused)
{
    CounterServer counter("c");
    counter.SubscribeRequestByPeer(AdressLabel::kNoChannel);
    counter.UnsubscribeRequestByPeer(hx::NoError, AdressLabel::kEveryChannelAtOnce);
    EXPECT_EQ(counter.GetNumberWeakSubscribers(), 0);
    EXPECT_EQ(counter.mMinimumBitMaskSize, 0);
    EXPECT_TRUE(counter.mShutDowns.empty());
}

}  // namespace
