#pragma once

#include "applicationsharing/EmfTile.h"
#include "applicationsharing/WindowEmfContentRMI.h"
#include "graphic/Rect.h"
#include "mem/MemoryAtomList.h"

namespace service_layer {

// The client layer of a metafile content: it stores received tiles and
// passes the property and erase calls to the RMI layer; the record calls
// change nothing. No state of its own; under the domain lock.
template <class TS>
class WindowEmfContentClient : public WindowEmfContentRMI<TS> {
    using Base = WindowEmfContentRMI<TS>;

public:
    explicit WindowEmfContentClient(sl::SerialDomain* domain) : Base(domain) {}
    ~WindowEmfContentClient() override = default;

    // A new id is inserted; a known one takes the whole tile. The tree's
    // metafile budget may refuse it (StoreTile).
    void HandleRpcAddEmf(unsigned short& id, EmfTile& tile) { this->StoreTile(id, tile); }
    void HandleRpcSetEmfProperties(unsigned short& id, hx::RelativeRectRegion& placement, unsigned char& attribute,
                                   bool& flag)
    {
        Base::HandleRpcSetEmfProperties(id, placement, attribute, flag);
    }
    void HandleRpcEraseEmf(unsigned short& id) { Base::HandleRpcEraseEmf(id); }
    void HandleRpcPushBackEmfRecord(unsigned short&, hx::mem::MemoryAtomList&) {}
    void HandleRpcRemoveEmfRecord(unsigned short&, unsigned int&) {}
};

}  // namespace service_layer
