#pragma once

#include <cstdint>

#include "ErrorID.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "stack/AcceptHandle.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl {

// The byte-stream transports below the network layer of the tunnel stacks,
// reached through this interface so that the network layer can choose one
// at run time. A transport reports through the handlers given to
// ConnectCallBacks; Connect, Listen and Accept return 0 when the operation
// is under way. Write and Read answer sl_ConnectionClosed while not
// CONNECTED. The socket event multiplexer of these transports watches them
// through GetPeerSocket, HasPendingRead and HasPendingWrite and calls
// OnReceive, OnSend (each returning the bytes moved) and OnStackRemoved on
// the layer-timer thread.
class NetworkLayerInterface : public TransportStackPolicy<TransportStackPolicyTerminator, false, false> {
public:
    using Package = LayerCallBacks::Package;

    virtual ~NetworkLayerInterface() = default;

    virtual void Close(hx::ErrorID reason) = 0;
    virtual hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) = 0;
    virtual hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode) = 0;
    virtual hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle) = 0;
    virtual void ConnectCallBacks(const LayerCallBacks& callbacks) = 0;
    virtual hx::ErrorID Write(Package& package) = 0;
    // Asks for exactly count bytes: moved into package at once (done set)
    // when they are there, else delivered later by the read-finished handler.
    virtual hx::ErrorID Read(uint32_t count, SerialScatterGather& package, bool* done) = 0;
    virtual uint32_t GetScheduledBytes() const = 0;
    virtual uint32_t getReadyReadBytes() const = 0;
    virtual int GetHostSocket() const = 0;
    virtual int GetPeerSocket() const = 0;
    virtual void SetPeerSocket(int socket) = 0;
    virtual bool HasPendingRead() const = 0;
    virtual bool HasPendingWrite() const = 0;
    virtual uint32_t OnSend() = 0;
    virtual uint32_t OnReceive() = 0;
    virtual void NoteReadEnd() = 0;
    virtual void OnStackAdded(hx::ErrorID error) = 0;
    virtual void OnStackRemoved(hx::ErrorID error) = 0;
};

}  // namespace sl
