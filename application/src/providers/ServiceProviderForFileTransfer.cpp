#include "ServiceProviderForFileTransfer.h"

#include <algorithm>
#include <cstdint>

#include "Lockable.h"
#include "io/Path.h"
#include "threading/ThreadInfo.h"

namespace al {

namespace {

constexpr int32_t kFileKind = 1;
constexpr int32_t kDirectoryKind = 2;
constexpr uint32_t kFileServiceType = 7;

hx::smart_ptr::Ptr<hx::threading::ThreadInfo> FileWorkerThread()
{
    hx::threading::BasicLock guard(service_layer::FileTransferClient::g_thread_lock);
    hx::threading::ThreadObj* worker = service_layer::FileTransferClient::g_workerThread;
    return worker ? worker->GetThreadInfo() : nullptr;
}

}  // namespace

ServiceProviderForFileTransfer::ServiceProviderForFileTransfer(sl::RPC_Server*, varno::Handle own,
                                                               hx::VarnoHandleManager& handles)
    : BlockClientProvider(own), mClient(handles)
{
}

ServiceProviderForFileTransfer::~ServiceProviderForFileTransfer()
{
    // No notice may reach the provider once its parts start to go.
    disconnect_all();
}

hx::smart_ptr::Ptr<hx::threading::ThreadInfo> ServiceProviderForFileTransfer::DeliveryThread()
{
    return FileWorkerThread();
}

void ServiceProviderForFileTransfer::InitEvents()
{
    mClient.m_fileLinked.connect(this, &ServiceProviderForFileTransfer::FileLinked);
    mClient.m_fileUnlinked.connect(this, &ServiceProviderForFileTransfer::FileUnlinked);
    mClient.m_fileDownloadFinished.connect(this, &ServiceProviderForFileTransfer::FileDownloadFinished);
    mClient.m_directoryDownloadFinished.connect(this, &ServiceProviderForFileTransfer::DirectoryDownloadFinished);
}

hx::ErrorID ServiceProviderForFileTransfer::MountFileBlock(const std::string& file, const std::string& name,
                                                           const varno::Handle& parent, varno::Handle& block,
                                                           hx::smart_ptr::Ptr<hx::UserToken> token)
{
    return Mounted(mClient.AddSendFile(hx::io::Path(file, true), hx::io::Path(name, false), parent, block, token),
                   block);
}

hx::ErrorID ServiceProviderForFileTransfer::MountDirectoryBlock(const std::string& directory,
                                                                const std::string& name,
                                                                const varno::Handle& parent, varno::Handle& block,
                                                                hx::smart_ptr::Ptr<hx::UserToken> token)
{
    return Mounted(mClient.AddSendDirectory(hx::io::Path(directory, false), hx::io::Path(name, false), parent,
                                            block, token),
                   block);
}

// An offer that failed is not announced: the engine would show a block the
// peers never see.
hx::ErrorID ServiceProviderForFileTransfer::Mounted(hx::ErrorID offered, varno::Handle block)
{
    if (offered != hx::NoError) {
        return offered;
    }
    RaiseLocal(block, varno::events::kLocalBlockMounted);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForFileTransfer::UnmountBlock(varno::Handle block)
{
    mClient.CancelSendFile(block);
    RaiseLocal(block, varno::events::kLocalBlockWithdrawn);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForFileTransfer::StartBlockDownload(const std::string& target, varno::Handle block,
                                                               hx::smart_ptr::Ptr<hx::UserToken> token)
{
    return RefusedDownload(block, mClient.DownloadFile(hx::io::Path(target, true), block, token));
}

hx::ErrorID ServiceProviderForFileTransfer::CancelBlockDownload(varno::Handle block)
{
    mClient.CancelDownload(block, true, hx::dl_FileCanceled);
    return hx::NoError;
}

hx::ErrorID ServiceProviderForFileTransfer::ApplyDownloadedBlock(varno::Handle)
{
    return hx::vuror_NotImplemented;
}

bool ServiceProviderForFileTransfer::DescribeBlock(const service_layer::BlockTransferRMI::BlockProperties& properties,
                                                   varno::Handle block, unsigned long long received,
                                                   unsigned long long spare, varno::BlockInformation& info)
{
    const auto* offer = dynamic_cast<const service_layer::FileTransferRMI::NetFileInfo*>(&properties);
    if (!offer) {
        return false;
    }
    info.mKind = offer->m_kind == kFileKind ? kFileKind : kDirectoryKind;
    info.mSize = static_cast<uint32_t>(offer->m_size);
    info.mParentHandle = offer->m_parentHandle;
    info.mServiceType = kFileServiceType;
    info.mName = offer->m_name;
    info.mBlockHandle = block;
    info.mOwnerHandle = offer->m_ownerHandle;
    info.mTransferred = static_cast<uint32_t>(std::max(received, spare));
    info.mFirstHandle = varno::Handle();
    info.mCreationTime = 0;
    info.mTrailingNumber = 0;
    return true;
}

void ServiceProviderForFileTransfer::ParticipantLeft(varno::Handle user)
{
    mClient.HandleRemoveAllLinks(user);
}

void ServiceProviderForFileTransfer::FileLinked(NetFileInfoPtr info, service_layer::FileTransferClient*)
{
    if (info) {
        RaiseRemote(info->m_blockHandle, varno::events::kRemoteBlockOffered);
    }
}

void ServiceProviderForFileTransfer::FileUnlinked(NetFileInfoPtr info, service_layer::FileTransferClient*)
{
    if (info) {
        RaiseRemote(info->m_blockHandle, varno::events::kRemoteBlockWithdrawn);
    }
}

void ServiceProviderForFileTransfer::FileDownloadFinished(hx::ErrorID error, NetFileInfoPtr info,
                                                          service_layer::FileTransferClient*)
{
    if (info) {
        RaiseDownloadEnded(info->m_blockHandle, error);
    }
}

void ServiceProviderForFileTransfer::DirectoryDownloadFinished(hx::ErrorID error, varno::Handle directory,
                                                               std::vector<varno::Handle> items,
                                                               service_layer::FileTransferClient*)
{
    mHandleListEvent(mConnectionHandle, directory, items, varno::events::kAvailableBlocks, DownloadResultOf(error),
                     false);
}

}  // namespace al
