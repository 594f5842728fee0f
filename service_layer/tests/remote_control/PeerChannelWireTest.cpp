// What the three peer channels put on the wire and what the receiving end
// hands its handlers: two domains of each channel joined directly, with a
// recording sink beside the receiver.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ErrorID.h"
#include "reflection/Handle.h"
#include "LogCapture.h"
#include "support/LoopbackDomain.h"
#include "replication/SerialDomain.h"
#include "support/TestSinks.h"
#include "graphic/Rect.h"
#include "remote_control/InputEvents.h"
#include "remote_control/PeerChannelTestPeers.h"

namespace {

namespace ie = service_layer::InputEvents;
using ByteList = std::vector<uint8_t>;
using sl::SerialDomain;
using sl::test::Bytes;
using sl::test::PackageOf;
using service_layer::test::ControlPeer;
using service_layer::test::OverlayPeer;
using service_layer::test::OwnMousePeer;
using sl::test::RecordingSink;

// A sender joined to a receiver and to a recording sink on the channel's
// port; the full state has gone to both.
template <class Peer>
struct JoinedPeers {
    JoinedPeers()
    {
        const uint16_t port = sender.GetPort();
        EXPECT_EQ(sender.ConnectSink(port, wire), hx::NoError);
        EXPECT_EQ(sender.ConnectSink(port, receiver), hx::NoError);
    }
    // The argument bytes of the last package on the wire, after checking its
    // object id.
    ByteList LastCall(uint8_t objectId) const
    {
        const ByteList bytes = Bytes(*wire.Packages().back());
        EXPECT_GE(bytes.size(), 6u);
        EXPECT_EQ(ByteList(bytes.begin(), bytes.begin() + 6), (ByteList{0, 0, 0, 0, 0, objectId}));
        return ByteList(bytes.begin() + 6, bytes.end());
    }

