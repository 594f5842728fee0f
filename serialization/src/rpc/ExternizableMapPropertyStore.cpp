#include "rpc/ExternizableMapPropertyStore.h"

#include <map>

#include "reflection/ClassVersion.h"
#include "FullLog.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "rpc/RPC_Server.h"
#include "reflection/TypeInfo.h"
#include "log/LogManipulators.h"

namespace sl {

ExternizableMapPropertyStore::~ExternizableMapPropertyStore() = default;

TypeInfo* ExternizableMapPropertyStore::GetTypeInfoLocation()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const TypeInfo* ExternizableMapPropertyStore::GetStaticTypeInfo()
{
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](TypeInfo& type) {
        static const ClassVersion version(ClassVersion::REFLECTED_CLASS, "ExternizableMapPropertyStore",
                                          "Revision: 1.29 $", "Revision: 1.29 $");
        NameReflectedClass(type);
        type.SetBaseClass(IExternizable::GetStaticTypeInfo());
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        // The system's own text, in ISO 8859-1.
        type.mAnnotations[TypeInfo::ClassDocAnnotation] =
            "Property Store zum Speichern, \xDC" "bertragen und Auslesen von Key-Value Paaren. \n"
            "Unterst\xFCtzt Ints und Strings. ACHTUNG: bin\xE4re / Pointer-Properties werden nicht \xFC" "bertragen";
        type.AddPropertyWriteMethod(&ExternizableMapPropertyStore::SetStringProperty, "SetStringProperty");
        type.AddPropertyWriteMethod(&ExternizableMapPropertyStore::SetIntProperty, "SetIntProperty");
        type.AddMethod(MethodInfo::IS_EVENT, &ExternizableMapPropertyStore::OnSetStringProperty,
                       "OnSetStringProperty");
        type.AddMethod(MethodInfo::IS_EVENT, &ExternizableMapPropertyStore::OnSetIntProperty, "OnSetIntProperty");
        // The maps belong to the second base: their locators are taken from
        // the store itself.
        std::map<std::string, std::string> ExternizableMapPropertyStore::*strings =
            &ExternizableMapPropertyStore::mStringProperties;
        std::map<std::string, int32_t> ExternizableMapPropertyStore::*ints =
            &ExternizableMapPropertyStore::mIntProperties;
        type.AddProperty(strings, "mStringProperties");
        type.AddProperty(ints, "mIntProperties");
        OnFinishReflectionSetup(&type);
    });
}

const TypeInfo* ExternizableMapPropertyStore::InitTypeInfo() const
{
    return GetStaticTypeInfo();
}

IExternizable* ExternizableMapPropertyStore::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                          uint32_t lifeCycle, uint32_t subscribeRetry)
{
    auto* store = new ExternizableMapPropertyStore();
    store->Configure(path, autoLifeCycle, lifeCycle, subscribeRetry);
    return store;
}

bool ExternizableMapPropertyStore::MayPeerWrite(const std::string& name)
{
    return MayWrite(name) && AccessPrefix(name) != "local_wr";
}

void ExternizableMapPropertyStore::SetStringProperty(const std::string& name, const std::string& value)
{
    if (IsInvokedByPeer("SetStringProperty") && !MayPeerWrite(name)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a peer may not write the property " << RPC_Server::LoggedName(name)
                                  << " of " << mPath;
        return;
    }
    MapPropertyStore::SetPropertyAsString(name, value, true);
    AllInvoke(&ExternizableMapPropertyStore::OnSetStringProperty, name, value);
}

void ExternizableMapPropertyStore::SetIntProperty(const std::string& name, int value)
{
    if (IsInvokedByPeer("SetIntProperty") && !MayPeerWrite(name)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a peer may not write the property " << RPC_Server::LoggedName(name)
                                  << " of " << mPath;
        return;
    }
    MapPropertyStore::SetPropertyAsInt(name, value, true);
    AllInvoke(&ExternizableMapPropertyStore::OnSetIntProperty, name, value);
}

void ExternizableMapPropertyStore::OnSetStringProperty(const std::string& name, const std::string& value)
{
    // A peer's announcement reaches an image from its bound original only; a
    // local call follows the store's own write.
    if (IsInvokedByPeer("OnSetStringProperty")) {
        MapPropertyStore::SetPropertyAsString(name, value, true);
    }
}

void ExternizableMapPropertyStore::OnSetIntProperty(const std::string& name, int value)
{
    if (IsInvokedByPeer("OnSetIntProperty")) {
        MapPropertyStore::SetPropertyAsInt(name, value, true);
    }
}

bool ExternizableMapPropertyStore::SetPropertyAsString(const std::string& name, const std::string& value,
                                                       bool internal)
{
    if (!internal && !MayWrite(name)) {
        return false;
    }
    SetStringProperty(name, value);
    return true;
}

bool ExternizableMapPropertyStore::SetPropertyAsInt(const std::string& name, int32_t value, bool internal)
{
    if (!internal && !MayWrite(name)) {
        return false;
    }
    SetIntProperty(name, value);
    return true;
}

}  // namespace sl
