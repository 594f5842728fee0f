#include "ConferenceCommandRMI.h"

namespace al {

const sl::Serial::FullId ConferenceCommandRMI::ConferenceCommandRMI_fullId =
    sl::Serial::ReportClass(ConferenceCommandRMI::kClassName, &ConferenceCommandRMI::CreateObject, true);
const sl::ClassVersion ConferenceCommandRMI::objVersion(sl::ClassVersion::SERIAL_CLASS, kClassName, kRevision,
                                                        kRevision);

ConferenceCommandRMI::ConferenceCommandRMI()
    : SerialDomain(DomainProperty{2}, kNoRateLimit),
      mEnterSessionRequest(this, &ConferenceCommandRMI::HandleRpcEnterSessionRequest),
      mEnterSessionAnswer(this, &ConferenceCommandRMI::HandleRpcEnterSessionAnswer),
      mRegisterEventHandler(this, &ConferenceCommandRMI::HandleRpcRegisterEventHandler),
      mSendSingleHandleEvent(this, &ConferenceCommandRMI::HandleRpcSendSingleHandleEvent),
      mSendDoubleHandleEvent(this, &ConferenceCommandRMI::HandleRpcSendDoubleHandleEvent),
      mQuerySessionInformation(this, &ConferenceCommandRMI::HandleRpcQuerySessionInformation),
      mSendSessionInformation(this, &ConferenceCommandRMI::HandleRpcSendSessionInformation),
      mCloseSession(this, &ConferenceCommandRMI::HandleRpcCloseSession),
      mCreateRoom(this, &ConferenceCommandRMI::HandleRpcCreateRoom),
      mCloseRoom(this, &ConferenceCommandRMI::HandleRpcCloseRoom),
      mQueryRoomInformation(this, &ConferenceCommandRMI::HandleRpcQueryRoomInformation),
      mSendRoomInformation(this, &ConferenceCommandRMI::HandleRpcSendRoomInformation),
      mRegisterRoomEventHandler(this, &ConferenceCommandRMI::HandleRpcRegisterRoomEventHandler),
      mCreateServicePoint(this, &ConferenceCommandRMI::HandleRpcCreateServicePoint),
      mSendServicePointType(this, &ConferenceCommandRMI::HandleRpcSendServicePointType),
      mCloseServicePoint(this, &ConferenceCommandRMI::HandleRpcCloseServicePoint),
      mQueryServicePointInformation(this, &ConferenceCommandRMI::HandleRpcQueryServicePointInformation),
      mSendServicePointInformation(this, &ConferenceCommandRMI::HandleRpcSendServicePointInformation),
      mRegisterServicePointEventHandler(this, &ConferenceCommandRMI::HandleRpcRegisterServicePointEventHandler),
      mRequestTransferToServicePoint(this, &ConferenceCommandRMI::HandleRpcRequestTransferToServicePoint),
      mRequestTransferFromServicePoint(this, &ConferenceCommandRMI::HandleRpcRequestTransferFromServicePoint),
      mStartTransferConnection(this, &ConferenceCommandRMI::HandleRpcStartTransferConnection),
      mNotStartTransfer(this, &ConferenceCommandRMI::HandleRpcNotStartTransfer),
      mRequestCancelTransfer(this, &ConferenceCommandRMI::HandleRpcRequestCancelTransfer),
      mCancelTransferConnection(this, &ConferenceCommandRMI::HandleRpcCancelTransferConnection),
      mNotCancelTransfer(this, &ConferenceCommandRMI::HandleRpcNotCancelTransfer),
      mDownloadBlock(this, &ConferenceCommandRMI::HandleRpcDownloadBlock),
      mRemoveBlock(this, &ConferenceCommandRMI::HandleRpcRemoveBlock),
      mQueryBlockInfo(this, &ConferenceCommandRMI::HandleRpcQueryBlockInfo),
      mSendBlockInfo(this, &ConferenceCommandRMI::HandleRpcSendBlockInfo),
      mQueryAvailableBlocks(this, &ConferenceCommandRMI::HandleRpcQueryAvailableBlocks),
      mSendAvailableBlocks(this, &ConferenceCommandRMI::HandleRpcSendAvailableBlocks),
      mQueryAllUsers(this, &ConferenceCommandRMI::HandleRpcQueryAllUsers),
      mSendAllUsers(this, &ConferenceCommandRMI::HandleRpcSendAllUsers),
      mQueryUserInformation(this, &ConferenceCommandRMI::HandleRpcQueryUserInformation),
      mSendUserInformation(this, &ConferenceCommandRMI::HandleRpcSendUserInformation),
      mSendCustomMessage(this, &ConferenceCommandRMI::HandleRpcSendCustomMessage),
      mSendMemoryBlock(this, &ConferenceCommandRMI::HandleRpcSendMemoryBlock),
      mDisconnectUser(this, &ConferenceCommandRMI::HandleRpcDisconnectUser),
      mDoDisconnect(this, &ConferenceCommandRMI::HandleRpcDoDisconnect)
{
}

ConferenceCommandRMI::~ConferenceCommandRMI() = default;

void ConferenceCommandRMI::Serialize(sl::SerialScatterGather& package) const
{
    sl::SerialDomain& domain = *package.mDomain;
    ForEachCall(*this, [&](const sl::Serial& call) { domain.SerializeStaticObject(call, package); });
}

void ConferenceCommandRMI::Deserialize(sl::SerialScatterGather& package)
{
    sl::SerialDomain& domain = *package.mDomain;
    ForEachCall(*this, [&](sl::Serial& call) { domain.DeserializeStaticObject(call, package); });
}

}  // namespace al
