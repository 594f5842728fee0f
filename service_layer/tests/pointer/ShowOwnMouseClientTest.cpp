// The show-own-mouse channel on a layer timer ticked by hand: the sampler
// sends the shared input-control object's pointer when its shape or position
// changed, hides it when showing stops, and gives a new sink the pointer at
// once; the partner's client passes what arrives on.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "coregraphics/InputSink.h"
#include "LogCapture.h"
#include "remote_control/PointerChannelTestSupport.h"
#include "time/SteppedLayerTimer.h"
#include "support/LoopbackDomain.h"
#include "support/TestSinks.h"
#include "time/LayerTimer.h"
#include "time/Time.h"

namespace {

using pointer_test::JoinedOwnMouse;
using pointer_test::Pointer;
using pointer_test::SetPointer;
using service::remote_control::InputControlServer;
using service_layer::ShowOwnMouseClient;
using service_layer::test::OwnMousePeer;
using ByteList = std::vector<uint8_t>;
namespace ie = service_layer::InputEvents;

constexpr varno::Handle kUnset;
constexpr varno::Handle kLocalSecond(0xFFFFFFFF, 0);

class ShowOwnMouseClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mServer = InputControlServer::LocalCreate(nullptr);
        mServer->mShowOwnMouse = false;
        mLink = std::make_unique<JoinedOwnMouse>(mServer);
    }
    void TearDown() override
    {
        mLink.reset();
        mServer->mShowOwnMouse = false;
        mServer = nullptr;
        InputControlServer::LocalDestroy();
    }
    const std::vector<OwnMousePeer::Message>& Sent() const { return mLink->recorder.mMessages; }
    static std::string Timers()
    {
        std::ostringstream text;
        text << *hx::LayerTimer::GetSingletonPtr();
        return text.str();
    }

    hx::test::SteppedLayerTimer mTimer;
    hx::smart_ptr::Ptr<InputControlServer> mServer;
    std::unique_ptr<JoinedOwnMouse> mLink;
};

TEST_F(ShowOwnMouseClientTest, EnableSendsTheRestingPointerOnceAsThirtyThreeBytes)
{
    SetPointer(*mServer, ie::IBEAM, hx::Point(-5, 7));
    const uint64_t before = hx::time::time_ms();
    mLink->sender->EnableShowOwnMouse();
    const uint64_t after = hx::time::time_ms();
    EXPECT_TRUE(mLink->sender->IsShowingOwnMouse());
    ASSERT_EQ(Sent().size(), 1u);
    mTimer.Step(20);
    ASSERT_EQ(Sent().size(), 1u);
    const OwnMousePeer::Message& message = Sent()[0];
    EXPECT_GE(message.time, before);
    EXPECT_LE(message.time, after);
    EXPECT_EQ(message.first, kUnset);
    EXPECT_EQ(message.second, kLocalSecond);
    EXPECT_EQ(message.shape, ie::IBEAM);
    EXPECT_EQ(message.point, hx::Point(-5, 7));
    EXPECT_EQ(message.modifiers, ie::rfbNone);
    const ByteList bytes = sl::test::Bytes(*mLink->wire.Packages().back());
    ASSERT_EQ(bytes.size(), 6u + 33u);
    EXPECT_EQ(ByteList(bytes.begin() + 14, bytes.end()),
              (ByteList{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x01,
                        0xFB, 0xFF, 0x07, 0x00, 0, 0, 0, 0}));
}

TEST_F(ShowOwnMouseClientTest, AChangeOfShapeOrPositionIsSentAtTheNextSample)
{
    mLink->sender->EnableShowOwnMouse();
    EXPECT_TRUE(Sent().empty()) << "hidden at (0, 0), as the last message";
    SetPointer(*mServer, ie::ARROW, hx::Point(0, 0));
    mTimer.Step(2);
    SetPointer(*mServer, ie::ARROW, hx::Point(0, 1));
    mTimer.Step(2);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[0].shape, ie::ARROW);
    EXPECT_EQ(Sent()[1].point, hx::Point(0, 1));
}

