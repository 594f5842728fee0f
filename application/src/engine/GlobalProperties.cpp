#include "GlobalProperties.h"

namespace al {

// Defined in the order in which they are built.

const std::string GlobalProperties::template_data_tags::PrefixPn = "special:template_data_tags:";
const std::string GlobalProperties::template_data_tags::TaluUserIdPn = "special:template_data_tags:$(user_id)";
const std::string GlobalProperties::template_data_tags::TaluMeetingIdPn = "special:template_data_tags:$(meeting_id)";
const std::string GlobalProperties::template_data_tags::UserNamePn = "special:template_data_tags:$(user_name)";
const std::string GlobalProperties::template_data_tags::NumberOfUsersPn = "special:template_data_tags:$(number_users)";
const std::string GlobalProperties::template_data_tags::SessionPasswordPn =
    "special:template_data_tags:$(session_password)";
const std::string GlobalProperties::template_data_tags::SessionIdPn = "special:template_data_tags:$(session_id)";
const std::string GlobalProperties::template_data_tags::ShowingUserNamePn =
    "special:template_data_tags:$(showing_user_name)";
const std::string GlobalProperties::template_data_tags::PleaseWaitPrimaryPn =
    "special:template_data_tags:$(Bitte warten...)";
const std::string GlobalProperties::template_data_tags::PleaseWaitSecondaryPn =
    "special:template_data_tags:$(Please wait...)";
const std::string GlobalProperties::template_data_tags::ContinuingSoonPrimaryPn =
    "special:template_data_tags:$(Es geht gleich weiter!)";
const std::string GlobalProperties::template_data_tags::ContinuingSoonSecondaryPn =
    "special:template_data_tags:$(the session will be continued soon!)";
const std::string GlobalProperties::template_data_tags::ClickHereToShowPrimaryPn =
    "special:template_data_tags:$(Klicken Sie in Ihrem Modul auf        , um Ihren Bildschirm zu zeigen.)";
const std::string GlobalProperties::template_data_tags::ClickHereToShowSecondaryPn =
    "special:template_data_tags:$(Click here   on your module to show your screen.)";
const std::string GlobalProperties::template_data_tags::DesktopDeactivatedPrimaryPn =
    "special:template_data_tags:$(Der Desktop wurde deaktiviert.)";
const std::string GlobalProperties::template_data_tags::DesktopDeactivatedSecondaryPn =
    "special:template_data_tags:$(Desktop is currently disabled.)";
const std::string GlobalProperties::template_data_tags::EmfContactInfoStringPn =
    "special:template_data_tags:$(INFO_TEXT)";
const std::string GlobalProperties::template_data_tags::CustomData1Pn = "special:template_data_tags:$(custom_data_1)";
const std::string GlobalProperties::template_data_tags::CustomData2Pn = "special:template_data_tags:$(custom_data_2)";
const std::string GlobalProperties::template_data_tags::CustomData3Pn = "special:template_data_tags:$(custom_data_3)";
const std::string GlobalProperties::template_data_tags::CustomData4Pn = "special:template_data_tags:$(custom_data_4)";

const std::string GlobalProperties::misc_settings::AutoUpdateModePn = "public:version_data:AutoUpdateMode";
const std::string GlobalProperties::misc_settings::ApplicationFolderPn = "public:misc_settings:ApplicationFolder";
const std::string GlobalProperties::misc_settings::FirstStartPn = "public_wr:misc_settings:FirstStart";
const std::string GlobalProperties::misc_settings::FastConnectPn = "public_wr:misc_settings:FastConnect";
const std::string GlobalProperties::misc_settings::UserNamePn = "public_wr:misc_settings:UserName";
const std::string GlobalProperties::misc_settings::UserColorPn = "public_wr:misc_settings:UserColor";
const std::string GlobalProperties::misc_settings::AskBeforeDownloadPn = "public_wr:misc_settings:AskBeforeDownload";
const std::string GlobalProperties::misc_settings::WarnDangerousFilesPn = "public_wr:misc_settings:WarnDangerousFiles";
const std::string GlobalProperties::misc_settings::RenewEncryptionKeyPn = "public_wr:misc_settings:RenewEncryptionKey";
const std::string GlobalProperties::misc_settings::RemoteControlPreActivatedPn =
    "public_wr:misc_settings:RemoteControlPreActivated";
const std::string GlobalProperties::misc_settings::ShowAllPreActivatedPn =
    "public_wr:misc_settings:ShowAllPreActivated";
const std::string GlobalProperties::misc_settings::AdvisorShowsFirstPn = "public_wr:misc_settings:AdvisorShowsFirst";
const std::string GlobalProperties::misc_settings::AutoZoomEnabledPn = "public_wr:misc_settings:AutoZoomEnabled";
const std::string GlobalProperties::misc_settings::RemindNewVersionPn = "public_wr:misc_settings:RemindNewVersion";
const std::string GlobalProperties::misc_settings::AskSessionCommentPn = "public_wr:misc_settings:AskSessionComment";
const std::string GlobalProperties::misc_settings::AskSessionCommentSecondUserPn =
    "public_wr:misc_settings:AskSessionCommentSecondUser";
const std::string GlobalProperties::misc_settings::AskSessionCommentEndPn =
    "public_wr:misc_settings:AskSessionCommentEnd";
const std::string GlobalProperties::misc_settings::AutoProcessDialogs = "public_wr:misc_settings:AutoProcessDialogs";
const std::string GlobalProperties::misc_settings::InitialWindowXPn = "public_wr:misc_settings:InitialWindowX";
const std::string GlobalProperties::misc_settings::InitialWindowYPn = "public_wr:misc_settings:InitialWindowY";
const std::string GlobalProperties::misc_settings::ShowAllApplicationsPn =
    "public_wr:misc_settings:ShowAllApplications";
const std::string GlobalProperties::misc_settings::ShowAllNewApplicationsPn =
    "public_wr:misc_settings:ShowAllNewApplications";
const std::string GlobalProperties::misc_settings::ShowAllMonitorsPn = "public_wr:misc_settings:ShowAllMonitors";
const std::string GlobalProperties::misc_settings::AutoSessionIdPn = "public:misc_settings:AutoSessionId";
const std::string GlobalProperties::misc_settings::AutoHostNamePn = "public:misc_settings:AutoHostName";
const std::string GlobalProperties::misc_settings::AutoHostPasswordPn = "public:misc_settings:AutoHostPassword";
const std::string GlobalProperties::misc_settings::SessionIdReceiverPn = "public:misc_settings:SessionIdReceiver";
const std::string GlobalProperties::misc_settings::RegistryReadOnlyPn = "public:misc_settings:RegistryReadOnly";
const std::string GlobalProperties::misc_settings::SessionLogLocationPn = "public:misc_settings:SessionLogLocation";
const std::string GlobalProperties::misc_settings::SaveSettingsToRegistryPn =
    "public:misc_settings:SaveSettingsToRegistry";
const std::string GlobalProperties::misc_settings::PauseScreenNamePn = "public:misc_settings:PauseScreenName";
const std::string GlobalProperties::misc_settings::ClipboardModePn = "public:misc_settings:ClipboardMode";
const std::string GlobalProperties::misc_settings::LifeFeedbackActivatedPn =
    "public:misc_settings:LifeFeedbackActivated";
const std::string GlobalProperties::misc_settings::ModuleTransparencyPn = "public:misc_settings:ModuleTransparency";
const std::string GlobalProperties::misc_settings::TopMostStatePn = "public:misc_settings:TopMostState";
const std::string GlobalProperties::misc_settings::VoiceMutePn = "public:misc_settings:VoiceMute";
const std::string GlobalProperties::misc_settings::VoiceVolumeLevelPn = "public:misc_settings:VoiceVolumeLevel";
const std::string GlobalProperties::misc_settings::VoiceAutoLevelPn = "public:misc_settings:VoiceAutoLevel";
const std::string GlobalProperties::misc_settings::VoiceInputDevicePn = "public:misc_settings:VoiceInputDevice";
const std::string GlobalProperties::misc_settings::VerboseTrayMenuPn = "public_wr:misc_settings:VerboseTrayMenu";
const std::string GlobalProperties::misc_settings::AskDisableWallpaperPn =
    "public_wr:misc_settings:AskDisableWallpaper";
const std::string GlobalProperties::misc_settings::DoDisableWallpaperPn = "public_wr:misc_settings:DoDisableWallpaper";
const std::string GlobalProperties::misc_settings::DisableLifeFeedbackMousePn =
    "public_wr:misc_settings:DisableLifeFeedbackMouse";
const std::string GlobalProperties::misc_settings::AniWndUsesColorKeyingPn =
    "public_wr:misc_settings:AniWndUseColorKeying";
const std::string GlobalProperties::misc_settings::SessionInactivityTimeOutSecondsPn =
    "public:misc_settings:SessionInactivityTimeOutSeconds";

const std::string GlobalProperties::connection_settings::UseAutoDetectionPn =
    "local_wr:detection_settings:UseAutoDetection";
const std::string GlobalProperties::connection_settings::UseProxyConnectionPn = "local_wr:detection_settings:HasProxy";
const std::string GlobalProperties::connection_settings::ProxyAddressPn = "local_wr:detection_settings:ProxyAddress";
const std::string GlobalProperties::connection_settings::ProxyPortPn = "local_wr:detection_settings:ProxyPort";

const std::string GlobalProperties::marketing_settings::StartSplashUrlPn =
    "public_wr:marketing_settings:StartSplashUrl";
const std::string GlobalProperties::marketing_settings::StartSplashTimePn =
    "public_wr:marketing_settings:StartSplashTime";
const std::string GlobalProperties::marketing_settings::StartSplashPositionPn =
    "public_wr:marketing_settings:StartSplashPosition";
const std::string GlobalProperties::marketing_settings::StartSplashWidthPn =
    "public_wr:marketing_settings:StartSplashWidth";
const std::string GlobalProperties::marketing_settings::StartSplashHeightPn =
    "public_wr:marketing_settings:StartSplashHeight";
const std::string GlobalProperties::marketing_settings::AdvisorEndSplashUrlPn =
    "public_wr:marketing_settings:AdvisorEndSplashUrl";
const std::string GlobalProperties::marketing_settings::AdvisorEndSplashTimePn =
    "public_wr:marketing_settings:AdvisorEndSplashTime";
const std::string GlobalProperties::marketing_settings::AdvisorEndSplashPositionPn =
    "public_wr:marketing_settings:AdvisorEndSplashPosition";
const std::string GlobalProperties::marketing_settings::AdvisorEndSplashWidthPn =
    "public_wr:marketing_settings:AdvisorEndSplashWidth";
const std::string GlobalProperties::marketing_settings::AdvisorEndSplashHeightPn =
    "public_wr:marketing_settings:AdvisorEndSplashHeight";
const std::string GlobalProperties::marketing_settings::ClientEndSplashUrlPn =
    "public_wr:marketing_settings:ClientEndSplashUrl";
const std::string GlobalProperties::marketing_settings::ClientEndSplashTimePn =
    "public_wr:marketing_settings:ClientEndSplashTime";
const std::string GlobalProperties::marketing_settings::ClientEndSplashPositionPn =
    "public_wr:marketing_settings:ClientEndSplashPosition";
const std::string GlobalProperties::marketing_settings::ClientEndSplashWidthPn =
    "public_wr:marketing_settings:ClientEndSplashWidth";
const std::string GlobalProperties::marketing_settings::ClientEndSplashHeightPn =
    "public_wr:marketing_settings:ClientEndSplashHeight";

const std::string GlobalProperties::private_settings::EncryptionKeyPn = "local:private_settings:EncryptionKey";

const std::string GlobalProperties::version_data::NewestApplicationVersionOnServerAaPn =
    "public:version_data:NewestApplicationVersionOnServerAa";
const std::string GlobalProperties::version_data::NewestApplicationVersionOnServerBbPn =
    "public:version_data:NewestApplicationVersionOnServerBb";
const std::string GlobalProperties::version_data::NewestApplicationVersionOnServerCcPn =
    "public:version_data:NewestApplicationVersionOnServerCc";
const std::string GlobalProperties::version_data::NewestApplicationVersionOnServerDdddPn =
    "public:version_data:NewestApplicationVersionOnServerDddd";
const std::string GlobalProperties::version_data::NewestKnownApplicationVersionAaPn =
    "public:version_data:NewestKnownApplicationVersionAa";
const std::string GlobalProperties::version_data::NewestKnownApplicationVersionBbPn =
    "public:version_data:NewestKnownApplicationVersionBb";
const std::string GlobalProperties::version_data::NewestKnownApplicationVersionCcPn =
    "public:version_data:NewestKnownApplicationVersionCc";
const std::string GlobalProperties::version_data::NewestKnownApplicationVersionDdddPn =
    "public:version_data:NewestKnownApplicationVersionDddd";
const std::string GlobalProperties::version_data::CurrentApplicationVersionAaPn =
    "public_wr:version_data:CurrentApplicationVersionAa";
const std::string GlobalProperties::version_data::CurrentApplicationVersionBbPn =
    "public_wr:version_data:CurrentApplicationVersionBb";
const std::string GlobalProperties::version_data::CurrentApplicationVersionCcPn =
    "public_wr:version_data:CurrentApplicationVersionCc";
const std::string GlobalProperties::version_data::CurrentApplicationVersionDdddPn =
    "public_wr:version_data:CurrentApplicationVersionDddd";
const std::string GlobalProperties::version_data::ApplicationExeNamePn = "public:version_data:ApplicationExeName";
const std::string GlobalProperties::version_data::CustomizationIdPn = "public:version_data:CustomizationId";
const std::string GlobalProperties::version_data::CurrentVurorVersionPn = "public:version_data:CurrentVurorVersion";
const std::string GlobalProperties::version_data::CurrentServerVersionPn = "public:version_data:CurrentServerVersion";

const std::string GlobalProperties::startup_settings::MachineRegistryPathPn =
    "public:startup_settings:MachineRegistryPath";
const std::string GlobalProperties::startup_settings::UserRegistryPathPn = "public:startup_settings:UserRegistryPath";
const std::string GlobalProperties::startup_settings::AutoSessionKeyPn = "private_wr:startup_settings:AutoSessionKey";
const std::string GlobalProperties::startup_settings::DirectStartPn = "public:startup_settings:DirectStart";
const std::string GlobalProperties::startup_settings::ShowLifeApplicationPn =
    "public:startup_settings:ShowLifeApplication";
const std::string GlobalProperties::startup_settings::DefaultSessionCommentStartPn =
    "public:startup_settings:DefaultSessionCommentStart";
const std::string GlobalProperties::startup_settings::DefaultSessionCommentSecondUserPn =
    "public:startup_settings:DefaultSessionCommentSecondUser";
const std::string GlobalProperties::startup_settings::DefaultSessionCommentEndPn =
    "public:startup_settings:DefaultSessionCommentEnd";
const std::string GlobalProperties::startup_settings::AskSessionCommentStartCustomPn =
    "public_wr:startup_settings:AskSessionCommentStartCustom";
const std::string GlobalProperties::startup_settings::AskSessionCommentSecondUserCustomPn =
    "public_wr:startup_settings:AskSessionCommentSecondUserCustom";
const std::string GlobalProperties::startup_settings::AskSessionCommentEndCustomPn =
    "public_wr:startup_settings:AskSessionCommentEndCustom";
const std::string GlobalProperties::startup_settings::SmallSysInfoXsltLocationPn =
    "public_wr:startup_settings:SmallSysInfoXsltLocation";
const std::string GlobalProperties::startup_settings::CustomSessionCommentPn =
    "public:startup_settings:CustomSessionComment";

const std::string GlobalProperties::startup_settings::custom_session_comment::CommentTimingPn = "CommentTiming";
const std::string GlobalProperties::startup_settings::custom_session_comment::CommentNamePn = "CommentName";
const std::string GlobalProperties::startup_settings::custom_session_comment::CommentDescriptionPn =
    "CommentDescription";
const std::string GlobalProperties::startup_settings::custom_session_comment::CommentDefaultValuePn =
    "CommentDefaultValue";
const std::string GlobalProperties::startup_settings::custom_session_comment::CommentTypePn = "CommentType";
const std::string GlobalProperties::startup_settings::custom_session_comment::MinimumCommentCharsPn =
    "MinimumCommentChars";

const std::string GlobalProperties::server_data::ServerDateDayPn = "public:server_data:ServerDateDay";
const std::string GlobalProperties::server_data::ServerDateMonthPn = "public:server_data:ServerDateMonth";
const std::string GlobalProperties::server_data::ServerDateYearPn = "public:server_data:ServerDateYear";
const std::string GlobalProperties::server_data::ServerDateHourPn = "public:server_data:ServerDateHour";
const std::string GlobalProperties::server_data::ServerDateMinutePn = "public:server_data:ServerDateMinute";
const std::string GlobalProperties::server_data::ServerNamePn = "public:server_data:ServerNamePn";
const std::string GlobalProperties::server_data::UpdateUrlPn = "public:server_data:UpdateUrlPn";
const std::string GlobalProperties::server_data::SessionIdPn = "public:server_data:SessionId";
const std::string GlobalProperties::server_data::ConnectionCertFilePn = "public:server_data:ConnectionCertFile";

const std::string GlobalProperties::internal_vuror_settings::InternalViewerOwnerPn =
    "public:internal_vuror_data:InternalViewerOwner";
const std::string GlobalProperties::internal_vuror_settings::ConnectionSilencePn =
    "public_wr:internal_vuror_data:ConnectionSilence";

const std::string GlobalProperties::internal_vuror_data::SendBandwidthPn = "public:internal_vuror_data:SendBandwidth";
const std::string GlobalProperties::internal_vuror_data::ReceiveBandwidthPn =
    "public:internal_vuror_data:ReceiveBandwidth";

}  // namespace al
