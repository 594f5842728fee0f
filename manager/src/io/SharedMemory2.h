#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SmartPtr.h"

namespace hx::io {

// A named or anonymous shared-memory block. Named blocks are POSIX shared
// memory: the creating process makes the block exclusively, readable and
// writable by its own user only, and removes the name when its object goes;
// other processes attach to the block by that name while it exists. The
// user's two local-connection areas are the exception: they outlive their
// maker, since other processes still use them and a newcomer must find the
// same area. The Flash Player's area and the anonymous blocks do not exist
// on this platform: those factories return an empty pointer, which callers
// take as "no shared memory".
// Two kinds of lock span the processes that map one block: the block lock
// (acquire/release), which a thread may take again while it holds it, and
// guards, one per name, taken without waiting. Both are record locks on the
// block's open file, so the system drops them when a process ends, and they
// conflict between two mappings of the block in one process as well.
// Any process of the user may cut a block short at any time, under its
// creator's mapping as under an attached one; a read of the lost part would
// raise SIGBUS. Every mapping is therefore watched: the first such fault
// puts zero pages in place of the whole mapping, so the bytes read as zeros
// from then on, and IsIntact tells the owner. (The size of a POSIX
// shared-memory file cannot be sealed, and a check of the size before each
// read would race with the cut.) The watch is one process-wide SIGBUS
// handler; faults outside the mappings go on to the handler it found.
// Any thread. mLockMutex guards mOwner, mDepth and mGuards; the rest does not change
// after the object is made.
class SharedMemory2 : public smart_ptr::Obj {
public:
    // Bits of the access mode: 6 reads and writes.
    static constexpr int kRead = 4;
    static constexpr int kWrite = 2;
    // Longest block name accepted.
    static constexpr size_t kMaxNameLength = 200;

    // Size of each local-connection area.
    static constexpr uint32_t kAreaSize = 65536;
    // Name prefix of the local-connection areas.
    static constexpr char kDefaultAreaPrefix[] = "hx_lc_";

    // The user's own local-connection areas, "<prefix>local_<uid>" and
    // "<prefix>global_<uid>" for the effective user id: made on first use in
    // the process (exclusively, 0600, zeroed) and kept for it. Both are per
    // user, so no other local account can write into the client's channels;
    // the global one spans the user's sessions. An existing block is used
    // only when it is a regular file of this user with mode 0600 and exactly
    // kAreaSize bytes; otherwise empty, with one log line.
    static smart_ptr::Ptr<SharedMemory2> CreateLocalURP_SHM();
    static smart_ptr::Ptr<SharedMemory2> CreateGlobalURP_SHM();
    // Test hook: the areas' name prefix for this process (kDefaultAreaPrefix
    // until set); the areas kept so far are let go.
    static void SetAreaPrefix(const std::string& prefix);
    static std::string AreaName(bool global);
    static smart_ptr::Ptr<SharedMemory2> CreateFlashSHM();
    static smart_ptr::Ptr<SharedMemory2> Create(uint32_t size, int flags);
    // Makes a new block of size bytes (zeroed) under name; the name must not
    // exist yet. Empty, with one log line, when the name is not valid, the
    // size or mode is 0, the system refuses, or kMaxAttached blocks are
    // mapped already.
    static smart_ptr::Ptr<SharedMemory2> Create(const char* name, uint32_t size, int flags);
    static smart_ptr::Ptr<SharedMemory2> Create(uint32_t first, uint32_t second, int flags);
    // Attaches to the existing block of that name, which must belong to this
    // user, grant nothing to group or others, and hold at least size bytes;
    // the first size bytes are mapped. Empty, with one log line, otherwise
    // (also when kMaxAttached blocks are mapped already).
    static smart_ptr::Ptr<SharedMemory2> Open(const char* name, uint32_t size, int flags);
    static constexpr size_t kMaxAttached = 256;
    // Installs the watch's SIGBUS handler again when another one replaced
    // it, passing the faults it does not take on to that one; every mapping
    // does it, and so do readers that read for long. False when the system
    // refuses.
    static bool EnsureFaultWatch();

    // Removes the blocks of this user named "<prefix><process number>_..."
    // whose process no longer runs, as a process that died leaves them;
    // the number removed.
    static size_t RemoveBlocksOfEndedProcesses(const std::string& prefix);

    // 1 to kMaxNameLength characters, none of them '/' or NUL, and neither
    // "." nor "..".
    static bool IsValidName(const std::string& name);

    // Unmaps the block; the creator also removes its name, except for a
    // local-connection area.
    ~SharedMemory2() override;
    SharedMemory2(const SharedMemory2&) = delete;
    SharedMemory2& operator=(const SharedMemory2&) = delete;

    // The first byte of the block.
    void* GetAddress() const { return mAddress; }
    uint32_t GetSize() const { return mSize; }
    const std::string& GetName() const { return mName; }
    bool IsCreator() const { return mCreator; }
    // False once a process cut the block short under this mapping: its
    // bytes then read as zeros.
    bool IsIntact() const;

    // Takes the block lock within ms milliseconds (0: one try); false when
    // another thread or process keeps it that long. The holding thread takes
    // it again at once; each acquire is matched by one release.
    bool acquire(uint32_t ms);
    void release();
    // Takes the guard of name without waiting; false when another mapping
    // holds it or it is held through this one already.
    bool TryLockGuard(const std::string& name);
    void UnlockGuard(const std::string& name);

private:
    // How Map treats the name.
    enum class Making { kCreate, kOpen, kArea };

    SharedMemory2(std::string name, void* address, uint32_t size, bool creator, bool removesName, int fd,
                  int watch);
    static smart_ptr::Ptr<SharedMemory2> KeptArea(bool global);
    // Takes (F_WRLCK) or lets go (F_UNLCK) of one record lock on the
    // block's file at offset, without waiting.
    bool SetRecordLock(uint64_t offset, short type);
    static smart_ptr::Ptr<SharedMemory2> Map(const char* name, uint32_t size, int flags, Making making);

    const std::string mName;
    void* const mAddress;
    const uint32_t mSize;
    const bool mCreator;
    const bool mRemovesName;
    const int mFd;
    // The slot of the mapping's fault watch.
    const int mWatch;
    std::mutex mLockMutex;
    std::condition_variable mLockFree;
    std::thread::id mOwner;
    uint32_t mDepth = 0;
    std::vector<std::string> mGuards;  // held through this mapping
};

}  // namespace hx::io