TEST_F(ShowOwnMouseClientTest, ModifiersOrTheSourceAloneSendNothing)
{
    SetPointer(*mServer, ie::ARROW, hx::Point(10, 20));
    mLink->sender->EnableShowOwnMouse();
    ASSERT_EQ(Sent().size(), 1u);
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(mServer.get());
        mServer->mModifiers = ie::rfbButton1MaskDown;
    }
    mTimer.Step(4);
    SetPointer(*mServer, ie::ARROW, hx::Point(10, 20), 5);
    mTimer.Step(4);
    EXPECT_EQ(Sent().size(), 1u);
    // The flag travels with the next change.
    SetPointer(*mServer, ie::ARROW, hx::Point(11, 20), 5);
    mTimer.Step(2);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[1].second, kUnset);
    ASSERT_EQ(mLink->log.Count(), 2u);
    EXPECT_TRUE(mLink->log.Pointers()[1].source);
    EXPECT_FALSE(mLink->log.Pointers()[0].source);
}

TEST_F(ShowOwnMouseClientTest, ARecordingChannelSendsTheLocalPointerInDisplayPixels)
{
    mLink->sender->mRecordsLocalPointer = true;
    platform::MoveLocalPointer(CGPoint{300, 200});
    mLink->sender->EnableShowOwnMouse();
    platform::MoveLocalPointer(CGPoint{310, 205});
    mTimer.Step(2);
    platform::ResetInputSink();
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[0].point, hx::Point(300, 200));
    EXPECT_EQ(Sent()[0].shape, ie::ARROW);
    EXPECT_EQ(Sent()[0].second, kLocalSecond) << "the local source's";
    EXPECT_EQ(Sent()[1].point, hx::Point(310, 205));
    EXPECT_EQ(mServer->mMousePos, hx::Point(310, 205));
}

TEST_F(ShowOwnMouseClientTest, EnableTwiceKeepsOneTimerAndOnlySamples)
{
    const std::string none = Timers();
    mLink->sender->EnableShowOwnMouse();
    const unsigned id = mLink->sender->mTimerId;
    ASSERT_NE(id, hx::LayerTimer::INVALID_HANDLE);
    SetPointer(*mServer, ie::HAND, hx::Point(1, 1));
    mLink->sender->EnableShowOwnMouse();
    EXPECT_EQ(mLink->sender->mTimerId, id);
    EXPECT_EQ(Sent().size(), 1u);
    mTimer.Step(1);
    const std::string one = Timers();
    EXPECT_NE(one.find("currently 2 active"), std::string::npos) << none << " / " << one;
}

TEST_F(ShowOwnMouseClientTest, DisableWithoutEnableSendsNothingAndClearsTheSwitch)
{
    // As another client of the process would have left it.
    mServer->mShowOwnMouse = true;
    mLink->sender->DisableShowOwnMouse();
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(mServer->mShowOwnMouse);
    EXPECT_FALSE(mLink->sender->IsShowingOwnMouse());
}

TEST_F(ShowOwnMouseClientTest, DisableHidesThePointerOnceAndEnableShowsItAgain)
{
    SetPointer(*mServer, ie::ARROW, hx::Point(30, 40), 9);
    mLink->sender->EnableShowOwnMouse();
    mLink->sender->DisableShowOwnMouse();
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[1].shape, ie::NONE);
    EXPECT_EQ(Sent()[1].point, hx::Point(30, 40));
    EXPECT_EQ(Sent()[1].modifiers, ie::rfbNone);
    EXPECT_EQ(Sent()[1].second, kUnset) << "the last sent source flag";
    EXPECT_EQ(mLink->sender->mTimerId, hx::LayerTimer::INVALID_HANDLE);
    EXPECT_FALSE(mLink->sender->IsShowingOwnMouse());
    SetPointer(*mServer, ie::IBEAM, hx::Point(31, 40));
    mTimer.Step(8);
    mLink->sender->DisableShowOwnMouse();
    EXPECT_EQ(Sent().size(), 2u);

    // The pointer where it was: shown again.
    SetPointer(*mServer, ie::ARROW, hx::Point(30, 40));
    mLink->sender->EnableShowOwnMouse();
    ASSERT_EQ(Sent().size(), 3u);
    EXPECT_EQ(Sent()[2].shape, ie::ARROW);
}

