#pragma once

// Small serial domains and objects for tests, the fuzz target and the
// benchmark: their states are fixed layouts, so that packages can be
// written down byte by byte.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "replication/Serial.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"

namespace sl::test {

// A plain member whose state is one byte.
class ByteMember : public Serial {
public:
    ByteMember(SerialDomain* domain, uint8_t value) : Serial(domain), mValue(value) {}

    uint16_t GetClassId() const override { return ClassVersion::ClassIdOf(GetName()); }
    const std::string& GetName() const override
    {
        static const std::string name = "class ByteMember";
        return name;
    }
    void Serialize(SerialScatterGather& package) const override { package << mValue; }
    void Deserialize(SerialScatterGather& package) override { package >> mValue; }

    uint8_t mValue;
};

// A dynamic object of class id 0x1234 whose state is one member.
class Holder : public Serial {
public:
    static constexpr uint16_t kClassId = 0x1234;

    explicit Holder(SerialDomain* domain, uint8_t value = 0) : Serial(domain), mInner(domain, value) {}
    static Serial* Create(SerialDomain* domain) { return new Holder(domain); }

    uint16_t GetClassId() const override { return kClassId; }
    const std::string& GetName() const override
    {
        static const std::string name = "class Holder";
        return name;
    }
    void Serialize(SerialScatterGather& package) const override
    {
        package.mDomain->SerializeStaticObject(mInner, package);
    }
    void Deserialize(SerialScatterGather& package) override
    {
        package.mDomain->DeserializeStaticObject(mInner, package);
    }

    ByteMember mInner;
};

// A member that writes nothing and runs a function while it is written.
class Trigger : public Serial {
public:
    explicit Trigger(SerialDomain* domain) : Serial(domain) {}

    uint16_t GetClassId() const override { return ClassVersion::ClassIdOf(GetName()); }
    const std::string& GetName() const override
    {
        static const std::string name = "class Trigger";
        return name;
    }
    void Serialize(SerialScatterGather&) const override
    {
        if (mOnSerialize) {
            mOnSerialize();
        }
    }
    void Deserialize(SerialScatterGather&) override {}

    std::function<void()> mOnSerialize;
};

// A list of dynamic objects, each a byte and maybe the next: 1 and the next
// object's reference, or 0. Created through the class registry; one marked
// to fail makes the package it is written into fail.
class Chain : public Serial {
public:
    explicit Chain(SerialDomain* domain, uint8_t value = 0) : Serial(domain), mValue(value) {}
    static Serial* Create(SerialDomain* domain) { return new Chain(domain); }

    uint16_t GetClassId() const override { return Chain_fullId.mClassId; }
    const std::string& GetName() const override { return Chain_fullId.mName; }
    void Serialize(SerialScatterGather& package) const override
    {
        if (mFail) {
            package.SetError(hx::hx_WrongParameter);
        }
        package << mValue << static_cast<uint8_t>(mNext ? 1 : 0);
        if (mNext) {
            package.mDomain->SerializeDynamicObject(*mNext, package);
        }
    }
    void Deserialize(SerialScatterGather& package) override
    {
        uint8_t more = 0;
        package >> mValue >> more;
        if (more) {
            package.mDomain->DeserializeDynamicObject(mNext, package);
        }
    }

    static inline const FullId Chain_fullId = Serial::ReportClass("class Chain", &Chain::Create, true);

    uint8_t mValue;
    hx::smart_ptr::Ptr<Chain> mNext;
    // Writing it fails its package.
    bool mFail = false;
};

// A domain of two byte members, a remote call with a number and a trigger,
// written in that order (ids 1 to 4), and a chain behind them when it has
// one (a flag byte 0 or 1 first). It counts its hooks.
class CallDomain : public SerialDomain {
public:
    explicit CallDomain(uint16_t classId = 0x2345, uint32_t rate = kNoRateLimit)
        : SerialDomain(DomainProperty{}, rate),
          mFirst(this, 0x11),
          mSecond(this, 0x22),
          mCall(this, &CallDomain::HandleCall),
          mTrigger(this),
          mClassIdValue(classId)
    {
    }
    ~CallDomain() override { disconnect_all(); }

