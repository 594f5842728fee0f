#pragma once

#include <memory>

#include "socket/NetworkLayerInterface.h"
#include "socket/SocketStream.h"
#include "socket/TcpIpDirectLayer_w_Select.h"

namespace sl {

// A transport of the tunnel stacks over the direct socket layer, whose byte
// stream a SocketStream may carry through TLS, a relay gateway or an HTTP
// tunnel. The direct layer inside works with this transport's locks and
// reports straight to the handlers given to ConnectCallBacks; its state is
// the transport's (State()). Threads and locks as the direct layer's.
class SocketTransport : public NetworkLayerInterface {
public:
    explicit SocketTransport(std::unique_ptr<SocketStream> stream = nullptr);

    void Close(hx::ErrorID reason) override { mLayer.Close(reason); }
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) override;
    // Plain TCP only: a transport with a stream answers sl_WrongState.
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode) override;
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle) override;
    void ConnectCallBacks(const LayerCallBacks& callbacks) override;
    hx::ErrorID Write(Package& package) override { return mLayer.Write(package); }
    hx::ErrorID Read(uint32_t count, SerialScatterGather& package, bool* done) override
    {
        return mLayer.Read(count, package, done);
    }
    uint32_t GetScheduledBytes() const override { return mLayer.GetScheduledBytes(); }
    uint32_t getReadyReadBytes() const override { return mLayer.getReadyReadBytes(); }
    int GetHostSocket() const override { return mLayer.GetHostSocket(); }
    int GetPeerSocket() const override { return mLayer.GetPeerSocket(); }
    // The socket belongs to the layer inside: nothing is taken over.
    void SetPeerSocket(int) override {}
    bool HasPendingRead() const override { return mLayer.HasPendingRead(); }
    bool HasPendingWrite() const override { return mLayer.HasPendingWrite(); }
    uint32_t OnSend() override { return mLayer.OnSend(); }
    uint32_t OnReceive() override { return mLayer.OnReceive(); }
    void NoteReadEnd() override { mLayer.NoteReadEnd(); }
    void OnStackAdded(hx::ErrorID) override {}
    void OnStackRemoved(hx::ErrorID error) override { mLayer.OnStackRemoved(error); }

    State GetState() const { return mLayer.mState.load(); }

private:
    // The locks the stack handed this transport, for the layer inside.
    void ShareLocks();
    // True for plain TCP; otherwise logged.
    bool TakesConnections() const;

    const bool mPlain;
    TcpIpDirectLayer_w_Select mLayer;
};

// The plain TCP transport of the tunnel stacks.
class TcpIpDirectLayer_ot : public SocketTransport {
public:
    TcpIpDirectLayer_ot() = default;
};

}  // namespace sl
