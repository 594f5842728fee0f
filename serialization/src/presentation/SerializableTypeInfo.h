#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rpc/IExternizable.h"
#include "Lockable.h"
#include "SmartPtr.h"

namespace sl {

class MethodInfo;
class PropertyInfo;
class SignatureInfo;
class TypeInfo;

// The shared description records that the introspector sends its peers: one
// record per reflection record (or live object), made on the first request
// and kept in a process-wide cache for the life of the process. Each record
// is itself a remotely visible object whose reflected fields are its whole
// content.
// Any thread. Each cache's recursive lock is held from the lookup until a new
// record is filled; the locks nest only as method, signature, type; property,
// type; root instance, type. A filled record is not changed any more.

// A cache of records by the address of what they describe.
template <class Record>
class DescriptionCache : public std::map<uintptr_t, hx::smart_ptr::Ptr<Record>>,
                         public hx::threading::Lockable {};

class SerializableMethodInfo;
class SerializablePropertyInfo;

// Holds the root-instance records that the cache replaces on this thread
// until the thread's outermost scope ends; without a scope a replaced record
// goes once the cache's lock is released. A record joins the server that
// first writes it to a peer, and leaving the server takes the server's lock,
// which comes before the introspector's: the introspector opens a scope
// before it takes its own lock.
class ReplacedRecordsScope {
public:
    ReplacedRecordsScope();
    ~ReplacedRecordsScope();
    ReplacedRecordsScope(const ReplacedRecordsScope&) = delete;
    ReplacedRecordsScope& operator=(const ReplacedRecordsScope&) = delete;

    // Called without the cache's lock.
    static void Release(hx::smart_ptr::Ptr<SerializablePropertyInfo> record);
};

// A type: its names, base, nested type, annotations and traits.
class SerializableTypeInfo : public IExternizable {
public:
    SerializableTypeInfo() = default;
    ~SerializableTypeInfo() override;

    static TypeInfo* GetTypeInfoLocation();
    static const TypeInfo* GetStaticTypeInfo();
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                       uint32_t subscribeRetry);

    static hx::smart_ptr::Ptr<SerializableTypeInfo> Create(const TypeInfo* type);
    void Init(const TypeInfo* type);

    std::string mXmlName;
    std::string mCppName;
    hx::smart_ptr::Ptr<SerializableTypeInfo> mBaseClass;
    std::vector<hx::smart_ptr::Ptr<SerializableMethodInfo>> mMethods;
    std::vector<hx::smart_ptr::Ptr<SerializablePropertyInfo>> mProperties;
    std::map<std::string, std::string> mAnnotations;
    uint32_t mTypeTraits = 0;
    hx::smart_ptr::Ptr<SerializableTypeInfo> mNestedType;

    static DescriptionCache<SerializableTypeInfo> gKnownTypes;
};

// A property of a type, or the root instance that an object description
// stands for.
class SerializablePropertyInfo : public IExternizable {
public:
    static constexpr char kRootInstanceComment[] = "this is a root instance.";

    SerializablePropertyInfo() = default;
    ~SerializablePropertyInfo() override;

    static TypeInfo* GetTypeInfoLocation();
    static const TypeInfo* GetStaticTypeInfo();
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                       uint32_t subscribeRetry);

    static hx::smart_ptr::Ptr<SerializablePropertyInfo> Create(const PropertyInfo* property);
    // The object's root-instance record: its class and its current name. A
    // cached record that no longer fits the object at that address (renamed,
    // or another object made there) is replaced.
    static hx::smart_ptr::Ptr<SerializablePropertyInfo> Create(const IExternizable* object);
    void Init(const PropertyInfo* property);

    hx::smart_ptr::Ptr<SerializableTypeInfo> mType;
    std::string mName;
    std::string mComment;

    static DescriptionCache<SerializablePropertyInfo> gKnownProperties;
    static DescriptionCache<SerializablePropertyInfo> gKnownIExternizable;
};

// A method signature: result and argument types.
class SerializableSignatureInfo : public IExternizable {
public:
    SerializableSignatureInfo() = default;
    ~SerializableSignatureInfo() override;

    static TypeInfo* GetTypeInfoLocation();
    static const TypeInfo* GetStaticTypeInfo();
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                       uint32_t subscribeRetry);

    static hx::smart_ptr::Ptr<SerializableSignatureInfo> Create(const SignatureInfo* signature);
    void Init(const SignatureInfo* signature);

    hx::smart_ptr::Ptr<SerializableTypeInfo> mResult;
    std::vector<hx::smart_ptr::Ptr<SerializableTypeInfo>> mArguments;
    bool mIsCreate = false;
    bool mIsStatic = false;

    static DescriptionCache<SerializableSignatureInfo> gKnownSignatures;
};

// A method: name, signature and kind.
class SerializableMethodInfo : public IExternizable {
public:
    SerializableMethodInfo() = default;
    ~SerializableMethodInfo() override;

    static TypeInfo* GetTypeInfoLocation();
    static const TypeInfo* GetStaticTypeInfo();
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                       uint32_t subscribeRetry);

    static hx::smart_ptr::Ptr<SerializableMethodInfo> Create(const MethodInfo* method);
    void Init(const MethodInfo* method);

    std::string mFuncName;
    std::string mComment;
    hx::smart_ptr::Ptr<SerializableSignatureInfo> mSignature;
    int32_t mAttributes = 0;

    static DescriptionCache<SerializableMethodInfo> gKnownMethods;
};

}  // namespace sl
