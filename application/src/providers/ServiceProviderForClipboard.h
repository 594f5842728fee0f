#pragma once

#include <string>
#include <vector>

#include "BlockClientProvider.h"
#include "BlockServiceProviderInterface.h"
#include "clipboard/ClipboardClient.h"
#include "Delegate.h"
#include "ErrorID.h"
#include "facade/SessionRecords.h"
#include "SmartPtr.h"
#include "reflection/Handle.h"
#include "replication/SerialDomain.h"
#include "reflection/VarnoHandleManager.h"
#include "unix/UserToken.h"

namespace sl {
class RPC_Server;
}

namespace al {

// Clipboard sharing for the session engine: the local clipboard offered as
// a block, the peers' offers listed, described and downloaded, a download
// put on the local clipboard when the engine asks. Everything lives in the
// client; the provider maps the engine's calls onto it and the client's
// notices onto the block events (EventIds.h).
// Threads: the engine's calls on its thread (kLocalBlockMounted and
// kLocalBlockWithdrawn raised there); kLocalClipboardChanged on the main
// thread of the clipboard watch; the remote-block and download events on
// the thread that delivers the peer's packages or runs the cancel. No lock
// of its own: the client serialises under its domain lock.
class ServiceProviderForClipboard : public BlockClientProvider<service_layer::ClipboardClient>,
                                    public hx::delegate::comfort::CallBack {
public:
    static constexpr const char* kBlockName = "Clipboard-Content";

    // server is not used.
    ServiceProviderForClipboard(sl::RPC_Server* server, hx::VarnoHandleManager& handles, varno::Handle own);
    ~ServiceProviderForClipboard() override;

    void InitEvents() override;
    // 0 and kLocalBlockMounted with the new block's handle; vuror_ClipboardAccessFailed
    // and no event when the clipboard is empty or unreadable.
    hx::ErrorID MountClipboardBlock(varno::Handle& block) override;
    hx::ErrorID UnmountBlock(varno::Handle block) override;
    // The client's result; dl_ContentMismatch with kDownloadEnded when no peer
    // offers block.
    hx::ErrorID StartBlockDownload(const std::string& target, varno::Handle block,
                                   hx::smart_ptr::Ptr<hx::UserToken> token) override;
    hx::ErrorID CancelBlockDownload(varno::Handle block) override;
    hx::ErrorID ApplyDownloadedBlock(varno::Handle block) override;
    void ParticipantLeft(varno::Handle user) override;

    void OnLocalClipboardChanged();
    void OnClipboardContentMounted(varno::Handle block);
    void OnClipboardContentUnmounted(varno::Handle block);
    void OnClipboardContentDownloadEnded(hx::ErrorID error, varno::Handle block);

    sl::OwnedDomain<service_layer::ClipboardClient> mClient;

protected:
    service_layer::ClipboardClient& BlockClient() override { return mClient; }
    bool DescribeBlock(const service_layer::BlockTransferRMI::BlockProperties& properties, varno::Handle block,
                       unsigned long long received, unsigned long long spare, varno::BlockInformation& info) override;
};

}  // namespace al
