#pragma once

// A serial domain for tests of what travels inside one package: its sends
// record the packages they make instead of handing them to receivers, and it
// hands packages straight to the objects they are meant for. Numbering and
// dynamic objects are the real domain's.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "replication/SerialDomain.h"
#include "replication/SerialScatterGather.h"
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

    hx::ErrorID Send(Serial& object) override { return Send(object, -1); }
    hx::ErrorID Send(Serial& object, int sinkId) override
    {
        hx::threading::BasicLock guard(GetDomainLock());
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
        hx::threading::BasicLock guard(GetDomainLock());
        package.mDomain = this;
        mReceiveCallArguments = target.mKind == kRemoteCall;
        target.Deserialize(package);
        mReceiveCallArguments = false;
    }

    // Sink id (-1 all) and package of every successful send, in order.
    std::vector<std::pair<int, hx::smart_ptr::Ptr<SerialScatterGather>>> mSent;

private:
    uint16_t mClassIdValue;
    std::string mName = "class LoopbackDomain";
    uint64_t mNextMember = 0;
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
