#include "ServiceProviderForClipboard.h"

#include <algorithm>
#include <cstdint>

#include "DomainAttachment.h"
#include "Lockable.h"

namespace al {

ServiceProviderForClipboard::ServiceProviderForClipboard(sl::RPC_Server*, hx::VarnoHandleManager& handles,
                                                         varno::Handle own)
    : BlockServiceProviderWithoutProperties(own), mClient(handles)
{
}

ServiceProviderForClipboard::~ServiceProviderForClipboard()
{
    // No notice may reach the provider once its parts start to go.
    disconnect_all();
}

hx::ErrorID ServiceProviderForClipboard::AddPeerConnection(PeerConnection& peer, ServiceDirection direction)
{
    return AttachDomain(peer, direction, mClient);
}

hx::ErrorID ServiceProviderForClipboard::RemovePeerConnection(PeerConnection& peer, ServiceDirection direction)
{
    return DetachDomain(peer, direction, mClient);
}

void ServiceProviderForClipboard::InitEvents()
{
    if (mClient.m_clipboardControl) {
        mClient.m_clipboardControl->GetClipboardChangeEvent().connect(
            this, &ServiceProviderForClipboard::OnLocalClipboardChanged);
    }
    mClient.m_clipboardContentMounted.connect(this, &ServiceProviderForClipboard::OnClipboardContentMounted);
    mClient.m_clipboardContentUnmounted.connect(this, &ServiceProviderForClipboard::OnClipboardContentUnmounted);
    mClient.m_clipboardContentDownloadEnded.connect(this,
                                                    &ServiceProviderForClipboard::OnClipboardContentDownloadEnded);
}

hx::ErrorID ServiceProviderForClipboard::MountClipboardBlock(varno::Handle& block)
{
    block = mClient.CacheAndLinkCurrentClipboard();
    if (block == varno::Handle()) {
        return hx::vuror_ClipboardAccessFailed;
    }
    RaiseLocal(block, kLocalBlockMounted);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForClipboard::UnmountBlock(varno::Handle block)
{
    mClient.UnlinkClipboard(block);
    RaiseLocal(block, kLocalBlockWithdrawn);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForClipboard::StartBlockDownload(const std::string&, varno::Handle block,
                                                            hx::smart_ptr::Ptr<hx::UserToken>)
{
    const hx::ErrorID requested = mClient.RequestSharedClipboard(block);
    // A download already under way ends with its own event.
    if (requested == hx::dl_AlreadyInProgress) {
        return requested;
    }
    return RefusedDownload(block, requested);
}

hx::ErrorID ServiceProviderForClipboard::CancelBlockDownload(varno::Handle block)
{
    mClient.CancelSharedClipboardDownLoad(block);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForClipboard::ApplyDownloadedBlock(varno::Handle block)
{
    mClient.UseClipboard(block);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForClipboard::GetAvailableBlocks(std::vector<varno::Handle>& blocks)
{
    CollectBlocks(blocks, mClient.EnumerateLocalBlocks(), mClient.EnumerateRemoteBlocks());
    return hx::NoError;
}

hx::ErrorID ServiceProviderForClipboard::GetBlockInfo(varno::Handle block, varno::BlockInformation& info)
{
    unsigned long long received = 0;
    unsigned long long spare = 0;
    const hx::smart_ptr::Ptr<service_layer::BlockTransferRMI::BlockProperties> properties =
        mClient.GetBlockProperties(block, &received, &spare);
    const auto* formats = dynamic_cast<const service_layer::ClipboardRMI::ClipboardFormatList*>(properties.get());
    if (!formats) {
        return hx::vuror_InvalidHandle;
    }
    info.mServiceType = service_layer::ClipboardClient::kServiceType;
    info.mCreationTime = static_cast<uint32_t>(formats->m_creationTime);
    info.mSize = static_cast<uint32_t>(formats->GetContentSize());
    info.mName = kBlockName;
    info.mOwnerHandle = formats->m_ownerHandle;
    info.mBlockHandle = block;
    const int32_t larger = std::max(static_cast<int32_t>(static_cast<uint32_t>(received)),
                                    static_cast<int32_t>(static_cast<uint32_t>(spare)));
    info.mTransferred = static_cast<uint32_t>(larger);
    return hx::NoError;
}

void ServiceProviderForClipboard::ParticipantLeft(varno::Handle user)
{
    // The client's handlers run under its domain lock.
    hx::threading::BasicLock guard(mClient.GetDomainLock());
    mClient.HandleRemoveAllLinks(user);
}

void ServiceProviderForClipboard::OnLocalClipboardChanged()
{
    RaiseLocal(varno::Handle(), kLocalClipboardChanged);
}

void ServiceProviderForClipboard::OnClipboardContentMounted(varno::Handle block)
{
    RaiseRemote(block, kRemoteBlockOffered);
}

void ServiceProviderForClipboard::OnClipboardContentUnmounted(varno::Handle block)
{
    RaiseRemote(block, kRemoteBlockWithdrawn);
}

void ServiceProviderForClipboard::OnClipboardContentDownloadEnded(hx::ErrorID error, varno::Handle block)
{
    RaiseDownloadEnded(block, error);
}

}  // namespace al
