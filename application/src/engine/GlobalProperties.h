#pragma once

#include <string>

namespace al {

// The names of the program-wide properties, "access:group:name"; code names
// a property only through these constants. Built before main by this unit's
// static initialiser and read-only afterwards, so any thread may read them.
// The access part decides what a store's checked access allows; names that
// contain ":private_settings:" are stored encrypted.
struct GlobalProperties {
    // Template tags: values that fill "$(tag)" placeholders in texts shown to
    // users. PrefixPn is cut off where a tag is stored.
    struct template_data_tags {
        static const std::string PrefixPn;
        static const std::string TaluUserIdPn;
        static const std::string TaluMeetingIdPn;
        static const std::string UserNamePn;
        static const std::string NumberOfUsersPn;
        static const std::string SessionPasswordPn;
        static const std::string SessionIdPn;
        static const std::string ShowingUserNamePn;
        static const std::string PleaseWaitPrimaryPn;
        static const std::string PleaseWaitSecondaryPn;
        static const std::string ContinuingSoonPrimaryPn;
        static const std::string ContinuingSoonSecondaryPn;
        static const std::string ClickHereToShowPrimaryPn;
        static const std::string ClickHereToShowSecondaryPn;
        static const std::string DesktopDeactivatedPrimaryPn;
        static const std::string DesktopDeactivatedSecondaryPn;
        static const std::string EmfContactInfoStringPn;
        static const std::string CustomData1Pn;
        static const std::string CustomData2Pn;
        static const std::string CustomData3Pn;
        static const std::string CustomData4Pn;
    };

    struct misc_settings {
        static const std::string AutoUpdateModePn;
        static const std::string ApplicationFolderPn;
        static const std::string FirstStartPn;
        static const std::string FastConnectPn;
        static const std::string UserNamePn;
        static const std::string UserColorPn;
        static const std::string AskBeforeDownloadPn;
        static const std::string WarnDangerousFilesPn;
        static const std::string RenewEncryptionKeyPn;
        static const std::string RemoteControlPreActivatedPn;
        static const std::string ShowAllPreActivatedPn;
        static const std::string AdvisorShowsFirstPn;
        static const std::string AutoZoomEnabledPn;
        static const std::string RemindNewVersionPn;
        static const std::string AskSessionCommentPn;
        static const std::string AskSessionCommentSecondUserPn;
        static const std::string AskSessionCommentEndPn;
        static const std::string AutoProcessDialogs;
        static const std::string InitialWindowXPn;
        static const std::string InitialWindowYPn;
        static const std::string ShowAllApplicationsPn;
        static const std::string ShowAllNewApplicationsPn;
        static const std::string ShowAllMonitorsPn;
        static const std::string AutoSessionIdPn;
        static const std::string AutoHostNamePn;
        static const std::string AutoHostPasswordPn;
        static const std::string SessionIdReceiverPn;
        static const std::string RegistryReadOnlyPn;
        static const std::string SessionLogLocationPn;
        static const std::string SaveSettingsToRegistryPn;
        static const std::string PauseScreenNamePn;
        static const std::string ClipboardModePn;
        static const std::string LifeFeedbackActivatedPn;
        static const std::string ModuleTransparencyPn;
        static const std::string TopMostStatePn;
        static const std::string VoiceMutePn;
        static const std::string VoiceVolumeLevelPn;
        static const std::string VoiceAutoLevelPn;
        static const std::string VoiceInputDevicePn;
        static const std::string VerboseTrayMenuPn;
        static const std::string AskDisableWallpaperPn;
        static const std::string DoDisableWallpaperPn;
        static const std::string DisableLifeFeedbackMousePn;
        static const std::string AniWndUsesColorKeyingPn;
        static const std::string SessionInactivityTimeOutSecondsPn;
    };

