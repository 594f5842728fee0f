#include "Preferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <unordered_map>

#include "system/FileRead.h"
#include "system/HomeDirectory.h"

namespace platform {

namespace {

constexpr const char* kHeader = "# preferences 1\n";
constexpr size_t kMaxFileSize = 4 * 1024 * 1024;

void LogProblem(const std::string& message)
{
    std::fprintf(stderr, "preferences: %s\n", message.c_str());
}

PreferenceEntries::iterator FindKey(PreferenceEntries& entries, const std::string& key)
{
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->first == key) {
            return it;
        }
    }
    return entries.end();
}

void ApplyValue(PreferenceEntries& entries, const std::string& key, const PreferenceValue* value)
{
    auto found = FindKey(entries, key);
    if (!value) {
        if (found != entries.end()) {
            entries.erase(found);
        }
    } else if (found != entries.end()) {
        found->second = *value;
    } else {
        entries.emplace_back(key, *value);
    }
}

void AppendEscaped(std::string& out, const std::string& text)
{
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

bool Unescape(const std::string& field, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i == field.size()) {
            return false;
        }
        switch (field[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

bool IsType(char c)
{
    return c == PreferenceValue::String || c == PreferenceValue::Number || c == PreferenceValue::Boolean ||
           c == PreferenceValue::Date;
}


// An exclusive lock on a directory, held while a store reads a file of it
// and replaces it, so that another process's store does not replace it in
// between with what it read before (the keys stored meanwhile would be
// lost). Any user who may read the directory may lock it too, so the lock
// is waited for up to a limit only (errno EWOULDBLOCK past it).
class DirectoryLock {
public:
    DirectoryLock(const std::string& directory, std::chrono::milliseconds wait)
        : mFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        int result = -1;
        while (mFd >= 0 && (result = ::flock(mFd, LOCK_EX | LOCK_NB)) != 0 &&
               (errno == EINTR || (errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline))) {
            if (errno == EWOULDBLOCK) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (mFd >= 0 && result != 0) {
            const int error = errno;
            ::close(mFd);
            mFd = -1;
            errno = error;
        }
    }
    ~DirectoryLock()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    bool Held() const { return mFd >= 0; }

private:
    int mFd;
};

// At most limit bytes of a regular file; false with the reason in error,
// which stays empty when there is no file. Close-on-exec, so that programs
// the system starts do not inherit it.
bool ReadFileUpTo(const std::string& path, size_t limit, std::string& text, std::string& error)
{
    // Non-blocking, so that a FIFO put in the file's place cannot stall us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT) {
            error = std::strerror(errno);
        }
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
    } else if (!ReadUpTo(fd, limit, text)) {
        error = std::strerror(errno);
    }
    ::close(fd);
    return error.empty();
}

}  // namespace

// ---- text form

std::string FormatPreferences(const PreferenceEntries& entries)
{
    std::string text = kHeader;
    for (const auto& [key, value] : entries) {
        text += static_cast<char>(value.type);
        text += '\t';
        AppendEscaped(text, key);
        text += '\t';
        AppendEscaped(text, value.text);
        text += '\n';
    }
    return text;
}

bool ParsePreferences(const std::string& text, PreferenceEntries& entries, std::string& error)
{
    PreferenceEntries parsed;
    // Where each key stands, so that a file of many keys is not searched
    // through once per key.
    std::unordered_map<std::string, size_t> places;
    if (text.compare(0, std::strlen(kHeader), kHeader) != 0) {
        error = "no preferences header";
        return false;
    }
    size_t pos = std::strlen(kHeader);
    int line = 1;
    while (pos < text.size()) {
        ++line;
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            error = "line " + std::to_string(line) + " is not ended";
            return false;
        }
        const std::string row = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t tab = row.find('\t', 2);
        std::string key;
        PreferenceValue value;
        if (row.size() < 3 || !IsType(row[0]) || row[1] != '\t' || tab == std::string::npos ||
            !Unescape(row.substr(2, tab - 2), key) || !Unescape(row.substr(tab + 1), value.text) || key.empty()) {
            error = "line " + std::to_string(line) + " is no entry";
            return false;
        }
        value.type = static_cast<PreferenceValue::Type>(row[0]);
        const auto [place, added] = places.try_emplace(key, parsed.size());
        if (added) {
            parsed.emplace_back(std::move(key), std::move(value));
        } else {
            parsed[place->second].second = std::move(value);
        }
    }
    entries = std::move(parsed);
    return true;
}

// ---- memory

bool MemoryPreferences::CopyKeyList(const std::string& domain, PreferenceLevel level, std::vector<std::string>& keys)
{
    std::lock_guard<std::mutex> guard(mLock);
    keys.clear();
    for (const auto& entry : mDomains[{domain, level}]) {
        keys.push_back(entry.first);
    }
    return !keys.empty();
}

bool MemoryPreferences::CopyValue(const std::string& key, const std::string& domain, PreferenceLevel level,
                                  PreferenceValue& value)
{
    std::lock_guard<std::mutex> guard(mLock);
    PreferenceEntries& entries = mDomains[{domain, level}];
    const auto found = FindKey(entries, key);
    if (found == entries.end()) {
        return false;
    }
    value = found->second;
    return true;
}

bool MemoryPreferences::CopyEntries(const std::string& domain, PreferenceLevel level, PreferenceEntries& entries)
{
    std::lock_guard<std::mutex> guard(mLock);
    entries = mDomains[{domain, level}];
    return !entries.empty();
}

