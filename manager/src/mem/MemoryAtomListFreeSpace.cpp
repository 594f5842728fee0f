// The per-thread free space of the message buffer: every thread takes new
// bytes from its own current block without a lock. The map of all threads'
// free space is guarded by its own recursive lock; each thread reaches its
// own entry through a thread-local pointer that only it reads and writes.
// Threads the library starts announce and release their entry through the
// thread-state signal; any other thread gets its entry on first use and
// loses it when it ends, through the thread-exit release of its memory.
#include <map>
#include <mutex>

#include "FullLog.h"
#include "mem/MemoryAtomList.h"
#include "mem/ThreadExit.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadObj.h"

namespace hx::mem {

namespace {

using smart_ptr::Ptr;

struct FreeSpaceMap {
    std::recursive_mutex lock;
    std::map<uint64_t, Ptr<MemoryAtom>> entries;  // guarded by lock
};

// Never destroyed: blocks may still be released while statics die at exit.
FreeSpaceMap& Map()
{
    static FreeSpaceMap* map = new FreeSpaceMap;
    return *map;
}

uint64_t ThreadKey(pthread_t thread)
{
    return static_cast<uint64_t>(thread);
}

void ReleaseOnThreadEnd(ThreadExitHook&)
{
    MemoryAtomList::ManageThreadStates(threading::GetCurrentThreadId(), MemoryAtomList::kThreadEnded);
}

constinit thread_local ThreadExitHook tThreadEnd{&ReleaseOnThreadEnd};

// The listener of the thread-state signal, which is emitted on the
// starting or ending thread itself.
void OnThreadState(pthread_t thread, threading::ThreadObj::STATE_T state)
{
    MemoryAtomList::ManageThreadStates(thread, static_cast<int32_t>(state));
}

}  // namespace

ErrorID MemoryAtomList::Init()
{
    if (!ThreadExitReady()) {
        FullLog(LogError) << HX_LOG_POS << "no thread-specific key for the buffers' free space";
        return sl_GeneralException;
    }
    // Connected once; it stays connected after Exit.
    static std::once_flag listening;
    std::call_once(listening, [] { threading::GetThreadEvent().connect(&OnThreadState); });
    ManageThreadStates(threading::GetCurrentThreadId(), kThreadRunning);
    return NoError;
}

void MemoryAtomList::Exit()
{
    FreeSpaceMap& map = Map();
    std::lock_guard<std::recursive_mutex> guard(map.lock);
    // The entries stay: each thread keeps a pointer to its own.
    for (auto& [thread, space] : map.entries) {
        space = nullptr;
    }
}

Ptr<MemoryAtom>* MemoryAtomList::AnnounceThread()
{
    ManageThreadStates(threading::GetCurrentThreadId(), kThreadRunning);
    return tFreeSpace;
}

void MemoryAtomList::ManageThreadStates(pthread_t thread, int32_t state)
{
    FreeSpaceMap& map = Map();
    bool self = pthread_equal(thread, threading::GetCurrentThreadId()) != 0;
    std::lock_guard<std::recursive_mutex> guard(map.lock);
    if (state == kThreadRunning) {
        Ptr<MemoryAtom>& entry = map.entries[ThreadKey(thread)];
        if (!entry) {
            entry = MemoryAtom::NewBlockAtom();
        }
        if (self) {
            // Only the thread itself may use its entry.
            tFreeSpace = &entry;
            if (!tThreadEnd.linked) {
                ReleaseAtThreadExit(tThreadEnd);
            }
        }
    } else if (state == kThreadEnded) {
        auto entry = map.entries.find(ThreadKey(thread));
        if (entry == map.entries.end()) {
            return;
        }
        if (self) {
            map.entries.erase(entry);
            tFreeSpace = nullptr;
        } else {
            // The other thread keeps a pointer to its entry; it gets a new
            // atom there when it writes again.
            entry->second = nullptr;
        }
    }
}

}  // namespace hx::mem
