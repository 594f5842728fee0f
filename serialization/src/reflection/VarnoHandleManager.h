#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "reflection/Handle.h"

namespace hx {

// The session's source of new handles: one per session engine, shared by
// reference by every domain and provider that makes handles. Word 0 of a new
// handle is its kind in the top byte over the low 24 bits of the id word;
// word 1 is the running counter's low 24 bits, for service points under the
// service type in the top byte. All users draw from one counter, starting at
// 1, each draw one atomic read-and-increase, so no two handles of a session
// share a counter value.
// Any thread: the counter is atomic; the id word and the own handle are
// guarded by mLock.
class VarnoHandleManager {
public:
    // Kinds, the top byte of word 0.
    static constexpr uint32_t kRoom = 3;
    static constexpr uint32_t kServicePoint = 4;
    static constexpr uint32_t kTransfer = 5;
    static constexpr uint32_t kBlockConnection = 6;
    static constexpr uint32_t kBlock = 7;
    static constexpr uint32_t kNoId = 0xFFFFFFFF;
    static constexpr uint32_t kLow24 = 0xFFFFFF;

    VarnoHandleManager() = default;
    VarnoHandleManager(const VarnoHandleManager&) = delete;
    VarnoHandleManager& operator=(const VarnoHandleManager&) = delete;

    // The id word: all ones until the session is entered.
    uint32_t GetId() const;
    void SetId(uint32_t id);
    // The local participant's handle, unset until the session is entered.
    varno::Handle GetOwnHandle() const;
    // Sets the own handle and, from the low 24 bits of its word 1, the id.
    void SetOwnHandle(const varno::Handle& own);

    // The counter value for the next handle, which it moves on by one.
    uint32_t TakeCount() { return mCounter.fetch_add(1, std::memory_order_relaxed); }
    // The next counter value without taking it.
    uint32_t PeekCount() const { return mCounter.load(std::memory_order_relaxed); }

    // A new handle of a kind: ((kind << 24) + (id & 0xFFFFFF), counter &
    // 0xFFFFFF).
    varno::Handle NewHandle(uint32_t kind);
    // A new service-point handle: word 1 carries the type in its top byte.
    varno::Handle NewServicePointHandle(uint8_t serviceType);
    // A new block handle: (0x7000000 | (id & 0xFFFFFF), counter & 0xFFFFFF).
    varno::Handle NewBlockHandle() { return NewHandle(kBlock); }

private:
    uint32_t Word0(uint32_t kind) const;

    mutable std::mutex mLock;
    uint32_t mId = kNoId;
    varno::Handle mOwnHandle;
    std::atomic<uint32_t> mCounter{1};
};

}  // namespace hx
