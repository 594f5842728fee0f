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

namespace {

// The names an outside reader may read, which alone leave the store.
template <class V>
void WriteReadable(Message& message, void* value)
{
    const auto& all = *static_cast<const std::map<std::string, V>*>(value);
    std::map<std::string, V> readable;
    for (const auto& entry : all) {
        if (hx::configuration::MapPropertyStore::MayRead(entry.first)) {
            readable.insert(readable.end(), entry);
        }
    }
    RpcProperty<std::map<std::string, V>>::Serialize(message, &readable);
}

// The description of a map of the store: that of any such map, written
// with its readable names alone.
template <class V>
const TypeInfo* ReadableMapType()
{
    static constinit BuildOnce<TypeInfo> once;
    static TypeInfo type(std::string(), std::string(), std::string(), 0);
    return once.Get(type, [](TypeInfo& readable) {
        const TypeInfo* plain = RpcProperty<std::map<std::string, V>>::GetStaticTypeInfo();
        readable.mScope = plain->mScope;
        readable.mXmlName = plain->mXmlName;
        readable.mCppName = plain->mCppName;
        readable.mTraits = plain->mTraits;
        readable.mElementType = plain->mElementType;
        readable.mSerialize = &WriteReadable<V>;
        readable.mDeserialize = plain->mDeserialize;
    });
}

}  // namespace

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
        type.AddPropertyRecord(ReadableMapType<std::string>(), "mStringProperties", TypeInfo::MemberOffset(strings));
        type.AddPropertyRecord(ReadableMapType<int32_t>(), "mIntProperties", TypeInfo::MemberOffset(ints));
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
    if (MayRead(name)) {
        AllInvoke(&ExternizableMapPropertyStore::OnSetStringProperty, name, value);
    }
}

void ExternizableMapPropertyStore::SetIntProperty(const std::string& name, int value)
{
    if (IsInvokedByPeer("SetIntProperty") && !MayPeerWrite(name)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a peer may not write the property " << RPC_Server::LoggedName(name)
                                  << " of " << mPath;
        return;
    }
    MapPropertyStore::SetPropertyAsInt(name, value, true);
    if (MayRead(name)) {
        AllInvoke(&ExternizableMapPropertyStore::OnSetIntProperty, name, value);
    }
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
