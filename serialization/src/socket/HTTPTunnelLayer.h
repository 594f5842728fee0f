#pragma once

#include "socket/SocketTransport.h"

namespace sl {

// The HTTP tunnel through the proxy (PROXY_HTTP_POST): "connect.cgi" on the
// tunnel gateway's plain port opens a tunnel to the target, "transfer.cgi"
// requests carry the stack's bytes up and bring the target's down, polled
// while the connection lives, and "close.cgi" ends it (docs/transports.md).
// The proxy's log-on (Basic, Digest or NTLM) is libcurl's. A pump thread
// per connection speaks HTTP; the layer reaches it through a socket pair,
// so reading, writing and closing work as on a socket.
class HTTPTunnelLayer : public SocketTransport {
public:
    HTTPTunnelLayer();
};

}  // namespace sl
