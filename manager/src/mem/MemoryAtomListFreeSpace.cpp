// The per-thread free space of the message buffer: every thread takes new
// bytes from its own current block without a lock. The map of all threads'
// free space is guarded by its own recursive lock; each thread reaches its
// own entry through a thread-local pointer that only it reads and writes.
// Threads the library starts announce and release their entry through the
// thread-state signal; any other thread gets its entry on first use and
// loses it when it ends, through the thread-exit release of its memory.
#include <atomic>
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
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
    map.entries.clear();
    tFreeSpace = nullptr;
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
            tGeneration = gGeneration.load(std::memory_order_acquire);
            if (!tThreadEnd.linked) {
                ReleaseAtThreadExit(tThreadEnd);
            }
        }
    } else if (state == kThreadEnded) {
        map.entries.erase(ThreadKey(thread));
        if (self) {
            tFreeSpace = nullptr;
        } else {
            // The other thread must not keep a pointer to the erased entry.
            gGeneration.fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

}  // namespace hx::mem
