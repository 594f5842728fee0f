#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "EventIds.h"
#include "facade/ProxyLoginSettings.h"
#include "facade/ServicePointInformation.h"
#include "facade/SessionRecords.h"
#include "SmartPtr.h"
#include "UserInformation.h"
#include "WindowInformation.h"
#include "graphic/Rect.h"
#include "reflection/Handle.h"
#include "threading/ThreadInfo.h"
#include "unix/UserToken.h"

namespace hx::configuration {
class PropertyStoreInterface;
}

namespace al {
class ServiceProviderForRemoteControl;
class ServiceProviderForDesktopTransfer;
}  // namespace al

namespace varno {

class FlatInterfaceFacade;
class VirtualMouseManager;

// Nothing in this build makes one: the component hands out an empty pointer.
class ApplicationServerConnector : public hx::smart_ptr::Obj {};

// The callback forms of the events: the facade first, the registered user
// pointer last; every callback runs on the component thread.
using SingleHandleCallback = void (*)(FlatInterfaceFacade*, Handle, EventId, hx::ErrorID, void*);
using DoubleHandleCallback = void (*)(FlatInterfaceFacade*, Handle, Handle, EventId, hx::ErrorID, void*);
using TripleHandleCallback = void (*)(FlatInterfaceFacade*, Handle, Handle, Handle, EventId, hx::ErrorID, void*);
using MemoryBlockCallback = void (*)(FlatInterfaceFacade*, Handle, Handle, const MemoryBlock&, EventId, hx::ErrorID,
                                     void*);
using HandleListCallback = void (*)(FlatInterfaceFacade*, Handle, const std::vector<Handle>&, EventId, hx::ErrorID,
                                    void*);
using BlockInformationCallback = void (*)(FlatInterfaceFacade*, Handle, const BlockInformation&, EventId, hx::ErrorID,
                                          void*);
using ServicePointInformationCallback = void (*)(FlatInterfaceFacade*, Handle, const ServicePointInformation&, EventId,
                                                 hx::ErrorID, void*);
using RoomInformationCallback = void (*)(FlatInterfaceFacade*, Handle, const RoomInformation&, EventId, hx::ErrorID,
                                         void*);
using SessionInformationCallback = void (*)(FlatInterfaceFacade*, const SessionInformation&, EventId, hx::ErrorID,
                                            void*);
using UserInformationCallback = void (*)(FlatInterfaceFacade*, Handle, const UserInformation&, EventId, hx::ErrorID,
                                         void*);
using ProxyLoginCallback = void (*)(FlatInterfaceFacade*, const ProxyLoginSettings&, void*);
// x, y, width, height, pixels.
using DesktopPartCallback = void (*)(FlatInterfaceFacade*, Handle, int, int, int, int, void*, EventId, hx::ErrorID,
                                     void*);

// The flat interface of the session component: operations on plain values
// whose results are vuror_ codes (0 success), called on the caller's thread;
// the component guards its own state. No data of its own. The operations
// with bodies here are the defaults an implementation may keep. A
// registration of a null function removes the one of its key; a second one
// for a key answers vuror_EventHandlerCannotBeSetTwice.
class FlatInterfaceFacade {
public:
    virtual ~FlatInterfaceFacade() = default;

