#include "ClientConferenceCommandAdapter.h"

#include "ConferenceCommandRMI.h"

namespace al {

hx::ErrorID ClientConferenceCommandAdapter::DoEnterSessionRequest(const varno::SessionSettings& settings,
                                                                  const varno::UserInformation& user)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mEnterSessionRequest.Update(-1, settings, user)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoRegisterEventHandler(varno::EventId event, bool flag)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mRegisterEventHandler.Update(-1, event, flag)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoQuerySessionInformation()
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mQuerySessionInformation.Update(-1) : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoCloseSession()
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mCloseSession.Update(-1) : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoCreateRoom(std::string text, varno::Handle handle, bool flag)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mCreateRoom.Update(-1, text, handle, flag)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoCloseRoom(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mCloseRoom.Update(-1, handle) : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoQueryRoomInformation(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mQueryRoomInformation.Update(-1, handle)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoRegisterRoomEventHandler(varno::Handle handle, varno::EventId event)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mRegisterRoomEventHandler.Update(-1, handle, event)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoCreateServicePoint(varno::Handle handle1, std::string text,
                                                                 varno::ServiceTypeId serviceType,
                                                                 varno::Handle handle2)
{
    return mConferenceCommandRMI
               ? mConferenceCommandRMI->mCreateServicePoint.Update(-1, handle1, text, serviceType, handle2)
               : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoCloseServicePoint(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mCloseServicePoint.Update(-1, handle)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoQueryServicePointInformation(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mQueryServicePointInformation.Update(-1, handle)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoRegisterServicePointEventHandler(varno::Handle handle,
                                                                               varno::EventId event)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mRegisterServicePointEventHandler.Update(-1, handle, event)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoRequestTransferToServicePoint(varno::Handle handle1,
                                                                            varno::Handle handle2,
                                                                            varno::Handle handle3)
{
    return mConferenceCommandRMI
               ? mConferenceCommandRMI->mRequestTransferToServicePoint.Update(-1, handle1, handle2, handle3)
               : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoRequestTransferFromServicePoint(varno::Handle handle1,
                                                                              varno::Handle handle2,
                                                                              varno::Handle handle3)
{
    return mConferenceCommandRMI
               ? mConferenceCommandRMI->mRequestTransferFromServicePoint.Update(-1, handle1, handle2, handle3)
               : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoStartTransferConnection(varno::Handle handle1, varno::Handle handle2,
                                                                      bool flag)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mStartTransferConnection.Update(-1, handle1, handle2, flag)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoNotStartTransfer(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mNotStartTransfer.Update(-1, handle)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoRequestCancelTransfer(varno::Handle handle1, varno::Handle handle2)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mRequestCancelTransfer.Update(-1, handle1, handle2)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoCancelTransferConnection(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mCancelTransferConnection.Update(-1, handle)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoNotCancelTransfer(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mNotCancelTransfer.Update(-1, handle)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoDownloadBlock(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mDownloadBlock.Update(-1, handle) : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoRemoveBlock(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mRemoveBlock.Update(-1, handle) : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoQueryBlockInfo(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mQueryBlockInfo.Update(-1, handle) : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoQueryAvailableBlocks(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mQueryAvailableBlocks.Update(-1, handle)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoQueryAllUsers()
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mQueryAllUsers.Update(-1) : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoQueryUserInformation(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mQueryUserInformation.Update(-1, handle)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoSendCustomMessage(varno::Handle handle, varno::MemoryBlock record)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mSendCustomMessage.Update(-1, handle, record)
                                 : hx::sl_ConnectionClosed;
}

hx::ErrorID ClientConferenceCommandAdapter::DoDisconnectUser(varno::Handle handle)
{
    return mConferenceCommandRMI ? mConferenceCommandRMI->mDisconnectUser.Update(-1, handle) : hx::sl_ConnectionClosed;
}

}  // namespace al
