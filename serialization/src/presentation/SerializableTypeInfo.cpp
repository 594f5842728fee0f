#include "presentation/SerializableTypeInfo.h"

#include <utility>

#include "reflection/ClassVersion.h"
#include "reflection/MethodInfo.h"
#include "reflection/PropertyInfo.h"
#include "replication/QoSBindings.h"
#include "reflection/RpcProperty.h"
#include "reflection/SerializationContext.h"
#include "reflection/SignatureInfo.h"
#include "reflection/TypeInfo.h"

namespace sl {

DescriptionCache<SerializableTypeInfo> SerializableTypeInfo::gKnownTypes;
DescriptionCache<SerializablePropertyInfo> SerializablePropertyInfo::gKnownProperties;
DescriptionCache<SerializablePropertyInfo> SerializablePropertyInfo::gKnownIExternizable;
DescriptionCache<SerializableSignatureInfo> SerializableSignatureInfo::gKnownSignatures;
DescriptionCache<SerializableMethodInfo> SerializableMethodInfo::gKnownMethods;

namespace {

using CacheGuard = hx::threading::BasicLock<hx::threading::Lockable>;

// The record being filled is the thread's current object meanwhile.
class FillingScope {
public:
    explicit FillingScope(const IExternizable* record) : mContext(SerializationContext::GetSerializationContext())
    {
        mContext->PushCurrentObject(record);
    }
    ~FillingScope() { mContext->mCurrentObjects.pop_back(); }
    FillingScope(const FillingScope&) = delete;
    FillingScope& operator=(const FillingScope&) = delete;

private:
    SerializationContext* mContext;
};

// The shared record of source: the cached one, else a new one entered in the
// cache before it is filled, so that a request for the same source while it
// is filled (on this thread) finds it instead of making a second.
template <class Record, class Source>
hx::smart_ptr::Ptr<Record> Shared(DescriptionCache<Record>& cache, const Source* source)
{
    CacheGuard guard(cache);
    hx::smart_ptr::Ptr<Record>& entry = cache[reinterpret_cast<uintptr_t>(source)];
    if (entry) {
        return entry;
    }
    hx::smart_ptr::Ptr<Record> record(new Record());
    entry = record;
    record->Init(source);
    return record;
}

// What the four record classes' descriptions share: version, creator, base,
// the system role and the documentation.
void DescribeRecordClass(TypeInfo& type, const ClassVersion& version, TypeInfo::CreateFunction create,
                         const char* doc)
{
    type.mClassVersion = &version;
    type.mCreateClass = create;
    type.SetBaseClass(IExternizable::GetStaticTypeInfo());
    type.SetCustomTrait(IExternizable::C_BEHAVIOUR_TRAIT, IS_SYSTEM);
    NameReflectedClass(type);
    if (doc) {
        type.mAnnotations[TypeInfo::ClassDocAnnotation] = doc;
    }
}

// The records that the thread's open scopes hold, and how deep they nest.
struct ReplacedRecords {
    int mDepth = 0;
    std::vector<hx::smart_ptr::Ptr<SerializablePropertyInfo>> mHeld;
};
thread_local ReplacedRecords tReplacedRecords;

template <class Record>
IExternizable* MakeConfigured(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                              uint32_t subscribeRetry)
{
    auto* record = new Record();
    record->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return record;
}

}  // namespace

ReplacedRecordsScope::ReplacedRecordsScope()
{
    ++tReplacedRecords.mDepth;
}

ReplacedRecordsScope::~ReplacedRecordsScope()
{
    if (--tReplacedRecords.mDepth != 0) {
        return;
    }
    // Taken out first: a record leaving may open a scope of its own.
    const std::vector<hx::smart_ptr::Ptr<SerializablePropertyInfo>> held = std::move(tReplacedRecords.mHeld);
    tReplacedRecords.mHeld.clear();
}

void ReplacedRecordsScope::Release(hx::smart_ptr::Ptr<SerializablePropertyInfo> record)
{
    if (record && tReplacedRecords.mDepth > 0) {
        tReplacedRecords.mHeld.push_back(std::move(record));
    }
}

SerializableTypeInfo::~SerializableTypeInfo() = default;

TypeInfo* SerializableTypeInfo::GetTypeInfoLocation()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const TypeInfo* SerializableTypeInfo::GetStaticTypeInfo()
{
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](TypeInfo& type) {
        static const ClassVersion version(ClassVersion::REFLECTED_CLASS, "SerializableTypeInfo", "Revision: 1.29 $",
                                          "Revision: 1.29 $");
        DescribeRecordClass(type, version, &CreateClass_, "This descripes a basic or complex property type.");
        type.AddProperty(&SerializableTypeInfo::mXmlName, "mXmlName");
        type.AddProperty(&SerializableTypeInfo::mCppName, "mCppName");
        type.AddProperty(&SerializableTypeInfo::mBaseClass, "mBaseClass");
        type.AddProperty(&SerializableTypeInfo::mMethods, "mMethods");
        type.AddProperty(&SerializableTypeInfo::mProperties, "mProperties");
        type.AddProperty(&SerializableTypeInfo::mAnnotations, "mAnnotations");
        type.AddProperty(&SerializableTypeInfo::mTypeTraits, "mTypeTraits");
        type.AddProperty(&SerializableTypeInfo::mNestedType, "mNestedType");
        OnFinishReflectionSetup(&type);
    });
}

