// The desktop-switching manager's states over a scripted service: two RPC
// servers of one process joined by connectors on a hand-ticked layer timer;
// the service hands out alpha and a channel of alpha on which nobody
// answers, so the test itself confirms the subscription.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DesktopSwitchingTestSupport.h"
#include "ErrorID.h"
#include "support/HandTicks.h"
#include "support/MessageTestSupport.h"
#include "support/ReflectedObjects.h"
#include "system/Sessions.h"
#include "support/TestSinks.h"
#include "applicationsharing/ManageIDesktopSwitching.h"
#include "rpc/IExternizable.h"
#include "rpc/RPC_Server.h"
#include "time/LayerTimer.h"

namespace service_layer::test {
namespace {

using service::applicationsharing::IDesktopSwitching;
using service::applicationsharing::ManageIDesktopSwitching;
using sl::IExternizable;

class ManageDesktopSwitchingTest : public sl::test::FreshSinkIds {
protected:
    ManageDesktopSwitchingTest()
    {
        platform::ResetSessions();
        mAlpha = std::make_unique<sl::test::TestServer>("alpha/");
        mBeta = std::make_unique<sl::test::TestServer>("beta/");
        (*mAlpha)->Connect(*mBeta->mServer, *mBeta->mServer);
        (*mAlpha)->ConnectSink(0, mSilent);
        (*mAlpha)->ConnectSink(0, mOther);
        mClient = sl::test::MakePlainObject("beta/capture");
        mAlpha->Publish(mClient.get());
        mManager = std::make_unique<ManageIDesktopSwitching>(mClient.get(), &mService, &mHooks, &HookLog::Transport,
                                                             &HookLog::Presentation);
    }
    ~ManageDesktopSwitchingTest() override
    {
        mManager.reset();
        mClient = nullptr;
        (*mAlpha)->DisconnectAll(0);
        mAlpha.reset();
        mBeta.reset();
        hx::LayerTimer::ReleaseSingleton();
        platform::ResetSessions();
    }

    // The channel the service hands out: nobody answers there.
    int Channel() const { return mSilent.mSinkId; }
    void Confirm() { mClient->mSubscribtionState = IExternizable::STATE_OWN | IExternizable::STATE_SUBSCRIBED; }
    size_t RemovedSinkSlots() const
    {
        return (*mAlpha)->GetRemovedSinkConnectorEvent().observer().GetConnectionCount();
    }

