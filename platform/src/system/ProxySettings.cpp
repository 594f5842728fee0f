#include "ProxySettings.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "FileRead.h"
#include "corefoundation/Preferences.h"

namespace platform {

namespace {

constexpr size_t kMaxHostLength = 255;

bool EqualsNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0 && a.size() == std::strlen(b);
}

// The length of the scheme that value starts with, "://" following it;
// npos when it starts with none. Only a letter and then letters, digits,
// '+', '-' and '.' make a scheme, so that a "://" in a path or a password
// ends none.
size_t SchemeLength(const std::string& value)
{
    const size_t end = value.find("://");
    if (end == std::string::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(value[0]))) {
        return std::string::npos;
    }
    for (size_t i = 1; i < end; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return std::string::npos;
        }
    }
    return end;
}

// A port number of one to five digits, 1 to 65535.
std::optional<int32_t> ReadPort(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int32_t port = std::atoi(text.c_str());
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// Printable ASCII without blanks, the characters a host name or an address
// literal is written with.
bool IsHostText(const std::string& host)
{
    if (host.empty() || host.size() > kMaxHostLength) {
        return false;
    }
    for (char c : host) {
        if (c <= ' ' || c > '~' || c == '@' || c == '/') {
            return false;
        }
    }
    return true;
}

// Splits "host[:port]" or "[address][:port]"; false when it is neither.
bool SplitHostAndPort(const std::string& authority, std::string& host, std::string& port)
{
    size_t colon = std::string::npos;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                return false;
            }
            colon = close + 1;
        }
    } else {
        colon = authority.find(':');
        host = authority.substr(0, colon);
    }
    port = colon == std::string::npos ? std::string() : authority.substr(colon + 1);
    return true;
}

// The fields of one credentials line; false when it has fewer than four.
bool SplitCredentialsLine(const std::string& line, std::string fields[4])
{
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos) {
            return false;
        }
        fields[i] = line.substr(start, tab - start);
        start = tab + 1;
    }
    // The password is the rest of the line: it may hold tabs itself.
    fields[3] = line.substr(start);
    return true;
}


std::mutex gCurrentLock;
std::shared_ptr<ProxySettings> gCurrent;  // guarded by gCurrentLock; null: the Linux source

}  // namespace

// ---- memory

HttpProxySetting MemoryProxySettings::CopyHttpProxy()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mSetting;
}

OSStatus MemoryProxySettings::FindInternetPassword(const std::string& server, uint16_t port, InternetPassword& item)
{
    std::lock_guard<std::mutex> guard(mLock);
    mLookups.emplace_back(server, port);
    if (mLookupStatus != noErr) {
        return mLookupStatus;
    }
    const auto found = mItems.find({server, port});
    if (found == mItems.end()) {
        return errSecItemNotFound;
    }
    item = found->second;
    return noErr;
}

void MemoryProxySettings::SetHttpProxy(HttpProxySetting setting)
{
    std::lock_guard<std::mutex> guard(mLock);
    mSetting = std::move(setting);
}

void MemoryProxySettings::SetInternetPassword(const std::string& server, uint16_t port, InternetPassword item)
{
    std::lock_guard<std::mutex> guard(mLock);
    mItems[{server, port}] = std::move(item);
}

void MemoryProxySettings::SetLookupStatus(OSStatus status)
{
    std::lock_guard<std::mutex> guard(mLock);
    mLookupStatus = status;
}

std::vector<std::pair<std::string, uint16_t>> MemoryProxySettings::Lookups()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mLookups;
}

// ---- Linux

HttpProxySetting ParseProxyVariable(const std::string& value)
{
    HttpProxySetting setting;
    if (value.empty()) {
        setting.enable = 0;
        return setting;
    }
    std::string rest = value;
    if (const size_t scheme = SchemeLength(rest); scheme != std::string::npos) {
        // Only a plain HTTP proxy serves as the system's HTTP proxy.
        if (!EqualsNoCase(rest.substr(0, scheme), "http")) {
            return setting;
        }
        rest = rest.substr(scheme + 3);
    }
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string::npos) {
        authority = authority.substr(at + 1);
    }
    std::string host;
    std::string port;
    if (!SplitHostAndPort(authority, host, port) || !IsHostText(host)) {
        return setting;
    }
    std::optional<int32_t> number;
    if (!port.empty() && !(number = ReadPort(port))) {
        return setting;
    }
    setting.enable = 1;
    setting.host = host;
    setting.port = number;
    return setting;
}

OSStatus FindInCredentials(const std::string& text, const std::string& server, uint16_t port,
                           InternetPassword& item)
{
    std::optional<InternetPassword> found;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::string fields[4];
        std::optional<int32_t> linePort;
        if (line.find('\0') != std::string::npos || !SplitCredentialsLine(line, fields) || !IsHostText(fields[0]) ||
            !(linePort = ReadPort(fields[1]))) {
            return errSecDecode;
        }
        // Every line is checked, so that a damaged file is refused whole.
        if (!found && fields[0] == server && *linePort == port) {
            found = InternetPassword{fields[3], std::nullopt};
            if (!fields[2].empty()) {
                found->account = fields[2];
            }
        }
    }
    if (!found) {
        return errSecItemNotFound;
    }
    item = std::move(*found);
    return noErr;
}

LinuxProxySettings::LinuxProxySettings()
    : LinuxProxySettings(DefaultCredentialsFile(), [](const char* name) -> std::optional<std::string> {
          // Nothing from the environment of a program run with raised privileges.
          const char* value = ::secure_getenv(name);
          return value ? std::optional<std::string>(value) : std::nullopt;
      })
{
}

LinuxProxySettings::LinuxProxySettings(std::string credentialsFile, Environment environment)
    : mCredentialsFile(std::move(credentialsFile)), mEnvironment(std::move(environment))
{
}

std::string LinuxProxySettings::DefaultCredentialsFile()
{
    const std::string folder = FilePreferences::DefaultUserDirectory();
    return folder.empty() ? std::string() : folder + "/hx-proxy-credentials";
}

HttpProxySetting LinuxProxySettings::CopyHttpProxy()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
        const std::optional<std::string> value = mEnvironment(name);
        if (value && !value->empty()) {
            return ParseProxyVariable(*value);
        }
    }
    return ParseProxyVariable(std::string());
}

OSStatus LinuxProxySettings::FindInternetPassword(const std::string& server, uint16_t port, InternetPassword& item)
{
    std::string text;
    switch (ReadPrivateFile(mCredentialsFile, kMaxCredentialsFileSize, text)) {
    case PrivateFile::Read: break;
    case PrivateFile::Missing: return errSecItemNotFound;
    case PrivateFile::Refused: return errSecInvalidKeychain;
    }
    return FindInCredentials(text, server, port, item);
}

// ---- the current source

std::shared_ptr<ProxySettings> CurrentProxySettings()
{
    std::lock_guard<std::mutex> guard(gCurrentLock);
    if (!gCurrent) {
        gCurrent = std::make_shared<LinuxProxySettings>();
    }
    return gCurrent;
}

std::shared_ptr<ProxySettings> SetProxySettings(std::shared_ptr<ProxySettings> source)
{
    std::lock_guard<std::mutex> guard(gCurrentLock);
    std::shared_ptr<ProxySettings> previous = std::move(gCurrent);
    gCurrent = std::move(source);
    return previous;
}

}  // namespace platform
