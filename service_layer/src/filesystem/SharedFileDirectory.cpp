#include "SharedFileDirectory.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "FullLog.h"
#include "log/LogManipulators.h"

namespace service::filesystem {

namespace {

std::shared_mutex gSharedLock;
std::string gShared;  // guarded by gSharedLock

// realpath into a string; false with errno set.
bool RealPathOf(const std::string& text, std::string& resolved)
{
    char buffer[PATH_MAX];
    if (!::realpath(text.c_str(), buffer)) {
        return false;
    }
    resolved = buffer;
    return true;
}

// Absolute, no "..", no NUL: the folded text without a trailing separator.
bool FoldedAbsolute(const std::string& text, std::string& canonical)
{
    if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos) {
        return false;
    }
    canonical.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('/', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const size_t length = end - pos;
        if (length == 2 && text.compare(pos, 2, "..") == 0) {
            return false;
        }
        if (length != 0 && !(length == 1 && text[pos] == '.')) {
            canonical += '/';
            canonical.append(text, pos, length);
        }
        pos = end + 1;
    }
    if (canonical.empty()) {
        canonical = "/";
    }
    return true;
}

// The canonical text with every link resolved; for an entry that does not
// exist, its deepest existing ancestor resolved and the missing names
// after it. False when a link loops or dangles on the way.
bool ResolveWithMissing(const std::string& canonical, std::string& resolved)
{
    if (RealPathOf(canonical, resolved)) {
        return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) {
        return false;
    }
    size_t cut = canonical.size();
    std::string existing;
    for (;;) {
        cut = canonical.rfind('/', cut - 1);
        const std::string ancestor = cut == 0 ? std::string("/") : canonical.substr(0, cut);
        if (RealPathOf(ancestor, existing)) {
            break;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || cut == 0) {
            return false;
        }
    }
    // The first missing name must be missing itself: a dangling link there
    // would let a new entry land where it points.
    const size_t next = canonical.find('/', cut + 1);
    const std::string first = canonical.substr(0, next);
    struct stat st {};
    if (::lstat(first.c_str(), &st) == 0) {
        return false;
    }
    resolved = existing == "/" ? canonical.substr(cut) : existing + canonical.substr(cut);
    return true;
}

bool LiesWithin(const std::string& resolved, const std::string& shared, bool withRoot)
{
    if (shared.empty()) {
        return false;
    }
    if (resolved == shared) {
        return withRoot;
    }
    if (shared == "/") {
        return true;
    }
    return resolved.size() > shared.size() && resolved.compare(0, shared.size(), shared) == 0 &&
           resolved[shared.size()] == '/';
}

bool ConfineQuietly(const std::string& text, bool withRoot, std::string& canonical)
{
    std::string shared = SharedFileDirectory::Get();
    std::string resolved;
    return !shared.empty() && FoldedAbsolute(text, canonical) && ResolveWithMissing(canonical, resolved) &&
           LiesWithin(resolved, shared, withRoot);
}

}  // namespace

hx::ErrorID SharedFileDirectory::Set(const std::string& directory)
{
    std::string resolved;
    if (!directory.empty()) {
        struct stat st {};
        if (!RealPathOf(directory, resolved) || ::stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "\"" << hx::EscapeLogText(directory, 512)
                                      << "\" is no directory to share for file objects";
            return hx::hx_IsNoDirectory;
        }
    }
    std::unique_lock<std::shared_mutex> guard(gSharedLock);
    gShared = resolved;
    return hx::NoError;
}

std::string SharedFileDirectory::Get()
{
    std::shared_lock<std::shared_mutex> guard(gSharedLock);
    return gShared;
}

hx::ErrorID SharedFileDirectory::Confine(const std::string& text, bool withRoot, std::string& canonical)
{
    if (ConfineQuietly(text, withRoot, canonical)) {
        return hx::NoError;
    }
    canonical.clear();
    hx::FullLog(hx::LogWarning) << HX_LOG_POS << "file path \"" << hx::EscapeLogText(text, 512)
                                << "\" refused: it is not inside the directory shared for file objects";
    return hx::sl_InsufficientRights;
}

bool SharedFileDirectory::IsInside(const std::string& text, bool withRoot)
{
    std::string canonical;
    return ConfineQuietly(text, withRoot, canonical);
}

SharedEntry::~SharedEntry()
{
    if (mDirectory >= 0) {
        ::close(mDirectory);
    }
}

hx::ErrorID SharedEntry::Reach(const std::string& text, bool withRoot, Link link, bool makeMissing)
{
    if (const hx::ErrorID refused = SharedFileDirectory::Confine(text, withRoot, mText)) {
        return refused;
    }
    // The way as it was checked: the directory above the entry (or the
    // entry itself, when its links are followed) with its links resolved.
    const std::string shared = SharedFileDirectory::Get();
    std::string resolved;
    const size_t slash = mText.rfind('/');
    const std::string name = mText.substr(slash + 1);
    if (link == Link::kFollowed || mText == shared) {
        if (!ResolveWithMissing(mText, resolved)) {
            resolved.clear();
        }
    } else {
        std::string above;
        if (ResolveWithMissing(slash == 0 ? std::string("/") : mText.substr(0, slash), above)) {
            resolved = (above == "/" ? above : above + "/") + name;
        }
    }
    std::vector<std::string> names;
    if (!resolved.empty() && resolved != shared) {
        if (!LiesWithin(resolved, shared, false)) {
            resolved.clear();
        } else {
            const size_t start = shared == "/" ? 1 : shared.size() + 1;
            for (size_t at = start; at <= resolved.size();) {
                const size_t end = std::min(resolved.find('/', at), resolved.size());
                names.push_back(resolved.substr(at, end - at));
                at = end + 1;
            }
        }
    }
    const char* changed = resolved.empty() ? "it no longer lies inside" : nullptr;
    int fd = changed ? -1 : ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!changed && fd < 0) {
        changed = "the shared directory is gone";
    }
    // Every name but the last is a directory entered as itself.
    for (size_t i = 0; !changed && i + 1 < names.size(); ++i) {
        int next = ::openat(fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && makeMissing && ::mkdirat(fd, names[i].c_str(), 0755) == 0) {
            next = ::openat(fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            const int error = errno;
            ::close(fd);
            fd = -1;
            if (error != ELOOP && error != ENOTDIR) {
                return static_cast<hx::ErrorID>(error);
            }
            changed = "a link or a file took the place of a directory on its way";
            break;
        }
        ::close(fd);
        fd = next;
    }
    if (changed) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "file path \"" << hx::EscapeLogText(text, 512)
                                    << "\" refused: " << changed;
        return hx::sl_InsufficientRights;
    }
    if (mDirectory >= 0) {
        ::close(mDirectory);
    }
    mDirectory = fd;
    mName = names.empty() ? std::string(".") : names.back();
    return hx::NoError;
}

bool SharedFileDirectory::IsEntryInside(const std::string& entry)
{
    struct stat st {};
    if (::lstat(entry.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        return true;
    }
    return IsInside(entry, false);
}

}  // namespace service::filesystem
