#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "facade/GlobalProperties.h"
#include "configuration/MapPropertyStore.h"

namespace {

using al::GlobalProperties;

struct GlobalPropertyRow {
    const char* scope;
    const char* name;
    const std::string* constant;
    const char* value;
};

#define GLOBAL_PROPERTY_ROW(scope, name, value) {#scope, #name, &GlobalProperties::scope::name, value}

// Every constant, in the order in which they are built.
const GlobalPropertyRow kGlobalPropertyRows[] = {
    GLOBAL_PROPERTY_ROW(template_data_tags, PrefixPn, "special:template_data_tags:"),
    GLOBAL_PROPERTY_ROW(template_data_tags, TaluUserIdPn, "special:template_data_tags:$(user_id)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, TaluMeetingIdPn, "special:template_data_tags:$(meeting_id)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, UserNamePn, "special:template_data_tags:$(user_name)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, NumberOfUsersPn, "special:template_data_tags:$(number_users)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, SessionPasswordPn, "special:template_data_tags:$(session_password)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, SessionIdPn, "special:template_data_tags:$(session_id)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, ShowingUserNamePn, "special:template_data_tags:$(showing_user_name)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, PleaseWaitPrimaryPn, "special:template_data_tags:$(Bitte warten...)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, PleaseWaitSecondaryPn, "special:template_data_tags:$(Please wait...)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, ContinuingSoonPrimaryPn,
                        "special:template_data_tags:$(Es geht gleich weiter!)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, ContinuingSoonSecondaryPn,
                        "special:template_data_tags:$(the session will be continued soon!)"),
    GLOBAL_PROPERTY_ROW(
        template_data_tags, ClickHereToShowPrimaryPn,
        "special:template_data_tags:$(Klicken Sie in Ihrem Modul auf        , um Ihren Bildschirm zu zeigen.)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, ClickHereToShowSecondaryPn,
                        "special:template_data_tags:$(Click here   on your module to show your screen.)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, DesktopDeactivatedPrimaryPn,
                        "special:template_data_tags:$(Der Desktop wurde deaktiviert.)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, DesktopDeactivatedSecondaryPn,
                        "special:template_data_tags:$(Desktop is currently disabled.)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, EmfContactInfoStringPn, "special:template_data_tags:$(INFO_TEXT)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, CustomData1Pn, "special:template_data_tags:$(custom_data_1)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, CustomData2Pn, "special:template_data_tags:$(custom_data_2)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, CustomData3Pn, "special:template_data_tags:$(custom_data_3)"),
    GLOBAL_PROPERTY_ROW(template_data_tags, CustomData4Pn, "special:template_data_tags:$(custom_data_4)"),
    GLOBAL_PROPERTY_ROW(misc_settings, AutoUpdateModePn, "public:version_data:AutoUpdateMode"),
    GLOBAL_PROPERTY_ROW(misc_settings, ApplicationFolderPn, "public:misc_settings:ApplicationFolder"),
    GLOBAL_PROPERTY_ROW(misc_settings, FirstStartPn, "public_wr:misc_settings:FirstStart"),
    GLOBAL_PROPERTY_ROW(misc_settings, FastConnectPn, "public_wr:misc_settings:FastConnect"),
    GLOBAL_PROPERTY_ROW(misc_settings, UserNamePn, "public_wr:misc_settings:UserName"),
    GLOBAL_PROPERTY_ROW(misc_settings, UserColorPn, "public_wr:misc_settings:UserColor"),
    GLOBAL_PROPERTY_ROW(misc_settings, AskBeforeDownloadPn, "public_wr:misc_settings:AskBeforeDownload"),
    GLOBAL_PROPERTY_ROW(misc_settings, WarnDangerousFilesPn, "public_wr:misc_settings:WarnDangerousFiles"),
    GLOBAL_PROPERTY_ROW(misc_settings, RenewEncryptionKeyPn, "public_wr:misc_settings:RenewEncryptionKey"),
    GLOBAL_PROPERTY_ROW(misc_settings, RemoteControlPreActivatedPn,
                        "public_wr:misc_settings:RemoteControlPreActivated"),
    GLOBAL_PROPERTY_ROW(misc_settings, ShowAllPreActivatedPn, "public_wr:misc_settings:ShowAllPreActivated"),
    GLOBAL_PROPERTY_ROW(misc_settings, AdvisorShowsFirstPn, "public_wr:misc_settings:AdvisorShowsFirst"),
    GLOBAL_PROPERTY_ROW(misc_settings, AutoZoomEnabledPn, "public_wr:misc_settings:AutoZoomEnabled"),
    GLOBAL_PROPERTY_ROW(misc_settings, RemindNewVersionPn, "public_wr:misc_settings:RemindNewVersion"),
    GLOBAL_PROPERTY_ROW(misc_settings, AskSessionCommentPn, "public_wr:misc_settings:AskSessionComment"),
    GLOBAL_PROPERTY_ROW(misc_settings, AskSessionCommentSecondUserPn,
                        "public_wr:misc_settings:AskSessionCommentSecondUser"),
    GLOBAL_PROPERTY_ROW(misc_settings, AskSessionCommentEndPn, "public_wr:misc_settings:AskSessionCommentEnd"),
    GLOBAL_PROPERTY_ROW(misc_settings, AutoProcessDialogs, "public_wr:misc_settings:AutoProcessDialogs"),
    GLOBAL_PROPERTY_ROW(misc_settings, InitialWindowXPn, "public_wr:misc_settings:InitialWindowX"),
    GLOBAL_PROPERTY_ROW(misc_settings, InitialWindowYPn, "public_wr:misc_settings:InitialWindowY"),
    GLOBAL_PROPERTY_ROW(misc_settings, ShowAllApplicationsPn, "public_wr:misc_settings:ShowAllApplications"),
    GLOBAL_PROPERTY_ROW(misc_settings, ShowAllNewApplicationsPn, "public_wr:misc_settings:ShowAllNewApplications"),
    GLOBAL_PROPERTY_ROW(misc_settings, ShowAllMonitorsPn, "public_wr:misc_settings:ShowAllMonitors"),
    GLOBAL_PROPERTY_ROW(misc_settings, AutoSessionIdPn, "public:misc_settings:AutoSessionId"),
    GLOBAL_PROPERTY_ROW(misc_settings, AutoHostNamePn, "public:misc_settings:AutoHostName"),
    GLOBAL_PROPERTY_ROW(misc_settings, AutoHostPasswordPn, "public:misc_settings:AutoHostPassword"),
    GLOBAL_PROPERTY_ROW(misc_settings, SessionIdReceiverPn, "public:misc_settings:SessionIdReceiver"),
    GLOBAL_PROPERTY_ROW(misc_settings, RegistryReadOnlyPn, "public:misc_settings:RegistryReadOnly"),
    GLOBAL_PROPERTY_ROW(misc_settings, SessionLogLocationPn, "public:misc_settings:SessionLogLocation"),
    GLOBAL_PROPERTY_ROW(misc_settings, SaveSettingsToRegistryPn, "public:misc_settings:SaveSettingsToRegistry"),
    GLOBAL_PROPERTY_ROW(misc_settings, PauseScreenNamePn, "public:misc_settings:PauseScreenName"),
    GLOBAL_PROPERTY_ROW(misc_settings, ClipboardModePn, "public:misc_settings:ClipboardMode"),
    GLOBAL_PROPERTY_ROW(misc_settings, LifeFeedbackActivatedPn, "public:misc_settings:LifeFeedbackActivated"),
    GLOBAL_PROPERTY_ROW(misc_settings, ModuleTransparencyPn, "public:misc_settings:ModuleTransparency"),
    GLOBAL_PROPERTY_ROW(misc_settings, TopMostStatePn, "public:misc_settings:TopMostState"),
    GLOBAL_PROPERTY_ROW(misc_settings, VoiceMutePn, "public:misc_settings:VoiceMute"),
    GLOBAL_PROPERTY_ROW(misc_settings, VoiceVolumeLevelPn, "public:misc_settings:VoiceVolumeLevel"),
    GLOBAL_PROPERTY_ROW(misc_settings, VoiceAutoLevelPn, "public:misc_settings:VoiceAutoLevel"),
    GLOBAL_PROPERTY_ROW(misc_settings, VoiceInputDevicePn, "public:misc_settings:VoiceInputDevice"),
    GLOBAL_PROPERTY_ROW(misc_settings, VerboseTrayMenuPn, "public_wr:misc_settings:VerboseTrayMenu"),
    GLOBAL_PROPERTY_ROW(misc_settings, AskDisableWallpaperPn, "public_wr:misc_settings:AskDisableWallpaper"),
    GLOBAL_PROPERTY_ROW(misc_settings, DoDisableWallpaperPn, "public_wr:misc_settings:DoDisableWallpaper"),
    GLOBAL_PROPERTY_ROW(misc_settings, DisableLifeFeedbackMousePn, "public_wr:misc_settings:DisableLifeFeedbackMouse"),
    GLOBAL_PROPERTY_ROW(misc_settings, AniWndUsesColorKeyingPn, "public_wr:misc_settings:AniWndUseColorKeying"),
    GLOBAL_PROPERTY_ROW(misc_settings, SessionInactivityTimeOutSecondsPn,
                        "public:misc_settings:SessionInactivityTimeOutSeconds"),
    GLOBAL_PROPERTY_ROW(connection_settings, UseAutoDetectionPn, "local_wr:detection_settings:UseAutoDetection"),
    GLOBAL_PROPERTY_ROW(connection_settings, UseProxyConnectionPn, "local_wr:detection_settings:HasProxy"),
    GLOBAL_PROPERTY_ROW(connection_settings, ProxyAddressPn, "local_wr:detection_settings:ProxyAddress"),
    GLOBAL_PROPERTY_ROW(connection_settings, ProxyPortPn, "local_wr:detection_settings:ProxyPort"),
    GLOBAL_PROPERTY_ROW(marketing_settings, StartSplashUrlPn, "public_wr:marketing_settings:StartSplashUrl"),
    GLOBAL_PROPERTY_ROW(marketing_settings, StartSplashTimePn, "public_wr:marketing_settings:StartSplashTime"),
    GLOBAL_PROPERTY_ROW(marketing_settings, StartSplashPositionPn, "public_wr:marketing_settings:StartSplashPosition"),
    GLOBAL_PROPERTY_ROW(marketing_settings, StartSplashWidthPn, "public_wr:marketing_settings:StartSplashWidth"),
    GLOBAL_PROPERTY_ROW(marketing_settings, StartSplashHeightPn, "public_wr:marketing_settings:StartSplashHeight"),
    GLOBAL_PROPERTY_ROW(marketing_settings, AdvisorEndSplashUrlPn, "public_wr:marketing_settings:AdvisorEndSplashUrl"),
    GLOBAL_PROPERTY_ROW(marketing_settings, AdvisorEndSplashTimePn,
                        "public_wr:marketing_settings:AdvisorEndSplashTime"),
    GLOBAL_PROPERTY_ROW(marketing_settings, AdvisorEndSplashPositionPn,
                        "public_wr:marketing_settings:AdvisorEndSplashPosition"),
    GLOBAL_PROPERTY_ROW(marketing_settings, AdvisorEndSplashWidthPn,
                        "public_wr:marketing_settings:AdvisorEndSplashWidth"),
    GLOBAL_PROPERTY_ROW(marketing_settings, AdvisorEndSplashHeightPn,
                        "public_wr:marketing_settings:AdvisorEndSplashHeight"),
    GLOBAL_PROPERTY_ROW(marketing_settings, ClientEndSplashUrlPn, "public_wr:marketing_settings:ClientEndSplashUrl"),
    GLOBAL_PROPERTY_ROW(marketing_settings, ClientEndSplashTimePn, "public_wr:marketing_settings:ClientEndSplashTime"),
    GLOBAL_PROPERTY_ROW(marketing_settings, ClientEndSplashPositionPn,
                        "public_wr:marketing_settings:ClientEndSplashPosition"),
    GLOBAL_PROPERTY_ROW(marketing_settings, ClientEndSplashWidthPn,
                        "public_wr:marketing_settings:ClientEndSplashWidth"),
    GLOBAL_PROPERTY_ROW(marketing_settings, ClientEndSplashHeightPn,
                        "public_wr:marketing_settings:ClientEndSplashHeight"),
    GLOBAL_PROPERTY_ROW(private_settings, EncryptionKeyPn, "local:private_settings:EncryptionKey"),
    GLOBAL_PROPERTY_ROW(version_data, NewestApplicationVersionOnServerAaPn,
                        "public:version_data:NewestApplicationVersionOnServerAa"),
    GLOBAL_PROPERTY_ROW(version_data, NewestApplicationVersionOnServerBbPn,
                        "public:version_data:NewestApplicationVersionOnServerBb"),
    GLOBAL_PROPERTY_ROW(version_data, NewestApplicationVersionOnServerCcPn,
                        "public:version_data:NewestApplicationVersionOnServerCc"),
    GLOBAL_PROPERTY_ROW(version_data, NewestApplicationVersionOnServerDdddPn,
                        "public:version_data:NewestApplicationVersionOnServerDddd"),
    GLOBAL_PROPERTY_ROW(version_data, NewestKnownApplicationVersionAaPn,
                        "public:version_data:NewestKnownApplicationVersionAa"),
    GLOBAL_PROPERTY_ROW(version_data, NewestKnownApplicationVersionBbPn,
                        "public:version_data:NewestKnownApplicationVersionBb"),
    GLOBAL_PROPERTY_ROW(version_data, NewestKnownApplicationVersionCcPn,
                        "public:version_data:NewestKnownApplicationVersionCc"),
    GLOBAL_PROPERTY_ROW(version_data, NewestKnownApplicationVersionDdddPn,
                        "public:version_data:NewestKnownApplicationVersionDddd"),
    GLOBAL_PROPERTY_ROW(version_data, CurrentApplicationVersionAaPn,
                        "public_wr:version_data:CurrentApplicationVersionAa"),
    GLOBAL_PROPERTY_ROW(version_data, CurrentApplicationVersionBbPn,
                        "public_wr:version_data:CurrentApplicationVersionBb"),
    GLOBAL_PROPERTY_ROW(version_data, CurrentApplicationVersionCcPn,
                        "public_wr:version_data:CurrentApplicationVersionCc"),
    GLOBAL_PROPERTY_ROW(version_data, CurrentApplicationVersionDdddPn,
                        "public_wr:version_data:CurrentApplicationVersionDddd"),
    GLOBAL_PROPERTY_ROW(version_data, ApplicationExeNamePn, "public:version_data:ApplicationExeName"),
    GLOBAL_PROPERTY_ROW(version_data, CustomizationIdPn, "public:version_data:CustomizationId"),
    GLOBAL_PROPERTY_ROW(version_data, CurrentVurorVersionPn, "public:version_data:CurrentVurorVersion"),
    GLOBAL_PROPERTY_ROW(version_data, CurrentServerVersionPn, "public:version_data:CurrentServerVersion"),
    GLOBAL_PROPERTY_ROW(startup_settings, MachineRegistryPathPn, "public:startup_settings:MachineRegistryPath"),
    GLOBAL_PROPERTY_ROW(startup_settings, UserRegistryPathPn, "public:startup_settings:UserRegistryPath"),
    GLOBAL_PROPERTY_ROW(startup_settings, AutoSessionKeyPn, "private_wr:startup_settings:AutoSessionKey"),
    GLOBAL_PROPERTY_ROW(startup_settings, DirectStartPn, "public:startup_settings:DirectStart"),
    GLOBAL_PROPERTY_ROW(startup_settings, ShowLifeApplicationPn, "public:startup_settings:ShowLifeApplication"),
    GLOBAL_PROPERTY_ROW(startup_settings, DefaultSessionCommentStartPn,
                        "public:startup_settings:DefaultSessionCommentStart"),
    GLOBAL_PROPERTY_ROW(startup_settings, DefaultSessionCommentSecondUserPn,
                        "public:startup_settings:DefaultSessionCommentSecondUser"),
    GLOBAL_PROPERTY_ROW(startup_settings, DefaultSessionCommentEndPn,
                        "public:startup_settings:DefaultSessionCommentEnd"),
    GLOBAL_PROPERTY_ROW(startup_settings, AskSessionCommentStartCustomPn,
                        "public_wr:startup_settings:AskSessionCommentStartCustom"),
    GLOBAL_PROPERTY_ROW(startup_settings, AskSessionCommentSecondUserCustomPn,
                        "public_wr:startup_settings:AskSessionCommentSecondUserCustom"),
    GLOBAL_PROPERTY_ROW(startup_settings, AskSessionCommentEndCustomPn,
                        "public_wr:startup_settings:AskSessionCommentEndCustom"),
    GLOBAL_PROPERTY_ROW(startup_settings, SmallSysInfoXsltLocationPn,
                        "public_wr:startup_settings:SmallSysInfoXsltLocation"),
    GLOBAL_PROPERTY_ROW(startup_settings, CustomSessionCommentPn, "public:startup_settings:CustomSessionComment"),
    GLOBAL_PROPERTY_ROW(startup_settings::custom_session_comment, CommentTimingPn, "CommentTiming"),
    GLOBAL_PROPERTY_ROW(startup_settings::custom_session_comment, CommentNamePn, "CommentName"),
    GLOBAL_PROPERTY_ROW(startup_settings::custom_session_comment, CommentDescriptionPn, "CommentDescription"),
    GLOBAL_PROPERTY_ROW(startup_settings::custom_session_comment, CommentDefaultValuePn, "CommentDefaultValue"),
    GLOBAL_PROPERTY_ROW(startup_settings::custom_session_comment, CommentTypePn, "CommentType"),
    GLOBAL_PROPERTY_ROW(startup_settings::custom_session_comment, MinimumCommentCharsPn, "MinimumCommentChars"),
    GLOBAL_PROPERTY_ROW(server_data, ServerDateDayPn, "public:server_data:ServerDateDay"),
    GLOBAL_PROPERTY_ROW(server_data, ServerDateMonthPn, "public:server_data:ServerDateMonth"),
    GLOBAL_PROPERTY_ROW(server_data, ServerDateYearPn, "public:server_data:ServerDateYear"),
    GLOBAL_PROPERTY_ROW(server_data, ServerDateHourPn, "public:server_data:ServerDateHour"),
    GLOBAL_PROPERTY_ROW(server_data, ServerDateMinutePn, "public:server_data:ServerDateMinute"),
    GLOBAL_PROPERTY_ROW(server_data, ServerNamePn, "public:server_data:ServerNamePn"),
    GLOBAL_PROPERTY_ROW(server_data, UpdateUrlPn, "public:server_data:UpdateUrlPn"),
    GLOBAL_PROPERTY_ROW(server_data, SessionIdPn, "public:server_data:SessionId"),
    GLOBAL_PROPERTY_ROW(server_data, ConnectionCertFilePn, "public:server_data:ConnectionCertFile"),
    GLOBAL_PROPERTY_ROW(internal_vuror_settings, InternalViewerOwnerPn,
                        "public:internal_vuror_data:InternalViewerOwner"),
    GLOBAL_PROPERTY_ROW(internal_vuror_data, SendBandwidthPn, "public:internal_vuror_data:SendBandwidth"),
    GLOBAL_PROPERTY_ROW(internal_vuror_data, ReceiveBandwidthPn, "public:internal_vuror_data:ReceiveBandwidth"),
};

#undef GLOBAL_PROPERTY_ROW

// The constants whose name or scope does not follow from their value.
const std::set<std::string> kNamedApart = {
    "misc_settings::AutoUpdateModePn",
    "misc_settings::AutoProcessDialogs",
    "misc_settings::AniWndUsesColorKeyingPn",
    "connection_settings::UseAutoDetectionPn",
    "connection_settings::UseProxyConnectionPn",
    "connection_settings::ProxyAddressPn",
    "connection_settings::ProxyPortPn",
    "server_data::ServerNamePn",
    "server_data::UpdateUrlPn",
    "internal_vuror_settings::InternalViewerOwnerPn",
};

std::string Qualified(const GlobalPropertyRow& row)
{
    return std::string(row.scope) + "::" + row.name;
}

TEST(GlobalPropertiesTest, EveryConstantHoldsItsValue)
{
    for (const GlobalPropertyRow& row : kGlobalPropertyRows) {
        EXPECT_EQ(*row.constant, row.value) << Qualified(row);
    }
}

TEST(GlobalPropertiesTest, ScopesHoldTheirCounts)
{
    std::map<std::string, int> counts;
    for (const GlobalPropertyRow& row : kGlobalPropertyRows) {
        ++counts[row.scope];
    }
    const std::map<std::string, int> expected = {
        {"template_data_tags", 21}, {"misc_settings", 45},   {"connection_settings", 4},
        {"marketing_settings", 15}, {"private_settings", 1}, {"version_data", 16},
        {"startup_settings", 13},   {"startup_settings::custom_session_comment", 6},
        {"server_data", 9},         {"internal_vuror_settings", 1},
        {"internal_vuror_data", 2},
    };
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(std::size(kGlobalPropertyRows), 133u);
}

TEST(GlobalPropertiesTest, NoTwoConstantsShareAValue)
{
    std::set<std::string> values;
    for (const GlobalPropertyRow& row : kGlobalPropertyRows) {
        EXPECT_TRUE(values.insert(*row.constant).second) << Qualified(row);
    }
}

// Outside the template tags and the comment names, a constant is the last
// part of its value and "Pn", in the scope of the value's group.
TEST(GlobalPropertiesTest, NamesFollowTheirValuesExceptTheListedOnes)
{
    for (const GlobalPropertyRow& row : kGlobalPropertyRows) {
        const std::string scope = row.scope;
        if (scope == "template_data_tags" || scope == "startup_settings::custom_session_comment" ||
            kNamedApart.count(Qualified(row)) != 0) {
            continue;
        }
        const std::string value = *row.constant;
        const size_t first = value.find(':');
        const size_t last = value.rfind(':');
        ASSERT_NE(first, last) << Qualified(row);
        EXPECT_EQ(value.substr(first + 1, last - first - 1), scope) << Qualified(row);
        EXPECT_EQ(value.substr(last + 1) + "Pn", row.name) << Qualified(row);
    }
}

TEST(GlobalPropertiesTest, ExceptionsKeepTheirOwnSpelling)
{
    EXPECT_EQ(GlobalProperties::server_data::ServerNamePn, "public:server_data:ServerNamePn");
    EXPECT_EQ(GlobalProperties::server_data::UpdateUrlPn, "public:server_data:UpdateUrlPn");
    EXPECT_EQ(GlobalProperties::misc_settings::AniWndUsesColorKeyingPn,
              "public_wr:misc_settings:AniWndUseColorKeying");
    EXPECT_EQ(GlobalProperties::misc_settings::AutoProcessDialogs, "public_wr:misc_settings:AutoProcessDialogs");
}

TEST(GlobalPropertiesTest, ClickHereTagsKeepTheirBlanks)
{
    const std::string& primary = GlobalProperties::template_data_tags::ClickHereToShowPrimaryPn;
    const std::string& secondary = GlobalProperties::template_data_tags::ClickHereToShowSecondaryPn;
    EXPECT_NE(primary.find("auf" + std::string(8, ' ') + ","), std::string::npos);
    EXPECT_EQ(primary.find("auf" + std::string(9, ' ')), std::string::npos);
    EXPECT_NE(secondary.find("here" + std::string(3, ' ') + "on"), std::string::npos);
    EXPECT_EQ(secondary.find("here" + std::string(4, ' ')), std::string::npos);
}

TEST(GlobalPropertiesTest, TagsBeginWithThePrefix)
{
    for (const GlobalPropertyRow& row : kGlobalPropertyRows) {
        if (std::string(row.scope) == "template_data_tags") {
            EXPECT_EQ(row.constant->rfind(GlobalProperties::template_data_tags::PrefixPn, 0), 0u) << row.name;
        }
    }
}

TEST(GlobalPropertiesTest, LocalKeyIsReadOnlyUnchecked)
{
    hx::configuration::MapPropertyStore store;
    const std::string& key = GlobalProperties::private_settings::EncryptionKeyPn;
    ASSERT_TRUE(store.SetPropertyAsString(key, "secret", true));
    std::string value;
    EXPECT_FALSE(store.GetPropertyAsString(key, value, false));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(store.GetPropertyAsString(key, value, true));
    EXPECT_EQ(value, "secret");
}

TEST(GlobalPropertiesTest, CheckedWritesFollowTheAccessPart)
{
    hx::configuration::MapPropertyStore store;
    const std::string& pauseScreen = GlobalProperties::misc_settings::PauseScreenNamePn;
    ASSERT_TRUE(store.SetPropertyAsString(pauseScreen, "before", true));
    EXPECT_FALSE(store.SetPropertyAsString(pauseScreen, "after", false));
    std::string value;
    ASSERT_TRUE(store.GetPropertyAsString(pauseScreen, value, true));
    EXPECT_EQ(value, "before");

    const std::string& proxyPort = GlobalProperties::connection_settings::ProxyPortPn;
    EXPECT_TRUE(store.SetPropertyAsInt(proxyPort, 8080, false));
    int32_t port = 0;
    ASSERT_TRUE(store.GetPropertyAsInt(proxyPort, port, true));
    EXPECT_EQ(port, 8080);
}

}  // namespace
