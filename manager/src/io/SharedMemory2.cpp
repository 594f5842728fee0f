#include "io/SharedMemory2.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

private:
    int mFd;
};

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

SharedMemory2::SharedMemory2(std::string name, void* address, uint32_t size, bool creator)
    : mName(std::move(name)), mAddress(address), mSize(size), mCreator(creator)
{
}

SharedMemory2::~SharedMemory2()
{
    ::munmap(mAddress, mSize);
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
    const int access = write ? O_RDWR : O_RDONLY;
    Descriptor fd(create ? ::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR)
                         : ::shm_open(path.c_str(), access, 0));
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
    return smart_ptr::Ptr<SharedMemory2>(new SharedMemory2(text, address, size, create));
}

}  // namespace hx::io
