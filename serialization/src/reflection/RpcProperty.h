#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "reflection/ISerializable.h"
#include "reflection/Message.h"
#include "SmartPtr.h"
#include "reflection/TypeInfo.h"
#include "reflection/TypeName.h"

namespace sl {

class IExternizable;

namespace rpc_property {

// How a value type is written into a call message and read back.
enum class Kind {
    Void,
    Plain,         // one message operation of its own (TypeName)
    Enum,          // a signed 32-bit int
    Class,         // a reflected class by value: the object writes itself
    RawPointer,    // a reflected class's object, by reference or in full
    ValuePointer,  // a value that is no reflected class, written as the value
    SmartPointer,  // the same through a counted pointer
    Pair,
    Vector,
    Set,
    Map,
    Multimap,
    Unknown,  // no mapping: nothing is written or read, and that is logged
};

// The 64-bit types of the platform travel as the types that have names.
template <class T>
using Named = std::conditional_t<std::is_same_v<T, long>, long long,
                                 std::conditional_t<std::is_same_v<T, unsigned long>, unsigned long long, T>>;

template <class T>
concept PlainValue =
    std::is_same_v<T, bool> || std::is_same_v<T, short> || std::is_same_v<T, unsigned short> ||
    std::is_same_v<T, int> || std::is_same_v<T, unsigned int> || std::is_same_v<T, long> ||
    std::is_same_v<T, unsigned long> || std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long> ||
    std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, std::tm> ||
    std::is_same_v<T, std::string> || std::is_same_v<T, hx::mem::MemoryAtomList> || std::is_same_v<T, hx::Point> ||
    std::is_same_v<T, hx::Rect> || std::is_same_v<T, hx::Region>;

// A class that describes itself and writes itself into messages.
template <class T>
concept ReflectedClass = std::is_class_v<T> && std::is_base_of_v<ISerializable, T> && requires {
    { T::GetStaticTypeInfo() } -> std::convertible_to<const TypeInfo*>;
};

template <class T>
struct Composed {
    static constexpr Kind kKind = Kind::Unknown;
};
template <class C>
struct Composed<hx::smart_ptr::Ptr<C>> {
    static constexpr Kind kKind = ReflectedClass<C> ? Kind::SmartPointer : Kind::Unknown;
    using Element = C;
};
template <class A, class B>
struct Composed<std::pair<A, B>> {
    static constexpr Kind kKind = Kind::Pair;
};
template <class E, class Allocator>
struct Composed<std::vector<E, Allocator>> {
    static constexpr Kind kKind = Kind::Vector;
    using Element = E;
};
template <class E, class Compare, class Allocator>
struct Composed<std::set<E, Compare, Allocator>> {
    static constexpr Kind kKind = Kind::Set;
    using Element = E;
};
template <class K, class V, class Compare, class Allocator>
struct Composed<std::map<K, V, Compare, Allocator>> {
    static constexpr Kind kKind = Kind::Map;
    using Key = K;
    using Value = V;
};
template <class K, class V, class Compare, class Allocator>
struct Composed<std::multimap<K, V, Compare, Allocator>> {
    static constexpr Kind kKind = Kind::Multimap;
    using Key = K;
    using Value = V;
};

template <class T>
constexpr Kind KindOf()
{
    if constexpr (std::is_void_v<T>) {
        return Kind::Void;
    } else if constexpr (PlainValue<T>) {
        return Kind::Plain;
    } else if constexpr (std::is_enum_v<T>) {
        return Kind::Enum;
    } else if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (ReflectedClass<Pointee>) {
            return Kind::RawPointer;
        } else {
            constexpr Kind pointee = KindOf<Pointee>();
            return pointee == Kind::Unknown || pointee == Kind::Void || pointee == Kind::RawPointer ||
                           pointee == Kind::ValuePointer
                       ? Kind::Unknown
                       : Kind::ValuePointer;
        }
    } else if constexpr (Composed<T>::kKind != Kind::Unknown) {
        return Composed<T>::kKind;
    } else if constexpr (ReflectedClass<T>) {
        return Kind::Class;
    } else {
        return Kind::Unknown;
    }
}

// An enumeration read from a peer may hold any 32-bit value: only one with
// a fixed underlying type holds them all.
template <class T>
concept FixedEnum = std::is_enum_v<T> && requires { T{std::underlying_type_t<T>{}}; };

// The message operation of each plain type.
inline void Write(Message& m, const bool& v) { m.WriteBool(v); }
inline void Write(Message& m, const short& v) { m.WriteSignedShort(v); }
inline void Write(Message& m, const unsigned short& v) { m.WriteUnsignedShort(v); }
inline void Write(Message& m, const int& v) { m.WriteSignedInt(v); }
inline void Write(Message& m, const unsigned int& v) { m.WriteUnsignedInt(v); }
inline void Write(Message& m, const long& v) { m.WriteSignedLong(v); }
inline void Write(Message& m, const unsigned long& v) { m.WriteUnsignedLong(v); }
inline void Write(Message& m, const long long& v) { m.WriteSignedLong(v); }
inline void Write(Message& m, const unsigned long long& v) { m.WriteUnsignedLong(v); }
inline void Write(Message& m, const float& v) { m.WriteFloat(v); }
inline void Write(Message& m, const double& v) { m.WriteDouble(v); }
inline void Write(Message& m, const std::tm& v) { m.WriteDateTime(v); }
inline void Write(Message& m, const std::string& v) { m.WriteString(v); }
inline void Write(Message& m, const hx::mem::MemoryAtomList& v) { m.WriteBinary(v); }
inline void Write(Message& m, const hx::Point& v) { m.WritePoint(v); }
inline void Write(Message& m, const hx::Rect& v) { m.WriteRect(v); }
inline void Write(Message& m, const hx::Region& v) { m.WriteRegion(v); }

inline void Read(Message& m, bool& v) { m.ReadBool(v); }
inline void Read(Message& m, short& v) { m.ReadSignedShort(v); }
inline void Read(Message& m, unsigned short& v) { m.ReadUnsignedShort(v); }
inline void Read(Message& m, int& v) { m.ReadSignedInt(v); }
inline void Read(Message& m, unsigned int& v) { m.ReadUnsignedInt(v); }
template <class T>
    requires(std::is_same_v<T, long> || std::is_same_v<T, long long>)
inline void Read(Message& m, T& v)
{
    int64_t value = 0;
    m.ReadSignedLong(value);
    v = static_cast<T>(value);
}
template <class T>
    requires(std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>)
inline void Read(Message& m, T& v)
{
    uint64_t value = 0;
    m.ReadUnsignedLong(value);
    v = static_cast<T>(value);
}
inline void Read(Message& m, float& v) { m.ReadFloat(v); }
inline void Read(Message& m, double& v) { m.ReadDouble(v); }
inline void Read(Message& m, std::tm& v) { m.ReadDateTime(v); }
inline void Read(Message& m, std::string& v) { m.ReadString(v); }
inline void Read(Message& m, hx::mem::MemoryAtomList& v) { m.ReadBinary(v); }
inline void Read(Message& m, hx::Point& v) { m.ReadPoint(v); }
inline void Read(Message& m, hx::Rect& v) { m.ReadRect(v); }
inline void Read(Message& m, hx::Region& v) { m.ReadRegion(v); }

// Not templates, so that they need no definition of the object classes.
// A null object as the reference "NULL" of its type.
void WriteNullReference(Message& message, const std::string& typeName);
// The object a reference of the message names, when the sender of the
// message being handled may use it; else null (logged, and the message's
// read error set).
IExternizable* ResolveReference(Message& message, const std::string& path);
// The same object held, or null when nobody counts it or it is being
// destroyed.
hx::smart_ptr::Ptr<IExternizable> ResolveHeldReference(Message& message, const std::string& path);
// A new object (count 0) of the named type through the message's type
// repository, with the role of the object in process; null when none.
IExternizable* CreateNamed(Message& message, const std::string& typeName);
// Deletes an object that CreateNamed made and nobody took.
void Discard(IExternizable* object);
// Marks an object made from the message being handled as its sender's.
void NoteMaker(IExternizable& object);
// Moves the read position past the value there.
void SkipValue(Message& message);
void LogUnknownType(bool writing);
// Under the type-creation lock: gives a class description the serialisers
// of the class as a value, when it has none yet.
const TypeInfo* AttachValueSerializers(const TypeInfo* type, TypeInfo::SerializeFunction serialize,
                                       TypeInfo::DeserializeFunction deserialize);

}  // namespace rpc_property

