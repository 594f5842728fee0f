#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conference/ClientConferenceCommandAdapter.h"
#include "conference/ClientConferenceCommandRMI.h"
#include "conference/ConnectStringConverter.h"
#include "Delegate.h"
#include "conference/DetectionService.h"
#include "ErrorID.h"
#include "facade/FlatInterfaceFacade.h"
#include "Lockable.h"
#include "providers/PeerConnection.h"
#include "recording/SessionLoggingProxy.h"
#include "SmartPtr.h"
#include "StandardInterfaceServiceFactory.h"
#include "providers/VirtualMouseManager.h"
#include "graphic/Bitmap.h"
#include "io/Path.h"
#include "graphic/Rect.h"
#include "configuration/MapPropertyStore.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "rpc/ConnectionKeepAlive.h"
#include "stack/ControlConnector.h"
#include "command_line/CommandLineInterface.h"
#include "transport/ConnectionSettings.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadObj.h"
#include "capture/TopLevelWindowInfo.h"
#include "viewer/BitmapViewProperties.h"
#include "viewer/mac_osx/SimpleViewer.h"
#include "replication/SerialDomain.h"

namespace sl {
class RPC_Server;
}
namespace service::applicationsharing {
class IDesktopSwitching;
}

namespace service_layer {
class WindowNodeInterface;
}

