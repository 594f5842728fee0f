// The session component's catalogue, handles, stream transfers, block
// connections, properties and XML strings over the in-memory pair, the
// requests decoded by the server's end on the far end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComponentTestSupport.h"
#include "facade/EventIds.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "providers/ServiceProviderForXmlTransfer.h"
#include "TestSupport.h"

namespace events = varno::events;

namespace al::test {
namespace {

using varno::Handle;
using varno::ServiceInformation;
using Factory = varno::VarnoServiceFactory;
using Calls = ConferenceCommandRMI;

constexpr uint32_t kNoIdWord0Low = 0xFFFFFF;

class StandardInterfaceTest : public ComponentPairTest {
protected:
    // The server announces a transfer requested of this side: 19 sending,
    // 20 receiving.
    void Announce(Handle servicePoint, Handle transfer, bool sending)
    {
        Handle user = kOtherUser;
        varno::EventId event = sending ? events::kSendingRequested : events::kReceivingRequested;
        hx::ErrorID error = hx::NoError;
        mServerEnd.mSendDoubleHandleEvent.Update(-1, user, servicePoint, transfer, event, error);
        varno::TransferConnectionDescriptor record;
        ASSERT_TRUE(PumpUntil([&] { return mA->FindTransfer(transfer, record); }));
    }
    // Runs the far end until nothing more arrives and answers how many
    // requests it decoded.
    size_t SettledRequestCount()
    {
        Step(8);
        return mServerEnd.mRequests.Count();
    }
    al::ServiceProviderInterface* ProviderOf(Handle transfer) const
    {
        varno::TransferConnectionDescriptor record;
        return mA->FindTransfer(transfer, record) ? record.mProvider : nullptr;
    }
    Factory& Providers() { return mA->GetServiceFactory(); }
};

constexpr Handle kUntouched{0x12, 0x34};

TEST_F(StandardInterfaceTest, CatalogueAnswersFromItsTable)
{
    struct Row {
        uint32_t type;
        hx::ErrorID result;
        const char* name;
        bool stream;
        bool block;
        int32_t first;
    };
    const Row rows[] = {
        {1, hx::NoError, "DesktopTransferService", true, false, 1},
        {2, hx::vuror_ObsoleteFeature, "MouseTransferService", true, false, 1},
        {3, hx::NoError, "RemoteControlService", true, false, 1},
        {4, hx::NoError, "PointerMouseService", true, false, -1},
        {5, hx::NoError, "ClipboardTransferService", false, true, -1},
        {7, hx::NoError, "ShareBasedFileTransferService", false, true, -1},
        {9, hx::NoError, "XmlTransferService with high priority", true, false, -1},
        {10, hx::NoError, "XmlTransferService with low priority", true, false, -1},
    };
    for (const Row& row : rows) {
        ServiceInformation info;
        EXPECT_EQ(mA->Services_GetServiceInformation(row.type, info), row.result) << row.type;
        EXPECT_EQ(info, (ServiceInformation{row.name, row.type, row.stream, row.block, row.first, -1})) << row.type;
    }
    const ServiceInformation untouched{"kept", 77, true, true, 5, 6};
    for (uint32_t type : {0u, 6u, 8u, 11u, 0x7FFFFFFFu}) {
        ServiceInformation info = untouched;
        EXPECT_EQ(mA->Services_GetServiceInformation(type, info), hx::vuror_ServiceTypeUnknown) << type;
        EXPECT_EQ(info, untouched) << type;
    }
}

TEST_F(StandardInterfaceTest, GetServicesKeepsEarlierElements)
{
    std::vector<varno::ServiceTypeId> types = {42, 2};
    EXPECT_EQ(mA->Services_GetServices(types), hx::NoError);
    EXPECT_EQ(types, (std::vector<varno::ServiceTypeId>{42, 2, 1, 3, 4, 7, 5, 9, 10}));
}

TEST_F(StandardInterfaceTest, CreateAndRequestOperationsMakeHandlesAndSendTheirRequests)
{
    BindServerEnd();
    Handle room;
    Handle point;
    Handle to;
    Handle from;
    EXPECT_EQ(mA->RoomManagement_CreateRoom("room", room, true), hx::NoError);
    EXPECT_EQ(mA->ServicePointManagement_CreateServicePoint(room, "files", 7, point), hx::NoError);
    EXPECT_EQ(mA->StreamServices_RequestTransferToServicePoint(kOtherUser, point, to), hx::NoError);
    EXPECT_EQ(mA->StreamServices_RequestTransferFromServicePoint(kOtherUser, point, from), hx::NoError);
    EXPECT_EQ(mA->StreamServices_RequestCancelTransfer(kOtherUser, to), hx::NoError);
    EXPECT_EQ(room.mWord0, (3u << 24) | kNoIdWord0Low);
    EXPECT_EQ(point.mWord0, (4u << 24) | kNoIdWord0Low);
    EXPECT_EQ(point.mWord1 >> 24, 7u);
    EXPECT_EQ(to.mWord0, (5u << 24) | kNoIdWord0Low);
    const Handle made[] = {room, point, to, from};
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ((made[i].mWord1 & 0xFFFFFF) - (made[i - 1].mWord1 & 0xFFFFFF), 1u) << i;
    }