// The marshaller of a value type T, with the trait bits Flags (IS_CONST,
// IS_STATIC) that a declaration adds: its description, built once under the
// type-creation lock, and the two functions that write a T into a message
// and read it back. A remotely visible class's description is the class's
// own, which gains these two functions here.
template <class T, unsigned int Flags = 0, class Enable = void>
class RpcProperty {
public:
    static constexpr rpc_property::Kind kKind = rpc_property::KindOf<T>();

    static const TypeInfo* GetStaticTypeInfo();
    static void Serialize(Message& message, void* value);
    static void Deserialize(void* value, Message& message);

private:
    static void Describe(TypeInfo& type);
};

namespace rpc_property {

// The description of a member type as pairs and maps hold it: a const
// member is described with IS_CONST.
template <class T>
const TypeInfo* MemberTypeInfo()
{
    return RpcProperty<std::remove_const_t<T>, std::is_const_v<T> ? TypeInfo::IS_CONST : 0u>::GetStaticTypeInfo();
}

// The description of what a value pointer points to: a constant pointee
// is described with IS_CONST.
template <class P>
using PointeeProperty = RpcProperty<std::remove_cv_t<std::remove_pointer_t<P>>,
                                    std::is_const_v<std::remove_pointer_t<P>> ? TypeInfo::IS_CONST : 0u>;

template <class T>
void WriteValue(Message& message, const T& value)
{
    RpcProperty<T>::Serialize(message, const_cast<T*>(&value));
}

template <class T>
void ReadValue(Message& message, T& value)
{
    RpcProperty<T>::Deserialize(&value, message);
}

// The reference protocol: the object the message refers to, or a new one of
// the type it names with its content read; a counted holder that gets no
// object takes a default-constructed C. Null when there is nothing to read.
template <class C>
C* ReadObject(Message& message, hx::smart_ptr::Ptr<C>* holder)
{
    Message::TryReadReference reference(message);
    if (!reference.mReferenceName.empty()) {
        if (holder) {
            // Registries hold objects without a count: one that is being
            // destroyed is not taken, nor its type asked.
            const hx::smart_ptr::Ptr<IExternizable> held = ResolveHeldReference(message, reference.mReferenceName);
            *holder = dynamic_cast<C*>(held.get());
            return holder->get();
        }
        return dynamic_cast<C*>(ResolveReference(message, reference.mReferenceName));
    }
    const std::string typeName = message.ReadTypeName();
    if (typeName.empty()) {
        if (holder) {
            *holder = nullptr;
        }
        return nullptr;
    }
    IExternizable* created = CreateNamed(message, typeName);
    C* object = created ? dynamic_cast<C*>(created) : nullptr;
    if (created && !object) {
        Discard(created);
    }
    if (holder) {
        if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>) {
            if (!object) {
                object = new C();
            }
        }
        *holder = object;
    }
    if (!object) {
        SkipValue(message);
        return nullptr;
    }
    if constexpr (std::is_base_of_v<IExternizable, C>) {
        NoteMaker(*object);
    }
    RpcProperty<C>::Deserialize(object, message);
    return object;
}

}  // namespace rpc_property

