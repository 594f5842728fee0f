#pragma once

#include <cstdint>
#include <deque>

namespace sl {

// A model of a link of fixed byte rate: each package is scheduled on it in
// chunks of at most 512 bytes from the moment it is added, and the bytes of
// chunks that have not passed yet are pending. Packages added at one moment
// overlap on the model; entries leave only from the front of the queue.
// Times are microseconds on one monotonic clock, passed in by the caller.
// No lock: the owning domain calls it under its domain lock.
class BandwidthController {
public:
    static constexpr uint32_t kChunk = 512;

    // A rate of 0 is taken as 1 byte per second.
    explicit BandwidthController(uint32_t bytesPerSecond);

    void AddPackage(uint64_t nowUs, uint32_t bytes);
    // Drops the entries due strictly before now.
    void UpdateQueue(uint64_t nowUs);
    // UINT32_MAX when more is pending.
    uint32_t ScheduledBytes(uint64_t nowUs);

    uint32_t GetRate() const { return mRate; }

private:
    struct Entry {
        uint64_t due;
        uint32_t bytes;
    };

    std::deque<Entry> mQueue;
    uint32_t mRate;
    // Wider than the figure: a slow link may hold more than 4 GiB.
    uint64_t mScheduledBytes = 0;
};

}  // namespace sl
