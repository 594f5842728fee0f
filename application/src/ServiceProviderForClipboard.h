#pragma once

#include <string>
#include <vector>

#include "BlockServiceProviderInterface.h"
#include "ClipboardClient.h"
#include "Delegate.h"
#include "ErrorID.h"
#include "SessionRecords.h"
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
// notices onto events 83, 72, 74, 55, 57 and 67.
// Threads: the engine's calls on its thread (72 and 74 raised there); 83 on
// the main thread of the clipboard watch; 55, 57 and 67 on the thread that
// delivers the peer's packages or runs the cancel. No lock of its own: the
// client serialises under its domain lock.
class ServiceProviderForClipboard : public BlockServiceProviderWithoutProperties,
                                    public hx::delegate::comfort::CallBack {
public:
    static constexpr const char* kBlockName = "Clipboard-Content";

    // server is not used.
    ServiceProviderForClipboard(sl::RPC_Server* server, hx::VarnoHandleManager& handles, varno::Handle own);
    ~ServiceProviderForClipboard() override;

    hx::ErrorID AddPeerConnection(PeerConnection& peer, ServiceDirection direction) override;
    hx::ErrorID RemovePeerConnection(PeerConnection& peer, ServiceDirection direction) override;
    void InitEvents() override;
    // 0 and event 72 with the new block's handle; vuror_ClipboardAccessFailed
    // and no event when the clipboard is empty or unreadable.
    hx::ErrorID MountClipboardBlock(varno::Handle& block) override;
    hx::ErrorID UnmountBlock(varno::Handle block) override;
    // The client's result; dl_ContentMismatch with event 67 when no peer
    // offers block.
    hx::ErrorID StartBlockDownload(const std::string& target, varno::Handle block,
                                   hx::smart_ptr::Ptr<hx::UserToken> token) override;
    hx::ErrorID CancelBlockDownload(varno::Handle block) override;
    hx::ErrorID ApplyDownloadedBlock(varno::Handle block) override;
    hx::ErrorID GetAvailableBlocks(std::vector<varno::Handle>& blocks) override;
    // vuror_InvalidHandle for a block nobody offers, info untouched.
    hx::ErrorID GetBlockInfo(varno::Handle block, varno::BlockInformation& info) override;
    void ParticipantLeft(varno::Handle user) override;

    void OnLocalClipboardChanged();
    void OnClipboardContentMounted(varno::Handle block);
    void OnClipboardContentUnmounted(varno::Handle block);
    void OnClipboardContentDownloadEnded(hx::ErrorID error, varno::Handle block);

    sl::OwnedDomain<service_layer::ClipboardClient> mClient;
};

}  // namespace al
