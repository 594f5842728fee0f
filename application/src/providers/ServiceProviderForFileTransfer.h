#pragma once

#include <string>
#include <vector>

#include "BlockClientProvider.h"
#include "BlockServiceProviderInterface.h"
#include "Delegate.h"
#include "ErrorID.h"
#include "filetransfer/FileTransferClient.h"
#include "facade/SessionRecords.h"
#include "SmartPtr.h"
#include "reflection/Handle.h"
#include "reflection/VarnoHandleManager.h"
#include "replication/SerialDomain.h"
#include "unix/UserToken.h"

namespace sl {
class RPC_Server;
}

namespace al {

// File transfer for the session engine: local files and directory trees
// offered as blocks, the peers' offers listed, described and downloaded
// straight into a local file, offers withdrawn and downloads cancelled.
// Everything lives in the client; the provider maps the engine's calls onto
// it and the client's notices onto the block events (EventIds.h).
// Threads: the engine's calls on its thread (kLocalBlockMounted and
// kLocalBlockWithdrawn raised there); the peer's packages reach the client
// on its worker thread, so the remote-block, download and directory events
// are raised there. No lock of its own: the client serialises under its
// domain lock.
class ServiceProviderForFileTransfer : public BlockClientProvider<service_layer::FileTransferClient>,
                                       public hx::delegate::comfort::CallBack {
public:
    using NetFileInfoPtr = service_layer::FileTransferClient::NetFileInfoPtr;

    // server is not used.
    ServiceProviderForFileTransfer(sl::RPC_Server* server, varno::Handle own, hx::VarnoHandleManager& handles);
    ~ServiceProviderForFileTransfer() override;

    void InitEvents() override;
    // block gets a new handle when either word is all ones. The client's
    // error when it cannot offer the file or directory, with no event;
    // otherwise 0 and kLocalBlockMounted.
    hx::ErrorID MountFileBlock(const std::string& file, const std::string& name, const varno::Handle& parent,
                               varno::Handle& block, hx::smart_ptr::Ptr<hx::UserToken> token) override;
    hx::ErrorID MountDirectoryBlock(const std::string& directory, const std::string& name,
                                    const varno::Handle& parent, varno::Handle& block,
                                    hx::smart_ptr::Ptr<hx::UserToken> token) override;
    hx::ErrorID UnmountBlock(varno::Handle block) override;
    // hx_CouldNotReadFile and kDownloadEnded when no peer offers block.
    hx::ErrorID StartBlockDownload(const std::string& target, varno::Handle block,
                                   hx::smart_ptr::Ptr<hx::UserToken> token) override;
    hx::ErrorID CancelBlockDownload(varno::Handle block) override;
    // A download writes into its target itself: vuror_NotImplemented.
    hx::ErrorID ApplyDownloadedBlock(varno::Handle block) override;
    void ParticipantLeft(varno::Handle user) override;

    void FileLinked(NetFileInfoPtr info, service_layer::FileTransferClient* client);
    void FileUnlinked(NetFileInfoPtr info, service_layer::FileTransferClient* client);
    void FileDownloadFinished(hx::ErrorID error, NetFileInfoPtr info, service_layer::FileTransferClient* client);
    void DirectoryDownloadFinished(hx::ErrorID error, varno::Handle directory, std::vector<varno::Handle> items,
                                   service_layer::FileTransferClient* client);

    sl::OwnedDomain<service_layer::FileTransferClient> mClient;

protected:
    service_layer::FileTransferClient& BlockClient() override { return mClient; }
    bool DescribeBlock(const service_layer::BlockTransferRMI::BlockProperties& properties, varno::Handle block,
                       unsigned long long received, unsigned long long spare, varno::BlockInformation& info) override;
    // The receiving side is delivered on the client's worker thread.
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> DeliveryThread() override;

private:
    hx::ErrorID Mounted(hx::ErrorID offered, varno::Handle block);
};

}  // namespace al
