#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "reflection/MethodInfo.h"
#include "reflection/PropertyInfo.h"
#include "ReaderWriterLockable.h"
#include "SmartPtr.h"

namespace sl {

class ClassVersion;
class IExternizable;
class Message;

// The marshaller of a value type: GetStaticTypeInfo describes T with the
// trait bits Flags added. Defined with the call messages.
template <class T, unsigned int Flags, class Enable>
class RpcProperty;

// Serialises the building of all descriptions and signatures of the
// process. Builders hold it exclusively and may nest; built records are
// read without it.
extern hx::threading::ReaderWriterLockable gCreateTypeLock;

// The methods of one description by name, for dispatch by name: open
// addressing on the name's hash, at most half full, so a lookup costs one
// hash (shared by every level of a base chain) and mostly one comparison.
// Filled while the description is built, read-only after.
class MethodNameIndex {
public:
    // Inline and a word at a time: method names are short, and the library
    // hash is a call that costs as much as the rest of the lookup. Find
    // relies on it being one-to-one for names of one length up to 8 bytes.
    static uint64_t Hash(std::string_view name)
    {
        const char* p = name.data();
        size_t n = name.size();
        uint64_t h = n * 0x9E3779B97F4A7C15ull;
        for (; n >= 8; p += 8, n -= 8) {
            h = Mix(h, Load(p, 8));
        }
        if (n >= 4) {
            // Two overlapping 4-byte loads cover 4 to 7 bytes.
            h = Mix(h, Load(p, 4) | (Load(p + n - 4, 4) << 32));
        } else if (n > 0) {
            h = Mix(h, static_cast<uint8_t>(p[0]) | (uint64_t{static_cast<uint8_t>(p[n / 2])} << 8) |
                           (uint64_t{static_cast<uint8_t>(p[n - 1])} << 16));
        }
        return h ^ (h >> 31);
    }

    // A method of the same name takes the earlier one's place.
    void Insert(const MethodInfo* method);
    const MethodInfo* Find(std::string_view name, uint64_t hash) const
    {
        if (mSlots.empty()) {
            return nullptr;
        }
        // Never full, so the walk ends at an empty slot.
        const size_t mask = mSlots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = mSlots[i];
            if (!slot.method) {
                return nullptr;
            }
            // Up to 8 bytes, Hash packs every byte into one word and each
            // of its steps is a bijection: equal hashes of equal lengths are
            // equal names, and the name need not be read.
            if (slot.hash == hash && slot.size == name.size() &&
                (name.size() <= 8 || SameName(slot.method->mName, name))) {
                return slot.method;
            }
        }
    }

private:
    // Equal names, compared inline like Hash reads them (a library compare
    // is a call).
    static bool SameName(std::string_view a, std::string_view b)
    {
        const size_t n = a.size();
        if (n != b.size()) {
            return false;
        }
        const char* p = a.data();
        const char* q = b.data();
        if (n >= 8) {
            for (size_t i = 0; i + 8 < n; i += 8) {
                if (Load(p + i, 8) != Load(q + i, 8)) {
                    return false;
                }
            }
            return Load(p + n - 8, 8) == Load(q + n - 8, 8);
        }
        if (n >= 4) {
            return Load(p, 4) == Load(q, 4) && Load(p + n - 4, 4) == Load(q + n - 4, 4);
        }
        for (size_t i = 0; i < n; ++i) {
            if (p[i] != q[i]) {
                return false;
            }
        }
        return true;
    }
    static uint64_t Load(const char* p, size_t count)
    {
        uint64_t word = 0;
        std::memcpy(&word, p, count);
        return word;
    }
    static uint64_t Mix(uint64_t h, uint64_t word)
    {
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        return h ^ (h >> 32);
    }

    struct Slot {
        uint64_t hash = 0;
        const MethodInfo* method = nullptr;
        size_t size = 0;  // of the method's name
    };
    // Places the method in the first empty slot of its probe sequence or
    // over the slot of its name.
    void Place(uint64_t hash, const MethodInfo* method);

    std::vector<Slot> mSlots;  // empty or a power of two
    size_t mCount = 0;
};

