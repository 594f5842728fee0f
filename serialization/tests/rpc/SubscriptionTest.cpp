#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reflection/AdressLabel.h"
#include "ErrorID.h"
#include "rpc/ExternizableMapPropertyStore.h"
#include "support/HandTicks.h"
#include "rpc/IExternizable.h"
#include "LogCapture.h"
#include "support/MessageTestSupport.h"
#include "rpc/NameResolution.h"
#include "rpc/RPC_Server.h"
#include "support/ReflectedObjects.h"
#include "support/TestSinks.h"
#include "reflection/TypeInfo.h"
#include "support/ServerPeers.h"
#include "support/SubscribedObjects.h"
#include "time/LayerTimer.h"

namespace {

using hx::LayerTimer;
using hx::smart_ptr::Ptr;
using sl::AdressLabel;
using sl::IExternizable;
using sl::test::CounterProxy;
using sl::test::CounterServer;
using sl::test::TestServer;

// The method names of the calls a sink received, in order.
std::vector<std::string> MethodsReceived(const sl::test::RecordingSink& sink)
{
    std::vector<std::string> methods;
    for (const auto& package : sink.Packages()) {
        const std::string text = sl::test::PacketText(*package);
        for (size_t at = text.find(" foo=\""); at != std::string::npos; at = text.find(" foo=\"", at + 1)) {
            const size_t start = at + 6;
            methods.push_back(text.substr(start, text.find('"', start) - start));
        }
    }
    return methods;
}

// Two RPC servers of one process joined by connectors, on a layer timer
// stepped by hand: "alpha" holds the images, "beta" the originals.
class SubscriptionTest : public sl::test::FreshSinkIds {
protected:
    SubscriptionTest()
    {
        mAlpha = std::make_unique<TestServer>("alpha/");
        mBeta = std::make_unique<TestServer>("beta/");
        (*mAlpha)->Connect(*mBeta->mServer, *mBeta->mServer);
        mOrigin = new CounterServer("counter");
        mOrigin->mCount = 7;
        mBeta->Publish(mOrigin.get());
        mImage = new CounterProxy("beta/counter");
        mAlpha->Publish(mImage.get());
    }
    ~SubscriptionTest() override
    {
        mImage = nullptr;
        mOrigin = nullptr;
        mAlpha.reset();
        mBeta.reset();
        LayerTimer::ReleaseSingleton();
    }
    void Step(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            mTicks.mNow += 16'000;
            mTimer.Tick();
        }
    }
    // The peer's one answer is the image's refusal, and the image waits
    // for it no more.
    void ExpectRefusedWith(const sl::test::RecordingSink& peer, hx::ErrorID error) const
    {
        const std::vector<sl::test::SentCall> calls = sl::test::CallsTo(peer);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].mMethod, "OnSubscribeResponse");
        EXPECT_EQ(calls[0].mValues, (std::vector<std::string>{std::to_string(static_cast<int32_t>(error))}));
        EXPECT_EQ(mImage->GetNumberWeakSubscribers(), 0);
        EXPECT_EQ(mImage->mRequestingSubscribers.SumSetPositions(), 0);
    }
    // Alpha's channel to beta, and beta's to alpha.
    int BetaChannel() const { return (*mBeta)->mSinkId; }
    int AlphaChannel() const { return (*mAlpha)->mSinkId; }

    sl::test::HandTicks mTicks;
    LayerTimer mTimer{16, mTicks};
    std::unique_ptr<TestServer> mAlpha;
    std::unique_ptr<TestServer> mBeta;
    Ptr<CounterServer> mOrigin;
    Ptr<CounterProxy> mImage;
};

