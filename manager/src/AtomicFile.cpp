#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace hx {

namespace {

std::atomic<unsigned> gTempCounter{0};

std::string Reason(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

int CreateTemp(const std::string& path, std::string& tempPath)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        // A short name of its own in the same folder: the file's name plus a
        // suffix would be too long for a name near the system's limit.
        tempPath = path.substr(0, path.rfind('/') + 1) + ".tmp" + std::to_string(::getpid()) + "." +
                   std::to_string(gTempCounter.fetch_add(1));
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view data, std::string& error)
{
    std::string tempPath;
    const int fd = CreateTemp(path, tempPath);
    if (fd < 0) {
        error = Reason("cannot create");
        return false;
    }
    struct stat existing {};
    bool ok = true;
    if (::stat(path.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        error = Reason("cannot keep permissions");
        ok = false;
    }
    if (ok && !WriteAll(fd, data)) {
        error = Reason("cannot write");
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        error = Reason("cannot sync");
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = Reason("cannot close");
        ok = false;
    }
    if (ok && ::rename(tempPath.c_str(), path.c_str()) != 0) {
        error = Reason("cannot rename");
        ok = false;
    }
    if (!ok) {
        ::unlink(tempPath.c_str());
    }
    return ok;
}

}  // namespace hx
