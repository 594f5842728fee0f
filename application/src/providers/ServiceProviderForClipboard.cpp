#include "ServiceProviderForClipboard.h"

#include <algorithm>
#include <cstdint>

#include "Lockable.h"

namespace al {

ServiceProviderForClipboard::ServiceProviderForClipboard(sl::RPC_Server*, hx::VarnoHandleManager& handles,
                                                         varno::Handle own)
    : BlockClientProvider(own), mClient(handles)
{
}

ServiceProviderForClipboard::~ServiceProviderForClipboard()
{
    // No notice may reach the provider once its parts start to go.
    disconnect_all();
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
    RaiseLocal(block, varno::events::kLocalBlockMounted);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForClipboard::UnmountBlock(varno::Handle block)
{
    mClient.UnlinkClipboard(block);
    RaiseLocal(block, varno::events::kLocalBlockWithdrawn);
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

bool ServiceProviderForClipboard::DescribeBlock(const service_layer::BlockTransferRMI::BlockProperties& properties,
                                                varno::Handle block, unsigned long long received,
                                                unsigned long long spare, varno::BlockInformation& info)
{
    const auto* formats = dynamic_cast<const service_layer::ClipboardRMI::ClipboardFormatList*>(&properties);
    if (!formats) {
        return false;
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
    return true;
}

void ServiceProviderForClipboard::ParticipantLeft(varno::Handle user)
{
    // The client's handlers run under its domain lock.
    hx::threading::BasicLock guard(mClient.GetDomainLock());
    mClient.HandleRemoveAllLinks(user);
}

void ServiceProviderForClipboard::OnLocalClipboardChanged()
{
    RaiseLocal(varno::Handle(), varno::events::kLocalClipboardChanged);
}

void ServiceProviderForClipboard::OnClipboardContentMounted(varno::Handle block)
{
    RaiseRemote(block, varno::events::kRemoteBlockOffered);
}

void ServiceProviderForClipboard::OnClipboardContentUnmounted(varno::Handle block)
{
    RaiseRemote(block, varno::events::kRemoteBlockWithdrawn);
}

void ServiceProviderForClipboard::OnClipboardContentDownloadEnded(hx::ErrorID error, varno::Handle block)
{
    RaiseDownloadEnded(block, error);
}

}  // namespace al
