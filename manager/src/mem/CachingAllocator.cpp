#include "mem/CachingAllocator.h"

#include "FullLog.h"

namespace hx::mem {

bool CachingAllocatorBase::ChunkTable::Set(int32_t index, uint8_t* chunk)
{
    if (static_cast<uint32_t>(index) >= kCapacity) {
        return false;
    }
    std::atomic<std::atomic<uint8_t*>*>& slot = mSegments[index >> kSegmentBits];
    std::atomic<uint8_t*>* segment = slot.load(std::memory_order_relaxed);
    if (!segment) {
        // Kept for the life of the pool, which is the life of the program.
        segment = new (std::nothrow) std::atomic<uint8_t*>[kSegmentSize]{};
        if (!segment) {
            return false;
        }
        slot.store(segment, std::memory_order_release);
    }
    segment[index & (kSegmentSize - 1)].store(chunk, std::memory_order_release);
    return true;
}

void CachingAllocatorBase::RefuseFree(SlotHeader header)
{
    FullLog(LogError) << HX_LOG_POS << "pool slot " << header.chunk << "/" << header.element << " cannot be freed";
}

}  // namespace hx::mem