namespace varno {

// The session component: the one implementation of the flat facade. It
// holds the protocol stack and the one peer connection around it, the
// conference-command domain with itself as its adapter, the handle source,
// the property stores, the service factory with the providers and the
// transfer table, in which every transfer and block connection is a record.
//
// Lock order: the command domain's lock, then mStateLock, then the
// providers' domain locks. A conference answer runs under the command
// domain's lock and may take mStateLock, so no request is ever sent while
// mStateLock is held.
// Threads: facade operations on any caller's thread; conference answers on
// the thread that hands the command domain its packages. mStateLock
// (recursive) guards mTransfers, mRemoteControlRequests and the service
// factory's selections and counts.
template <>
class StandardInterface<VarnoReducedSizeForGuestNoVoip> : public FlatInterfaceFacade,
                                                          public al::ClientConferenceCommandAdapter,
                                                          public hx::delegate::comfort::CallBack {
public:
    using StackBuilder = std::function<hx::smart_ptr::Ptr<sl::ControlConnector>()>;
    // Told the name of each step of the making and the ending as it is
    // done, on the thread that makes or ends the component.
    using LifeTrace = std::function<void(const char* step)>;

    static constexpr uint16_t kCommandPort = 0x2077;
    static constexpr uint64_t kStackCloseWaitDefaultMs = 10000;
    // Requests for transfers of this side that the application has not
    // answered yet: a handful while the user decides, far fewer than this.
    static constexpr uint32_t kMaxUnansweredAnnouncements = 64;
    static constexpr uint64_t kTeardownPauseDefaultMs = 100;
    // The recording player's file name kept for the session log.
    static constexpr const char* kRecordingPlayerName = "quorvel_session_player_8_01.swf";

    // The product's stack.
    static hx::smart_ptr::Ptr<sl::ControlConnector> BuildProductStack();

    // ownThread: callbacks run on a thread of the component's own instead of
    // the main thread's message loop. Construction does not throw; when a
    // part cannot be made, GetConstructionResult tells and the component
    // must only be destroyed.
    StandardInterface(sl::RPC_Server* server, service::applicationsharing::IDesktopSwitching* switching,
                      bool ownThread, StackBuilder buildStack = &BuildProductStack,
                      std::chrono::milliseconds clipboardWait = VarnoServiceFactory::kClipboardWaitDefault,
                      LifeTrace trace = {});
    ~StandardInterface() override;
    StandardInterface(const StandardInterface&) = delete;
    StandardInterface& operator=(const StandardInterface&) = delete;

    // 0, or why the component is not usable.
    hx::ErrorID GetConstructionResult() const { return mConstructionResult; }

    // Puts the command domain on the stack: the stack's receiving end to the
    // domain first, then the domain to the stack's sending end, which sends
    // the domain's state and so numbers its calls at the peer.
    hx::ErrorID BindCommandDomain();
    // Takes both off again; nothing when they are not there.
    void UnbindCommandDomain();
    bool IsCommandDomainBound() const { return mCommandDomainBound.load(); }

    // Attaches a selected provider to the peer connection in the record's
    // direction (a sending one is also activated and started).
    hx::ErrorID ConnectServiceProvider(const TransferConnectionDescriptor& record);
    // Detaches and stops it, deactivates it and gives it back to the
    // factory; vuror_InvalidHandle for a record without provider.
    hx::ErrorID DisconnectServiceProvider(const TransferConnectionDescriptor& record);
    // Ends every transfer and block connection locally, telling nobody.
    void ShutdownTransfersAndProviders();

    // Facade operations built here.
    hx::ErrorID Uninit() override;
    hx::ErrorID RoomManagement_CreateRoom(const std::string& name, Handle& room, bool flag) override;
    hx::ErrorID ServicePointManagement_CreateServicePoint(Handle room, const std::string& name, ServiceTypeId type,
                                                          Handle& servicePoint) override;
    hx::ErrorID Services_GetServices(std::vector<ServiceTypeId>& types) override;
    hx::ErrorID Services_GetServiceInformation(ServiceTypeId type, ServiceInformation& info) override;
    hx::ErrorID Services_SetServicePropertyAsString(Handle transfer, const std::string& name,
                                                    const std::string& value) override;
    hx::ErrorID Services_SetServicePropertyAsInt(Handle transfer, const std::string& name, int value) override;
    hx::ErrorID Services_GetServicePropertyAsString(Handle transfer, const std::string& name,
                                                    std::string& value) override;
    hx::ErrorID Services_GetServicePropertyAsInt(Handle transfer, const std::string& name, int& value) override;
    hx::ErrorID StreamServices_RequestTransferToServicePoint(Handle user, Handle servicePoint,
                                                             Handle& transfer) override;
    hx::ErrorID StreamServices_RequestTransferFromServicePoint(Handle user, Handle servicePoint,
                                                               Handle& transfer) override;
    hx::ErrorID StreamServices_RequestCancelTransfer(Handle user, Handle transfer) override;
    hx::ErrorID StreamServices_NotCancelTransfer(Handle transfer) override;
    hx::ErrorID StreamServices_StartTransfer(Handle transfer) override;
    hx::ErrorID StreamServices_NotStartTransfer(Handle transfer) override;
    hx::ErrorID StreamServices_StartTransferToServicePoint(Handle servicePoint, Handle& transfer) override;
    hx::ErrorID StreamServices_StartTransferFromServicePoint(Handle servicePoint, Handle& transfer) override;
    hx::ErrorID StreamServices_CancelTransfer(Handle transfer) override;
    hx::ErrorID StreamServices_ApplyDataTransfer(Handle transfer) override;
    hx::ErrorID StreamServices_EnableTransfer(Handle transfer, bool enable) override;
    hx::ErrorID XmlBasedServices_SendXmlString(Handle transfer, const std::string& text) override;
    hx::ErrorID BlockServices_StartConnectionToServicePoint(Handle servicePoint, Handle& connection) override;
    hx::ErrorID BlockServices_CancelConnectionToServicePoint(Handle connection) override;
    hx::ErrorID FileServices_MountLocalFile(Handle connection, const std::string& path, Handle parent, Handle& block,
                                            hx::smart_ptr::Ptr<hx::UserToken> token) override;
    hx::ErrorID FileServices_MountLocalDirectory(Handle connection, std::string path, Handle parent, Handle& block,
                                                 hx::smart_ptr::Ptr<hx::UserToken> token) override;
    hx::ErrorID FileServices_DownloadBlockToLocalFile(Handle connection, Handle block, std::string target,
                                                      hx::smart_ptr::Ptr<hx::UserToken> token) override;
    hx::ErrorID ClipboardService_MountLocalClipboard(Handle connection, Handle unused, Handle& block) override;
    hx::ErrorID ClipboardService_ApplyClipboardData(Handle connection, Handle block) override;
    hx::ErrorID BlockServices_UnmountBlock(Handle connection, Handle block) override;
    al::ServiceProviderForRemoteControl* GetServiceProviderForRemoteControl() override;
    al::ServiceProviderForDesktopTransfer* GetServiceProviderForDesktopTransfer() override;
    VirtualMouseManager* GetVirtualMouseManager() override;
    hx::configuration::PropertyStoreInterface* GetPropertyStore() override;
    bool CurrentIsInternalVarnoThread() override;
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetInternalMsgThreadInfo() override;
    hx::smart_ptr::Ptr<ApplicationServerConnector> GetInternalAppServerConnector() override;
    std::string GetConnectionString() override;
    // The text's values into the component's property store.
    void InjectConnectionString(const std::string& text) override;

    // Fixed answers, forwarders, registrations, windows, properties, input
    // injection; those not served by this build answer vuror_NotImplemented.
    hx::ErrorID DownloadComponentApplicationUpdate(int versionMajor, int versionMinor, int versionRevision,
                                                   int versionBuild, const std::string& source,
                                                   const std::string& target) override;
    hx::ErrorID InstallComponentApplicationUpdate(const std::string& source, const std::string& target) override;
    hx::ErrorID RegisterEventHandler(EventId id, SingleHandleCallback callback, void* user, bool unused) override;
    hx::ErrorID RegisterEventHandler(EventId id, DoubleHandleCallback callback, void* user, bool unused) override;
    hx::ErrorID RegisterMemoryBlockEventHandler(EventId id, MemoryBlockCallback callback, void* user) override;
    hx::ErrorID RegisterHandleListEventHandler(EventId id, HandleListCallback callback, void* user) override;
    hx::ErrorID SendCustomMessage(Handle target, const MemoryBlock& block) override;
    hx::ErrorID ApplicationServer_Login(const ApplicationServerLoginData& login,
                                        const ConnectionSettings& connection) override;
    hx::ErrorID SessionManagement_CreateSession(const SessionSettings& session, const UserInformation& user,
                                                const ConnectionSettings& connection) override;
    hx::ErrorID SessionManagement_CloseSession() override;
    hx::ErrorID SessionManagement_EnterSession(const SessionSettings& session, const UserInformation& user,
                                               const ConnectionSettings& connection) override;
    hx::ErrorID SessionManagement_ExitSession() override;
    hx::ErrorID SessionManagement_DisconnectUser(Handle user) override;
    hx::ErrorID SessionManagement_DetectConnectionSettings(const ConnectionSettings& connection,
                                                           const SessionSettings& session) override;
    hx::ErrorID SessionManagement_QuerySessionInformation() override;
    hx::ErrorID SessionManagement_RegisterSessionInformationEventHandler(EventId id,
                                                                         SessionInformationCallback callback,
                                                                         void* user) override;
    hx::ErrorID SessionManagement_SetSessionPassword(const std::string& password, bool accepted) override;
    hx::ErrorID SessionManagement_SetEncryptionKey(const std::string& key, bool accepted) override;
    hx::ErrorID SessionManagement_RegisterProxyLoginRequestEventHandler(ProxyLoginCallback callback,
                                                                        void* user) override;
    hx::ErrorID SessionManagement_SetProxyLoginData(const ProxyLoginSettings& record, bool accepted) override;
    hx::ErrorID SessionManagement_GetLastConnectionSettings(ConnectionSettings& connection) override;
    hx::ErrorID RoomManagement_CloseRoom(Handle room) override;
    hx::ErrorID RoomManagement_QueryRoomInformation(Handle room) override;
    hx::ErrorID RoomManagement_RegisterRoomInformationEventHandler(EventId id, RoomInformationCallback callback,
                                                                   void* user) override;
    hx::ErrorID RoomManagement_RegisterRoomEventHandler(Handle room, EventId id, DoubleHandleCallback callback,
                                                        void* user) override;
    hx::ErrorID ServicePointManagement_CloseServicePoint(Handle servicePoint) override;
    hx::ErrorID ServicePointManagement_QueryServicePointInformation(Handle servicePoint) override;
    hx::ErrorID ServicePointManagement_RegisterServicePointInformationEventHandler(
        EventId id, ServicePointInformationCallback callback, void* user) override;
    hx::ErrorID ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, EventId id,
                                                                        DoubleHandleCallback callback,
                                                                        void* user) override;
    hx::ErrorID ServicePointManagement_RegisterServicePointEventHandler(Handle servicePoint, EventId id,
                                                                        TripleHandleCallback callback,
                                                                        void* user) override;
    hx::ErrorID DesktopTransferService_RegisterDesktopPartCallback(Handle transfer, EventId id,
                                                                   DesktopPartCallback callback, void* user) override;
    hx::ErrorID MouseBasedServices_InjectMouseEvent(int x, int y, int buttons, InputModifier modifiers) override;
    hx::ErrorID KeyboardBasedServices_InjectKeyboardEvent(int key, int unused, InputModifier modifiers) override;
    hx::ErrorID DesksharingServices_CreateInternalViewerInstance(uint64_t parent, hx::Rect placement, hx::Rect content,
                                                                 std::string caption, uint64_t& id,
                                                                 std::string& name) override;
    hx::ErrorID BlockServices_RegisterConnectionEventHandler(Handle connection, EventId id,
                                                             DoubleHandleCallback callback, void* user) override;
    hx::ErrorID BlockServices_RegisterConnectionEventHandler(Handle connection, EventId id,
                                                             TripleHandleCallback callback, void* user) override;
    hx::ErrorID BlockServices_CreateDataBlock(Handle connection, Handle parent, const MemoryBlock& data,
                                              const BlockInformation& info, Handle& block) override;
    hx::ErrorID BlockServices_CreateDirectoryBlock(Handle connection, Handle parent, const BlockInformation& info,
                                                   Handle& block) override;
    hx::ErrorID BlockServices_CreateLinkBlock(Handle connection, Handle parent, Handle target,
                                              const BlockInformation& info, Handle& block) override;
    hx::ErrorID BlockServices_DeleteBlock(Handle connection, Handle block) override;
    hx::ErrorID BlockServices_DeleteBlockBatch(Handle connection, const std::vector<Handle>& blocks,
                                               Handle& batch) override;
    hx::ErrorID BlockServices_RegisterBlockInfoEventHandler(EventId id, BlockInformationCallback callback,
                                                            void* user) override;
    hx::ErrorID BlockServices_QueryBlockInfo(Handle connection, Handle block) override;
    hx::ErrorID BlockServices_QueryBlockBatchInfo(Handle connection, const std::vector<Handle>& blocks,
                                                  Handle& batch) override;
    hx::ErrorID BlockServices_QueryBlockData(Handle connection, Handle block) override;
    hx::ErrorID BlockServices_QueryBlockBatchData(Handle connection, const std::vector<Handle>& blocks,
                                                  Handle& batch) override;
    hx::ErrorID BlockServices_ChangeDataBlockData(Handle connection, Handle block, const MemoryBlock& data) override;
    hx::ErrorID BlockServices_MoveBlock(Handle connection, Handle block, Handle parent) override;
    hx::ErrorID BlockServices_MoveBlockBatch(Handle connection, const std::vector<Handle>& blocks, Handle parent,
                                             Handle& batch) override;
    hx::ErrorID BlockServices_DuplicateBlock(Handle connection, Handle block, Handle parent, Handle& copy) override;
    hx::ErrorID BlockServices_DuplicateBlockBatch(Handle connection, const std::vector<Handle>& blocks, Handle parent,
                                                  Handle& batch) override;
    hx::ErrorID BlockServices_LockBlock(Handle connection, Handle block) override;
    hx::ErrorID BlockServices_LockBlockBatch(Handle connection, const std::vector<Handle>& blocks,
                                             Handle& batch) override;
    hx::ErrorID BlockServices_UnlockBlock(Handle connection, Handle block) override;
    hx::ErrorID BlockServices_UnlockBlockBatch(Handle connection, const std::vector<Handle>& blocks,
                                               Handle& batch) override;
    hx::ErrorID UserManagement_QueryAllUsers() override;
    hx::ErrorID UserManagement_QueryUserInformation(Handle user) override;
    hx::ErrorID UserManagement_RegisterUserInformationEventHandler(EventId id, UserInformationCallback callback,
                                                                   void* user) override;
    hx::ErrorID ApplicationManagement_SystemSettingTuningOn(int setting) override;
    hx::ErrorID ApplicationManagement_SystemSettingTuningOff() override;
    hx::ErrorID ApplicationManagement_GetWindowList(std::vector<Handle>& windows) override;
    hx::ErrorID ApplicationManagement_GetWindowInformation(Handle window, WindowInformation& info) override;
    hx::ErrorID ApplicationManagement_SetWindowAccessMode(Handle window, ViewMode mode, bool control) override;
    hx::ErrorID ApplicationManagement_SetWindowColoration(Handle window, int redOffset, float redFactor,
                                                          int greenOffset, float greenFactor, int blueOffset,
                                                          float blueFactor, int alphaOffset, float alphaFactor) override;
    hx::ErrorID ApplicationManagement_SetWindowReplacement(Handle window, const std::string& replacement) override;
    hx::ErrorID ApplicationManagement_HideWindow(Handle window) override;
    hx::ErrorID ApplicationManagement_ShowWindow(Handle window) override;
    hx::ErrorID SetPropertyAsString(const std::string& name, const std::string& value) override;
    hx::ErrorID GetPropertyAsString(const std::string& name, std::string& value) const override;
    hx::ErrorID SetPropertyAsInt(const std::string& name, int value) override;
    hx::ErrorID GetPropertyAsInt(const std::string& name, int& value) const override;
    hx::ErrorID SessionLogging_CreateLogAndRecording(const std::string& name, std::string& location) override;
    hx::ErrorID SessionLogging_CloseLogAndRecording() override;
    hx::ErrorID SessionLogging_StartStopRecording(bool start) override;
    hx::ErrorID SessionLogging_LogUserAction(UserInformation user, const std::string& action) override;
    hx::ErrorID SessionLogging_LogSessionComment(const std::string& first, const std::string& second,
                                                 int value) override;
    hx::ErrorID SessionLogging_LogFileTransfer(const UserInformation& from, const UserInformation& to,
                                               const BlockInformation& block, hx::ErrorID result) override;
    hx::ErrorID SessionLogging_LogXmlString(const std::string& text) override;

