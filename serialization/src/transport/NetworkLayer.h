#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "replication/SerialScatterGather.h"
#include "socket/NetworkLayerInterface.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl {

class DetectionHelper;

// The bottom layer of the tunnel stacks. It owns no socket: on Connect it
// makes sure it has working network settings (detecting them first through
// the connection settings manager when they are not verified), creates the
// transport their access type names and from then on forwards reads, writes
// and closing to it; the transport reports straight to the layer above
// through the handlers this layer hands on.
//
// Threads and locks: Connect and Close from the layers above; the detection
// result, and with it doConnect, on the manager's request thread; Read,
// Write and the byte counts from the send and receive paths, unlocked. The
// stack's three locks (mControlLockRef read, mDataLockRef write,
// mStateLockRef control) are taken together in that order; mUp and the
// transports change under all three, a close waiting for a transport
// (mPendingClose) under the control lock.
class NetworkLayer : public TransportStackPolicy<TransportStackPolicyTerminator, false, false> {
public:
    using Package = LayerCallBacks::Package;

    NetworkLayer();
    // Stops the detection (its result reaches no one) and ends the
    // transports this layer made.
    ~NetworkLayer();
    NetworkLayer(const NetworkLayer&) = delete;
    NetworkLayer& operator=(const NetworkLayer&) = delete;

    // Keeps the first six handlers and hands them to the transport there is;
    // the two property handlers are not used.
    void ConnectCallBacks(const LayerCallBacks& callbacks);
    // 0 when connecting is under way (the outcome comes by the connected
    // handler), sl_UnknownNetworkProperties for verified settings whose
    // access type has no transport.
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings);
    // The transport choice: creates the transport for the settings' access
    // type and connects it; sl_UnknownNetworkProperties when there is none.
    hx::ErrorID doConnect(CONNECTION_SETTINGS& settings);
    // Tunnel stacks listen above this layer: succeeds without effect, and
    // no listen report follows from here.
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode);
    // Nor does it hand out accepted connections: the layers above adopt
    // one as connecting, and the handle is not used.
    hx::ErrorID Accept(const CONNECTION_SETTINGS&, AcceptHandle) { return hx::NoError; }
    // Closes the transport; during the detection the connect fails with the
    // reason instead and the detection's result is dropped.
    void Close(hx::ErrorID reason);
    // sl_ConnectionClosed before a transport exists.
    hx::ErrorID Read(uint32_t count, SerialScatterGather& package, bool* done)
    {
        NetworkLayerInterface* transport = mTransport.load(std::memory_order_acquire);
        return transport ? transport->Read(count, package, done) : hx::sl_ConnectionClosed;
    }
    hx::ErrorID Write(Package& package)
    {
        NetworkLayerInterface* transport = mTransport.load(std::memory_order_acquire);
        return transport ? transport->Write(package) : hx::sl_ConnectionClosed;
    }
    uint32_t GetScheduledBytes() const
    {
        NetworkLayerInterface* transport = mTransport.load(std::memory_order_acquire);
        return transport ? transport->GetScheduledBytes() : 0;
    }
    uint32_t getReadyReadBytes() const
    {
        NetworkLayerInterface* transport = mTransport.load(std::memory_order_acquire);
        return transport ? transport->getReadyReadBytes() : 0;
    }
    // The tunnel stacks announce their bottom layer as the direct socket
    // layer, with their own version.
    void Enumerate(ClassVersionList& own, ClassVersionList& peer);
    hx::ErrorID LayerInit() { return hx::NoError; }
    hx::ErrorID LayerExit() { return hx::NoError; }

    // The transport of the last connect, or null.
    NetworkLayerInterface* GetTransport() const { return mTransport.load(std::memory_order_acquire); }
    // The transports this layer holds: the last connect's and the one
    // before it.
    size_t HeldTransports() const
    {
        AllLocks locks(*this);
        return mTransports.size();
    }
    // Transports that connects retired and that wait to be destroyed.
    size_t EndedTransports() const
    {
        AllLocks locks(*this);
        return mEnded.size();
    }
    // Destroys the retired transports. Only without any of the stack's
    // locks held: a transport's end waits for its workers and leaves its
    // socket poller, which take the poller's lock before the stack's.
    void FreeEndedTransports();

    friend std::ostream& operator<<(std::ostream& os, const NetworkLayer& layer);

private:
    friend class DetectionHelper;
    // The connected handler, with all three locks taken.
    void NotifyConnect(hx::ErrorID error);
    // Under all three locks: the transport of the last connect is no longer
    // used. It lives on until the next connect, as its workers may; those
    // retired before it go to mEnded, to be destroyed without the locks.
    void RetireTransport();
    // Whether this thread holds one of the stack's locks.
    bool LockHeldHere() const;

    class AllLocks {
    public:
        explicit AllLocks(const NetworkLayer& layer)
            : mRead(layer.mControlLockRef), mWrite(layer.mDataLockRef), mControl(layer.mStateLockRef)
        {
        }

    private:
        hx::threading::BasicLock<> mRead;
        hx::threading::BasicLock<> mWrite;
        hx::threading::BasicLock<> mControl;
    };

    std::atomic<NetworkLayerInterface*> mTransport{nullptr};
    std::vector<std::unique_ptr<NetworkLayerInterface>> mTransports;  // all three locks: the last two made
    std::vector<std::unique_ptr<NetworkLayerInterface>> mEnded;       // all three locks: retired, not destroyed
    LayerCallBacks mUp;                                                // all three locks
    hx::ErrorID mPendingClose = hx::NoError;                           // control lock
    std::unique_ptr<DetectionHelper> mDetectionHelper;
};

}  // namespace sl