    Peer sender;
    Peer receiver;
    RecordingSink wire;
};

TEST(PeerChannelWireTest, PortsAreTheClassIdsInFourteenBits)
{
    ControlPeer control;
    OverlayPeer overlay;
    OwnMousePeer ownMouse;
    EXPECT_EQ(control.GetClassId(), 0x8FEA);
    EXPECT_EQ(control.GetPort(), 0x8FEA & 0x3FFF);
    EXPECT_EQ(overlay.GetClassId(), 0xBAD3);
    EXPECT_EQ(overlay.GetPort(), 0xBAD3 & 0x3FFF);
    EXPECT_EQ(ownMouse.GetClassId(), 0xFED4);
    EXPECT_EQ(ownMouse.GetPort(), 0xFED4 & 0x3FFF);
    EXPECT_EQ(control.GetName(), "class RemoteControlPeerRMI");
    EXPECT_EQ(overlay.GetName(), "class RemoteOverlayPeerRMI");
    EXPECT_EQ(ownMouse.GetName(), "class ShowOwnMouseRMI");
    EXPECT_EQ(control.GetClassVersion().GetVersion(), "1.8");
    EXPECT_EQ(overlay.GetClassVersion().GetVersion(), "1.7");
    EXPECT_EQ(ownMouse.GetClassVersion().GetVersion(), "1.9");
    EXPECT_EQ(ownMouse.GetClassVersion().GetCompatibleVersion(), "1.0");
    EXPECT_EQ(control.mDomainProperty, SerialDomain::DomainProperty{2});
}

TEST(PeerChannelWireTest, CallsAddNothingToTheFullStateAndSendNothingBeforeIt)
{
    ControlPeer lonely;
    EXPECT_EQ(lonely.mKeyboardCall.Update(-1, varno::Handle(), 1u, true, 2u, 1u), hx::sl_ConnectionClosed);

    JoinedPeers<ControlPeer> link;
    ASSERT_EQ(link.wire.Count(), 1u);
    EXPECT_TRUE(Bytes(*link.wire.Packages()[0]).empty());
    EXPECT_EQ(link.sender.mKeyboardCall.mSendId, 1u);
    EXPECT_EQ(link.sender.mMouseCall.mSendId, 2u);
    EXPECT_EQ(link.receiver.mKeyboardCall.mReceiveId, 1u);
    EXPECT_EQ(link.receiver.mMouseCall.mReceiveId, 2u);
    EXPECT_TRUE(link.receiver.mKeys.empty());
    EXPECT_TRUE(link.receiver.mMice.empty());
}

TEST(PeerChannelWireTest, KeyboardCallIsTwentyOneLittleEndianBytes)
{
    JoinedPeers<ControlPeer> link;
    ASSERT_EQ(link.sender.mKeyboardCall.Update(-1, varno::Handle(0x01020304, 0x05060708), 0xFF0Du, true, 0xE001u,
                                               0xFF0Du),
              hx::NoError);
    EXPECT_EQ(link.LastCall(1), (ByteList{0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0D, 0xFF, 0, 0, 0x01,
                                          0x01, 0xE0, 0, 0, 0x0D, 0xFF, 0, 0}));
    ASSERT_EQ(link.receiver.mKeys.size(), 1u);
    const ControlPeer::Key& key = link.receiver.mKeys[0];
    EXPECT_EQ(key.user, varno::Handle(0x01020304, 0x05060708));
    EXPECT_EQ(key.keysym, 0xFF0Du);
    EXPECT_TRUE(key.down);
    EXPECT_EQ(key.character, 0xE001u);
    EXPECT_EQ(key.keysymCopy, 0xFF0Du);
}

TEST(PeerChannelWireTest, AnyNonZeroDownByteIsAPress)
{
    JoinedPeers<ControlPeer> link;
    for (const uint8_t down : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{0xFF}}) {
        SerialDomain::Package package = PackageOf(
            {0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x61, 0, 0, 0, down, 0x61, 0, 0, 0,
             0x61, 0, 0, 0});
        link.receiver.WriteEvent(package);
        EXPECT_EQ(package->mError, hx::NoError);
    }
    ASSERT_EQ(link.receiver.mKeys.size(), 4u);
    EXPECT_FALSE(link.receiver.mKeys[0].down);
    EXPECT_TRUE(link.receiver.mKeys[1].down);
    EXPECT_TRUE(link.receiver.mKeys[2].down);
    EXPECT_TRUE(link.receiver.mKeys[3].down);
    EXPECT_EQ(link.receiver.mKeys[2].user, varno::Handle());
}

TEST(PeerChannelWireTest, MouseCallIsEighteenBytesWithSixteenBitCoordinates)
{
    JoinedPeers<ControlPeer> link;
    const ie::MODIFIERS press = ie::rfbButton1MaskDown | ie::rfbLShift;
    ASSERT_EQ(link.sender.mMouseCall.Update(-1, varno::Handle(7, 9), press, hx::Point(40000, -5), short{-120}),
              hx::NoError);
    EXPECT_EQ(link.LastCall(2), (ByteList{7, 0, 0, 0, 9, 0, 0, 0, 0x10, 0x01, 0, 0, 0x40, 0x9C, 0xFB, 0xFF, 0x88,
                                          0xFF}));
    ASSERT_EQ(link.receiver.mMice.size(), 1u);
    const ControlPeer::Mouse& mouse = link.receiver.mMice[0];
    EXPECT_EQ(mouse.user, varno::Handle(7, 9));
    EXPECT_EQ(mouse.modifiers, press);
    EXPECT_EQ(mouse.point, hx::Point(-25536, -5));
    EXPECT_EQ(mouse.wheel, -120);
}

