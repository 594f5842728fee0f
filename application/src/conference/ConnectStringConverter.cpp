#include "ConnectStringConverter.h"

#include "FullLog.h"
#include "facade/GlobalProperties.h"
#include "presentation/AuthenticationLayerBase.h"

namespace varno {

namespace {

using hx::configuration::PropertyStoreInterface;
using Marketing = al::GlobalProperties::marketing_settings;
using ServerData = al::GlobalProperties::server_data;
using VersionData = al::GlobalProperties::version_data;

constexpr const char* kEndSplashScreenHelp =
    "endSplashScreen prog url time pos width heightprog: 1 = gastgeber, 2 = gasturl: url-stringtime: "
    "how long the splash is shown in milliseconds or -1 for endless (clicking always closes the "
    "splashpos: 1 - centered splashscreen positioning     2 - positioning near mouse pointer "
    "    3 - random positioning width + height of the splash-screen";

// The properties of one side's end splash, in the order of the option's
// values after prog.
struct EndSplashNames {
    const std::string* url;
    const std::string* time;
    const std::string* position;
    const std::string* width;
    const std::string* height;
};

const EndSplashNames kAdvisorEndSplash{&Marketing::AdvisorEndSplashUrlPn, &Marketing::AdvisorEndSplashTimePn,
                                       &Marketing::AdvisorEndSplashPositionPn, &Marketing::AdvisorEndSplashWidthPn,
                                       &Marketing::AdvisorEndSplashHeightPn};
const EndSplashNames kClientEndSplash{&Marketing::ClientEndSplashUrlPn, &Marketing::ClientEndSplashTimePn,
                                      &Marketing::ClientEndSplashPositionPn, &Marketing::ClientEndSplashWidthPn,
                                      &Marketing::ClientEndSplashHeightPn};

// Writes the integer values of an occurrence, in order, to names.
template <size_t N>
void WriteIntegers(const hx::CL_CLUSTER& occurrence, const std::string* const (&names)[N],
                   PropertyStoreInterface& store)
{
    for (size_t i = 0; i < N && i < occurrence.values.size(); ++i) {
        store.SetPropertyAsInt(*names[i], occurrence.values[i]->longValue, true);
    }
}

void WriteEndSplash(const hx::CL_CLUSTER& occurrence, PropertyStoreInterface& store)
{
    if (occurrence.values.size() < 6) {
        return;
    }
    const int32_t prog = occurrence.values[0]->longValue;
    const EndSplashNames* side = prog == 1 ? &kAdvisorEndSplash : prog == 2 ? &kClientEndSplash : nullptr;
    if (!side) {
        return;
    }
    store.SetPropertyAsString(*side->url, occurrence.values[1]->textValue, true);
    store.SetPropertyAsInt(*side->time, occurrence.values[2]->longValue, true);
    store.SetPropertyAsInt(*side->position, occurrence.values[3]->longValue, true);
    store.SetPropertyAsInt(*side->width, occurrence.values[4]->longValue, true);
    store.SetPropertyAsInt(*side->height, occurrence.values[5]->longValue, true);
}

}  // namespace

ConnectStringConverter::ConnectStringConverter() : mParser(0, nullptr, nullptr, true) {}

void ConnectStringConverter::InitToDefaults(PropertyStoreInterface& store)
{
    for (const std::string* name :
         {&VersionData::NewestApplicationVersionOnServerAaPn, &VersionData::NewestApplicationVersionOnServerBbPn,
          &VersionData::NewestApplicationVersionOnServerCcPn, &VersionData::NewestApplicationVersionOnServerDdddPn,
          &ServerData::ServerDateDayPn, &ServerData::ServerDateMonthPn, &ServerData::ServerDateYearPn,
          &ServerData::ServerDateHourPn, &ServerData::ServerDateMinutePn}) {
        store.SetPropertyAsInt(*name, -1, true);
    }
    for (const std::string* name : {&ServerData::SessionIdPn, &ServerData::ServerNamePn, &ServerData::UpdateUrlPn,
                                    kAdvisorEndSplash.url, kClientEndSplash.url}) {
        store.SetPropertyAsString(*name, std::string(), true);
    }
    for (const EndSplashNames* side : {&kAdvisorEndSplash, &kClientEndSplash}) {
        store.SetPropertyAsInt(*side->time, 0, true);
        store.SetPropertyAsInt(*side->position, 0, true);
        store.SetPropertyAsInt(*side->width, 1, true);
        store.SetPropertyAsInt(*side->height, 1, true);
    }
}

bool ConnectStringConverter::Converse(const std::string& text, PropertyStoreInterface& store)
{
    mParser.clear();
    mParser.init(text.c_str(), hx::commandLineInterface::OPTION_STRING);
    mConnectString = text;
    InitParser();
    ExtractFromConnectString(store);
    store.GetPropertyAsString(ServerData::SessionIdPn, mSessionId, true);
    return true;
}

std::string ConnectStringConverter::GetSessionId() const
{
    return mSessionId;
}

std::string ConnectStringConverter::GetConnectionString() const
{
    return mConnectString;
}

void ConnectStringConverter::InitParser()
{
    // Declaring again is refused and keeps the first declaration.
    const hx::cLArgString text("");
    const hx::cLArgInteger number(-1);
    const hx::CL_OPTIONS once = hx::CL_SINGLE_OCCURRENCE;
    mParser.addArgument("SessionId", "Specifies the session id", once, text);
    mParser.addArgument("currentVersion", "Specifies current programm version", once, number, number, number,
                        number);
    mParser.addArgument("serverDate", "Specifies the server date", once, number, number, number, number, number);
    mParser.addArgument("serverName", "Specifies the used servers name", once, text);
    mParser.addArgument("updateUrl", "Specifies a download link to an update version", once, text);
    mParser.addArgument("host", "", once, text);
    mParser.addArgument("forceSessionRecording", "", once);
    mParser.addArgument("recordingLocation", "", once, text);
    mParser.addArgument("enableCustomCommandLine", "", once);
    mParser.addArgument("forceRestrictedMode", "", once);
    mParser.addArgument("forceOpenMode", "", once);
    mParser.addArgument("startClientWithRemoteControl", "", once);
    mParser.addArgument("endSplashScreen", kEndSplashScreenHelp, 0, number, text, number, number, number, number);
}

void ConnectStringConverter::ExtractFromConnectString(PropertyStoreInterface& store)
{
    if (const auto id = mParser.getArgumentList("SessionId"); id && !id->values.empty()) {
        // The id is shown to the user and goes into commands; the stack
        // takes no other form either.
        const std::string& value = id->values[0]->textValue;
        if (sl::AuthenticationLayerBase::IsSessionId(value)) {
            mSessionId = value;
            store.SetPropertyAsString(ServerData::SessionIdPn, value, true);
        } else {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "connect string: option SessionId is not 8 decimal digits, "
                                      << "the session id is kept";
        }
    }
    if (const auto version = mParser.getArgumentList("currentVersion")) {
        static const std::string* const names[] = {
            &VersionData::NewestApplicationVersionOnServerAaPn, &VersionData::NewestApplicationVersionOnServerBbPn,
            &VersionData::NewestApplicationVersionOnServerCcPn, &VersionData::NewestApplicationVersionOnServerDdddPn};
        WriteIntegers(*version, names, store);
    }
    if (const auto date = mParser.getArgumentList("serverDate")) {
        static const std::string* const names[] = {&ServerData::ServerDateDayPn, &ServerData::ServerDateMonthPn,
                                                   &ServerData::ServerDateYearPn, &ServerData::ServerDateHourPn,
                                                   &ServerData::ServerDateMinutePn};
        WriteIntegers(*date, names, store);
    }
    if (const auto name = mParser.getArgumentList("serverName"); name && !name->values.empty()) {
        store.SetPropertyAsString(ServerData::ServerNamePn, name->values[0]->textValue, true);
    }
    if (const auto url = mParser.getArgumentList("updateUrl"); url && !url->values.empty()) {
        store.SetPropertyAsString(ServerData::UpdateUrlPn, url->values[0]->textValue, true);
    }
    for (int n = 0;; ++n) {
        const auto splash = mParser.getArgumentList("endSplashScreen", n);
        if (!splash) {
            break;
        }
        WriteEndSplash(*splash, store);
    }
}

}  // namespace varno
