// The component's rooms, service points and stream transfers. Every
// conference request is sent with mStateLock released (see the class's
// lock order); the transfer table is read and changed under it.
#include "FullLog.h"
#include "StandardInterface.h"

namespace varno {

namespace {

using TransferLock = hx::threading::BasicLock<>;

}  // namespace

hx::ErrorID VarnoComponent::RoomManagement_CreateRoom(const std::string& name, Handle& room, bool flag)
{
    room = mHandleManager.NewHandle(hx::VarnoHandleManager::kRoom);
    DoCreateRoom(name, room, flag);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::ServicePointManagement_CreateServicePoint(Handle room, const std::string& name,
                                                                      ServiceTypeId type, Handle& servicePoint)
{
    servicePoint = mHandleManager.NewServicePointHandle(static_cast<uint8_t>(type));
    DoCreateServicePoint(room, name, type, servicePoint);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::StreamServices_RequestTransferToServicePoint(Handle user, Handle servicePoint,
                                                                         Handle& transfer)
{
    transfer = mHandleManager.NewHandle(hx::VarnoHandleManager::kTransfer);
    if (IsServicePoint(servicePoint) && ServiceTypeOf(servicePoint) == VarnoServiceFactory::kRemoteControlType) {
        // The local user asks this participant to take control: the one
        // whose input a later receiving transfer on the point lets in.
        TransferLock guard(mStateLock);
        mRemoteControlRequests[servicePoint] = RemoteControlRequest{user, transfer};
    }
    DoRequestTransferToServicePoint(user, servicePoint, transfer);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::StreamServices_RequestTransferFromServicePoint(Handle user, Handle servicePoint,
                                                                           Handle& transfer)
{
    transfer = mHandleManager.NewHandle(hx::VarnoHandleManager::kTransfer);
    DoRequestTransferFromServicePoint(user, servicePoint, transfer);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::StreamServices_RequestCancelTransfer(Handle user, Handle transfer)
{
    {
        TransferLock guard(mStateLock);
        ForgetRemoteControlRequest(transfer);
    }
    DoRequestCancelTransfer(user, transfer);
    return hx::NoError;
}

void VarnoComponent::ForgetRemoteControlRequest(Handle transfer)
{
    for (auto it = mRemoteControlRequests.begin(); it != mRemoteControlRequests.end();) {
        it = it->second.mTransfer == transfer ? mRemoteControlRequests.erase(it) : std::next(it);
    }
}

Handle VarnoComponent::GrantedParticipantFor(Handle servicePoint) const
{
    const auto found = mRemoteControlRequests.find(servicePoint);
    return found == mRemoteControlRequests.end() ? Handle() : found->second.mUser;
}

hx::ErrorID VarnoComponent::SelectForNewHandle(TransferConnectionDescriptor& record, uint32_t kind, Handle& out)
{
    record.mTransfer = mHandleManager.NewHandle(kind);
    out = record.mTransfer;
    const hx::ErrorID selected = mServiceFactory->SelectAndCreateServiceProvider(record);
    if (selected == hx::NoError) {
        ConnectXmlEvents(record.mProvider);
    }
    return selected;
}

hx::ErrorID VarnoComponent::StreamServices_StartTransferToServicePoint(Handle servicePoint, Handle& transfer)
{
    if (!IsServicePoint(servicePoint)) {
        return hx::vuror_InvalidHandle;
    }
    TransferConnectionDescriptor record{nullptr, servicePoint, ServiceTypeOf(servicePoint), Handle(), true};
    {
        TransferLock guard(mStateLock);
        const hx::ErrorID selected = SelectForNewHandle(record, hx::VarnoHandleManager::kTransfer, transfer);
        if (selected != hx::NoError) {
            return selected;
        }
    }
    DoStartTransferConnection(servicePoint, record.mTransfer, true);
    TransferLock guard(mStateLock);
    const hx::ErrorID connected = ConnectServiceProvider(record);
    mTransfers[record.mTransfer] = record;
    return connected;
}

hx::ErrorID VarnoComponent::StreamServices_StartTransferFromServicePoint(Handle servicePoint, Handle& transfer)
{
    if (!IsServicePoint(servicePoint)) {
        return hx::vuror_InvalidHandle;
    }
    TransferConnectionDescriptor record{nullptr, servicePoint, ServiceTypeOf(servicePoint), Handle(), false};
    hx::ErrorID connected = hx::NoError;
    {
        TransferLock guard(mStateLock);
        const hx::ErrorID selected = SelectForNewHandle(record, hx::VarnoHandleManager::kTransfer, transfer);
        if (selected != hx::NoError) {
            return selected;
        }
        connected = ConnectServiceProvider(record);
        mTransfers[record.mTransfer] = record;
    }
    if (connected == hx::NoError) {
        DoStartTransferConnection(servicePoint, record.mTransfer, false);
    }
    return connected;
}

hx::ErrorID VarnoComponent::StreamServices_StartTransfer(Handle transfer)
{
    TransferConnectionDescriptor copy;
    hx::ErrorID connected = hx::NoError;
    {
        TransferLock guard(mStateLock);
        const auto found = mTransfers.find(transfer);
        if (found == mTransfers.end()) {
            return hx::vuror_InvalidHandle;
        }
        TransferConnectionDescriptor& record = found->second;
        if (record.mProvider) {
            // A second selection would count the provider twice and lose it.
            hx::FullLog(hx::LogWarning) << HX_LOG_POS << "transfer " << transfer.mWord0 << ":" << transfer.mWord1
                                        << " is started already";
            return hx::vuror_OperationAlreadyRunning;
        }
        const hx::ErrorID selected = mServiceFactory->SelectAndCreateServiceProvider(record);
        if (selected != hx::NoError) {
            return selected;
        }
        ConnectXmlEvents(record.mProvider);
        copy = record;
        if (!record.mSending) {
            connected = ConnectServiceProvider(record);
        }
    }
    DoStartTransferConnection(copy.mServicePoint, transfer, copy.mSending);
    if (!copy.mSending) {
        return connected;
    }
    TransferLock guard(mStateLock);
    const auto found = mTransfers.find(transfer);
    return found == mTransfers.end() ? hx::NoError : ConnectServiceProvider(found->second);
}

hx::ErrorID VarnoComponent::StreamServices_NotStartTransfer(Handle transfer)
{
    {
        TransferLock guard(mStateLock);
        if (mTransfers.find(transfer) == mTransfers.end()) {
            return hx::vuror_InvalidHandle;
        }
    }
    DoNotStartTransfer(transfer);
    TransferLock guard(mStateLock);
    mTransfers.erase(transfer);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::StreamServices_CancelTransfer(Handle transfer)
{
    bool sending = false;
    hx::ErrorID result = hx::vuror_InvalidHandle;
    {
        TransferLock guard(mStateLock);
        const auto found = mTransfers.find(transfer);
        if (found == mTransfers.end() || !found->second.mProvider ||
            !found->second.mProvider->GetStreamBasedInterface()) {
            return hx::vuror_InvalidHandle;
        }
        sending = found->second.mSending;
        if (sending) {
            // The record goes with its provider: nothing may reach a
            // released provider through it.
            const TransferConnectionDescriptor record = found->second;
            mTransfers.erase(found);
            result = DisconnectServiceProvider(record);
        }
    }
    DoCancelTransferConnection(transfer);
    if (sending) {
        return result;
    }
    TransferLock guard(mStateLock);
    const auto found = mTransfers.find(transfer);
    if (found == mTransfers.end()) {
        return result;
    }
    const TransferConnectionDescriptor record = found->second;
    mTransfers.erase(found);
    return DisconnectServiceProvider(record);
}

hx::ErrorID VarnoComponent::StreamServices_NotCancelTransfer(Handle transfer)
{
    {
        TransferLock guard(mStateLock);
        if (mTransfers.find(transfer) == mTransfers.end()) {
            return hx::vuror_InvalidHandle;
        }
    }
    DoNotCancelTransfer(transfer);
    return hx::NoError;
}

hx::ErrorID VarnoComponent::StreamServices_ApplyDataTransfer(Handle transfer)
{
    TransferLock guard(mStateLock);
    const auto found = mTransfers.find(transfer);
    if (found == mTransfers.end() || found->second.mSending || !found->second.mProvider) {
        return hx::vuror_InvalidHandle;
    }
    const TransferConnectionDescriptor& record = found->second;
    al::ServiceProviderForRemoteControl& remoteControl = mServiceFactory->GetRemoteControlProvider();
    if (record.mProvider == &remoteControl) {
        remoteControl.SetGrantedParticipant(GrantedParticipantFor(record.mServicePoint));
    }
    record.mProvider->Activate();
    return record.mProvider->StartReceiving();
}

hx::ErrorID VarnoComponent::StreamServices_EnableTransfer(Handle transfer, bool enable)
{
    TransferLock guard(mStateLock);
    al::ServiceProviderInterface* provider = ProviderOf(transfer);
    if (!provider) {
        return hx::vuror_InvalidHandle;
    }
    provider->PauseService(!enable);
    return hx::NoError;
}

}  // namespace varno
