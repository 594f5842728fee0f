#include "socket/SocketTransport.h"

#include "FullLog.h"

namespace sl {

SocketTransport::SocketTransport(std::unique_ptr<SocketStream> stream) : mPlain(!stream)
{
    mLayer.SetStream(std::move(stream));
}

bool SocketTransport::TakesConnections() const
{
    if (!mPlain) {
        hx::FullLog(hx::LogError) << hx::LogPosition("serialization/src/SocketTransport", __LINE__, this)
                                  << "a tunnel transport neither listens nor takes connections over";
    }
    return mPlain;
}

void SocketTransport::ShareLocks()
{
    mLayer.AssignLockRefs(mControlLockRef, mDataLockRef, mStateLockRef);
}

hx::ErrorID SocketTransport::Connect(const CONNECTION_SETTINGS& settings)
{
    ShareLocks();
    return mLayer.Connect(settings);
}

hx::ErrorID SocketTransport::Listen(const CONNECTION_SETTINGS& settings, int mode)
{
    if (!TakesConnections()) {
        return hx::sl_WrongState;
    }
    ShareLocks();
    return mLayer.Listen(settings, mode);
}

hx::ErrorID SocketTransport::Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle)
{
    if (!TakesConnections()) {
        return hx::sl_WrongState;
    }
    ShareLocks();
    return mLayer.Accept(settings, handle);
}

void SocketTransport::ConnectCallBacks(const LayerCallBacks& callbacks)
{
    ShareLocks();
    mLayer.ConnectCallBacks(callbacks);
}

}  // namespace sl
