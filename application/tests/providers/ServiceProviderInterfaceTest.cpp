// The providers' common state machine, defaults and attach, and the peer
// connection, over the in-memory stack pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "ServiceProviderTestSupport.h"

namespace al::test {
namespace {

using State = ServiceProviderInterface::ServiceState;
using Direction = ServiceNodeInterface::ServiceDirection;

TEST(ServiceProviderStateTest, PauseServiceFollowsTheStateMachine)
{
    TestStreamProvider provider;
    EXPECT_TRUE(provider.IsInactive());
    EXPECT_FALSE(provider.IsPaused());
    EXPECT_EQ(provider.mConnectionCount, 0);
    EXPECT_EQ(provider.mReferenceCount, 0);
    EXPECT_EQ(provider.mOwnHandle, varno::Handle());

    // (step, pause asked, expected result, state after); the steps "activate"
    // and "deactivate" call those instead.
    struct Step {
        const char* what;
        bool pause;
        hx::ErrorID result;
        State after;
    };
    const Step steps[] = {
        {"pause", true, hx::vuror_ServiceIsInactive, State::SERVICE_INACTIVE},
        {"resume", false, hx::vuror_ServiceIsInactive, State::SERVICE_INACTIVE},
        {"activate", false, hx::NoError, State::SERVICE_ACTIVE},
        {"pause", true, hx::NoError, State::SERVICE_PAUSED},
        {"pause", true, hx::vuror_ServiceAlreadyPaused, State::SERVICE_PAUSED},
        {"resume", false, hx::NoError, State::SERVICE_ACTIVE},
        {"resume", false, hx::vuror_ServiceAlreadyRunning, State::SERVICE_ACTIVE},
        {"pause", true, hx::NoError, State::SERVICE_PAUSED},
        {"activate", false, hx::NoError, State::SERVICE_ACTIVE},
        {"pause", true, hx::NoError, State::SERVICE_PAUSED},
        {"deactivate", false, hx::NoError, State::SERVICE_INACTIVE},
        {"resume", false, hx::vuror_ServiceIsInactive, State::SERVICE_INACTIVE},
    };
    int index = 0;
    for (const Step& step : steps) {
        const std::string what = step.what;
        hx::ErrorID result = hx::NoError;
        if (what == "activate") {
            provider.Activate();
        } else if (what == "deactivate") {
            provider.Deactivate();
        } else {
            result = provider.PauseService(step.pause);
        }
        EXPECT_EQ(result, step.result) << "step " << index << " " << what;
        EXPECT_EQ(provider.GetServiceState(), step.after) << "step " << index << " " << what;
        EXPECT_EQ(provider.IsPaused(), step.after == State::SERVICE_PAUSED) << "step " << index;
        EXPECT_EQ(provider.IsInactive(), step.after == State::SERVICE_INACTIVE) << "step " << index;
        ++index;
    }
}

TEST(ServiceProviderStateTest, StreamAndBlockProvidersNameTheirOwnKind)
{
    TestStreamProvider stream;
    TestBlockProvider block;
    EXPECT_EQ(stream.GetBlockBasedSpInterface(), nullptr);
    EXPECT_EQ(stream.GetStreamBasedInterface(), &stream);
    EXPECT_EQ(block.GetBlockBasedSpInterface(), &block);
    EXPECT_EQ(block.GetStreamBasedInterface(), nullptr);
    EXPECT_EQ(block.mConnectionHandle, varno::Handle());
    EXPECT_TRUE(block.IsInactive());
}

TEST(ServiceProviderStateTest, UnservedMountsAreRefusedAndChangeNothing)
{
    TestBlockProvider provider;
    const varno::Handle untouched(0x07000001, 5);
    varno::Handle block = untouched;
    EXPECT_EQ(provider.MountFileBlock("/tmp/a", "a", varno::Handle(), block, nullptr), hx::vuror_WrongServiceType);
    EXPECT_EQ(block, untouched);
    EXPECT_EQ(provider.MountDirectoryBlock("/tmp", "tmp", varno::Handle(), block, nullptr),
              hx::vuror_WrongServiceType);
    EXPECT_EQ(block, untouched);
    EXPECT_EQ(provider.MountClipboardBlock(block), hx::vuror_WrongServiceType);
    EXPECT_EQ(block, untouched);
}

class ServiceAttachTest : public sl::test::StackPairFixture<sl::test::QoSChain> {
protected:
    void SetUp() override
    {
        StackPairFixture::SetUp();
        mStack = mClient;
        mPeer = hx::smart_ptr::Ptr<PeerConnection>(new PeerConnection(mStack));
    }
    void TearDown() override
    {
        mPeer = nullptr;
        mStack = nullptr;
        StackPairFixture::TearDown();
    }
    bool SendAttached(TestStreamProvider& provider)
    {
        return IsAttached(provider.mDomain, provider.mDomain.GetPort(), *mClient);
    }
    bool ReceiveAttached(TestStreamProvider& provider)
    {
        return IsAttached(*mClient, provider.mDomain.GetPort(), provider.mDomain);
    }

