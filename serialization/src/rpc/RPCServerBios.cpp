#include "rpc/RPCServerBios.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "reflection/AdressLabel.h"
#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "rpc/ObjectRepository.h"
#include "replication/QoSBindings.h"
#include "rpc/RPC_Server.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "Signal.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeInfo.h"
#include "reflection/TypeRepository.h"
#include "log/LogManipulators.h"
#include "unix/BasicService.h"

namespace sl {

const std::string RPCServerBios::BiosSingletonInstanceName = "RpcServerBios";
const unsigned int RPCServerBios::RPC_EXCEPTION;
const unsigned int RPCServerBios::RPC_ERROR;
const unsigned int RPCServerBios::RPC_WARNING;
const unsigned int RPCServerBios::RPC_PROFILE;
const unsigned int RPCServerBios::RPC_INFO;
const unsigned int RPCServerBios::RPC_VERBOSE;
const std::map<int, std::string>* const RPCServerBios::cVurorErrorIDs = &hx::ErrorID2String();

namespace {

// "c<id>:" at the start of text.
bool StartsWithPeerPrefix(std::string_view text)
{
    if (text.size() < 3 || text[0] != 'c') {
        return false;
    }
    size_t at = text[1] == '-' ? 2 : 1;
    const size_t digits = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    return at > digits && at < text.size() && text[at] == ':';
}

// A line that Write2Log wrote for a peer, with or without the log's header
// ("LogError:12: c7:text"). Forwarding it would send a peer's line back and
// forth between two forwarding nodes.
bool IsPeerLine(std::string_view text)
{
    if (StartsWithPeerPrefix(text)) {
        return true;
    }
    for (size_t at = text.find(": "); at != std::string_view::npos; at = text.find(": ", at + 2)) {
        if (StartsWithPeerPrefix(text.substr(at + 2))) {
            return true;
        }
    }
    return false;
}

}  // namespace

RPCServerBios::RPCServerBios() : IExternizable(BiosSingletonInstanceName)
{
    mVersionInformation.resize(4);
    hx::basic_service::LoadVersionInformation(mApplicationInfo, mVersionInformation[3], mVersionInformation[2],
                                              mVersionInformation[1], mVersionInformation[0], 0);
}

RPCServerBios::~RPCServerBios()
{
    RedirectLog(false);
}

TypeInfo* RPCServerBios::GetTypeInfoLocation()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const TypeInfo* RPCServerBios::GetStaticTypeInfo()
{
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](TypeInfo& type) {
        static const ClassVersion version(ClassVersion::REFLECTED_CLASS, "RPCServerBios", "Revision: 1.29 $",
                                          "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(IExternizable::GetStaticTypeInfo());
        type.SetCustomTrait(C_BEHAVIOUR_TRAIT, IS_SYSTEM);
        NameReflectedClass(type);
        type.mAnnotations[TypeInfo::ClassDocAnnotation] =
            "RPCServerBios implements basic methods, that are always supported by any RPC_Server.";
        type.AddMethod(MethodInfo::IS_REQUEST, &RPCServerBios::RequestNamingPrefix, "RequestNamingPrefix");
        type.AddMethod(MethodInfo::IS_RESPONSE, &RPCServerBios::ResponseNamingPrefix, "ResponseNamingPrefix");
        type.AddMethod(MethodInfo::IS_REQUEST, &RPCServerBios::RequestHasType, "RequestHasType");
        type.AddMethod(MethodInfo::IS_RESPONSE, &RPCServerBios::ResponseHasType, "ResponseHasType");
        type.AddMethod(MethodInfo::IS_REQUEST, &RPCServerBios::RequestHasInstance, "RequestHasInstance");
        type.AddMethod(MethodInfo::IS_RESPONSE, &RPCServerBios::ResponseHasInstance, "ResponseHasInstance");
        type.AddMethod(MethodInfo::IS_REQUEST, &RPCServerBios::Write2Log, "Write2Log");
        type.AddMethod(MethodInfo::IS_OTHER, &RPCServerBios::Ping, "Ping");
        type.AddProperty(&RPCServerBios::mApplicationInfo, "mApplicationInfo");
        type.AddProperty(&RPCServerBios::mVersionInformation, "mVersionInformation");
        type.AddPropertyRecord(RpcProperty<const std::map<int, std::string>*, TypeInfo::IS_STATIC>::GetStaticTypeInfo(),
                               "cVurorErrorIDs", reinterpret_cast<uintptr_t>(&cVurorErrorIDs));
        type.AddProperty(&RPC_EXCEPTION, "RPC_EXCEPTION");
        type.AddProperty(&RPC_ERROR, "RPC_ERROR");
        type.AddProperty(&RPC_WARNING, "RPC_WARNING");
        type.AddProperty(&RPC_PROFILE, "RPC_PROFILE");
        type.AddProperty(&RPC_INFO, "RPC_INFO");
        type.AddProperty(&RPC_VERBOSE, "RPC_VERBOSE");
        type.AddProperty(&BiosSingletonInstanceName, "BiosSingletonInstanceName");
        type.AddProperty(&RPCServerBios::mVurorApplicationInitReady, "mVurorApplicationInitReady");
        type.AddMethod(MethodInfo::IS_EVENT, &RPCServerBios::OnVurorApplicationInitReady,
                       "OnVurorApplicationInitReady");
        OnFinishReflectionSetup(&type);
    });
}

