#pragma once

#include <string>
#include <vector>

#include "ErrorID.h"
#include "ServiceProviderInterface.h"
#include "SessionRecords.h"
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

    SingleHandleEvent mSingleHandleEvent;
    DoubleHandleEvent mDoubleHandleEvent;
    MemoryBlockEvent mMemoryBlockEvent;
    HandleListEvent mHandleListEvent;
    // The block connection the provider serves; unset while none.
    varno::Handle mConnectionHandle;
};

}  // namespace al
