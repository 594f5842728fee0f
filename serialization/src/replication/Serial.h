#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "Lockable.h"
#include "replication/QoSBindings.h"
#include "SmartPtr.h"
#include "replication/TransportProperties.h"

namespace sl {

class ClassVersion;
class SerialDomain;
class SerialScatterGather;

// Base of every object that travels in binary form between the two ends of
// a connection: the serial domains themselves, their member objects, the
// binary remote calls and the objects a receiver creates from a class id.
// An object belongs to at most one domain, which numbers it and finds it
// again by that number; its ids change only under the domain's lock. A
// counted object leaves its domain's id maps, with the members numbered
// under its root, at its last release, before any part of it is destroyed:
// a peer's package, read under the domain lock, finds it whole or not at
// all. An object nobody counts leaves when it is destroyed, and a domain
// destroyed first leaves it without a domain.
class Serial : public virtual hx::smart_ptr::Obj {
public:
    // mKind values.
    static constexpr int32_t kPlainObject = 0;
    static constexpr int32_t kRemoteCall = 1;
    static constexpr int32_t kDomain = 2;
    // An id with all bits set: none assigned.
    static constexpr uint64_t kNoId = ~uint64_t{0};

    // Creates a new object of a class for a domain.
    using Factory = Serial* (*)(SerialDomain* domain);
    // What a class keeps of its registration.
    struct FullId {
        uint16_t mClassId = 0;
        std::string mName;
    };

    // The object shares the domain's transport properties.
    explicit Serial(SerialDomain* domain);
    Serial(SerialDomain* domain, const hx::smart_ptr::Ptr<TransportProperties>& properties);
    // Erases the object from its domain's id maps, where it still is.
    ~Serial() override;
    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;

    virtual uint16_t GetClassId() const = 0;
    // Appends the object's state to a package.
    virtual void Serialize(SerialScatterGather& package) const = 0;
    // Reads the object's state from the front of a package.
    virtual void Deserialize(SerialScatterGather& package) = 0;
    // The class's registration name; lives as long as the program.
    virtual const std::string& GetName() const = 0;
    virtual const ClassVersion& GetClassVersion() const;

    // Registers a replicable class once per name; the class id is the
    // CRC-16/USB of the name. Only a new name registered as creatable enters
    // the class-id map, and an id already there keeps its first factory.
    // Called by the static initialisers of the classes' units.
    static FullId ReportClass(const std::string& name, Factory factory, bool creatable);
    // Registration name to factory, and class id to factory of the creatable
    // classes. Filled before main, only read afterwards.
    static std::map<std::string, Factory>& GetClassIdList();
    static std::map<uint32_t, Factory>& GetClassId2Object();
    // A new object of the class ids.second for the domain: by the domain's
    // own class creators first, then by the registry; null when neither has
    // the class. ids.first, the object id, is the caller's to enter.
    static Serial* CreateObject(const std::pair<uint64_t, uint16_t>& ids, SerialDomain* domain);

    // The domain's lock; null without a domain.
    const hx::threading::Lockable* GetDomainLock() const;

    // The quality-of-service bindings of the nine levels.
    static const QoSBinding* GetQoSBindings();
    // Fills priorityMatrix once; the first start of the library calls it.
    static void InitPriorityMatrix();
    // The level a shift moves `level` to within its group; the shifted column
    // is held to 0 to 8. Levels outside 0 to 8 stay as they are.
    static PriorityLevel ShiftPriorityLevel(PriorityLevel level, int shift);
    // Zeros until InitPriorityMatrix; only read afterwards.
    static inline int32_t priorityMatrix[kPriorityLevels][kPriorityLevels] = {};
    static inline std::atomic<bool> shiftPriorityLevelMatrixInitialized{false};

    static const ClassVersion serialVersion;

    int32_t mKind = kPlainObject;
    uint64_t mReceiveId = kNoId;
    // Given by the domain while the object is written, which its const
    // Serialize does.
    mutable uint64_t mSendId = kNoId;
    // The dynamic object under whose root the object was last numbered as a
    // member; null for the domain's own members. Under the domain's lock.
    mutable const Serial* mNumberingRoot = nullptr;
    // Not owned; a domain's own is the domain itself.
    SerialDomain* mDomain;
    hx::smart_ptr::Ptr<TransportProperties> mTransportProperties;
    // Copied into the second header flag of every package of the object.
    bool mIsCall = false;

protected:
    // Takes the object and the members numbered under its root out of its
    // domain's id maps; keeps nothing.
    bool OnLastRelease() const noexcept override;
};

}  // namespace sl
