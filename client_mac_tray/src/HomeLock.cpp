#include "HomeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "FullLog.h"
#include "corefoundation/Preferences.h"

namespace {

constexpr size_t kPidTextBytes = 32;

// The PID the file holds, 0 for none.
pid_t PidIn(int fd)
{
    char text[kPidTextBytes] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) {
        return 0;
    }
    pid_t pid = 0;
    const auto [end, failed] = std::from_chars(text, text + n, pid);
    return failed == std::errc() && pid > 0 && (end == text + n || *end == '\n') ? pid : 0;
}

}  // namespace

std::string HomeLock::DefaultPath()
{
    const std::string folder = platform::FilePreferences::DefaultUserDirectory();
    return folder.empty() ? std::string() : folder + "/hx-client.lock";
}

HomeLock::~HomeLock()
{
    if (mFd >= 0) {
        ::close(mFd);
    }
}

HomeLock::Result HomeLock::Take(const std::string& path, pid_t& holder, std::string& problem)
{
    holder = 0;
    std::error_code made;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, made)) {
        std::filesystem::create_directories(folder, made);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, made);
    }
    // a link planted in its place is not followed
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        problem = std::strerror(errno);
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the lock file " << path << " cannot be opened: " << problem;
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        holder = PidIn(fd);
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return Result::HeldByOther;
        }
        problem = std::strerror(error);
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the lock file " << path << " cannot be locked: " << problem;
        return Result::Failed;
    }
    if (const pid_t left = PidIn(fd); left > 0 && left != ::getpid()) {
        hx::FullLog(hx::LogInfo) << HX_LOG_POS << "the lock of process " << left << ", which has ended, is taken over";
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "the lock file " << path << " does not hold this process's PID";
    }
    mFd = fd;
    return Result::Taken;
}
