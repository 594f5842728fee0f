#pragma once

// What the accessor fuzz targets share: a peer that drops what it is sent,
// and the delivery of one input to a server as a peer's package.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "ErrorID.h"
#include "SmartPtr.h"
#include "reflection/SerializationContext.h"
#include "replication/SerialScatterGather.h"
#include "rpc/IExternizable.h"
#include "rpc/RPC_Server.h"

namespace accessor_fuzz {

class DroppingPeer : public sl::SinkConnector {
public:
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package&) override {}
};

// The mirrors wait for channel 1's state again, then the input (the
// sender's channel in its first byte, then the message text) reaches
// server. False when the thread's context was left unbalanced.
inline bool Deliver(sl::RPC_Server& server, std::initializer_list<sl::IExternizable*> mirrors, const uint8_t* data,
                    size_t size)
{
    for (sl::IExternizable* mirror : mirrors) {
        mirror->SetSubscribtionState(10, 1, true, hx::NoError);
    }
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    package->mSecondList.push_back(data + 1, static_cast<uint32_t>(size - 1));
    package->mSenderId = data[0];

    sl::SerializationContext* context = sl::SerializationContext::GetSerializationContext();
    const size_t servers = context->mRpcServers.size();
    const size_t objects = context->mCurrentObjects.size();
    const size_t senders = context->mSenders.size();
    server.WriteEvent(package);
    return context->mRpcServers.size() == servers && context->mCurrentObjects.size() == objects &&
           context->mSenders.size() == senders;
}

}  // namespace accessor_fuzz