    // Does nothing: the component ends its preview viewers itself.
    virtual hx::ErrorID DesksharingServices_DestroyInternalViewerInstance(uint64_t) { return hx::NoError; }

    // The conference answers. Announced transfers (kSendingRequested and
    // kReceivingRequested) enter the transfer table without provider; a
    // failed transfer (kTransferEstablished with an error) is disconnected
    // and forgotten. Each answer and event then reaches the registration of
    // its form on the component thread.
    void OnEnterSessionAnswer(Handle, hx::ErrorID&) override;
    void OnSingleHandleEvent(Handle&, EventId&, hx::ErrorID&) override;
    void OnDoubleHandleEvent(Handle&, Handle&, Handle&, EventId&, hx::ErrorID&) override;
    void OnServicePointType(Handle, ServiceTypeId, EventId, hx::ErrorID) override;
    void OnSessionInformation(SessionInformation&, EventId&, hx::ErrorID&) override;
    void OnRoomInformation(Handle&, RoomInformation&, EventId&, hx::ErrorID&) override;
    void OnServicePointInformation(Handle&, ServicePointInformation&, EventId&, hx::ErrorID&) override;
    void OnBlockInfo(Handle&, BlockInformation&, EventId&, hx::ErrorID&) override;
    void OnAvailableBlocks(Handle&, std::vector<Handle>&, EventId&, hx::ErrorID&) override;
    void OnAllUsers(std::vector<Handle>&, EventId&, hx::ErrorID&) override;
    void OnUserInformation(Handle&, UserInformation&, EventId&, hx::ErrorID&) override;
    void OnMemoryBlock(Handle&, MemoryBlock&, EventId, hx::ErrorID) override;
    void OnDoDisconnect(bool) override;