    const std::vector<Recorded> calls = Requests(5);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].number, Calls::kCreateRoom);
    EXPECT_EQ(calls[0].texts, std::vector<std::string>{"room"});
    EXPECT_EQ(calls[0].handles, std::vector<Handle>{room});
    EXPECT_EQ(calls[0].flags, std::vector<bool>{true});
    EXPECT_EQ(calls[1].number, Calls::kCreateServicePoint);
    EXPECT_EQ(calls[1].handles, (std::vector<Handle>{room, point}));
    EXPECT_EQ(calls[1].texts, std::vector<std::string>{"files"});
    EXPECT_EQ(calls[1].numbers, std::vector<uint32_t>{7});
    EXPECT_EQ(calls[2].number, Calls::kRequestTransferToServicePoint);
    EXPECT_EQ(calls[2].handles, (std::vector<Handle>{kOtherUser, point, to}));
    EXPECT_EQ(calls[3].number, Calls::kRequestTransferFromServicePoint);
    EXPECT_EQ(calls[3].handles, (std::vector<Handle>{kOtherUser, point, from}));
    EXPECT_EQ(calls[4].number, Calls::kRequestCancelTransfer);
    EXPECT_EQ(calls[4].handles, (std::vector<Handle>{kOtherUser, to}));
}

TEST_F(StandardInterfaceTest, DirectStartsTakeConsecutiveHandlesBeforeTheSession)
{
    Handle first;
    Handle second;
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(3), first), hx::NoError);
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(4), second), hx::NoError);
    EXPECT_EQ(first.mWord0, (5u << 24) + 0xFFFFFF);
    EXPECT_EQ(second.mWord0, (5u << 24) + 0xFFFFFF);
    EXPECT_EQ(second.mWord1 - first.mWord1, 1u);
    Handle connection;
    ASSERT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(7), connection), hx::NoError);
    EXPECT_EQ(connection.mWord0, (6u << 24) + 0xFFFFFF);
    EXPECT_EQ(connection.mWord1 - second.mWord1, 1u);
}

TEST_F(StandardInterfaceTest, StartsOnAHandleThatIsNoServicePointAreRefused)
{
    BindServerEnd();
    for (uint32_t kind : {0u, 3u, 5u, 6u, 7u, 8u, 0xFFu}) {
        const Handle notAPoint((kind << 24) | 2, (3u << 24) | 1);
        Handle out = kUntouched;
        EXPECT_EQ(mA->StreamServices_StartTransferToServicePoint(notAPoint, out), hx::vuror_InvalidHandle) << kind;
        EXPECT_EQ(mA->StreamServices_StartTransferFromServicePoint(notAPoint, out), hx::vuror_InvalidHandle) << kind;
        EXPECT_EQ(mA->BlockServices_StartConnectionToServicePoint(notAPoint, out), hx::vuror_InvalidHandle) << kind;
        EXPECT_EQ(out, kUntouched) << kind;
    }
    EXPECT_EQ(mA->GetTransferCount(), 0u);
    EXPECT_EQ(SettledRequestCount(), 0u);
}

