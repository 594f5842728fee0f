#include "rpc/ObjectRepository.h"

#include "FullLog.h"
#include "rpc/IExternizable.h"
#include "reflection/TypeInfo.h"
#include "log/LogManipulators.h"

namespace sl {

const std::string ObjectRepository::gNullObject = "NULL";

ObjectRepository::ObjectRepository()
{
    emplace(gNullObject, nullptr);
}

ObjectRepository::~ObjectRepository()
{
    // Waits for readers that still walk the entries.
    hx::threading::ReaderLock guard(this);
}

bool ObjectRepository::AssignObject(IExternizable* object)
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
    return insert({object ? object->GetPath() : gNullObject, object}).second;
}

IExternizable* ObjectRepository::RemoveObject(const std::string& path)
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
    auto it = find(path);
    if (it == end()) {
        return nullptr;
    }
    IExternizable* object = it->second;
    erase(it);
    return object;
}

IExternizable* ObjectRepository::RemoveObject(IExternizable* object)
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
    auto it = find(object ? object->GetPath() : gNullObject);
    // Another object registered under the same path keeps its entry.
    if (it == end() || it->second != object) {
        return nullptr;
    }
    erase(it);
    return object;
}

bool ObjectRepository::RenameObject(const std::string& oldPath, const std::string& newPath,
                                    const IExternizable* object)
{
    hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
    auto it = find(oldPath);
    if (it == end() || (object && it->second != object)) {
        return false;
    }
    if (oldPath == newPath) {
        return true;
    }
    // Moving onto a taken path would drop one of the two objects. The same
    // object there was published again under its new path during the
    // rename: its old entry goes.
    const auto [target, inserted] = insert({newPath, it->second});
    if (!inserted && target->second != it->second) {
        return false;
    }
    erase(it);
    return true;
}

IExternizable* ObjectRepository::GetIExternizableInstance(const std::string& path) const
{
    hx::threading::ReaderLock guard(this);
    auto it = find(path);
    return it == end() ? nullptr : it->second;
}

IExternizable* ObjectRepository::GetIExternizableInstance_wo_IntegrityCheck(const std::string& path) const
{
    return GetIExternizableInstance(path);
}

const std::string& ObjectRepository::GetXmlTypeOfObject(const std::string& path) const
{
    static const std::string unknown = "unknown object";
    hx::threading::ReaderLock guard(this);
    auto it = find(path);
    if (it == end() || !it->second) {
        return unknown;
    }
    const TypeInfo* type = it->second->GetTypeInfo();
    return type ? type->mXmlName : unknown;
}

IExternizable* ObjectRepository::GetInstanceOfType(const std::string& typeName, int index) const
{
    hx::threading::ReaderLock guard(this);
    int matches = 0;
    for (const auto& [path, object] : *this) {
        if (!object) {
            continue;
        }
        const TypeInfo* type = object->GetTypeInfo();
        if (type && type->GetCppName() == typeName && matches++ == index) {
            return object;
        }
    }
    return nullptr;
}

bool ObjectRepository::Equals(const ObjectRepository& other) const
{
    if (size() != other.size()) {
        return false;
    }
    for (auto mine = begin(), theirs = other.begin(); mine != end(); ++mine, ++theirs) {
        if (!mine->second) {
            continue;
        }
        if (!theirs->second || !mine->second->ISerializable::Equals(*theirs->second)) {
            return false;
        }
    }
    return true;
}

std::ostream& operator<<(std::ostream& os, const ObjectRepository& repository)
{
    hx::threading::ReaderLock guard(repository);
    os << hx::tab << "ObjectRepository @0x" << std::hex << reinterpret_cast<uintptr_t>(&repository) << std::dec
       << " with " << repository.size() << " objects:" << std::endl;
    os << hx::tab
       << "NAME <--> TYPE , ( connected by: count (client mask), connected to: count (client mask), "
          "synchronized with: count (client mask) "
       << std::endl;
    hx::LogIdent indent;
    for (const auto& [path, object] : repository) {
        if (!object) {
            os << hx::tab << ObjectRepository::gNullObject << " <--> " << "The NullObject" << std::endl;
        } else if (!object->mParent) {
            os << *object;
        }
    }
    return os;
}

}  // namespace sl