    // Dispatch of the events: callable on any thread, every callback runs on
    // the component thread. wait: return only after the callback ran (at
    // once on the component thread).
    void FindAndExecuteSingleHandleCallback(Handle h, EventId id, hx::ErrorID error);
    // The single-handle signal's slot on the component thread: look-up and
    // call under mCallbackLock, so that the callback may change the
    // single-handle registrations.
    void FindAndExecuteSingleHandleCallbackAsync(Handle h, EventId id, hx::ErrorID error);
    // An invalid owner reaches the general registry, any other owner only
    // its own per-object registration.
    void FindAndExecuteDoubleHandleCallback(Handle owner, Handle first, Handle second, EventId id, hx::ErrorID error,
                                            bool wait);
    void FindAndExecuteMemoryBlockCallback(Handle first, Handle second, const MemoryBlock& block, EventId id,
                                           hx::ErrorID error, bool wait);
    // owner is not used; the callback gets h.
    void FindAndExecuteHandleListCallback(Handle owner, Handle h, const std::vector<Handle>& list, EventId id,
                                          hx::ErrorID error, bool wait);
    void FindAndExecuteBlockInfoCallback(Handle h, const BlockInformation& info, EventId id, hx::ErrorID error,
                                         bool wait);
    void FindAndExecuteDesktopPartCallback(Handle transfer, hx::Rect rect, void* pixels,
                                           hx::smart_ptr::Ptr<hx::Bitmap> bitmap, EventId id, hx::ErrorID error);

    // The delivery signals' slots, on the component thread.
    void ExecuteDoubleHandleCallback(DoubleHandleCallback fn, Handle first, Handle second, EventId id,
                                     hx::ErrorID error, void* user);
    void ExecuteTripleHandleCallback(TripleHandleCallback fn, Handle first, Handle second, Handle third, EventId id,
                                     hx::ErrorID error, void* user);
    void ExecuteMemoryBlockCallback(MemoryBlockCallback fn, Handle first, Handle second, const MemoryBlock& block,
                                    EventId id, hx::ErrorID error, void* user);
    void ExecuteHandleListCallback(HandleListCallback fn, Handle h, const std::vector<Handle>& list, EventId id,
                                   hx::ErrorID error, void* user);
    void ExecuteBlockInfoCallback(BlockInformationCallback fn, Handle h, const BlockInformation& info, EventId id,
                                  hx::ErrorID error, void* user);
    void ExecuteServicePointInfoCallback(ServicePointInformationCallback fn, Handle h,
                                         const ServicePointInformation& info, EventId id, hx::ErrorID error,
                                         void* user);
    void ExecuteRoomInfoCallback(RoomInformationCallback fn, Handle h, const RoomInformation& info, EventId id,
                                 hx::ErrorID error, void* user);
    void ExecuteSessionInfoCallback(SessionInformationCallback fn, const SessionInformation& info, EventId id,
                                    hx::ErrorID error, void* user);
    void ExecuteUserInfoCallback(UserInformationCallback fn, Handle h, const UserInformation& info, EventId id,
                                 hx::ErrorID error, void* user);
    void ExecuteProxyLoginSettingsCallback(ProxyLoginCallback fn, const ProxyLoginSettings& settings, void* user);
    // The rectangle as x, y, width, height (0 and 0 unless it is not empty);
    // the bitmap only keeps the pixels alive until the call returns.
    void ExecuteDesktopPartCallback(DesktopPartCallback fn, Handle transfer, hx::Rect rect, void* pixels,
                                    hx::smart_ptr::Ptr<hx::Bitmap> bitmap, EventId id, hx::ErrorID error,
                                    void* user);

    // The desktop provider's picture signals' slots.
    void BitmapPartChangedSignalCallback(Handle transfer, hx::Rect rect, void* pixels,
                                         hx::smart_ptr::Ptr<hx::Bitmap> bitmap);
    void BitmapReallocatedSignalCallback(Handle transfer, void* pixels, int size);
    void BitmapResizedSignalCallback(Handle transfer);

    // The window table, filled once from the desktop provider's window
    // manager; under its domain lock, then mWindowLock.
    void InitializeWindowLists();
    // The window manager's window events, on the component thread: the
    // table follows them, keeping a listed window's owner and sharing flag.
    void OnWindowEvent(hx::windows::TopLevelWindowInfo::WindowChange change,
                       hx::smart_ptr::Ptr<hx::windows::TopLevelWindowInfo> info);
    void UpdateDesktopSharingInWindowInformation(Handle window, bool sharing);

    // One pending question for a secret text: the asking thread clears the
    // flags and polls, the answering thread stores under mLock. All fields
    // under mLock; mEnded and mWaiting let the destructor end a wait.
    struct KeyQueryData {
        hx::threading::Lockable mLock;
        bool mAnswered = false;
        bool mResult = false;
        std::string mKey;
        bool mEnded = false;
        int mWaiting = 0;
    };

