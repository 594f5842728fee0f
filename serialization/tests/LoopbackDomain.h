#pragma once

// A serial domain for tests: it records the packages its sends make instead
// of handing them to receivers, hands packages to objects as a receiving
// domain does, and writes and reads dynamic objects in the domain's forms.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ClassVersion.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "SerialDomain.h"
#include "SerialScatterGather.h"
#include "SmartPtr.h"

namespace sl::test {

class LoopbackDomain : public SerialDomain {
public:
    explicit LoopbackDomain(uint16_t classId = 0x1234, int32_t priority = 0)
        : SerialDomain(DomainProperty{}, new TransportProperties(priority), kNoRateLimit), mClassIdValue(classId)
    {
    }

    uint16_t GetClassId() const override { return mClassIdValue; }
    const std::string& GetName() const override { return mName; }
    void Serialize(SerialScatterGather&) const override {}
    void Deserialize(SerialScatterGather&) override {}
    const hx::threading::Lockable* GetDomainLock() const override { return &mLock; }

    hx::ErrorID Send(Serial& object) override { return Send(object, -1); }
    hx::ErrorID Send(Serial& object, int sinkId) override
    {
        hx::threading::BasicLock guard(mLock);
        hx::smart_ptr::Ptr<SerialScatterGather> package(
            new SerialScatterGather(this, &object == this, object.mIsCall));
        package->mObjectProperties = object.mTransportProperties;
        const bool saved = mSendCallArguments;
        mSendCallArguments = object.mKind == kRemoteCall;
        object.Serialize(*package);
        mSendCallArguments = saved;
        if (package->mError != hx::NoError) {
            return package->mError;
        }
        mSent.emplace_back(sinkId, package);
        return hx::NoError;
    }

    // Gives a member the next member id, as sending the domain's state does.
    void Number(Serial& member) { member.mSendId = ++mNextMember; }

    // Hands a package to the object it is addressed to.
    void Receive(Serial& target, SerialScatterGather& package)
    {
        hx::threading::BasicLock guard(mLock);
        package.mDomain = this;
        mReceiveCallArguments = target.mKind == kRemoteCall;
        target.Deserialize(package);
        mReceiveCallArguments = false;
    }

    void SerializeDynamicObject(Serial& object, SerialScatterGather& package) override
    {
        const bool isNew = object.mSendId == kNoId;
        if (isNew) {
            object.mSendId = uint64_t{mNextRoot++} << 16;
            const uint32_t root = static_cast<uint32_t>(object.mSendId >> 16);
            const uint16_t classId = object.GetClassId();
            const uint8_t header[7] = {kDynamicHeader,
                                       static_cast<uint8_t>(root >> 24),
                                       static_cast<uint8_t>(root >> 16),
                                       static_cast<uint8_t>(root >> 8),
                                       static_cast<uint8_t>(root),
                                       static_cast<uint8_t>(classId >> 8),
                                       static_cast<uint8_t>(classId)};
            package.WriteBytes(header, sizeof(header));
        } else {
            const uint8_t known = 0;
            package.WriteBytes(&known, 1);
        }
        object.Serialize(package);
    }

    bool DeserializeDynamicObject(hx::smart_ptr::Ptr<Serial>& object, SerialScatterGather& package) override
    {
        uint8_t first = 0;
        if (!package.ReadBytes(&first, 1)) {
            return false;
        }
        if (first & kDynamicHeader) {
            uint8_t rest[6];
            if (!package.ReadBytes(rest, sizeof(rest))) {
                return false;
            }
            const uint16_t classId = static_cast<uint16_t>(rest[4] << 8 | rest[5]);
            const auto creator = mClassCreators.find(classId);
            if (creator == mClassCreators.end()) {
                hx::FullLog(hx::LogError) << "no class 0x" << std::hex << classId;
                package.SetError(hx::sl_DataContentError);
                return false;
            }
            object = creator->second(this);
        }
        if (!object) {
            package.SetError(hx::sl_DataContentError);
            return false;
        }
        object->Deserialize(package);
        return package.mError == hx::NoError;
    }

    std::map<uint16_t, Factory> mClassCreators;
    // Sink id (-1 all) and package of every successful send, in order.
    std::vector<std::pair<int, hx::smart_ptr::Ptr<SerialScatterGather>>> mSent;

private:
    hx::threading::Lockable mLock;
    uint16_t mClassIdValue;
    std::string mName = "class LoopbackDomain";
    uint64_t mNextMember = 0;
    uint32_t mNextRoot = 1;
};

// A replicated object whose state is one 32-bit number.
class Probe : public Serial {
public:
    explicit Probe(SerialDomain* domain, uint32_t value = 0) : Serial(domain), mValue(value) {}

    static Serial* Create(SerialDomain* domain) { return new Probe(domain); }
    static uint16_t ClassIdValue() { return ClassVersion::ClassIdOf(Name()); }
    static const std::string& Name()
    {
        static const std::string name = "class Probe";
        return name;
    }

    uint16_t GetClassId() const override { return ClassIdValue(); }
    const std::string& GetName() const override { return Name(); }
    void Serialize(SerialScatterGather& package) const override { package << mValue; }
    void Deserialize(SerialScatterGather& package) override { package >> mValue; }

    uint32_t mValue;
};

// The bytes of a package's main list.
inline std::vector<uint8_t> Bytes(const hx::mem::MemoryAtomList& list)
{
    std::vector<uint8_t> bytes(list.size());
    list.copy_front(bytes.data(), list.size());
    return bytes;
}

}  // namespace sl::test