    hx::smart_ptr::Ptr<sl::ControlConnector> mStack;
    hx::smart_ptr::Ptr<PeerConnection> mPeer;
};

TEST_F(ServiceAttachTest, EachDirectionAttachesItsSidesSendingFirst)
{
    struct Case {
        int direction;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {0, {}},
        {1, {"receive"}},
        {2, {"send"}},
        {3, {"send", "receive"}},
        {4, {}},
        {-1, {}},
    };
    for (const Case& c : cases) {
        TestStreamProvider provider;
        const auto direction = static_cast<Direction>(c.direction);
        EXPECT_EQ(provider.AddPeerConnection(*mPeer, direction), hx::NoError) << c.direction;
        EXPECT_EQ(provider.mDomain.mSeen, c.seen) << c.direction;
        EXPECT_EQ(SendAttached(provider), ServiceNodeInterface::Sends(direction)) << c.direction;
        EXPECT_EQ(ReceiveAttached(provider), ServiceNodeInterface::Receives(direction)) << c.direction;

        hx::test::LogCapture log;
        EXPECT_EQ(provider.RemovePeerConnection(*mPeer, direction), hx::NoError) << c.direction;
        EXPECT_FALSE(SendAttached(provider)) << c.direction;
        EXPECT_FALSE(ReceiveAttached(provider)) << c.direction;
        EXPECT_EQ(log.count(), 0) << c.direction << ": " << log.last();
    }
}

TEST_F(ServiceAttachTest, DetachingASideNeverAttachedIsLoggedAndAnswersNothing)
{
    TestStreamProvider provider;
    ASSERT_EQ(provider.AddPeerConnection(*mPeer, ServiceNodeInterface::SEND), hx::NoError);
    hx::test::LogCapture log;
    EXPECT_EQ(provider.RemovePeerConnection(*mPeer, ServiceNodeInterface::RECEIVE), hx::NoError);
    EXPECT_EQ(log.count(), 1);
    EXPECT_TRUE(log.Contains("receiving side was not attached")) << log.last();
    EXPECT_TRUE(SendAttached(provider)) << "the attached side stays";

    log.clear();
    EXPECT_EQ(provider.RemovePeerConnection(*mPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
    EXPECT_FALSE(SendAttached(provider));
    EXPECT_EQ(log.count(), 1);
    EXPECT_TRUE(log.Contains("receiving side was not attached")) << log.last();
}

TEST_F(ServiceAttachTest, AFailingSendingSideAnswersItsErrorAndAttachesNothing)
{
    TestStreamProvider provider;
    provider.mDomain.mChain = new sl::test::Chain(&provider.mDomain, 1);
    provider.mDomain.mChain->mFail = true;
    hx::test::LogCapture log;
    const hx::ErrorID error = provider.AddPeerConnection(*mPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
    EXPECT_NE(error, hx::NoError);
    EXPECT_FALSE(SendAttached(provider));
    EXPECT_FALSE(ReceiveAttached(provider)) << "the receiving side is not tried after a failure";
    EXPECT_TRUE(log.Contains("sending side not attached"));
}

TEST_F(ServiceAttachTest, APeerConnectionWithoutAStackAttachesNothing)
{
    hx::smart_ptr::Ptr<sl::ControlConnector> none;
    PeerConnection empty(none);
    TestStreamProvider provider;
    hx::test::LogCapture log;
    EXPECT_EQ(provider.AddPeerConnection(empty, ServiceNodeInterface::SEND), hx::hx_WrongParameter);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(provider.AddPeerConnection(empty, static_cast<Direction>(0)), hx::NoError);
    EXPECT_EQ(empty.Disconnect(), hx::sl_ConnectionClosed);
}

class PeerConnectionTest : public sl::test::StackPairFixture<sl::test::QoSChain> {
protected:
    void SetUp() override
    {
        StackPairFixture::SetUp();
        // A client whose transport takes its time to close, as a socket does.
        Bottom(*mClient).mCloseAtOnce = false;
        mStack = mClient;
        ConnectBoth();
        ASSERT_TRUE(mClient->IsConnected());
    }
    void TearDown() override
    {
        mStack = nullptr;
        StackPairFixture::TearDown();
    }

    int Closes() { return TransportCloses(Bottom(*mClient)); }

    hx::smart_ptr::Ptr<sl::ControlConnector> mStack;
};

TEST_F(PeerConnectionTest, DisconnectClosesAnOpenStackOnceForTheUser)
{
    PeerConnection peer(mStack);
    EXPECT_EQ(peer.mStack.get(), mStack.get());
    EXPECT_EQ(peer.Disconnect(), hx::NoError);
    EXPECT_EQ(Bottom(*mClient).mCalls.back(), "Close " + std::to_string(hx::sl_UserCancelsConnection));
    ASSERT_TRUE(mClient->IsClosing());

    EXPECT_EQ(peer.Disconnect(), hx::sl_ConnectionClosed) << "closing";
    EXPECT_EQ(Closes(), 1);

    Bottom(*mClient).ReportClose(hx::sl_UserCancelsConnection);
    ASSERT_TRUE(mClient->IsClosed());
    EXPECT_EQ(peer.Disconnect(), hx::sl_ConnectionClosed) << "closed";
    EXPECT_EQ(Closes(), 1);
}

TEST_F(PeerConnectionTest, DestroyingThePeerConnectionLeavesTheStackOpen)
{
    {
        hx::smart_ptr::Ptr<PeerConnection> peer(new PeerConnection(mStack));
    }
    EXPECT_TRUE(mClient->IsConnected());
    EXPECT_EQ(Closes(), 0);
}

}  // namespace
}  // namespace al::test
