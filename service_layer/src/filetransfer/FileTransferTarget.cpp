#include "FileTransferTarget.h"

#include <fcntl.h>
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

}  // namespace

FileTransferTarget::~FileTransferTarget()
{
    Discard();
    if (mDirectory >= 0) {
        close(mDirectory);
    }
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
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = ".hxpart-" + std::to_string(getpid()) + "-" +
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

hx::ErrorID FileTransferTarget::Commit(std::string& name, size_t maxPath)
{
    if (mTemporary.empty()) {
        return hx::hx_CouldNotWriteFile;
    }
    for (;;) {
        if (mDirectoryText.size() + name.size() >= maxPath) {
            Discard();
            return hx::dl_PathNameToLong;
        }
        int result = renameat2(mDirectory, mTemporary.c_str(), mDirectory, name.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // File systems without the flag: a hard link never replaces either.
            result = linkat(mDirectory, mTemporary.c_str(), mDirectory, name.c_str(), 0);
            if (result == 0) {
                unlinkat(mDirectory, mTemporary.c_str(), 0);
            }
        }
        if (result == 0) {
            mTemporary.clear();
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
}

}  // namespace service_layer
