// The facade's fixed answers, the one-request forwarders, the component's
// own properties, the connect string and the injection of input into the
// partner's remote-control channel.
#include "facade/GlobalProperties.h"
#include "providers/ServiceProviderForDesktopTransfer.h"
#include "providers/ServiceProviderForRemoteControl.h"
#include "StandardInterface.h"
#include "remote_control/RemoteControlPeerClient.h"

namespace varno {

namespace {

const std::string kSimpleUrlPushPn = "InternalViewerSimpleUrlPush";

}  // namespace

hx::ErrorID VarnoComponent::DownloadComponentApplicationUpdate(int, int, int, int, const std::string&,
                                                               const std::string&)
{
    return hx::vuror_ServiceTypeNotSupported;
}

hx::ErrorID VarnoComponent::InstallComponentApplicationUpdate(const std::string&, const std::string&)
{
    return hx::vuror_ServiceTypeNotSupported;
}

hx::ErrorID VarnoComponent::ApplicationServer_Login(const ApplicationServerLoginData&, const ConnectionSettings&)
{
    return hx::vuror_ServiceTypeNotSupported;
}

hx::ErrorID VarnoComponent::SessionLogging_CreateLogAndRecording(const std::string&, std::string&)
{
    return hx::vuror_ServiceTypeNotSupported;
}

hx::ErrorID VarnoComponent::SessionLogging_StartStopRecording(bool)
{
    return hx::vuror_ServiceTypeNotSupported;
}

hx::ErrorID VarnoComponent::SessionLogging_LogUserAction(UserInformation, const std::string&)
{
    return hx::vuror_ServiceTypeNotSupported;
}

hx::ErrorID VarnoComponent::SessionLogging_LogSessionComment(const std::string&, const std::string&, int)
{
    return hx::vuror_ServiceTypeNotSupported;
}

hx::ErrorID VarnoComponent::SessionLogging_LogFileTransfer(const UserInformation&, const UserInformation&,
                                                           const BlockInformation&, hx::ErrorID)
{
    return hx::vuror_ServiceTypeNotSupported;
}

hx::ErrorID VarnoComponent::SessionLogging_LogXmlString(const std::string&)
{
    return hx::vuror_ServiceTypeNotSupported;
}

hx::ErrorID VarnoComponent::ApplicationManagement_SystemSettingTuningOn(int)
{
    return hx::NoError;
}

hx::ErrorID VarnoComponent::ApplicationManagement_SystemSettingTuningOff()
{
    return hx::NoError;
}

// The forwarders answer the request's own result: a request that could not
// be sent is not reported as sent.

hx::ErrorID VarnoComponent::SessionManagement_QuerySessionInformation()
{
    return DoQuerySessionInformation();
}

hx::ErrorID VarnoComponent::RoomManagement_CloseRoom(Handle room)
{
    return DoCloseRoom(room);
}

hx::ErrorID VarnoComponent::RoomManagement_QueryRoomInformation(Handle room)
{
    return DoQueryRoomInformation(room);
}

hx::ErrorID VarnoComponent::ServicePointManagement_CloseServicePoint(Handle servicePoint)
{
    return DoCloseServicePoint(servicePoint);
}

hx::ErrorID VarnoComponent::ServicePointManagement_QueryServicePointInformation(Handle servicePoint)
{
    return DoQueryServicePointInformation(servicePoint);
}

hx::ErrorID VarnoComponent::UserManagement_QueryAllUsers()
{
    return DoQueryAllUsers();
}

hx::ErrorID VarnoComponent::UserManagement_QueryUserInformation(Handle user)
{
    return DoQueryUserInformation(user);
}

hx::ErrorID VarnoComponent::SessionManagement_DisconnectUser(Handle user)
{
    return DoDisconnectUser(user);
}

hx::ErrorID VarnoComponent::SendCustomMessage(Handle target, const MemoryBlock& block)
{
    // Data and size shared, the text copied: the caller's bytes stay valid
    // for the call, which writes them into the request.
    MemoryBlock copy(block.mData, block.mSize, block.mText);
    copy.mStorage = block.mStorage;
    return DoSendCustomMessage(target, copy);
}

hx::ErrorID VarnoComponent::SetPropertyAsString(const std::string& name, const std::string& value)
{
    if (name == kSimpleUrlPushPn) {
        if (al::ServiceProviderForDesktopTransfer* desktop = mServiceFactory->GetDesktopProvider()) {
            desktop->SetPropertyAsString(name, value);
        }
        return hx::NoError;
    }
    const std::string& prefix = al::GlobalProperties::template_data_tags::PrefixPn;
    if (name.compare(0, prefix.size(), prefix) == 0) {
        mProviderProperties.SetPropertyAsString(name.substr(prefix.size()), value, true);
        return hx::NoError;
    }
    mProperties.SetPropertyAsString(name, value, false);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::GetPropertyAsString(const std::string& name, std::string& value) const
{
    return mProperties.GetPropertyAsString(name, value, false) ? hx::NoError : hx::vuror_UnknownProperty;
}

std::string VarnoComponent::GetConnectionString()
{
    hx::threading::BasicLock<> guard(mConnectStringLock);
    return mConnectStringConverter.GetConnectionString();
}

void VarnoComponent::InjectConnectionString(const std::string& text)
{
    hx::threading::BasicLock<> guard(mConnectStringLock);
    mConnectStringConverter.Converse(text, mProperties);
}

void VarnoComponent::InitConnectStringDefaults()
{
    hx::threading::BasicLock<> guard(mConnectStringLock);
    mConnectStringConverter.InitToDefaults(mProperties);
}

hx::ErrorID VarnoComponent::MouseBasedServices_InjectMouseEvent(int x, int y, int c, InputModifier modifiers)
{
    mServiceFactory->GetRemoteControlProvider().GetChannel().SendRemoteControlMouseEvent(
        Handle(), modifiers, static_cast<short>(c), hx::Point(x, y));
    return hx::NoError;
}

hx::ErrorID VarnoComponent::KeyboardBasedServices_InjectKeyboardEvent(int key, int, InputModifier modifiers)
{
    mServiceFactory->GetRemoteControlProvider().GetChannel().SendControlKeyboardEvent(
        Handle(), static_cast<unsigned short>(key), modifiers | service_layer::InputEvents::rfbKeyFromVuror, true);
    return hx::NoError;
}

}  // namespace varno
