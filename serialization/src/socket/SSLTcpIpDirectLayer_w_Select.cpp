#include "socket/SSLTcpIpDirectLayer_w_Select.h"

#include "socket/TunnelStream.h"

namespace sl {

SSLTcpIpDirectLayer_w_Select::SSLTcpIpDirectLayer_w_Select()
    : SocketTransport(std::make_unique<TunnelStream>(TunnelStream::TLS_TO_TARGET))
{
}

void SSLTcpIpDirectLayer_w_Select::SetTrustedCertificates(const std::string& pemFile)
{
    TlsSession::SetTrustedCertificates(pemFile);
}

}  // namespace sl
