// The component's block connections, block services, service properties
// and XML strings. A block connection is a record of the transfer table
// keyed by a handle of kind 6, its provider attached both ways.
#include "FullLog.h"
#include "providers/ServiceProviderForClipboard.h"
#include "providers/ServiceProviderForXmlTransfer.h"
#include "StandardInterface.h"

namespace varno {

namespace {

constexpr ServiceTypeId kAnyBlockServiceType = 0;

using BlockLock = hx::threading::BasicLock<>;

}  // namespace

hx::ErrorID VarnoComponent::BlockServices_StartConnectionToServicePoint(Handle servicePoint, Handle& connection)
{
    if (!IsServicePoint(servicePoint)) {
        return hx::vuror_InvalidHandle;
    }
    TransferConnectionDescriptor record{nullptr, servicePoint, ServiceTypeOf(servicePoint), Handle(), false};
    {
        BlockLock guard(mStateLock);
        const hx::ErrorID selected =
            SelectForNewHandle(record, hx::VarnoHandleManager::kBlockConnection, connection);
        if (selected != hx::NoError) {
            return selected;
        }
        if (!record.mProvider->GetBlockBasedSpInterface()) {
            // A stream provider would stay selected by a connection that
            // no block service reaches.
            --record.mProvider->mConnectionCount;
            mServiceFactory->ReleaseAndDeleteServiceProvider(record);
            hx::FullLog(hx::LogWarning) << HX_LOG_POS << "service type " << record.mServiceType
                                        << " has no block service";
            return hx::vuror_WrongServiceType;
        }
        record.mProvider->AddPeerConnection(*mPeerConnection, al::ServiceNodeInterface::RECEIVE);
        mTransfers[record.mTransfer] = record;
    }
    DoStartTransferConnection(servicePoint, record.mTransfer, true);
    BlockLock guard(mStateLock);
    if (mTransfers.find(record.mTransfer) != mTransfers.end()) {
        record.mProvider->AddPeerConnection(*mPeerConnection, al::ServiceNodeInterface::SEND);
        record.mProvider->StartSending();
    }
    return hx::NoError;
}

hx::ErrorID VarnoComponent::BlockServices_CancelConnectionToServicePoint(Handle connection)
{
    TransferConnectionDescriptor record;
    {
        BlockLock guard(mStateLock);
        const auto found = mTransfers.find(connection);
        if (found == mTransfers.end()) {
            return hx::vuror_InvalidHandle;
        }
        record = found->second;
        mTransfers.erase(found);
        if (record.mProvider) {
            record.mProvider->RemovePeerConnection(*mPeerConnection, al::ServiceNodeInterface::SEND);
            record.mProvider->StopSending();
        }
    }
    DoCancelTransferConnection(connection);
    if (record.mProvider) {
        BlockLock guard(mStateLock);
        record.mProvider->RemovePeerConnection(*mPeerConnection, al::ServiceNodeInterface::RECEIVE);
        record.mProvider->StopReceiving();
        if (al::BlockServiceProviderInterface* blocks = record.mProvider->GetBlockBasedSpInterface()) {
            blocks->mConnectionHandle = Handle();
        }
    }
    return hx::NoError;
}

void VarnoComponent::EndBlocksOfLeftUser(Handle user)
{
    if (!mServiceFactory) {
        return;
    }
    mServiceFactory->GetFileTransferProvider().ParticipantLeft(user);
    if (al::ServiceProviderForClipboard* clipboard = mServiceFactory->GetClipboardProvider()) {
        clipboard->ParticipantLeft(user);
    }
}

al::BlockServiceProviderInterface* VarnoComponent::BlockServiceFor(Handle connection, ServiceTypeId wanted) const
{
    BlockLock guard(mStateLock);
    const auto found = mTransfers.find(connection);
    if (found == mTransfers.end() || !found->second.mProvider) {
        return nullptr;
    }
    if (wanted != kAnyBlockServiceType && found->second.mServiceType != wanted) {
        return nullptr;
    }
    return found->second.mProvider->GetBlockBasedSpInterface();
}

hx::ErrorID VarnoComponent::FileServices_MountLocalFile(Handle connection, const std::string& path, Handle parent,
                                                        Handle& block, hx::smart_ptr::Ptr<hx::UserToken> token)
{
    al::BlockServiceProviderInterface* blocks = BlockServiceFor(connection, VarnoServiceFactory::kFileTransferType);
    if (!blocks || path.empty()) {
        return hx::vuror_InvalidHandle;
    }
    return blocks->MountFileBlock(path, std::string(), parent, block, token);
}

hx::ErrorID VarnoComponent::FileServices_MountLocalDirectory(Handle connection, std::string path, Handle parent,
                                                             Handle& block, hx::smart_ptr::Ptr<hx::UserToken> token)
{
    al::BlockServiceProviderInterface* blocks = BlockServiceFor(connection, VarnoServiceFactory::kFileTransferType);
    if (!blocks || path.empty()) {
        return hx::vuror_InvalidHandle;
    }
    return blocks->MountDirectoryBlock(path, std::string(), parent, block, token);
}

hx::ErrorID VarnoComponent::FileServices_DownloadBlockToLocalFile(Handle connection, Handle block,
                                                                  std::string target,
                                                                  hx::smart_ptr::Ptr<hx::UserToken> token)
{
    al::BlockServiceProviderInterface* blocks = BlockServiceFor(connection, VarnoServiceFactory::kFileTransferType);
    if (!blocks) {
        return hx::vuror_InvalidHandle;
    }
    return blocks->StartBlockDownload(target, block, token);
}

hx::ErrorID VarnoComponent::ClipboardService_MountLocalClipboard(Handle connection, Handle, Handle& block)
{
    al::BlockServiceProviderInterface* blocks = BlockServiceFor(connection, VarnoServiceFactory::kClipboardType);
    if (!blocks) {
        return hx::vuror_InvalidHandle;
    }
    return blocks->MountClipboardBlock(block);
}

hx::ErrorID VarnoComponent::ClipboardService_ApplyClipboardData(Handle connection, Handle block)
{
    al::BlockServiceProviderInterface* blocks = BlockServiceFor(connection, VarnoServiceFactory::kClipboardType);
    if (!blocks) {
        return hx::vuror_InvalidHandle;
    }
    return blocks->ApplyDownloadedBlock(block);
}

hx::ErrorID VarnoComponent::BlockServices_UnmountBlock(Handle connection, Handle block)
{
    al::BlockServiceProviderInterface* blocks = BlockServiceFor(connection, kAnyBlockServiceType);
    if (!blocks) {
        return hx::vuror_InvalidHandle;
    }
    return blocks->UnmountBlock(block);
}

hx::ErrorID VarnoComponent::Services_SetServicePropertyAsString(Handle transfer, const std::string& name,
                                                                const std::string& value)
{
    BlockLock guard(mStateLock);
    al::ServiceProviderInterface* provider = ProviderOf(transfer);
    return provider ? provider->SetPropertyAsString(name, value) : hx::vuror_InvalidHandle;
}

hx::ErrorID VarnoComponent::Services_SetServicePropertyAsInt(Handle transfer, const std::string& name, int value)
{
    BlockLock guard(mStateLock);
    al::ServiceProviderInterface* provider = ProviderOf(transfer);
    return provider ? provider->SetPropertyAsInt(name, value) : hx::vuror_InvalidHandle;
}

hx::ErrorID VarnoComponent::Services_GetServicePropertyAsString(Handle transfer, const std::string& name,
                                                                std::string& value)
{
    BlockLock guard(mStateLock);
    al::ServiceProviderInterface* provider = ProviderOf(transfer);
    return provider ? provider->GetPropertyAsString(name, value) : hx::vuror_InvalidHandle;
}

hx::ErrorID VarnoComponent::Services_GetServicePropertyAsInt(Handle transfer, const std::string& name, int& value)
{
    BlockLock guard(mStateLock);
    al::ServiceProviderInterface* provider = ProviderOf(transfer);
    return provider ? provider->GetPropertyAsInt(name, value) : hx::vuror_InvalidHandle;
}

hx::ErrorID VarnoComponent::XmlBasedServices_SendXmlString(Handle transfer, const std::string& text)
{
    BlockLock guard(mStateLock);
    const auto found = mTransfers.find(transfer);
    if (found == mTransfers.end() || !found->second.mProvider) {
        return hx::vuror_InvalidHandle;
    }
    const ServiceTypeId type = found->second.mServiceType;
    al::ServiceProviderForXmlTransfer* xml = mServiceFactory->XmlProviderOf(found->second.mProvider);
    if ((type != VarnoServiceFactory::kXmlHighType && type != VarnoServiceFactory::kXmlLowType) || !xml) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "transfer " << transfer.mWord0 << ":" << transfer.mWord1
                                    << " of service type " << type << " carries no XML strings";
        return hx::vuror_WrongServiceType;
    }
    xml->SendXmlString(text);
    return hx::NoError;
}

}  // namespace varno
