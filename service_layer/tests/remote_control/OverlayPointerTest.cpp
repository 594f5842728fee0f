// The overlay-pointer channel between two clients joined directly: viewer
// events out as they come while sending, partner positions moved onto the
// local virtual desktop while receiving.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/DisplayDescription.h"
#include "coregraphics/Displays.h"
#include "PointerChannelTestSupport.h"
#include "support/LoopbackDomain.h"
#include "support/TestSinks.h"

namespace {

using pointer_test::JoinedOverlay;
using pointer_test::Pointer;
using pointer_test::StartSending;
using pointer_test::StopSending;
using ByteList = std::vector<uint8_t>;
namespace ie = service_layer::InputEvents;

class OverlayPointerTest : public ::testing::Test {
protected:
    void SetUp() override { ResetDisplays(); }
    void TearDown() override
    {
        StopSending(*mLink.sender);
        ResetDisplays();
    }
    static void ResetDisplays()
    {
        service_layer::DisplayDescription::ReleaseSingleton();
        platform::ResetDisplays();
    }
    static void ViewerMouse(ie::MODIFIERS modifiers, short wheel, hx::Point point)
    {
        ie::GetRemoteMouseEvent()(varno::Handle(5, 6), modifiers, wheel, point);
    }
    ByteList LastCall() const
    {
        const ByteList bytes = sl::test::Bytes(*mLink.wire.Packages().back());
        EXPECT_GE(bytes.size(), 6u);
        return ByteList(bytes.begin() + 6, bytes.end());
    }

    JoinedOverlay mLink;
};

TEST_F(OverlayPointerTest, ReceivedPointsAreMovedByTheVirtualDesktopsOrigin)
{
    struct Case {
        std::vector<platform::VirtualDisplay> displays;
        hx::Point sent;
        hx::Point raised;
    };
    const std::vector<platform::VirtualDisplay> leftOfMain = {{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}},
                                                              {2, CGRect{CGPoint{-1280, 124}, CGSize{1280, 1024}}}};
    const std::vector<platform::VirtualDisplay> one = {{1, CGRect{CGPoint{0, 0}, CGSize{1440, 900}}}};
    const std::vector<Case> cases = {
        {leftOfMain, hx::Point(100, 50), hx::Point(-1180, 50)},
        {one, hx::Point(100, 50), hx::Point(100, 50)},
        // 16 bits on the wire, sign-extended before the origin is added.
        {leftOfMain, hx::Point(40000, 0), hx::Point(-25536 - 1280, 0)},
    };
    mLink.partner->mReceiving = true;
    StartSending(*mLink.sender);
    for (const Case& c : cases) {
        ResetDisplays();
        ASSERT_TRUE(platform::SetDisplays(c.displays));
        const size_t before = mLink.log.Count();
        ViewerMouse(ie::rfbButton1MaskDown, 0, c.sent);
        ASSERT_EQ(mLink.log.Count(), before + 1);
        const Pointer raised = mLink.log.Pointers().back();
        EXPECT_EQ(raised.point, c.raised);
        EXPECT_EQ(raised.handle, JoinedOverlay::kSenderHandle);
        EXPECT_EQ(raised.modifiers, ie::rfbButton1MaskDown);
        EXPECT_EQ(raised.shape, ie::ARROW);
        EXPECT_FALSE(raised.source);
    }
}

TEST_F(OverlayPointerTest, EveryViewerEventIsSentWithTheOwnHandle)
{
    StartSending(*mLink.sender);
    ViewerMouse(ie::rfbNone, 0, hx::Point(100, 50));
    ViewerMouse(ie::rfbNone, 0, hx::Point(100, 50));
    ASSERT_EQ(mLink.wire.Count(), 2u);
    EXPECT_EQ(LastCall(), (ByteList{0x01, 0, 0, 0x01, 7, 0, 0, 0, 0, 0, 0, 0, 100, 0, 50, 0}));
    ASSERT_EQ(mLink.recorder.mPointers.size(), 2u);
    EXPECT_EQ(mLink.recorder.mPointers[1].user, JoinedOverlay::kSenderHandle);

    mLink.sender->SetOwnHandle(varno::Handle(0x0A000002, 9));
    ViewerMouse(ie::rfbNone, 0, hx::Point(1, 2));
    EXPECT_EQ(mLink.recorder.mPointers.back().user, varno::Handle(0x0A000002, 9));
}

TEST_F(OverlayPointerTest, AWheelEventTravelsAsItsPositionAlone)
{
    StartSending(*mLink.sender);
    ViewerMouse(ie::rfbButton4MaskDown, -120, hx::Point(40000, -5));
    ASSERT_EQ(mLink.wire.Count(), 1u);
    EXPECT_EQ(LastCall(), (ByteList{0x01, 0, 0, 0x01, 7, 0, 0, 0, 0x80, 0, 0, 0, 0x40, 0x9C, 0xFB, 0xFF}));
    ASSERT_EQ(mLink.recorder.mPointers.size(), 1u);
    EXPECT_EQ(mLink.recorder.mPointers[0].point, hx::Point(-25536, -5));
}

TEST_F(OverlayPointerTest, TheSwitchesHoldBackSendingAndRaising)
{
    // Receiving off: the call arrives and nothing is raised.
    StartSending(*mLink.sender);
    ViewerMouse(ie::rfbNone, 0, hx::Point(3, 4));
    EXPECT_EQ(mLink.wire.Count(), 1u);
    EXPECT_EQ(mLink.log.Count(), 0u);

    // Sending off: nothing goes out, partner connected and receiving or not.
    mLink.partner->mReceiving = true;
    StopSending(*mLink.sender);
    ViewerMouse(ie::rfbNone, 0, hx::Point(3, 4));
    mLink.sender->SendMouseEvent(varno::Handle(), ie::rfbNone, 0, hx::Point(3, 4));
    EXPECT_EQ(mLink.wire.Count(), 1u);
    EXPECT_EQ(mLink.log.Count(), 0u);

    StartSending(*mLink.sender);
    ViewerMouse(ie::rfbNone, 0, hx::Point(3, 4));
    EXPECT_EQ(mLink.log.Count(), 1u);
}

TEST_F(OverlayPointerTest, AClientBuildsWithItsHandleAndBothSwitchesOff)
{
    service_layer::RemoteOverlayPeerClient lonely(varno::Handle(1, 2));
    EXPECT_EQ(lonely.GetOwnHandle(), varno::Handle(1, 2));
    EXPECT_FALSE(lonely.mSending);
    EXPECT_FALSE(lonely.mReceiving);
    EXPECT_EQ(lonely.mDomainProperty, sl::SerialDomain::DomainProperty{7});
    EXPECT_EQ(lonely.GetName(), "class RemoteOverlayPeerRMI");
    // Before any partner the position goes nowhere, and nothing fails.
    StartSending(lonely);
    ViewerMouse(ie::rfbNone, 0, hx::Point(1, 1));
    StopSending(lonely);
}

}  // namespace
