#include <gtest/gtest.h>

#include <string>

#include "transport/DetectInternetSettings.h"

namespace detect_text_test {

using sl::DetectInternetSettings;

size_t Header(DetectInternetSettings& detection, const std::string& line)
{
    std::string copy = line;
    return DetectInternetSettings::write_header(copy.data(), 1, copy.size(), &detection);
}

TEST(DetectInternetSettingsTextTest, AddressesLoseSchemeAndPath)
{
    struct Case {
        const char* in;
        const char* proxy;  // removeProtocol
        const char* host;   // extractServerFromURL
    };
    const Case cases[] = {
        {"http://proxy.example", "proxy.example", "proxy.example"},
        {"proxy.example", "proxy.example", "proxy.example"},
        {"https://gw.example/detect.cgi", "detect.cgi", "gw.example"},
        {"gw.example/a/b", "b", "gw.example"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        std::string proxy = c.in;
        DetectInternetSettings::removeProtocol(proxy);
        EXPECT_EQ(proxy, c.proxy) << c.in;
        std::string host = c.in;
        DetectInternetSettings::extractServerFromURL(host);
        EXPECT_EQ(host, c.host) << c.in;
    }
}

TEST(DetectInternetSettingsTextTest, UnknownChallengesAreRecordedEveryTime)
{
    // Known kinds are recorded once per process, so only what holds on any
    // run is asserted about them: a second context never records them again.
    DetectInternetSettings first;
    Header(first, "Proxy-Authenticate: NTLM\r\n");
    Header(first, "Via: 1.1 squid\r\n");
    DetectInternetSettings second;
    EXPECT_EQ(Header(second, "Proxy-Authenticate: NTLM\r\n"), 26u);
    Header(second, "Via: 1.1 squid\r\n");
    EXPECT_EQ(second.GetProxyInfo(), "");

    EXPECT_EQ(Header(second, "Proxy-Authenticate: Mutual realm=\"x\"\r\n"), 38u);
    EXPECT_EQ(second.GetProxyInfo(), "ProxyInfo: Mutual rea , ");
    Header(second, "Proxy-Authenticate: Mutual realm=\"x\"\r\n");
    EXPECT_EQ(second.GetProxyInfo(), "ProxyInfo: Mutual rea , Mutual rea , ");
}

TEST(DetectInternetSettingsTextTest, ShortAndEmptyHeadersAreAcceptedAndIgnored)
{
    DetectInternetSettings detection;
    EXPECT_EQ(Header(detection, "\r\n"), 2u);
    EXPECT_EQ(Header(detection, "x"), 1u);
    EXPECT_EQ(Header(detection, "Proxy-Authenticate:\r\n"), 21u);
    EXPECT_EQ(DetectInternetSettings::write_header(nullptr, 1, 0, &detection), 0u);
    EXPECT_EQ(DetectInternetSettings::write_data(nullptr, 3, 7, nullptr), 21u);
    // A bare challenge of no known scheme has no excerpt to record.
    EXPECT_EQ(detection.GetProxyInfo(), "");
}

}  // namespace detect_text_test
