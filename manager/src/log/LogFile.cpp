#include "log/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <vector>

namespace hx {

namespace {

constexpr const char* kRedacted = "***";

// Option names whose values are secrets. The words are matched without
// regard to case anywhere in the option name.
constexpr std::array<std::string_view, 5> kSecretWords = {"pass", "pwd", "secret", "credential", "cryptokey"};

// Values of "enableLog" from this position on are the credentials.
constexpr size_t kFirstEnableLogCredential = 4;

bool IsOptionWord(std::string_view word)
{
    return word.size() > 1 && word[0] == '-';
}

std::string_view OptionName(std::string_view word)
{
    word.remove_prefix(word[1] == '-' ? 2 : 1);
    return word.substr(0, word.find('='));
}

bool IsSecretOption(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                       [&](std::string_view secret) { return lower.find(secret) != std::string::npos; });
}

std::mutex& ProcessLogFileLock()
{
    static std::mutex lock;
    return lock;
}

std::string& ProcessLogFileName()
{
    static std::string name;
    return name;
}

}  // namespace

bool LogFile::Open(const std::string& name, const char* mode)
{
    Close();
    std::string cMode;
    bool lock = false;
    for (const char* c = mode; c && *c; ++c) {
        if (*c == 'e') {
            lock = true;
        } else {
            cMode += *c;
        }
    }
    if (name.empty() || cMode.empty()) {
        return false;
    }
    if (lock && !Lock(name)) {
        return false;
    }
    mFile = std::fopen(name.c_str(), cMode.c_str());
    if (!mFile) {
        Unlock();
        return false;
    }
    mName = name;
    return true;
}

bool LogFile::Write(const void* data, size_t size)
{
    return mFile && std::fwrite(data, 1, size, mFile) == size;
}

bool LogFile::Flush()
{
    return mFile && std::fflush(mFile) == 0;
}

void LogFile::Close()
{
    if (mFile) {
        std::fclose(mFile);
        mFile = nullptr;
    }
    Unlock();
    mName.clear();
}

// An open-file-description lock on <name>.lock, taken without waiting. After
// locking, the name must still lead to the locked file: otherwise its
// previous holder removed it meanwhile and the attempt starts again.
bool LogFile::Lock(const std::string& name)
{
    const std::string lockName = name + ".lock";
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        struct flock request {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &request) != 0) {
            ::close(fd);
            return false;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(lockName.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            mLockFd = fd;
            mLockName = lockName;
            return true;
        }
        ::close(fd);
    }
    return false;
}

void LogFile::Unlock()
{
    if (mLockFd < 0) {
        return;
    }
    // Removed while still held, so that nobody locks a file about to vanish.
    ::unlink(mLockName.c_str());
    ::close(mLockFd);
    mLockFd = -1;
    mLockName.clear();
}

std::string ModifyLogFileName(const std::string& name)
{
    return name;
}

std::string LogFileAttemptName(const std::string& name, int attempt)
{
    if (attempt == 0) {
        return name;
    }
    const std::string suffix = "~" + std::to_string(attempt);
    const size_t mark = name.find_last_of("./\\");
    if (mark == std::string::npos || name[mark] != '.') {
        return name + suffix;
    }
    return name.substr(0, mark) + suffix + name.substr(mark);
}

std::string RedactedCommandLine(int argc, const char* const* argv)
{
    std::string line;
    std::string_view option;  // the option the current values belong to
    size_t valueIndex = 0;
    for (int i = 0; argv && i < argc; ++i) {
        std::string_view word = argv[i] ? argv[i] : "";
        if (i > 0 && IsOptionWord(word)) {
            option = OptionName(word);
            valueIndex = 0;
            const size_t equals = word.find('=');
            if (equals != std::string_view::npos && IsSecretOption(option)) {
                line.append(word.substr(0, equals + 1)).append(kRedacted).append(" ");
                continue;
            }
            line.append(word).append(" ");
            continue;
        }
        const bool secret = i > 0 && !option.empty() &&
                            (IsSecretOption(option) ||
                             (option == "enableLog" && valueIndex >= kFirstEnableLogCredential));
        ++valueIndex;
        line.append(secret ? std::string_view(kRedacted) : word).append(" ");
    }
    return line;
}

bool CreateFoldersOf(const std::string& fileName)
{
    const size_t last = fileName.find_last_of('/');
    if (last == std::string::npos || last == 0) {
        return true;
    }
    for (size_t slash = fileName.find('/', 1); slash != std::string::npos && slash <= last;
         slash = fileName.find('/', slash + 1)) {
        const std::string folder = fileName.substr(0, slash);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

void SetProcessLogFileName(const std::string& name)
{
    std::lock_guard<std::mutex> guard(ProcessLogFileLock());
    ProcessLogFileName() = name;
}

std::string GetProcessLogFileName()
{
    std::lock_guard<std::mutex> guard(ProcessLogFileLock());
    return ProcessLogFileName();
}

}  // namespace hx
