#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

// The callbacks registered with one kind of system notice, as (function,
// user value) pairs in registration order. Any thread registers, removes and
// delivers. mLock guards the list; mDeliveryLock is held around each
// delivery, so that Remove returns only once no callback of another thread's
// delivery runs any more (a callback may remove itself or register others).
template <class Fn>
class CallbackList {
public:
    void Add(Fn fn, void* user)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEntries.push_back(Entry{mNextId++, fn, user});
        ++mRegistrations;
    }

    // Removes the first entry of the pair; false when there is none.
    bool Remove(Fn fn, void* user)
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            auto it = mEntries.begin();
            while (it != mEntries.end() && !(it->fn == fn && it->user == user)) {
                ++it;
            }
            if (it == mEntries.end()) {
                return false;
            }
            mEntries.erase(it);
        }
        std::lock_guard<std::recursive_mutex> wait(mDeliveryLock);
        return true;
    }

    // Calls call(fn, user) for every entry registered when the delivery
    // starts and still registered when its turn comes.
    template <class Call>
    void Deliver(Call&& call)
    {
        std::lock_guard<std::recursive_mutex> delivering(mDeliveryLock);
        std::vector<Entry> entries;
        {
            std::lock_guard<std::mutex> guard(mLock);
            entries = mEntries;
        }
        for (const Entry& entry : entries) {
            if (IsRegistered(entry.id)) {
                call(entry.fn, entry.user);
            }
        }
    }

    size_t Size() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mEntries.size();
    }
    // Add calls since the last Clear.
    uint32_t Registrations() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mRegistrations;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEntries.clear();
        mRegistrations = 0;
    }

private:
    struct Entry {
        uint64_t id;
        Fn fn;
        void* user;
    };

    bool IsRegistered(uint64_t id) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (const Entry& entry : mEntries) {
            if (entry.id == id) {
                return true;
            }
        }
        return false;
    }

    mutable std::mutex mLock;
    std::recursive_mutex mDeliveryLock;
    std::vector<Entry> mEntries;
    uint64_t mNextId = 1;
    uint32_t mRegistrations = 0;
};

}  // namespace platform