template <class T, unsigned int Flags, class Enable>
const TypeInfo* RpcProperty<T, Flags, Enable>::GetStaticTypeInfo()
{
    if constexpr (kKind == rpc_property::Kind::Class) {
        return rpc_property::AttachValueSerializers(T::GetStaticTypeInfo(), &Serialize, &Deserialize);
    } else {
        // The class first: a class whose description refers back to this
        // pointer type (through a member of its own) then finds the class
        // named, not a pointer description still empty.
        if constexpr (kKind == rpc_property::Kind::SmartPointer) {
            RpcProperty<typename rpc_property::Composed<T>::Element>::GetStaticTypeInfo();
        } else if constexpr (kKind == rpc_property::Kind::RawPointer) {
            RpcProperty<std::remove_cv_t<std::remove_pointer_t<T>>>::GetStaticTypeInfo();
        }
        static constinit BuildOnce<TypeInfo> once;
        static TypeInfo thisType{std::string(), std::string(), std::string(), 0};
        return once.Get(thisType, [](TypeInfo& type) {
            Describe(type);
            type.mSerialize = &Serialize;
            type.mDeserialize = &Deserialize;
            if constexpr (kKind == rpc_property::Kind::SmartPointer) {
                if constexpr (std::is_base_of_v<IExternizable, typename rpc_property::Composed<T>::Element>) {
                    type.mObjects = [](void* value, std::vector<hx::smart_ptr::Ptr<IExternizable>>& objects) {
                        if (auto* object = static_cast<T*>(value)->get()) {
                            objects.emplace_back(object);
                        }
                    };
                }
            } else if constexpr (kKind == rpc_property::Kind::RawPointer) {
                if constexpr (std::is_base_of_v<IExternizable, std::remove_cv_t<std::remove_pointer_t<T>>>) {
                    type.mObjects = [](void* value, std::vector<hx::smart_ptr::Ptr<IExternizable>>& objects) {
                        if (auto* object = *static_cast<T*>(value)) {
                            objects.emplace_back(const_cast<std::remove_cv_t<std::remove_pointer_t<T>>*>(object));
                        }
                    };
                }
            }
        });
    }
}