TEST(PeerChannelWireTest, OverlayCallIsSixteenBytes)
{
    JoinedPeers<OverlayPeer> link;
    ASSERT_EQ(link.wire.Count(), 1u);
    EXPECT_TRUE(Bytes(*link.wire.Packages()[0]).empty());
    ASSERT_EQ(link.sender.mMouseCall.Update(-1, varno::Handle(0x0A000001, 2), ie::rfbButton3MaskUp,
                                            hx::Point(100, 50)),
              hx::NoError);
    ASSERT_EQ(link.sender.mMouseCall.Update(-1, varno::Handle(0x0A000001, 2), ie::rfbNone, hx::Point(40000, 0)),
              hx::NoError);
    EXPECT_EQ(link.LastCall(1), (ByteList{0x01, 0, 0, 0x0A, 2, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x9C, 0, 0}));
    ASSERT_EQ(link.receiver.mPointers.size(), 2u);
    EXPECT_EQ(link.receiver.mPointers[0].user, varno::Handle(0x0A000001, 2));
    EXPECT_EQ(link.receiver.mPointers[0].modifiers, ie::rfbButton3MaskUp);
    EXPECT_EQ(link.receiver.mPointers[0].point, hx::Point(100, 50));
    EXPECT_EQ(link.receiver.mPointers[1].point, hx::Point(-25536, 0));
}

TEST(PeerChannelWireTest, ShowOwnMouseMessageIsThirtyThreeBytes)
{
    JoinedPeers<OwnMousePeer> link;
    ASSERT_EQ(link.wire.Count(), 1u);
    EXPECT_TRUE(Bytes(*link.wire.Packages()[0]).empty());
    const varno::Handle unset;
    const varno::Handle otherSource(0xFFFFFFFF, 0);
    ASSERT_EQ(link.sender.mMouseCall.Update(-1, uint64_t{0x0102030405060708}, unset, otherSource,
                                            static_cast<unsigned char>(ie::NONE), hx::Point(40000, -5),
                                            ie::rfbButton1MaskDown),
              hx::NoError);
    EXPECT_EQ(link.LastCall(1), (ByteList{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // time
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // first handle
                                          0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,  // second handle
                                          0x0F,                                            // shape
                                          0x40, 0x9C, 0xFB, 0xFF,                          // x, y
                                          0x10, 0x00, 0x00, 0x00}));                       // modifiers
    ASSERT_EQ(link.receiver.mMessages.size(), 1u);
    const OwnMousePeer::Message& message = link.receiver.mMessages[0];
    EXPECT_EQ(message.time, 0x0102030405060708u);
    EXPECT_EQ(message.first, unset);
    EXPECT_EQ(message.second, otherSource);
    EXPECT_EQ(message.shape, ie::NONE);
    EXPECT_EQ(message.point, hx::Point(-25536, -5));
    EXPECT_EQ(message.modifiers, ie::rfbButton1MaskDown);
}

TEST(PeerChannelWireTest, ShortCallIsDroppedWithALogLine)
{
    JoinedPeers<ControlPeer> link;
    hx::test::LogCapture log;
    // A mouse call that ends inside its y coordinate, then one without a
    // whole object id.
    SerialDomain::Package shortCall = PackageOf({0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 5, 0, 6});
    link.receiver.WriteEvent(shortCall);
    EXPECT_EQ(shortCall->mError, hx::sl_DataContentError);
    SerialDomain::Package shortId = PackageOf({0, 0, 0});
    link.receiver.WriteEvent(shortId);
    EXPECT_NE(shortId->mError, hx::NoError);
    EXPECT_TRUE(link.receiver.mMice.empty());
    EXPECT_EQ(log.count(), 2);

    // The channel goes on working.
    ASSERT_EQ(link.sender.mMouseCall.Update(-1, varno::Handle(), ie::rfbNone, hx::Point(1, 2), short{0}),
              hx::NoError);
    ASSERT_EQ(link.receiver.mMice.size(), 1u);
    EXPECT_EQ(link.receiver.mMice[0].point, hx::Point(1, 2));
}

}  // namespace
