#include "session/QoSScheduler.h"

#include <algorithm>

namespace sl {

uint32_t QoSScheduler::PortGroupKey(uint16_t port, int level)
{
    return static_cast<uint32_t>(port) << 8 | static_cast<uint32_t>(kQoSBindings[level].mGroup & 0xFF);
}

void QoSScheduler::Push(PriorityLevel priority, const Package& package)
{
    Push(priority, package, *package);
}

void QoSScheduler::Push(PriorityLevel priority, const Package& package, const hx::mem::MemoryAtomList& bytes)
{
    const int level = std::clamp(static_cast<int>(priority), 0, kPriorityLevels - 1);
    if (mQueues[level].empty()) {
        // A level that was idle starts from now: it gets no credit for the
        // time it had nothing to send.
        mVirtualTime[level] = std::max(mVirtualTime[level], mVirtualNow);
    }
    Entry entry;
    entry.mPackage = package;
    entry.mBytes = bytes;
    entry.mSequence = mNextSequence++;
    entry.mPort = package->mClassId;
    mBytes[level] += entry.mBytes.size();
    mPortOrder[PortGroupKey(entry.mPort, level)].emplace_back(entry.mSequence, level);
    mQueues[level].push_back(std::move(entry));
    ++mQueued;
}

uint64_t QoSScheduler::PendingBytes(int level) const
{
    if (level >= 0 && level < kPriorityLevels) {
        return mBytes[level];
    }
    uint64_t sum = 0;
    for (uint64_t bytes : mBytes) {
        sum += bytes;
    }
    return sum;
}

int QoSScheduler::ChooseLevel() const
{
    int best = -1;
    for (int pass = 0; pass < 2 && best < 0; ++pass) {
        const bool flagged = pass == 0;
        for (int level = kPriorityLevels - 1; level >= 0; --level) {
            if (mQueues[level].empty() || kQoSBindings[level].mFlag != flagged) {
                continue;
            }
            if (best < 0 || mVirtualTime[level] < mVirtualTime[best]) {
                best = level;
            }
        }
    }
    return best;
}

int QoSScheduler::EarlierOfPort(int level) const
{
    const Entry& front = mQueues[level].front();
    const auto order = mPortOrder.find(PortGroupKey(front.mPort, level));
    if (order == mPortOrder.end() || order->second.front().first == front.mSequence) {
        return -1;
    }
    return order->second.front().second;
}

bool QoSScheduler::Pop(Entry& entry, PriorityLevel& priority)
{
    int level = ChooseLevel();
    if (level < 0) {
        return false;
    }
    // Queues keep their order and sequence numbers only grow, so every step
    // reaches an earlier package and this ends.
    for (int earlier = EarlierOfPort(level); earlier >= 0; earlier = EarlierOfPort(level)) {
        level = earlier;
    }
    std::deque<Entry>& queue = mQueues[level];
    entry = std::move(queue.front());
    queue.pop_front();
    --mQueued;
    const uint32_t size = entry.mBytes.size();
    mBytes[level] -= size;
    const auto order = mPortOrder.find(PortGroupKey(entry.mPort, level));
    order->second.pop_front();
    if (order->second.empty()) {
        mPortOrder.erase(order);
    }
    mVirtualNow = std::max(mVirtualNow, mVirtualTime[level]);
    const int32_t share = std::max(kQoSBindings[level].mShare, 1);
    mVirtualTime[level] += (size + kFrameCost) * kScale / static_cast<uint64_t>(share);
    priority = PriorityLevel{level};
    return true;
}

}  // namespace sl