// Every kind keeps the bits of its declaration: a static value is found at
// its own address, and constant and static values stay out of a peer's copy.
template <class T, unsigned int Flags, class Enable>
void RpcProperty<T, Flags, Enable>::Describe(TypeInfo& type)
{
    using rpc_property::Kind;
    if constexpr (kKind == Kind::Void) {
        type.mXmlName = "xs:void";
        type.mCppName = "void";
        type.mTraits = TypeInfo::IS_VOID;
    } else if constexpr (kKind == Kind::Plain) {
        type.mXmlName = TypeName<rpc_property::Named<T>>::mXmlName;
        type.mCppName = TypeName<rpc_property::Named<T>>::mCppName;
        type.mTraits = TypeInfo::IS_INTRINSINC | Flags;
    } else if constexpr (kKind == Kind::Enum) {
        type.mXmlName = "xs:int";
        type.mCppName = "enum";
        type.mTraits = TypeInfo::IS_INTRINSINC | TypeInfo::IS_ENUM | Flags;
    } else if constexpr (kKind == Kind::RawPointer) {
        const TypeInfo* element = RpcProperty<std::remove_cv_t<std::remove_pointer_t<T>>>::GetStaticTypeInfo();
        type.mXmlName = element->mXmlName;
        type.mElementType = element;
        type.mCppName = element->GetCppName() + "*";
        type.mTraits = TypeInfo::IS_POINTER | Flags;
    } else if constexpr (kKind == Kind::ValuePointer) {
        const TypeInfo* element = rpc_property::PointeeProperty<T>::GetStaticTypeInfo();
        type.mXmlName = element->mXmlName;
        type.mElementType = element;
        type.mCppName = element->GetCppName() + "*";
        type.mTraits = TypeInfo::IS_POINTER | Flags;
    } else if constexpr (kKind == Kind::SmartPointer) {
        const TypeInfo* element = RpcProperty<typename rpc_property::Composed<T>::Element>::GetStaticTypeInfo();
        type.mScope = "hx::smart_ptr";
        type.mXmlName = element->mXmlName;
        type.mElementType = element;
        type.mCppName = "Ptr<" + element->GetCppName() + ">";
        type.mTraits = TypeInfo::IS_SMART_POINTER | Flags;
    } else if constexpr (kKind == Kind::Pair) {
        const TypeInfo* first = rpc_property::MemberTypeInfo<typename T::first_type>();
        const TypeInfo* second = rpc_property::MemberTypeInfo<typename T::second_type>();
        type.mScope = "std";
        type.mXmlName = first->mXmlName + "," + second->mXmlName;
        type.mCppName = "pair<" + first->GetCppName() + "," + second->GetCppName() + ">";
        type.mTraits = TypeInfo::IS_CLASS | TypeInfo::kPairTrait | Flags;
        type.mElementType = first;
        type.AddProperty(&T::first, "first");
        type.AddProperty(&T::second, "second");
    } else if constexpr (kKind == Kind::Vector || kKind == Kind::Set) {
        const TypeInfo* element = RpcProperty<typename rpc_property::Composed<T>::Element>::GetStaticTypeInfo();
        type.mScope = "std";
        type.mXmlName = "sl:array[" + element->mXmlName + "]";
        type.mCppName = (kKind == Kind::Vector ? "vector<" : "set<") + element->GetCppName() + ">";
        type.mTraits = TypeInfo::IS_ARRAY | Flags;
        type.mElementType = element;
    } else if constexpr (kKind == Kind::Map || kKind == Kind::Multimap) {
        using Entry = std::pair<const typename rpc_property::Composed<T>::Key,
                                typename rpc_property::Composed<T>::Value>;
        const TypeInfo* entry = RpcProperty<Entry>::GetStaticTypeInfo();
        type.mScope = "std";
        type.mXmlName = "sl:dict[" + entry->mXmlName + "]";
        type.mCppName = (kKind == Kind::Map ? "map<" : "multimap<") + entry->GetCppName() + ">";
        type.mTraits = TypeInfo::IS_ASSOCIATED_ARRAY | Flags;
        type.mElementType = entry;
    } else {
        type.mXmlName = "unknown";
        type.mCppName = "unknown";
        type.mTraits = TypeInfo::IS_UNKNOWN;
    }
}

