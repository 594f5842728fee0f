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
using SingleHandleCallback = void (*)(FlatInterfaceFacade* facade, Handle handle, EventId id, hx::ErrorID result,
                                      void* user);
using DoubleHandleCallback = void (*)(FlatInterfaceFacade* facade, Handle first, Handle second, EventId id,
                                      hx::ErrorID result, void* user);
using TripleHandleCallback = void (*)(FlatInterfaceFacade* facade, Handle first, Handle second, Handle third,
                                      EventId id, hx::ErrorID result, void* user);
using MemoryBlockCallback = void (*)(FlatInterfaceFacade* facade, Handle first, Handle second, const MemoryBlock& block,
                                     EventId id, hx::ErrorID result, void* user);
using HandleListCallback = void (*)(FlatInterfaceFacade* facade, Handle handle, const std::vector<Handle>& list,
                                    EventId id, hx::ErrorID result, void* user);
using BlockInformationCallback = void (*)(FlatInterfaceFacade* facade, Handle handle, const BlockInformation& info,
                                          EventId id, hx::ErrorID result, void* user);
using ServicePointInformationCallback = void (*)(FlatInterfaceFacade* facade, Handle servicePoint,
                                                 const ServicePointInformation& info, EventId id, hx::ErrorID result,
                                                 void* user);
using RoomInformationCallback = void (*)(FlatInterfaceFacade* facade, Handle room, const RoomInformation& info,
                                         EventId id, hx::ErrorID result, void* user);
using SessionInformationCallback = void (*)(FlatInterfaceFacade* facade, const SessionInformation& info, EventId id,
                                            hx::ErrorID result, void* user);
using UserInformationCallback = void (*)(FlatInterfaceFacade* facade, Handle handle, const UserInformation& info,
                                         EventId id, hx::ErrorID result, void* user);
