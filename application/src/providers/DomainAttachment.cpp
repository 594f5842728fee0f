#include "DomainAttachment.h"

#include "FullLog.h"
#include "PeerConnection.h"
#include "mem/BitArray.h"
#include "replication/SinkConnector.h"
#include "replication/SourceConnector.h"

namespace al {

namespace {

struct AttachStackEnds {
    sl::SourceConnector* source = nullptr;
    sl::SinkConnector* sink = nullptr;
};

// The stack's top connectors; null ones when there is no stack.
AttachStackEnds AttachTopEndsOf(PeerConnection& peer)
{
    AttachStackEnds ends;
    if (peer.mStack) {
        ends.source = peer.mStack->GetTopSourceConnector();
        ends.sink = peer.mStack->GetTopSinkConnector();
    }
    return ends;
}

bool IsAttachedOn(const sl::SourceConnector& source, uint16_t port, const sl::SinkConnector& sink)
{
    hx::BitArray mask;
    source.GetSinkIdMask(port, mask);
    return sink.mSinkId >= 0 && sink.mSinkId < mask.width() && mask.Test(sink.mSinkId, 0);
}

}  // namespace

hx::ErrorID AttachDomain(PeerConnection& peer, ServiceNodeInterface::ServiceDirection direction,
                         sl::SerialDomain& domain, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
{
    const bool sends = ServiceNodeInterface::Sends(direction);
    const bool receives = ServiceNodeInterface::Receives(direction);
    if (!sends && !receives) {
        return hx::NoError;
    }
    const uint16_t port = domain.GetPort();
    const AttachStackEnds ends = AttachTopEndsOf(peer);
    if ((sends && !ends.sink) || (receives && !ends.source)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "domain " << domain.GetName() << " on port " << port
                                  << " not attached: the peer connection has no stack end ("
                                  << hx::hx_WrongParameter << ")";
        return hx::hx_WrongParameter;
    }
    if (sends) {
        const hx::ErrorID error = domain.ConnectSink(port, *ends.sink);
        if (error != hx::NoError) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "domain " << domain.GetName() << " on port " << port
                                      << ": sending side not attached (" << error << ")";
            return error;
        }
    }
    if (receives) {
        const hx::ErrorID error =
            thread ? ends.source->ConnectSink(port, domain, thread) : ends.source->ConnectSink(port, domain);
        if (error != hx::NoError) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "domain " << domain.GetName() << " on port " << port
                                      << ": receiving side not attached (" << error << ")";
            if (sends) {
                domain.DisconnectSink(port, *ends.sink);
            }
            return error;
        }
    }
    return hx::NoError;
}

hx::ErrorID DetachDomain(PeerConnection& peer, ServiceNodeInterface::ServiceDirection direction,
                         sl::SerialDomain& domain)
{
    const uint16_t port = domain.GetPort();
    const AttachStackEnds ends = AttachTopEndsOf(peer);
    if (ServiceNodeInterface::Sends(direction)) {
        if (ends.sink && IsAttachedOn(domain, port, *ends.sink)) {
            domain.DisconnectSink(port, *ends.sink);
        } else {
            hx::FullLog(hx::LogWarning) << HX_LOG_POS << "domain " << domain.GetName() << " on port " << port
                                        << ": sending side was not attached";
        }
    }
    if (ServiceNodeInterface::Receives(direction)) {
        if (ends.source && IsAttachedOn(*ends.source, port, domain)) {
            ends.source->DisconnectSink(port, domain);
        } else {
            hx::FullLog(hx::LogWarning) << HX_LOG_POS << "domain " << domain.GetName() << " on port " << port
                                        << ": receiving side was not attached";
        }
    }
    return hx::NoError;
}

}  // namespace al
