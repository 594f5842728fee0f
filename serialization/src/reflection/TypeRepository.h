#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "reflection/MethodInfo.h"
#include "SmartPtr.h"

namespace sl {

class IExternizable;
class TypeInfo;

// The creatable remotely visible classes of one RPC server, by their name in
// messages (several classes, one per role, may share a name), and their
// static functions by the bytes of their function pointers. Readers of call
// messages create through it the objects that messages carry by value, with
// the role of the object they are reading at that moment: a proxy that reads
// a child object creates the proxy class of the child's type.
// Filled while its server is set up; read from any thread afterwards without
// a lock. Counted; entries are never removed.
class TypeRepository : public hx::smart_ptr::Obj {
public:
    using StaticMethod = std::pair<std::string, const MethodInfo*>;

    // Registers a class that has a factory; others are ignored.
    void AddType(const TypeInfo* type);
    // Registers a description under the given name; no factory needed.
    void OverwriteType(const std::string& name, const TypeInfo* type);

    // The first description registered under exactly this name, or null.
    const TypeInfo* GetType(const std::string& name) const;
    bool HasType(const std::string& name) const { return GetType(name) != nullptr; }
    // The first description under exactly this name whose role shares a bit
    // with wanted (a description without a role matches any wanted but 0).
    const TypeInfo* GetType(const std::string& name, int32_t wanted) const;
    bool HasType(const std::string& name, int32_t wanted) const { return GetType(name, wanted) != nullptr; }

    // A new object (count 0) of the class of that name, the role suffix cut
    // off the name, with the wanted role, made by the class's factory with
    // the four values; null when there is none.
    IExternizable* Create(const std::string& name, int32_t wanted, const std::string& instanceName,
                          bool autoLifeCycle, uint32_t lifeCycleValue, uint32_t subscribeRetry) const;
    // Create with the role of the object in process on the calling thread
    // and an empty instance name; null when no object is in process.
    IExternizable* ContextAwareCreate(const std::string& name) const;

    // The static function registered for those function-pointer bytes (at
    // most 16), with its class's name; an empty name and null when unknown.
    const StaticMethod& GetMethodNameHelper(const void* bytes, size_t count) const;
    // Enters the static functions of the class and its bases; the first
    // registration of a function stays.
    void InsertStaticMethods(const TypeInfo* type);

    std::multimap<std::string, const TypeInfo*> mTypes;
    std::map<MethodInfo::Address, StaticMethod> mStaticMethods;
};

}  // namespace sl