    // vuror_ComponentIsConnected while a session is entered, else 0.
    virtual hx::ErrorID Uninit() = 0;
    virtual hx::ErrorID DownloadComponentApplicationUpdate(int, int, int, int, const std::string&,
                                                           const std::string&) = 0;
    virtual hx::ErrorID InstallComponentApplicationUpdate(const std::string&, const std::string&) = 0;
    virtual hx::ErrorID RegisterEventHandler(EventId, SingleHandleCallback, void*, bool) = 0;
    virtual hx::ErrorID RegisterEventHandler(EventId, DoubleHandleCallback, void*, bool) = 0;
    virtual hx::ErrorID RegisterMemoryBlockEventHandler(EventId, MemoryBlockCallback, void*) = 0;
    virtual hx::ErrorID RegisterHandleListEventHandler(EventId, HandleListCallback, void*) = 0;
    virtual hx::ErrorID SendCustomMessage(Handle, const MemoryBlock&) = 0;
    virtual hx::ErrorID ApplicationServer_Login(const ApplicationServerLoginData&, const ConnectionSettings&) = 0;
    virtual hx::ErrorID SessionManagement_CreateSession(const SessionSettings& session, const UserInformation& user,
                                                        const ConnectionSettings& connection) = 0;
    virtual hx::ErrorID SessionManagement_CloseSession() = 0;
    virtual hx::ErrorID SessionManagement_EnterSession(const SessionSettings& session, const UserInformation& user,
                                                       const ConnectionSettings& connection) = 0;
    virtual hx::ErrorID SessionManagement_ExitSession() = 0;
    virtual hx::ErrorID SessionManagement_DisconnectUser(Handle user) = 0;
    virtual hx::ErrorID SessionManagement_DetectConnectionSettings(const ConnectionSettings& connection,
                                                                   const SessionSettings& session) = 0;
    virtual hx::ErrorID SessionManagement_QuerySessionInformation() = 0;
    virtual hx::ErrorID SessionManagement_RegisterSessionInformationEventHandler(EventId, SessionInformationCallback,
                                                                                 void*) = 0;
    // Answer a pending question of the connection.
    virtual hx::ErrorID SessionManagement_SetSessionPassword(const std::string& password, bool accepted) = 0;
    virtual hx::ErrorID SessionManagement_SetEncryptionKey(const std::string& key, bool accepted) = 0;
    virtual hx::ErrorID SessionManagement_RegisterProxyLoginRequestEventHandler(ProxyLoginCallback, void*) = 0;
    // Answers a proxy-login request: true with the data the user entered,
    // false when the user refused.
    virtual hx::ErrorID SessionManagement_SetProxyLoginData(const ProxyLoginSettings& record, bool accepted) = 0;
    virtual hx::ErrorID SessionManagement_GetLastConnectionSettings(ConnectionSettings& connection) = 0;
    virtual hx::ErrorID RoomManagement_CreateRoom(const std::string&, Handle&, bool) = 0;
    virtual hx::ErrorID RoomManagement_CloseRoom(Handle) = 0;
    virtual hx::ErrorID RoomManagement_QueryRoomInformation(Handle) = 0;
    virtual hx::ErrorID RoomManagement_RegisterRoomInformationEventHandler(EventId, RoomInformationCallback, void*) = 0;
    virtual hx::ErrorID RoomManagement_RegisterRoomEventHandler(Handle, EventId, DoubleHandleCallback, void*) = 0;
    virtual hx::ErrorID ServicePointManagement_CreateServicePoint(Handle, const std::string&, ServiceTypeId,
                                                                  Handle&) = 0;
    virtual hx::ErrorID ServicePointManagement_CloseServicePoint(Handle) = 0;
    virtual hx::ErrorID ServicePointManagement_QueryServicePointInformation(Handle) = 0;
    virtual hx::ErrorID ServicePointManagement_RegisterServicePointInformationEventHandler(
        EventId, ServicePointInformationCallback, void*) = 0;
    virtual hx::ErrorID ServicePointManagement_RegisterServicePointEventHandler(Handle, EventId, DoubleHandleCallback,
                                                                                void*) = 0;
    virtual hx::ErrorID ServicePointManagement_RegisterServicePointEventHandler(Handle, EventId, TripleHandleCallback,
                                                                                void*) = 0;
    virtual hx::ErrorID Services_GetServices(std::vector<ServiceTypeId>&) = 0;
    virtual hx::ErrorID Services_GetServiceInformation(ServiceTypeId, ServiceInformation&) = 0;
    virtual hx::ErrorID Services_SetServicePropertyAsString(Handle, const std::string&, const std::string&) = 0;
    virtual hx::ErrorID Services_SetServicePropertyAsInt(Handle, const std::string&, int) = 0;
    virtual hx::ErrorID Services_GetServicePropertyAsString(Handle, const std::string&, std::string&) = 0;
    virtual hx::ErrorID Services_GetServicePropertyAsInt(Handle, const std::string&, int&) = 0;
    virtual hx::ErrorID StreamServices_RequestTransferToServicePoint(Handle, Handle, Handle&) = 0;
    virtual hx::ErrorID StreamServices_RequestTransferFromServicePoint(Handle, Handle, Handle&) = 0;
    virtual hx::ErrorID StreamServices_RequestCancelTransfer(Handle, Handle) = 0;
    virtual hx::ErrorID StreamServices_NotCancelTransfer(Handle) = 0;
    virtual hx::ErrorID StreamServices_StartTransfer(Handle) = 0;
    virtual hx::ErrorID StreamServices_NotStartTransfer(Handle) = 0;
    virtual hx::ErrorID StreamServices_StartTransferToServicePoint(Handle, Handle&) = 0;
    virtual hx::ErrorID StreamServices_StartTransferFromServicePoint(Handle, Handle&) = 0;
    virtual hx::ErrorID StreamServices_CancelTransfer(Handle) = 0;
    virtual hx::ErrorID StreamServices_ApplyDataTransfer(Handle) = 0;
    virtual hx::ErrorID StreamServices_EnableTransfer(Handle, bool) = 0;
    virtual hx::ErrorID DesktopTransferService_RegisterDesktopPartCallback(Handle, EventId, DesktopPartCallback,
                                                                           void*) = 0;
    virtual hx::ErrorID MouseBasedServices_InjectMouseEvent(int, int, int, InputModifier) = 0;
    virtual hx::ErrorID KeyboardBasedServices_InjectKeyboardEvent(int, int, InputModifier) = 0;
    virtual hx::ErrorID XmlBasedServices_SendXmlString(Handle, const std::string&) = 0;
    virtual hx::ErrorID DesksharingServices_CreateInternalViewerInstance(uint64_t, hx::Rect, hx::Rect, std::string,
                                                                         uint64_t&, std::string&) = 0;
    virtual hx::ErrorID BlockServices_RegisterConnectionEventHandler(Handle, EventId, DoubleHandleCallback, void*) = 0;
    virtual hx::ErrorID BlockServices_RegisterConnectionEventHandler(Handle, EventId, TripleHandleCallback, void*) = 0;
    virtual hx::ErrorID BlockServices_StartConnectionToServicePoint(Handle, Handle&) = 0;
    virtual hx::ErrorID BlockServices_CancelConnectionToServicePoint(Handle) = 0;
    virtual hx::ErrorID BlockServices_CreateDataBlock(Handle, Handle, const MemoryBlock&, const BlockInformation&,
                                                      Handle&) = 0;
    virtual hx::ErrorID BlockServices_CreateDirectoryBlock(Handle, Handle, const BlockInformation&, Handle&) = 0;
    virtual hx::ErrorID BlockServices_CreateLinkBlock(Handle, Handle, Handle, const BlockInformation&, Handle&) = 0;
    virtual hx::ErrorID BlockServices_DeleteBlock(Handle, Handle) = 0;
    virtual hx::ErrorID BlockServices_DeleteBlockBatch(Handle, const std::vector<Handle>&, Handle&) = 0;
    virtual hx::ErrorID BlockServices_RegisterBlockInfoEventHandler(EventId, BlockInformationCallback, void*) = 0;
    virtual hx::ErrorID BlockServices_QueryBlockInfo(Handle, Handle) = 0;
    virtual hx::ErrorID BlockServices_QueryBlockBatchInfo(Handle, const std::vector<Handle>&, Handle&) = 0;
    virtual hx::ErrorID BlockServices_QueryBlockData(Handle, Handle) = 0;
    virtual hx::ErrorID BlockServices_QueryBlockBatchData(Handle, const std::vector<Handle>&, Handle&) = 0;
    virtual hx::ErrorID BlockServices_ChangeDataBlockData(Handle, Handle, const MemoryBlock&) = 0;
    virtual hx::ErrorID BlockServices_MoveBlock(Handle, Handle, Handle) = 0;
    virtual hx::ErrorID BlockServices_MoveBlockBatch(Handle, const std::vector<Handle>&, Handle, Handle&) = 0;
    virtual hx::ErrorID BlockServices_DuplicateBlock(Handle, Handle, Handle, Handle&) = 0;
    virtual hx::ErrorID BlockServices_DuplicateBlockBatch(Handle, const std::vector<Handle>&, Handle, Handle&) = 0;
    virtual hx::ErrorID BlockServices_LockBlock(Handle, Handle) = 0;
    virtual hx::ErrorID BlockServices_LockBlockBatch(Handle, const std::vector<Handle>&, Handle&) = 0;
    virtual hx::ErrorID BlockServices_UnlockBlock(Handle, Handle) = 0;
    virtual hx::ErrorID BlockServices_UnlockBlockBatch(Handle, const std::vector<Handle>&, Handle&) = 0;
    virtual hx::ErrorID FileServices_MountLocalFile(Handle, const std::string&, Handle, Handle&,
                                                    hx::smart_ptr::Ptr<hx::UserToken>) = 0;
    virtual hx::ErrorID FileServices_MountLocalDirectory(Handle, std::string, Handle, Handle&,
                                                         hx::smart_ptr::Ptr<hx::UserToken>) = 0;
    virtual hx::ErrorID FileServices_DownloadBlockToLocalFile(Handle, Handle, std::string,
                                                              hx::smart_ptr::Ptr<hx::UserToken>) = 0;
    virtual hx::ErrorID ClipboardService_MountLocalClipboard(Handle, Handle, Handle&) = 0;
    virtual hx::ErrorID ClipboardService_ApplyClipboardData(Handle, Handle) = 0;
    virtual hx::ErrorID BlockServices_UnmountBlock(Handle, Handle) = 0;
    virtual hx::ErrorID UserManagement_QueryAllUsers() = 0;
    virtual hx::ErrorID UserManagement_QueryUserInformation(Handle) = 0;
    virtual hx::ErrorID UserManagement_RegisterUserInformationEventHandler(EventId, UserInformationCallback, void*) = 0;
    virtual hx::ErrorID ApplicationManagement_SystemSettingTuningOn(int) = 0;
    virtual hx::ErrorID ApplicationManagement_SystemSettingTuningOff() = 0;
    virtual hx::ErrorID ApplicationManagement_GetWindowList(std::vector<Handle>&) = 0;
    virtual hx::ErrorID ApplicationManagement_GetWindowInformation(Handle, WindowInformation&) = 0;
    virtual hx::ErrorID ApplicationManagement_SetWindowAccessMode(Handle, ViewMode, bool) = 0;
    virtual hx::ErrorID ApplicationManagement_SetWindowColoration(Handle, int, float, int, float, int, float, int,
                                                                  float) = 0;
    virtual hx::ErrorID ApplicationManagement_SetWindowReplacement(Handle, const std::string&) = 0;
    virtual hx::ErrorID ApplicationManagement_HideWindow(Handle) = 0;
    virtual hx::ErrorID ApplicationManagement_ShowWindow(Handle) = 0;
    virtual hx::ErrorID SetPropertyAsString(const std::string& name, const std::string& value) = 0;
    // vuror_UnknownProperty when the name is not set.
    virtual hx::ErrorID GetPropertyAsString(const std::string& name, std::string& value) const = 0;
    virtual hx::ErrorID SetPropertyAsInt(const std::string& name, int value) = 0;
    virtual hx::ErrorID GetPropertyAsInt(const std::string& name, int& value) const = 0;
    virtual hx::ErrorID SessionLogging_CreateLogAndRecording(const std::string& name, std::string& location) = 0;
    virtual hx::ErrorID SessionLogging_CloseLogAndRecording() = 0;
    virtual hx::ErrorID SessionLogging_StartStopRecording(bool start) = 0;
    virtual hx::ErrorID SessionLogging_LogUserAction(UserInformation user, const std::string& action) = 0;
    virtual hx::ErrorID SessionLogging_LogSessionComment(const std::string& first, const std::string& second,
                                                         int value) = 0;
    virtual hx::ErrorID SessionLogging_LogFileTransfer(const UserInformation& from, const UserInformation& to,
                                                       const BlockInformation& block, hx::ErrorID result) = 0;
    virtual hx::ErrorID SessionLogging_LogXmlString(const std::string& text) = 0;
    virtual al::ServiceProviderForRemoteControl* GetServiceProviderForRemoteControl() = 0;
    virtual al::ServiceProviderForDesktopTransfer* GetServiceProviderForDesktopTransfer() = 0;
    virtual VirtualMouseManager* GetVirtualMouseManager() = 0;
    virtual hx::configuration::PropertyStoreInterface* GetPropertyStore() { return nullptr; }
    virtual std::string GetConnectionString() { return std::string(); }
    virtual void InjectConnectionString(const std::string&) {}
    // The calling thread is the component's own.
    virtual bool CurrentIsInternalVarnoThread() { return false; }
    virtual hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetInternalMsgThreadInfo() = 0;
    virtual hx::smart_ptr::Ptr<ApplicationServerConnector> GetInternalAppServerConnector() = 0;
};

}  // namespace varno
