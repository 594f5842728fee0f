// What a path names: creating, listing, removing, summing, copying, moving.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FullLog.h"
#include "io/EntryOperations.h"
#include "io/Path.h"

namespace hx::io {

namespace {

ErrorID SystemError(int error)
{
    return static_cast<ErrorID>(error);
}

// A NUL would end the text that the system sees early, so that another
// file is meant: removing "/d/keep\0.txt" would remove "/d/keep". Such
// texts are refused before any system call.
bool Refused(const std::string& text)
{
    if (text.find('\0') == std::string::npos) {
        return false;
    }
    FullLog(LogError) << HX_LOG_POS << "path text with a NUL character refused";
    return true;
}

void LogTooDeep(const std::string& path)
{
    FullLog(LogError) << LogPosition{"manager/src/io/Path", 504} << "given path (\"" << path
                      << "\") is deeper than supported!";
}

// The entry names of an open directory, "." and ".." left out. Takes over
// the descriptor.
bool ReadEntries(int dirFd, std::vector<std::string>& names)
{
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    return true;
}

int OpenDirectoryAt(int parentFd, const char* name)
{
    return openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes everything below the directory open as dirFd (taken over). Entries
// are examined as themselves and opened without following links, so
// nothing outside the tree is touched even when the tree changes meanwhile.
ErrorID RemoveContents(int dirFd, const std::string& dirText, int depth, int& removed)
{
    std::vector<std::string> names;
    int listFd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0 || !ReadEntries(listFd, names)) {
        close(dirFd);
        return hx_CouldNotOpenDirectory;
    }
    ErrorID result = NoError;
    for (const auto& name : names) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            result = SystemError(errno);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (unlinkat(dirFd, name.c_str(), 0) == 0) {
                ++removed;
            } else {
                result = SystemError(errno);
            }
            continue;
        }
        std::string subText = dirText + name + "/";
        if (depth + 1 >= Path::cMaxTreeDepth) {
            LogTooDeep(subText);
            result = dl_PathNameToLong;
            continue;
        }
        int subFd = OpenDirectoryAt(dirFd, name.c_str());
        if (subFd < 0) {
            result = hx_CouldNotOpenDirectory;
            continue;
        }
        int subRemoved = 0;
        result = RemoveContents(subFd, subText, depth + 1, subRemoved);
        if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0) {
            ++subRemoved;
        } else {
            result = SystemError(errno);
        }
        removed += subRemoved;
    }
    close(dirFd);
    return result;
}

int64_t SumTree(int dirFd, const std::string& dirText, int depth)
{
    std::vector<std::string> names;
    int listFd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    int64_t total = 0;
    if (listFd >= 0 && ReadEntries(listFd, names)) {
        for (const auto& name : names) {
            struct stat st {};
            if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            if (S_ISREG(st.st_mode)) {
                total += st.st_size;
            } else if (S_ISDIR(st.st_mode)) {
                std::string subText = dirText + name + "/";
                if (depth + 1 >= Path::cMaxTreeDepth) {
                    LogTooDeep(subText);
                    continue;
                }
                int subFd = OpenDirectoryAt(dirFd, name.c_str());
                if (subFd >= 0) {
                    total += SumTree(subFd, subText, depth + 1);
                }
            }
        }
    }
    close(dirFd);
    return total;
}

// Renames without replacing an existing target; false with errno set.
bool RenameNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to)
{
    if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // File systems without the flag: check, then rename.
    struct stat st {};
    if (fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
}

void LogRenameError(int error)
{
    FullLog(LogError) << LogPosition{"manager/src/io/unix/Path_unix", 196} << "Error on rename (..) "
                      << std::strerror(error);
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Closes the descriptor it holds when it goes.
struct FileDescriptor {
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    ~FileDescriptor()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int fd;
};

// "name 2.ext", "name 3.ext", ... for the n-th try of a free name.
std::string NumberedName(const std::string& name, int n)
{
    if (n < 2) {
        return name;
    }
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        dot = name.size();
    }
    return name.substr(0, dot) + " " + std::to_string(n) + name.substr(dot);
}

// Removes the directory name in dirFd with everything below it; text
// names it in log lines.
ErrorID RemoveTreeAt(int dirFd, const std::string& name, const std::string& text, int depth, int& removed)
{
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return hx_CouldNotOpenDirectory;
    }
    ErrorID result = RemoveContents(fd, text, depth, removed);
    if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0) {
        ++removed;
    } else {
        result = SystemError(errno);
    }
    return result;
}

