#include "replication/ConnectorIdManager.h"

namespace sl {

ConnectorIdManager::ConnectorIdManager() : mNextId(10)
{
    for (int32_t id = 9; id >= 0; --id) {
        mFreeIds.push_back(id);
    }
}

int32_t ConnectorIdManager::Take(uint64_t nowMs)
{
    if (!mReleasedIds.empty() && mReleasedIds.front().first < nowMs) {
        const int32_t id = mReleasedIds.front().second;
        mReleasedIds.pop_front();
        return id;
    }
    if (mFreeIds.empty()) {
        for (int32_t offset = kBlock - 1; offset >= 0; --offset) {
            mFreeIds.push_back(mNextId + offset);
        }
        mNextId += kBlock;
    }
    const int32_t id = mFreeIds.back();
    mFreeIds.pop_back();
    return id;
}

void ConnectorIdManager::Release(int32_t id, uint64_t nowMs)
{
    mReleasedIds.emplace_back(nowMs + mHoldTimeMs, id);
}

}  // namespace sl
