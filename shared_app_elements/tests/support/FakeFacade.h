#pragma once

// A session component for the tests of the control layer: every operation
// records its call and arguments and answers from a table the test sets;
// registrations follow the component's rules, and the events a test raises
// reach them on the component thread as the component delivers them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "facade/FlatInterfaceFacade.h"
#include "threading/ThreadInfo.h"

namespace shared_test {

// Threads: operations and raises on any thread; callbacks run on the
// component thread (the caller's when none is set). mCallsLock guards the
// journal and the answer tables, the recursive mRegistryLock the
// registrations (a single-handle callback runs under it, as in the
// component, so it may register again).
class FakeFacade : public varno::FlatInterfaceFacade {
public:
    struct CallRecord {
        std::string operation;
        std::string arguments;  // comma-separated; records by their type name,
                                // outputs as "out"
        uint32_t thread;
    };

    FakeFacade();
    ~FakeFacade() override;

    // ---- the test's side

    // The answer of every later call of operation (0 by default).
    void SetResult(const std::string& operation, hx::ErrorID result);
    // The handle an operation writes to its output parameter; without one
    // the output is left as it was.
    void SetOutput(const std::string& operation, varno::Handle handle);
    // The same for the calls whose service point (the first handle, or the
    // second of a request) is servicePoint; these win over the tables above.
    void SetResultFor(const std::string& operation, varno::Handle servicePoint, hx::ErrorID result);
    void SetOutputFor(const std::string& operation, varno::Handle servicePoint, varno::Handle handle);
    // The bytes of every SendCustomMessage, with its user, in call order.
    std::vector<std::pair<varno::Handle, std::vector<uint8_t>>> CustomMessages() const;
    std::vector<CallRecord> Calls() const;
    // The operations called, in order.
    std::vector<std::string> Operations() const;
    size_t CountOf(const std::string& operation) const;
    void ClearCalls();
    // Where callbacks run; null: on the raising thread.
    void SetComponentThread(hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread);
    void SetCurrentIsInternal(bool internal) { mCurrentIsInternal = internal; }
    void SetConnectionString(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(mCallsLock);
        mConnectionString = text;
    }

    // Raising events. A single-handle callback is looked up when its
    // delivery runs; all others when they are raised.
    void RaiseSingleHandle(varno::Handle handle, varno::EventId id, hx::ErrorID error);
    // owner invalid: the general registration of id; else the one of owner.
    void RaiseDoubleHandle(varno::Handle owner, varno::Handle first, varno::Handle second, varno::EventId id,
                           hx::ErrorID error);
    void RaiseTripleHandle(varno::Handle servicePoint, varno::Handle transfer, varno::Handle user, varno::EventId id,
                           hx::ErrorID error);
    void RaiseMemoryBlock(varno::Handle first, varno::Handle second, const varno::MemoryBlock& block, varno::EventId id,
                          hx::ErrorID error);
    void RaiseHandleList(varno::Handle handle, const std::vector<varno::Handle>& list, varno::EventId id,
                         hx::ErrorID error);
    void RaiseBlockInformation(varno::Handle handle, const varno::BlockInformation& info, varno::EventId id,
                               hx::ErrorID error);
    void RaiseSessionInformation(const varno::SessionInformation& info, varno::EventId id, hx::ErrorID error);
    void RaiseRoomInformation(varno::Handle room, const varno::RoomInformation& info, varno::EventId id,
                              hx::ErrorID error);
    void RaiseServicePointInformation(varno::Handle servicePoint, const varno::ServicePointInformation& info,
                                      varno::EventId id, hx::ErrorID error);
    // The rectangle reaches the callback as x, y, width and height, the
    // last two 0 for an empty one.
    void RaiseDesktopPart(varno::Handle transfer, const hx::Rect& rect, void* pixels, varno::EventId id,
                          hx::ErrorID error);
    void RaiseUserInformation(varno::Handle user, const varno::UserInformation& info, varno::EventId id,
                              hx::ErrorID error);
    void RaiseProxyLoginRequest(const varno::ProxyLoginSettings& settings);
    // Whether a registration is held for the key.
    bool IsRegistered(varno::EventId id) const;
    bool IsRegisteredFor(varno::EventId id, varno::Handle object) const;

    // ---- registrations

