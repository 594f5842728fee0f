#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MacTypes.h"

namespace platform {

// The system's HTTP proxy setting as the configuration store answers it:
// each value is missing when the store holds no such key, or holds one that
// does not read as what it should be (a 32-bit number, a string).
struct HttpProxySetting {
    std::optional<int32_t> enable;  // greater than 0: the proxy is in use
    std::optional<std::string> host;
    std::optional<int32_t> port;
};

// A stored internet password and the account of its item; the account is
// missing when the item has none.
struct InternetPassword {
    std::string password;
    std::optional<std::string> account;
};

// Keychain answers.
constexpr OSStatus errSecItemNotFound = -25300;
// The store of the credentials cannot be used: not a private regular file.
constexpr OSStatus errSecInvalidKeychain = -25295;
// The store of the credentials is damaged.
constexpr OSStatus errSecDecode = -26275;

// Where the system keeps its proxy setting and the proxy credentials: the
// configuration store's proxy keys and the keychain's internet passwords.
// Any thread.
class ProxySettings {
public:
    virtual ~ProxySettings() = default;

    virtual HttpProxySetting CopyHttpProxy() = 0;
    // The password stored for a server and port, any protocol and any
    // authentication; errSecItemNotFound when none is.
    virtual OSStatus FindInternetPassword(const std::string& server, uint16_t port, InternetPassword& item) = 0;
};

// Kept in memory; for tests, which set it and read what was asked of it.
// mLock guards every field.
class MemoryProxySettings : public ProxySettings {
public:
    HttpProxySetting CopyHttpProxy() override;
    OSStatus FindInternetPassword(const std::string& server, uint16_t port, InternetPassword& item) override;

    // Test hooks.
    void SetHttpProxy(HttpProxySetting setting);
    void SetInternetPassword(const std::string& server, uint16_t port, InternetPassword item);
    // Every later lookup answers status (noErr restores the stored items).
    void SetLookupStatus(OSStatus status);
    // The servers and ports looked up, in order.
    std::vector<std::pair<std::string, uint16_t>> Lookups();

private:
    std::mutex mLock;
    HttpProxySetting mSetting;
    std::map<std::pair<std::string, uint16_t>, InternetPassword> mItems;
    OSStatus mLookupStatus = noErr;
    std::vector<std::pair<std::string, uint16_t>> mLookups;
};

// Linux: the proxy of the environment variable http_proxy (or HTTP_PROXY),
// "[scheme://][user[:password]@]host[:port][/...]"; credentials in the URL
// are not taken. The credentials live in a file that must be a regular file
// of the user's own, readable by nobody else, and is opened without
// following a link: one line per item,
//   host TAB port TAB account TAB password
// where an empty account means none; blank lines and lines that start with
// "#" are skipped. The first line for a host and port wins.
class LinuxProxySettings : public ProxySettings {
public:
    // The value of an environment variable; missing when it is not set.
    using Environment = std::function<std::optional<std::string>(const char* name)>;

    // The process's environment (ignored when the process runs with raised
    // privileges) and DefaultCredentialsFile().
    LinuxProxySettings();
    LinuxProxySettings(std::string credentialsFile, Environment environment);

    // "hx-proxy-credentials" in the user's configuration directory
    // (FilePreferences::DefaultUserDirectory()); "" without one.
    static std::string DefaultCredentialsFile();

    // Larger credential files are refused unread.
    static constexpr size_t kMaxCredentialsFileSize = 64 * 1024;

    HttpProxySetting CopyHttpProxy() override;
    OSStatus FindInternetPassword(const std::string& server, uint16_t port, InternetPassword& item) override;

private:
    std::string mCredentialsFile;
    Environment mEnvironment;
};

// The setting of an http_proxy value; no key at all when the value is no
// proxy URL, enable 0 when it is empty.
HttpProxySetting ParseProxyVariable(const std::string& value);
// Looks server and port up in the text of a credentials file:
// errSecDecode for a text that is not that form (nothing of it is taken).
OSStatus FindInCredentials(const std::string& text, const std::string& server, uint16_t port,
                           InternetPassword& item);

// The source the system asks: the Linux one unless a test installed
// another. Any thread.
std::shared_ptr<ProxySettings> CurrentProxySettings();
// Test hook: installs a source (null restores the Linux one) and returns the
// one it replaces (null for a Linux one not made yet).
std::shared_ptr<ProxySettings> SetProxySettings(std::shared_ptr<ProxySettings> source);

}  // namespace platform
