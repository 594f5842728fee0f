#include "transport/OsSpecificDetectInternetSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "LogCapture.h"
#include "system/ProxySettings.h"

namespace {

using sl::OsSpecificDetectInternetSettings;

// Installs an in-memory proxy setting and keychain for one test.
class SystemProxyTest : public ::testing::Test {
protected:
    void SetUp() override { mPrevious = platform::SetProxySettings(mSystem); }
    void TearDown() override { platform::SetProxySettings(mPrevious); }

    struct Answer {
        bool result = false;
        std::string host = "host before";
        int32_t port = -7;
        std::string login = "login before";
        std::string password = "password before";
    };
    static Answer Ask()
    {
        Answer a;
        a.result = OsSpecificDetectInternetSettings::detectProxyFromOsSettings(a.host, a.port, a.login, a.password);
        return a;
    }

    std::shared_ptr<platform::MemoryProxySettings> mSystem = std::make_shared<platform::MemoryProxySettings>();
    std::shared_ptr<platform::ProxySettings> mPrevious;
};

TEST_F(SystemProxyTest, ProxySettingAndKeychainCases)
{
    struct Case {
        const char* name;
        platform::HttpProxySetting setting;
        std::optional<platform::InternetPassword> item;
        bool result;
        std::string host;
        int32_t port;
        std::string login;
        std::string password;
        const char* logLine;  // null: nothing is logged
    };
    const Case cases[] = {
        {"proxy off", {0, "proxy.example", 3128}, std::nullopt, false, "host before", -7, "login before",
         "password before", nullptr},
        {"proxy off below zero", {-1, "proxy.example", 3128}, std::nullopt, false, "host before", -7,
         "login before", "password before", nullptr},
        {"no enable key", {std::nullopt, "proxy.example", 3128}, std::nullopt, false, "host before", -7,
         "login before", "password before", "Fetching Proxy Information failed"},
        {"no keychain item", {1, "proxy.example", 3128}, std::nullopt, true, "proxy.example", 3128, "login before",
         "password before", "Could not fetch Proxy Username / Password"},
        {"item without account", {1, "proxy.example", 3128}, platform::InternetPassword{"s3cret", std::nullopt},
         true, "proxy.example", 3128, "login before", "s3cret", nullptr},
        {"item with empty account", {1, "proxy.example", 3128}, platform::InternetPassword{"s3cret", ""}, true,
         "proxy.example", 3128, "login before", "s3cret", nullptr},
        {"item with account", {1, "proxy.example", 3128}, platform::InternetPassword{"s3cret", "alice"}, true,
         "proxy.example", 3128, "alice", "s3cret", nullptr},
        {"host without port", {1, "proxy.example", std::nullopt}, std::nullopt, false, "proxy.example", -7,
         "login before", "password before", nullptr},
        {"port without host", {1, std::nullopt, 3128}, std::nullopt, false, "host before", -7, "login before",
         "password before", nullptr},
        // Held to 16 bits, these would fetch the credentials of another port.
        {"port above the range", {1, "proxy.example", 65536 + 3128}, platform::InternetPassword{"s3cret", "alice"},
         false, "proxy.example", -7, "login before", "password before", "proxy port 68664 out of range"},
        {"port zero", {1, "proxy.example", 0}, std::nullopt, false, "proxy.example", -7, "login before",
         "password before", "proxy port 0 out of range"},
        {"port below zero", {1, "proxy.example", -1}, std::nullopt, false, "proxy.example", -7, "login before",
         "password before", "proxy port -1 out of range"},
    };
    for (const Case& c : cases) {
        mSystem = std::make_shared<platform::MemoryProxySettings>();
        platform::SetProxySettings(mSystem);
        mSystem->SetHttpProxy(c.setting);
        if (c.item) {
            mSystem->SetInternetPassword("proxy.example", 3128, *c.item);
        }
        hx::test::LogCapture log;
        const Answer a = Ask();
        EXPECT_EQ(a.result, c.result) << c.name;
        EXPECT_EQ(a.host, c.host) << c.name;
        EXPECT_EQ(a.port, c.port) << c.name;
        EXPECT_EQ(a.login, c.login) << c.name;
        EXPECT_EQ(a.password, c.password) << c.name;
        ASSERT_EQ(log.count(), c.logLine ? 1 : 0) << c.name;
        if (c.logLine) {
            EXPECT_NE(log.last().find(c.logLine), std::string::npos) << c.name << ": " << log.last();
        }
        // The keychain is asked only for an enabled proxy with host and port.
        EXPECT_EQ(mSystem->Lookups().size(), c.result ? 1u : 0u) << c.name;
    }
}

TEST_F(SystemProxyTest, KeychainIsAskedForTheProxysHostAndPort)
{
    mSystem->SetHttpProxy({1, "10.1.2.3", 8080});
    Ask();
    ASSERT_EQ(mSystem->Lookups().size(), 1u);
    EXPECT_EQ(mSystem->Lookups()[0], std::make_pair(std::string("10.1.2.3"), uint16_t{8080}));
}

TEST_F(SystemProxyTest, UnusableCredentialStoreIsNamedInOneLine)
{
    mSystem->SetHttpProxy({1, "proxy.example", 3128});
    mSystem->SetInternetPassword("proxy.example", 3128, {"s3cret", "alice"});
    const struct {
        platform::OSStatus status;
        const char* reason;
    } cases[] = {
        {platform::errSecInvalidKeychain, "not a private regular file"},
        {platform::errSecDecode, "damaged"},
        {-25308, "(status -25308)"},
    };
    for (const auto& c : cases) {
        mSystem->SetLookupStatus(c.status);
        hx::test::LogCapture log;
        const Answer a = Ask();
        EXPECT_TRUE(a.result);
        EXPECT_EQ(a.password, "password before");
        ASSERT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find("Could not fetch Proxy Username / Password"), std::string::npos);
        EXPECT_NE(log.last().find(c.reason), std::string::npos) << log.last();
    }
}

