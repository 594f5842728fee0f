#pragma once

// What the window-tree fuzz targets start from: a domain that holds one root
// node (object id 0x10000, its calls 0x10001 to 0x1000D), made from a full
// state as a peer would send it.

#include <cstdint>

#include "FuzzInput.h"
#include "replication/SerialScatterGather.h"

namespace service_layer::fuzz {

// A full state with one root: a flag, its header and the state of a new node.
inline const uint8_t kRootNodeState[] = {
    0x01, 0x80, 0x00, 0x00, 0x00, 0x01, 0xC1, 0x51, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 'D',  'e',  'f',  'a',  'u',  'l',  't',
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Gives the domain its root; traps when the state makes none.
template <class Domain>
void StartWithRoot(Domain& domain)
{
    hx::smart_ptr::Ptr<sl::SerialScatterGather> package(new sl::SerialScatterGather());
    package->WriteBytes(kRootNodeState, sizeof(kRootNodeState));
    package->mFirstFlag = true;
    domain.WriteEvent(package);
    if (!domain.mRoot) {
        __builtin_trap();
    }
}

}  // namespace service_layer::fuzz