// The directory part of a name, with its separator; empty for a bare name.
std::string DirectoryPart(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Copies the file srcName of srcDir (following a link there only when
// told) to name in dirFd.
ErrorID CopyAt(int srcDir, const std::string& srcName, bool followSource, int dirFd, const std::string& name,
               bool overwrite)
{
    struct stat old {};
    const bool exists = fstatat(dirFd, name.c_str(), &old, 0) == 0;
    if (exists && !overwrite) {
        return hx_CouldNotWriteFile;
    }
    // The file on disk, never a built-in asset that has the same name.
    FileDescriptor source(openat(srcDir, srcName.c_str(), O_RDONLY | O_CLOEXEC | (followSource ? 0 : O_NOFOLLOW)));
    if (source.fd < 0) {
        FullLog(LogError) << HX_LOG_POS << "could not open \"" << srcName << "\" to copy it: " << std::strerror(errno);
        return hx_CouldNotOpenFile;
    }
    // The copy grows in a file of its own beside the target, so that a
    // failure never leaves a truncated target behind.
    std::string tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tempName = DirectoryPart(name) + ".hx-" + Path::GenerateUUID() + ".tmp";
        fd = openat(dirFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        FullLog(LogError) << HX_LOG_POS << "could not create a file beside \"" << name << "\": " << std::strerror(errno);
        return hx_CouldNotWriteFile;
    }
    ErrorID result = NoError;
    std::vector<char> block(64 * 1024);
    for (;;) {
        ssize_t got = read(source.fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            FullLog(LogError) << HX_LOG_POS << "could not read \"" << srcName << "\": " << std::strerror(errno);
            result = hx_CouldNotReadFile;
            break;
        }
        if (got == 0) {
            break;
        }
        if (!WriteAll(fd, block.data(), static_cast<size_t>(got))) {
            FullLog(LogError) << HX_LOG_POS << "could not write \"" << tempName << "\": " << std::strerror(errno);
            result = hx_CouldNotWriteFile;
            break;
        }
    }
    if (exists && result == NoError) {
        // What truncating the old target would have kept.
        fchmod(fd, old.st_mode & 07777);
    }
    if (close(fd) != 0 && result == NoError) {
        FullLog(LogError) << HX_LOG_POS << "could not write \"" << tempName << "\": " << std::strerror(errno);
        result = hx_CouldNotWriteFile;
    }
    if (result == NoError) {
        const bool renamed = overwrite ? renameat(dirFd, tempName.c_str(), dirFd, name.c_str()) == 0
                                       : RenameNoReplace(dirFd, tempName, dirFd, name);
        if (!renamed) {
            FullLog(LogError) << HX_LOG_POS << "could not replace \"" << name << "\": " << std::strerror(errno);
            result = hx_CouldNotWriteFile;
        }
    }
    if (result != NoError) {
        unlinkat(dirFd, tempName.c_str(), 0);
    }
    return result;
}

}  // namespace

ErrorID Path::CreatePath() const
{
    if (mDirs.empty()) {
        return NoError;
    }
    Path whole(GetCanonicalPath(), mIsFile);
    if (Refused(whole.GetPath())) {
        return hx_WrongParameter;
    }
    DropCache();
    // Parents first; for a file path only the directories above it.
    size_t count = whole.mDirs.size() - (whole.mIsFile ? 1 : 0);
    std::string text = whole.mPrefix;
    for (size_t i = 0; i < count; ++i) {
        text += whole.mDirs[i];
        errno = 0;
        if (mkdir(text.c_str(), 0755) == 0) {
            continue;
        }
        int error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        return SystemError(error);
    }
    return NoError;
}

ErrorID Path::CreatePathWithNetConnect() const
{
    return CreatePath();
}

ErrorID CreatePath(const std::string& text, bool isFile)
{
    return Path(text, isFile).CreatePath();
}

ErrorID Path::ListDirectory(std::deque<std::string>& names) const
{
    if (Refused(GetPath())) {
        return hx_WrongParameter;
    }
    if (!(GetFileAttributeFlags() & PATH_IS_DIRECTORY)) {
        return hx_IsNoDirectory;
    }
    int fd = open(GetCanonicalPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> entries;
    if (fd < 0 || !ReadEntries(fd, entries)) {
        return hx_CouldNotOpenDirectory;
    }
    names.insert(names.end(), entries.begin(), entries.end());
    return NoError;
}

ErrorID Path::Remove(int* count, int depth) const
{
    if (static_cast<unsigned>(depth) >= static_cast<unsigned>(cMaxTreeDepth)) {
        LogTooDeep(GetPath());
        return dl_PathNameToLong;
    }
    std::string target = GetCanonicalPath_wo_Separator();
    if (Refused(target)) {
        return hx_WrongParameter;
    }
    struct stat st {};
    // A link is removed as itself, never entered.
    bool isLink = lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (mIsFile || isLink) {
        if (unlink(target.c_str()) != 0) {
            return SystemError(errno);
        }
        if (count) {
            *count += 1;
        }
        return NoError;
    }
    if (!(GetFileAttributeFlags() & PATH_IS_DIRECTORY)) {
        return hx_IsNoDirectory;
    }
    int removed = 0;
    const ErrorID result = RemoveTreeAt(AT_FDCWD, target, GetCanonicalPath(), depth, removed);
    if (count) {
        *count += removed;
    }
    DropCache();
    return result;
}

int64_t Path::DirectorySize() const
{
    RefreshIfStale();
    if (!(mFlags & PATH_IS_DIRECTORY) || mLength != 0) {
        return mLength;
    }
    int fd = open(GetCanonicalPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        mLength = SumTree(fd, GetCanonicalPath(), 0);
    }
    return mLength;
}

Path Path::Destination(const std::string& destination) const
{
    Path target(destination, true);
    if (target.GetFileAttributeFlags() & PATH_IS_DIRECTORY) {
        target.AppendPath(Path(GetFile(), true));
    }
    return target;
}

ErrorID Path::CopyTo(const std::string& destination, bool overwrite) const
{
    if (Refused(GetPath()) || Refused(destination)) {
        return hx_WrongParameter;
    }
    const Path target = Destination(destination);
    return CopyAt(AT_FDCWD, GetCanonicalPath_wo_Separator(), true, AT_FDCWD, target.GetCanonicalPath_wo_Separator(),
                  overwrite);
}

ErrorID Path::MoveTo(const std::string& destination, bool overwrite)
{
    if (Refused(GetPath()) || Refused(destination)) {
        return hx_WrongParameter;
    }
    Path target = Destination(destination);
    if (!overwrite && (target.GetFileAttributeFlags() & PATH_EXISTS)) {
        return hx_CouldNotWriteFile;
    }
    return MoveAt(AT_FDCWD, GetCanonicalPath_wo_Separator(), AT_FDCWD, target.GetCanonicalPath_wo_Separator(),
                  overwrite);
}

ErrorID Path::MoveToTrash()
{
    if (Refused(GetPath())) {
        return hx_WrongParameter;
    }
    return MoveToTrashAt(AT_FDCWD, GetCanonicalPath_wo_Separator());
}

ErrorID ListEntriesAt(int dirFd, const std::string& name, std::vector<std::string>& names)
{
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOTDIR || errno == ELOOP || errno == ENOENT ? hx_IsNoDirectory : hx_CouldNotOpenDirectory;
    }
    return ReadEntries(fd, names) ? NoError : hx_CouldNotOpenDirectory;
}

ErrorID RemoveAt(int dirFd, const std::string& name, int* count, int depth)
{
    if (static_cast<unsigned>(depth) >= static_cast<unsigned>(Path::cMaxTreeDepth)) {
        LogTooDeep(name);
        return dl_PathNameToLong;
    }
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return SystemError(errno);
    }
    int removed = 0;
    ErrorID result = NoError;
    if (S_ISDIR(st.st_mode)) {
        result = RemoveTreeAt(dirFd, name, name + "/", depth, removed);
    } else if (unlinkat(dirFd, name.c_str(), 0) == 0) {
        removed = 1;
    } else {
        result = SystemError(errno);
    }
    if (count) {
        *count += removed;
    }
    return result;
}