    sl::test::HandTicks mTicks;
    hx::LayerTimer mTimer{16, mTicks};
    std::unique_ptr<sl::test::TestServer> mAlpha;
    std::unique_ptr<sl::test::TestServer> mBeta;
    sl::test::RecordingSink mSilent;
    sl::test::RecordingSink mOther;
    hx::smart_ptr::Ptr<IExternizable> mClient;
    ScriptedDesktopSwitching mService;
    HookLog mHooks;
    std::unique_ptr<ManageIDesktopSwitching> mManager;
};

TEST_F(ManageDesktopSwitchingTest, RefusalsChangeNothing)
{
    struct Case {
        const char* name;
        bool service;
        int start;
        bool active;
        hx::ErrorID result;
    };
    const Case cases[] = {
        {"no service", false, 0, true, hx::sl_WrongState},
        {"no start session", true, -1, true, hx::sl_NoDirectConnectionPossible},
        {"inactive start session", true, 0, false, hx::hx_CouldNotStartInSession},
    };
    for (const Case& c : cases) {
        platform::SessionState sessions;
        sessions.startSession = c.start;
        sessions.startSessionActive = c.active;
        platform::SetSessions(sessions);
        mService.Answer(IDesktopSwitching::kConnected, mAlpha->mServer, Channel());
        ManageIDesktopSwitching manager(mClient.get(), c.service ? &mService : nullptr, &mHooks,
                                        &HookLog::Transport, &HookLog::Presentation);
        EXPECT_EQ(manager.ConnectToStartSession(), c.result) << c.name;
        EXPECT_EQ(manager.ConnectToStartSession(), c.result) << c.name;
        EXPECT_EQ(manager.GetConnectedSession(), ManageIDesktopSwitching::kNoSession) << c.name;
        EXPECT_EQ(manager.GetChannel(), ManageIDesktopSwitching::kNoChannel) << c.name;
        EXPECT_EQ(manager.GetServer(), nullptr) << c.name;
    }
    EXPECT_TRUE(mService.Connects().empty());
    EXPECT_TRUE(mHooks.transport.empty());
    EXPECT_EQ(mClient->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
}

TEST_F(ManageDesktopSwitchingTest, AServiceThatNeverConnectsStillLeavesItsServerKept)
{
    mService.Answer(3, mAlpha->mServer, Channel());
    const size_t slots = RemovedSinkSlots();
    EXPECT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    EXPECT_EQ(mManager->GetServer(), mAlpha->mServer);
    EXPECT_EQ(RemovedSinkSlots(), slots + 1);
    EXPECT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    EXPECT_EQ(RemovedSinkSlots(), slots + 1);
    EXPECT_EQ(mManager->GetChannel(), ManageIDesktopSwitching::kNoChannel);
    EXPECT_TRUE(mHooks.transport.empty());
    EXPECT_EQ(mService.Connects(), (std::vector<int>{0, 0}));
}

TEST_F(ManageDesktopSwitchingTest, AConnectWithoutAServerKeepsNothing)
{
    mService.Answer(IDesktopSwitching::kConnected, nullptr, Channel());
    const size_t slots = RemovedSinkSlots();
    EXPECT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    EXPECT_EQ(mManager->GetServer(), nullptr);
    EXPECT_EQ(mManager->GetChannel(), ManageIDesktopSwitching::kNoChannel);
    EXPECT_EQ(RemovedSinkSlots(), slots);
    EXPECT_TRUE(mHooks.transport.empty());
    EXPECT_EQ(mClient->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
}

TEST_F(ManageDesktopSwitchingTest, TheSessionConnectsOnceTheSubscriptionIsEstablished)
{
    mService.Answer(IDesktopSwitching::kConnected, mAlpha->mServer, Channel());
    const HookCall expected{Channel(), mAlpha->mServer, mClient.get(), &mHooks};

    EXPECT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    EXPECT_EQ(mHooks.transport, std::vector<HookCall>{expected});
    EXPECT_TRUE(mHooks.presentation.empty());
    EXPECT_EQ(mClient->mSubscribtionState, IExternizable::STATE_OWN | IExternizable::STATE_PENDING);
    EXPECT_EQ(mClient->mBoundChannel, Channel());
    EXPECT_EQ(mManager->GetChannel(), Channel());
    EXPECT_EQ(mManager->GetConnectedSession(), ManageIDesktopSwitching::kNoSession);

    // Still pending: no hook again.
    EXPECT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    EXPECT_EQ(mHooks.transport.size(), 1u);

    Confirm();
    EXPECT_EQ(mManager->ConnectToStartSession(), hx::NoError);
    EXPECT_EQ(mManager->GetConnectedSession(), 0);
    EXPECT_EQ(mHooks.presentation, std::vector<HookCall>{expected});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mManager->ConnectToStartSession(), hx::NoError);
    }
    EXPECT_EQ(mHooks.transport.size(), 1u);
    EXPECT_EQ(mHooks.presentation.size(), 1u);
    EXPECT_EQ(mAlpha->mServer->GetIExternizableInstance("beta/capture"), mClient.get());
}

TEST_F(ManageDesktopSwitchingTest, OnlyTheLossOfTheStoredChannelEndsTheSession)
{
    mService.Answer(IDesktopSwitching::kConnected, mAlpha->mServer, Channel());
    ASSERT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    Confirm();
    ASSERT_EQ(mManager->ConnectToStartSession(), hx::NoError);

    mManager->OnRemovedSessionConnection(mOther.mSinkId);
    EXPECT_EQ(mManager->GetConnectedSession(), 0);
    EXPECT_EQ(mManager->GetChannel(), Channel());

    mSilent.Clear();
    mManager->OnRemovedSessionConnection(Channel());
    EXPECT_EQ(mManager->GetConnectedSession(), ManageIDesktopSwitching::kNoSession);
    EXPECT_EQ(mManager->GetChannel(), ManageIDesktopSwitching::kNoChannel);
    EXPECT_EQ(mClient->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    EXPECT_EQ(mClient->mStateError, hx::sl_UserCancelsConnection);

    // Idle again: the next connect takes the channel afresh.
    EXPECT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    EXPECT_EQ(mHooks.transport.size(), 2u);
}

TEST_F(ManageDesktopSwitchingTest, LosingTheChannelWhileSubscribingStartsAfresh)
{
    mService.Answer(IDesktopSwitching::kConnected, mAlpha->mServer, Channel());
    ASSERT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    mManager->OnRemovedSessionConnection(Channel());
    EXPECT_EQ(mManager->GetChannel(), ManageIDesktopSwitching::kNoChannel);
    EXPECT_EQ(mClient->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    EXPECT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    EXPECT_EQ(mHooks.transport.size(), 2u);
    EXPECT_EQ(mClient->mSubscribtionState, IExternizable::STATE_OWN | IExternizable::STATE_PENDING);
}

TEST_F(ManageDesktopSwitchingTest, TheServersSignalReachesTheManager)
{
    mService.Answer(IDesktopSwitching::kConnected, mAlpha->mServer, Channel());
    ASSERT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    Confirm();
    ASSERT_EQ(mManager->ConnectToStartSession(), hx::NoError);
    (*mAlpha)->GetRemovedSinkConnectorEvent()(Channel());
    EXPECT_EQ(mManager->GetConnectedSession(), ManageIDesktopSwitching::kNoSession);
}

TEST_F(ManageDesktopSwitchingTest, AChangedStartSessionDisconnectsTheOldOneFirst)
{
    mService.Answer(IDesktopSwitching::kConnected, mAlpha->mServer, Channel());
    ASSERT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    Confirm();
    ASSERT_EQ(mManager->ConnectToStartSession(), hx::NoError);

    platform::SessionState sessions;
    sessions.startSession = 3;
    platform::SetSessions(sessions);
    // The old subscription ends, the same channel is taken again.
    mSilent.Clear();
    EXPECT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    ASSERT_EQ(mSilent.Count(), 2u);
    EXPECT_NE(sl::test::PacketText(*mSilent.Packages()[0]).find("UnsubscribeRequest"), std::string::npos);
    EXPECT_NE(sl::test::PacketText(*mSilent.Packages()[1]).find("SubscribeRequest"), std::string::npos);
    EXPECT_EQ(mService.Connects(), (std::vector<int>{0, 0, 3}));
    EXPECT_EQ(mHooks.transport.size(), 2u);
    Confirm();
    EXPECT_EQ(mManager->ConnectToStartSession(), hx::NoError);
    EXPECT_EQ(mManager->GetConnectedSession(), 3);
    EXPECT_EQ(mHooks.presentation.size(), 2u);
}

TEST_F(ManageDesktopSwitchingTest, DestructionEndsTheSessionAndStopsListening)
{
    mService.Answer(IDesktopSwitching::kConnected, mAlpha->mServer, Channel());
    ASSERT_EQ(mManager->ConnectToStartSession(), hx::sl_WrongState);
    Confirm();
    ASSERT_EQ(mManager->ConnectToStartSession(), hx::NoError);
    const size_t slots = RemovedSinkSlots();
    mManager.reset();
    EXPECT_EQ(mClient->mSubscribtionState, IExternizable::STATE_NOT_SUBSCRIBED);
    EXPECT_EQ(RemovedSinkSlots(), slots - 1);
    (*mAlpha)->GetRemovedSinkConnectorEvent()(Channel());
}

}  // namespace
}  // namespace service_layer::test
