#include "ErrorID.h"

#include <utility>
#include <vector>

namespace hx {

namespace {

std::map<int, std::string> BuildTable()
{
    // List order matters: for a shared value the name inserted first stays.
    const std::vector<std::pair<ErrorID, const char*>> names = {
        {NoError, "NoError"},
        {sl_GeneralException, "sl_GeneralException"},
        {sl_TimeOut, "sl_TimeOut"},
        {sl_DataContentError, "sl_DataContentError"},
        {sl_WrongState, "sl_WrongState"},
        {sl_InsufficientRessources, "sl_InsufficientRessources"},
        {sl_InsufficientRights, "sl_InsufficientRights"},
        {sl_ProtocollVersionMismatch, "sl_ProtocollVersionMismatch"},
        {sl_ApplicationIDMismatch, "sl_ApplicationIDMismatch"},
        {sl_ProtocollVersionToNew, "sl_ProtocollVersionToNew"},
        {sl_ProtocollVersionToOld, "sl_ProtocollVersionToOld"},
        {sl_PortNameIsBusy, "sl_PortNameIsBusy"},
        {sl_UnknownSharedSection, "sl_UnknownSharedSection"},
        {sl_DeleteObjectHome, "sl_DeleteObjectHome"},
        {sl_UnknownType, "sl_UnknownType"},
        {sl_UnknownObject, "sl_UnknownObject"},
        {sl_UnknownMethod, "sl_UnknownMethod"},
        {sl_UnknownProperty, "sl_UnknownProperty"},
        {sl_LocalChannelIsBusy, "sl_LocalChannelIsBusy"},
        {sl_ConnectionClosed, "sl_ConnectionClosed"},
        {sl_ConnectionRefused, "sl_ConnectionRefused"},
        {sl_UserCancelsConnection, "sl_UserCancelsConnection"},
        {sl_ApplicationCancelsPackage, "sl_ApplicationCancelsPackage"},
        {sl_UnknownNetworkProperties, "sl_UnknownNetworkProperties"},
        {sl_ToManyConcurrentConnections, "sl_ToManyConcurrentConnections"},
        {sl_WrongID, "sl_WrongID"},
        {sl_UnsupportedProxyAuthType, "sl_UnsupportedProxyAuthType"},
        {sl_ArchaicProtocollType, "sl_ArchaicProtocollType"},
        {sl_WrongNetworkSettings, "sl_WrongNetworkSettings"},
        {sl_NoDirectConnectionPossible, "sl_NoDirectConnectionPossible"},
        {sl_ClientWrongPassword, "sl_ClientWrongPassword"},
        {sl_WrongPassword, "sl_WrongPassword"},
        {sl_NoServerPubKey, "sl_NoServerPubKey"},
        {sl_ServerNotFound, "sl_ServerNotFound"},
        {sl_SessionBusy, "sl_SessionBusy"},
        {sl_TooManyHoldingConnections, "sl_TooManyHoldingConnections"},
        {sl_TooManyConcurrentConnectionsClient, "sl_TooManyConcurrentConnectionsClient"},
        {sl_FixedSessionIdAlreadyInUse, "sl_FixedSessionIdAlreadyInUse"},
        {sl_DisconnectByOtherUsersRequest, "sl_DisconnectByOtherUsersRequest"},
        {sl_DowloadApplicationUpdateFailed, "sl_DowloadApplicationUpdateFailed"},
        {sl_ReplaceWithApplicationUpdateFailed, "sl_ReplaceWithApplicationUpdateFailed"},
        {sl_ServerCertificateCorrupted, "sl_ServerCertificateCorrupted"},
        {sl_InvalidServerCertificate, "sl_InvalidServerCertificate"},
        {gl_ConnectFailed, "gl_ConnectFailed"},
        {gl_DisconnectFailed, "gl_DisconnectFailed"},
        {gl_ActivateVisualPlaybackFailed, "gl_ActivateVisualPlaybackFailed"},
        {gl_DeactivateVisualPlaybackFailed, "gl_DeactivateVisualPlaybackFailed"},
        {gl_ActivateVisualGrabbingFailed, "gl_ActivateVisualGrabbingFailed"},
        {gl_DeactivateVisualGrabbingFailed, "gl_DeactivateVisualGrabbingFailed"},
        {gl_ActivateInputPlaybackFailed, "gl_ActivateInputPlaybackFailed"},
        {gl_DeactivateInputPlaybackFailed, "gl_DeactivateInputPlaybackFailed"},
        {gl_ActivateInputInjectionFailed, "gl_ActivateInputInjectionFailed"},
        {gl_DeactivateInputInjectionFailed, "gl_DeactivateInputInjectionFailed"},
        {gl_DetectProxySettingsFailed, "gl_DetectProxySettingsFailed"},
        {gl_ActivateInputGrabbingFailed, "gl_ActivateInputGrabbingFailed"},
        {gl_DeactivateInputGrabbingFailed, "gl_DeactivateInputGrabbingFailed"},
        {dl_PathNameToLong, "dl_PathNameToLong"},
        {dl_FileExists, "dl_FileExists"},
        {dl_FileNotOpen, "dl_FileNotOpen"},
        {dl_FileCanceled, "dl_FileCanceled"},
        {dl_FileCanceledByHost, "dl_FileCanceledByHost"},
        {dl_FileCanceledByPeer, "dl_FileCanceledByPeer"},
        {dl_CompressionError, "dl_CompressionError"},
        {dl_ContentMismatch, "dl_ContentMismatch"},
        {dl_GeneralGuiError, "dl_GeneralGuiError"},
        {dl_JPEG_Error, "dl_JPEG_Error"},
        {dl_AlreadyInProgress, "dl_AlreadyInProgress"},
        {dl_ServiceNotSupported, "dl_ServiceNotSupported"},
        {hx_CouldNotCreateFile, "hx_CouldNotCreateFile"},
        {hx_CouldNotOpenFile, "hx_CouldNotOpenFile"},
        {hx_CouldNotReadFile, "hx_CouldNotReadFile"},
        {hx_CouldNotWriteFile, "hx_CouldNotWriteFile"},
        {hx_CouldNotInitializeLib, "hx_CouldNotInitializeLib"},
        {hx_CouldNotStartService, "hx_CouldNotStartService"},
        {hx_CouldNotStartInSession, "hx_CouldNotStartInSession"},
        {hx_LibIsNotInitialized, "hx_LibIsNotInitialized"},
        {hx_NotSupportedFeature, "hx_NotSupportedFeature"},
        {hx_InvalidOffset, "hx_InvalidOffset"},
        {hx_WrongParameter, "hx_WrongParameter"},
        {hx_CouldNotOpenDirectory, "hx_CouldNotOpenDirectory"},
        {hx_IsNoFile, "hx_IsNoFile"},
        {hx_IsNoDirectory, "hx_IsNoDirectory"},
        {hx_DoesNotExists, "hx_DoesNotExists"},
        {hx_DirNotEmpty, "hx_DirNotEmpty"},
        {hx_UserCanceldAction, "hx_UserCanceldAction"},
        {hx_FileNotOpen, "hx_FileNotOpen"},
        {hx_Quit, "hx_Quit"},
        {Win_COM_Error, "Win_COM_Error"},
        {Win_Sys_Error, "Win_Sys_Error"},
        {Win_MM_Error, "Win_MM_Error"},
        {OpenAL_Error, "OpenAL_Error"},
        {app_AppServerLoginFailed, "app_AppServerLoginFailed"},
        {vemox_FlashNotFound, "vemox_FlashNotFound"},
        {vemox_SwfNotFound, "vemox_SwfNotFound"},
        {vemox_PreloadNotFound, "vemox_PreloadNotFound"},
        {vemox_CouldNotGenerateTempFile, "vemox_CouldNotGenerateTempFile"},
        {vemox_FlashIsNoPluginDll, "vemox_FlashIsNoPluginDll"},
        {vemox_FlashInitError, "vemox_FlashInitError"},
        {vemox_NoFlashUrpConnection, "vemox_NoFlashUrpConnection"},
        {vemox_SwfStartTimeout, "vemox_SwfStartTimeout"},
        {vemox_OperatingSystemTooOld, "vemox_OperatingSystemTooOld"},
        {vuror_Success, "vuror_Success"},
        {vuror_InvalidHandle, "vuror_InvalidHandle"},
        {vuror_NotImplemented, "vuror_NotImplemented"},
        {vuror_EventHandlerCannotBeSetTwice, "vuror_EventHandlerCannotBeSetTwice"},
        {vuror_EventTypeNotSupported, "vuror_EventTypeNotSupported"},
        {vuror_TooManyRooms, "vuror_TooManyRooms"},
        {vuror_RoomCreationFailed, "vuror_RoomCreationFailed"},
        {vuror_ServiceTypeNotSupported, "vuror_ServiceTypeNotSupported"},
        {vuror_ServiceTypeUnknown, "vuror_ServiceTypeUnknown"},
        {vuror_TooManyServicepoints, "vuror_TooManyServicepoints"},
        {vuror_ServicepointCreationFailed, "vuror_ServicepointCreationFailed"},
        {vuror_TransferCreationFailed, "vuror_TransferCreationFailed"},
        {vuror_TooManyTransfersSending, "vuror_TooManyTransfersSending"},
        {vuror_TooManyTransfersReceiving, "vuror_TooManyTransfersReceiving"},
        {vuror_TooManyTransfers, "vuror_TooManyTransfers"},
        {vuror_UnsupportedProxyAuthType, "vuror_UnsupportedProxyAuthType"},
        {vuror_ConnectionClosed, "vuror_ConnectionClosed"},
        {vuror_UnknownError, "vuror_UnknownError"},
        {vuror_ObsoleteFeature, "vuror_ObsoleteFeature"},
        {vuror_InvalidInstanceHandle, "vuror_InvalidInstanceHandle"},
        {vuror_InternalLibInitFailed, "vuror_InternalLibInitFailed"},
        {vuror_FileAccessFailed, "vuror_FileAccessFailed"},
        {vuror_ObsoleteComponent, "vuror_ObsoleteComponent"},
        {rediz_OrivudavuzevAdodorezirirOr, "rediz_OrivudavuzevAdodorezirirOr"},
        {vuror_NoMatchingStatemodel, "vuror_NoMatchingStatemodel"},
        {zorir_IziZaziVodozarezuRuvurazidir, "zorir_IziZaziVodozarezuRuvurazidir"},
        {vuror_WrongSessionPassword, "vuror_WrongSessionPassword"},
        {vuror_WrongEncryptionKey, "vuror_WrongEncryptionKey"},
        {vuror_InvalidServerSpecified, "vuror_InvalidServerSpecified"},
        {vuror_InsufficientRessources, "vuror_InsufficientRessources"},
        {vuror_UnknownProperty, "vuror_UnknownProperty"},
        {vuror_ObsoleteErrorCode, "vuror_ObsoleteErrorCode"},
        {vuror_UninitializedProperty, "vuror_UninitializedProperty"},
        {vuror_ComponentIsConnected, "vuror_ComponentIsConnected"},
        {vuror_ComponentIsNotConnected, "vuror_ComponentIsNotConnected"},
        {vuror_ServiceAlreadyPaused, "vuror_ServiceAlreadyPaused"},
        {vuror_ServiceAlreadyRunning, "vuror_ServiceAlreadyRunning"},
        {vuror_ServiceIsInactive, "vuror_ServiceIsInactive"},
        {vuror_CanceledByOtherUser, "vuror_CanceledByOtherUser"},
        {vuror_WrongServiceType, "vuror_WrongServiceType"},
        {vuror_InvalidParameter, "vuror_InvalidParameter"},
        {vuror_JavaWrapperError, "vuror_JavaWrapperError"},
        {vuror_DLLWrapperError, "vuror_DLLWrapperError"},
        {vuror_NETWrapperError, "vuror_NETWrapperError"},
        {vuror_COMWrapperError, "vuror_COMWrapperError"},
        {vuror_OperationAlreadyRunning, "vuror_OperationAlreadyRunning"},
        {vuror_ClipboardAccessFailed, "vuror_ClipboardAccessFailed"},
        {vuror_SessionTimeOut, "vuror_SessionTimeOut"},
        {vuror_EnterNotAnswered, "vuror_EnterNotAnswered"},
        {vuror_SessionCreatorMissing, "vuror_SessionCreatorMissing"},
        {vuror_SessionPasswordUnreadable, "vuror_SessionPasswordUnreadable"},    };
    std::map<int, std::string> table;
    for (const auto& [value, name] : names) {
        table.emplace(value, name);
    }
    return table;
}

}  // namespace

const std::map<int, std::string>& ErrorID2String()
{
    static const std::map<int, std::string> table = BuildTable();
    return table;
}

std::ostream& operator<<(std::ostream& os, ErrorID id)
{
    const auto& table = ErrorID2String();
    auto it = table.find(static_cast<int>(id));
    if (it != table.end()) {
        return os << it->second;
    }
    return os << "unknown ErrorID id (" << static_cast<int32_t>(id) << ")";
}

}  // namespace hx