IExternizable* RPCServerBios::CreateClass_(const std::string& name, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry)
{
    auto* bios = new RPCServerBios();
    bios->Configure(name, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return bios;
}

std::string RPCServerBios::PrefixFromId(int id)
{
    return "c" + std::to_string(id);
}

bool RPCServerBios::GetHandledSender(int32_t& sender)
{
    const SerializationContext* context = SerializationContext::GetSerializationContext();
    // A call that an object writes is no received package being handled.
    if (context->mRpcServers.empty() || context->mRpcServers.back().mFlag) {
        return false;
    }
    sender = SerializationContext::GetSender();
    return true;
}

void RPCServerBios::RequestNamingPrefix()
{
    int32_t sender = SerializationContext::kNoSender;
    if (!GetHandledSender(sender)) {
        return;
    }
    const std::string prefix = PrefixFromId(sender);
    RemoteInvoke(AdressLabel(), &RPCServerBios::ResponseNamingPrefix, prefix);
}

void RPCServerBios::ResponseNamingPrefix(const std::string&) {}

void RPCServerBios::RequestHasType(const std::string& typeName)
{
    const hx::smart_ptr::Ptr<RPC_Server> server = mRpcServer;
    if (!server) {
        return;
    }
    bool known = false;
    {
        hx::threading::BasicLock<hx::threading::Lockable> guard(server->GetDomainLock());
        known = server->GetTypeRepository() && server->GetTypeRepository()->HasType(typeName);
    }
    RemoteInvoke(AdressLabel(), &RPCServerBios::ResponseHasType, typeName, known);
}

void RPCServerBios::ResponseHasType(const std::string&, bool) {}

void RPCServerBios::RequestHasInstance(const std::string& instanceName)
{
    const hx::smart_ptr::Ptr<RPC_Server> server = mRpcServer;
    if (!server) {
        return;
    }
    bool exists = false;
    std::string xmlType;
    {
        hx::threading::BasicLock<hx::threading::Lockable> guard(server->GetDomainLock());
        const ObjectRepository* repository = server->GetObjectRepository();
        if (repository) {
            {
                hx::threading::ReaderLock read(*repository);
                exists = repository->find(instanceName) != repository->end();
            }
            xmlType = repository->GetXmlTypeOfObject(instanceName);
        }
    }
    RemoteInvoke(AdressLabel(), &RPCServerBios::ResponseHasInstance, instanceName, xmlType, exists);
}

void RPCServerBios::ResponseHasInstance(const std::string&, const std::string&, bool) {}

void RPCServerBios::Write2Log(hx::LogLevel level, const std::string& text)
{
    const std::string prefix = PrefixFromId(SerializationContext::GetSender());
    // A peer's text is one line of bounded length in our log.
    const std::string line = hx::EscapeLogText(text, kMaxLoggedText);
    switch (level) {
    case hx::LogException:
    case hx::LogError:
    case hx::LogWarning:
    case hx::LogProfile:
        hx::FullLog(level) << prefix << ":" << line;
        break;
    case hx::LogInfo:
    case hx::LogVerbose:
        break;
    default:
        hx::FullLog(hx::LogError) << "(unknown log id " << static_cast<int>(level) << "): " << prefix << ":" << line;
        break;
    }
}

void RPCServerBios::Ping() {}

void RPCServerBios::OnVurorApplicationInitReady(bool ready)
{
    mVurorApplicationInitReady = ready;
}

void RPCServerBios::SendWrite2Log(hx::LOGGING_LEVEL level, const std::string& text)
{
    if (IsPeerLine(text)) {
        return;
    }
    const std::string line = text.substr(0, kMaxLoggedText);
    const auto logLevel = static_cast<hx::LogLevel>(level);
    RemoteInvoke(AdressLabel(), &RPCServerBios::Write2Log, logLevel, line);
}

void RPCServerBios::RedirectLog(bool on)
{
    hx::LogEventSignal& event = hx::FullLog::GetLogEvent();
    event.disconnect(this, &RPCServerBios::SendWrite2Log);
    if (on) {
        event.connect(this, &RPCServerBios::SendWrite2Log);
    }
}

void RPCServerBios::SendPing()
{
    RemoteInvoke(AdressLabel(), &RPCServerBios::Ping);
}

}  // namespace sl