    hx::ErrorID RegisterEventHandler(varno::EventId id, varno::SingleHandleCallback fn, void* user, bool) override;
    hx::ErrorID RegisterEventHandler(varno::EventId id, varno::DoubleHandleCallback fn, void* user, bool) override;
    hx::ErrorID RegisterMemoryBlockEventHandler(varno::EventId id, varno::MemoryBlockCallback fn, void* user) override;
    hx::ErrorID RegisterHandleListEventHandler(varno::EventId id, varno::HandleListCallback fn, void* user) override;
    hx::ErrorID SessionManagement_RegisterSessionInformationEventHandler(varno::EventId id,
                                                                         varno::SessionInformationCallback fn,
                                                                         void* user) override;
    hx::ErrorID SessionManagement_RegisterProxyLoginRequestEventHandler(varno::ProxyLoginCallback fn,
                                                                        void* user) override;
    hx::ErrorID RoomManagement_RegisterRoomInformationEventHandler(varno::EventId id, varno::RoomInformationCallback fn,
                                                                   void* user) override;
    hx::ErrorID RoomManagement_RegisterRoomEventHandler(varno::Handle room, varno::EventId id,
                                                        varno::DoubleHandleCallback fn, void* user) override;
    hx::ErrorID ServicePointManagement_RegisterServicePointInformationEventHandler(
        varno::EventId id, varno::ServicePointInformationCallback fn, void* user) override;
    hx::ErrorID ServicePointManagement_RegisterServicePointEventHandler(varno::Handle servicePoint, varno::EventId id,
                                                                        varno::DoubleHandleCallback fn,
                                                                        void* user) override;
    hx::ErrorID ServicePointManagement_RegisterServicePointEventHandler(varno::Handle servicePoint, varno::EventId id,
                                                                        varno::TripleHandleCallback fn,
                                                                        void* user) override;
    hx::ErrorID DesktopTransferService_RegisterDesktopPartCallback(varno::Handle transfer, varno::EventId id,
                                                                   varno::DesktopPartCallback fn, void* user) override;
    hx::ErrorID BlockServices_RegisterConnectionEventHandler(varno::Handle connection, varno::EventId id,
                                                             varno::DoubleHandleCallback fn, void* user) override;
    hx::ErrorID BlockServices_RegisterConnectionEventHandler(varno::Handle connection, varno::EventId id,
                                                             varno::TripleHandleCallback fn, void* user) override;
    hx::ErrorID BlockServices_RegisterBlockInfoEventHandler(varno::EventId id, varno::BlockInformationCallback fn,
                                                            void* user) override;
    hx::ErrorID UserManagement_RegisterUserInformationEventHandler(varno::EventId id, varno::UserInformationCallback fn,
                                                                   void* user) override;

    // ---- every other operation

