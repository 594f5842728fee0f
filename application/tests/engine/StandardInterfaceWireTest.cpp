// What the session component's operations send, as the server's end on the
// far end of the in-memory pair decodes it, in order with the providers'
// state; that no request leaves while the component's state lock is held;
// and whom a receiving remote-control transfer lets in.
#include <gtest/gtest.h>

#include <vector>

#include "ComponentTestSupport.h"
#include "facade/EventIds.h"

namespace events = varno::events;

namespace al::test {
namespace {

using varno::Handle;
using WireCalls = ConferenceCommandRMI;

class StandardInterfaceWireTest : public ComponentPairTest {
protected:
    uint16_t RemoteControlPort() { return mA->GetServiceFactory().GetRemoteControlProvider().GetChannel().GetPort(); }
    uint16_t FileTransferPort() { return mA->GetServiceFactory().GetFileTransferProvider().mClient.GetPort(); }
    // Both the request and the state have arrived: their places.
    std::pair<int, int> PlacesOf(uint32_t call, uint16_t port)
    {
        EXPECT_TRUE(PumpUntil([&] {
            return mArrivals.IndexOf(CallEntry(call)) >= 0 && mArrivals.IndexOf(PortEntry(port)) >= 0;
        }));
        return {mArrivals.IndexOf(CallEntry(call)), mArrivals.IndexOf(PortEntry(port))};
    }
};

TEST_F(StandardInterfaceWireTest, ASendingStartIsAnnouncedBeforeTheProvidersState)
{
    TapPort(RemoteControlPort());
    BindServerEnd();
    Handle transfer;
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(3), transfer), hx::NoError);
    const auto [call, state] = PlacesOf(WireCalls::kStartTransferConnection, RemoteControlPort());
    EXPECT_LT(call, state);
    const std::vector<Recorded> calls = Requests(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handles, (std::vector<Handle>{ServicePoint(3), transfer}));
    EXPECT_EQ(calls[0].flags, std::vector<bool>{true});
}

TEST_F(StandardInterfaceWireTest, AReceivingStartIsAnnouncedOnlyOnceItsProviderIsAttached)
{
    BindServerEnd();
    Handle transfer;
    ASSERT_EQ(mA->StreamServices_StartTransferFromServicePoint(ServicePoint(3), transfer), hx::NoError);
    const std::vector<Recorded> calls = Requests(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].number, WireCalls::kStartTransferConnection);
    EXPECT_EQ(calls[0].handles, (std::vector<Handle>{ServicePoint(3), transfer}));
    EXPECT_EQ(calls[0].flags, std::vector<bool>{false});

    const sl::SerialDomain& channel = mA->GetServiceFactory().GetRemoteControlProvider().GetChannel();
    EXPECT_TRUE(SendsTo(*mViewerStack->GetTopSourceConnector(), channel.GetPort(), channel));

    // A peer connection without its stack: the attach fails, nothing is
    // sent, and the record stays for a cancel.
    hx::smart_ptr::Ptr<sl::ControlConnector> stack = mA->GetPeerConnection().mStack;
    mA->GetPeerConnection().mStack = nullptr;
    Handle failed;
    EXPECT_NE(mA->StreamServices_StartTransferFromServicePoint(ServicePoint(10), failed), hx::NoError);
    mA->GetPeerConnection().mStack = stack;
    varno::TransferConnectionDescriptor record;
    EXPECT_TRUE(mA->FindTransfer(failed, record));
    Step(8);
    EXPECT_EQ(mServerEnd.mRequests.Count(), 1u);
}