IExternizable* SerializableTypeInfo::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                  uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    return MakeConfigured<SerializableTypeInfo>(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
}

hx::smart_ptr::Ptr<SerializableTypeInfo> SerializableTypeInfo::Create(const TypeInfo* type)
{
    return Shared(gKnownTypes, type);
}

void SerializableTypeInfo::Init(const TypeInfo* type)
{
    mTypeTraits = 0;
    if (!type) {
        return;
    }
    FillingScope scope(this);
    // Names, traits and annotations, with the base and nested types: chains
    // that end. Methods and properties stay empty; a type may refer to itself
    // through them, and a record that holds itself could not be written.
    mXmlName = type->mXmlName;
    mCppName = type->GetCppName();
    mAnnotations = type->mAnnotations;
    mTypeTraits = type->mTraits;
    if (type->mBaseClass) {
        mBaseClass = Create(type->mBaseClass);
    }
    if (type->mElementType) {
        mNestedType = Create(type->mElementType);
    }
}

SerializablePropertyInfo::~SerializablePropertyInfo() = default;

TypeInfo* SerializablePropertyInfo::GetTypeInfoLocation()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const TypeInfo* SerializablePropertyInfo::GetStaticTypeInfo()
{
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](TypeInfo& type) {
        static const ClassVersion version(ClassVersion::REFLECTED_CLASS, "SerializablePropertyInfo",
                                          "Revision: 1.29 $", "Revision: 1.29 $");
        DescribeRecordClass(type, version, &CreateClass_, "This descripes a instance of an data type.");
        type.AddProperty(&SerializablePropertyInfo::mType, "mType");
        type.AddProperty(&SerializablePropertyInfo::mName, "mName");
        type.AddProperty(&SerializablePropertyInfo::mComment, "mComment");
        OnFinishReflectionSetup(&type);
    });
}

IExternizable* SerializablePropertyInfo::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                      uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    return MakeConfigured<SerializablePropertyInfo>(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
}

hx::smart_ptr::Ptr<SerializablePropertyInfo> SerializablePropertyInfo::Create(const PropertyInfo* property)
{
    return Shared(gKnownProperties, property);
}

hx::smart_ptr::Ptr<SerializablePropertyInfo> SerializablePropertyInfo::Create(const IExternizable* object)
{
    // Read before the cache's lock: no object lock is taken inside it.
    std::string name;
    {
        hx::threading::ReaderLock guard(object);
        name = object->mInstanceName;
    }
    const hx::smart_ptr::Ptr<SerializableTypeInfo> type = SerializableTypeInfo::Create(object->GetTypeInfo());
    hx::smart_ptr::Ptr<SerializablePropertyInfo> record;
    hx::smart_ptr::Ptr<SerializablePropertyInfo> replaced;
    {
        CacheGuard guard(gKnownIExternizable);
        hx::smart_ptr::Ptr<SerializablePropertyInfo>& entry =
            gKnownIExternizable[reinterpret_cast<uintptr_t>(object)];
        if (entry && entry->mName == name && entry->mType == type) {
            return entry;
        }
        record = new SerializablePropertyInfo();
        record->mType = type;
        record->mName = std::move(name);
        record->mComment = kRootInstanceComment;
        replaced = std::exchange(entry, record);
    }
    // The replaced record may still belong to a server.
    ReplacedRecordsScope::Release(std::move(replaced));
    return record;
}

