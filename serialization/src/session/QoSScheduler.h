#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "replication/QoSBindings.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "mem/MemoryAtomList.h"

namespace sl {

// The QoS layer's send queues and the choice of what goes next: one queue
// per priority level; the levels with packages share the link by their
// shares (weighted fair queueing on the bytes sent: a level's virtual
// time advances by its bytes times 128 over its share, and the level with
// the earliest time sends next, the higher level on a tie). A level whose
// flag is false sends only while no flagged level has packages.
// Within one port, a package never overtakes an earlier package of the same
// port at another level of the same group (a window's creation at level 1
// goes before its content at level 5); levels of different groups overtake
// freely.
// A pure object: the QoS layer calls it under the stack's data lock.
class QoSScheduler {
public:
    using Package = hx::smart_ptr::Ptr<SerialScatterGather>;

    struct Entry {
        Package mPackage;
        // The package's bytes as they were queued.
        hx::mem::MemoryAtomList mBytes;
        uint64_t mSequence = 0;
        uint16_t mPort = 0;
    };

    void Push(PriorityLevel level, const Package& package);
    // Queues the package with bytes of its own in place of its present ones.
    void Push(PriorityLevel level, const Package& package, const hx::mem::MemoryAtomList& bytes);
    bool Empty() const { return mQueued == 0; }
    size_t Count() const { return mQueued; }
    // Queued bytes of a level; level 9 (or more) is the sum over all.
    uint64_t PendingBytes(int level) const;
    // The next entry and its level; false when nothing is queued.
    bool Pop(Entry& entry, PriorityLevel& level);
    // Every entry, levels 0 to 8 in turn, each queue from its front; the
    // queues are empty afterwards and the virtual times start afresh.
    template <class t_fn>
    void Drain(t_fn&& fn)
    {
        for (int level = 0; level < kPriorityLevels; ++level) {
            std::deque<Entry> queue = std::move(mQueues[level]);
            mQueues[level].clear();
            for (Entry& entry : queue) {
                fn(PriorityLevel{level}, entry);
            }
        }
        *this = QoSScheduler();
    }

private:
    // The levels' virtual times are in bytes scaled by this over the share.
    static constexpr uint64_t kScale = 128;
    // Counted per frame beside its body, so that empty packages cost too.
    static constexpr uint64_t kFrameCost = 11;

    int ChooseLevel() const;
    // The level holding the earliest queued package of the front entry's
    // port and group, when that is not the front entry itself.
    int EarlierOfPort(int level) const;
    static uint32_t PortGroupKey(uint16_t port, int level);

    std::array<std::deque<Entry>, kPriorityLevels> mQueues;
    std::array<uint64_t, kPriorityLevels> mVirtualTime{};
    std::array<uint64_t, kPriorityLevels> mBytes{};
    uint64_t mVirtualNow = 0;
    uint64_t mNextSequence = 0;
    size_t mQueued = 0;
    // Per port and group: the queued packages' sequence numbers and levels,
    // in queueing order.
    std::map<uint32_t, std::deque<std::pair<uint64_t, int>>> mPortOrder;
};

}  // namespace sl
