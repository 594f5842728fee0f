#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "system/ProxySettings.h"
#include "support/TestDirectory.h"

namespace {

using platform::HttpProxySetting;
using platform::InternetPassword;
using platform::LinuxProxySettings;
using platform::OSStatus;

// A file in dir holding text, with the given mode.
std::string WriteCredentials(const platform::test::TestDirectory& dir, const std::string& name,
                             const std::string& text, mode_t mode)
{
    const std::string path = dir.File(name);
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

LinuxProxySettings::Environment Variables(std::map<std::string, std::string> values)
{
    return [values](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

TEST(ProxyVariable, UrlFormsGiveHostAndPort)
{
    struct Case {
        const char* value;
        std::optional<int32_t> enable;
        std::optional<std::string> host;
        std::optional<int32_t> port;
    };
    const Case cases[] = {
        {"http://proxy.example:3128", 1, "proxy.example", 3128},
        {"HTTP://proxy.example:3128/", 1, "proxy.example", 3128},
        {"proxy.example:8080", 1, "proxy.example", 8080},
        {"http://user:secret@proxy.example:8080/path?q#f", 1, "proxy.example", 8080},
        {"http://10.0.0.1:80", 1, "10.0.0.1", 80},
        {"http://[fd00::1]:3128", 1, "fd00::1", 3128},
        {"http://proxy.example", 1, "proxy.example", std::nullopt},
        {"http://proxy.example:", 1, "proxy.example", std::nullopt},
        // A "://" that does not follow a scheme is no scheme's end.
        {"proxy.example:3128/?from=http://x", 1, "proxy.example", 3128},
        {"user:pass@proxy.example:3128/a://b", 1, "proxy.example", 3128},
        // Anything else is no proxy setting at all.
        {"socks5://proxy.example:1080", std::nullopt, std::nullopt, std::nullopt},
        {"https://proxy.example:443", std::nullopt, std::nullopt, std::nullopt},
        {"http://proxy.example:65536", std::nullopt, std::nullopt, std::nullopt},
        {"http://proxy.example:0", std::nullopt, std::nullopt, std::nullopt},
        {"http://proxy.example:80a", std::nullopt, std::nullopt, std::nullopt},
        {"http://proxy.example:-1", std::nullopt, std::nullopt, std::nullopt},
        {"http://:8080", std::nullopt, std::nullopt, std::nullopt},
        {"http://pro xy:8080", std::nullopt, std::nullopt, std::nullopt},
        {"http://[fd00::1:3128", std::nullopt, std::nullopt, std::nullopt},
        {"http://[fd00::1]x3128", std::nullopt, std::nullopt, std::nullopt},
        {"", 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const HttpProxySetting setting = platform::ParseProxyVariable(c.value);
        EXPECT_EQ(setting.enable, c.enable) << c.value;
        EXPECT_EQ(setting.host, c.host) << c.value;
        EXPECT_EQ(setting.port, c.port) << c.value;
    }
}

TEST(ProxyVariable, LowerCaseNameComesFirstAndUnsetMeansNoProxy)
{
    platform::test::TestDirectory dir;
    struct Case {
        std::map<std::string, std::string> variables;
        std::optional<int32_t> enable;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {{{"http_proxy", "lower:1"}, {"HTTP_PROXY", "upper:2"}}, 1, "lower"},
        {{{"http_proxy", ""}, {"HTTP_PROXY", "upper:2"}}, 1, "upper"},
        {{{"HTTP_PROXY", "upper:2"}}, 1, "upper"},
        {{}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        LinuxProxySettings source(dir.File("none"), Variables(c.variables));
        const HttpProxySetting setting = source.CopyHttpProxy();
        EXPECT_EQ(setting.enable, c.enable);
        EXPECT_EQ(setting.host, c.host);
    }
}

TEST(ProxyCredentials, TextFormFindsTheFirstItemOfHostAndPort)
{
    const std::string text =
        "# proxy credentials\n"
        "\n"
        "proxy.example\t3128\talice\tfirst secret\r\n"
        "proxy.example\t3128\tbob\tsecond\n"
        "proxy.example\t8080\t\tpass\tword\n"
        "other.example\t3128\tcarol\t\n";
    struct Case {
        const char* server;
        uint16_t port;
        OSStatus status;
        std::string password;
        std::optional<std::string> account;
    };
    const Case cases[] = {
        {"proxy.example", 3128, platform::noErr, "first secret", "alice"},
        {"proxy.example", 8080, platform::noErr, "pass\tword", std::nullopt},
        {"other.example", 3128, platform::noErr, "", "carol"},
        {"proxy.example", 80, platform::errSecItemNotFound, "", std::nullopt},
        {"PROXY.example", 3128, platform::errSecItemNotFound, "", std::nullopt},
    };
    for (const Case& c : cases) {
        InternetPassword item;
        EXPECT_EQ(platform::FindInCredentials(text, c.server, c.port, item), c.status) << c.server << c.port;
        EXPECT_EQ(item.password, c.password) << c.server << c.port;
        EXPECT_EQ(item.account, c.account) << c.server << c.port;
    }
}

TEST(ProxyCredentials, DamagedTextIsRefusedWhole)
{
    const char* damaged[] = {
        "proxy.example\t3128\talice\n",
        "proxy.example 3128 alice secret\n",
        "proxy.example\t99999\talice\tsecret\n",
        "proxy.example\tport\talice\tsecret\n",
        "\t3128\talice\tsecret\n",
        " proxy.example\t3128\talice\tsecret\n",
    };
    for (const char* line : damaged) {
        // The good item comes first: a damaged line later still refuses it.
        const std::string text = std::string("proxy.example\t3128\talice\tsecret\n") + line;
        InternetPassword item;
        EXPECT_EQ(platform::FindInCredentials(text, "proxy.example", 3128, item), platform::errSecDecode) << line;
        EXPECT_TRUE(item.password.empty()) << line;
    }
    InternetPassword item;
    const std::string withNul("proxy.example\t3128\talice\tsec\0ret\n", 33);
    EXPECT_EQ(platform::FindInCredentials(withNul, "proxy.example", 3128, item), platform::errSecDecode);
}

TEST(ProxyCredentials, FileIsReadOnlyWhenPrivateToTheUser)
{
    platform::test::TestDirectory dir;
    const std::string text = "proxy.example\t3128\talice\tsecret\n";
    const std::string good = WriteCredentials(dir, "good", text, 0600);
    ::symlink(good.c_str(), dir.File("link").c_str());
    ::mkfifo(dir.File("fifo").c_str(), 0600);
    std::filesystem::create_directory(dir.File("directory"));
    ::chmod(dir.File("directory").c_str(), 0700);
    struct Case {
        std::string path;
        OSStatus status;
    };
    const Case cases[] = {
        {good, platform::noErr},
        {WriteCredentials(dir, "readonly", text, 0400), platform::noErr},
        {WriteCredentials(dir, "group", text, 0640), platform::errSecInvalidKeychain},
        {WriteCredentials(dir, "other", text, 0604), platform::errSecInvalidKeychain},
        {WriteCredentials(dir, "groupwrite", text, 0620), platform::errSecInvalidKeychain},
        {dir.File("link"), platform::errSecInvalidKeychain},
        {dir.File("fifo"), platform::errSecInvalidKeychain},
        {dir.File("directory"), platform::errSecInvalidKeychain},
        {WriteCredentials(dir, "large", std::string(LinuxProxySettings::kMaxCredentialsFileSize + 1, '#'), 0600),
         platform::errSecInvalidKeychain},
        {dir.File("missing"), platform::errSecItemNotFound},
        {dir.File("missing/below"), platform::errSecItemNotFound},
    };
    for (const Case& c : cases) {
        LinuxProxySettings source(c.path, Variables({}));
        InternetPassword item;
        EXPECT_EQ(source.FindInternetPassword("proxy.example", 3128, item), c.status) << c.path;
        EXPECT_EQ(item.password, c.status == platform::noErr ? "secret" : "") << c.path;
    }
}

TEST(ProxyCredentials, FileOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    platform::test::TestDirectory dir;
    const std::string path = WriteCredentials(dir, "foreign", "proxy.example\t3128\talice\tsecret\n", 0600);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    LinuxProxySettings source(path, Variables({}));
    InternetPassword item;
    EXPECT_EQ(source.FindInternetPassword("proxy.example", 3128, item), platform::errSecInvalidKeychain);
}

TEST(ProxySettingsSource, TestSourceReplacesTheLinuxOneUntilRestored)
{
    auto memory = std::make_shared<platform::MemoryProxySettings>();
    memory->SetHttpProxy({1, "proxy.example", 3128});
    memory->SetInternetPassword("proxy.example", 3128, {"secret", "alice"});
    const std::shared_ptr<platform::ProxySettings> previous = platform::SetProxySettings(memory);
    EXPECT_EQ(platform::CurrentProxySettings(), memory);
    InternetPassword item;
    EXPECT_EQ(platform::CurrentProxySettings()->FindInternetPassword("proxy.example", 3128, item), platform::noErr);
    EXPECT_EQ(item.account, "alice");
    memory->SetLookupStatus(platform::errSecInvalidKeychain);
    EXPECT_EQ(memory->FindInternetPassword("proxy.example", 3128, item), platform::errSecInvalidKeychain);
    EXPECT_EQ(memory->Lookups().size(), 2u);

    platform::SetProxySettings(previous);
    EXPECT_NE(platform::CurrentProxySettings(), memory);
    EXPECT_NE(dynamic_cast<LinuxProxySettings*>(platform::CurrentProxySettings().get()), nullptr);
}

}  // namespace
