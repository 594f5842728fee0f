#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace sl {

// Hands out the sink ids of the process: fresh ids from 0 upwards, and a
// released id again only after it has been held back for mHoldTimeMs, so
// that a package or mask meant for a sink that is gone cannot reach a new
// one. At most one released id is taken back per new sink, the oldest
// first. A plain value; the caller serialises it and passes the time.
class ConnectorIdManager {
public:
    static constexpr uint32_t kDefaultHoldTimeMs = 2000;
    // Fresh ids are made in blocks of this many.
    static constexpr int32_t kBlock = 50;

    ConnectorIdManager();

    // An id for a new sink at time nowMs.
    int32_t Take(uint64_t nowMs);
    // The id of a sink that ends at nowMs.
    void Release(int32_t id, uint64_t nowMs);

    int32_t mNextId;
    uint32_t mHoldTimeMs = kDefaultHoldTimeMs;
    // Taken from the back.
    std::vector<int32_t> mFreeIds;
    // (due time in ms, id), oldest first.
    std::deque<std::pair<uint64_t, int32_t>> mReleasedIds;
};

}  // namespace sl