using ProxyLoginCallback = void (*)(FlatInterfaceFacade* facade, const ProxyLoginSettings& request, void* user);
using DesktopPartCallback = void (*)(FlatInterfaceFacade* facade, Handle transfer, int x, int y, int width, int height,
                                     void* pixels, EventId id, hx::ErrorID result, void* user);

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
    // Updates are not offered: both answer vuror_ServiceTypeNotSupported.
    virtual hx::ErrorID DownloadComponentApplicationUpdate(int versionMajor, int versionMinor, int versionRevision,
                                                           int versionBuild, const std::string& source,
                                                           const std::string& target) = 0;
    virtual hx::ErrorID InstallComponentApplicationUpdate(const std::string& source, const std::string& target) = 0;
    virtual hx::ErrorID RegisterEventHandler(EventId id, SingleHandleCallback callback, void* user, bool unused) = 0;
    virtual hx::ErrorID RegisterEventHandler(EventId id, DoubleHandleCallback callback, void* user, bool unused) = 0;
    virtual hx::ErrorID RegisterMemoryBlockEventHandler(EventId id, MemoryBlockCallback callback, void* user) = 0;
    virtual hx::ErrorID RegisterHandleListEventHandler(EventId id, HandleListCallback callback, void* user) = 0;
    virtual hx::ErrorID SendCustomMessage(Handle target, const MemoryBlock& block) = 0;
    virtual hx::ErrorID ApplicationServer_Login(const ApplicationServerLoginData& login,
                                                const ConnectionSettings& connection) = 0;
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
    virtual hx::ErrorID SessionManagement_RegisterSessionInformationEventHandler(EventId id,
                                                                                 SessionInformationCallback callback,
                                                                                 void* user) = 0;
    // Answer a pending question of the connection.
    virtual hx::ErrorID SessionManagement_SetSessionPassword(const std::string& password, bool accepted) = 0;
    virtual hx::ErrorID SessionManagement_SetEncryptionKey(const std::string& key, bool accepted) = 0;
    virtual hx::ErrorID SessionManagement_RegisterProxyLoginRequestEventHandler(ProxyLoginCallback callback,
                                                                                void* user) = 0;
    // Answers a proxy-login request: true with the data the user entered,
    // false when the user refused.
    virtual hx::ErrorID SessionManagement_SetProxyLoginData(const ProxyLoginSettings& record, bool accepted) = 0;
    virtual hx::ErrorID SessionManagement_GetLastConnectionSettings(ConnectionSettings& connection) = 0;
    virtual hx::ErrorID RoomManagement_CreateRoom(const std::string& name, Handle& room, bool flag) = 0;
    virtual hx::ErrorID RoomManagement_CloseRoom(Handle room) = 0;
    virtual hx::ErrorID RoomManagement_QueryRoomInformation(Handle room) = 0;
    virtual hx::ErrorID RoomManagement_RegisterRoomInformationEventHandler(EventId id, RoomInformationCallback callback,
                                                                           void* user) = 0;
    virtual hx::ErrorID RoomManagement_RegisterRoomEventHandler(Handle room, EventId id, DoubleHandleCallback callback,
                                                                void* user) = 0;
    virtual hx::ErrorID ServicePointManagement_CreateServicePoint(Handle room, const std::string& name,
                                                                  ServiceTypeId type, Handle& servicePoint) = 0;
    virtual hx::ErrorID ServicePointManagement_CloseServicePoint(Handle servicePoint) = 0;
    virtual hx::ErrorID ServicePointManagement_QueryServicePointInformation(Handle servicePoint) = 0;
    virtual hx::ErrorID ServicePointManagement_RegisterServicePointInformationEventHandler(
        EventId id, ServicePointInformationCallback callback, void* user) = 0;
    virtual hx::ErrorID ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, EventId id,
                                                                                DoubleHandleCallback callback,
                                                                                void* user) = 0;
    virtual hx::ErrorID ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, EventId id,
                                                                                TripleHandleCallback callback,
                                                                                void* user) = 0;
    virtual hx::ErrorID Services_GetServices(std::vector<ServiceTypeId>& types) = 0;
    virtual hx::ErrorID Services_GetServiceInformation(ServiceTypeId type, ServiceInformation& info) = 0;
    virtual hx::ErrorID Services_SetServicePropertyAsString(Handle transfer, const std::string& name,
                                                            const std::string& value) = 0;
    virtual hx::ErrorID Services_SetServicePropertyAsInt(Handle transfer, const std::string& name, int value) = 0;
    virtual hx::ErrorID Services_GetServicePropertyAsString(Handle transfer, const std::string& name,
                                                            std::string& value) = 0;
    virtual hx::ErrorID Services_GetServicePropertyAsInt(Handle transfer, const std::string& name, int& value) = 0;
    virtual hx::ErrorID StreamServices_RequestTransferToServicePoint(Handle user, Handle servicePoint,
                                                                     Handle& transfer) = 0;
    virtual hx::ErrorID StreamServices_RequestTransferFromServicePoint(Handle user, Handle servicePoint,
                                                                       Handle& transfer) = 0;
    virtual hx::ErrorID StreamServices_RequestCancelTransfer(Handle user, Handle transfer) = 0;
    virtual hx::ErrorID StreamServices_NotCancelTransfer(Handle transfer) = 0;
    virtual hx::ErrorID StreamServices_StartTransfer(Handle transfer) = 0;
    virtual hx::ErrorID StreamServices_NotStartTransfer(Handle transfer) = 0;
    virtual hx::ErrorID StreamServices_StartTransferToServicePoint(Handle servicePoint, Handle& transfer) = 0;
    virtual hx::ErrorID StreamServices_StartTransferFromServicePoint(Handle servicePoint, Handle& transfer) = 0;
    virtual hx::ErrorID StreamServices_CancelTransfer(Handle transfer) = 0;
    virtual hx::ErrorID StreamServices_ApplyDataTransfer(Handle transfer) = 0;
    virtual hx::ErrorID StreamServices_EnableTransfer(Handle transfer, bool enable) = 0;
    virtual hx::ErrorID DesktopTransferService_RegisterDesktopPartCallback(Handle transfer, EventId id,
                                                                           DesktopPartCallback callback, void* user) = 0;
    virtual hx::ErrorID MouseBasedServices_InjectMouseEvent(int x, int y, int buttons, InputModifier modifiers) = 0;
    virtual hx::ErrorID KeyboardBasedServices_InjectKeyboardEvent(int key, int unused, InputModifier modifiers) = 0;
    virtual hx::ErrorID XmlBasedServices_SendXmlString(Handle transfer, const std::string& text) = 0;
    virtual hx::ErrorID DesksharingServices_CreateInternalViewerInstance(uint64_t parent, hx::Rect placement,
                                                                         hx::Rect content, std::string caption,
                                                                         uint64_t& id, std::string& name) = 0;
    virtual hx::ErrorID BlockServices_RegisterConnectionEventHandler(Handle connection, EventId id,
                                                                     DoubleHandleCallback callback, void* user) = 0;
    virtual hx::ErrorID BlockServices_RegisterConnectionEventHandler(Handle connection, EventId id,
                                                                     TripleHandleCallback callback, void* user) = 0;
    virtual hx::ErrorID BlockServices_StartConnectionToServicePoint(Handle servicePoint, Handle& connection) = 0;
    virtual hx::ErrorID BlockServices_CancelConnectionToServicePoint(Handle connection) = 0;
    virtual hx::ErrorID BlockServices_CreateDataBlock(Handle connection, Handle parent, const MemoryBlock& data,
                                                      const BlockInformation& info, Handle& block) = 0;
    virtual hx::ErrorID BlockServices_CreateDirectoryBlock(Handle connection, Handle parent,
                                                           const BlockInformation& info, Handle& block) = 0;
    virtual hx::ErrorID BlockServices_CreateLinkBlock(Handle connection, Handle parent, Handle target,
                                                      const BlockInformation& info, Handle& block) = 0;
    virtual hx::ErrorID BlockServices_DeleteBlock(Handle connection, Handle block) = 0;
    virtual hx::ErrorID BlockServices_DeleteBlockBatch(Handle connection, const std::vector<Handle>& blocks,
                                                       Handle& batch) = 0;
    virtual hx::ErrorID BlockServices_RegisterBlockInfoEventHandler(EventId id, BlockInformationCallback callback,
                                                                    void* user) = 0;
    virtual hx::ErrorID BlockServices_QueryBlockInfo(Handle connection, Handle block) = 0;
    virtual hx::ErrorID BlockServices_QueryBlockBatchInfo(Handle connection, const std::vector<Handle>& blocks,
                                                          Handle& batch) = 0;
    virtual hx::ErrorID BlockServices_QueryBlockData(Handle connection, Handle block) = 0;
    virtual hx::ErrorID BlockServices_QueryBlockBatchData(Handle connection, const std::vector<Handle>& blocks,
                                                          Handle& batch) = 0;
    virtual hx::ErrorID BlockServices_ChangeDataBlockData(Handle connection, Handle block, const MemoryBlock& data) = 0;
    virtual hx::ErrorID BlockServices_MoveBlock(Handle connection, Handle block, Handle parent) = 0;
    virtual hx::ErrorID BlockServices_MoveBlockBatch(Handle connection, const std::vector<Handle>& blocks,
                                                     Handle parent, Handle& batch) = 0;
    virtual hx::ErrorID BlockServices_DuplicateBlock(Handle connection, Handle block, Handle parent, Handle& copy) = 0;
    virtual hx::ErrorID BlockServices_DuplicateBlockBatch(Handle connection, const std::vector<Handle>& blocks,
                                                          Handle parent, Handle& batch) = 0;
    virtual hx::ErrorID BlockServices_LockBlock(Handle connection, Handle block) = 0;
    virtual hx::ErrorID BlockServices_LockBlockBatch(Handle connection, const std::vector<Handle>& blocks,
                                                     Handle& batch) = 0;
    virtual hx::ErrorID BlockServices_UnlockBlock(Handle connection, Handle block) = 0;
    virtual hx::ErrorID BlockServices_UnlockBlockBatch(Handle connection, const std::vector<Handle>& blocks,
                                                       Handle& batch) = 0;
    virtual hx::ErrorID FileServices_MountLocalFile(Handle connection, const std::string& path, Handle parent,
                                                    Handle& block, hx::smart_ptr::Ptr<hx::UserToken> token) = 0;
    virtual hx::ErrorID FileServices_MountLocalDirectory(Handle connection, std::string path, Handle parent,
                                                         Handle& block, hx::smart_ptr::Ptr<hx::UserToken> token) = 0;
    virtual hx::ErrorID FileServices_DownloadBlockToLocalFile(Handle connection, Handle block, std::string target,
                                                              hx::smart_ptr::Ptr<hx::UserToken> token) = 0;
    virtual hx::ErrorID ClipboardService_MountLocalClipboard(Handle connection, Handle unused, Handle& block) = 0;
    virtual hx::ErrorID ClipboardService_ApplyClipboardData(Handle connection, Handle block) = 0;
    virtual hx::ErrorID BlockServices_UnmountBlock(Handle connection, Handle block) = 0;
    virtual hx::ErrorID UserManagement_QueryAllUsers() = 0;
    virtual hx::ErrorID UserManagement_QueryUserInformation(Handle user) = 0;
    virtual hx::ErrorID UserManagement_RegisterUserInformationEventHandler(EventId id, UserInformationCallback callback,
                                                                           void* user) = 0;
    virtual hx::ErrorID ApplicationManagement_SystemSettingTuningOn(int setting) = 0;
    virtual hx::ErrorID ApplicationManagement_SystemSettingTuningOff() = 0;
    virtual hx::ErrorID ApplicationManagement_GetWindowList(std::vector<Handle>& windows) = 0;
    virtual hx::ErrorID ApplicationManagement_GetWindowInformation(Handle window, WindowInformation& info) = 0;
    virtual hx::ErrorID ApplicationManagement_SetWindowAccessMode(Handle window, ViewMode mode, bool control) = 0;
    virtual hx::ErrorID ApplicationManagement_SetWindowColoration(Handle window, int redOffset, float redFactor,
                                                                  int greenOffset, float greenFactor, int blueOffset,
                                                                  float blueFactor, int alphaOffset,
                                                                  float alphaFactor) = 0;
    virtual hx::ErrorID ApplicationManagement_SetWindowReplacement(Handle window, const std::string& replacement) = 0;
    virtual hx::ErrorID ApplicationManagement_HideWindow(Handle window) = 0;
    virtual hx::ErrorID ApplicationManagement_ShowWindow(Handle window) = 0;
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
    virtual void InjectConnectionString([[maybe_unused]] const std::string& text) {}
    // The calling thread is the component's own.
    virtual bool CurrentIsInternalVarnoThread() { return false; }
    virtual hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetInternalMsgThreadInfo() = 0;
    virtual hx::smart_ptr::Ptr<ApplicationServerConnector> GetInternalAppServerConnector() = 0;
};

}  // namespace varno