// The run-time description of a type that takes part in remote calls or in
// their XML encoding: plain values, enums, pointers, containers and every
// remotely visible class. Built once, under gCreateTypeLock, by a static
// GetStaticTypeInfo of the described type; the registration calls below run
// only while it is built. Published descriptions are read-only and read from
// any thread without a lock; they live to the end of the process.
class TypeInfo {
public:
    // Bits of mTraits.
    enum TypeTraitsConstants : uint32_t {
        IS_UNKNOWN = 0,
        IS_INTRINSINC = 1,
        IS_CLASS = 2,
        IS_POINTER = 8,
        IS_SMART_POINTER = 16,
        IS_ARRAY = 32,
        IS_ASSOCIATED_ARRAY = 64,
        IS_CONST = 128,
        IS_STATIC = 256,
        IS_VOID = 512,
        IS_ENUM = 1024,
    };
    // The unnamed bit that, with IS_CLASS, marks a pair.
    static constexpr uint32_t kPairTrait = 2048;
    // The transport class of a new description: objects of the type use
    // their parent object's transport properties.
    static constexpr int32_t kParentTransportClass = 9;

    static const std::string ClassDocAnnotation;        // "Doc"
    static const std::string LocalConfigSharedSection;  // "Configuration"

    using SerializeFunction = void (*)(Message& message, void* value);
    using DeserializeFunction = void (*)(void* value, Message& message);
    using CreateFunction = IExternizable* (*)(const std::string& instanceName, bool autoLifeCycle,
                                              uint32_t lifeCycleValue, uint32_t subscribeRetry);
    // Appends the reflected object that a value of the type holds, if any.
    using ObjectsFunction = void (*)(void* value, std::vector<hx::smart_ptr::Ptr<IExternizable>>& objects);

    TypeInfo(std::string scope, std::string xmlName, std::string cppName, uint32_t traits);
    TypeInfo(const TypeInfo&) = delete;
    TypeInfo& operator=(const TypeInfo&) = delete;

    // The names-only description of a class, named from the compiler's
    // pretty name of the class's own GetTypeInfoLocation; never freed.
    static TypeInfo* NewClassTypeInfo(const char* prettyFunction);

    // The second argument is not used.
    void SetBaseClass(const TypeInfo* base, const void* = nullptr) { mBaseClass = base; }

    // Lookups search this description, then up the base chain; the first hit
    // wins. Nothing found is null, false or the empty string.
    const MethodInfo* GetMethod(std::string_view name) const
    {
        const uint64_t hash = MethodNameIndex::Hash(name);
        for (const TypeInfo* type = this; type; type = type->mBaseClass) {
            if (const MethodInfo* method = type->mMethodIndex.Find(name, hash)) {
                return method;
            }
        }
        return nullptr;
    }
    bool HasMethod(std::string_view name) const { return GetMethod(name) != nullptr; }
    // The name registered for the bytes of a pointer to member (at most 16).
    const std::string& GetMethodNameHelper(const void* bytes, size_t count) const;

    // Registers a method under its name and its address bytes and appends
    // it to mMethodList. Two methods that share address bytes (or one name
    // registered with two addresses) are logged; registration goes on.
    void AddMethod(const MethodInfo* method);
    // The same for a record the description then owns.
    void AddMethod(std::unique_ptr<const MethodInfo> method);
    // A reflected method from its pointer to member (or function pointer for
    // a static function): a new generated record (RpcCall.h, where this is
    // defined) with the method's kind, registered as above.
    template <class PMF>
    const MethodInfo* AddMethod(int32_t attributes, PMF method, const std::string& name,
                                const char* comment = nullptr);
    // A plain call that writes values the object stores: a peer may make it
    // only on an original.
    template <class PMF>
    const MethodInfo* AddPropertyWriteMethod(PMF method, const std::string& name);

    // A property of type `type` under its name (a later one of the same name
    // replaces it in the map) and appended to mPropertyList.
    const PropertyInfo* AddPropertyRecord(const TypeInfo* type, const std::string& name, uintptr_t locator,
                                          const char* comment = nullptr);
    // A data member of the class, described by its marshaller: the locator
    // is the member's offset in C.
    template <class C, class T>
    const PropertyInfo* AddProperty(T C::*member, const std::string& name, const char* comment = nullptr)
    {
        constexpr unsigned int flags = std::is_const_v<T> ? IS_CONST : 0u;
        return AddPropertyRecord(RpcProperty<std::remove_cv_t<T>, flags, void>::GetStaticTypeInfo(), name,
                                 MemberOffset(member), comment);
    }
    // A static constant of the class: the locator is its address.
    template <class T>
    const PropertyInfo* AddProperty(const T* value, const std::string& name, const char* comment = nullptr)
    {
        return AddPropertyRecord(RpcProperty<std::remove_cv_t<T>, IS_CONST | IS_STATIC, void>::GetStaticTypeInfo(),
                                 name, reinterpret_cast<uintptr_t>(value), comment);
    }