    hx::ErrorID Uninit() override;
    hx::ErrorID DownloadComponentApplicationUpdate(int a0, int a1, int a2, int a3, const std::string& a4,
                                                   const std::string& a5) override;
    hx::ErrorID InstallComponentApplicationUpdate(const std::string& a0, const std::string& a1) override;
    hx::ErrorID SendCustomMessage(varno::Handle a0, const varno::MemoryBlock&) override;
    hx::ErrorID ApplicationServer_Login(const varno::ApplicationServerLoginData&,
                                        const varno::ConnectionSettings&) override;
    hx::ErrorID SessionManagement_CreateSession(const varno::SessionSettings&, const varno::UserInformation&,
                                                const varno::ConnectionSettings&) override;
    hx::ErrorID SessionManagement_CloseSession() override;
    hx::ErrorID SessionManagement_EnterSession(const varno::SessionSettings&, const varno::UserInformation&,
                                               const varno::ConnectionSettings&) override;
    hx::ErrorID SessionManagement_ExitSession() override;
    hx::ErrorID SessionManagement_DisconnectUser(varno::Handle a0) override;
    hx::ErrorID SessionManagement_DetectConnectionSettings(const varno::ConnectionSettings&,
                                                           const varno::SessionSettings&) override;
    hx::ErrorID SessionManagement_QuerySessionInformation() override;
    hx::ErrorID SessionManagement_SetSessionPassword(const std::string& a0, bool a1) override;
    hx::ErrorID SessionManagement_SetEncryptionKey(const std::string& a0, bool a1) override;
    hx::ErrorID SessionManagement_SetProxyLoginData(const varno::ProxyLoginSettings&, bool a1) override;
    hx::ErrorID SessionManagement_GetLastConnectionSettings(varno::ConnectionSettings&) override;
    hx::ErrorID RoomManagement_CreateRoom(const std::string& a0, varno::Handle& a1, bool a2) override;
    hx::ErrorID RoomManagement_CloseRoom(varno::Handle a0) override;
    hx::ErrorID RoomManagement_QueryRoomInformation(varno::Handle a0) override;
    hx::ErrorID ServicePointManagement_CreateServicePoint(varno::Handle a0, const std::string& a1,
                                                          varno::ServiceTypeId a2, varno::Handle& a3) override;
    hx::ErrorID ServicePointManagement_CloseServicePoint(varno::Handle a0) override;
    hx::ErrorID ServicePointManagement_QueryServicePointInformation(varno::Handle a0) override;
    hx::ErrorID Services_GetServices(std::vector<varno::ServiceTypeId>&) override;
    hx::ErrorID Services_GetServiceInformation(varno::ServiceTypeId a0, varno::ServiceInformation&) override;
    hx::ErrorID Services_SetServicePropertyAsString(varno::Handle a0, const std::string& a1,
                                                    const std::string& a2) override;
    hx::ErrorID Services_SetServicePropertyAsInt(varno::Handle a0, const std::string& a1, int a2) override;
    hx::ErrorID Services_GetServicePropertyAsString(varno::Handle a0, const std::string& a1, std::string&) override;
    hx::ErrorID Services_GetServicePropertyAsInt(varno::Handle a0, const std::string& a1, int&) override;
    hx::ErrorID StreamServices_RequestTransferToServicePoint(varno::Handle a0, varno::Handle a1,
                                                             varno::Handle& a2) override;
    hx::ErrorID StreamServices_RequestTransferFromServicePoint(varno::Handle a0, varno::Handle a1,
                                                               varno::Handle& a2) override;
    hx::ErrorID StreamServices_RequestCancelTransfer(varno::Handle a0, varno::Handle a1) override;
    hx::ErrorID StreamServices_NotCancelTransfer(varno::Handle a0) override;
    hx::ErrorID StreamServices_StartTransfer(varno::Handle a0) override;
    hx::ErrorID StreamServices_NotStartTransfer(varno::Handle a0) override;
    hx::ErrorID StreamServices_StartTransferToServicePoint(varno::Handle a0, varno::Handle& a1) override;
    hx::ErrorID StreamServices_StartTransferFromServicePoint(varno::Handle a0, varno::Handle& a1) override;
    hx::ErrorID StreamServices_CancelTransfer(varno::Handle a0) override;
    hx::ErrorID StreamServices_ApplyDataTransfer(varno::Handle a0) override;
    hx::ErrorID StreamServices_EnableTransfer(varno::Handle a0, bool a1) override;
    hx::ErrorID MouseBasedServices_InjectMouseEvent(int a0, int a1, int a2, varno::InputModifier a3) override;
    hx::ErrorID KeyboardBasedServices_InjectKeyboardEvent(int a0, int a1, varno::InputModifier a2) override;
    hx::ErrorID XmlBasedServices_SendXmlString(varno::Handle a0, const std::string& a1) override;
    hx::ErrorID DesksharingServices_CreateInternalViewerInstance(uint64_t a0, hx::Rect a1, hx::Rect a2, std::string a3,
                                                                 uint64_t&, std::string&) override;
    hx::ErrorID BlockServices_StartConnectionToServicePoint(varno::Handle a0, varno::Handle& a1) override;
    hx::ErrorID BlockServices_CancelConnectionToServicePoint(varno::Handle a0) override;
    hx::ErrorID BlockServices_CreateDataBlock(varno::Handle a0, varno::Handle a1, const varno::MemoryBlock&,
                                              const varno::BlockInformation&, varno::Handle& a4) override;
    hx::ErrorID BlockServices_CreateDirectoryBlock(varno::Handle a0, varno::Handle a1, const varno::BlockInformation&,
                                                   varno::Handle& a3) override;
    hx::ErrorID BlockServices_CreateLinkBlock(varno::Handle a0, varno::Handle a1, varno::Handle a2,
                                              const varno::BlockInformation&, varno::Handle& a4) override;
    hx::ErrorID BlockServices_DeleteBlock(varno::Handle a0, varno::Handle a1) override;
    hx::ErrorID BlockServices_DeleteBlockBatch(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                               varno::Handle& a2) override;
    hx::ErrorID BlockServices_QueryBlockInfo(varno::Handle a0, varno::Handle a1) override;
    hx::ErrorID BlockServices_QueryBlockBatchInfo(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                                  varno::Handle& a2) override;
    hx::ErrorID BlockServices_QueryBlockData(varno::Handle a0, varno::Handle a1) override;
    hx::ErrorID BlockServices_QueryBlockBatchData(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                                  varno::Handle& a2) override;
    hx::ErrorID BlockServices_ChangeDataBlockData(varno::Handle a0, varno::Handle a1,
                                                  const varno::MemoryBlock&) override;
    hx::ErrorID BlockServices_MoveBlock(varno::Handle a0, varno::Handle a1, varno::Handle a2) override;
    hx::ErrorID BlockServices_MoveBlockBatch(varno::Handle a0, const std::vector<varno::Handle>& a1, varno::Handle a2,
                                             varno::Handle& a3) override;
    hx::ErrorID BlockServices_DuplicateBlock(varno::Handle a0, varno::Handle a1, varno::Handle a2,
                                             varno::Handle& a3) override;
    hx::ErrorID BlockServices_DuplicateBlockBatch(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                                  varno::Handle a2, varno::Handle& a3) override;
    hx::ErrorID BlockServices_LockBlock(varno::Handle a0, varno::Handle a1) override;
    hx::ErrorID BlockServices_LockBlockBatch(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                             varno::Handle& a2) override;
    hx::ErrorID BlockServices_UnlockBlock(varno::Handle a0, varno::Handle a1) override;
    hx::ErrorID BlockServices_UnlockBlockBatch(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                               varno::Handle& a2) override;
    hx::ErrorID FileServices_MountLocalFile(varno::Handle a0, const std::string& a1, varno::Handle a2,
                                            varno::Handle& a3, hx::smart_ptr::Ptr<hx::UserToken>) override;
    hx::ErrorID FileServices_MountLocalDirectory(varno::Handle a0, std::string a1, varno::Handle a2, varno::Handle& a3,
                                                 hx::smart_ptr::Ptr<hx::UserToken>) override;
    hx::ErrorID FileServices_DownloadBlockToLocalFile(varno::Handle a0, varno::Handle a1, std::string a2,
                                                      hx::smart_ptr::Ptr<hx::UserToken>) override;
    hx::ErrorID ClipboardService_MountLocalClipboard(varno::Handle a0, varno::Handle a1, varno::Handle& a2) override;
    hx::ErrorID ClipboardService_ApplyClipboardData(varno::Handle a0, varno::Handle a1) override;
    hx::ErrorID BlockServices_UnmountBlock(varno::Handle a0, varno::Handle a1) override;
    hx::ErrorID UserManagement_QueryAllUsers() override;
    hx::ErrorID UserManagement_QueryUserInformation(varno::Handle a0) override;
    hx::ErrorID ApplicationManagement_SystemSettingTuningOn(int a0) override;
    hx::ErrorID ApplicationManagement_SystemSettingTuningOff() override;
    hx::ErrorID ApplicationManagement_GetWindowList(std::vector<varno::Handle>&) override;
    hx::ErrorID ApplicationManagement_GetWindowInformation(varno::Handle a0, varno::WindowInformation&) override;
    hx::ErrorID ApplicationManagement_SetWindowAccessMode(varno::Handle a0, varno::ViewMode a1, bool a2) override;
    hx::ErrorID ApplicationManagement_SetWindowColoration(varno::Handle a0, int a1, float a2, int a3, float a4, int a5,
                                                          float a6, int a7, float a8) override;
    hx::ErrorID ApplicationManagement_SetWindowReplacement(varno::Handle a0, const std::string& a1) override;
    hx::ErrorID ApplicationManagement_HideWindow(varno::Handle a0) override;
    hx::ErrorID ApplicationManagement_ShowWindow(varno::Handle a0) override;
    hx::ErrorID SetPropertyAsString(const std::string& a0, const std::string& a1) override;
    hx::ErrorID GetPropertyAsString(const std::string& a0, std::string&) const override;
    hx::ErrorID SetPropertyAsInt(const std::string& a0, int a1) override;
    hx::ErrorID GetPropertyAsInt(const std::string& a0, int&) const override;
    hx::ErrorID SessionLogging_CreateLogAndRecording(const std::string& a0, std::string&) override;
    hx::ErrorID SessionLogging_CloseLogAndRecording() override;
    hx::ErrorID SessionLogging_StartStopRecording(bool a0) override;
    hx::ErrorID SessionLogging_LogUserAction(varno::UserInformation, const std::string& a1) override;
    hx::ErrorID SessionLogging_LogSessionComment(const std::string& a0, const std::string& a1, int a2) override;
    hx::ErrorID SessionLogging_LogFileTransfer(const varno::UserInformation&, const varno::UserInformation&,
                                               const varno::BlockInformation&, hx::ErrorID a3) override;
    hx::ErrorID SessionLogging_LogXmlString(const std::string& a0) override;
    al::ServiceProviderForRemoteControl* GetServiceProviderForRemoteControl() override;
    al::ServiceProviderForDesktopTransfer* GetServiceProviderForDesktopTransfer() override;
    varno::VirtualMouseManager* GetVirtualMouseManager() override;
    hx::configuration::PropertyStoreInterface* GetPropertyStore() override;
    std::string GetConnectionString() override;
    void InjectConnectionString(const std::string& a0) override;
    bool CurrentIsInternalVarnoThread() override;
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> GetInternalMsgThreadInfo() override;
    hx::smart_ptr::Ptr<varno::ApplicationServerConnector> GetInternalAppServerConnector() override;

protected:
    // Journals the call and answers from the table.
    hx::ErrorID Record(const std::string& operation, const std::string& arguments) const;
    void Output(const std::string& operation, varno::Handle& out) const;
    hx::ErrorID RecordFor(const std::string& operation, varno::Handle servicePoint, const std::string& arguments) const;
    bool FindResultFor(const std::string& operation, varno::Handle servicePoint, hx::ErrorID& result) const;
    void OutputFor(const std::string& operation, varno::Handle servicePoint, varno::Handle& out) const;