TEST_F(StandardInterfaceWireTest, ABlockConnectionIsAnnouncedBeforeItsSendingState)
{
    // The far end's QoS may pass the file domain's level first, so the
    // order is taken where the request leaves: the probe runs on the
    // sending thread.
    BindServerEnd();
    BindProbe();
    std::vector<bool> sendingAttached;
    std::vector<bool> receivingAttached;
    sl::SerialDomain& files = mA->GetServiceFactory().GetFileTransferProvider().mClient;
    mProbe.mScript = [&](ConferenceServerEnd&, const Recorded&) {
        sendingAttached.push_back(SendsTo(files, files.GetPort(), *mViewerStack->GetTopSinkConnector()));
        receivingAttached.push_back(SendsTo(*mViewerStack->GetTopSourceConnector(), files.GetPort(), files));
    };
    Handle connection;
    ASSERT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(7), connection), hx::NoError);
    EXPECT_EQ(sendingAttached, std::vector<bool>{false});
    EXPECT_EQ(receivingAttached, std::vector<bool>{true});
    EXPECT_TRUE(SendsTo(files, files.GetPort(), *mViewerStack->GetTopSinkConnector()));
    ASSERT_EQ(mA->BlockServices_CancelConnectionToServicePoint(connection), hx::NoError);
    // The sending side went before the cancel, the receiving side after.
    EXPECT_EQ(sendingAttached, (std::vector<bool>{false, false}));
    EXPECT_EQ(receivingAttached, (std::vector<bool>{true, true}));
    EXPECT_FALSE(SendsTo(*mViewerStack->GetTopSourceConnector(), files.GetPort(), files));
    const std::vector<Recorded> calls = Requests(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].handles, (std::vector<Handle>{ServicePoint(7), connection}));
    EXPECT_EQ(calls[0].flags, std::vector<bool>{true});
    EXPECT_EQ(calls[1].number, WireCalls::kCancelTransferConnection);
    EXPECT_EQ(calls[1].handles, std::vector<Handle>{connection});
}

TEST_F(StandardInterfaceWireTest, NoRequestLeavesWhileTheStateLockIsHeld)
{
    BindProbe();
    Handle room;
    Handle point;
    Handle request;
    Handle to;
    Handle from;
    Handle connection;
    ASSERT_EQ(mA->RoomManagement_CreateRoom("room", room, false), hx::NoError);
    ASSERT_EQ(mA->ServicePointManagement_CreateServicePoint(room, "control", 3, point), hx::NoError);
    ASSERT_EQ(mA->StreamServices_RequestTransferToServicePoint(kOtherUser, point, request), hx::NoError);
    ASSERT_EQ(mA->StreamServices_RequestTransferFromServicePoint(kOtherUser, point, request), hx::NoError);
    ASSERT_EQ(mA->StreamServices_RequestCancelTransfer(kOtherUser, request), hx::NoError);
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(3), to), hx::NoError);
    ASSERT_EQ(mA->StreamServices_StartTransferFromServicePoint(ServicePoint(4), from), hx::NoError);
    Handle user = kOtherUser;
    Handle sendingPoint = ServicePoint(9);
    Handle receivingPoint = ServicePoint(10);
    Handle announcedSending(0x05000002, 60);
    Handle announcedReceiving(0x05000002, 61);
    Handle refused(0x05000002, 62);
    varno::EventId sendingEvent = events::kSendingRequested;
    varno::EventId receivingEvent = events::kReceivingRequested;
    hx::ErrorID none = hx::NoError;
    mA->OnDoubleHandleEvent(user, sendingPoint, announcedSending, sendingEvent, none);
    mA->OnDoubleHandleEvent(user, receivingPoint, announcedReceiving, receivingEvent, none);
    mA->OnDoubleHandleEvent(user, sendingPoint, refused, sendingEvent, none);
    ASSERT_EQ(mA->StreamServices_StartTransfer(announcedSending), hx::NoError);
    ASSERT_EQ(mA->StreamServices_StartTransfer(announcedReceiving), hx::NoError);
    ASSERT_EQ(mA->StreamServices_NotStartTransfer(refused), hx::NoError);
    ASSERT_EQ(mA->StreamServices_NotCancelTransfer(announcedSending), hx::NoError);
    ASSERT_EQ(mA->StreamServices_CancelTransfer(to), hx::NoError);
    ASSERT_EQ(mA->StreamServices_CancelTransfer(from), hx::NoError);
    ASSERT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(5), connection), hx::NoError);
    ASSERT_EQ(mA->BlockServices_CancelConnectionToServicePoint(connection), hx::NoError);

    const std::vector<Recorded> calls = mProbe.mRequests.Calls();
    const std::vector<uint32_t> expected = {
        WireCalls::kCreateRoom,
        WireCalls::kCreateServicePoint,
        WireCalls::kRequestTransferToServicePoint,
        WireCalls::kRequestTransferFromServicePoint,
        WireCalls::kRequestCancelTransfer,
        WireCalls::kStartTransferConnection,
        WireCalls::kStartTransferConnection,
        WireCalls::kStartTransferConnection,
        WireCalls::kStartTransferConnection,
        WireCalls::kNotStartTransfer,
        WireCalls::kNotCancelTransfer,
        WireCalls::kCancelTransferConnection,
        WireCalls::kCancelTransferConnection,
        WireCalls::kStartTransferConnection,
        WireCalls::kCancelTransferConnection,
    };
    std::vector<uint32_t> numbers;
    for (const Recorded& call : calls) {
        numbers.push_back(call.number);
    }
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(mLockProbe.taken.load(), expected.size());
    EXPECT_EQ(mLockProbe.refused.load(), 0u);
}