TEST_F(StandardInterfaceTest, TypesWithoutProviderAreRefusedWithNothingSelectedOrSent)
{
    BindServerEnd();
    const std::pair<uint32_t, hx::ErrorID> rows[] = {
        {0, hx::vuror_ServiceTypeUnknown},  {2, hx::vuror_ObsoleteFeature},   {6, hx::vuror_ServiceTypeUnknown},
        {8, hx::vuror_ServiceTypeNotSupported}, {11, hx::vuror_ServiceTypeUnknown}, {0x7F, hx::vuror_ServiceTypeUnknown},
    };
    for (const auto& [type, expected] : rows) {
        Handle to = kUntouched;
        Handle from = kUntouched;
        Handle connection = kUntouched;
        EXPECT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(type), to), expected) << type;
        EXPECT_EQ(mA->StreamServices_StartTransferFromServicePoint(ServicePoint(type), from), expected) << type;
        EXPECT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(type), connection), expected) << type;
        EXPECT_EQ(to.mWord0 >> 24, 5u) << type;
        EXPECT_EQ(from.mWord0 >> 24, 5u) << type;
        EXPECT_EQ(connection.mWord0 >> 24, 6u) << type;
    }
    EXPECT_EQ(mA->GetTransferCount(), 0u);
    EXPECT_EQ(Providers().GetXmlProviderCount(), 0u);
    for (al::ServiceProviderInterface* provider :
         {static_cast<al::ServiceProviderInterface*>(&Providers().GetRemoteControlProvider()),
          static_cast<al::ServiceProviderInterface*>(&Providers().GetRemoteOverlayProvider()),
          static_cast<al::ServiceProviderInterface*>(&Providers().GetFileTransferProvider()),
          static_cast<al::ServiceProviderInterface*>(Providers().GetClipboardProvider())}) {
        EXPECT_EQ(provider->mReferenceCount, 0);
        EXPECT_EQ(provider->mConnectionCount, 0);
    }
    EXPECT_EQ(SettledRequestCount(), 0u);
}

TEST_F(StandardInterfaceTest, TheDesktopProviderServesOneTransferAtATime)
{
    BindServerEnd();
    al::ServiceProviderForDesktopTransfer* desktop = mA->GetServiceProviderForDesktopTransfer();
    ASSERT_NE(desktop, nullptr);
    Handle first;
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(1), first), hx::NoError);
    EXPECT_EQ(desktop->mDesktopHandle.load(), first);
    EXPECT_EQ(ProviderOf(first), desktop);
    const size_t sent = SettledRequestCount();

    Handle second = kUntouched;
    EXPECT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(1, 0x11), second),
              hx::vuror_TooManyTransfers);
    EXPECT_EQ(second.mWord0 >> 24, 5u);
    EXPECT_EQ(mA->StreamServices_StartTransferFromServicePoint(ServicePoint(1, 0x11), second),
              hx::vuror_TooManyTransfers);
    EXPECT_EQ(SettledRequestCount(), sent);
    EXPECT_EQ(mA->GetTransferCount(), 1u);
    EXPECT_EQ(Providers().GetDesktopProviderUses(), 1);
    EXPECT_EQ(desktop->mDesktopHandle.load(), first);
    EXPECT_EQ(mA->XmlBasedServices_SendXmlString(first, "<x/>"), hx::vuror_WrongServiceType);

    EXPECT_EQ(mA->StreamServices_CancelTransfer(first), hx::NoError);
    EXPECT_EQ(Providers().GetDesktopProviderUses(), 0);
    Handle third;
    EXPECT_EQ(mA->StreamServices_StartTransferFromServicePoint(ServicePoint(1, 0x12), third), hx::NoError);
    EXPECT_EQ(desktop->mDesktopHandle.load(), third);
}

TEST_F(StandardInterfaceTest, PausingTwiceAnswersZeroBothTimes)
{
    Handle transfer;
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(4), transfer), hx::NoError);
    EXPECT_EQ(mA->StreamServices_EnableTransfer(transfer, false), hx::NoError);
    EXPECT_EQ(mA->StreamServices_EnableTransfer(transfer, false), hx::NoError);
    EXPECT_TRUE(Providers().GetRemoteOverlayProvider().IsPaused());
    EXPECT_EQ(mA->StreamServices_EnableTransfer(transfer, true), hx::NoError);
    EXPECT_FALSE(Providers().GetRemoteOverlayProvider().IsPaused());
    EXPECT_EQ(mA->StreamServices_EnableTransfer(Handle(0x05000001, 99), true), hx::vuror_InvalidHandle);
}