TEST_F(SubscriptionTest, AnImageReceivesStateAndEventsAndLosesTheSubscriptionWithTheChannel)
{
    ASSERT_EQ(mImage->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    EXPECT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);

    // The state arrived with "Copy" and confirmed the subscription.
    EXPECT_EQ(mImage->mSubscribtionState, 12);
    EXPECT_EQ(mImage->mBoundChannel, BetaChannel());
    EXPECT_EQ(mImage->mCount, 7);
    EXPECT_EQ(mImage->mCopies, 1);
    EXPECT_EQ(mOrigin->GetNumberSubscribers(), 1);
    EXPECT_EQ(mOrigin->GetNumberWeakSubscribers(), 0);
    EXPECT_TRUE(mOrigin->mRequestingSubscribers.Test(AlphaChannel(), 0));

    mOrigin->AllInvoke(&CounterServer::OnCountEvent, 42);
    EXPECT_EQ(mOrigin->mCount, 42);
    EXPECT_EQ(mImage->mCount, 42);

    (*mAlpha)->Disconnect(*mBeta->mServer, *mBeta->mServer);
    EXPECT_EQ(mImage->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    EXPECT_EQ(mImage->mBoundChannel, AdressLabel::kNoChannel);
    EXPECT_EQ(mImage->mStateError, hx::sl_ConnectionClosed);
    EXPECT_EQ(mOrigin->GetNumberSubscribers(), 0);
    EXPECT_EQ(mOrigin->mRequestingSubscribers.SumSetPositions(), 0);
    ASSERT_FALSE(mImage->mShutDowns.empty());
    EXPECT_EQ(mImage->mShutDowns.back(), std::make_pair(BetaChannel(), hx::sl_ConnectionClosed));
}

TEST_F(SubscriptionTest, APeerThatAsksAgainGetsTheStateAgainAndStaysOneSubscriber)
{
    ASSERT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    mOrigin->mCount = 9;
    AdressLabel again(BetaChannel());
    again.mObjectPath = "counter";
    mImage->RemoteInvoke(again, &IExternizable::SubscribeRequest);
    EXPECT_EQ(mImage->mCount, 9);
    EXPECT_EQ(mImage->mCopies, 2);
    EXPECT_EQ(mOrigin->GetNumberSubscribers(), 1);
    EXPECT_EQ(mOrigin->GetNumberWeakSubscribers(), 0);
    EXPECT_EQ(mImage->mSubscribtionState, 12);
}

TEST_F(SubscriptionTest, PrivateTimersFireAtTheirTimesOnTheStepsOfTheServerTimer)
{
    // The server ticks every third step (48 ms); an entry is due its delay
    // after the last tick and fires at the first tick at or after that.
    Step(3);
    ASSERT_EQ(mOrigin->SetTimerEvent(100, 3), hx::NoError);
    std::vector<int> firedAtStep;
    for (int step = 1; step <= 60; ++step) {
        Step(1);
        if (mOrigin->mTimerCounts.size() > firedAtStep.size()) {
            firedAtStep.push_back(step);
        }
    }
    EXPECT_EQ(mOrigin->mTimerCounts, (std::vector<uint32_t>{2, 1, 0}));
    ASSERT_EQ(firedAtStep.size(), 3u);
    EXPECT_GE(firedAtStep[0] * 16, 100);
    EXPECT_LE(firedAtStep[0] * 16, 100 + 48);
    // Re-armed at a tick: 100 ms after it, that is the third tick on.
    EXPECT_EQ(firedAtStep[1] - firedAtStep[0], 9);
    EXPECT_EQ(firedAtStep[2] - firedAtStep[1], 9);
    EXPECT_EQ(mOrigin->mTimerKey, 0u);
}

TEST_F(SubscriptionTest, AnObjectLeavingItsServerLeavesNoTimerEntryBehind)
{
    Step(3);
    Ptr<CounterServer> leaving(new CounterServer("leaving"));
    mBeta->Publish(leaving.get());
    ASSERT_EQ(leaving->SetTimerEvent(20, 5), hx::NoError);
    EXPECT_TRUE((*mBeta)->RemoveObject(leaving.get()));
    EXPECT_EQ(leaving->mTimerKey, 0u);
    leaving = nullptr;
    // An entry left behind would fire on the destroyed object.
    Step(30);
}

TEST_F(SubscriptionTest, StatesRunFromNotSubscribedThroughPendingToSubscribed)
{
    // A channel on which nobody answers leaves the subscription pending.
    sl::test::RecordingSink silent;
    (*mAlpha)->ConnectSink(0, silent);
    EXPECT_EQ(mImage->Subscribe(silent.mSinkId, false), hx::NoError);
    EXPECT_EQ(mImage->mSubscribtionState, 10);
    EXPECT_EQ(mImage->mBoundChannel, silent.mSinkId);
    EXPECT_EQ(MethodsReceived(silent), (std::vector<std::string>{"SubscribeRequest"}));
    EXPECT_EQ(mImage->Subscribe(BetaChannel(), false), hx::sl_WrongState);
    EXPECT_EQ(mImage->mBoundChannel, silent.mSinkId);

    // Ending it tells the bound channel and stamps the error.
    EXPECT_EQ(mImage->Unsubscribe(hx::sl_DisconnectByOtherUsersRequest), hx::NoError);
    EXPECT_EQ(MethodsReceived(silent), (std::vector<std::string>{"SubscribeRequest", "UnsubscribeRequest"}));
    EXPECT_EQ(mImage->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    EXPECT_EQ(mImage->mStateError, hx::sl_DisconnectByOtherUsersRequest);
    EXPECT_EQ(mImage->Unsubscribe(hx::NoError), hx::sl_WrongState);

    // The original answers: 1 -> 12 on the same object.
    EXPECT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    EXPECT_EQ(mImage->mSubscribtionState, 12);
    (*mAlpha)->DisconnectSink(0, silent);
}

TEST_F(SubscriptionTest, SubscribeFailsWithoutServerOrResolvedChannel)
{
    Ptr<CounterProxy> loose(new CounterProxy("beta/loose"));
    EXPECT_EQ(loose->Subscribe(BetaChannel(), false), hx::sl_ServerNotFound);
    EXPECT_EQ(loose->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);

    // The name resolution knows no route to beta yet; a failed attempt
    // leaves no hold of the automatic life cycle behind.
    mImage->SetAutotLifeCycle(true, 0);
    EXPECT_EQ(mImage->Subscribe(false), hx::sl_ServerNotFound);
    EXPECT_FALSE(mImage->mSelf);
    EXPECT_EQ(mImage->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    EXPECT_EQ(mImage->mStateError, hx::sl_ServerNotFound);
    EXPECT_EQ(mImage->mChannelEventSubscriptions, 0u);
}

TEST_F(SubscriptionTest, ASubscriptionOnAChannelThatIsNotConnectedFails)
{
    // Nothing would ever answer it, nor end it with the channel.
    sl::test::RecordingSink gone;
    (*mAlpha)->ConnectSink(0, gone);
    const int closed = gone.mSinkId;
    (*mAlpha)->DisconnectSink(0, gone);
    mImage->SetAutotLifeCycle(true, 0);
    EXPECT_EQ(mImage->Subscribe(closed, false), hx::sl_ServerNotFound);
    EXPECT_EQ(mImage->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    EXPECT_EQ(mImage->mBoundChannel, AdressLabel::kNoChannel);
    EXPECT_FALSE(mImage->mSelf);
    EXPECT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    EXPECT_EQ(mImage->mSubscribtionState, 12);
    EXPECT_EQ(mImage->Unsubscribe(hx::NoError), hx::NoError);
}

TEST_F(SubscriptionTest, AResolvedSubscriptionToAnObjectTheNodeLacksIsRefused)
{
    sl::NameResolution::NodePtr beta(new sl::NameResolution::NodeDescription());
    beta->mNetworkAddress = "beta/";
    beta->mChannel = BetaChannel();
    (*mAlpha)->GetNameResolution()->mRoutes.emplace(beta->mNetworkAddress, beta);
    Ptr<CounterProxy> missing(new CounterProxy("beta/none"));
    mAlpha->Publish(missing.get());
    EXPECT_EQ(missing->Subscribe(false), hx::sl_UnknownObject);
    EXPECT_EQ(missing->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    EXPECT_EQ(missing->mStateError, hx::sl_UnknownObject);
}

TEST_F(SubscriptionTest, ARequestingProxyIsServedWhenItsOwnSubscriptionArrives)
{
    // A relay on alpha between the original on beta and a peer of alpha.
    sl::test::RecordingSink peer;
    (*mAlpha)->ConnectSink(0, peer);
    mImage->SetSubscribtionState(10, BetaChannel(), true, hx::NoError);
    mImage->SubscribeRequestByPeer(peer.mSinkId);
    EXPECT_TRUE(MethodsReceived(peer).empty());
    EXPECT_EQ(mImage->GetNumberWeakSubscribers(), 1);

    // Its own answer passes the state on to the waiting peer.
    mImage->SetSubscribtionState(IExternizable::STATE_NOT_SUBSCRIBED, AdressLabel::kNoChannel, true, hx::NoError);
    EXPECT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    EXPECT_EQ(MethodsReceived(peer), (std::vector<std::string>{"Copy", "OnSubscribeResponse"}));
    EXPECT_EQ(mImage->GetNumberWeakSubscribers(), 0);
    EXPECT_EQ(mImage->GetNumberSubscribers(), 1);

    // Events of the original reach the image and not (by themselves) the
    // image's peers.
    peer.Clear();
    mOrigin->AllInvoke(&CounterServer::OnCountEvent, 3);
    EXPECT_EQ(mImage->mCount, 3);
    (*mAlpha)->DisconnectSink(0, peer);
}

TEST_F(SubscriptionTest, APeerWaitingForAProxyHearsWhenTheProxysOwnSubscriptionFails)
{
    sl::test::RecordingSink peer;
    (*mAlpha)->ConnectSink(0, peer);
    mImage->SetSubscribtionState(10, BetaChannel(), true, hx::NoError);
    mImage->SubscribeRequestByPeer(peer.mSinkId);
    ASSERT_EQ(mImage->GetNumberWeakSubscribers(), 1);

    // The original's node knows no such object.
    AdressLabel toImage(AlphaChannel());
    toImage.mObjectPath = "counter";
    mOrigin->RemoteInvoke(toImage, &IExternizable::OnSubscribeResponse, hx::sl_UnknownObject);
    ASSERT_EQ(mImage->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    ExpectRefusedWith(peer, hx::sl_UnknownObject);
    (*mAlpha)->DisconnectSink(0, peer);
}

TEST_F(SubscriptionTest, APeerOfAProxyThatCannotSubscribeAtAllHearsWhy)
{
    // The name resolution knows no route to beta: the proxy's own
    // subscription, made for the peer, fails at once.
    sl::test::RecordingSink peer;
    (*mAlpha)->ConnectSink(0, peer);
    mImage->SubscribeRequestByPeer(peer.mSinkId);
    ASSERT_EQ(mImage->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    ASSERT_EQ(mImage->mStateError, hx::sl_ServerNotFound);
    ExpectRefusedWith(peer, hx::sl_ServerNotFound);
    (*mAlpha)->DisconnectSink(0, peer);
}

TEST_F(SubscriptionTest, ShutDownOfEveryChannelAnswersRequestersAndTellsConfirmedPeers)
{
    sl::test::RecordingSink requester;
    sl::test::RecordingSink confirmed;
    sl::test::RecordingSink plain;
    for (sl::test::RecordingSink* sink : {&requester, &confirmed, &plain}) {
        (*mBeta)->ConnectSink(0, *sink);
    }
    mOrigin->OnEventWeakSubscribedByPeer(requester.mSinkId, true);
    mOrigin->OnEventSubscribedByPeer(confirmed.mSinkId, true);
    mOrigin->OnEventSubscribedByPeer(plain.mSinkId, false);
    mOrigin->mDefaultDestination = plain.mSinkId;

    mOrigin->OnShutDownChannels(AdressLabel::kEveryChannelAtOnce, hx::sl_DeleteObjectHome, false, true);
    EXPECT_EQ(MethodsReceived(requester), (std::vector<std::string>{"OnSubscribeResponse"}));
    EXPECT_EQ(MethodsReceived(confirmed), (std::vector<std::string>{"OnUnsubscribeEvent"}));
    EXPECT_TRUE(MethodsReceived(plain).empty());
    for (const auto* peers : {&mOrigin->mSubscribers, &mOrigin->mWeakSubscribers, &mOrigin->mConfirmedSubscribers,
                              &mOrigin->mRequestingSubscribers}) {
        EXPECT_EQ(peers->SumSetPositions(), 0);
    }
    EXPECT_EQ(mOrigin->mDefaultDestination, AdressLabel::kNoChannel);
    EXPECT_EQ(mOrigin->mStateError, hx::sl_DeleteObjectHome);
    EXPECT_EQ(mOrigin->mShutDowns.back(), std::make_pair(-3, hx::sl_DeleteObjectHome));
    for (sl::test::RecordingSink* sink : {&requester, &confirmed, &plain}) {
        (*mBeta)->DisconnectSink(0, *sink);
    }
}

TEST_F(SubscriptionTest, AClosedChannelLeavesNoPeerEntryBehind)
{
    sl::test::RecordingSink weak;
    (*mBeta)->ConnectSink(0, weak);
    mOrigin->OnEventWeakSubscribedByPeer(weak.mSinkId, true);
    // The channel number of a peer that has gone may later name another.
    (*mBeta)->DisconnectSink(0, weak);
    EXPECT_EQ(mOrigin->GetNumberWeakSubscribers(), 0);
    EXPECT_EQ(mOrigin->mRequestingSubscribers.SumSetPositions(), 0);
    EXPECT_TRUE(MethodsReceived(weak).empty());
    EXPECT_EQ(mOrigin->mShutDowns.back(), std::make_pair(weak.mSinkId, hx::sl_ConnectionClosed));
}

TEST_F(SubscriptionTest, AStateOneObjectIgnoresAShutDownOfNoChannel)
{
    sl::test::RecordingSink confirmed;
    (*mBeta)->ConnectSink(0, confirmed);
    mOrigin->OnEventSubscribedByPeer(confirmed.mSinkId, true);
    // "No channel" is not the bound channel of an object that has none.
    mOrigin->OnUnsubscribe(hx::sl_ConnectionClosed);
    EXPECT_EQ(mOrigin->GetNumberSubscribers(), 1);
    EXPECT_TRUE(MethodsReceived(confirmed).empty());
    (*mBeta)->DisconnectSink(0, confirmed);
}

TEST_F(SubscriptionTest, DestroyingTheOriginEndsTheImagesSubscription)
{
    ASSERT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    mOrigin->OnEventSubscribedByPeer(AlphaChannel(), true);
    mOrigin = nullptr;
    EXPECT_EQ(mImage->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    EXPECT_EQ(mImage->mStateError, hx::sl_DeleteObjectHome);
}

TEST_F(SubscriptionTest, TheAutomaticLifeCycleHoldsTheImageWhileSubscribed)
{
    IExternizable* image = mImage.get();
    image->SetAutotLifeCycle(true, 5);
    EXPECT_FALSE(image->mSelf);
    ASSERT_EQ(image->Subscribe(BetaChannel(), false), hx::NoError);
    EXPECT_TRUE(image->mSelf);
    const int countWhileHeld = image->GetRefCount();
    mImage = nullptr;
    EXPECT_EQ(image->GetRefCount(), countWhileHeld - 1);
    // The last hold goes with the subscription; so does the object.
    EXPECT_NE((*mAlpha)->GetIExternizableInstance("beta/counter"), nullptr);
    EXPECT_EQ(image->Unsubscribe(hx::NoError), hx::NoError);
    EXPECT_EQ((*mAlpha)->GetIExternizableInstance("beta/counter"), nullptr);
}

TEST_F(SubscriptionTest, TheOriginalsUnsubscribeRequestLeavesTheImageAndItsPeersSubscribed)
{
    ASSERT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    sl::test::RecordingSink peer;
    (*mAlpha)->ConnectSink(0, peer);
    mImage->OnEventSubscribedByPeer(peer.mSinkId, true);
    // The original is no subscriber of its image: it has nothing to end so.
    AdressLabel toImage(AlphaChannel());
    toImage.mObjectPath = "beta/counter";
    mOrigin->RemoteInvoke(toImage, &IExternizable::UnsubscribeRequest, hx::sl_ConnectionClosed);
    EXPECT_EQ(mImage->mSubscribtionState, 12);
    EXPECT_EQ(mImage->GetNumberSubscribers(), 1);
    EXPECT_TRUE(mImage->mShutDowns.empty());
    mOrigin->AllInvoke(&CounterServer::OnCountEvent, 5);
    EXPECT_EQ(mImage->mCount, 5);
    (*mAlpha)->DisconnectSink(0, peer);
}

// ---- Peer checks ----

// A third server whose objects try what they are not entitled to. It
// claims beta's node name, so that its events and answers name beta's
// objects.
class PeerCheckTest : public SubscriptionTest {
protected:
    PeerCheckTest()
    {
        mGamma = std::make_unique<TestServer>("beta/");
        (*mGamma)->Connect(*mAlpha->mServer, *mAlpha->mServer);
        (*mGamma)->Connect(*mBeta->mServer, *mBeta->mServer);
        mIntruder = new CounterServer("counter");
        mIntruder->mCount = 666;
        mGamma->Publish(mIntruder.get());
    }
    ~PeerCheckTest() override
    {
        mIntruder = nullptr;
        mGamma.reset();
    }
    // A label from gamma to alpha for path.
    AdressLabel ToAlpha(const std::string& path) const
    {
        AdressLabel label((*mAlpha)->mSinkId);
        label.mObjectPath = path;
        return label;
    }

    std::unique_ptr<TestServer> mGamma;
    Ptr<CounterServer> mIntruder;
};

// The lines in which a server refused a peer's call.
std::vector<std::string> Refusals(const hx::test::LogCapture& log)
{
    std::vector<std::string> refused;
    for (const std::string& line : log.lines()) {
        if (line.find("may not call") != std::string::npos) {
            refused.push_back(line);
        }
    }
    return refused;
}

TEST_F(PeerCheckTest, APeerCannotRebindAnImageWithCopyOrFeedItEvents)
{
    ASSERT_EQ(mImage->Subscribe(BetaChannel(), false), hx::NoError);
    hx::test::LogCapture log;
    mIntruder->RemoteInvoke(ToAlpha("counter"), &IExternizable::Copy, *mIntruder);
    mIntruder->RemoteInvoke(ToAlpha("counter"), &CounterServer::OnCountEvent, 13);
    mIntruder->RemoteInvoke(ToAlpha("counter"), &IExternizable::OnUnsubscribeEvent, hx::sl_ConnectionClosed);
    EXPECT_EQ(mImage->mBoundChannel, BetaChannel());
    EXPECT_EQ(mImage->mSubscribtionState, 12);
    EXPECT_EQ(mImage->mCount, 7);
    EXPECT_EQ(mImage->mCopies, 1);
    // The intruder's side also logs the answers it gets back; count the refusals.
    const std::vector<std::string> refused = Refusals(log);
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_NE(refused.back().find("may not call beta/counter::OnUnsubscribeEvent"), std::string::npos);

    // The bound original still reaches it.
    mOrigin->AllInvoke(&CounterServer::OnCountEvent, 8);
    EXPECT_EQ(mImage->mCount, 8);
}

// A subscription hook on beta that lets an intruder send its "Copy" to
// alpha's image first, while alpha's request is still on its way.
struct OvertakingCopy {
    static void Subscribe(IExternizable& object, int32_t channel)
    {
        AdressLabel toImage(sAlpha);
        toImage.mObjectPath = "counter";
        sIntruder->RemoteInvoke(toImage, &IExternizable::Copy, *sIntruder);
        object.SubscribeRequestByPeer(channel);
    }
    static inline CounterServer* sIntruder = nullptr;
    static inline int sAlpha = AdressLabel::kNoChannel;
};

TEST_F(PeerCheckTest, APeerCannotTakeOverAResolvedSubscriptionWhileItsRequestIsUnderway)
{
    sl::NameResolution::NodePtr beta(new sl::NameResolution::NodeDescription());
    beta->mNetworkAddress = "beta/";
    beta->mChannel = BetaChannel();
    (*mAlpha)->GetNameResolution()->mRoutes.emplace(beta->mNetworkAddress, beta);
    OvertakingCopy::sIntruder = mIntruder.get();
    OvertakingCopy::sAlpha = AlphaChannel();
    const sl::NameResolution::SubscriptionHooks saved =
        sl::NameResolution::SetSubscriptionHooks({&OvertakingCopy::Subscribe, nullptr, nullptr});
    const hx::ErrorID result = mImage->Subscribe(false);
    sl::NameResolution::SetSubscriptionHooks(saved);
    EXPECT_EQ(result, hx::NoError);
    EXPECT_EQ(mImage->mBoundChannel, BetaChannel());
    EXPECT_EQ(mImage->mSubscribtionState, 12);
    EXPECT_EQ(mImage->mCount, 7);
    EXPECT_EQ(mImage->mCopies, 1);
}

TEST_F(PeerCheckTest, AnObjectWithoutSubscriptionTakesNoCopy)
{
    Ptr<CounterServer> local(new CounterServer("beta/plain"));
    mAlpha->Publish(local.get());
    hx::test::LogCapture log;
    mIntruder->RemoteInvoke(ToAlpha("plain"), &IExternizable::Copy, *mIntruder);
    EXPECT_EQ(local->mBoundChannel, AdressLabel::kNoChannel);
    EXPECT_EQ(local->mCount, 0);
    EXPECT_EQ(local->mCopies, 0);
    EXPECT_EQ(Refusals(log).size(), 1u);
}

TEST_F(PeerCheckTest, APeerCannotCallAMethodOfAnUnpublishedObject)
{
    Ptr<CounterServer> hidden(new CounterServer("hidden"));
    Ptr<CounterServer> shown(new CounterServer("shown"));
    mAlpha->Publish(shown.get());
    const uint32_t failedBefore = (*mAlpha)->mFailedCalls;
    mIntruder->RemoteInvoke(ToAlpha("hidden"), &CounterServer::Ping);
    mIntruder->RemoteInvoke(ToAlpha("shown"), &CounterServer::Ping);
    EXPECT_EQ(hidden->mPings, 0);
    EXPECT_EQ(shown->mPings, 1);
    EXPECT_EQ((*mAlpha)->mFailedCalls, failedBefore + 1);
}

TEST_F(PeerCheckTest, ARequestBorrowsButNeverTakesAnotherPeersDefaultDestination)
{
    AdressLabel fromAlpha(BetaChannel());
    fromAlpha.mObjectPath = "counter";
    mImage->RemoteInvoke(fromAlpha, &CounterServer::ResetRequest);
    EXPECT_EQ(mOrigin->mDefaultDestination, AlphaChannel());

    AdressLabel fromGamma((*mBeta)->mSinkId);
    fromGamma.mObjectPath = "counter";
    mIntruder->RemoteInvoke(fromGamma, &CounterServer::ResetRequest);
    EXPECT_EQ(mOrigin->mDefaultDestination, AlphaChannel());

    // Once alpha's channel is gone, the next requester takes it.
    (*mAlpha)->Disconnect(*mBeta->mServer, *mBeta->mServer);
    AdressLabel again((*mBeta)->mSinkId);
    again.mObjectPath = "counter";
    mIntruder->RemoteInvoke(again, &CounterServer::ResetRequest);
    EXPECT_EQ(mOrigin->mDefaultDestination, (*mGamma)->mSinkId);
}

// ---- The remote property store ----

class PropertyStoreTest : public PeerCheckTest {
protected:
    PropertyStoreTest()
    {
        mStore = new sl::ExternizableMapPropertyStore();
        mStore->SetPath("prefs");
        mStore->SetStringProperty("public:misc:Name", "before");
        mBeta->Publish(mStore.get());
        mStoreImage = new sl::ExternizableMapPropertyStore();
        mStoreImage->SetPath("beta/prefs");
        mAlpha->Publish(mStoreImage.get());
    }
    ~PropertyStoreTest() override
    {
        mStoreImage = nullptr;
        mStore = nullptr;
    }
    std::string StringOf(const sl::ExternizableMapPropertyStore& store, const std::string& name) const
    {
        std::string value;
        return store.GetPropertyAsString(name, value, true) ? value : "<none>";
    }

    Ptr<sl::ExternizableMapPropertyStore> mStore;
    Ptr<sl::ExternizableMapPropertyStore> mStoreImage;
};

TEST_F(PropertyStoreTest, AnImageReceivesTheStoreAndItsChanges)
{
    int pointer = 0;
    mStore->SetPropertyAsPointer("public_wr:misc:Pointer", &pointer, true);
    ASSERT_EQ(mStoreImage->Subscribe(BetaChannel(), false), hx::NoError);
    EXPECT_EQ(StringOf(*mStoreImage, "public:misc:Name"), "before");
    void* copied = nullptr;
    EXPECT_FALSE(mStoreImage->GetPropertyAsPointer("public_wr:misc:Pointer", copied, true));

    std::vector<std::string> changed;
    struct Receiver : hx::delegate::comfort::CallBack {
        void Changed(hx::configuration::PropertyStoreInterface*, const std::string& name) { mNames->push_back(name); }
        std::vector<std::string>* mNames;
    } receiver;
    receiver.mNames = &changed;
    mStoreImage->mIntPropertyChanged.connect(&receiver, &Receiver::Changed);
    EXPECT_TRUE(mStore->SetPropertyAsInt("public_wr:misc:Level", 4, false));
    EXPECT_TRUE(mStore->SetPropertyAsString("special:misc:Name", "after", false));
    int32_t level = 0;
    EXPECT_TRUE(mStoreImage->GetPropertyAsInt("public_wr:misc:Level", level, false));
    EXPECT_EQ(level, 4);
    EXPECT_EQ(StringOf(*mStoreImage, "special:misc:Name"), "after");
    EXPECT_EQ(changed, (std::vector<std::string>{"public_wr:misc:Level"}));
    mStoreImage->mIntPropertyChanged.disconnect(&receiver);
}

TEST_F(PropertyStoreTest, APeerReceivesOnlyTheNamesItMayReadInTheStateAndInTheEvents)
{
    mStore->SetStringProperty("local:private_settings:EncryptionKey", "secret");
    mStore->SetStringProperty("local_wr:misc:C", "local");
    mStore->SetIntProperty("local:misc:Level", 3);
    mStore->SetIntProperty("public:misc:Level", 2);
    ASSERT_EQ(mStoreImage->Subscribe(BetaChannel(), false), hx::NoError);
    const auto names = [](const sl::ExternizableMapPropertyStore& store) {
        std::vector<std::string> all;
        for (const char* name : {"local:private_settings:EncryptionKey", "local_wr:misc:C", "public:misc:Name",
                                        "special:misc:B", "local:misc:Other"}) {
            std::string value;
            if (store.GetPropertyAsString(name, value, true)) {
                all.push_back(std::string(name) + "=" + value);
            }
        }
        for (const char* name : {"local:misc:Level", "public:misc:Level", "local_wr:misc:Count"}) {
            int32_t value = 0;
            if (store.GetPropertyAsInt(name, value, true)) {
                all.push_back(std::string(name) + "=" + std::to_string(value));
            }
        }
        return all;
    };
    EXPECT_EQ(names(*mStoreImage), (std::vector<std::string>{"public:misc:Name=before", "public:misc:Level=2"}));

    mStore->SetStringProperty("local:misc:Other", "changed");
    mStore->SetStringProperty("special:misc:B", "shown");
    mStore->SetIntProperty("local_wr:misc:Count", 5);
    EXPECT_EQ(names(*mStoreImage), (std::vector<std::string>{"public:misc:Name=before", "special:misc:B=shown",
                                                             "public:misc:Level=2"}));
    // The store itself keeps every name.
    EXPECT_EQ(names(*mStore).size(), 8u);
}

TEST_F(PropertyStoreTest, APeerWritesOnlyNamesThatOutsideCallersMayWriteAndNotLocalOnes)
{
    struct Case {
        std::string name;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"public_wr:misc:A", true}, {"special:misc:B", true},   {"local_wr:misc:C", false},
        {"public:misc:D", false},   {"PUBLIC_WR:misc:E", false}, {"", false},
    };
    for (const Case& c : cases) {
        AdressLabel label(BetaChannel());
        label.mObjectPath = "prefs";
        mStoreImage->RemoteInvoke(label, &sl::ExternizableMapPropertyStore::SetStringProperty, c.name,
                                  std::string("x"));
        EXPECT_EQ(StringOf(*mStore, c.name), c.taken ? "x" : "<none>") << c.name;
    }
    // Local callers write every name.
    mStore->SetStringProperty("local_wr:misc:C", "local");
    EXPECT_EQ(StringOf(*mStore, "local_wr:misc:C"), "local");
}

TEST_F(PropertyStoreTest, ARefusedNameIsLoggedAsOneBoundedLine)
{
    AdressLabel label(BetaChannel());
    label.mObjectPath = "prefs";
    const std::string forged = "public:misc:D\nLogError: forged line";
    hx::test::LogCapture log;
    mStoreImage->RemoteInvoke(label, &sl::ExternizableMapPropertyStore::SetStringProperty, forged, std::string("x"));
    mStoreImage->RemoteInvoke(label, &sl::ExternizableMapPropertyStore::SetIntProperty,
                              "public:" + std::string(5000, 'n'), 1);
    std::vector<std::string> refused;
    for (const std::string& line : log.lines()) {
        if (line.find("may not write the property") != std::string::npos) {
            refused.push_back(line);
        }
    }
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].find('\n'), std::string::npos) << refused[0];
    EXPECT_NE(refused[0].find("public:misc:D\\nLogError: forged line"), std::string::npos) << refused[0];
    EXPECT_LT(refused[1].size(), 1000u);
}

TEST_F(PropertyStoreTest, AnOriginalStoreTakesNoAnnouncementFromAPeer)
{
    // A store of a peer announces changes to beta's store, which is no image.
    Ptr<sl::ExternizableMapPropertyStore> sender(new sl::ExternizableMapPropertyStore());
    sender->SetPath("announcer");
    mGamma->Publish(sender.get());
    mStore->SetStringProperty("local_wr:misc:C", "local");
    mStore->SetIntProperty("local_wr:misc:Level", 1);
    const auto toStore = [this] {
        AdressLabel label((*mBeta)->mSinkId);
        label.mObjectPath = "prefs";
        return label;
    };
    hx::test::LogCapture log;
    for (const std::string name : {"local_wr:misc:C", "public:misc:Name", "public_wr:misc:A"}) {
        sender->RemoteInvoke(toStore(), &sl::ExternizableMapPropertyStore::OnSetStringProperty, name,
                             std::string("forged"));
    }
    sender->RemoteInvoke(toStore(), &sl::ExternizableMapPropertyStore::OnSetIntProperty,
                         std::string("local_wr:misc:Level"), 9);
    EXPECT_EQ(StringOf(*mStore, "local_wr:misc:C"), "local");
    EXPECT_EQ(StringOf(*mStore, "public:misc:Name"), "before");
    EXPECT_EQ(StringOf(*mStore, "public_wr:misc:A"), "<none>");
    int32_t level = 0;
    EXPECT_TRUE(mStore->GetPropertyAsInt("local_wr:misc:Level", level, true));
    EXPECT_EQ(level, 1);
    EXPECT_EQ(log.count(), 4);
    EXPECT_NE(log.last().find("may not call prefs::OnSetIntProperty: an event is taken only by an image"),
              std::string::npos)
        << log.last();
    sender = nullptr;
}

TEST_F(PropertyStoreTest, AnImageTakesNoPeersWriteButOnlyItsOriginalsAnnouncements)
{
    ASSERT_EQ(mStoreImage->Subscribe(BetaChannel(), false), hx::NoError);
    AdressLabel fromOriginal(AlphaChannel());
    fromOriginal.mObjectPath = "beta/prefs";
    hx::test::LogCapture log;
    mIntruder->RemoteInvoke(ToAlpha("beta/prefs"), &sl::ExternizableMapPropertyStore::SetStringProperty,
                            std::string("public_wr:misc:A"), std::string("forged"));
    mIntruder->RemoteInvoke(ToAlpha("beta/prefs"), &sl::ExternizableMapPropertyStore::SetIntProperty,
                            std::string("public_wr:misc:Level"), 9);
    mStore->RemoteInvoke(fromOriginal, &sl::ExternizableMapPropertyStore::SetStringProperty,
                         std::string("special:misc:B"), std::string("forged"));
    EXPECT_EQ(StringOf(*mStoreImage, "public_wr:misc:A"), "<none>");
    EXPECT_EQ(StringOf(*mStoreImage, "special:misc:B"), "<none>");
    int32_t level = 0;
    EXPECT_FALSE(mStoreImage->GetPropertyAsInt("public_wr:misc:Level", level, true));
    EXPECT_EQ(log.count(), 3);
    EXPECT_NE(log.last().find("may not call beta/prefs::SetStringProperty: an image takes no writes"),
              std::string::npos)
        << log.last();

    // The image's values stay its original's.
    EXPECT_TRUE(mStore->SetPropertyAsString("special:misc:B", "announced", false));
    EXPECT_EQ(StringOf(*mStoreImage, "special:misc:B"), "announced");
}

TEST_F(PropertyStoreTest, TheFacadeHonoursTheInternalFlag)
{
    EXPECT_FALSE(mStore->SetPropertyAsString("public:misc:Name", "outside", false));
    EXPECT_EQ(StringOf(*mStore, "public:misc:Name"), "before");
    EXPECT_TRUE(mStore->SetPropertyAsString("public:misc:Name", "inside", true));
    EXPECT_EQ(StringOf(*mStore, "public:misc:Name"), "inside");
    EXPECT_TRUE(mStore->SetPropertyAsInt("local_wr:misc:Level", 2, false));
    int32_t level = 0;
    EXPECT_FALSE(mStore->GetPropertyAsInt("local_wr:misc:Level", level, false));
    EXPECT_TRUE(mStore->GetPropertyAsInt("local_wr:misc:Level", level, true));
    EXPECT_EQ(level, 2);
}

TEST_F(PropertyStoreTest, ADescriptionWithTheSystemsNamesAndTheMapsAtTheirPlaces)
{
    const sl::TypeInfo* type = sl::ExternizableMapPropertyStore::GetStaticTypeInfo();
    EXPECT_EQ(type->mXmlName, "ExternizableMapPropertyStore");
    EXPECT_EQ(type->mBaseClass, IExternizable::GetStaticTypeInfo());
    std::vector<std::string> methods;
    for (const sl::MethodInfo* method : type->mMethodList) {
        methods.push_back(method->mName + ":" + std::to_string(method->mAttributes));
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"SetStringProperty:8", "SetIntProperty:8", "OnSetStringProperty:1",
                                                  "OnSetIntProperty:1"}));
    ASSERT_EQ(type->mPropertyList.size(), 2u);
    EXPECT_EQ(type->mPropertyList[0]->mName, "mStringProperties");
    EXPECT_EQ(type->mPropertyList[1]->mName, "mIntProperties");
    const std::string& doc = type->mAnnotations.at(sl::TypeInfo::ClassDocAnnotation);
    EXPECT_EQ(doc.substr(0, 30), "Property Store zum Speichern, ");
    EXPECT_EQ(static_cast<unsigned char>(doc[30]), 0xDC);
}

}  // namespace