    static std::string Text(varno::Handle handle);
    static std::string Text(bool value);
    static std::string Text(const std::string& value) { return value; }
    static std::string Text(const hx::Rect& rect);
    static std::string Text(const std::vector<varno::Handle>& handles);
    template <class T>
    static std::string Text(const T& value)
    {
        std::ostringstream text;
        text << value;
        return text.str();
    }

private:
    // One registration: the function, of its form's type, and the user pointer.
    struct Registration {
        void (*fn)() = nullptr;
        void* user = nullptr;
    };
    enum Form { Single, Double, MemoryBlock, HandleList, BlockInfo, ServicePointInfo, RoomInfo, SessionInfo, UserInfo };
    template <class Fn>
    static Registration Make(Fn fn, void* user)
    {
        return Registration{reinterpret_cast<void (*)()>(fn), user};
    }
    template <class Key>
    static hx::ErrorID Keep(std::map<Key, Registration>& registry, const Key& key, const Registration& registration);
    hx::ErrorID Register(Form form, varno::EventId id, const Registration& registration, const char* operation);
    hx::ErrorID RegisterPerObject(varno::Handle object, varno::EventId id, const Registration& registration,
                                  const char* operation);
    bool Find(Form form, varno::EventId id, Registration& found) const;
    // Runs call on the component thread.
    void Deliver(std::function<void()> call);

    mutable std::mutex mCallsLock;
    mutable std::vector<CallRecord> mCalls;
    std::map<std::string, hx::ErrorID> mResults;
    std::map<std::string, varno::Handle> mOutputs;
    std::map<std::pair<std::string, varno::Handle>, hx::ErrorID> mResultsFor;
    std::map<std::pair<std::string, varno::Handle>, varno::Handle> mOutputsFor;
    std::vector<std::pair<varno::Handle, std::vector<uint8_t>>> mCustomMessages;
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> mComponentThread;

    mutable std::recursive_mutex mRegistryLock;
    std::map<std::pair<Form, varno::EventId>, Registration> mGeneral;
    std::map<varno::EventId, std::map<varno::Handle, Registration>> mPerObject;
    std::map<varno::EventId, std::map<varno::Handle, Registration>> mTriple;
    std::map<varno::Handle, Registration> mDesktopPart37;
    std::map<varno::Handle, Registration> mDesktopPartOther;
    Registration mProxyLogin;

    std::atomic<bool> mCurrentIsInternal{false};
    std::string mConnectionString;  // guarded by mCallsLock
    // Cleared when the fake goes, so a delivery still queued runs nothing.
    std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace shared_test
