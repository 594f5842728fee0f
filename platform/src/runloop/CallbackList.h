#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// The callbacks registered with one kind of system notice, as (function,
// user value) pairs in registration order. Any thread registers, removes and
// delivers. mLock guards every field; callbacks run without it. Remove
// returns only once the entry it removed runs on no other thread (a
// callback may remove itself or register others), and waits for no other
// entry: a callback that runs may be waiting for the removing thread.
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
        std::unique_lock<std::mutex> lock(mLock);
        auto it = mEntries.begin();
        while (it != mEntries.end() && !(it->fn == fn && it->user == user)) {
            ++it;
        }
        if (it == mEntries.end()) {
            return false;
        }
        const uint64_t id = it->id;
        mEntries.erase(it);
        // The caller may free the user value once we return.
        mCallDone.wait(lock, [&] { return !RunsElsewhere(id); });
        return true;
    }

    // Calls call(fn, user) for every entry registered when the delivery
    // starts and still registered when its turn comes.
    template <class Call>
    void Deliver(Call&& call)
    {
        std::vector<Entry> entries;
        {
            std::lock_guard<std::mutex> guard(mLock);
            entries = mEntries;
        }
        const std::thread::id self = std::this_thread::get_id();
        for (const Entry& entry : entries) {
            {
                std::lock_guard<std::mutex> guard(mLock);
                if (!IsRegistered(entry.id)) {
                    continue;
                }
                mRunning.push_back(Running{entry.id, self});
            }
            call(entry.fn, entry.user);
            {
                std::lock_guard<std::mutex> guard(mLock);
                mRunning.erase(std::find(mRunning.begin(), mRunning.end(), Running{entry.id, self}));
            }
            mCallDone.notify_all();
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
    // An entry's callback being called on a thread; a callback that runs a
    // loop of its own may be called again within, on the same thread.
    struct Running {
        uint64_t id;
        std::thread::id thread;
        bool operator==(const Running&) const = default;
    };

    bool IsRegistered(uint64_t id) const
    {
        return std::any_of(mEntries.begin(), mEntries.end(), [id](const Entry& entry) { return entry.id == id; });
    }

    bool RunsElsewhere(uint64_t id) const
    {
        const std::thread::id self = std::this_thread::get_id();
        return std::any_of(mRunning.begin(), mRunning.end(),
                           [&](const Running& running) { return running.id == id && running.thread != self; });
    }

    mutable std::mutex mLock;
    std::condition_variable mCallDone;  // a callback returned
    std::vector<Entry> mEntries;
    std::vector<Running> mRunning;
    uint64_t mNextId = 1;
    uint32_t mRegistrations = 0;
};

}  // namespace platform
