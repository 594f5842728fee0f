#include "FileTransferTarget.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "FullLog.h"
#include "log/LogManipulators.h"

namespace service_layer {

namespace {

// Whether text is a whole decimal number as the free-name rule reads one:
// leading blanks, an optional sign, digits to the end; empty counts as 0.
bool ParseCounter(const std::string& text, int64_t& value)
{
    size_t at = text.find_first_not_of(' ');
    value = 0;
    if (at == std::string::npos) {
        return true;
    }
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    if (at == text.size()) {
        return false;
    }
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return false;
        }
        if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) {
            return false;
        }
        value = value * 10 + (text[at] - '0');
    }
    value = negative ? -value : value;
    return true;
}

std::atomic<uint32_t> sTemporaryCounter{0};
std::atomic<bool> sUnnamedTemporaries{true};

constexpr char kTemporaryPrefix[] = ".hxpart-";

// Digits only, at least one; their value, saturated.
bool ParseDigits(const std::string& text, long& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        value = value > (std::numeric_limits<long>::max() - 9) / 10 ? std::numeric_limits<long>::max()
                                                                      : value * 10 + (c - '0');
    }
    return true;
}

// An unnamed file is named through its descriptor's entry under /proc.
bool ProcessDescriptorsReachable()
{
    static const bool reachable = access("/proc/self/fd", X_OK) == 0;
    return reachable;
}

}  // namespace

FileTransferTarget::~FileTransferTarget()
{
    Discard();
    if (mDirectory >= 0) {
        close(mDirectory);
    }
}

void FileTransferTarget::SetUnnamedTemporaries(bool allowed)
{
    sUnnamedTemporaries.store(allowed);
}

bool FileTransferTarget::IsTemporaryName(const std::string& name, long& pid)
{
    const size_t prefix = sizeof(kTemporaryPrefix) - 1;
    if (name.compare(0, prefix, kTemporaryPrefix) != 0) {
        return false;
    }
    const size_t dash = name.find('-', prefix);
    long counter = 0;
    return dash != std::string::npos && ParseDigits(name.substr(prefix, dash - prefix), pid) &&
           ParseDigits(name.substr(dash + 1), counter);
}

const char* FileTransferTarget::NameFault(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") {
        return "an empty, \".\" or \"..\" name";
    }
    for (size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte == '/') {
            return "a separator in the name";
        }
        // C1 controls as UTF-8 encodes them: C2 80 to C2 9F.
        const bool c1 = byte == 0xC2 && at + 1 < name.size() && static_cast<unsigned char>(name[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[at + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            return "a control character in the name";
        }
    }
    return nullptr;
}

bool FileTransferTarget::RelativeComponents(const hx::io::Path& path, std::vector<std::string>& components)
{
    components.clear();
    for (std::string component : path.GetComponents()) {
        while (!component.empty() && component.back() == '/') {
            component.pop_back();
        }
        if (component.empty() || component == "." || component == "..") {
            continue;
        }
        if (!IsPlainName(component)) {
            components.clear();
            return false;
        }
        components.push_back(component);
    }
    return true;
}

std::string FileTransferTarget::NextFreeName(const std::string& name)
{
    std::string stem = name;
    std::string extension;
    const size_t dot = stem.rfind('.');
    const bool hasExtension = dot != std::string::npos;
    if (hasExtension) {
        extension = stem.substr(dot + 1);
        stem.erase(dot);
    }
    int64_t k = 1;
    const size_t dash = stem.rfind('-');
    int64_t counter = 0;
    if (dash != std::string::npos && ParseCounter(stem.substr(dash + 1), counter) &&
        counter < std::numeric_limits<int64_t>::max()) {
        stem.erase(dash);
        k = counter + 1;
    }
    std::string next = stem + "-" + std::to_string(k);
    if (hasExtension) {
        next += "." + extension;
    }
    return next;
}

hx::ErrorID FileTransferTarget::Enter(const hx::io::Path& chosen, const std::vector<std::string>& below)
{
    hx::io::Path directory(chosen.GetCanonicalPath(), false);
    if (const hx::ErrorID created = directory.CreatePath(); created != hx::NoError) {
        return created;
    }
    std::string text = directory.GetCanonicalPath();
    int fd = open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return static_cast<hx::ErrorID>(errno);
    }
    for (const std::string& name : below) {
        if (mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            const int error = errno;
            close(fd);
            return static_cast<hx::ErrorID>(error);
        }
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(fd);
        if (next < 0) {
            // A link or a file in the way is not entered.
            return static_cast<hx::ErrorID>(error == ELOOP ? ENOTDIR : error);
        }
        fd = next;
        text += name + "/";
    }
    if (mDirectory >= 0) {
        close(mDirectory);
    }
    mDirectory = fd;
    mDirectoryText = text;
    return hx::NoError;
}

