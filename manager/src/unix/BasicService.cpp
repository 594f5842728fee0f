#include "unix/BasicService.h"

#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>

#include "FullLog.h"
#include "Lockable.h"
#include "Manager.h"
#include "TextHelpers.h"
#include "coregraphics/WindowServer.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace hx::basic_service {

namespace {

constexpr size_t kHostNameBuffer = 256;
constexpr size_t kTitleBuffer = 255;
constexpr const char* kUnreadableTitle = "Failed Reading Window Text";

platform::CGSConnectionID cid = 0;

// Window-server queries and name resolutions hold the main-thread message
// loop's lock, so that they never run at the same time as each other or as
// other work done under it.
threading::Lockable& QueryLock()
{
    return *MessageLoop::GetDynamicSingletonPtr();
}

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Enough for every gateway and server that one detection tries.
constexpr size_t kRememberedNames = 256;

// The names resolved in this process with their addresses, oldest first; a
// name is held once, with its latest address. QueryLock guards it.
std::deque<std::pair<std::string, std::string>>& ResolvedNames()
{
    static std::deque<std::pair<std::string, std::string>> names;
    return names;
}

// A name that is an address already ("127.1", "::1") names nothing that a
// certificate could hold.
bool IsNumeric(const std::string& name)
{
    in_addr v4 {};
    in6_addr v6 {};
    return ::inet_aton(name.c_str(), &v4) != 0 || ::inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

// Called with QueryLock held.
void RememberResolvedName(const std::string& name, const std::string& address)
{
    if (IsNumeric(name)) {
        return;
    }
    auto& names = ResolvedNames();
    std::erase_if(names, [&](const auto& entry) { return entry.first == name; });
    if (names.size() == kRememberedNames) {
        names.pop_front();
    }
    names.emplace_back(name, address);
}

}  // namespace

void Init()
{
    IsInitialized = true;
    cid = platform::CGSDefaultConnection();
    InitCrashHandler();
}

bool LoadClipboardWithUtf8String(const std::string&)
{
    FullLog(LogError) << HX_LOG_POS << "TODO: LoadClipbaordWithUtf8String, implement me!";
    return false;
}

int VersionMajor()
{
    FullLog(LogError) << "VersionMajor not implemented on OSX" << std::endl;
    return 0;
}

int VersionMinor()
{
    FullLog(LogError) << "VersionMinor not implmeneted on OSX" << std::endl;
    return 0;
}

bool LoadVersionInformation(std::string& name, int& major, int& minor, int& micro, int& build, unsigned)
{
    name = "macOsX";
    major = 0;
    minor = 0;
    micro = 0;
    build = std::atoi(BUILD_NUMBER);
    return true;
}

std::string GetUserName()
{
    // The suggested size is where to start: an entry from a directory
    // service may be longer, which the lookup answers with ERANGE.
    constexpr size_t kMaxEntry = 1 << 20;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384, '\0');
    passwd entry {};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < kMaxEntry) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || !found || !found->pw_name) {
        return {};
    }
    return found->pw_name;
}

std::string GetHostName()
{
    char name[kHostNameBuffer] = {};
    if (::gethostname(name, sizeof name) != 0) {
        return {};
    }
    name[sizeof name - 1] = '\0';
    return name;
}

std::string GetLocalIPAddress()
{
    const std::string host = GetHostName();
    if (host.empty()) {
        return {};
    }
    addrinfo hints {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        return {};
    }
    AddrInfoList list(found);
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
        return {};
    }
    return text;
}

bool ResolveDNSName(const std::string& name, std::string& address)
{
    threading::BasicLock<> guard(QueryLock());
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(name.c_str(), nullptr, nullptr, &found);
    if (error != 0 || !found) {
        FullLog(LogProfile) << HX_LOG_POS << "[ConnectionInfoLog] error resolving " << WithoutLogin(name)
                            << " err=" << error << std::endl;
        return false;
    }
    AddrInfoList list(found);
    // Room for every numeric form, an IP version 6 address with its zone too.
    char text[NI_MAXHOST] = {};
    const int reverse =
        ::getnameinfo(list->ai_addr, list->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    if (reverse != 0) {
        FullLog(LogProfile) << HX_LOG_POS << "[ConnectionInfoLog] invalid adress " << WithoutLogin(name)
                            << " reverse error= " << reverse << std::endl;
        return false;
    }
    address = text;
    RememberResolvedName(name, address);
    return true;
}

std::vector<std::string> NamesResolvedTo(const std::string& address)
{
    threading::BasicLock<> guard(QueryLock());
    std::vector<std::string> found;
    const auto& names = ResolvedNames();
    for (auto entry = names.rbegin(); entry != names.rend(); ++entry) {
        if (entry->second == address) {
            found.push_back(entry->first);
        }
    }
    return found;
}

void ResetResolvedNames()
{
    threading::BasicLock<> guard(QueryLock());
    ResolvedNames().clear();
}

void GetWindowText(uint32_t windowId, std::string& title)
{
    threading::BasicLock<> guard(QueryLock());
    platform::CFStringRef value;
    if (platform::CGSGetWindowProperty(cid, windowId, platform::kCGSWindowTitle, value) !=
        platform::kCGErrorSuccess) {
        FullLog(LogError) << "Error getting Window Title for Window " << std::dec << windowId << std::endl;
        title.clear();
        return;
    }
    char text[kTitleBuffer] = {};
    if (value && platform::CFStringGetCString(value, text, sizeof text, platform::kCFStringEncodingASCII)) {
        title = text;
    } else {
        title = kUnreadableTitle;
    }
}

}  // namespace hx::basic_service