TEST_F(StandardInterfaceTest, ApplyingASendingTransferLeavesItsProviderAlone)
{
    Handle transfer;
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(3), transfer), hx::NoError);
    al::ServiceProviderForRemoteControl& provider = Providers().GetRemoteControlProvider();
    provider.SetGrantedParticipant(kViewerUser);
    const auto state = provider.GetServiceState();
    EXPECT_EQ(mA->StreamServices_ApplyDataTransfer(transfer), hx::vuror_InvalidHandle);
    EXPECT_EQ(provider.GetServiceState(), state);
    EXPECT_EQ(provider.GetGrantedParticipant(), kViewerUser);
    EXPECT_EQ(mA->StreamServices_ApplyDataTransfer(Handle(0x05000001, 99)), hx::vuror_InvalidHandle);
}

TEST_F(StandardInterfaceTest, CancelTransferLeavesABlockConnectionOpen)
{
    BindServerEnd();
    Handle connection;
    ASSERT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(7), connection), hx::NoError);
    const size_t sent = SettledRequestCount();
    EXPECT_EQ(mA->StreamServices_CancelTransfer(connection), hx::vuror_InvalidHandle);
    EXPECT_EQ(ProviderOf(connection), &Providers().GetFileTransferProvider());
    EXPECT_EQ(Providers().GetFileTransferProvider().mConnectionHandle, connection);
    EXPECT_EQ(SettledRequestCount(), sent);
}

TEST_F(StandardInterfaceTest, RefusingOrCancellingAnUnknownTransferSendsNothing)
{
    BindServerEnd();
    const Handle unknown(0x05000001, 77);
    EXPECT_EQ(mA->StreamServices_NotStartTransfer(unknown), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->StreamServices_NotCancelTransfer(unknown), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->StreamServices_CancelTransfer(unknown), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->StreamServices_StartTransfer(unknown), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->BlockServices_CancelConnectionToServicePoint(unknown), hx::vuror_InvalidHandle);
    EXPECT_EQ(SettledRequestCount(), 0u);
}

TEST_F(StandardInterfaceTest, AnnouncedTransfersAreStartedOrRefused)
{
    BindServerEnd();
    const Handle sending(0x05000002, 40);
    const Handle receiving(0x05000002, 41);
    const Handle refused(0x05000002, 42);
    Announce(ServicePoint(4), sending, true);
    Announce(ServicePoint(9), receiving, false);
    Announce(ServicePoint(3), refused, true);
    // Without provider until started: nothing reaches one.
    int value = 5;
    EXPECT_EQ(mA->Services_GetServicePropertyAsInt(sending, "x", value), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->StreamServices_EnableTransfer(sending, false), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->StreamServices_CancelTransfer(sending), hx::vuror_InvalidHandle);
    EXPECT_EQ(value, 5);

    EXPECT_EQ(mA->StreamServices_StartTransfer(sending), hx::NoError);
    EXPECT_EQ(ProviderOf(sending), &Providers().GetRemoteOverlayProvider());
    EXPECT_FALSE(Providers().GetRemoteOverlayProvider().IsInactive());
    EXPECT_EQ(mA->StreamServices_StartTransfer(sending), hx::vuror_OperationAlreadyRunning);
    EXPECT_EQ(Providers().GetRemoteOverlayProvider().mReferenceCount, 1);
    EXPECT_EQ(mA->StreamServices_StartTransfer(receiving), hx::NoError);
    EXPECT_EQ(Providers().GetXmlProviderCount(), 1u);
    EXPECT_EQ(mA->StreamServices_NotStartTransfer(refused), hx::NoError);
    varno::TransferConnectionDescriptor record;
    EXPECT_FALSE(mA->FindTransfer(refused, record));
    EXPECT_EQ(mA->StreamServices_NotCancelTransfer(sending), hx::NoError);
    EXPECT_TRUE(mA->FindTransfer(sending, record));

    const std::vector<Recorded> calls = Requests(4);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].number, Calls::kStartTransferConnection);
    EXPECT_EQ(calls[0].handles, (std::vector<Handle>{ServicePoint(4), sending}));
    EXPECT_EQ(calls[0].flags, std::vector<bool>{true});
    EXPECT_EQ(calls[1].number, Calls::kStartTransferConnection);
    EXPECT_EQ(calls[1].handles, (std::vector<Handle>{ServicePoint(9), receiving}));
    EXPECT_EQ(calls[1].flags, std::vector<bool>{false});
    EXPECT_EQ(calls[2].number, Calls::kNotStartTransfer);
    EXPECT_EQ(calls[2].handles, std::vector<Handle>{refused});
    EXPECT_EQ(calls[3].number, Calls::kNotCancelTransfer);
    EXPECT_EQ(calls[3].handles, std::vector<Handle>{sending});
}

