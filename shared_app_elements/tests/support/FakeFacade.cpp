#include "support/FakeFacade.h"

#include "facade/EventIds.h"
#include "ThreadTestSupport.h"
#include "threading/ThreadObj.h"

namespace events = varno::events;

namespace shared_test {

FakeFacade::FakeFacade() = default;

FakeFacade::~FakeFacade()
{
    *mAlive = false;
}

void FakeFacade::SetResult(const std::string& operation, hx::ErrorID result)
{
    std::lock_guard<std::mutex> guard(mCallsLock);
    mResults[operation] = result;
}

void FakeFacade::SetOutput(const std::string& operation, varno::Handle handle)
{
    std::lock_guard<std::mutex> guard(mCallsLock);
    mOutputs[operation] = handle;
}

void FakeFacade::SetResultFor(const std::string& operation, varno::Handle servicePoint, hx::ErrorID result)
{
    std::lock_guard<std::mutex> guard(mCallsLock);
    mResultsFor[{operation, servicePoint}] = result;
}

void FakeFacade::SetOutputFor(const std::string& operation, varno::Handle servicePoint, varno::Handle handle)
{
    std::lock_guard<std::mutex> guard(mCallsLock);
    mOutputsFor[{operation, servicePoint}] = handle;
}

std::vector<std::pair<varno::Handle, std::vector<uint8_t>>> FakeFacade::CustomMessages() const
{
    std::lock_guard<std::mutex> guard(mCallsLock);
    return mCustomMessages;
}

std::vector<FakeFacade::CallRecord> FakeFacade::Calls() const
{
    std::lock_guard<std::mutex> guard(mCallsLock);
    return mCalls;
}

std::vector<std::string> FakeFacade::Operations() const
{
    std::vector<std::string> operations;
    for (const CallRecord& call : Calls()) {
        operations.push_back(call.operation);
    }
    return operations;
}

size_t FakeFacade::CountOf(const std::string& operation) const
{
    size_t count = 0;
    for (const CallRecord& call : Calls()) {
        count += call.operation == operation ? 1 : 0;
    }
    return count;
}

void FakeFacade::ClearCalls()
{
    std::lock_guard<std::mutex> guard(mCallsLock);
    mCalls.clear();
}

void FakeFacade::SetComponentThread(hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread)
{
    std::lock_guard<std::mutex> guard(mCallsLock);
    mComponentThread = std::move(thread);
}

hx::ErrorID FakeFacade::Record(const std::string& operation, const std::string& arguments) const
{
    std::lock_guard<std::mutex> guard(mCallsLock);
    mCalls.push_back({operation, arguments, hx::threading::GetCurrentThreadNumber()});
    const auto found = mResults.find(operation);
    return found == mResults.end() ? hx::NoError : found->second;
}

void FakeFacade::Output(const std::string& operation, varno::Handle& out) const
{
    std::lock_guard<std::mutex> guard(mCallsLock);
    if (const auto found = mOutputs.find(operation); found != mOutputs.end()) {
        out = found->second;
    }
}

hx::ErrorID FakeFacade::RecordFor(const std::string& operation, varno::Handle servicePoint,
                                  const std::string& arguments) const
{
    hx::ErrorID result = Record(operation, arguments);
    FindResultFor(operation, servicePoint, result);
    return result;
}

bool FakeFacade::FindResultFor(const std::string& operation, varno::Handle servicePoint, hx::ErrorID& result) const
{
    std::lock_guard<std::mutex> guard(mCallsLock);
    const auto found = mResultsFor.find({operation, servicePoint});
    if (found == mResultsFor.end()) {
        return false;
    }
    result = found->second;
    return true;
}

void FakeFacade::OutputFor(const std::string& operation, varno::Handle servicePoint, varno::Handle& out) const
{
    Output(operation, out);
    std::lock_guard<std::mutex> guard(mCallsLock);
    if (const auto found = mOutputsFor.find({operation, servicePoint}); found != mOutputsFor.end()) {
        out = found->second;
    }
}

std::string FakeFacade::Text(varno::Handle handle)
{
    return std::to_string(handle.mWord0) + ":" + std::to_string(handle.mWord1);
}

std::string FakeFacade::Text(bool value)
{
    return value ? "true" : "false";
}

std::string FakeFacade::Text(const hx::Rect& rect)
{
    return "[" + std::to_string(rect.left) + " " + std::to_string(rect.top) + " " + std::to_string(rect.right) + " " +
           std::to_string(rect.bottom) + "]";
}

std::string FakeFacade::Text(const std::vector<varno::Handle>& handles)
{
    std::string text = "[";
    for (size_t i = 0; i < handles.size(); ++i) {
        text += (i ? " " : "") + Text(handles[i]);
    }
    return text + "]";
}

// ---- registrations

template <class Key>
hx::ErrorID FakeFacade::Keep(std::map<Key, Registration>& registry, const Key& key, const Registration& registration)
{
    const auto found = registry.find(key);
    if (found == registry.end()) {
        if (registration.fn) {
            registry[key] = registration;
        }
        return hx::NoError;
    }
    if (!registration.fn) {
        registry.erase(found);
        return hx::NoError;
    }
    return hx::vuror_EventHandlerCannotBeSetTwice;
}

hx::ErrorID FakeFacade::Register(Form form, varno::EventId id, const Registration& registration, const char* operation)
{
    Record(operation, Text(id) + "," + (registration.fn ? "function" : "null"));
    std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
    return Keep(mGeneral, std::make_pair(form, id), registration);
}

hx::ErrorID FakeFacade::RegisterPerObject(varno::Handle object, varno::EventId id, const Registration& registration,
                                          const char* operation)
{
    Record(operation, Text(object) + "," + Text(id) + "," + (registration.fn ? "function" : "null"));
    std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
    // The id's entry stays once made, also by a removal.
    return Keep(mPerObject[id], object, registration);
}

bool FakeFacade::Find(Form form, varno::EventId id, Registration& found) const
{
    std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
    const auto it = mGeneral.find(std::make_pair(form, id));
    if (it == mGeneral.end()) {
        return false;
    }
    found = it->second;
    return true;
}

bool FakeFacade::IsRegistered(varno::EventId id) const
{
    std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
    for (const auto& [key, registration] : mGeneral) {
        if (key.second == id) {
            return true;
        }
    }
    return false;
}

bool FakeFacade::IsRegisteredFor(varno::EventId id, varno::Handle object) const
{
    std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
    const auto it = mPerObject.find(id);
    return it != mPerObject.end() && it->second.count(object) != 0;
}

hx::ErrorID FakeFacade::RegisterEventHandler(varno::EventId id, varno::SingleHandleCallback fn, void* user, bool)
{
    return Register(Single, id, Make(fn, user), "RegisterEventHandler");
}

hx::ErrorID FakeFacade::RegisterEventHandler(varno::EventId id, varno::DoubleHandleCallback fn, void* user, bool)
{
    return Register(Double, id, Make(fn, user), "RegisterEventHandler(double)");
}

hx::ErrorID FakeFacade::RegisterMemoryBlockEventHandler(varno::EventId id, varno::MemoryBlockCallback fn, void* user)
{
    return Register(MemoryBlock, id, Make(fn, user), "RegisterMemoryBlockEventHandler");
}

hx::ErrorID FakeFacade::RegisterHandleListEventHandler(varno::EventId id, varno::HandleListCallback fn, void* user)
{
    return Register(HandleList, id, Make(fn, user), "RegisterHandleListEventHandler");
}

hx::ErrorID FakeFacade::SessionManagement_RegisterSessionInformationEventHandler(varno::EventId id,
                                                                                 varno::SessionInformationCallback fn,
                                                                                 void* user)
{
    return Register(SessionInfo, id, Make(fn, user), "SessionManagement_RegisterSessionInformationEventHandler");
}

hx::ErrorID FakeFacade::SessionManagement_RegisterProxyLoginRequestEventHandler(varno::ProxyLoginCallback fn,
                                                                                void* user)
{
    Record("SessionManagement_RegisterProxyLoginRequestEventHandler", fn ? "function" : "null");
    std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
    const Registration registration = Make(fn, user);
    if (registration.fn && mProxyLogin.fn && mProxyLogin.fn != registration.fn) {
        return hx::vuror_EventHandlerCannotBeSetTwice;
    }
    mProxyLogin = registration.fn ? registration : Registration{};
    return hx::NoError;
}

hx::ErrorID FakeFacade::RoomManagement_RegisterRoomInformationEventHandler(varno::EventId id,
                                                                           varno::RoomInformationCallback fn,
                                                                           void* user)
{
    return Register(RoomInfo, id, Make(fn, user), "RoomManagement_RegisterRoomInformationEventHandler");
}

hx::ErrorID FakeFacade::RoomManagement_RegisterRoomEventHandler(varno::Handle room, varno::EventId id,
                                                                varno::DoubleHandleCallback fn, void* user)
{
    return RegisterPerObject(room, id, Make(fn, user), "RoomManagement_RegisterRoomEventHandler");
}

hx::ErrorID FakeFacade::ServicePointManagement_RegisterServicePointInformationEventHandler(
    varno::EventId id, varno::ServicePointInformationCallback fn, void* user)
{
    return Register(ServicePointInfo, id, Make(fn, user),
                    "ServicePointManagement_RegisterServicePointInformationEventHandler");
}

hx::ErrorID FakeFacade::ServicePointManagement_RegisterServicePointEventHandler(varno::Handle servicePoint,
                                                                                varno::EventId id,
                                                                                varno::DoubleHandleCallback fn,
                                                                                void* user)
{
    return RegisterPerObject(servicePoint, id, Make(fn, user),
                             "ServicePointManagement_RegisterServicePointEventHandler");
}

hx::ErrorID FakeFacade::ServicePointManagement_RegisterServicePointEventHandler(varno::Handle servicePoint,
                                                                                varno::EventId id,
                                                                                varno::TripleHandleCallback fn,
                                                                                void* user)
{
    static const std::string operation = "ServicePointManagement_RegisterServicePointEventHandler(triple)";
    Record(operation, Text(servicePoint) + "," + Text(id) + "," + (fn ? "function" : "null"));
    if (hx::ErrorID answer = hx::NoError; FindResultFor(operation, servicePoint, answer)) {
        return answer;
    }
    if (!varno::events::IsTripleHandleEvent(id)) {
        return hx::vuror_EventTypeNotSupported;
    }
    std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
    return Keep(mTriple[id], servicePoint, Make(fn, user));
}

hx::ErrorID FakeFacade::DesktopTransferService_RegisterDesktopPartCallback(varno::Handle transfer, varno::EventId id,
                                                                           varno::DesktopPartCallback fn, void* user)
{
    Record("DesktopTransferService_RegisterDesktopPartCallback",
           Text(transfer) + "," + Text(id) + "," + (fn ? "function" : "null"));
    std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
    return Keep(id == events::kDesktopPartChanged ? mDesktopPart37 : mDesktopPartOther, transfer, Make(fn, user));
}

hx::ErrorID FakeFacade::BlockServices_RegisterConnectionEventHandler(varno::Handle connection, varno::EventId id,
                                                                     varno::DoubleHandleCallback fn, void* user)
{
    return RegisterPerObject(connection, id, Make(fn, user), "BlockServices_RegisterConnectionEventHandler");
}

hx::ErrorID FakeFacade::BlockServices_RegisterConnectionEventHandler(varno::Handle connection, varno::EventId id,
                                                                     varno::TripleHandleCallback fn, void*)
{
    Record("BlockServices_RegisterConnectionEventHandler(triple)",
           Text(connection) + "," + Text(id) + "," + (fn ? "function" : "null"));
    return hx::vuror_NotImplemented;
}

hx::ErrorID FakeFacade::BlockServices_RegisterBlockInfoEventHandler(varno::EventId id,
                                                                    varno::BlockInformationCallback fn, void* user)
{
    return Register(BlockInfo, id, Make(fn, user), "BlockServices_RegisterBlockInfoEventHandler");
}

hx::ErrorID FakeFacade::UserManagement_RegisterUserInformationEventHandler(varno::EventId id,
                                                                           varno::UserInformationCallback fn,
                                                                           void* user)
{
    return Register(UserInfo, id, Make(fn, user), "UserManagement_RegisterUserInformationEventHandler");
}

// ---- raising events

void FakeFacade::Deliver(std::function<void()> call)
{
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread;
    {
        std::lock_guard<std::mutex> guard(mCallsLock);
        thread = mComponentThread;
    }
    if (!thread || thread->mThreadNumber == hx::threading::GetCurrentThreadNumber()) {
        call();
        return;
    }
    std::shared_ptr<std::atomic<bool>> alive = mAlive;
    hx::threading::ThreadObj::ScheduleOperation(*thread, hx::test::Op([alive, call] {
        if (*alive) {
            call();
        }
    }));
}

void FakeFacade::RaiseSingleHandle(varno::Handle handle, varno::EventId id, hx::ErrorID error)
{
    Deliver([this, handle, id, error] {
        // Looked up here and called under the lock, as the component does.
        std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
        Registration found;
        if (Find(Single, id, found)) {
            reinterpret_cast<varno::SingleHandleCallback>(found.fn)(this, handle, id, error, found.user);
        }
    });
}

void FakeFacade::RaiseDoubleHandle(varno::Handle owner, varno::Handle first, varno::Handle second, varno::EventId id,
                                   hx::ErrorID error)
{
    Registration found;
    {
        std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
        if (owner == varno::Handle()) {
            Find(Double, id, found);
        } else if (const auto it = mPerObject.find(id); it != mPerObject.end()) {
            if (const auto object = it->second.find(owner); object != it->second.end()) {
                found = object->second;
            }
        }
    }
    if (found.fn) {
        Deliver([this, found, first, second, id, error] {
            reinterpret_cast<varno::DoubleHandleCallback>(found.fn)(this, first, second, id, error, found.user);
        });
    }
}

void FakeFacade::RaiseTripleHandle(varno::Handle servicePoint, varno::Handle transfer, varno::Handle user,
                                   varno::EventId id, hx::ErrorID error)
{
    Registration found;
    {
        std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
        if (const auto it = mTriple.find(id); it != mTriple.end()) {
            if (const auto object = it->second.find(servicePoint); object != it->second.end()) {
                found = object->second;
            }
        }
    }
    if (found.fn) {
        Deliver([this, found, servicePoint, transfer, user, id, error] {
            reinterpret_cast<varno::TripleHandleCallback>(found.fn)(this, servicePoint, transfer, user, id, error,
                                                                    found.user);
        });
    }
}

void FakeFacade::RaiseMemoryBlock(varno::Handle first, varno::Handle second, const varno::MemoryBlock& block,
                                  varno::EventId id, hx::ErrorID error)
{
    Registration found;
    if (Find(MemoryBlock, id, found)) {
        Deliver([this, found, first, second, block, id, error] {
            reinterpret_cast<varno::MemoryBlockCallback>(found.fn)(this, first, second, block, id, error, found.user);
        });
    }
}

void FakeFacade::RaiseHandleList(varno::Handle handle, const std::vector<varno::Handle>& list, varno::EventId id,
                                 hx::ErrorID error)
{
    Registration found;
    if (Find(HandleList, id, found)) {
        Deliver([this, found, handle, list, id, error] {
            reinterpret_cast<varno::HandleListCallback>(found.fn)(this, handle, list, id, error, found.user);
        });
    }
}

void FakeFacade::RaiseBlockInformation(varno::Handle handle, const varno::BlockInformation& info, varno::EventId id,
                                       hx::ErrorID error)
{
    Registration found;
    if (Find(BlockInfo, id, found)) {
        Deliver([this, found, handle, info, id, error] {
            reinterpret_cast<varno::BlockInformationCallback>(found.fn)(this, handle, info, id, error, found.user);
        });
    }
}

void FakeFacade::RaiseSessionInformation(const varno::SessionInformation& info, varno::EventId id, hx::ErrorID error)
{
    Registration found;
    if (Find(SessionInfo, id, found)) {
        Deliver([this, found, info, id, error] {
            reinterpret_cast<varno::SessionInformationCallback>(found.fn)(this, info, id, error, found.user);
        });
    }
}

void FakeFacade::RaiseRoomInformation(varno::Handle room, const varno::RoomInformation& info, varno::EventId id,
                                      hx::ErrorID error)
{
    Registration found;
    if (Find(RoomInfo, id, found)) {
        Deliver([this, found, room, info, id, error] {
            reinterpret_cast<varno::RoomInformationCallback>(found.fn)(this, room, info, id, error, found.user);
        });
    }
}

void FakeFacade::RaiseServicePointInformation(varno::Handle servicePoint, const varno::ServicePointInformation& info,
                                              varno::EventId id, hx::ErrorID error)
{
    Registration found;
    if (Find(ServicePointInfo, id, found)) {
        auto copy = std::make_shared<varno::ServicePointInformation>(info);
        Deliver([this, found, servicePoint, copy, id, error] {
            reinterpret_cast<varno::ServicePointInformationCallback>(found.fn)(this, servicePoint, *copy, id, error,
                                                                               found.user);
        });
    }
}

void FakeFacade::RaiseDesktopPart(varno::Handle transfer, const hx::Rect& rect, void* pixels, varno::EventId id,
                                  hx::ErrorID error)
{
    Registration found;
    {
        std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
        const auto& registry = id == events::kDesktopPartChanged ? mDesktopPart37 : mDesktopPartOther;
        if (const auto it = registry.find(transfer); it != registry.end()) {
            found = it->second;
        }
    }
    if (found.fn) {
        const bool empty = !(rect.left < rect.right && rect.top < rect.bottom);
        const int width = empty ? 0 : rect.right - rect.left;
        const int height = empty ? 0 : rect.bottom - rect.top;
        Deliver([this, found, transfer, rect, width, height, pixels, id, error] {
            reinterpret_cast<varno::DesktopPartCallback>(found.fn)(this, transfer, rect.left, rect.top, width, height,
                                                                   pixels, id, error, found.user);
        });
    }
}

void FakeFacade::RaiseUserInformation(varno::Handle user, const varno::UserInformation& info, varno::EventId id,
                                      hx::ErrorID error)
{
    Registration found;
    if (Find(UserInfo, id, found)) {
        auto copy = std::make_shared<varno::UserInformation>(info);
        Deliver([this, found, user, copy, id, error] {
            reinterpret_cast<varno::UserInformationCallback>(found.fn)(this, user, *copy, id, error, found.user);
        });
    }
}

void FakeFacade::RaiseProxyLoginRequest(const varno::ProxyLoginSettings& settings)
{
    Registration found;
    {
        std::lock_guard<std::recursive_mutex> guard(mRegistryLock);
        found = mProxyLogin;
    }
    if (found.fn) {
        auto copy = std::make_shared<varno::ProxyLoginSettings>(settings);
        Deliver([this, found, copy] {
            reinterpret_cast<varno::ProxyLoginCallback>(found.fn)(this, *copy, found.user);
        });
    }
}

// ---- every other operation

hx::ErrorID FakeFacade::Uninit()
{
    return Record("Uninit", "");
}

hx::ErrorID FakeFacade::DownloadComponentApplicationUpdate(int a0, int a1, int a2, int a3, const std::string& a4,
                                                           const std::string& a5)
{
    return Record("DownloadComponentApplicationUpdate",
                  Text(a0) + "," + Text(a1) + "," + Text(a2) + "," + Text(a3) + "," + Text(a4) + "," + Text(a5));
}

hx::ErrorID FakeFacade::InstallComponentApplicationUpdate(const std::string& a0, const std::string& a1)
{
    return Record("InstallComponentApplicationUpdate", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::SendCustomMessage(varno::Handle a0, const varno::MemoryBlock& block)
{
    {
        const auto* bytes = static_cast<const uint8_t*>(block.mData);
        std::lock_guard<std::mutex> guard(mCallsLock);
        mCustomMessages.emplace_back(a0, bytes ? std::vector<uint8_t>(bytes, bytes + block.mSize)
                                               : std::vector<uint8_t>());
    }
    return Record("SendCustomMessage", Text(a0) + "," + std::string("MemoryBlock"));
}

hx::ErrorID FakeFacade::ApplicationServer_Login(const varno::ApplicationServerLoginData&,
                                                const varno::ConnectionSettings&)
{
    return Record("ApplicationServer_Login",
                  std::string("ApplicationServerLoginData") + "," + std::string("ConnectionSettings"));
}

hx::ErrorID FakeFacade::SessionManagement_CreateSession(const varno::SessionSettings&, const varno::UserInformation&,
                                                        const varno::ConnectionSettings&)
{
    return Record("SessionManagement_CreateSession", std::string("SessionSettings") + "," +
                                                         std::string("UserInformation") + "," +
                                                         std::string("ConnectionSettings"));
}

hx::ErrorID FakeFacade::SessionManagement_CloseSession()
{
    return Record("SessionManagement_CloseSession", "");
}

hx::ErrorID FakeFacade::SessionManagement_EnterSession(const varno::SessionSettings&, const varno::UserInformation&,
                                                       const varno::ConnectionSettings&)
{
    return Record("SessionManagement_EnterSession", std::string("SessionSettings") + "," +
                                                        std::string("UserInformation") + "," +
                                                        std::string("ConnectionSettings"));
}

hx::ErrorID FakeFacade::SessionManagement_ExitSession()
{
    return Record("SessionManagement_ExitSession", "");
}

hx::ErrorID FakeFacade::SessionManagement_DisconnectUser(varno::Handle a0)
{
    return Record("SessionManagement_DisconnectUser", Text(a0));
}

hx::ErrorID FakeFacade::SessionManagement_DetectConnectionSettings(const varno::ConnectionSettings&,
                                                                   const varno::SessionSettings&)
{
    return Record("SessionManagement_DetectConnectionSettings",
                  std::string("ConnectionSettings") + "," + std::string("SessionSettings"));
}

hx::ErrorID FakeFacade::SessionManagement_QuerySessionInformation()
{
    return Record("SessionManagement_QuerySessionInformation", "");
}

hx::ErrorID FakeFacade::SessionManagement_SetSessionPassword(const std::string& a0, bool a1)
{
    return Record("SessionManagement_SetSessionPassword", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::SessionManagement_SetEncryptionKey(const std::string& a0, bool a1)
{
    return Record("SessionManagement_SetEncryptionKey", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::SessionManagement_SetProxyLoginData(const varno::ProxyLoginSettings&, bool a1)
{
    return Record("SessionManagement_SetProxyLoginData", std::string("ProxyLoginSettings") + "," + Text(a1));
}

hx::ErrorID FakeFacade::SessionManagement_GetLastConnectionSettings(varno::ConnectionSettings&)
{
    return Record("SessionManagement_GetLastConnectionSettings", "ConnectionSettings");
}

hx::ErrorID FakeFacade::RoomManagement_CreateRoom(const std::string& a0, varno::Handle& a1, bool a2)
{
    Output("RoomManagement_CreateRoom", a1);
    return Record("RoomManagement_CreateRoom", Text(a0) + "," + std::string("out") + "," + Text(a2));
}

hx::ErrorID FakeFacade::RoomManagement_CloseRoom(varno::Handle a0)
{
    return Record("RoomManagement_CloseRoom", Text(a0));
}

hx::ErrorID FakeFacade::RoomManagement_QueryRoomInformation(varno::Handle a0)
{
    return Record("RoomManagement_QueryRoomInformation", Text(a0));
}

hx::ErrorID FakeFacade::ServicePointManagement_CreateServicePoint(varno::Handle a0, const std::string& a1,
                                                                  varno::ServiceTypeId a2, varno::Handle& a3)
{
    Output("ServicePointManagement_CreateServicePoint", a3);
    return Record("ServicePointManagement_CreateServicePoint",
                  Text(a0) + "," + Text(a1) + "," + Text(a2) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::ServicePointManagement_CloseServicePoint(varno::Handle a0)
{
    return Record("ServicePointManagement_CloseServicePoint", Text(a0));
}

hx::ErrorID FakeFacade::ServicePointManagement_QueryServicePointInformation(varno::Handle a0)
{
    return Record("ServicePointManagement_QueryServicePointInformation", Text(a0));
}

hx::ErrorID FakeFacade::Services_GetServices(std::vector<varno::ServiceTypeId>&)
{
    return Record("Services_GetServices", "std::vector<ServiceTypeId>");
}

hx::ErrorID FakeFacade::Services_GetServiceInformation(varno::ServiceTypeId a0, varno::ServiceInformation&)
{
    return Record("Services_GetServiceInformation", Text(a0) + "," + std::string("ServiceInformation"));
}

hx::ErrorID FakeFacade::Services_SetServicePropertyAsString(varno::Handle a0, const std::string& a1,
                                                            const std::string& a2)
{
    return Record("Services_SetServicePropertyAsString", Text(a0) + "," + Text(a1) + "," + Text(a2));
}

hx::ErrorID FakeFacade::Services_SetServicePropertyAsInt(varno::Handle a0, const std::string& a1, int a2)
{
    return Record("Services_SetServicePropertyAsInt", Text(a0) + "," + Text(a1) + "," + Text(a2));
}

hx::ErrorID FakeFacade::Services_GetServicePropertyAsString(varno::Handle a0, const std::string& a1, std::string&)
{
    return Record("Services_GetServicePropertyAsString", Text(a0) + "," + Text(a1) + "," + "std::string");
}

hx::ErrorID FakeFacade::Services_GetServicePropertyAsInt(varno::Handle a0, const std::string& a1, int&)
{
    return Record("Services_GetServicePropertyAsInt", Text(a0) + "," + Text(a1) + "," + std::string("int"));
}

hx::ErrorID FakeFacade::StreamServices_RequestTransferToServicePoint(varno::Handle a0, varno::Handle a1,
                                                                     varno::Handle& a2)
{
    OutputFor("StreamServices_RequestTransferToServicePoint", a1, a2);
    return RecordFor("StreamServices_RequestTransferToServicePoint", a1, Text(a0) + "," + Text(a1) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::StreamServices_RequestTransferFromServicePoint(varno::Handle a0, varno::Handle a1,
                                                                       varno::Handle& a2)
{
    OutputFor("StreamServices_RequestTransferFromServicePoint", a1, a2);
    return RecordFor("StreamServices_RequestTransferFromServicePoint", a1,
                  Text(a0) + "," + Text(a1) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::StreamServices_RequestCancelTransfer(varno::Handle a0, varno::Handle a1)
{
    return Record("StreamServices_RequestCancelTransfer", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::StreamServices_NotCancelTransfer(varno::Handle a0)
{
    return Record("StreamServices_NotCancelTransfer", Text(a0));
}

hx::ErrorID FakeFacade::StreamServices_StartTransfer(varno::Handle a0)
{
    return Record("StreamServices_StartTransfer", Text(a0));
}

hx::ErrorID FakeFacade::StreamServices_NotStartTransfer(varno::Handle a0)
{
    return Record("StreamServices_NotStartTransfer", Text(a0));
}

hx::ErrorID FakeFacade::StreamServices_StartTransferToServicePoint(varno::Handle a0, varno::Handle& a1)
{
    OutputFor("StreamServices_StartTransferToServicePoint", a0, a1);
    return RecordFor("StreamServices_StartTransferToServicePoint", a0, Text(a0) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::StreamServices_StartTransferFromServicePoint(varno::Handle a0, varno::Handle& a1)
{
    OutputFor("StreamServices_StartTransferFromServicePoint", a0, a1);
    return RecordFor("StreamServices_StartTransferFromServicePoint", a0, Text(a0) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::StreamServices_CancelTransfer(varno::Handle a0)
{
    return Record("StreamServices_CancelTransfer", Text(a0));
}

hx::ErrorID FakeFacade::StreamServices_ApplyDataTransfer(varno::Handle a0)
{
    return Record("StreamServices_ApplyDataTransfer", Text(a0));
}

hx::ErrorID FakeFacade::StreamServices_EnableTransfer(varno::Handle a0, bool a1)
{
    return Record("StreamServices_EnableTransfer", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::MouseBasedServices_InjectMouseEvent(int a0, int a1, int a2, varno::InputModifier a3)
{
    return Record("MouseBasedServices_InjectMouseEvent", Text(a0) + "," + Text(a1) + "," + Text(a2) + "," + Text(a3));
}

hx::ErrorID FakeFacade::KeyboardBasedServices_InjectKeyboardEvent(int a0, int a1, varno::InputModifier a2)
{
    return Record("KeyboardBasedServices_InjectKeyboardEvent", Text(a0) + "," + Text(a1) + "," + Text(a2));
}

hx::ErrorID FakeFacade::XmlBasedServices_SendXmlString(varno::Handle a0, const std::string& a1)
{
    return Record("XmlBasedServices_SendXmlString", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::DesksharingServices_CreateInternalViewerInstance(uint64_t a0, hx::Rect a1, hx::Rect a2,
                                                                         std::string a3, uint64_t&, std::string&)
{
    return Record("DesksharingServices_CreateInternalViewerInstance",
                  Text(a0) + "," + Text(a1) + "," + Text(a2) + "," + Text(a3) + "," + "uint64_t" + "," + "std::string");
}

hx::ErrorID FakeFacade::BlockServices_StartConnectionToServicePoint(varno::Handle a0, varno::Handle& a1)
{
    Output("BlockServices_StartConnectionToServicePoint", a1);
    return Record("BlockServices_StartConnectionToServicePoint", Text(a0) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::BlockServices_CancelConnectionToServicePoint(varno::Handle a0)
{
    return Record("BlockServices_CancelConnectionToServicePoint", Text(a0));
}

hx::ErrorID FakeFacade::BlockServices_CreateDataBlock(varno::Handle a0, varno::Handle a1, const varno::MemoryBlock&,
                                                      const varno::BlockInformation&, varno::Handle& a4)
{
    Output("BlockServices_CreateDataBlock", a4);
    return Record("BlockServices_CreateDataBlock", Text(a0) + "," + Text(a1) + "," + std::string("MemoryBlock") + "," +
                                                       std::string("BlockInformation") + "," + std::string("out"));
}

hx::ErrorID FakeFacade::BlockServices_CreateDirectoryBlock(varno::Handle a0, varno::Handle a1,
                                                           const varno::BlockInformation&, varno::Handle& a3)
{
    Output("BlockServices_CreateDirectoryBlock", a3);
    return Record("BlockServices_CreateDirectoryBlock",
                  Text(a0) + "," + Text(a1) + "," + std::string("BlockInformation") + "," + std::string("out"));
}

hx::ErrorID FakeFacade::BlockServices_CreateLinkBlock(varno::Handle a0, varno::Handle a1, varno::Handle a2,
                                                      const varno::BlockInformation&, varno::Handle& a4)
{
    Output("BlockServices_CreateLinkBlock", a4);
    return Record("BlockServices_CreateLinkBlock", Text(a0) + "," + Text(a1) + "," + Text(a2) + "," +
                                                       std::string("BlockInformation") + "," + std::string("out"));
}

hx::ErrorID FakeFacade::BlockServices_DeleteBlock(varno::Handle a0, varno::Handle a1)
{
    return Record("BlockServices_DeleteBlock", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::BlockServices_DeleteBlockBatch(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                                       varno::Handle& a2)
{
    Output("BlockServices_DeleteBlockBatch", a2);
    return Record("BlockServices_DeleteBlockBatch", Text(a0) + "," + Text(a1) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::BlockServices_QueryBlockInfo(varno::Handle a0, varno::Handle a1)
{
    return Record("BlockServices_QueryBlockInfo", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::BlockServices_QueryBlockBatchInfo(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                                          varno::Handle& a2)
{
    Output("BlockServices_QueryBlockBatchInfo", a2);
    return Record("BlockServices_QueryBlockBatchInfo", Text(a0) + "," + Text(a1) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::BlockServices_QueryBlockData(varno::Handle a0, varno::Handle a1)
{
    return Record("BlockServices_QueryBlockData", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::BlockServices_QueryBlockBatchData(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                                          varno::Handle& a2)
{
    Output("BlockServices_QueryBlockBatchData", a2);
    return Record("BlockServices_QueryBlockBatchData", Text(a0) + "," + Text(a1) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::BlockServices_ChangeDataBlockData(varno::Handle a0, varno::Handle a1, const varno::MemoryBlock&)
{
    return Record("BlockServices_ChangeDataBlockData", Text(a0) + "," + Text(a1) + "," + std::string("MemoryBlock"));
}

hx::ErrorID FakeFacade::BlockServices_MoveBlock(varno::Handle a0, varno::Handle a1, varno::Handle a2)
{
    return Record("BlockServices_MoveBlock", Text(a0) + "," + Text(a1) + "," + Text(a2));
}

hx::ErrorID FakeFacade::BlockServices_MoveBlockBatch(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                                     varno::Handle a2, varno::Handle& a3)
{
    Output("BlockServices_MoveBlockBatch", a3);
    return Record("BlockServices_MoveBlockBatch",
                  Text(a0) + "," + Text(a1) + "," + Text(a2) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::BlockServices_DuplicateBlock(varno::Handle a0, varno::Handle a1, varno::Handle a2,
                                                     varno::Handle& a3)
{
    Output("BlockServices_DuplicateBlock", a3);
    return Record("BlockServices_DuplicateBlock",
                  Text(a0) + "," + Text(a1) + "," + Text(a2) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::BlockServices_DuplicateBlockBatch(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                                          varno::Handle a2, varno::Handle& a3)
{
    Output("BlockServices_DuplicateBlockBatch", a3);
    return Record("BlockServices_DuplicateBlockBatch",
                  Text(a0) + "," + Text(a1) + "," + Text(a2) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::BlockServices_LockBlock(varno::Handle a0, varno::Handle a1)
{
    return Record("BlockServices_LockBlock", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::BlockServices_LockBlockBatch(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                                     varno::Handle& a2)
{
    Output("BlockServices_LockBlockBatch", a2);
    return Record("BlockServices_LockBlockBatch", Text(a0) + "," + Text(a1) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::BlockServices_UnlockBlock(varno::Handle a0, varno::Handle a1)
{
    return Record("BlockServices_UnlockBlock", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::BlockServices_UnlockBlockBatch(varno::Handle a0, const std::vector<varno::Handle>& a1,
                                                       varno::Handle& a2)
{
    Output("BlockServices_UnlockBlockBatch", a2);
    return Record("BlockServices_UnlockBlockBatch", Text(a0) + "," + Text(a1) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::FileServices_MountLocalFile(varno::Handle a0, const std::string& a1, varno::Handle a2,
                                                    varno::Handle& a3, hx::smart_ptr::Ptr<hx::UserToken>)
{
    Output("FileServices_MountLocalFile", a3);
    return Record("FileServices_MountLocalFile",
                  Text(a0) + "," + Text(a1) + "," + Text(a2) + "," + std::string("out") + "," + "UserToken");
}

hx::ErrorID FakeFacade::FileServices_MountLocalDirectory(varno::Handle a0, std::string a1, varno::Handle a2,
                                                         varno::Handle& a3, hx::smart_ptr::Ptr<hx::UserToken>)
{
    Output("FileServices_MountLocalDirectory", a3);
    return Record("FileServices_MountLocalDirectory",
                  Text(a0) + "," + Text(a1) + "," + Text(a2) + "," + std::string("out") + "," + "UserToken");
}

hx::ErrorID FakeFacade::FileServices_DownloadBlockToLocalFile(varno::Handle a0, varno::Handle a1, std::string a2,
                                                              hx::smart_ptr::Ptr<hx::UserToken>)
{
    return Record("FileServices_DownloadBlockToLocalFile",
                  Text(a0) + "," + Text(a1) + "," + Text(a2) + "," + "UserToken");
}

hx::ErrorID FakeFacade::ClipboardService_MountLocalClipboard(varno::Handle a0, varno::Handle a1, varno::Handle& a2)
{
    Output("ClipboardService_MountLocalClipboard", a2);
    return Record("ClipboardService_MountLocalClipboard", Text(a0) + "," + Text(a1) + "," + std::string("out"));
}

hx::ErrorID FakeFacade::ClipboardService_ApplyClipboardData(varno::Handle a0, varno::Handle a1)
{
    return Record("ClipboardService_ApplyClipboardData", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::BlockServices_UnmountBlock(varno::Handle a0, varno::Handle a1)
{
    return Record("BlockServices_UnmountBlock", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::UserManagement_QueryAllUsers()
{
    return Record("UserManagement_QueryAllUsers", "");
}

hx::ErrorID FakeFacade::UserManagement_QueryUserInformation(varno::Handle a0)
{
    return Record("UserManagement_QueryUserInformation", Text(a0));
}

hx::ErrorID FakeFacade::ApplicationManagement_SystemSettingTuningOn(int a0)
{
    return Record("ApplicationManagement_SystemSettingTuningOn", Text(a0));
}

hx::ErrorID FakeFacade::ApplicationManagement_SystemSettingTuningOff()
{
    return Record("ApplicationManagement_SystemSettingTuningOff", "");
}

hx::ErrorID FakeFacade::ApplicationManagement_GetWindowList(std::vector<varno::Handle>&)
{
    return Record("ApplicationManagement_GetWindowList", "std::vector<Handle>");
}

hx::ErrorID FakeFacade::ApplicationManagement_GetWindowInformation(varno::Handle a0, varno::WindowInformation&)
{
    return Record("ApplicationManagement_GetWindowInformation", Text(a0) + "," + std::string("WindowInformation"));
}

hx::ErrorID FakeFacade::ApplicationManagement_SetWindowAccessMode(varno::Handle a0, varno::ViewMode a1, bool a2)
{
    return Record("ApplicationManagement_SetWindowAccessMode", Text(a0) + "," + Text(a1) + "," + Text(a2));
}

hx::ErrorID FakeFacade::ApplicationManagement_SetWindowColoration(varno::Handle a0, int a1, float a2, int a3, float a4,
                                                                  int a5, float a6, int a7, float a8)
{
    return Record("ApplicationManagement_SetWindowColoration", Text(a0) + "," + Text(a1) + "," + Text(a2) + "," +
                                                                   Text(a3) + "," + Text(a4) + "," + Text(a5) + "," +
                                                                   Text(a6) + "," + Text(a7) + "," + Text(a8));
}

hx::ErrorID FakeFacade::ApplicationManagement_SetWindowReplacement(varno::Handle a0, const std::string& a1)
{
    return Record("ApplicationManagement_SetWindowReplacement", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::ApplicationManagement_HideWindow(varno::Handle a0)
{
    return Record("ApplicationManagement_HideWindow", Text(a0));
}

hx::ErrorID FakeFacade::ApplicationManagement_ShowWindow(varno::Handle a0)
{
    return Record("ApplicationManagement_ShowWindow", Text(a0));
}

hx::ErrorID FakeFacade::SetPropertyAsString(const std::string& a0, const std::string& a1)
{
    return Record("SetPropertyAsString", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::GetPropertyAsString(const std::string& a0, std::string&) const
{
    return Record("GetPropertyAsString", Text(a0) + "," + "std::string");
}

hx::ErrorID FakeFacade::SetPropertyAsInt(const std::string& a0, int a1)
{
    return Record("SetPropertyAsInt", Text(a0) + "," + Text(a1));
}

hx::ErrorID FakeFacade::GetPropertyAsInt(const std::string& a0, int&) const
{
    return Record("GetPropertyAsInt", Text(a0) + "," + std::string("int"));
}

hx::ErrorID FakeFacade::SessionLogging_CreateLogAndRecording(const std::string& a0, std::string&)
{
    return Record("SessionLogging_CreateLogAndRecording", Text(a0) + "," + "std::string");
}

hx::ErrorID FakeFacade::SessionLogging_CloseLogAndRecording()
{
    return Record("SessionLogging_CloseLogAndRecording", "");
}

hx::ErrorID FakeFacade::SessionLogging_StartStopRecording(bool a0)
{
    return Record("SessionLogging_StartStopRecording", Text(a0));
}

hx::ErrorID FakeFacade::SessionLogging_LogUserAction(varno::UserInformation, const std::string& a1)
{
    return Record("SessionLogging_LogUserAction", std::string("UserInformation") + "," + Text(a1));
}

hx::ErrorID FakeFacade::SessionLogging_LogSessionComment(const std::string& a0, const std::string& a1, int a2)
{
    return Record("SessionLogging_LogSessionComment", Text(a0) + "," + Text(a1) + "," + Text(a2));
}

hx::ErrorID FakeFacade::SessionLogging_LogFileTransfer(const varno::UserInformation&, const varno::UserInformation&,
                                                       const varno::BlockInformation&, hx::ErrorID a3)
{
    return Record("SessionLogging_LogFileTransfer", std::string("UserInformation") + "," +
                                                        std::string("UserInformation") + "," +
                                                        std::string("BlockInformation") + "," + Text(a3));
}

hx::ErrorID FakeFacade::SessionLogging_LogXmlString(const std::string& a0)
{
    return Record("SessionLogging_LogXmlString", Text(a0));
}

al::ServiceProviderForRemoteControl* FakeFacade::GetServiceProviderForRemoteControl()
{
    Record("GetServiceProviderForRemoteControl", "");
    return nullptr;
}

al::ServiceProviderForDesktopTransfer* FakeFacade::GetServiceProviderForDesktopTransfer()
{
    Record("GetServiceProviderForDesktopTransfer", "");
    return nullptr;
}

varno::VirtualMouseManager* FakeFacade::GetVirtualMouseManager()
{
    Record("GetVirtualMouseManager", "");
    return nullptr;
}

hx::configuration::PropertyStoreInterface* FakeFacade::GetPropertyStore()
{
    Record("GetPropertyStore", "");
    return nullptr;
}

std::string FakeFacade::GetConnectionString()
{
    Record("GetConnectionString", "");
    std::lock_guard<std::mutex> guard(mCallsLock);
    return mConnectionString;
}

void FakeFacade::InjectConnectionString(const std::string& a0)
{
    Record("InjectConnectionString", Text(a0));
}

bool FakeFacade::CurrentIsInternalVarnoThread()
{
    Record("CurrentIsInternalVarnoThread", "");
    return mCurrentIsInternal;
}

hx::smart_ptr::Ptr<hx::threading::ThreadInfo> FakeFacade::GetInternalMsgThreadInfo()
{
    Record("GetInternalMsgThreadInfo", "");
    std::lock_guard<std::mutex> guard(mCallsLock);
    return mComponentThread;
}

hx::smart_ptr::Ptr<varno::ApplicationServerConnector> FakeFacade::GetInternalAppServerConnector()
{
    Record("GetInternalAppServerConnector", "");
    return {};
}

}  // namespace shared_test
