#include "io/SharedMemory2.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "ErrorCause.h"
#include "FullLog.h"

namespace hx::io {

namespace {

// Closes the descriptor when the mapping is made or has failed.
class Descriptor {
public:
    explicit Descriptor(int fd) : mFd(fd) {}
    ~Descriptor()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return mFd; }
    int release()
    {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

// Record locks lie far beyond any block, where they never meet its bytes:
// the block lock at one offset, each guard at one of its own drawn from its
// name.
constexpr uint64_t kBlockLockOffset = uint64_t(1) << 40;
constexpr uint64_t kGuardBase = uint64_t(1) << 41;
constexpr uint64_t kGuardSpan = uint64_t(1) << 60;

uint64_t GuardOffset(const std::string& name)
{
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : name) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return kGuardBase + hash % kGuardSpan;
}

// The mappings that a fault may hit, read by the signal handler: a slot is
// taken by setting its start, then its end; it is given back by clearing its
// end first.
struct WatchedMapping {
    std::atomic<uintptr_t> start{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> faulted{false};
};
WatchedMapping gWatched[SharedMemory2::kMaxAttached];

// The action that faults outside the watched mappings go to: the one found
// when the guard was (again) installed. Two slots, so that the handler never
// reads the one being written; -1 before the first install.
struct sigaction gChained[2];
std::atomic<int> gChainedSlot{-1};
std::mutex gInstallLock;
// The fault being passed on by this thread: a chained handler that passes
// it back to us must not make the two call each other for ever.
thread_local uintptr_t tChainedFault = 0;

void OnBusError(int signal, siginfo_t* info, void* context)
{
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (WatchedMapping& watched : gWatched) {
        const uintptr_t start = watched.start.load(std::memory_order_acquire);
        const uintptr_t end = watched.end.load(std::memory_order_acquire);
        if (start != 0 && at >= start && at < end) {
            // Zero pages in place of the whole mapping: the faulting read
            // runs again and reads zeros, and so does every later one.
            const int protection = PROT_READ | PROT_WRITE;
            if (::mmap(reinterpret_cast<void*>(start), end - start, protection, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0) != MAP_FAILED) {
                watched.faulted.store(true, std::memory_order_release);
                return;
            }
            break;
        }
    }
    // A fault of no watched mapping: as it would have been without us.
    const int slot = gChainedSlot.load(std::memory_order_acquire);
    if (slot >= 0 && tChainedFault != at) {
        const struct sigaction& chained = gChained[slot];
        const bool takesInfo = (chained.sa_flags & SA_SIGINFO) != 0;
        if (takesInfo || (chained.sa_handler != SIG_DFL && chained.sa_handler != SIG_IGN)) {
            tChainedFault = at;
            if (takesInfo) {
                chained.sa_sigaction(signal, info, context);
            } else {
                chained.sa_handler(signal);
            }
            tChainedFault = 0;
            return;
        }
    }
    ::signal(SIGBUS, SIG_DFL);
}

// The watch slot of a mapping of length bytes at address, -1 when all are
// taken.
int Watch(void* address, uint32_t length)
{
    SharedMemory2::EnsureFaultWatch();
    const auto start = reinterpret_cast<uintptr_t>(address);
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (size_t i = 0; i < SharedMemory2::kMaxAttached; ++i) {
        uintptr_t free = 0;
        if (gWatched[i].start.compare_exchange_strong(free, start, std::memory_order_acq_rel)) {
            gWatched[i].faulted.store(false, std::memory_order_relaxed);
            gWatched[i].end.store((start + length + page - 1) / page * page, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Unwatch(int slot)
{
    if (slot >= 0) {
        gWatched[slot].end.store(0, std::memory_order_release);
        gWatched[slot].start.store(0, std::memory_order_release);
    }
}

// The process number of "<prefix><number>_...", or 0.
pid_t ProcessOfName(const std::string& name, const std::string& prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return 0;
    }
    const char* digits = name.c_str() + prefix.size();
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(digits, &end, 10);
    if (end == digits || *end != '_' || errno != 0 || number <= 0 || number > INT32_MAX || *digits == '-' ||
        *digits == '+') {
        return 0;
    }
    return static_cast<pid_t>(number);
}

// Opened for writing whatever the mode: the block lock and the guards are
// write locks on the descriptor, which a read-only one cannot take; the
// mapping alone carries the mode. A block is made exclusively (mayMake) or
// opened (mayOpen); with both, an area made by another process first is
// opened. created says which happened.
int OpenDescriptor(const std::string& path, bool mayMake, bool mayOpen, bool& created)
{
    constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
    if (!mayMake) {
        return ::shm_open(path.c_str(), O_RDWR, 0);
    }
    // A maker that ends and removes its block between our two tries lets
    // us make it again; a few rounds are plenty.
    for (int round = 0; round < 8; ++round) {
        const int fd = ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, kOwnerOnly);
        if (fd >= 0) {
            created = true;
            // the user's umask must not take the owner's bits away
            ::fchmod(fd, kOwnerOnly);
            return fd;
        }
        if (errno != EEXIST || !mayOpen) {
            return -1;
        }
        const int existing = ::shm_open(path.c_str(), O_RDWR, 0);
        if (existing >= 0 || errno != ENOENT) {
            return existing;
        }
    }
    return -1;
}

const char* SizeNewBlock(int fd, uint32_t size)
{
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? nullptr : "cannot size it";
}

// What is wrong with an existing block, or null. An area must be exactly
// what its makers make; a block that is still empty may be an area whose
// maker has yet to size it, so it is looked at again for a while.
const char* CheckBlock(int fd, uint32_t size, bool area)
{
    struct stat status {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            return "not a block";
        }
        if (!area || status.st_size != 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (status.st_uid != ::geteuid()) {
        return "it belongs to another user";
    }
    if (area && (status.st_mode & 07777) != (S_IRUSR | S_IWUSR)) {
        return "its mode is not 0600";
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "its group or others may use it";
    }
    if (area && status.st_size != static_cast<off_t>(size)) {
        return "it is not of the area's size";
    }
    if (status.st_size < static_cast<off_t>(size)) {
        return "it is too short";
    }
    return nullptr;
}

// The local-connection areas this process keeps, and their prefix.
struct KeptAreas {
    std::mutex lock;
    std::string prefix = SharedMemory2::kDefaultAreaPrefix;
    smart_ptr::Ptr<SharedMemory2> areas[2];
};

KeptAreas& TheKeptAreas()
{
    static KeptAreas kept;
    return kept;
}

std::string AreaNameOf(const std::string& prefix, bool global)
{
    return prefix + (global ? "global_" : "local_") + std::to_string(::geteuid());
}

}  // namespace

size_t SharedMemory2::RemoveBlocksOfEndedProcesses(const std::string& prefix)
{
    DIR* folder = ::opendir("/dev/shm");
    if (!folder) {
        return 0;
    }
    size_t removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        const pid_t process = ProcessOfName(name, prefix);
        struct stat status {};
        if (process == 0 || ::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
            continue;
        }
        if (::kill(process, 0) != 0 && errno == ESRCH && ::shm_unlink(("/" + name).c_str()) == 0) {
            ++removed;
        }
    }
    ::closedir(folder);
    if (removed > 0) {
        FullLog(LogInfo) << HX_LOG_POS << "removed " << removed << " shared memory blocks " << prefix
                         << "* of ended processes";
    }
    return removed;
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::CreateLocalURP_SHM()
{
    return KeptArea(false);
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::CreateGlobalURP_SHM()
{
    return KeptArea(true);
}

void SharedMemory2::SetAreaPrefix(const std::string& prefix)
{
    smart_ptr::Ptr<SharedMemory2> released[2];
    KeptAreas& kept = TheKeptAreas();
    {
        std::lock_guard<std::mutex> lock(kept.lock);
        kept.prefix = prefix;
        released[0] = std::move(kept.areas[0]);
        released[1] = std::move(kept.areas[1]);
    }
}

std::string SharedMemory2::AreaName(bool global)
{
    KeptAreas& kept = TheKeptAreas();
    std::lock_guard<std::mutex> lock(kept.lock);
    return AreaNameOf(kept.prefix, global);
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::KeptArea(bool global)
{
    KeptAreas& kept = TheKeptAreas();
    std::lock_guard<std::mutex> lock(kept.lock);
    smart_ptr::Ptr<SharedMemory2>& area = kept.areas[global ? 1 : 0];
    if (!area) {
        area = Map(AreaNameOf(kept.prefix, global).c_str(), kAreaSize, kRead | kWrite, Making::kArea);
    }
    return area;
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::CreateFlashSHM()
{
    return {};
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Create(uint32_t, int)
{
    return {};
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Create(const char* name, uint32_t size, int flags)
{
    return Map(name, size, flags, Making::kCreate);
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Create(uint32_t, uint32_t, int)
{
    return {};
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Open(const char* name, uint32_t size, int flags)
{
    return Map(name, size, flags, Making::kOpen);
}

bool SharedMemory2::IsValidName(const std::string& name)
{
    return !name.empty() && name.size() <= kMaxNameLength && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

bool SharedMemory2::EnsureFaultWatch()
{
    std::lock_guard<std::mutex> guard(gInstallLock);
    struct sigaction current {};
    if (::sigaction(SIGBUS, nullptr, &current) != 0) {
        return false;
    }
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &OnBusError) {
        return true;
    }
    const int previousSlot = gChainedSlot.load(std::memory_order_relaxed);
    const int slot = previousSlot == 0 ? 1 : 0;
    gChained[slot] = current;
    gChainedSlot.store(slot, std::memory_order_release);
    struct sigaction action {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, nullptr) != 0) {
        FullLog(LogError) << HX_LOG_POS << "cannot guard shared memory against SIGBUS: " << std::strerror(errno);
        return false;
    }
    if (previousSlot >= 0) {
        FullLog(LogWarning) << HX_LOG_POS
                            << "another SIGBUS handler had replaced the shared-memory guard; it now follows the guard";
    }
    return true;
}

SharedMemory2::SharedMemory2(std::string name, void* address, uint32_t size, bool creator, bool removesName,
                             int fd, int watch)
    : mName(std::move(name)),
      mAddress(address),
      mSize(size),
      mCreator(creator),
      mRemovesName(removesName),
      mFd(fd),
      mWatch(watch)
{
}

SharedMemory2::~SharedMemory2()
{
    Unwatch(mWatch);
    ::munmap(mAddress, mSize);
    ::close(mFd);
    if (mRemovesName) {
        ::shm_unlink(("/" + mName).c_str());
    }
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Map(const char* name, uint32_t size, int flags, Making making)
{
    const std::string text = name ? name : "";
    const char* const action = making == Making::kCreate ? "create" : making == Making::kOpen ? "open" : "open or make";
    const bool write = (flags & kWrite) != 0;
    if (!IsValidName(text) || size == 0 || (flags & (kRead | kWrite)) == 0) {
        FullLog(LogError) << HX_LOG_POS << "cannot " << action << " shared memory of " << size << " bytes, mode "
                          << flags << ": invalid name or size";
        return {};
    }
    const std::string path = "/" + text;
    bool created = false;
    Descriptor fd(OpenDescriptor(path, making != Making::kOpen, making != Making::kCreate, created));
    if (fd.get() < 0) {
        const int error = errno;
        FullLog(LogError) << HX_LOG_POS << "cannot " << action << " shared memory " << text << ": "
                          << std::strerror(error);
        // a link planted under the name is never followed; only the area, which
        // a local front's channel opens, is a cause the user is told of
        if (making == Making::kArea) {
            ErrorCause::Note("the shared memory " + text + " cannot be opened: " +
                             (error == ELOOP ? std::string("it is a link") : std::string(std::strerror(error))));
        }
        return {};
    }
    const char* problem = created ? SizeNewBlock(fd.get(), size) : CheckBlock(fd.get(), size, making == Making::kArea);
    void* address = MAP_FAILED;
    int watch = -1;
    if (!problem) {
        const int protection = ((flags & kRead) ? PROT_READ : 0) | (write ? PROT_WRITE : 0);
        address = ::mmap(nullptr, size, protection, MAP_SHARED, fd.get(), 0);
        if (address == MAP_FAILED) {
            problem = "cannot map it";
        } else if ((watch = Watch(address, size)) < 0) {
            ::munmap(address, size);
            problem = "too many blocks are mapped";
        }
    }
    if (problem) {
        if (created) {
            ::shm_unlink(path.c_str());
        }
        FullLog(LogError) << HX_LOG_POS << "cannot " << action << " shared memory " << text << " of " << size
                          << " bytes: " << problem;
        if (making == Making::kArea) {
            ErrorCause::Note("the shared memory " + text + " cannot be opened: " + problem);
        }
        return {};
    }
    const bool removesName = created && making != Making::kArea;
    return smart_ptr::Ptr<SharedMemory2>(
        new SharedMemory2(text, address, size, created, removesName, fd.release(), watch));
}

bool SharedMemory2::IsIntact() const
{
    return mWatch < 0 || !gWatched[mWatch].faulted.load(std::memory_order_acquire);
}

bool SharedMemory2::SetRecordLock(uint64_t offset, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = 1;
    return ::fcntl(mFd, F_OFD_SETLK, &lock) == 0;
}

bool SharedMemory2::acquire(uint32_t ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mLockMutex);
    if (mDepth > 0 && mOwner == self) {
        ++mDepth;
        return true;
    }
    if (!mLockFree.wait_until(lock, deadline, [this] { return mDepth == 0; })) {
        return false;
    }
    mOwner = self;
    mDepth = 1;
    lock.unlock();
    // Other processes are polled: a record lock has no wait with a limit.
    while (!SetRecordLock(kBlockLockOffset, F_WRLCK)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.lock();
            mDepth = 0;
            mOwner = {};
            lock.unlock();
            mLockFree.notify_one();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SharedMemory2::release()
{
    std::unique_lock<std::mutex> lock(mLockMutex);
    if (mDepth == 0 || mOwner != std::this_thread::get_id()) {
        return;
    }
    if (--mDepth == 0) {
        SetRecordLock(kBlockLockOffset, F_UNLCK);
        mOwner = {};
        lock.unlock();
        mLockFree.notify_one();
    }
}

bool SharedMemory2::TryLockGuard(const std::string& name)
{
    // Record locks of one open file never conflict with each other, so a
    // guard held through this mapping is refused here explicitly.
    std::lock_guard<std::mutex> lock(mLockMutex);
    if (std::find(mGuards.begin(), mGuards.end(), name) != mGuards.end() ||
        !SetRecordLock(GuardOffset(name), F_WRLCK)) {
        return false;
    }
    mGuards.push_back(name);
    return true;
}

void SharedMemory2::UnlockGuard(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mLockMutex);
    const auto it = std::find(mGuards.begin(), mGuards.end(), name);
    if (it != mGuards.end()) {
        mGuards.erase(it);
        SetRecordLock(GuardOffset(name), F_UNLCK);
    }
}

}  // namespace hx::io
