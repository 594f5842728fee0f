#pragma once

#include <string>

#include "socket/SocketTransport.h"

namespace sl {

// TLS over the direct socket layer to the target itself (target_address,
// target_port, 0 meaning 1911). The server's chain must verify against the
// trusted certificates and name the target; otherwise the connect fails with
// sl_InvalidServerCertificate and one log line.
class SSLTcpIpDirectLayer_w_Select : public SocketTransport {
public:
    SSLTcpIpDirectLayer_w_Select();

    // The PEM file of the certificates servers are verified against, for
    // connections from now on (every TLS transport); empty: the system's.
    static void SetTrustedCertificates(const std::string& pemFile);
};

}  // namespace sl
