#pragma once

// The world of the tunnel transport tests: a hand-ticked layer timer, an
// echo target, the loopback gateway with a certificate of the test CA, and
// the transports' settings pointed at both for the test's length.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "socket/DirectLayerTestSupport.h"
#include "socket/RelayTunnelLayer.h"
#include "socket/SSLTcpIpDirectLayer_w_Select.h"
#include "support/EchoServer.h"
#include "support/SquidProxy.h"
#include "support/TestCertificates.h"
#include "support/TunnelGateway.h"

namespace sl::test {

class TunnelFixture : public DirectLayerFixture {
public:
    void SetUp() override
    {
        DirectLayerFixture::SetUp();
        ASSERT_TRUE(certificates.ok) << "openssl could not make the test certificates";
        gateway = std::make_unique<TunnelGateway>(certificates.serverPem, certificates.serverKey);
        RelayTunnelLayer::SetGatewayPorts(gateway->TlsPort(), gateway->PlainPort());
        SSLTcpIpDirectLayer_w_Select::SetTrustedCertificates(certificates.caPem);
    }
    // After the test's own transports have closed.
    void TearDown() override
    {
        gateway.reset();
        RelayTunnelLayer::SetGatewayPorts(443, 80);
        SSLTcpIpDirectLayer_w_Select::SetTrustedCertificates("");
        DirectLayerFixture::TearDown();
    }

    // The echo as target, through the gateway (named so that its
    // certificate fits) by the access type.
    CONNECTION_SETTINGS Way(NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access, const std::string& gatewayName = "localhost")
    {
        CONNECTION_SETTINGS settings = Target("127.0.0.1", echo.Port());
        settings.network_settings.access = access;
        settings.network_settings.tunnel_gw_address = gatewayName;
        return settings;
    }
    // Through squid, logging on as authType says (0: not at all).
    static void ThroughProxy(CONNECTION_SETTINGS& settings, const SquidProxy& proxy, int32_t authType,
                             const std::string& password = SquidProxy::kPassword)
    {
        settings.network_settings.proxy_addr = "127.0.0.1";
        settings.network_settings.proxy_port = proxy.Port();
        settings.network_settings.auth_type = authType;
        if (authType != 0) {
            settings.network_settings.proxy_login = SquidProxy::kUser;
            settings.network_settings.proxy_passwd = password;
        }
    }

    const TestCertificates& certificates = TestCertificates::Get();
    EchoServer echo;
    std::unique_ptr<TunnelGateway> gateway;
};

}  // namespace sl::test