TEST_F(SystemProxyTest, LinuxEnvironmentAndCredentialsFileServeTheQuery)
{
    const std::string text = "# mine\nproxy.example\t3128\talice\tsecret with blanks\n";
    const hx::test::TempFile credentials(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(credentials.ok());
    const std::string& file = credentials.path();
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const std::map<std::string, std::string> environment = {
        {"http_proxy", "http://ignored-user:ignored-password@proxy.example:3128/"}};
    platform::SetProxySettings(std::make_shared<platform::LinuxProxySettings>(
        file, [environment](const char* name) -> std::optional<std::string> {
            const auto it = environment.find(name);
            return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
        }));
    hx::test::LogCapture log;
    Answer a = Ask();
    EXPECT_TRUE(a.result);
    EXPECT_EQ(a.host, "proxy.example");
    EXPECT_EQ(a.port, 3128);
    EXPECT_EQ(a.login, "alice");
    EXPECT_EQ(a.password, "secret with blanks");
    EXPECT_EQ(log.count(), 0);

    // A store others may read is refused, and the refusal shows no secret.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    a = Ask();
    EXPECT_TRUE(a.result);
    EXPECT_EQ(a.password, "password before");
    ASSERT_EQ(log.count(), 1);
    EXPECT_EQ(log.last().find("secret"), std::string::npos);
}

TEST(OsSpecificDetectInternetSettings, FixedAnswersOfThisPlatform)
{
    for (int i = 0; i < 2; ++i) {
        uint32_t flags = 0;
        EXPECT_TRUE(OsSpecificDetectInternetSettings::GetInternetConnectionState(flags));
        EXPECT_EQ(flags, 0x42u);
    }
    EXPECT_FALSE(OsSpecificDetectInternetSettings::DialUpInternet());
    std::string host = "h";
    std::string port = "p";
    EXPECT_FALSE(OsSpecificDetectInternetSettings::findProxyByPac("http://x/", host, port));
    EXPECT_EQ(host + port, "hp");
    std::string user = "u";
    std::string domain = "d";
    EXPECT_FALSE(OsSpecificDetectInternetSettings::GetCurrentUserAndDomain(user, domain));
    EXPECT_EQ(user + domain, "ud");
}

}  // namespace