TEST_F(StandardInterfaceTest, AFailureEventDisconnectsAndForgetsTheTransfer)
{
    BindServerEnd();
    Handle transfer;
    ASSERT_EQ(mA->StreamServices_StartTransferFromServicePoint(ServicePoint(10), transfer), hx::NoError);
    EXPECT_EQ(Providers().GetXmlProviderCount(), 1u);
    Handle failed = transfer;
    varno::EventId event = events::kTransferEstablished;
    hx::ErrorID error = hx::vuror_TransferCreationFailed;
    mServerEnd.mSendSingleHandleEvent.Update(-1, failed, event, error);
    ASSERT_TRUE(PumpUntil([&] { return mA->GetTransferCount() == 0; }));
    EXPECT_EQ(Providers().GetXmlProviderCount(), 0u);
}

TEST_F(StandardInterfaceTest, AfterShutdownEveryTransferAndBlockOperationAnswersInvalidHandle)
{
    BindServerEnd();
    std::vector<Handle> handles(5);
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(3), handles[0]), hx::NoError);
    ASSERT_EQ(mA->StreamServices_StartTransferFromServicePoint(ServicePoint(4), handles[1]), hx::NoError);
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(9), handles[2]), hx::NoError);
    ASSERT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(5), handles[3]), hx::NoError);
    ASSERT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(7), handles[4]), hx::NoError);
    const size_t sent = SettledRequestCount();

    mA->ShutdownTransfersAndProviders();
    EXPECT_EQ(mA->GetTransferCount(), 0u);
    EXPECT_EQ(Providers().GetXmlProviderCount(), 0u);
    EXPECT_EQ(Providers().GetFileTransferProvider().mConnectionHandle, Handle());
    EXPECT_EQ(Providers().GetClipboardProvider()->mConnectionHandle, Handle());
    EXPECT_TRUE(Providers().GetRemoteControlProvider().IsInactive());
    EXPECT_TRUE(Providers().GetRemoteOverlayProvider().IsInactive());
    EXPECT_EQ(SettledRequestCount(), sent);

    for (const Handle& handle : handles) {
        Handle out = kUntouched;
        std::string text = "kept";
        int value = 3;
        EXPECT_EQ(mA->StreamServices_StartTransfer(handle), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->StreamServices_NotStartTransfer(handle), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->StreamServices_CancelTransfer(handle), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->StreamServices_NotCancelTransfer(handle), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->StreamServices_ApplyDataTransfer(handle), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->StreamServices_EnableTransfer(handle, false), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->BlockServices_CancelConnectionToServicePoint(handle), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->FileServices_MountLocalFile(handle, "/tmp", Handle(), out, nullptr), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->FileServices_MountLocalDirectory(handle, "/tmp", Handle(), out, nullptr),
                  hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->FileServices_DownloadBlockToLocalFile(handle, out, "/tmp/x", nullptr), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->ClipboardService_MountLocalClipboard(handle, Handle(), out), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->ClipboardService_ApplyClipboardData(handle, out), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->BlockServices_UnmountBlock(handle, out), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->Services_SetServicePropertyAsString(handle, "a", "b"), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->Services_SetServicePropertyAsInt(handle, "a", 1), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->Services_GetServicePropertyAsString(handle, "a", text), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->Services_GetServicePropertyAsInt(handle, "a", value), hx::vuror_InvalidHandle);
        EXPECT_EQ(mA->XmlBasedServices_SendXmlString(handle, "<x/>"), hx::vuror_InvalidHandle);
        EXPECT_EQ(out, kUntouched);
        EXPECT_EQ(text, "kept");
        EXPECT_EQ(value, 3);
    }
    EXPECT_EQ(SettledRequestCount(), sent);
}

