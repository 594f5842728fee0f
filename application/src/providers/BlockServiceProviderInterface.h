#pragma once

#include <string>
#include <vector>

#include "filetransfer/BlockTransferRMI.h"
#include "ErrorID.h"
#include "facade/EventIds.h"
#include "ServiceProviderInterface.h"
#include "facade/SessionRecords.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "reflection/Handle.h"
#include "unix/UserToken.h"

namespace al {

// Providers that move discrete blocks (clipboard, file transfer). They
// report to the session engine through four cross-thread signals, raised on
// the thread on which their service client sees the change; a receiver
// bound to another thread gets copies queued there. The last bool of the
// six-argument signals asks the dispatcher to wait for the callback; block
// providers pass false.
// Threads: mConnectionHandle is the engine's, set and reset on its thread.
class BlockServiceProviderInterface : public ServiceProviderInterface {
public:
    // (subject, event, error).
    using SingleHandleEvent = hx::delegate::signal3<varno::Handle, varno::EventId, hx::ErrorID, void, true>;
    // (connection, connection, block, event, error, wait).
    using DoubleHandleEvent = hx::delegate::signal6<varno::Handle, varno::Handle, varno::Handle, varno::EventId,
                                                    hx::ErrorID, bool, void, true>;
    // (block, unset, empty block, event, error, wait).
    using MemoryBlockEvent = hx::delegate::signal6<varno::Handle, varno::Handle, const varno::MemoryBlock&,
                                                   varno::EventId, hx::ErrorID, bool, void, true>;
    // (connection, directory block, its items, event, error, wait).
    using HandleListEvent = hx::delegate::signal6<varno::Handle, varno::Handle, const std::vector<varno::Handle>&,
                                                  varno::EventId, hx::ErrorID, bool, void, true>;

    BlockServiceProviderInterface() = default;
    explicit BlockServiceProviderInterface(varno::Handle own) : ServiceProviderInterface(own) {}

    BlockServiceProviderInterface* GetBlockBasedSpInterface() override { return this; }
    StreamServiceProviderInterface* GetStreamBasedInterface() override { return nullptr; }

    // Connects the provider's handlers to its service client; called once
    // by the engine after construction.
    virtual void InitEvents() = 0;
    // The mounts a provider does not serve answer vuror_WrongServiceType and
    // change nothing.
    virtual hx::ErrorID MountFileBlock(const std::string& file, const std::string& name, const varno::Handle& parent,
                                       varno::Handle& block, hx::smart_ptr::Ptr<hx::UserToken> token);
    virtual hx::ErrorID MountDirectoryBlock(const std::string& directory, const std::string& name,
                                            const varno::Handle& parent, varno::Handle& block,
                                            hx::smart_ptr::Ptr<hx::UserToken> token);
    virtual hx::ErrorID MountClipboardBlock(varno::Handle& block);
    virtual hx::ErrorID UnmountBlock(varno::Handle block) = 0;
    virtual hx::ErrorID StartBlockDownload(const std::string& target, varno::Handle block,
                                           hx::smart_ptr::Ptr<hx::UserToken> token) = 0;
    virtual hx::ErrorID CancelBlockDownload(varno::Handle block) = 0;
    virtual hx::ErrorID ApplyDownloadedBlock(varno::Handle block) = 0;
    virtual hx::ErrorID GetAvailableBlocks(std::vector<varno::Handle>& blocks) = 0;
    virtual hx::ErrorID GetBlockInfo(varno::Handle block, varno::BlockInformation& info) = 0;
    // The server reported that user left the session: the offers he made
    // go (kRemoteBlockWithdrawn) and the downloads of them end
    // (kDownloadEnded with an error). Nothing here.
    virtual void ParticipantLeft(varno::Handle user);

    SingleHandleEvent mSingleHandleEvent;
    DoubleHandleEvent mDoubleHandleEvent;
    MemoryBlockEvent mMemoryBlockEvent;
    HandleListEvent mHandleListEvent;
    // The block connection the provider serves; unset while none.
    varno::Handle mConnectionHandle;

protected:
    using HandleList = service_layer::BlockTransferRMI::HandleList;

    // What an ended download reports: 0, or vuror_ObsoleteErrorCode for
    // every failure of the client, a cancel included.
    static hx::ErrorID DownloadResultOf(hx::ErrorID clientError)
    {
        return clientError == hx::NoError ? hx::NoError : hx::vuror_ObsoleteErrorCode;
    }
    // The caller's vector becomes the local offers, then the peers', each
    // in the client's order.
    static void CollectBlocks(std::vector<varno::Handle>& blocks, const hx::smart_ptr::Ptr<HandleList>& local,
                              const hx::smart_ptr::Ptr<HandleList>& remote);

    // A change of this side: the single-handle signal alone.
    void RaiseLocal(varno::Handle subject, varno::EventId event);
    // A peer's offer came or went: the single-handle signal, then the
    // double-handle one with the block connection.
    void RaiseRemote(varno::Handle block, varno::EventId event);
    // A file or clipboard download ended: the single-handle signal, then the
    // memory-block one with an empty block (the content stays with the
    // client).
    void RaiseDownloadEnded(varno::Handle block, hx::ErrorID clientError);
    // A download the client refused to start ends at once: kDownloadEnded
    // with the error. The client's result is passed on.
    hx::ErrorID RefusedDownload(varno::Handle block, hx::ErrorID clientError);
};

// Block providers whose service has no named properties and whose
// switches do nothing: the property operations answer
// vuror_NotImplemented with the outputs as they were, the switches 0.
class BlockServiceProviderWithoutProperties : public BlockServiceProviderInterface {
public:
    BlockServiceProviderWithoutProperties() = default;
    explicit BlockServiceProviderWithoutProperties(varno::Handle own) : BlockServiceProviderInterface(own) {}

    hx::ErrorID SetPropertyAsString(const std::string& name, const std::string& value) override;
    hx::ErrorID GetPropertyAsString(const std::string& name, std::string& value) const override;
    hx::ErrorID SetPropertyAsInt(const std::string& name, int value) override;
    hx::ErrorID GetPropertyAsInt(const std::string& name, int& value) const override;
    hx::ErrorID StartSending() override;
    hx::ErrorID StopSending() override;
    hx::ErrorID StartReceiving() override;
    hx::ErrorID StopReceiving() override;
};

}  // namespace al