template <class T, unsigned int Flags, class Enable>
void RpcProperty<T, Flags, Enable>::Serialize(Message& message, void* value)
{
    using rpc_property::Kind;
    if constexpr (kKind == Kind::Void) {
        return;
    } else if constexpr (kKind == Kind::Plain) {
        rpc_property::Write(message, *static_cast<const T*>(value));
    } else if constexpr (kKind == Kind::Enum) {
        message.WriteSignedInt(static_cast<int32_t>(*static_cast<const T*>(value)));
    } else if constexpr (kKind == Kind::Class) {
        if (const T* object = static_cast<const T*>(value)) {
            object->Serialize(message);
        } else {
            rpc_property::WriteNullReference(message, T::GetStaticTypeInfo()->mXmlName);
        }
    } else if constexpr (kKind == Kind::RawPointer) {
        using C = std::remove_cv_t<std::remove_pointer_t<T>>;
        RpcProperty<C>::Serialize(message, const_cast<C*>(*static_cast<T*>(value)));
    } else if constexpr (kKind == Kind::ValuePointer) {
        using Pointee = rpc_property::PointeeProperty<T>;
        if (const auto* pointee = *static_cast<const T*>(value)) {
            Pointee::Serialize(message, const_cast<std::remove_cv_t<std::remove_pointer_t<T>>*>(pointee));
        } else {
            rpc_property::WriteNullReference(message, Pointee::GetStaticTypeInfo()->mXmlName);
        }
    } else if constexpr (kKind == Kind::SmartPointer) {
        using C = typename rpc_property::Composed<T>::Element;
        RpcProperty<C>::Serialize(message, static_cast<const T*>(value)->get());
    } else if constexpr (kKind == Kind::Pair) {
        const T& pair = *static_cast<const T*>(value);
        Message::WritePair scope(message);
        rpc_property::WriteValue<std::remove_const_t<typename T::first_type>>(message, pair.first);
        rpc_property::WriteValue<typename T::second_type>(message, pair.second);
    } else if constexpr (kKind == Kind::Vector || kKind == Kind::Set) {
        using E = typename rpc_property::Composed<T>::Element;
        Message::WriteArray scope(message, GetStaticTypeInfo()->mXmlName);
        for (const E& element : *static_cast<const T*>(value)) {
            rpc_property::WriteValue<E>(message, element);
        }
    } else if constexpr (kKind == Kind::Map || kKind == Kind::Multimap) {
        using Entry = typename T::value_type;
        Message::WriteArray scope(message, GetStaticTypeInfo()->mXmlName);
        for (const Entry& entry : *static_cast<const T*>(value)) {
            rpc_property::WriteValue<Entry>(message, entry);
        }
    } else {
        rpc_property::LogUnknownType(true);
    }
}