class RemoteControlConsentTest : public ComponentPairTest {
protected:
    al::ServiceProviderForRemoteControl& Control() { return mA->GetServiceFactory().GetRemoteControlProvider(); }
    // A receiving transfer on the point, applied: whom the provider lets in.
    Handle GrantedOnApply(Handle point)
    {
        Handle transfer;
        EXPECT_EQ(mA->StreamServices_StartTransferFromServicePoint(point, transfer), hx::NoError);
        EXPECT_EQ(mA->StreamServices_ApplyDataTransfer(transfer), hx::NoError);
        const Handle granted = Control().GetGrantedParticipant();
        EXPECT_EQ(mA->StreamServices_CancelTransfer(transfer), hx::NoError);
        return granted;
    }
};

TEST_F(RemoteControlConsentTest, TheRequestedUserIsGrantedAndForgottenWithTheRequest)
{
    const Handle point = ServicePoint(3);
    EXPECT_EQ(GrantedOnApply(point), Handle());

    Handle request;
    ASSERT_EQ(mA->StreamServices_RequestTransferToServicePoint(kOtherUser, point, request), hx::NoError);
    EXPECT_EQ(GrantedOnApply(point), kOtherUser);
    // Another point's request grants nothing here.
    Handle elsewhere;
    ASSERT_EQ(mA->StreamServices_RequestTransferToServicePoint(kViewerUser, ServicePoint(3, 0x22), elsewhere),
              hx::NoError);
    EXPECT_EQ(GrantedOnApply(point), kOtherUser);

    ASSERT_EQ(mA->StreamServices_RequestCancelTransfer(kOtherUser, request), hx::NoError);
    Control().SetGrantedParticipant(kViewerUser);
    EXPECT_EQ(GrantedOnApply(point), Handle());
}

TEST_F(RemoteControlConsentTest, AFailureEventOrTheShutdownForgetsTheRequest)
{
    const Handle point = ServicePoint(3);
    Handle request;
    ASSERT_EQ(mA->StreamServices_RequestTransferToServicePoint(kOtherUser, point, request), hx::NoError);
    Handle failed = request;
    varno::EventId event = events::kTransferEstablished;
    hx::ErrorID error = hx::vuror_CanceledByOtherUser;
    mA->OnSingleHandleEvent(failed, event, error);
    EXPECT_EQ(GrantedOnApply(point), Handle());

    ASSERT_EQ(mA->StreamServices_RequestTransferToServicePoint(kOtherUser, point, request), hx::NoError);
    mA->ShutdownTransfersAndProviders();
    EXPECT_EQ(GrantedOnApply(point), Handle());
}

TEST_F(RemoteControlConsentTest, ARequestOfAnotherServiceTypeGrantsNothing)
{
    Handle request;
    ASSERT_EQ(mA->StreamServices_RequestTransferToServicePoint(kOtherUser, ServicePoint(4), request), hx::NoError);
    ASSERT_EQ(mA->StreamServices_RequestTransferFromServicePoint(kOtherUser, ServicePoint(3), request), hx::NoError);
    EXPECT_EQ(GrantedOnApply(ServicePoint(3)), Handle());
}

}  // namespace
}  // namespace al::test
