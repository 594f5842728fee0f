#pragma once

#include <array>
#include <cstdint>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "mem/MemoryAtomList.h"

namespace sl {

// What the negotiation layer sends after connecting: its three lists of
// class versions, each as a 2-byte record count (little endian) followed by
// that many 18-byte records (ClassVersion's record form). The first list
// holds the records whose type has bit 0 set (the protocol layers), the
// second those with bits 3 and 4 set, the third those with bit 3 set and
// bit 4 clear; other records are not sent.
// A plain value; no lock.
class NegotiationRecords {
public:
    static constexpr size_t kLists = 3;
    static constexpr uint32_t kMaxRecordsPerList = 1024;
    // The type of the peer's records in the stack's peer list.
    static constexpr ClassVersion::Type kPeerType = static_cast<ClassVersion::Type>(24);

    // Empties the lists and sorts the records of own into them, in order.
    void Sort(const ClassVersionList& own);
    void Write(hx::mem::MemoryAtomList& out) const;
    // Takes one whole message; a short message, a count above
    // kMaxRecordsPerList or bytes left over are sl_DataContentError, logged,
    // with these lists unchanged.
    hx::ErrorID Read(const hx::mem::MemoryAtomList& in);
    // 0 when this side works with the peer: the protocol layers pairwise (the
    // same chain at both ends), the classes of the other lists by class id
    // where both ends have them. Otherwise the first mismatch, logged.
    hx::ErrorID Compare(const NegotiationRecords& peer) const;
    // Every record of the lists, typed kPeerType, at the end of list.
    void AppendAsPeer(ClassVersionList& list) const;

    std::array<ClassVersionList, kLists> mLists;
};

}  // namespace sl