    // The stack's questions for the session password and the encryption
    // key, with the component as user pointer; on the thread the stack asks
    // on (a pool thread for its socket's reads), which they block until the
    // answer, the connection's end, the component's end or the time-out.
    static bool SessionKeyCallbackFunction(const std::string& request, std::string& key, void* component);
    static bool EncryptionKeyCallbackFunction(const std::string& request, std::string& key, void* component);
    static constexpr uint64_t kKeyQueryTimeoutDefaultMs = 120000;
    // The time a question waits for its answer, and the clock it is read on.
    void SetKeyQueryTimeout(uint64_t ms) { mKeyQueryTimeoutMs = ms; }
    void SetKeyQueryClock(std::function<uint64_t()> clock) { mKeyQueryClock = std::move(clock); }
    // Set by SessionManagement_CloseSession while its request is out; read
    // and cleared by the disconnect answer.
    bool TakeCloseRequested() { return mCloseRequested.exchange(false); }
    bool IsCloseRequested() const { return mCloseRequested.load(); }
    // Whether a question still holds an answer's text.
    bool HoldsKeyText();
    // The preview viewers made so far and their view models, in order.
    std::vector<std::pair<gl::SimpleViewer*, service_layer::BitmapViewProperties*>> GetPreviewViewers();
    // The sizes their view models were made with, in the same order.
    std::vector<std::pair<int, int>> GetPreviewModelSizes();

    // The own thread handed over, for a destruction asked for on that
    // thread: whoever takes it finishes it once that request has returned.
    hx::smart_ptr::Ptr<hx::threading::ThreadObj> TakeOwnThread()
    {
        hx::smart_ptr::Ptr<hx::threading::ThreadObj> thread = mOwnThread;
        mOwnThread = nullptr;
        return thread;
    }

    // Why the stack connects, in mConnectionFlags.
    enum ConnectionFlag : uint32_t {
        ENTER_REQUESTED = 0x01,
        CREATE_REQUESTED = 0x02,
        ENTER_CONNECTING = 0x04,
        CREATE_LISTENING = 0x08,
        DETECT_FOR_CREATE = 0x20,
        DETECT_FOR_ENTER = 0x40,
    };
    // The manufacturer id the application writes into the session settings
    // it creates a session with; only then is their application id used.
    static constexpr uint32_t kOwnManufacturerId = 0x082416F3;

    // The stack's connection settings completed from the session settings
    // and the version properties, just before a connect; under mStateLock.
    void FinalizeInternalConnectionSettings(const SessionSettings& settings, uint32_t flags);
    static void DecorateConnectionSettingsDetails(sl::CONNECTION_SETTINGS& cs, SessionSettings settings,
                                                  uint32_t flags);
    // The server a connection not named by its session id starts the
    // detection from: the one filed, the first installed server when the
    // settings name none of the list.
    static void ChooseStartServer(sl::CONNECTION_SETTINGS& cs);
    // The user's manual way to the server; under mStateLock.
    void InjectToInternalConnectionSettings(const ConnectionSettings& connection);
    // A string property the server sent, on the stack's thread.
    void OnStackStringProperty(std::string text, sl::ControlConnector* connector);
    // Its reading: the certificate file option into the store, the whole
    // text through the converter; the parser is made on first use.
    static void ApplyStackStringProperty(const std::string& text, std::unique_ptr<hx::commandLineInterface>& parser,
                                         hx::configuration::PropertyStoreInterface& store,
                                         ConnectStringConverter& converter);
    // The network layer's question for settings: nothing to add.
    static bool ConnectionSettingsCallback(bool& answer, std::string& first, std::string& second, void* component);
    // The application's code for a stack's connect or close error.
    static hx::ErrorID MapStackError(hx::ErrorID error);
    // The server's port as the access type reaches it; -1 when unknown.
    static int32_t ServerPortForAccess(const sl::NETWORK_SETTINGS& network);
    // Leading blanks and a sign, then digits up to the first other
    // character; 0 without a digit or beyond the 32-bit range.
    static int32_t ProxyPortFromText(const std::string& text);
    // A copy of the settings the stack connects with.
    sl::CONNECTION_SETTINGS GetStackSettings() const;

    // The detection thread's question for proxy credentials: raises kProxyLoginRequested,
    // hands the record to the proxy-login callback and blocks until the
    // answer, the end of the session or the component, or the time-out.
    static bool ProxyLogonCallbackFunction(const std::string& proxy, std::string& login, std::string& password,
                                           std::string& domain, bool needDomain, void* component);
    static constexpr uint64_t kProxyLoginTimeoutDefaultMs = 120000;
    void SetProxyLoginTimeout(uint64_t ms) { mProxyLoginTimeoutMs = ms; }
    // The record a proxy-login question fills in; peers may subscribe to it.
    ProxyLoginSettings& GetProxyLoginSettings() { return mProxyLoginSettings; }
    // Answers a waiting proxy-login question with a refusal, as leaving the
    // session does.
    void EndProxyLoginWait();

    // How long the ending waits for the stack to report closed before it
    // goes on with one log line.
    void SetStackCloseWait(uint64_t ms) { mStackCloseWaitMs = ms; }
    // How long the ending pauses, after its connections are gone and before
    // it takes the members apart.
    void SetTeardownPause(uint64_t ms) { mTeardownPauseMs = ms; }

    // The session road's reactions: the detection's result on its thread,
    // the stack's connect on the stack's thread, its listen and close on
    // the component thread, the forced disconnect on a pool thread.
    void DetectionFinished(std::string key, hx::ErrorID error, hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> settings);
    void OnConnect(hx::ErrorID error, sl::ControlConnector* connector);
    void OnListen(hx::ErrorID error, sl::ControlConnector* connector);
    void OnClose(hx::ErrorID error, sl::ControlConnector* connector);
    void DisconnectMyself(EventId id, hx::ErrorID error);
    // The detection the requests go to: the product's unless a test sets
    // another before the first request.
    void SetDetectionService(DetectionService& detection) { mDetection = &detection; }
    uint32_t GetConnectionFlags() const;
    bool IsEntered() const { return mEntered.load(); }
    SessionInformation GetSessionInformation() const;
    Handle GetOwnHandle() const;
    UserInformation GetOwnUser() const;
    SessionSettings GetRequestSessionSettings() const;
    SessionSettings GetConnectSessionSettings() const;
    std::string GetDetectionKey() const;