TEST_F(StandardInterfaceTest, EachXmlTransferHasItsOwnProviderUntilItIsReleased)
{
    Handle first;
    Handle second;
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(9), first), hx::NoError);
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(9), second), hx::NoError);
    EXPECT_EQ(Providers().GetXmlProviderCount(), 2u);
    al::ServiceProviderInterface* kept = ProviderOf(second);
    ASSERT_NE(ProviderOf(first), nullptr);
    EXPECT_NE(ProviderOf(first), kept);
    EXPECT_NE(Providers().XmlProviderOf(kept), nullptr);

    EXPECT_EQ(mA->StreamServices_CancelTransfer(first), hx::NoError);
    EXPECT_EQ(Providers().GetXmlProviderCount(), 1u);
    EXPECT_EQ(ProviderOf(second), kept);
    EXPECT_NE(Providers().XmlProviderOf(kept), nullptr);
    EXPECT_EQ(mA->XmlBasedServices_SendXmlString(second, "<still/>"), hx::NoError);
}

TEST_F(StandardInterfaceTest, OnlyTheLastReceivingOverlayDisconnectHidesThePointers)
{
    const varno::VirtualMouseManager& pointers = *mA->GetVirtualMouseManager();
    Handle sending;
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(4), sending), hx::NoError);
    EXPECT_EQ(mA->StreamServices_CancelTransfer(sending), hx::NoError);
    EXPECT_EQ(pointers.GetHideAllCalls(), 0u);

    Handle first;
    Handle second;
    ASSERT_EQ(mA->StreamServices_StartTransferFromServicePoint(ServicePoint(4), first), hx::NoError);
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(4), second), hx::NoError);
    EXPECT_EQ(mA->StreamServices_CancelTransfer(second), hx::NoError);
    EXPECT_EQ(pointers.GetHideAllCalls(), 0u);
    EXPECT_EQ(mA->StreamServices_CancelTransfer(first), hx::NoError);
    EXPECT_EQ(pointers.GetHideAllCalls(), 1u);
    EXPECT_EQ(Providers().GetRemoteOverlayProvider().mConnectionCount, 0);
    EXPECT_EQ(Providers().GetRemoteOverlayProvider().mReferenceCount, 0);
}

TEST_F(StandardInterfaceTest, BlockServicesCheckTheConnectionTypeAndPath)
{
    Handle files;
    Handle clipboard;
    ASSERT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(7), files), hx::NoError);
    ASSERT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(5), clipboard), hx::NoError);
    BlockEventLog fileEvents;
    BlockEventLog clipboardEvents;
    fileEvents.Listen(Providers().GetFileTransferProvider());
    clipboardEvents.Listen(*Providers().GetClipboardProvider());

    hx::test::TempDir folder;
    const std::string path = folder.File("offered.txt");
    hx::test::WriteFile(path, "offered");
    PasteText({'c', 'l', 'i', 'p'});
    Handle block = kUntouched;
    EXPECT_EQ(mA->FileServices_MountLocalFile(files, "", Handle(), block, nullptr), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->FileServices_MountLocalDirectory(files, "", Handle(), block, nullptr), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->FileServices_MountLocalFile(clipboard, path, Handle(), block, nullptr), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->FileServices_DownloadBlockToLocalFile(clipboard, block, path, nullptr), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->ClipboardService_MountLocalClipboard(files, Handle(), block), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->ClipboardService_ApplyClipboardData(files, block), hx::vuror_InvalidHandle);
    EXPECT_EQ(block, kUntouched);
    EXPECT_TRUE(fileEvents.Events().empty());
    EXPECT_TRUE(clipboardEvents.Events().empty());

    Handle file;
    ASSERT_EQ(mA->FileServices_MountLocalFile(files, path, Handle(), file, nullptr), hx::NoError);
    // The second handle of the clipboard mount is not used.
    Handle first;
    Handle second;
    ASSERT_EQ(mA->ClipboardService_MountLocalClipboard(clipboard, Handle(0x07000001, 1), first), hx::NoError);
    ASSERT_EQ(mA->ClipboardService_MountLocalClipboard(clipboard, kUntouched, second), hx::NoError);
    EXPECT_EQ(first.mWord0 >> 24, 7u);
    EXPECT_EQ(second.mWord0 >> 24, 7u);
    EXPECT_EQ(clipboardEvents.Count(events::kLocalBlockMounted), 2u);
    EXPECT_EQ(fileEvents.Count(events::kLocalBlockMounted), 1u);

    EXPECT_EQ(mA->BlockServices_UnmountBlock(files, file), hx::NoError);
    EXPECT_EQ(mA->BlockServices_UnmountBlock(clipboard, second), hx::NoError);
    EXPECT_EQ(fileEvents.Count(events::kLocalBlockWithdrawn), 1u);
    EXPECT_EQ(clipboardEvents.Count(events::kLocalBlockWithdrawn), 1u);

    EXPECT_EQ(mA->BlockServices_CancelConnectionToServicePoint(files), hx::NoError);
    EXPECT_EQ(mA->BlockServices_CancelConnectionToServicePoint(clipboard), hx::NoError);
    EXPECT_EQ(Providers().GetFileTransferProvider().mConnectionHandle, Handle());
    fileEvents.Take();
    clipboardEvents.Take();
    Handle after = kUntouched;
    EXPECT_EQ(mA->FileServices_MountLocalFile(files, path, Handle(), after, nullptr), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->FileServices_MountLocalDirectory(files, folder.path().string(), Handle(), after, nullptr),
              hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->FileServices_DownloadBlockToLocalFile(files, file, path, nullptr), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->BlockServices_UnmountBlock(files, file), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->ClipboardService_MountLocalClipboard(clipboard, Handle(), after), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->ClipboardService_ApplyClipboardData(clipboard, first), hx::vuror_InvalidHandle);
    EXPECT_EQ(mA->BlockServices_UnmountBlock(clipboard, first), hx::vuror_InvalidHandle);
    EXPECT_EQ(after, kUntouched);
    EXPECT_TRUE(fileEvents.Events().empty());
    EXPECT_TRUE(clipboardEvents.Events().empty());
}

