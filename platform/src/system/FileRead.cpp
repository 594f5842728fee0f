#include "FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

std::atomic<unsigned> gTempCounter{0};
constexpr int kTempAttempts = 100;

}  // namespace

bool ReadUpTo(int fd, size_t limit, std::string& text)
{
    // Grown as the file turns out longer: a small file costs little, whatever
    // the limit.
    text.resize(std::min<size_t>(limit, 64 * 1024));
    size_t done = 0;
    ssize_t n = 0;
    while (done < limit) {
        if (done == text.size()) {
            text.resize(std::min(limit, text.size() * 2));
        }
        n = ::read(fd, text.data() + done, text.size() - done);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    text.resize(done);
    return n >= 0;
}

PrivateFile ReadPrivateFile(const std::string& path, size_t limit, std::string& text)
{
    // Non-blocking, so that a FIFO put in its place cannot stall the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? PrivateFile::Missing : PrivateFile::Refused;
    }
    struct stat info {};
    PrivateFile result = PrivateFile::Read;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || static_cast<size_t>(info.st_size) > limit) {
        result = PrivateFile::Refused;
    } else if (!ReadUpTo(fd, limit + 1, text) || text.size() > limit) {
        result = PrivateFile::Refused;
    }
    ::close(fd);
    return result;
}

bool WriteWhole(const std::string& path, const std::string& data, mode_t newMode, std::string& error)
{
    // a name that is none would write beside whatever folder the process is in
    if (path.empty()) {
        error = "no file is named to write";
        return false;
    }
    struct stat old {};
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : newMode;
    // A store that died while writing (of a process that had our number)
    // may have left a file of the name: another one is taken then.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
        temp = path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(gTempCounter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = std::string("cannot create ") + temp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Set after creating: the creation mode is cut by the umask.
    const bool written = done == data.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace platform