    // For checks of the lock order.
    const hx::threading::Lockable& GetStateLock() const { return mStateLock; }
    hx::VarnoHandleManager& GetHandleManager() { return mHandleManager; }
    VarnoServiceFactory& GetServiceFactory() { return *mServiceFactory; }
    al::PeerConnection& GetPeerConnection() { return *mPeerConnection; }
    sl::SerialDomain& GetCommandDomain() { return mCommandDomain; }
    hx::configuration::MapPropertyStore& GetProviderProperties() { return mProviderProperties; }
    // A copy of the transfer table's record, false when there is none.
    bool FindTransfer(Handle transfer, TransferConnectionDescriptor& record) const;
    // Enters the record as it is, with a provider of the caller's (a test's
    // stand-in) that must outlive it; it leaves the table as any record does.
    void EnterTransfer(const TransferConnectionDescriptor& record);
    size_t GetTransferCount() const;

private:
    // Whom this side asked to send to a remote-control service point, and
    // the handle of that request.
    struct RemoteControlRequest {
        Handle mUser;
        Handle mTransfer;
    };

    // What a block service needs of its connection, read under the lock.
    struct BlockTarget {
        al::BlockServiceProviderInterface* mBlocks = nullptr;
        ServiceTypeId mServiceType = 0;
    };

    // Under mStateLock: the request of the current detection, its key
    // stored; then, outside the lock, the request made.
    hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> PrepareDetection();
    void StartDetection(const hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS>& request);
    // The stack's close signal: OnClose queued to the component thread.
    void QueueConnect(hx::ErrorID error, sl::ControlConnector* connector);
    void QueueClose(hx::ErrorID error, sl::ControlConnector* connector);
    template <class Call>
    void QueueStackReport(const Call& call, const char* report, hx::ErrorID error);
    void CopyOwnUser(const UserInformation& user);
    // The stack's connect and string properties without a thread, its
    // listen and close on the component thread.
    void ConnectStackEvents();
    // The server refused the enter request: the stack closes.
    void DisconnectPeer();
    // A failed connect or listen report: the waiting requests end with it.
    void ReportConnectFailure(hx::ErrorID error);
    // Questions waiting for a key end with "no" at once (leaving a session).
    void AnswerWaitingKeyQueries();
    // The routes of a double-handle event.
    bool HasPerObjectEntry(EventId id) const;
    // An owner without a registration for the id reaches no one.
    void FindAndExecuteTripleHandleCallback(Handle owner, Handle first, Handle second, EventId id, hx::ErrorID error);
    void FindAndExecuteSessionInfoCallback(const SessionInformation& info, EventId id, hx::ErrorID error);
    void FindAndExecuteRoomInfoCallback(Handle room, const RoomInformation& info, EventId id, hx::ErrorID error);
    void FindAndExecuteServicePointInfoCallback(Handle point, const ServicePointInformation& info, EventId id,
                                                hx::ErrorID error);
    void FindAndExecuteUserInfoCallback(Handle user, const UserInformation& info, EventId id, hx::ErrorID error);
    // False, with one log line, for an announcement this side does not take:
    // handles of the wrong kinds, or one more than the unanswered bound.
    bool RecordAnnouncedTransfer(Handle requester, Handle servicePoint, Handle transfer, bool toServicePoint);
    // Under mStateLock: the announcements still waiting for an answer, after
    // those answered or gone are forgotten.
    size_t UnansweredAnnouncements();
    // Under mStateLock: the unanswered announcements for which drop is true
    // are forgotten with their records.
    void DropAnnouncements(const std::function<bool(Handle transfer, Handle requester)>& drop);

    // Under mStateLock: a new handle of the kind for the record, also
    // written to out, and the record's provider selected.
    hx::ErrorID SelectForNewHandle(TransferConnectionDescriptor& record, uint32_t kind, Handle& out);
    static bool IsServicePoint(Handle handle);
    static ServiceTypeId ServiceTypeOf(Handle servicePoint);
    // The provider of a known record that has one, null otherwise; under
    // mStateLock.
    al::ServiceProviderInterface* ProviderOf(Handle transfer) const;
    BlockTarget BlockTargetOf(Handle connection) const;
    // A block service's target, or null when the connection is unknown, has
    // another type than wanted (0: any) or no block interface.
    al::BlockServiceProviderInterface* BlockServiceFor(Handle connection, ServiceTypeId wanted) const;
    void ForgetRemoteControlRequest(Handle transfer);
    Handle GrantedParticipantFor(Handle servicePoint) const;
    void DetachBlockConnection(const TransferConnectionDescriptor& record);
    // The server reported user gone: the block services drop his offers and
    // end the downloads of them.
    void EndBlocksOfLeftUser(Handle user);
    void CloseStack();
    // Closes and deletes every preview viewer, then its view model.
    void DeletePreviewViewers();
    void PauseBeforeTeardown();
    // The window id of a window handle: all of word 1, else its top byte.
    static uint32_t WindowIdOf(Handle window);
    // act(node, id, desktop) on the window's node under the window manager's
    // domain lock; vuror_InvalidHandle when there is none, or (logged) when
    // capture information is needed and the node has none.
    hx::ErrorID ActOnWindowNode(
        Handle window, bool needsInfo,
        const std::function<void(service_layer::WindowNodeInterface&, uint32_t, bool)>& act);
    bool AskForKey(KeyQueryData& query, EventId event, hx::ErrorID error, std::string& key);
    static void AnswerKey(KeyQueryData& query, const std::string& text, bool flag);
    // Ends every waiting question at once and waits until they have left.
    void EndKeyQueries();
    // The component's end: a waiting proxy-login question ends with a
    // refusal and no later one waits.
    void EndProxyLogin();
    // The proxy-login question's wait; the answer's texts when accepted.
    // start: the key query clock's time when the question was asked.
    bool AwaitProxyLogin(std::string& login, std::string& password, std::string& domain, uint64_t start);
    // The key query clock: the injected one, else the process's.
    std::function<uint64_t()> KeyQueryClock() const;