ErrorID CopyFileAt(int srcDir, const std::string& srcName, int dirFd, const std::string& name, bool overwrite)
{
    return CopyAt(srcDir, srcName, false, dirFd, name, overwrite);
}

ErrorID MoveAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool overwrite)
{
    const bool moved = overwrite ? renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0
                                 : RenameNoReplace(fromDir, from, toDir, to);
    if (!moved) {
        LogRenameError(errno);
        return sl_GeneralException;
    }
    return NoError;
}

ErrorID MoveToTrashAt(int dirFd, const std::string& name)
{
    if (Path::mUserDirectory.empty()) {
        FullLog(LogError) << HX_LOG_POS << "no user directory to find the trash in";
        return hx_LibIsNotInitialized;
    }
    std::string trash = Path::mUserDirectory + ".Trash/";
    if (mkdir(trash.c_str(), 0700) != 0 && errno != EEXIST) {
        FullLog(LogError) << HX_LOG_POS << "could not create \"" << trash << "\": " << std::strerror(errno);
        return sl_GeneralException;
    }
    const std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    // An item of the same name trashed earlier is kept: take the next free name.
    for (int n = 1; n <= 1000; ++n) {
        if (RenameNoReplace(dirFd, name, AT_FDCWD, trash + NumberedName(base, n))) {
            return NoError;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) {
            break;
        }
    }
    LogRenameError(errno);
    return sl_GeneralException;
}

}  // namespace hx::io