void SerializablePropertyInfo::Init(const PropertyInfo* property)
{
    if (!property) {
        return;
    }
    FillingScope scope(this);
    mType = SerializableTypeInfo::Create(property->mType);
    mName = property->mName;
    mComment = property->GetComment();
}

SerializableSignatureInfo::~SerializableSignatureInfo() = default;

TypeInfo* SerializableSignatureInfo::GetTypeInfoLocation()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const TypeInfo* SerializableSignatureInfo::GetStaticTypeInfo()
{
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](TypeInfo& type) {
        static const ClassVersion version(ClassVersion::REFLECTED_CLASS, "SerializableSignatureInfo",
                                          "Revision: 1.29 $", "Revision: 1.29 $");
        DescribeRecordClass(type, version, &CreateClass_, nullptr);
        type.AddProperty(&SerializableSignatureInfo::mResult, "mResult");
        type.AddProperty(&SerializableSignatureInfo::mArguments, "mArguments");
        type.AddProperty(&SerializableSignatureInfo::mIsCreate, "mIsCreate");
        type.AddProperty(&SerializableSignatureInfo::mIsStatic, "mIsStatic");
        OnFinishReflectionSetup(&type);
    });
}

IExternizable* SerializableSignatureInfo::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                       uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    return MakeConfigured<SerializableSignatureInfo>(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
}

hx::smart_ptr::Ptr<SerializableSignatureInfo> SerializableSignatureInfo::Create(const SignatureInfo* signature)
{
    return Shared(gKnownSignatures, signature);
}

void SerializableSignatureInfo::Init(const SignatureInfo* signature)
{
    if (!signature) {
        return;
    }
    FillingScope scope(this);
    mResult = SerializableTypeInfo::Create(signature->mResultType);
    for (const TypeInfo* argument : signature->mArgumentTypes) {
        mArguments.push_back(SerializableTypeInfo::Create(argument));
    }
    // Signatures here make no objects: none is a creating one.
    mIsCreate = false;
    mIsStatic = signature->mIsStatic;
}

SerializableMethodInfo::~SerializableMethodInfo() = default;

TypeInfo* SerializableMethodInfo::GetTypeInfoLocation()
{
    static TypeInfo* const location = TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

const TypeInfo* SerializableMethodInfo::GetStaticTypeInfo()
{
    static constinit BuildOnce<TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](TypeInfo& type) {
        static const ClassVersion version(ClassVersion::REFLECTED_CLASS, "SerializableMethodInfo",
                                          "Revision: 1.29 $", "Revision: 1.29 $");
        DescribeRecordClass(type, version, &CreateClass_, nullptr);
        type.AddProperty(&SerializableMethodInfo::mFuncName, "mFuncName");
        type.AddProperty(&SerializableMethodInfo::mComment, "mComment");
        type.AddProperty(&SerializableMethodInfo::mSignature, "mSignature");
        type.AddProperty(&SerializableMethodInfo::mAttributes, "mAttributes");
        OnFinishReflectionSetup(&type);
    });
}

IExternizable* SerializableMethodInfo::CreateClass_(const std::string& path, bool autoLifeCycle,
                                                    uint32_t lifeCycleValue, uint32_t subscribeRetry)
{
    return MakeConfigured<SerializableMethodInfo>(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
}

hx::smart_ptr::Ptr<SerializableMethodInfo> SerializableMethodInfo::Create(const MethodInfo* method)
{
    return Shared(gKnownMethods, method);
}

void SerializableMethodInfo::Init(const MethodInfo* method)
{
    if (!method) {
        return;
    }
    FillingScope scope(this);
    mFuncName = method->mName;
    mComment = method->GetComment();
    mSignature = SerializableSignatureInfo::Create(method->mSignature);
    mAttributes = method->mAttributes;
}

}  // namespace sl