TEST_F(ShowOwnMouseClientTest, TheSwitchSetElsewhereStartsNoTimerHere)
{
    mServer->mShowOwnMouse = true;
    mLink->sender->EnableShowOwnMouse();
    EXPECT_EQ(mLink->sender->mTimerId, hx::LayerTimer::INVALID_HANDLE);
    mLink->sender->DisableShowOwnMouse();
    EXPECT_TRUE(Sent().empty()) << "no timer of its own, no hiding message";
    EXPECT_FALSE(mServer->mShowOwnMouse);
}

TEST_F(ShowOwnMouseClientTest, ThePartnerKeepsTheMessageAndRaisesItWithTheUnsetHandle)
{
    struct Case {
        varno::Handle second;
        bool source;
    };
    for (const Case& c : {Case{kUnset, true}, Case{kLocalSecond, false}}) {
        const size_t before = mLink->log.Count();
        mLink->sender->mMouseCall.Update(-1, uint64_t{1}, kUnset, c.second, static_cast<unsigned char>(ie::WAIT),
                                         hx::Point(40000, -5), ie::rfbButton2MaskDown);
        ASSERT_EQ(mLink->log.Count(), before + 1);
        const Pointer raised = mLink->log.Pointers().back();
        EXPECT_EQ(raised.handle, kUnset);
        EXPECT_EQ(raised.point, hx::Point(-25536, -5));
        EXPECT_EQ(raised.shape, ie::WAIT);
        EXPECT_EQ(raised.modifiers, ie::rfbButton2MaskDown);
        EXPECT_EQ(raised.source, c.source);
        EXPECT_EQ(mLink->partner->mReceivedSource, c.source);
        EXPECT_EQ(mLink->partner->mReceivedPos, hx::Point(-25536, -5));
    }
    EXPECT_EQ(mLink->partner->mReceivedCount, 2u);
    EXPECT_EQ(mLink->partner->mTimerId, hx::LayerTimer::INVALID_HANDLE);
    EXPECT_EQ(mLink->partner->mLastSentShape, ie::NONE) << "receiving leaves the sending side alone";
}

TEST_F(ShowOwnMouseClientTest, SendMouseEventSendsItsArgumentsAsTheyAre)
{
    mLink->sender->mLastSentPos = hx::Point(3, 3);
    {
        hx::threading::BasicLock guard(mLink->sender->GetDomainLock());
        mLink->sender->SendMouseEvent(varno::Handle(1, 1), ie::rfbButton1MaskDown, hx::Point(3, 3),
                                      static_cast<unsigned char>(ie::CROSS), true);
    }
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].modifiers, ie::rfbButton1MaskDown);
    EXPECT_EQ(Sent()[0].second, kUnset);
    EXPECT_EQ(Sent()[0].shape, ie::CROSS);
    EXPECT_EQ(mLink->sender->mLastSentShape, ie::NONE);
}

