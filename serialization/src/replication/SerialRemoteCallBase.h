#pragma once

#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "replication/Serial.h"
#include "replication/SerialDomain.h"

namespace sl {

// The channel of an Update that sends the call to every receiver connected
// to its domain; any other channel names one receiver.
inline constexpr int kEveryReceiver = -1;

// The replicated object of every binary remote call: a call is a member of
// its owner's serial domain, sent through the domain with its arguments in
// binary form and handed, on the receiving side, to the domain's call object
// of the same type. Every call type registers as the one serial class
// "class SerialRemoteCallBase".
class SerialRemoteCallBase : public Serial {
public:
    // FLAGGED calls mark their packages with the second header flag.
    enum AttributeDef : int32_t {
        PLAIN = 0,
        FLAGGED = 1,
    };

    // A call of the domain, with a transport-properties record of its own at
    // the domain's level, so that changing the call's priority leaves the
    // domain's alone.
    explicit SerialRemoteCallBase(SerialDomain* domain);

    // The factory of the registered class: a call without arguments or handler.
    static Serial* CreateObject(SerialDomain* domain);

    uint16_t GetClassId() const override { return SerialRemoteCallBase_fullId.mClassId; }
    const std::string& GetName() const override { return SerialRemoteCallBase_fullId.mName; }
    void Serialize(SerialScatterGather&) const override {}
    void Deserialize(SerialScatterGather&) override {}

    static const FullId SerialRemoteCallBase_fullId;
};

// Adds the send to a call of an attribute.
template <SerialRemoteCallBase::AttributeDef Attribute>
class SerialRemoteCallTemplate : public SerialRemoteCallBase {
public:
    explicit SerialRemoteCallTemplate(SerialDomain* domain) : SerialRemoteCallBase(domain)
    {
        mIsCall = Attribute == FLAGGED;
    }

    // Sends the call to every receiver of the domain (kEveryReceiver) or to one.
    // A call without domain, or not yet numbered by its domain (its domain's
    // state has not been sent), is sl_ConnectionClosed and sends nothing.
    hx::ErrorID Update(int channel)
    {
        if (!mDomain || mSendId == kNoId) {
            return hx::sl_ConnectionClosed;
        }
        return channel == kEveryReceiver ? mDomain->Send(*this) : mDomain->Send(*this, channel);
    }
};

}  // namespace sl