    template <class Fn>
    struct Registration {
        Fn mFunction = nullptr;
        void* mUser = nullptr;
    };
    template <class Fn, class Key>
    using Registry = std::map<Key, Registration<Fn>>;

    // The registration rules for one key: stored when absent, removed by a
    // null function, vuror_EventHandlerCannotBeSetTwice when present. True
    // in stored when a new registration was made.
    template <class Fn, class Key>
    static hx::ErrorID Register(Registry<Fn, Key>& registry, const Key& key, Fn fn, void* user, bool* stored = nullptr);
    // Decided under mRegistryLock; the announcing request is sent after.
    hx::ErrorID RegisterPerObject(Handle object, EventId id, DoubleHandleCallback fn, void* user, bool room);
    template <class Fn, class Key>
    bool Lookup(const Registry<Fn, Key>& registry, const Key& key, Registration<Fn>& found) const;
    // Emits on signal with or without waiting for the delivery.
    template <class Signal, class... A>
    void Deliver(const Signal& signal, bool wait, const A&... a);
    // visit(name, signal, slot) for each registry signal with its slot on
    // the component thread, in the order they are connected.
    template <class Visit>
    void ForEachRegistrySignal(Visit&& visit);
    void ConnectDeliverySignals();
    // The registry signals, in the order they were connected, then the
    // window events.
    void DisconnectDeliverySignals();
    void ConnectWindowEvents();
    void Trace(const char* step) const
    {
        if (mTrace) {
            mTrace(step);
        }
    }
    // Ends what the session log would hold; this build never attaches one.
    void ReleaseSessionLogging();
    void InitConnectStringDefaults();
    // The providers' events to the dispatch, none bound to a thread.
    void ConnectDesktopEvents();
    void ConnectBlockEvents(al::BlockServiceProviderInterface& provider, bool handleLists);
    void ConnectOverlayEvents();
    void ConnectPictureEvents();
    void ConnectXmlEvents(al::ServiceProviderInterface* provider);

    using SingleHandleSignal = hx::delegate::signal3<Handle, EventId, hx::ErrorID, void, true>;
    using DoubleHandleSignal =
        hx::delegate::signal6<DoubleHandleCallback, Handle, Handle, EventId, hx::ErrorID, void*, void, true>;
    using TripleHandleSignal =
        hx::delegate::signal7<TripleHandleCallback, Handle, Handle, Handle, EventId, hx::ErrorID, void*, void, true>;
    using MemoryBlockSignal = hx::delegate::signal7<MemoryBlockCallback, Handle, Handle, const MemoryBlock&, EventId,
                                                    hx::ErrorID, void*, void, true>;
    using HandleListSignal = hx::delegate::signal6<HandleListCallback, Handle, const std::vector<Handle>&, EventId,
                                                   hx::ErrorID, void*, void, true>;
    using BlockInfoSignal = hx::delegate::signal6<BlockInformationCallback, Handle, const BlockInformation&, EventId,
                                                  hx::ErrorID, void*, void, true>;
    using ServicePointInfoSignal =
        hx::delegate::signal6<ServicePointInformationCallback, Handle, const ServicePointInformation&, EventId,
                              hx::ErrorID, void*, void, true>;
    using RoomInfoSignal = hx::delegate::signal6<RoomInformationCallback, Handle, const RoomInformation&, EventId,
                                                 hx::ErrorID, void*, void, true>;
    using SessionInfoSignal = hx::delegate::signal5<SessionInformationCallback, const SessionInformation&, EventId,
                                                    hx::ErrorID, void*, void, true>;
    using UserInfoSignal = hx::delegate::signal6<UserInformationCallback, Handle, const UserInformation&, EventId,
                                                 hx::ErrorID, void*, void, true>;
    using ProxyLoginSignal = hx::delegate::signal3<ProxyLoginCallback, const ProxyLoginSettings&, void*, void, true>;
    using DesktopPartSignal = hx::delegate::signal8<DesktopPartCallback, Handle, hx::Rect, void*,
                                                    hx::smart_ptr::Ptr<hx::Bitmap>, EventId, hx::ErrorID, void*,
                                                    void, true>;

    // The single-handle registry under its own recursive lock, held while
    // its callback runs.
    hx::threading::Lockable mCallbackLock;
    Registry<SingleHandleCallback, EventId> mSingleHandleCallbacks;
    // Every other registry and the proxy-login slot: a leaf lock, taken only
    // for a look-up or a change, never while emitting or sending.
    mutable hx::threading::Lockable mRegistryLock;
    Registry<DoubleHandleCallback, EventId> mDoubleHandleCallbacks;
    std::map<EventId, Registry<DoubleHandleCallback, Handle>> mPerObjectCallbacks;
    std::map<EventId, Registry<TripleHandleCallback, Handle>> mTripleHandleCallbacks;
    Registry<MemoryBlockCallback, EventId> mMemoryBlockCallbacks;
    Registry<HandleListCallback, EventId> mHandleListCallbacks;
    Registry<BlockInformationCallback, EventId> mBlockInfoCallbacks;
    Registry<ServicePointInformationCallback, EventId> mServicePointInfoCallbacks;
    Registry<RoomInformationCallback, EventId> mRoomInfoCallbacks;
    Registry<SessionInformationCallback, EventId> mSessionInfoCallbacks;
    Registry<UserInformationCallback, EventId> mUserInfoCallbacks;
    Registry<DesktopPartCallback, Handle> mDesktopPartCallbacks;
    Registry<DesktopPartCallback, Handle> mDesktopPartChangedCallbacks;
    Registration<ProxyLoginCallback> mProxyLoginCallback;

    SingleHandleSignal mSingleHandleSignal;
    DoubleHandleSignal mDoubleHandleSignal;
    TripleHandleSignal mTripleHandleSignal;
    MemoryBlockSignal mMemoryBlockSignal;
    HandleListSignal mHandleListSignal;
    BlockInfoSignal mBlockInfoSignal;
    ServicePointInfoSignal mServicePointInfoSignal;
    RoomInfoSignal mRoomInfoSignal;
    SessionInfoSignal mSessionInfoSignal;
    UserInfoSignal mUserInfoSignal;
    ProxyLoginSignal mProxyLoginSignal;
    DesktopPartSignal mDesktopPartSignal;

