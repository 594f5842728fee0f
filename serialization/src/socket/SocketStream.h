#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "transport/ConnectionSettings.h"

namespace sl {

// What a tunnel transport adds to the direct socket layer's byte stream: how
// the connection is opened (another endpoint, a socket made by someone else,
// a handshake once connected) and how bytes cross the socket (for example
// through TLS). Without a stream the layer speaks plain TCP to the target.
//
// Threads: Prepare on the connecting caller's thread; Dial and Handshake on
// the layer's connecting worker, blocking; Abort under the layer's control
// lock from any thread, to end what Dial or Handshake waits in; Send under
// the write lock and Receive and Buffered under the read lock, which may run
// at the same time on two threads; Reset under all three locks once the
// socket has been closed.
class SocketStream {
public:
    virtual ~SocketStream() = default;

    // Takes what the stream needs from the settings and names the endpoint
    // the layer dials; 0, or an error (logged) and nothing is started.
    virtual hx::ErrorID Prepare(const CONNECTION_SETTINGS& settings, std::string& address, int32_t& port) = 0;
    // True when Dial makes the connected socket instead of the layer.
    virtual bool DialsItself() const { return false; }
    // A connected socket, owned by the layer from now on, or -1 with error
    // set (logged here).
    virtual int Dial(hx::ErrorID& error)
    {
        error = hx::sl_ConnectionRefused;
        return -1;
    }
    // On the connected, non-blocking socket before the layer reports the
    // connection: 0, or the error (logged here) the connection closes with.
    virtual hx::ErrorID Handshake(int) { return hx::NoError; }
    virtual void Abort() {}
    // As sendmsg and readv on a non-blocking socket: bytes moved, 0 at the
    // end of the stream (Receive), or -1 with errno (EAGAIN: try again later).
    virtual ssize_t Send(int socket, const iovec* segments, int count)
    {
        msghdr message{};
        message.msg_iov = const_cast<iovec*>(segments);
        message.msg_iovlen = static_cast<size_t>(count);
        return ::sendmsg(socket, &message, MSG_NOSIGNAL);
    }
    virtual ssize_t Receive(int socket, iovec* segments, int count) { return ::readv(socket, segments, count); }
    // Bytes the stream holds already decoded that no poll of the socket
    // announces.
    virtual uint32_t Buffered() const { return 0; }
    virtual void Reset() {}
};

}  // namespace sl
