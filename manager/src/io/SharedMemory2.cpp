#include "io/SharedMemory2.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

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

}  // namespace

smart_ptr::Ptr<SharedMemory2> SharedMemory2::CreateLocalURP_SHM()
{
    return {};
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::CreateGlobalURP_SHM()
{
    return {};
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
    return Map(name, size, flags, true);
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Create(uint32_t, uint32_t, int)
{
    return {};
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Open(const char* name, uint32_t size, int flags)
{
    return Map(name, size, flags, false);
}

bool SharedMemory2::IsValidName(const std::string& name)
{
    return !name.empty() && name.size() <= kMaxNameLength && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

SharedMemory2::SharedMemory2(std::string name, void* address, uint32_t size, bool creator, int fd)
    : mName(std::move(name)), mAddress(address), mSize(size), mCreator(creator), mFd(fd)
{
}

SharedMemory2::~SharedMemory2()
{
    ::munmap(mAddress, mSize);
    ::close(mFd);
    if (mCreator) {
        ::shm_unlink(("/" + mName).c_str());
    }
}

smart_ptr::Ptr<SharedMemory2> SharedMemory2::Map(const char* name, uint32_t size, int flags, bool create)
{
    const std::string text = name ? name : "";
    const char* const action = create ? "create" : "open";
    const bool write = (flags & kWrite) != 0;
    if (!IsValidName(text) || size == 0 || (flags & (kRead | kWrite)) == 0) {
        FullLog(LogError) << HX_LOG_POS << "cannot " << action << " shared memory of " << size << " bytes, mode "
                          << flags << ": invalid name or size";
        return {};
    }
    const std::string path = "/" + text;
    // Opened for writing whatever the mode: the block lock and the guards
    // are write locks on this descriptor, which a read-only one cannot
    // take. The mapping alone carries the mode.
    Descriptor fd(create ? ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR)
                         : ::shm_open(path.c_str(), O_RDWR, 0));
    if (fd.get() < 0) {
        FullLog(LogError) << HX_LOG_POS << "cannot " << action << " shared memory " << text << ": "
                          << std::strerror(errno);
        return {};
    }
    const char* problem = nullptr;
    struct stat status {};
    if (create) {
        if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
            problem = "cannot size it";
        }
    } else if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = "not a block";
    } else if (status.st_uid != ::geteuid()) {
        problem = "it belongs to another user";
    } else if (status.st_size < static_cast<off_t>(size)) {
        problem = "it is too short";
    }
    void* address = MAP_FAILED;
    if (!problem) {
        const int protection = ((flags & kRead) ? PROT_READ : 0) | (write ? PROT_WRITE : 0);
        address = ::mmap(nullptr, size, protection, MAP_SHARED, fd.get(), 0);
        if (address == MAP_FAILED) {
            problem = "cannot map it";
        }
    }
    if (problem) {
        if (create) {
            ::shm_unlink(path.c_str());
        }
        FullLog(LogError) << HX_LOG_POS << "cannot " << action << " shared memory " << text << " of " << size
                          << " bytes: " << problem;
        return {};
    }
    return smart_ptr::Ptr<SharedMemory2>(new SharedMemory2(text, address, size, create, fd.release()));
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
