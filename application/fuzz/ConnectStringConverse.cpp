// A connect string from the server parsed into a fresh store: no crash, and
// only the properties a connect string names are ever written, the session
// id only as 8 digits.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "conference/ConnectStringConverter.h"
#include "FullLog.h"
#include "facade/GlobalProperties.h"
#include "configuration/MapPropertyStore.h"

namespace {

class FuzzedStore : public hx::configuration::MapPropertyStore {
public:
    bool OnlyNames(const std::set<std::string>& strings, const std::set<std::string>& ints) const
    {
        for (const auto& entry : mStringProperties) {
            if (strings.count(entry.first) == 0) {
                return false;
            }
        }
        for (const auto& entry : mIntProperties) {
            if (ints.count(entry.first) == 0) {
                return false;
            }
        }
        return mPointerProperties.empty();
    }
};

bool IsEightDigits(const std::string& id)
{
    if (id.size() != 8) {
        return false;
    }
    for (const char c : id) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    using G = al::GlobalProperties;
    static const std::set<std::string> strings = {
        G::server_data::SessionIdPn,         G::server_data::ServerNamePn,
        G::server_data::UpdateUrlPn,         G::marketing_settings::AdvisorEndSplashUrlPn,
        G::marketing_settings::ClientEndSplashUrlPn,
    };
    static const std::set<std::string> ints = {
        G::version_data::NewestApplicationVersionOnServerAaPn,
        G::version_data::NewestApplicationVersionOnServerBbPn,
        G::version_data::NewestApplicationVersionOnServerCcPn,
        G::version_data::NewestApplicationVersionOnServerDdddPn,
        G::server_data::ServerDateDayPn,
        G::server_data::ServerDateMonthPn,
        G::server_data::ServerDateYearPn,
        G::server_data::ServerDateHourPn,
        G::server_data::ServerDateMinutePn,
        G::marketing_settings::AdvisorEndSplashTimePn,
        G::marketing_settings::AdvisorEndSplashPositionPn,
        G::marketing_settings::AdvisorEndSplashWidthPn,
        G::marketing_settings::AdvisorEndSplashHeightPn,
        G::marketing_settings::ClientEndSplashTimePn,
        G::marketing_settings::ClientEndSplashPositionPn,
        G::marketing_settings::ClientEndSplashWidthPn,
        G::marketing_settings::ClientEndSplashHeightPn,
    };
    const std::string text(reinterpret_cast<const char*>(data), size);
    FuzzedStore store;
    varno::ConnectStringConverter converter;
    converter.Converse(text, store);
    // the same converter again, as the component keeps one
    converter.Converse(text, store);
    std::string id;
    if (!store.OnlyNames(strings, ints) || converter.GetConnectionString() != text ||
        (store.GetPropertyAsString(G::server_data::SessionIdPn, id, true) && !IsEightDigits(id)) ||
        converter.GetSessionId() != id) {
        __builtin_trap();
    }
    return 0;
}
