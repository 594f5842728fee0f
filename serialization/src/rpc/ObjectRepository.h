#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "ReaderWriterLockable.h"

namespace sl {

class IExternizable;

// The registry in which an RPC server finds its remotely visible objects by
// path. It only refers to the objects: it never creates, owns or deletes one.
// Any thread: lookups share the lock, changes take it exclusively; the
// unlocked map operations are for callers that hold the lock themselves.
// An object's path is read under the object's lock, taken after this one.
// The lock is a virtual base so that a class that is both an object and a
// repository (the introspector server) has one lock for both.
class ObjectRepository : public std::map<std::string, IExternizable*>,
                         public virtual hx::threading::ReaderWriterLockable {
public:
    // The key of the entry that a new repository holds without an object.
    static const std::string gNullObject;

    ObjectRepository();
    virtual ~ObjectRepository();
    ObjectRepository(const ObjectRepository&) = delete;
    ObjectRepository& operator=(const ObjectRepository&) = delete;

    // The four changes are virtual: the introspector mirrors them into its
    // description tree, and the server changes its objects through them.
    // Enters the object under its path; false, changing nothing, when the
    // path is taken.
    virtual bool AssignObject(IExternizable* object);
    // Removes the entry of path and returns its object; null when absent.
    virtual IExternizable* RemoveObject(const std::string& path);
    // Removes the entry under the object's path when it holds this object
    // and returns the object; null otherwise. Null stands for gNullObject.
    virtual IExternizable* RemoveObject(IExternizable* object);
    // Moves the entry of oldPath to newPath. Refused (false, nothing
    // changes) when oldPath is not registered, holds another object than a
    // non-null object, or newPath is taken by another object.
    virtual bool RenameObject(const std::string& oldPath, const std::string& newPath, const IExternizable* object);

    IExternizable* GetIExternizableInstance(const std::string& path) const;
    IExternizable* GetIExternizableInstance_wo_IntegrityCheck(const std::string& path) const;
    // The XML type name of the object's description; "unknown object" for an
    // absent path or an entry without an object.
    const std::string& GetXmlTypeOfObject(const std::string& path) const;
    // The index-th object, in path order, whose full native type name
    // (TypeInfo::GetCppName) is typeName; null when there are fewer.
    IExternizable* GetInstanceOfType(const std::string& typeName, int index) const;

    // Compares the objects position by position in path order by their
    // serialised forms; an entry of this repository whose counterpart holds
    // no object makes them differ. Takes no lock.
    virtual bool Equals(const ObjectRepository& other) const;
    bool check_integrity() const { return true; }
};

// Header, column line, then one line per entry without an object and one
// object tree per object without a parent, indented one step.
std::ostream& operator<<(std::ostream& os, const ObjectRepository& repository);

}  // namespace sl
