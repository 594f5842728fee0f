#include "remote_control/InputControlServer.h"

#include <utility>

#include "FullLog.h"
#include "reflection/ClassVersion.h"
#include "reflection/MethodInfo.h"
#include "reflection/RpcCall.h"
#include "reflection/SerializationContext.h"
#include "remote_control/InputControlServer_unix.h"
#include "rpc/ObjectRepository.h"

namespace service::remote_control {

hx::smart_ptr::Ptr<InputControlServer> InputControlServer::gSharedInputControlServer;

namespace {

using ObjectWriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

// Whether the peers of server have made as many input-control objects as
// they may. Under the server's lock.
bool HoldsTheMostObjects(const sl::RPC_Server& server)
{
    const sl::ObjectRepository* repository = server.GetObjectRepository();
    const std::string className = InputControlServer::GetStaticTypeInfo()->GetCppName();
    return repository &&
           repository->GetInstanceOfType(className, InputControlServer::kMaxObjectsPerServer - 1) != nullptr;
}

}  // namespace

InputControlServer::InputControlServer() = default;

InputControlServer::InputControlServer(hx::smart_ptr::Ptr<sl::RPC_Server> server, const std::string& name)
    : InputControlRMI(std::move(server), name)
{
}

InputControlServer::~InputControlServer()
{
    InputControlServer::DenyRemoteControl();
    mShowOwnMouse.store(false, std::memory_order_release);
    mSelf = nullptr;
}

hx::threading::Lockable& InputControlServer::SharedInstanceLock()
{
    static hx::threading::Lockable lock;
    return lock;
}

sl::TypeInfo* InputControlServer::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const sl::TypeInfo* InputControlServer::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "InputControlServer",
                                              "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.SetBaseClass(InputControlRMI::GetStaticTypeInfo());
        sl::NameReflectedClass(type);
        type.AddMethod(sl::MethodInfo::IS_REQUEST, &InputControlServer::Create, "Create");
        type.AddMethod(sl::MethodInfo::IS_REQUEST, &InputControlServer::Destroy, "Destroy");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

hx::smart_ptr::Ptr<InputControlServer> InputControlServer::LocalCreate(
    service::applicationsharing::IDesktopSwitching* switching)
{
    hx::threading::BasicLock<hx::threading::Lockable> guard(SharedInstanceLock());
    if (!gSharedInputControlServer) {
        gSharedInputControlServer = CreateServer(switching, true);
        gSharedInputControlServer->mSelf = nullptr;
    }
    return gSharedInputControlServer;
}

void InputControlServer::LocalDestroy()
{
    hx::smart_ptr::Ptr<InputControlServer> released;
    hx::threading::BasicLock<hx::threading::Lockable> guard(SharedInstanceLock());
    released = std::move(gSharedInputControlServer);
}

InputControlServer* InputControlServer::CreateServer(service::applicationsharing::IDesktopSwitching*, bool)
{
    return new InputControlServer_unix();
}

InputControlRMI* InputControlServer::Create(const std::string& name, bool)
{
    const hx::smart_ptr::Ptr<sl::RPC_Server> server = sl::SerializationContext::GetCurrentRPC_Server();
    InputControlServer* created = nullptr;
    if (!server) {
        created = new InputControlServer_unix(nullptr, name);
    } else {
        if (!sl::AdressLabel::IsValidName(name)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "no input-control object named "
                                      << sl::RPC_Server::LoggedName(name) << ": " << hx::hx_WrongParameter;
            return nullptr;
        }
        // Under the server's lock, so that two calls with one name make one object.
        hx::threading::BasicLock<hx::threading::Lockable> lock(server->GetDomainLock());
        if (sl::IExternizable* known = server->GetIExternizableInstance(name)) {
            auto* existing = dynamic_cast<InputControlServer*>(known);
            if (!existing) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "the name " << sl::RPC_Server::LoggedName(name)
                                          << " is taken by an object of another class: " << hx::hx_WrongParameter;
            }
            return existing;
        }
        const int32_t sender = sl::SerializationContext::GetSender();
        if (sender != sl::SerializationContext::kNoSender && HoldsTheMostObjects(*server)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "channel " << sender << " may not have input-control object "
                                      << sl::RPC_Server::LoggedName(name) << " made: the server holds "
                                      << kMaxObjectsPerServer << " already: " << hx::sl_InsufficientRights;
            return nullptr;
        }
        created = new InputControlServer_unix(server, name);
    }
    ObjectWriteGuard guard(created);
    created->mSelf = created;
    return created;
}

void InputControlServer::Destroy()
{
    // Let go after the lock: it may be the last count.
    hx::smart_ptr::Ptr<InputControlServer> self;
    ObjectWriteGuard guard(this);
    self = std::move(mSelf);
}

int InputControlServer::AllowRemoteControl()
{
    ObjectWriteGuard guard(this);
    mRemoteControlAllowed.store(true, std::memory_order_release);
    return 0;
}

int InputControlServer::DenyRemoteControl()
{
    ObjectWriteGuard guard(this);
    mRemoteControlAllowed.store(false, std::memory_order_release);
    return 0;
}

bool InputControlServer::AcceptsRequest(const char* method) const
{
    if (IsRemoteControlAllowed()) {
        return true;
    }
    hx::FullLog(hx::LogWarning) << HX_LOG_POS << method << " from channel " << sl::SerializationContext::GetSender()
                                << " dropped: remote control is not allowed: " << hx::sl_InsufficientRights;
    return false;
}

}  // namespace service::remote_control