    // Keeps the first value given to a name.
    void SetCustomTrait(const std::string& name, uint32_t value) { mCustomTraits.emplace(name, value); }

    // "static const ", "const " or "static " from the traits, the scope and
    // "::" where there is a scope, then mCppName.
    std::string GetCppName() const;

    // Scope and class of a qualified function name:
    // service::filesystem::IconRMI::Get gives service::filesystem and IconRMI.
    static std::string GetScope(const std::string& qualifiedFunction);
    static std::string GetClass(const std::string& qualifiedFunction);
    // The qualified function name of a compiler's pretty function name: the
    // word before the first '('.
    static std::string MakeMSVCLikeFunction(const std::string& prettyFunction);

    template <class C, class T>
    static uintptr_t MemberOffset(T C::*member)
    {
        // A pointer to data member holds the member's offset in the object.
        static_assert(sizeof(member) == sizeof(ptrdiff_t));
        return static_cast<uintptr_t>(std::bit_cast<ptrdiff_t>(member));
    }

    std::string mScope;
    std::string mXmlName;
    std::string mCppName;
    const TypeInfo* mBaseClass = nullptr;
    std::map<std::string, const MethodInfo*> mMethods;
    std::map<MethodInfo::Address, std::string> mMethodNames;
    std::vector<const MethodInfo*> mMethodList;
    std::map<std::string, const PropertyInfo*> mProperties;
    std::vector<const PropertyInfo*> mPropertyList;
    SerializeFunction mSerialize = nullptr;
    DeserializeFunction mDeserialize = nullptr;
    // Set for the pointers to reflected objects: what a writer registers
    // before it locks the object whose property the pointer is.
    ObjectsFunction mObjects = nullptr;
    std::map<std::string, std::string> mAnnotations;
    uint32_t mTraits;
    std::map<std::string, uint32_t> mCustomTraits;
    int32_t mTransportClass = kParentTransportClass;
    CreateFunction mCreateClass = nullptr;
    // The pointed-to, element, pair or first-member type.
    const TypeInfo* mElementType = nullptr;
    const ClassVersion* mClassVersion = nullptr;

private:
    // mMethods again, hashed: LocalInvoke looks every incoming call up here.
    MethodNameIndex mMethodIndex;
    std::vector<std::unique_ptr<const MethodInfo>> mOwnedMethods;
    std::vector<std::unique_ptr<const PropertyInfo>> mOwnedProperties;
};

// The trait's name ("TypeInfo::IS_CLASS"); any other value, combinations
// included, as "unknown TypeInfo::TypeTraitsConstants id (<value>)".
std::ostream& operator<<(std::ostream& os, TypeInfo::TypeTraitsConstants trait);
// "struct <name>: <base> {", then the class version, methods and properties
// one level indented, then "};".
std::ostream& operator<<(std::ostream& os, const TypeInfo& type);

// Publishes a record (a description or a signature) built once under
// gCreateTypeLock. The first caller fills the record and publishes it; a
// caller on the building thread while the build runs (a type that refers to
// itself) gets the record as filled so far; every other caller waits for the
// finished record. Constant-initialised, so it may be a function-local static:
//   static constinit sl::BuildOnce<sl::TypeInfo> once;
//   return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) { ... });
template <class Record>
class BuildOnce {
public:
    template <class Fill>
    const Record* Get(Record& record, Fill&& fill)
    {
        if (const Record* done = mPublished.load(std::memory_order_acquire)) {
            return done;
        }
        hx::threading::UpgradeReaderLock exclusive(gCreateTypeLock);
        if (const Record* done = mPublished.load(std::memory_order_relaxed)) {
            return done;
        }
        if (mBuilding) {
            return &record;
        }
        mBuilding = true;
        fill(record);
        mBuilding = false;
        mPublished.store(&record, std::memory_order_release);
        return &record;
    }

private:
    std::atomic<const Record*> mPublished{nullptr};
    bool mBuilding = false;  // guarded by gCreateTypeLock
};

}  // namespace sl
