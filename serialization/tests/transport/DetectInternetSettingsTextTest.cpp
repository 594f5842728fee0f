#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "transport/DetectInternetSettings.h"

namespace detect_text_test {

using sl::DetectInternetSettings;

TEST(DetectInternetSettingsTextTest, SessionIdNamesItsServer)
{
    struct Case {
        const char* sessionId;
        hx::ErrorID result;
        int32_t serverId;
    };
    const Case cases[] = {
        {"12345678", hx::NoError, 1111}, {"90817263", hx::NoError, 1357}, {"02020200", hx::NoError, 2220},
        {"55555555", hx::NoError, 0},    {"1234567", hx::sl_WrongID, -1}, {"123456789", hx::sl_WrongID, -1},
        {"A0000000", hx::NoError, -7000},
    };
    for (const Case& c : cases) {
        int32_t id = -1;
        EXPECT_EQ(DetectInternetSettings::ServerIdFromSessionId(c.sessionId, id), c.result) << c.sessionId;
        EXPECT_EQ(id, c.serverId) << c.sessionId;
    }
}

TEST(DetectInternetSettingsTextTest, FailOverChainIsTakenOnceInOrder)
{
    sl::ServerListMap list;
    auto add = [&](int32_t id, int32_t next) {
        sl::ServerListEntry entry;
        entry.serveraddress = "s" + std::to_string(id);
        entry.nextserverid = next;
        list[id] = entry;
    };
    add(1, 2);
    add(2, 3);
    add(3, 1);  // a ring
    add(7, 8);  // 8 is not in the list
    add(9, 0);
    EXPECT_EQ(DetectInternetSettings::UsableServers(list, 2), (std::vector<int32_t>{2, 3, 1}));
    EXPECT_EQ(DetectInternetSettings::UsableServers(list, 7), std::vector<int32_t>{7});
    EXPECT_EQ(DetectInternetSettings::UsableServers(list, 9), std::vector<int32_t>{9});
    EXPECT_TRUE(DetectInternetSettings::UsableServers(list, 4).empty());

    sl::ServerListEntry found;
    EXPECT_EQ(DetectInternetSettings::getServerEntryById(found, &list, 3), hx::NoError);
    EXPECT_EQ(found.serveraddress, "s3");
    EXPECT_EQ(DetectInternetSettings::getServerEntryById(found, &list, 4), hx::sl_ServerNotFound);
    EXPECT_EQ(DetectInternetSettings::getServerEntryById(found, nullptr, 3), hx::sl_ServerNotFound);
    EXPECT_EQ(found.serveraddress, "s3");
}

size_t Header(DetectInternetSettings& detection, const std::string& line)
{
    std::string copy = line;
    return DetectInternetSettings::write_header(copy.data(), 1, copy.size(), &detection);
}

TEST(DetectInternetSettingsTextTest, AddressesLoseSchemeAndPath)
{
    struct Case {
        std::string in;
        std::string proxy;  // removeProtocol
        std::string host;   // extractServerFromURL
    };
    // A literal cut short by a zero byte is no IPv6 address.
    const std::string cutLiteral("::\0junk", 7);
    const Case cases[] = {
        {"http://proxy.example", "proxy.example", "proxy.example"},
        {"proxy.example", "proxy.example", "proxy.example"},
        {"https://gw.example/detect.cgi", "detect.cgi", "gw.example"},
        {"gw.example/a/b", "b", "gw.example"},
        {"fd00::1", "[fd00::1]", "fd00::1"},
        {"http://[fd00::1]", "[fd00::1]", "[fd00::1]"},
        {"", "", ""},
        {cutLiteral, cutLiteral.substr(2), cutLiteral},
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

TEST(DetectInternetSettingsTextTest, ProxyAddressLosesItsLogin)
{
    const std::pair<std::string, std::string> cases[] = {
        {"http://alice:s3cret@proxy.example", "proxy.example"},
        {"alice:s3cret@proxy.example", "proxy.example"},
        {"http://alice:s3:c@ret@proxy.example", "proxy.example"},
        {"alice@proxy.example", "proxy.example"},
        {"http://alice:s3cret@[fd00::1]", "[fd00::1]"},
        {"alice:s3cret@fd00::1", "[fd00::1]"},
    };
    for (const auto& [in, proxy] : cases) {
        std::string address = in;
        DetectInternetSettings::removeProtocol(address);
        EXPECT_EQ(address, proxy) << in;
    }
}

// The server of a web address is its host alone: a login there would reach
// the resolver, the probes and the stored settings.
TEST(DetectInternetSettingsTextTest, WebAddressLosesItsLogin)
{
    const std::pair<std::string, std::string> cases[] = {
        {"http://alice:s3cret@gw.example/detect.cgi", "gw.example"},
        {"alice:s3cret@gw.example", "gw.example"},
        {"https://alice:s3:c@ret@gw.example:8080/a/b", "gw.example:8080"},
        {"http://alice@[fd00::1]/", "[fd00::1]"},
        {"http://gw.example/a@b", "gw.example"},  // an '@' in the path is no login
    };
    for (const auto& [in, host] : cases) {
        std::string address = in;
        DetectInternetSettings::extractServerFromURL(address);
        EXPECT_EQ(address, host) << in;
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

// libcurl hands over header lines ending in a bare line feed as well.
TEST(DetectInternetSettingsTextTest, HeaderLinesKeepTheirLastCharacterWhateverTheirEnd)
{
    for (const char* end : {"\r\n", "\n", ""}) {
        DetectInternetSettings detection;
        const std::string line = std::string("Proxy-Authenticate: Mutual") + end;
        EXPECT_EQ(Header(detection, line), line.size());
        EXPECT_EQ(detection.GetProxyInfo(), "ProxyInfo: Mutual , ") << testing::PrintToString(end);
    }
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