    // Kept under the detection group.
    struct connection_settings {
        static const std::string UseAutoDetectionPn;
        static const std::string UseProxyConnectionPn;
        static const std::string ProxyAddressPn;
        static const std::string ProxyPortPn;
    };

    struct marketing_settings {
        static const std::string StartSplashUrlPn;
        static const std::string StartSplashTimePn;
        static const std::string StartSplashPositionPn;
        static const std::string StartSplashWidthPn;
        static const std::string StartSplashHeightPn;
        static const std::string AdvisorEndSplashUrlPn;
        static const std::string AdvisorEndSplashTimePn;
        static const std::string AdvisorEndSplashPositionPn;
        static const std::string AdvisorEndSplashWidthPn;
        static const std::string AdvisorEndSplashHeightPn;
        static const std::string ClientEndSplashUrlPn;
        static const std::string ClientEndSplashTimePn;
        static const std::string ClientEndSplashPositionPn;
        static const std::string ClientEndSplashWidthPn;
        static const std::string ClientEndSplashHeightPn;
    };

    struct private_settings {
        static const std::string EncryptionKeyPn;
    };

    struct version_data {
        static const std::string NewestApplicationVersionOnServerAaPn;
        static const std::string NewestApplicationVersionOnServerBbPn;
        static const std::string NewestApplicationVersionOnServerCcPn;
        static const std::string NewestApplicationVersionOnServerDdddPn;
        static const std::string NewestKnownApplicationVersionAaPn;
        static const std::string NewestKnownApplicationVersionBbPn;
        static const std::string NewestKnownApplicationVersionCcPn;
        static const std::string NewestKnownApplicationVersionDdddPn;
        static const std::string CurrentApplicationVersionAaPn;
        static const std::string CurrentApplicationVersionBbPn;
        static const std::string CurrentApplicationVersionCcPn;
        static const std::string CurrentApplicationVersionDdddPn;
        static const std::string ApplicationExeNamePn;
        static const std::string CustomizationIdPn;
        static const std::string CurrentVurorVersionPn;
        static const std::string CurrentServerVersionPn;
    };

    struct startup_settings {
        static const std::string MachineRegistryPathPn;
        static const std::string UserRegistryPathPn;
        static const std::string AutoSessionKeyPn;
        static const std::string DirectStartPn;
        static const std::string ShowLifeApplicationPn;
        static const std::string DefaultSessionCommentStartPn;
        static const std::string DefaultSessionCommentSecondUserPn;
        static const std::string DefaultSessionCommentEndPn;
        static const std::string AskSessionCommentStartCustomPn;
        static const std::string AskSessionCommentSecondUserCustomPn;
        static const std::string AskSessionCommentEndCustomPn;
        static const std::string SmallSysInfoXsltLocationPn;
        static const std::string CustomSessionCommentPn;

        // Field names of a custom session comment: no access part, no group.
        struct custom_session_comment {
            static const std::string CommentTimingPn;
            static const std::string CommentNamePn;
            static const std::string CommentDescriptionPn;
            static const std::string CommentDefaultValuePn;
            static const std::string CommentTypePn;
            static const std::string MinimumCommentCharsPn;
        };
    };

    struct server_data {
        static const std::string ServerDateDayPn;
        static const std::string ServerDateMonthPn;
        static const std::string ServerDateYearPn;
        static const std::string ServerDateHourPn;
        static const std::string ServerDateMinutePn;
        static const std::string ServerNamePn;
        static const std::string UpdateUrlPn;
        static const std::string SessionIdPn;
        static const std::string ConnectionCertFilePn;
    };

    struct internal_vuror_settings {
        static const std::string InternalViewerOwnerPn;
        // Milliseconds of silence after which the server connection is
        // lost; absent or 0: the stack's maximum time-out.
        static const std::string ConnectionSilencePn;
    };

    struct internal_vuror_data {
        static const std::string SendBandwidthPn;
        static const std::string ReceiveBandwidthPn;
    };
};

}  // namespace al
