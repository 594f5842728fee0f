#include "presentation/SerializableObjectInfo.h"

#include <set>
#include <utility>
#include <vector>

#include "reflection/ClassVersion.h"
#include "FullLog.h"
#include "rpc/IExternizableAndRpcServerContext.h"
#include "replication/QoSBindings.h"
#include "rpc/RPC_Server.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"
#include "reflection/SerializationContext.h"
#include "reflection/TypeInfo.h"
#include "presentation/IntrospectorServer.h"

namespace sl {

namespace {

using Seen = std::set<const SerializableObjectInfo*>;
using WriteGuard = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

// Whether a walk down from root meets record, or meets a record again on
// its own path; onPath and done carry the walk.
bool Loops(const SerializableObjectInfo& root, const SerializableObjectInfo* record, Seen& onPath, Seen& done)
{
    if (&root == record || onPath.count(&root) != 0) {
        return true;
    }
    if (done.count(&root) != 0) {
        return false;
    }
    onPath.insert(&root);
    for (const auto& [name, child] : root.mChilds) {
        if (child && Loops(*child, record, onPath, done)) {
            return true;
        }
    }
    onPath.erase(&root);
    done.insert(&root);
    return false;
}

// A peer may name records it already holds instead of sending them: whether
// description, placed below holder, would make the tree a loop.
bool MakesLoop(const SerializableObjectInfo& description, const SerializableObjectInfo* holder)
{
    Seen onPath;
    Seen done;
    return Loops(description, holder, onPath, done);
}

// The objects that writing object in full writes in full below it, in the
// order of the write; none when the label's destination holds it.
std::vector<hx::smart_ptr::Ptr<IExternizable>> PartsOf(const IExternizable& object, const AdressLabel* label)
{
    std::vector<hx::smart_ptr::Ptr<IExternizable>> parts;
    hx::threading::ReaderLock guard(&object);
    if (label && object.IsHeldBy(*label)) {
        return parts;
    }
    if (const auto* description = dynamic_cast<const SerializableObjectInfo*>(&object)) {
        parts.emplace_back(description->mTypeDescr);
        for (const auto& [name, child] : description->mChilds) {
            parts.emplace_back(child);
        }
    } else if (const auto* property = dynamic_cast<const SerializablePropertyInfo*>(&object)) {
        parts.emplace_back(property->mType);
    } else if (const auto* type = dynamic_cast<const SerializableTypeInfo*>(&object)) {
        parts.emplace_back(type->mBaseClass);
        parts.insert(parts.end(), type->mMethods.begin(), type->mMethods.end());
        parts.insert(parts.end(), type->mProperties.begin(), type->mProperties.end());
        parts.emplace_back(type->mNestedType);
    } else if (const auto* method = dynamic_cast<const SerializableMethodInfo*>(&object)) {
        parts.emplace_back(method->mSignature);
    } else if (const auto* signature = dynamic_cast<const SerializableSignatureInfo*>(&object)) {
        parts.emplace_back(signature->mResult);
        parts.insert(parts.end(), signature->mArguments.begin(), signature->mArguments.end());
    }
    return parts;
}

// Has the parts below object adopted and registered as writing them would,
// holding none of their locks meanwhile.
void RegisterPartsBeforeWriting(const IExternizable& object, const AdressLabel* label, SerializationContext& context)
{
    const std::vector<hx::smart_ptr::Ptr<IExternizable>> parts = PartsOf(object, label);
    context.PushCurrentObject(&object);
    for (const hx::smart_ptr::Ptr<IExternizable>& part : parts) {
        if (part) {
            part->IExternizable::RegisterBeforeWriting(label);
            RegisterPartsBeforeWriting(*part, label, context);
        }
    }
    context.mCurrentObjects.pop_back();
}

}  // namespace

const unsigned int SerializableObjectInfo::cInCalls = 0;
const unsigned int SerializableObjectInfo::cInXmlSize = 1;
const unsigned int SerializableObjectInfo::cInBinarySize = 2;
const unsigned int SerializableObjectInfo::cOutCalls = 3;
const unsigned int SerializableObjectInfo::cOutXmlSize = 4;
const unsigned int SerializableObjectInfo::cOutBinarySize = 5;

SerializableObjectInfo::SerializableObjectInfo(const IExternizable* object)
{
    if (!object) {
        return;
    }
    SerializationContext* context = SerializationContext::GetSerializationContext();
    context->PushCurrentObject(this);
    mTypeDescr = SerializablePropertyInfo::Create(object);
    {
        // Locks of a subtree are taken from the parent down.
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(object);
        for (const IExternizable* child : object->mChildren) {
            if (child) {
                AddInstance(child->mInstanceName, Create(child));
            }
        }
    }
    context->mCurrentObjects.pop_back();
}

SerializableObjectInfo::~SerializableObjectInfo() = default;

TypeInfo* SerializableObjectInfo::GetTypeInfoLocation()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const TypeInfo* SerializableObjectInfo::GetStaticTypeInfo()
{
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](TypeInfo& type) {
        static const ClassVersion version(ClassVersion::REFLECTED_CLASS, "SerializableObjectInfo",
                                          "Revision: 1.29 $", "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(IExternizable::GetStaticTypeInfo());
        type.SetCustomTrait(IExternizable::C_BEHAVIOUR_TRAIT, IS_SYSTEM);
        NameReflectedClass(type);
        type.AddMethod(MethodInfo::IS_EVENT, &SerializableObjectInfo::AddInstance, "AddInstance");
        type.AddMethod(MethodInfo::IS_EVENT, &SerializableObjectInfo::RenameInstance, "RenameInstance");
        type.AddMethod(MethodInfo::IS_EVENT, &SerializableObjectInfo::RemoveInstance, "RemoveInstance");
        type.AddMethod(MethodInfo::IS_EVENT, &SerializableObjectInfo::UpdateFooStatistik, "UpdateFooStatistik");
        type.AddMethod(MethodInfo::IS_EVENT, &SerializableObjectInfo::UpdateXmlContent, "UpdateXmlContent");
        type.AddProperty(&cInCalls, "cInCalls");
        type.AddProperty(&cInXmlSize, "cInXmlSize");
        type.AddProperty(&cInBinarySize, "cInBinarySize");
        type.AddProperty(&cOutCalls, "cOutCalls");
        type.AddProperty(&cOutXmlSize, "cOutXmlSize");
        type.AddProperty(&cOutBinarySize, "cOutBinarySize");
        type.AddProperty(&SerializableObjectInfo::mTypeDescr, "mTypeDescr");
        type.AddProperty(&SerializableObjectInfo::mChilds, "mChilds");
        type.AddProperty(&SerializableObjectInfo::mFooStatistic, "mFooStatistic");
        OnFinishReflectionSetup(&type);
    });
}

