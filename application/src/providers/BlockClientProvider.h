#pragma once

#include <vector>

#include "BlockServiceProviderInterface.h"
#include "filetransfer/BlockTransferRMI.h"
#include "ErrorID.h"
#include "OneDomainProvider.h"
#include "facade/SessionRecords.h"
#include "reflection/Handle.h"
#include "replication/SerialDomain.h"

namespace al {

// The block providers whose blocks all live in one block-transfer client
// (clipboard, file transfer): the client is the domain put on a peer
// connection, it lists the blocks, local first, and keeps each block's
// properties. The provider only says how its kind of offer reads as a
// block record.
// Threads: as the client's own calls.
template <class Client>
class BlockClientProvider : public OneDomainProvider<BlockServiceProviderWithoutProperties> {
public:
    using OneDomainProvider::OneDomainProvider;

    hx::ErrorID GetAvailableBlocks(std::vector<varno::Handle>& blocks) final
    {
        Client& client = BlockClient();
        CollectBlocks(blocks, client.EnumerateLocalBlocks(), client.EnumerateRemoteBlocks());
        return hx::NoError;
    }

    // vuror_InvalidHandle for a block nobody offers, info untouched.
    hx::ErrorID GetBlockInfo(varno::Handle block, varno::BlockInformation& info) final
    {
        unsigned long long received = 0;
        unsigned long long spare = 0;
        const hx::smart_ptr::Ptr<service_layer::BlockTransferRMI::BlockProperties> properties =
            BlockClient().GetBlockProperties(block, &received, &spare);
        if (!properties || !DescribeBlock(*properties, block, received, spare, info)) {
            return hx::vuror_InvalidHandle;
        }
        return hx::NoError;
    }

protected:
    virtual Client& BlockClient() = 0;
    // Fills info when the properties are this service's kind of offer;
    // false, with info untouched, otherwise. received and spare are the
    // client's two transfer counters of the block.
    virtual bool DescribeBlock(const service_layer::BlockTransferRMI::BlockProperties& properties,
                               varno::Handle block, unsigned long long received, unsigned long long spare,
                               varno::BlockInformation& info) = 0;

    sl::SerialDomain& AttachedDomain() final { return BlockClient(); }
};

}  // namespace al
