#include "socket/SocketTransport.h"

namespace sl {

SocketTransport::SocketTransport(std::unique_ptr<SocketStream> stream)
{
    mLayer.SetStream(std::move(stream));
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
    ShareLocks();
    return mLayer.Listen(settings, mode);
}

hx::ErrorID SocketTransport::Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle)
{
    ShareLocks();
    return mLayer.Accept(settings, handle);
}

void SocketTransport::ConnectCallBacks(const LayerCallBacks& callbacks)
{
    ShareLocks();
    mLayer.ConnectCallBacks(callbacks);
}

}  // namespace sl