bool MemoryPreferences::SetValue(const std::string& key, const PreferenceValue* value, const std::string& domain,
                                 PreferenceLevel level)
{
    std::lock_guard<std::mutex> guard(mLock);
    ApplyValue(mDomains[{domain, level}], key, value);
    return true;
}

PreferenceEntries MemoryPreferences::Entries(const std::string& domain, PreferenceLevel level)
{
    std::lock_guard<std::mutex> guard(mLock);
    return mDomains[{domain, level}];
}

void MemoryPreferences::Clear()
{
    std::lock_guard<std::mutex> guard(mLock);
    mDomains.clear();
}

// ---- files

FilePreferences::FilePreferences(std::string userDirectory, std::string systemDirectory,
                                 std::chrono::milliseconds lockWait)
    : mUserDirectory(std::move(userDirectory)), mSystemDirectory(std::move(systemDirectory)), mLockWait(lockWait)
{
}

std::string FilePreferences::DefaultUserDirectory()
{
    // A relative one would move with the working directory: it is ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return config;
    }
    const std::string home = NSHomeDirectory();
    return home.empty() ? std::string() : home + "/.config";
}

bool FilePreferences::HasDirectory(PreferenceLevel level) const
{
    return !(level == PreferenceLevel::CurrentUser ? mUserDirectory : mSystemDirectory).empty();
}

std::string FilePreferences::FileOf(const std::string& domain, PreferenceLevel level) const
{
    const std::string& directory = level == PreferenceLevel::CurrentUser ? mUserDirectory : mSystemDirectory;
    if (directory.empty() || domain.empty() || domain[0] == '.' ||
        domain.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        return std::string();
    }
    return directory + "/" + domain + ".prefs";
}

bool FilePreferences::Load(const std::string& domain, PreferenceLevel level, PreferenceEntries& entries)
{
    entries.clear();
    const std::string path = FileOf(domain, level);
    if (path.empty()) {
        LogProblem(HasDirectory(level) ? "\"" + domain + "\" is no preferences domain"
                                       : "there is no folder for the preferences of \"" + domain +
                                             "\": the user has no home folder");
        return false;
    }
    std::string text;
    std::string error;
    if (!ReadFileUpTo(path, kMaxFileSize + 1, text, error)) {
        if (error.empty()) {
            return true;
        }
    } else if (text.size() > kMaxFileSize) {
        error = "larger than " + std::to_string(kMaxFileSize) + " bytes";
    } else if (ParsePreferences(text, entries, error)) {
        return true;
    }
    LogProblem(path + ": " + error);
    entries.clear();
    return false;
}

bool FilePreferences::CopyKeyList(const std::string& domain, PreferenceLevel level, std::vector<std::string>& keys)
{
    std::lock_guard<std::mutex> guard(mLock);
    PreferenceEntries entries;
    Load(domain, level, entries);
    keys.clear();
    for (const auto& entry : entries) {
        keys.push_back(entry.first);
    }
    return !keys.empty();
}

bool FilePreferences::CopyValue(const std::string& key, const std::string& domain, PreferenceLevel level,
                                PreferenceValue& value)
{
    std::lock_guard<std::mutex> guard(mLock);
    PreferenceEntries entries;
    Load(domain, level, entries);
    const auto found = FindKey(entries, key);
    if (found == entries.end()) {
        return false;
    }
    value = found->second;
    return true;
}

bool FilePreferences::CopyEntries(const std::string& domain, PreferenceLevel level, PreferenceEntries& entries)
{
    std::lock_guard<std::mutex> guard(mLock);
    Load(domain, level, entries);
    return !entries.empty();
}

bool FilePreferences::SetValue(const std::string& key, const PreferenceValue* value, const std::string& domain,
                               PreferenceLevel level)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (key.empty()) {
        return false;
    }
    if (!HasDirectory(level)) {
        LogProblem("\"" + key + "\" of \"" + domain + "\" is not kept: the user has no home folder");
        return false;
    }
    if (level == PreferenceLevel::CurrentUser) {
        ::mkdir(mUserDirectory.c_str(), 0700);
    }
    const std::string& directory = level == PreferenceLevel::CurrentUser ? mUserDirectory : mSystemDirectory;
    const DirectoryLock directoryLock(directory, mLockWait);
    if (!directoryLock.Held()) {
        LogProblem("cannot lock " + directory + ": " +
                   (errno == EWOULDBLOCK ? std::string("another program holds it") : std::strerror(errno)));
        return false;
    }
    PreferenceEntries entries;
    // A damaged file is not overwritten: its entries would be lost.
    if (!Load(domain, level, entries)) {
        return false;
    }
    ApplyValue(entries, key, value);
    const std::string path = FileOf(domain, level);
    const std::string text = FormatPreferences(entries);
    // A file the reader refuses would lose every entry of the domain.
    if (text.size() > kMaxFileSize) {
        LogProblem(path + ": storing \"" + key + "\" would make it larger than " + std::to_string(kMaxFileSize) +
                   " bytes");
        return false;
    }
    // The programs of every user read the any-user level.
    const mode_t mode = level == PreferenceLevel::AnyUser ? 0644 : 0600;
    std::string error;
    if (!WriteWhole(path, text, mode, error)) {
        LogProblem(error);
        return false;
    }
    return true;
}

}  // namespace platform
