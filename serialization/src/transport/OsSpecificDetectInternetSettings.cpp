#include "transport/OsSpecificDetectInternetSettings.h"

#include <memory>

#include "FullLog.h"
#include "system/ProxySettings.h"

namespace sl {

namespace {

// The level of the connection-information lines.
constexpr int kConnectionInfoLevel = hx::LogProfile;

void LogCredentialsNotFetched(platform::OSStatus status)
{
    hx::FullLog log(kConnectionInfoLevel);
    log << HX_LOG_POS << "Could not fetch Proxy Username / Password";
    if (status == platform::errSecInvalidKeychain) {
        log << ": the credentials store is not a private regular file of the user";
    } else if (status == platform::errSecDecode) {
        log << ": the credentials store is damaged";
    } else if (status != platform::errSecItemNotFound) {
        log << " (status " << status << ")";
    }
}

}  // namespace

bool OsSpecificDetectInternetSettings::GetInternetConnectionState(uint32_t& flags)
{
    flags = INTERNET_CONNECTION_CONFIGURED | INTERNET_CONNECTION_LAN;
    return true;
}

bool OsSpecificDetectInternetSettings::DialUpInternet()
{
    return false;
}

bool OsSpecificDetectInternetSettings::findProxyByPac(const char*, std::string&, std::string&)
{
    return false;
}

bool OsSpecificDetectInternetSettings::GetCurrentUserAndDomain(std::string&, std::string&)
{
    return false;
}

bool OsSpecificDetectInternetSettings::detectProxyFromOsSettings(std::string& host, int32_t& port,
                                                                 std::string& login, std::string& password)
{
    const std::shared_ptr<platform::ProxySettings> system = platform::CurrentProxySettings();
    const platform::HttpProxySetting proxy = system->CopyHttpProxy();
    if (!proxy.enable) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Fetching Proxy Information failed";
        return false;
    }
    if (*proxy.enable <= 0) {
        return false;
    }
    if (proxy.host) {
        host = *proxy.host;
    }
    if (!proxy.host || !proxy.port) {
        return false;
    }
    // Held to 16 bits, a port out of range would fetch another port's credentials.
    if (*proxy.port < 1 || *proxy.port > 65535) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "system proxy setting refused: proxy port " << *proxy.port
                                  << " out of range";
        return false;
    }
    port = *proxy.port;

    platform::InternetPassword item;
    const platform::OSStatus status = system->FindInternetPassword(host, static_cast<uint16_t>(port), item);
    if (status != platform::noErr) {
        LogCredentialsNotFetched(status);
        return true;
    }
    password = std::move(item.password);
    if (item.account && !item.account->empty()) {
        login = std::move(*item.account);
    }
    return true;
}

}  // namespace sl