TEST_F(ShowOwnMouseClientTest, ASinkThatConnectsLaterGetsThePointerAtOnce)
{
    ShowOwnMouseClient lonely(mServer);
    SetPointer(*mServer, ie::ARROW, hx::Point(8, 9));
    // Past the profile timer's first run, which logs its figures.
    mTimer.Step(3);
    {
        // Sending to nobody is no fault.
        hx::test::LogCapture log;
        lonely.EnableShowOwnMouse();
        mTimer.Step(4);
        EXPECT_EQ(log.count(), 0) << log.last();
    }
    OwnMousePeer recorder;
    ASSERT_EQ(lonely.ConnectSink(lonely.GetPort(), recorder), hx::NoError);
    ASSERT_EQ(recorder.mMessages.size(), 1u);
    EXPECT_EQ(recorder.mMessages[0].point, hx::Point(8, 9));
    EXPECT_EQ(recorder.mMessages[0].shape, ie::ARROW);

    // A second one while the pointer rests: it alone gets the pointer.
    OwnMousePeer later;
    ASSERT_EQ(lonely.ConnectSink(lonely.GetPort(), later), hx::NoError);
    EXPECT_EQ(later.mMessages.size(), 1u);
    EXPECT_EQ(recorder.mMessages.size(), 1u);
    mTimer.Step(4);
    EXPECT_EQ(recorder.mMessages.size(), 1u);
    lonely.DisableShowOwnMouse();
    EXPECT_EQ(recorder.mMessages.size(), 2u);
    lonely.DisconnectAll(lonely.GetPort());
}

TEST_F(ShowOwnMouseClientTest, TheSampleIntervalIs32MillisecondsInTicks)
{
    struct Case {
        unsigned tickMs;
        int interval;
    };
    for (const Case& c : {Case{16, 2}, Case{4, 8}}) {
        // A timer of the case's tick is the process's while it lives.
        hx::LayerTimer::ReleaseSingleton();
        struct Ticks : hx::LayerTimer::TickSource {
            uint64_t Now() override { return now; }
            uint64_t now = 1'000'000;
        } ticks;
        hx::LayerTimer timer(c.tickMs, ticks);
        ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), &timer);
        ShowOwnMouseClient client(mServer);
        OwnMousePeer peer;
        ASSERT_EQ(client.ConnectSink(client.GetPort(), peer), hx::NoError);
        client.EnableShowOwnMouse();
        std::vector<int> sentAt;
        for (int tick = 0; tick < 4 * c.interval; ++tick) {
            SetPointer(*mServer, ie::ARROW, hx::Point(tick, 0));
            const size_t before = peer.mMessages.size();
            ticks.now += c.tickMs * 1000u;
            timer.Tick();
            if (peer.mMessages.size() != before) {
                sentAt.push_back(tick);
            }
        }
        ASSERT_GE(sentAt.size(), 3u) << c.tickMs;
        for (size_t i = 1; i < sentAt.size(); ++i) {
            EXPECT_EQ(sentAt[i] - sentAt[i - 1], c.interval) << c.tickMs;
        }
        client.DisableShowOwnMouse();
        client.DisconnectAll(client.GetPort());
        hx::LayerTimer::ReleaseSingleton();
    }
}

TEST_F(ShowOwnMouseClientTest, TheSamplingTimerIsNamedAfterEnable)
{
    // The profile lists one timer of each total: the sampling step's sends
    // take time on the timer's clock. Past the profile timer's first run,
    // which starts the counts afresh.
    mTimer.Step(3);
    mLink->wire.mOnWrite = [this](sl::SinkConnector::Package&) { mTimer.mNowQs += 100; };
    mLink->sender->EnableShowOwnMouse();
    SetPointer(*mServer, ie::ARROW, hx::Point(1, 1));
    mTimer.Step(3);
    hx::test::LogCapture log;
    hx::LayerTimer::DumpProfile(&mTimer.mTimer, mTimer.mNowQs);
    EXPECT_TRUE(log.Contains("\"service_layer::ShowOwnMouseClient::EnableShowOwnMouse (Line 82)\"")) << log.last();
}

TEST_F(ShowOwnMouseClientTest, DestructionStopsSamplingAndLeavesTheSwitch)
{
    auto client = std::make_unique<ShowOwnMouseClient>(mServer);
    client->EnableShowOwnMouse();
    client.reset();
    EXPECT_TRUE(mServer->mShowOwnMouse);
    SetPointer(*mServer, ie::ARROW, hx::Point(2, 2));
    mTimer.Step(4);
    mServer->mShowOwnMouse = false;
}

}  // namespace