template <class T, unsigned int Flags, class Enable>
void RpcProperty<T, Flags, Enable>::Deserialize(void* value, Message& message)
{
    using rpc_property::Kind;
    if constexpr (kKind == Kind::Void) {
        return;
    } else if constexpr (kKind == Kind::Plain) {
        rpc_property::Read(message, *static_cast<T*>(value));
    } else if constexpr (kKind == Kind::Enum) {
        static_assert(rpc_property::FixedEnum<T>, "an enumeration read from messages needs a fixed underlying type");
        int32_t number = 0;
        message.ReadSignedInt(number);
        *static_cast<T*>(value) = static_cast<T>(number);
    } else if constexpr (kKind == Kind::Class) {
        if (value) {
            static_cast<T*>(value)->Deserialize(message);
        }
    } else if constexpr (kKind == Kind::RawPointer) {
        using C = std::remove_cv_t<std::remove_pointer_t<T>>;
        *static_cast<T*>(value) = rpc_property::ReadObject<C>(message, nullptr);
    } else if constexpr (kKind == Kind::ValuePointer) {
        // A reference leaves no value: the pointer becomes null. Otherwise
        // the value is read into a new object that the pointer's holder owns;
        // what it pointed to before is left alone (it may be a shared table).
        using V = std::remove_cv_t<std::remove_pointer_t<T>>;
        T& pointer = *static_cast<T*>(value);
        Message::TryReadReference reference(message);
        if (!reference.mReferenceName.empty()) {
            pointer = nullptr;
            return;
        }
        message.ReadTypeName();
        auto read = std::make_unique<V>();
        rpc_property::PointeeProperty<T>::Deserialize(read.get(), message);
        pointer = read.release();
    } else if constexpr (kKind == Kind::SmartPointer) {
        using C = typename rpc_property::Composed<T>::Element;
        rpc_property::ReadObject<C>(message, static_cast<T*>(value));
    } else if constexpr (kKind == Kind::Pair) {
        using First = std::remove_const_t<typename T::first_type>;
        using Second = typename T::second_type;
        T& pair = *static_cast<T*>(value);
        Message::ReadPair scope(message);
        if constexpr (std::is_const_v<typename T::first_type>) {
            // The first member cannot be assigned: the pair is made anew.
            std::pair<First, Second> read;
            rpc_property::ReadValue(message, read.first);
            rpc_property::ReadValue(message, read.second);
            std::destroy_at(&pair);
            std::construct_at(&pair, std::move(read.first), std::move(read.second));
        } else {
            rpc_property::ReadValue(message, pair.first);
            rpc_property::ReadValue(message, pair.second);
        }
    } else if constexpr (kKind == Kind::Vector || kKind == Kind::Set) {
        using E = typename rpc_property::Composed<T>::Element;
        T& container = *static_cast<T*>(value);
        Message::ReadArray scope(message, std::is_same_v<E, std::string>);
        container.clear();
        if constexpr (kKind == Kind::Vector) {
            container.reserve(static_cast<size_t>(std::max(scope.mElementCount, 0)));
        }
        for (int32_t i = 0; i < scope.mElementCount; ++i) {
            E element{};
            rpc_property::ReadValue(message, element);
            if constexpr (kKind == Kind::Vector) {
                container.push_back(std::move(element));
            } else {
                container.insert(std::move(element));
            }
        }
    } else if constexpr (kKind == Kind::Map || kKind == Kind::Multimap) {
        using K = typename rpc_property::Composed<T>::Key;
        using V = typename rpc_property::Composed<T>::Value;
        T& container = *static_cast<T*>(value);
        Message::ReadArray scope(message);
        container.clear();
        for (int32_t i = 0; i < scope.mElementCount; ++i) {
            std::pair<K, V> entry{};
            {
                Message::ReadPair pair(message);
                rpc_property::ReadValue(message, entry.first);
                rpc_property::ReadValue(message, entry.second);
            }
            // A repeated key keeps its first value in a map.
            container.insert(std::move(entry));
        }
    } else {
        rpc_property::LogUnknownType(false);
    }
}

}  // namespace sl