IExternizable* SerializableObjectInfo::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                    uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    auto* record = new SerializableObjectInfo();
    record->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return record;
}

hx::smart_ptr::Ptr<SerializableObjectInfo> SerializableObjectInfo::Create(const IExternizable* object)
{
    // The subtree is built and registered without a server; only the top
    // record joins the caller's.
    SerializationContext* context = SerializationContext::GetSerializationContext();
    context->PushCurrentRPC_Server(hx::smart_ptr::Ptr<RPC_Server>(), true);
    hx::smart_ptr::Ptr<SerializableObjectInfo> record(new SerializableObjectInfo(object));
    context->PopCurrentRPC_Server();
    record->RegisterAs(std::string(record->mInstanceName));
    return record;
}

void SerializableObjectInfo::RegisterBeforeWriting(const AdressLabel* label) const
{
    IExternizable::RegisterBeforeWriting(label);
    // The records join as the introspector's own, as when it makes them:
    // they are not described in turn.
    SerializationContext* context = SerializationContext::GetSerializationContext();
    const hx::smart_ptr::Ptr<RPC_Server> server = SerializationContext::GetCurrentRPC_Server();
    const IExternizable* introspector = server ? server->GetIntrospector() : nullptr;
    if (introspector) {
        context->PushCurrentObject(introspector);
    }
    RegisterPartsBeforeWriting(*this, label, *context);
    if (introspector) {
        context->mCurrentObjects.pop_back();
    }
}