    // The shared windows by handle; the window manager's domain lock is
    // never taken while mWindowLock is held.
    hx::threading::Lockable mWindowLock;
    std::map<Handle, WindowInformation> mWindows;

    VirtualMouseManager mVirtualMouseManager;
    std::map<Handle, TransferConnectionDescriptor> mTransfers;
    std::map<Handle, RemoteControlRequest> mRemoteControlRequests;
    // The requester of each announced transfer while it may be unanswered;
    // under mStateLock.
    std::map<Handle, Handle> mAnnouncements;
    hx::VarnoHandleManager mHandleManager;
    sl::OwnedDomain<al::ClientConferenceCommandRMI<al::ClientConferenceCommandAdapter>> mCommandDomain;
    // This user's handle once the session is entered.
    Handle mOwnHandle;
    // The application server's connection: not served by this build.
    ConnectionSettings mApplicationServerConnection{true, std::string(), std::string(), false};
    // The settings of the last create request, this user's record, the
    // session's information and the settings of the current connection
    // attempt; under mStateLock.
    SessionSettings mRequestSessionSettings;
    UserInformation mOwnUser;
    SessionInformation mSessionInformation;
    SessionSettings mConnectSessionSettings;
    // The text the connection detection works with; under mStateLock.
    std::string mDetectionKey;
    hx::smart_ptr::Ptr<sl::ControlConnector> mStack;
    // The server connection's keep-alive: the pinger's pings reach the
    // server, and a connection on which nothing comes for the silence bound
    // is lost. Watching from the connect to the unbinding of the command
    // domain.
    sl::RPC_Server* mPinger = nullptr;
    std::unique_ptr<sl::ConnectionKeepAlive> mKeepAlive;
    hx::smart_ptr::Ptr<al::PeerConnection> mPeerConnection;
    hx::smart_ptr::Ptr<hx::threading::ThreadObj> mOwnThread;
    // What a session log would hold. This build keeps none: the proxy and
    // the logger stay null.
    struct SessionLoggingState {
        std::unique_ptr<al::SessionLoggingProxy> mProxy;
        std::unique_ptr<al::SessionLoggingBase> mLogger;
        std::array<hx::io::Path, 6> mPaths;
        std::string mFirstText;
        std::string mSecondText;
        std::string mPlayerName = kRecordingPlayerName;
        int32_t mFirstNumber = 0;
        int32_t mSecondNumber = 0;
    };
    SessionLoggingState mSessionLogging;
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> mInternalThread;
    hx::configuration::MapPropertyStore mProviderProperties;
    hx::configuration::MapPropertyStore mProperties;
    // Guards the converter: one text parsed at a time.
    hx::threading::Lockable mConnectStringLock;
    ConnectStringConverter mConnectStringConverter;
    // Read on every thread; written by the road.
    std::atomic<bool> mEntered{false};
    // The preview viewers and their view models, owned here; under
    // mPreviewLock.
    struct PreviewViewer {
        std::unique_ptr<service_layer::BitmapViewProperties> mProperties;
        std::unique_ptr<gl::SimpleViewer> mViewer;
        // The size the view model was made with, before it took the
        // window manager's picture.
        int mWidth = 0;
        int mHeight = 0;
    };
    hx::threading::Lockable mPreviewLock;
    std::vector<PreviewViewer> mPreviewViewers;
    // Request and connection flags, under mStateLock.
    uint32_t mConnectionFlags = 0;
    uint8_t mConnectionFlagsExtra = 0;
    std::atomic<uint32_t> mCloseEventId{events::kSessionLeft};
    // Set by a successful BindCommandDomain, cleared by the unbinding.
    std::atomic<bool> mCommandDomainBound{false};
    // Set while a close asked for by leaving has not been reported: a stack
    // still connecting reports it as a failed connect.
    std::atomic<bool> mLeaving{false};
    DetectionService* mDetection = &DetectionService::Product();
    // DetectionFinished is connected to the service's signal once.
    bool mDetectionConnected = false;
    // The kinds whose Connect or Listen is being called, and a failure the
    // stack reported meanwhile; under mStateLock.
    uint32_t mStarting = 0;
    hx::ErrorID mStartFailure = hx::NoError;
    std::atomic<bool> mCloseRequested{false};
    // The settings the stack connects with and the manual way last
    // applied, under mStateLock.
    hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS> mStackSettings{new sl::CONNECTION_SETTINGS()};
    ConnectionSettings mConnectionSettings{true, std::string(), std::string(), false};
    // Parses the stack's string properties, made on first use; under
    // mConnectStringLock.
    std::unique_ptr<hx::commandLineInterface> mOptionParser;
    // The application server's login: not served by this build, so the
    // record and both connectors stay empty.
    ApplicationServerLoginData mApplicationServerLoginData;
    hx::smart_ptr::Ptr<ApplicationServerConnector> mApplicationServerConnector;
    hx::smart_ptr::Ptr<ApplicationServerConnector> mSecondApplicationServerConnector;
    // The proxy-login question and its answer, all under mProxyLoginLock;
    // mProxyLoginEnded ends every wait for good (the component's end).
    hx::threading::Lockable mProxyLoginLock;
    bool mProxyLoginAnswered = true;
    bool mProxyLoginAccepted = false;
    bool mProxyLoginEnded = false;
    int mProxyLoginWaiting = 0;
    ProxyLoginSettings mProxyLoginSettings;
    std::atomic<uint64_t> mProxyLoginTimeoutMs{kProxyLoginTimeoutDefaultMs};
    KeyQueryData mSessionPasswordQuery;
    KeyQueryData mEncryptionKeyQuery;
    std::atomic<uint64_t> mKeyQueryTimeoutMs{kKeyQueryTimeoutDefaultMs};
    std::function<uint64_t()> mKeyQueryClock;
    hx::threading::Lockable mStateLock;
    std::unique_ptr<VarnoServiceFactory> mServiceFactory;
    hx::ErrorID mConstructionResult = hx::NoError;
    std::atomic<uint64_t> mStackCloseWaitMs{kStackCloseWaitDefaultMs};
    std::atomic<uint64_t> mTeardownPauseMs{kTeardownPauseDefaultMs};
    LifeTrace mTrace;
};

using VarnoComponent = StandardInterface<VarnoReducedSizeForGuestNoVoip>;

}  // namespace varno