TEST_F(StandardInterfaceTest, ABlockConnectionOnAStreamServiceIsRefused)
{
    BindServerEnd();
    Handle connection;
    EXPECT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(9), connection), hx::vuror_WrongServiceType);
    EXPECT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(3), connection), hx::vuror_WrongServiceType);
    EXPECT_EQ(mA->GetTransferCount(), 0u);
    EXPECT_EQ(Providers().GetXmlProviderCount(), 0u);
    EXPECT_EQ(Providers().GetRemoteControlProvider().mReferenceCount, 0);
    EXPECT_EQ(Providers().GetRemoteControlProvider().mConnectionCount, 0);
    EXPECT_EQ(SettledRequestCount(), 0u);
}

TEST_F(StandardInterfaceTest, PropertiesReachTheTransfersProvider)
{
    Handle transfer;
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(3), transfer), hx::NoError);
    // An unknown transfer, and one whose provider has no properties.
    const std::pair<Handle, hx::ErrorID> rows[] = {
        {Handle(0x05000001, 55), hx::vuror_InvalidHandle},
        {transfer, hx::vuror_NotImplemented},
    };
    for (const auto& [handle, expected] : rows) {
        std::string text = "kept";
        int value = 9;
        EXPECT_EQ(mA->Services_SetServicePropertyAsString(handle, "a", "b"), expected);
        EXPECT_EQ(mA->Services_SetServicePropertyAsInt(handle, "a", 1), expected);
        EXPECT_EQ(mA->Services_GetServicePropertyAsString(handle, "a", text), expected);
        EXPECT_EQ(mA->Services_GetServicePropertyAsInt(handle, "a", value), expected);
        EXPECT_EQ(text, "kept");
        EXPECT_EQ(value, 9);
    }
}

TEST_F(StandardInterfaceTest, XmlStringsGoOnlyToXmlTransfers)
{
    Handle receivingXml;
    Handle control;
    ASSERT_EQ(mA->StreamServices_StartTransferFromServicePoint(ServicePoint(10), receivingXml), hx::NoError);
    ASSERT_EQ(mA->StreamServices_StartTransferToServicePoint(ServicePoint(3), control), hx::NoError);
    // Not attached for sending: the provider cannot send, the answer is 0.
    EXPECT_EQ(mA->XmlBasedServices_SendXmlString(receivingXml, "<lost/>"), hx::NoError);
    EXPECT_EQ(mA->XmlBasedServices_SendXmlString(control, "<x/>"), hx::vuror_WrongServiceType);
    EXPECT_EQ(mA->XmlBasedServices_SendXmlString(Handle(0x05000001, 5), "<x/>"), hx::vuror_InvalidHandle);
}

}  // namespace
}  // namespace al::test