bool FileTransferTarget::Exists(const std::string& name) const
{
    struct stat st {};
    return fstatat(mDirectory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

int FileTransferTarget::CreateTemporary()
{
    Discard();
    const int unnamed = CreateUnnamed();
    if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return unnamed;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = kTemporaryPrefix + std::to_string(getpid()) + "-" +
                                 std::to_string(sTemporaryCounter.fetch_add(1, std::memory_order_relaxed));
        const int fd =
            openat(mDirectory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0) {
            mTemporary = name;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int FileTransferTarget::CreateUnnamed()
{
    if (!sUnnamedTemporaries.load() || !ProcessDescriptorsReachable()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = openat(mDirectory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return -1;
    }
    // The caller's descriptor may be closed before the file is named.
    mUnnamed = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (mUnnamed < 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int FileTransferTarget::LinkUnnamed(const std::string& name) const
{
    // A link never replaces what has the name.
    const std::string self = "/proc/self/fd/" + std::to_string(mUnnamed);
    return linkat(AT_FDCWD, self.c_str(), mDirectory, name.c_str(), AT_SYMLINK_FOLLOW);
}

bool FileTransferTarget::DirectoryIdentity(uint64_t& device, uint64_t& inode) const
{
    struct stat st {};
    if (mDirectory < 0 || fstat(mDirectory, &st) != 0) {
        return false;
    }
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

void FileTransferTarget::RemoveEndedPartials() const
{
    const int listing = openat(mDirectory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) {
            close(listing);
        }
        return;
    }
    const uid_t own = geteuid();
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, kTemporaryPrefix, sizeof(kTemporaryPrefix) - 1) != 0) {
            continue;
        }
        const std::string name = entry->d_name;
        long pid = 0;
        if (!IsTemporaryName(name, pid) || pid == getpid() || pid > std::numeric_limits<pid_t>::max()) {
            continue;
        }
        // Only what a process of ours left, as it left it.
        struct stat st {};
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH ||
            fstatat(mDirectory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != own) {
            continue;
        }
        if (unlinkat(mDirectory, name.c_str(), 0) == 0) {
            hx::FullLog(hx::LogWarning) << HX_LOG_POS << "partial download " << hx::EscapeLogText(name, 64)
                                        << " of ended process " << pid << " removed from "
                                        << hx::EscapeLogText(mDirectoryText, 300);
        }
    }
    closedir(dir);
}

hx::ErrorID FileTransferTarget::Commit(std::string& name, size_t maxPath)
{
    if (mTemporary.empty() && mUnnamed < 0) {
        return hx::hx_CouldNotWriteFile;
    }
    for (;;) {
        if (mDirectoryText.size() + name.size() >= maxPath) {
            Discard();
            return hx::dl_PathNameToLong;
        }
        int result = -1;
        if (mUnnamed >= 0) {
            result = LinkUnnamed(name);
        } else {
            result = renameat2(mDirectory, mTemporary.c_str(), mDirectory, name.c_str(), RENAME_NOREPLACE);
            if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // File systems without the flag: a hard link never replaces either.
                result = linkat(mDirectory, mTemporary.c_str(), mDirectory, name.c_str(), 0);
                if (result == 0) {
                    unlinkat(mDirectory, mTemporary.c_str(), 0);
                }
            }
        }
        if (result == 0) {
            mTemporary.clear();
            if (mUnnamed >= 0) {
                close(mUnnamed);
                mUnnamed = -1;
            }
            return hx::NoError;
        }
        if (errno != EEXIST) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "downloaded file could not take its name in "
                                      << hx::EscapeLogText(mDirectoryText, 300) << ": " << std::strerror(errno);
            Discard();
            return hx::hx_CouldNotWriteFile;
        }
        name = NextFreeName(name);
    }
}

void FileTransferTarget::Discard()
{
    if (!mTemporary.empty() && mDirectory >= 0) {
        unlinkat(mDirectory, mTemporary.c_str(), 0);
    }
    mTemporary.clear();
    // An unnamed file goes with its last descriptor.
    if (mUnnamed >= 0) {
        close(mUnnamed);
        mUnnamed = -1;
    }
}

}  // namespace service_layer