    uint16_t GetClassId() const override { return mClassIdValue; }
    const std::string& GetName() const override
    {
        static const std::string name = "class CallDomain";
        return name;
    }
    void Serialize(SerialScatterGather& package) const override
    {
        SerialDomain& domain = *package.mDomain;
        domain.SerializeStaticObject(mFirst, package);
        domain.SerializeStaticObject(mSecond, package);
        domain.SerializeStaticObject(mCall, package);
        domain.SerializeStaticObject(mTrigger, package);
        package << static_cast<uint8_t>(mChain ? 1 : 0);
        if (mChain) {
            domain.SerializeDynamicObject(*mChain, package);
        }
    }
    void Deserialize(SerialScatterGather& package) override
    {
        SerialDomain& domain = *package.mDomain;
        domain.DeserializeStaticObject(mFirst, package);
        domain.DeserializeStaticObject(mSecond, package);
        domain.DeserializeStaticObject(mCall, package);
        domain.DeserializeStaticObject(mTrigger, package);
        uint8_t chained = 0;
        package >> chained;
        if (chained) {
            domain.DeserializeDynamicObject(mChain, package);
        }
    }

    void StartSend() override
    {
        ++mStartSends;
        SerialDomain::StartSend();
    }
    int StopSend() override
    {
        ++mStopSends;
        return SerialDomain::StopSend();
    }
    void ResetReceive() override
    {
        ++mResets;
        SerialDomain::ResetReceive();
    }

    void HandleCall(uint32_t& value)
    {
        mValues.push_back(value);
        if (mOnCall) {
            mOnCall(value);
        }
    }

    ByteMember mFirst;
    ByteMember mSecond;
    SerialRemoteCall_1<CallDomain, uint32_t> mCall;
    Trigger mTrigger;
    hx::smart_ptr::Ptr<Chain> mChain;
    std::vector<uint32_t> mValues;
    std::function<void(uint32_t)> mOnCall;
    int mStartSends = 0;
    int mStopSends = 0;
    int mResets = 0;

private:
    uint16_t mClassIdValue;
};

// The domain of the worked example: a byte member, then a dynamic Holder,
// then a call that shows a Holder (ids 1, 0x10000 with 0x10001, and 2).
class ExampleDomain : public SerialDomain {
public:
    static constexpr uint16_t kClassId = 0x0ABC;

    ExampleDomain() : SerialDomain(DomainProperty{}, kNoRateLimit), mA(this, 0xAA), mShow(this, &ExampleDomain::Show)
    {
        mClassCreators[Holder::kClassId] = &Holder::Create;
    }
    ~ExampleDomain() override { disconnect_all(); }

    uint16_t GetClassId() const override { return kClassId; }
    const std::string& GetName() const override
    {
        static const std::string name = "class ExampleDomain";
        return name;
    }
    void Serialize(SerialScatterGather& package) const override
    {
        SerialDomain& domain = *package.mDomain;
        domain.SerializeStaticObject(mA, package);
        if (mHeld) {
            domain.SerializeDynamicObject(*mHeld, package);
        }
        domain.SerializeStaticObject(mShow, package);
    }
    void Deserialize(SerialScatterGather& package) override
    {
        SerialDomain& domain = *package.mDomain;
        domain.DeserializeStaticObject(mA, package);
        domain.DeserializeDynamicObject(mHeld, package);
        domain.DeserializeStaticObject(mShow, package);
    }

    void Show(hx::smart_ptr::Ptr<Holder>& held) { mShown.push_back(held); }

    ByteMember mA;
    hx::smart_ptr::Ptr<Holder> mHeld;
    SerialRemoteCall_1<ExampleDomain, hx::smart_ptr::Ptr<Holder>> mShow;
    std::vector<hx::smart_ptr::Ptr<Holder>> mShown;
};

}  // namespace sl::test