hx::smart_ptr::Ptr<SerializableObjectInfo> SerializableObjectInfo::Find(const std::string& name) const
{
    if (auto it = mChilds.find(name); it != mChilds.end() && it->second) {
        return it->second;
    }
    for (const auto& [key, child] : mChilds) {
        if (!child) {
            continue;
        }
        if (hx::smart_ptr::Ptr<SerializableObjectInfo> found = child->Find(name)) {
            return found;
        }
    }
    return nullptr;
}

void SerializableObjectInfo::AddInstance(const std::string& name, hx::smart_ptr::Ptr<SerializableObjectInfo> description)
{
    if (description && MakesLoop(*description, this)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "record " << name << " not added to " << mPath
                                  << ": the tree would be a loop";
        return;
    }
    // A write of this record under way may have had its parts join already
    // and be about to lock it: what it would make join now would join under
    // this record's lock, which the tree operations take under the
    // repository's. So a record added below one on a server joins it first;
    // one that is not on a server lists its parts only after it has joined.
    for (;;) {
        const hx::smart_ptr::Ptr<RPC_Server> server = description ? GetRpcServer() : nullptr;
        if (server) {
            IExternizableAndRpcServerContext scope(server, this, true);
            description->RegisterBeforeWriting(nullptr);
        }
        WriteGuard guard(this);
        if (!description || mRpcServer == server) {
            mChilds.emplace(name, description);
            break;
        }
    }
    RemoteInvoke(AdressLabel(), &SerializableObjectInfo::AddInstance, name, description);
}

void SerializableObjectInfo::RenameInstance(const std::string& oldName, const std::string& newName)
{
    // Taken literally, a rename onto itself would drop the entry.
    if (oldName == newName) {
        return;
    }
    hx::smart_ptr::Ptr<SerializableObjectInfo> replaced;
    {
        WriteGuard guard(this);
        if (auto it = mChilds.find(oldName); it != mChilds.end()) {
            hx::smart_ptr::Ptr<SerializableObjectInfo> record = std::move(it->second);
            mChilds.erase(it);
            replaced = std::exchange(mChilds[newName], std::move(record));
        }
    }
    RemoteInvoke(AdressLabel(), &SerializableObjectInfo::RenameInstance, oldName, newName);
}

void SerializableObjectInfo::RemoveInstance(const std::string& name)
{
    TakeInstance(name);
}

hx::smart_ptr::Ptr<SerializableObjectInfo> SerializableObjectInfo::TakeInstance(const std::string& name)
{
    hx::smart_ptr::Ptr<SerializableObjectInfo> removed;
    {
        WriteGuard guard(this);
        if (auto it = mChilds.find(name); it != mChilds.end()) {
            removed = std::move(it->second);
            mChilds.erase(it);
        }
    }
    RemoteInvoke(AdressLabel(), &SerializableObjectInfo::RemoveInstance, name);
    return removed;
}

void SerializableObjectInfo::UpdateFooStatistik(const Statistics&) {}

void SerializableObjectInfo::UpdateXmlContent(const std::string&) {}

void SerializableObjectInfo::Copy(const IExternizable& other)
{
    IExternizable::Copy(other);
    for (auto it = mChilds.begin(); it != mChilds.end();) {
        if (it->second && MakesLoop(*it->second, this)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "record " << it->first << " of " << mPath
                                      << " dropped: the tree would be a loop";
            it = mChilds.erase(it);
        } else {
            ++it;
        }
    }
}

void SerializableObjectInfo::SendUpdate() const
{
    for (const auto& [name, child] : mChilds) {
        if (child) {
            child->SendUpdate();
        }
    }
}

void SerializableObjectInfo::Clear()
{
    // A dropped record leaves its server, which may search this tree: it
    // must find it consistent, so the records go after the tree is empty.
    TakeAll();
}

SerializableObjectInfo::Children SerializableObjectInfo::TakeAll()
{
    Children dropped;
    hx::smart_ptr::Ptr<SerializablePropertyInfo> typeDescr;
    {
        WriteGuard guard(this);
        dropped.swap(mChilds);
        mFooStatistic.clear();
        typeDescr = std::move(mTypeDescr);
    }
    return dropped;
}

}  // namespace sl
