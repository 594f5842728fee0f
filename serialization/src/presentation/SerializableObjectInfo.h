#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rpc/IExternizable.h"
#include "SmartPtr.h"
#include "presentation/SerializableTypeInfo.h"

namespace sl {

// The description of one object of a remote-object server and, as a tree,
// of every object below it: the object's root-instance record, the records
// of its children by instance name and call counters per method. Its tree
// operations change the local tree, then go out as events to the record's
// subscribers when it belongs to a server, so that a subscriber applying the
// same calls keeps a mirror. A record that is no image ignores them when a
// peer sends them.
// Threads: the holder of a tree calls the tree operations, Find, SendUpdate
// and Clear under its own exclusive lock. A peer subscribing to a record has
// the record's state written under the record's lock alone, so the tree
// operations change the record under that lock too, and send after it.
class SerializableObjectInfo : public IExternizable {
public:
    using Children = std::map<std::string, hx::smart_ptr::Ptr<SerializableObjectInfo>>;
    using Statistics = std::map<std::string, std::vector<unsigned int>>;

    // Positions of the counters in a statistics vector.
    static const unsigned int cInCalls;
    static const unsigned int cInXmlSize;
    static const unsigned int cInBinarySize;
    static const unsigned int cOutCalls;
    static const unsigned int cOutXmlSize;
    static const unsigned int cOutBinarySize;

    SerializableObjectInfo() = default;
    // The description of object and, recursively, of its children; empty for
    // a null object.
    explicit SerializableObjectInfo(const IExternizable* object);
    ~SerializableObjectInfo() override;

    static TypeInfo* GetTypeInfoLocation();
    static const TypeInfo* GetStaticTypeInfo();
    const TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                       uint32_t subscribeRetry);

    // Builds the description without a server, then registers it under its
    // own name below the thread's current object, in the thread's current
    // server if there is one. Never null.
    static hx::smart_ptr::Ptr<SerializableObjectInfo> Create(const IExternizable* object);

    // The records below, which join the server when first written, join it
    // with this one, before the write locks it (the introspector's tree
    // operations lock this record under the repository's lock), and as the
    // introspector's own: they are not described in turn.
    void RegisterBeforeWriting(const AdressLabel* label) const override;

    // The record stored under name here, else the first found below the
    // children in key order; null when none. Null entries are not followed.
    hx::smart_ptr::Ptr<SerializableObjectInfo> Find(const std::string& name) const;

    // An existing name keeps its record; a description that would make the
    // tree a loop is refused (logged, nothing sent). Below a record on a
    // server, the description and its parts join that server first.
    void AddInstance(const std::string& name, hx::smart_ptr::Ptr<SerializableObjectInfo> description);
    // The record of oldName moves to newName, replacing what was there; a
    // rename onto the same name changes and sends nothing.
    void RenameInstance(const std::string& oldName, const std::string& newName);
    void RemoveInstance(const std::string& name);
    // The same, handing the removed description to the caller, who can let
    // it go once its own locks are released.
    hx::smart_ptr::Ptr<SerializableObjectInfo> TakeInstance(const std::string& name);
    // Received counters and contents are not kept.
    void UpdateFooStatistik(const Statistics& statistics);
    void UpdateXmlContent(const std::string& content);
    // After a whole state was read: children that make the tree a loop are
    // dropped (logged).
    void Copy(const IExternizable& other) override;

    // The refresh hook: visits the tree and has nothing to send.
    void SendUpdate() const;
    // Drops the children, counters and the type description; sends nothing.
    void Clear();
    // The same, handing the dropped records to the caller, who lets them go
    // once its own locks are released (a record leaving its server takes the
    // server's lock).
    Children TakeAll();

    hx::smart_ptr::Ptr<SerializablePropertyInfo> mTypeDescr;
    Children mChilds;
    Statistics mFooStatistic;
};

}  // namespace sl
