#include "replication/BandwidthController.h"

#include <algorithm>

namespace sl {

BandwidthController::BandwidthController(uint32_t bytesPerSecond) : mRate(std::max<uint32_t>(bytesPerSecond, 1)) {}

void BandwidthController::AddPackage(uint64_t nowUs, uint32_t bytes)
{
    UpdateQueue(nowUs);
    mScheduledBytes += bytes;
    uint64_t start = nowUs;
    for (uint32_t remaining = bytes; remaining > 0;) {
        const uint32_t chunk = std::min(remaining, kChunk);
        remaining -= chunk;
        const uint64_t due = start + uint64_t{chunk} * 1000000 / mRate;
        mQueue.push_back({due, chunk});
        start = due;
    }
}

void BandwidthController::UpdateQueue(uint64_t nowUs)
{
    while (!mQueue.empty() && mQueue.front().due < nowUs) {
        mScheduledBytes -= mQueue.front().bytes;
        mQueue.pop_front();
    }
}

uint32_t BandwidthController::ScheduledBytes(uint64_t nowUs)
{
    UpdateQueue(nowUs);
    return static_cast<uint32_t>(std::min<uint64_t>(mScheduledBytes, UINT32_MAX));
}

}  // namespace sl
