#include "ClientConferenceCommandAdapter.h"

#include "ConferenceCommandRMI.h"
#include "replication/SerialRemoteCallBase.h"

namespace al {

namespace {

// One request through the bound domain; sl_ConnectionClosed while none is
// bound.
template <class Call, class... Args>
hx::ErrorID Forward(ConferenceCommandRMI* domain, Call ConferenceCommandRMI::*call, Args&&... args)
{
    return domain ? (domain->*call).Update(sl::kEveryReceiver, args...) : hx::sl_ConnectionClosed;
}

}  // namespace

hx::ErrorID ClientConferenceCommandAdapter::DoEnterSessionRequest(const varno::SessionSettings& settings,
                                                                  const varno::UserInformation& user)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mEnterSessionRequest, settings, user);
}

hx::ErrorID ClientConferenceCommandAdapter::DoRegisterEventHandler(varno::EventId event, bool flag)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mRegisterEventHandler, event, flag);
}

hx::ErrorID ClientConferenceCommandAdapter::DoQuerySessionInformation()
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mQuerySessionInformation);
}

hx::ErrorID ClientConferenceCommandAdapter::DoCloseSession()
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mCloseSession);
}

hx::ErrorID ClientConferenceCommandAdapter::DoCreateRoom(std::string text, varno::Handle handle, bool flag)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mCreateRoom, text, handle, flag);
}

hx::ErrorID ClientConferenceCommandAdapter::DoCloseRoom(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mCloseRoom, handle);
}

hx::ErrorID ClientConferenceCommandAdapter::DoQueryRoomInformation(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mQueryRoomInformation, handle);
}

hx::ErrorID ClientConferenceCommandAdapter::DoRegisterRoomEventHandler(varno::Handle handle, varno::EventId event)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mRegisterRoomEventHandler, handle, event);
}

hx::ErrorID ClientConferenceCommandAdapter::DoCreateServicePoint(varno::Handle handle1, std::string text,
                                                                 varno::ServiceTypeId serviceType,
                                                                 varno::Handle handle2)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mCreateServicePoint, handle1, text, serviceType,
                   handle2);
}

hx::ErrorID ClientConferenceCommandAdapter::DoCloseServicePoint(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mCloseServicePoint, handle);
}

hx::ErrorID ClientConferenceCommandAdapter::DoQueryServicePointInformation(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mQueryServicePointInformation, handle);
}

hx::ErrorID ClientConferenceCommandAdapter::DoRegisterServicePointEventHandler(varno::Handle handle,
                                                                               varno::EventId event)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mRegisterServicePointEventHandler, handle, event);
}

hx::ErrorID ClientConferenceCommandAdapter::DoRequestTransferToServicePoint(varno::Handle handle1,
                                                                            varno::Handle handle2,
                                                                            varno::Handle handle3)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mRequestTransferToServicePoint, handle1, handle2,
                   handle3);
}

hx::ErrorID ClientConferenceCommandAdapter::DoRequestTransferFromServicePoint(varno::Handle handle1,
                                                                              varno::Handle handle2,
                                                                              varno::Handle handle3)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mRequestTransferFromServicePoint, handle1, handle2,
                   handle3);
}

hx::ErrorID ClientConferenceCommandAdapter::DoStartTransferConnection(varno::Handle handle1, varno::Handle handle2,
                                                                      bool flag)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mStartTransferConnection, handle1, handle2, flag);
}

hx::ErrorID ClientConferenceCommandAdapter::DoNotStartTransfer(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mNotStartTransfer, handle);
}

hx::ErrorID ClientConferenceCommandAdapter::DoRequestCancelTransfer(varno::Handle handle1, varno::Handle handle2)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mRequestCancelTransfer, handle1, handle2);
}

hx::ErrorID ClientConferenceCommandAdapter::DoCancelTransferConnection(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mCancelTransferConnection, handle);
}

hx::ErrorID ClientConferenceCommandAdapter::DoNotCancelTransfer(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mNotCancelTransfer, handle);
}

hx::ErrorID ClientConferenceCommandAdapter::DoDownloadBlock(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mDownloadBlock, handle);
}

hx::ErrorID ClientConferenceCommandAdapter::DoRemoveBlock(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mRemoveBlock, handle);
}

hx::ErrorID ClientConferenceCommandAdapter::DoQueryBlockInfo(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mQueryBlockInfo, handle);
}

hx::ErrorID ClientConferenceCommandAdapter::DoQueryAvailableBlocks(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mQueryAvailableBlocks, handle);
}

hx::ErrorID ClientConferenceCommandAdapter::DoQueryAllUsers()
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mQueryAllUsers);
}

hx::ErrorID ClientConferenceCommandAdapter::DoQueryUserInformation(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mQueryUserInformation, handle);
}

hx::ErrorID ClientConferenceCommandAdapter::DoSendCustomMessage(varno::Handle handle, varno::MemoryBlock record)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mSendCustomMessage, handle, record);
}

hx::ErrorID ClientConferenceCommandAdapter::DoDisconnectUser(varno::Handle handle)
{
    return Forward(mConferenceCommandRMI, &ConferenceCommandRMI::mDisconnectUser, handle);
}

}  // namespace al
