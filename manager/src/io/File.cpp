#include "io/File.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "FullLog.h"
#include "TavikRand.h"
#include "io/Path.h"
#include "mem/MemoryAtomList.h"
#include "time/Time.h"

namespace hx::io {

namespace {

constexpr size_t cMaxModeLength = 14;

void LogFileError(const char* text, const std::string& name)
{
    FullLog(LogError) << text << " '" << name << "'";
}

// The random back-off of LazyOpen, shared by all files; files live on
// several threads, so the generator is guarded.
unsigned NextPause(unsigned bound)
{
    static std::mutex lock;
    static tavik_rand g_rand(static_cast<float>(time::time_qs()));
    std::lock_guard<std::mutex> guard(lock);
    return g_rand.getRand() % bound;
}

void EraseAll(std::string& text, char letter)
{
    std::erase(text, letter);
}

// Takes the exclusive lock on <name>.lock. The lock file is opened, made if
// missing, and locked without waiting; after locking, the name must still
// lead to the locked file, else its previous holder removed it meanwhile
// and the attempt starts again.
bool AcquireLock(const std::string& name, File::FileLock& lock)
{
    lock.name = name + ".lock";
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = open(lock.name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        struct flock request {};
        request.l_type = F_WRLCK;
        request.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &request) != 0) {
            int error = errno;
            close(fd);
            errno = (error == EACCES || error == EAGAIN) ? EBUSY : error;
            return false;
        }
        struct stat held {};
        struct stat named {};
        if (fstat(fd, &held) == 0 && stat(lock.name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lock.fd = fd;
            return true;
        }
        close(fd);
    }
    errno = EBUSY;
    return false;
}

// The open(2) flags of a C library mode, and the mode for the stream over
// the descriptor. Every descriptor is close-on-exec, so that programs the
// system starts inherit no files; modes that write never follow a link at
// the name, so that a link planted there cannot redirect the writing.
bool OpenFlags(const char* mode, int& flags, std::string& streamMode)
{
    bool update = false;
    bool exclusive = false;
    for (const char* p = mode + 1; *p; ++p) {
        update = update || *p == '+';
        exclusive = exclusive || *p == 'x';
        if (*p != 'x') {
            streamMode += *p;
        }
    }
    switch (mode[0]) {
    case 'r': flags = update ? O_RDWR | O_NOFOLLOW : O_RDONLY; break;
    case 'w': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    case 'a': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_NOFOLLOW; break;
    default: return false;
    }
    if (exclusive && (flags & O_CREAT)) {
        flags |= O_EXCL;
    }
    flags |= O_CLOEXEC;
    streamMode.insert(streamMode.begin(), mode[0]);
    return true;
}

}  // namespace

File::File() = default;

File::File(const std::string& name, const char* mode)
{
    Open(name, mode);
}

File::~File()
{
    Close();
}

bool File::Open(const std::string& name, const char* mode)
{
    if (name.find('\0') != std::string::npos) {
        // The system would see only the text before it: another file.
        FullLog(LogError) << HX_LOG_POS << "file name with a NUL character refused";
        return false;
    }
    return Open(name.c_str(), mode);
}

File::File(const std::string& name, smart_ptr::Ptr<UserToken>& token, const char* mode)
{
    Open(name, token, mode);
}

bool File::Open(const std::string& name, smart_ptr::Ptr<UserToken>& token, const char* mode)
{
    if (!token) {
        return Open(name, mode);
    }
    token->ImpersonateToken();
    bool opened = Open(name, mode);
    token->RevertToSelf();
    return opened;
}

bool File::OpenEmbedded(const std::string& name)
{
    auto local = std::make_unique<LocalFile>();
    if (local->Open(name) != NoError) {
        return false;
    }
    mLocal = std::move(local);
    mName = name;
    return true;
}

bool File::Open(const char* name, const char* mode)
{
    if (!name || !mode || !*mode || std::char_traits<char>::length(mode) > cMaxModeLength) {
        return false;
    }
    if (IsOpen()) {
        // Replacing an open stream would lose it with its unwritten bytes.
        Close();
    }
    std::string m(mode);
    bool read = false;
    bool cache = false;
    bool embeddedFirst = true;
    size_t r = m.find('r');
    if (r != std::string::npos) {
        read = true;
        if (r + 1 < m.size() && m[r + 1] == '*') {
            m.erase(r + 1, 1);
            cache = true;
        }
    }
    size_t h = m.find('h');
    if (h != std::string::npos) {
        m[h] = 'r';
        read = true;
        embeddedFirst = false;
        if (h + 1 < m.size() && m[h + 1] == '*') {
            m.erase(h + 1, 1);
            cache = true;
        }
    }
    uint64_t embeddedSize = read ? LocalFile::Exists(name) : 0;
    std::string cachedName;
    if (embeddedSize > 0 && embeddedFirst) {
        if (!cache) {
            return OpenEmbedded(name);
        }
        mFile = LocalFile::Cache(name, true, cachedName);
        mName = cachedName;
        return mFile != nullptr;
    }

    std::unique_ptr<FileLock> lock;
    if (m.find('e') != std::string::npos) {
        EraseAll(m, 'e');
        lock = std::make_unique<FileLock>();
    }
    EraseAll(m, 'n');
    mLock = std::move(lock);
    mFile = fopen(name, m.c_str(), mLock.get());
    if (!mFile) {
        ReleaseLock();
        if (embeddedSize > 0 && !embeddedFirst) {
            if (cache) {
                mFile = LocalFile::Cache(name, false, cachedName);
                mName = cachedName;
                return mFile != nullptr;
            }
            return OpenEmbedded(name);
        }
        return false;
    }
    mName = name;
    return true;
}

std::FILE* File::fopen(const char* name, const char* mode, FileLock* lock) const
{
    int flags = 0;
    std::string streamMode;
    if (!OpenFlags(mode, flags, streamMode)) {
        errno = EINVAL;
        return nullptr;
    }
    if (lock && !AcquireLock(name, *lock)) {
        return nullptr;
    }
    const int fd = ::open(name, flags, 0666);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, streamMode.c_str());
    if (!stream) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

void File::ReleaseLock()
{
    if (!mLock) {
        return;
    }
    if (mLock->fd >= 0) {
        // Removed while still held, so that nobody locks a file about to vanish.
        unlink(mLock->name.c_str());
        close(mLock->fd);
    }
    mLock.reset();
}

ErrorID File::LazyOpen(const char* name, const char* mode, int attempts, int maxPauseMs)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (Open(name, mode)) {
            return NoError;
        }
        if (attempt == 0 && !(Path(name ? name : "", true).GetFileAttributeFlags() & PATH_EXISTS)) {
            return hx_CouldNotOpenFile;
        }
        if (maxPauseMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(NextPause(static_cast<unsigned>(maxPauseMs))));
        } else {
            std::this_thread::yield();
        }
    }
    FullLog(LogError) << LogPosition{"manager/src/io/File", 238} << "could not open : \"" << (name ? name : "")
                      << "\"";
    return hx_CouldNotOpenFile;
}

unsigned long File::Read(void* buffer, unsigned long size)
{
    if (size == 0) {
        return 0;
    }
    if (mLocal) {
        return mLocal->Read(buffer, size);
    }
    if (!mFile) {
        return 0;
    }
    size_t count = std::fread(buffer, 1, size, mFile);
    if (count < size && std::ferror(mFile)) {
        LogFileError("Read error on file", mName);
    }
    return count;
}

uint32_t File::ReadWindowsDirect(mem::MemoryAtomList::iterator at, uint32_t room)
{
    // Positioned reads straight into the windows, past the stream's buffer;
    // the stream is set to the new position afterwards. Streams that cannot
    // seek are left to the plain reads.
    off_t position = ftello(mFile);
    if (position < 0 || fseeko(mFile, position, SEEK_SET) != 0) {
        return 0;
    }
    int fd = fileno(mFile);
    uint32_t total = 0;
    std::vector<iovec> windows;
    while (total < room) {
        windows.clear();
        uint32_t planned = 0;
        for (mem::MemoryAtomList::iterator window = at; total + planned < room && windows.size() < IOV_MAX;) {
            uint32_t length = std::min(window.available(), room - total - planned);
            windows.push_back(iovec{window.data(), length});
            planned += length;
            window += length;
        }
        ssize_t got = preadv(fd, windows.data(), static_cast<int>(windows.size()), position + total);
        if (got <= 0) {
            break;
        }
        total += static_cast<uint32_t>(got);
        at += static_cast<uint32_t>(got);
        if (static_cast<uint32_t>(got) < planned) {
            break;
        }
    }
    fseeko(mFile, position + total, SEEK_SET);
    return total;
}

unsigned long File::Read(mem::MemoryAtomList& list, unsigned long size)
{
    // The room is filled in place, then what stayed empty is given back.
    uint32_t start = list.size();
    uint32_t room = static_cast<uint32_t>(std::min<unsigned long>(size, std::numeric_limits<uint32_t>::max() - start));
    if (room == 0) {
        return 0;
    }
    list.push_back(room);
    mem::MemoryAtomList::iterator at = list.begin();
    at += start;
    uint32_t total = mFile ? ReadWindowsDirect(at, room) : 0;
    at += total;
    // The rest window by window through Read: embedded files, streams that
    // cannot seek, and the end or error state of the stream.
    while (total < room) {
        uint32_t want = std::min(at.available(), room - total);
        uint32_t got = static_cast<uint32_t>(Read(at.data(), want));
        total += got;
        if (got < want) {
            break;
        }
        at += got;
    }
    list.pop_back(room - total);
    return total;
}

unsigned long File::Write(mem::MemoryAtomList& list)
{
    std::vector<iovec> windows;
    list.get_data_segments(windows, -1);
    unsigned long total = 0;
    for (const iovec& window : windows) {
        unsigned long written = Write(window.iov_base, window.iov_len);
        total += written;
        if (written < window.iov_len) {
            break;
        }
    }
    return total;
}

unsigned long File::Write(const void* data, unsigned long size)
{
    if (size == 0 || !mFile) {
        return 0;
    }
    size_t count = std::fwrite(data, 1, size, mFile);
    if (count < size) {
        LogFileError("Write error on file", mName);
    }
    return count;
}

ErrorID File::Seek(long offset, SEEK_MODE mode)
{
    if (mLocal) {
        return mLocal->Seek(offset, mode);
    }
    if (!mFile) {
        return hx_FileNotOpen;
    }
    if (fseeko(mFile, offset, mode) != 0) {
        return static_cast<ErrorID>(errno);
    }
    return NoError;
}

int32_t File::Tell() const
{
    if (mLocal) {
        return mLocal->GetPosition();
    }
    if (!mFile) {
        return -1;
    }
    // Positions that the 32-bit result cannot carry are failures, not
    // truncated values.
    off_t position = ftello(mFile);
    if (position < 0 || position > std::numeric_limits<int32_t>::max()) {
        LogFileError("Can't find current position in file", mName);
        return -1;
    }
    return static_cast<int32_t>(position);
}

int32_t File::Length() const
{
    if (mLocal) {
        return static_cast<int32_t>(mLocal->GetSize());
    }
    int32_t position = Tell();
    if (position < 0) {
        return -1;
    }
    if (fseeko(mFile, 0, SEEK_END) != 0) {
        return -1;
    }
    int32_t length = Tell();
    fseeko(mFile, position, SEEK_SET);
    return length;
}

ErrorID File::Seek64(int64_t offset, SEEK_MODE mode)
{
    if (mLocal) {
        return mLocal->Seek(static_cast<long>(offset), mode);
    }
    if (!mFile) {
        return hx_FileNotOpen;
    }
    if (fseeko(mFile, static_cast<off_t>(offset), mode) != 0) {
        return static_cast<ErrorID>(errno);
    }
    return NoError;
}

int64_t File::Tell64() const
{
    if (mLocal) {
        return static_cast<int64_t>(mLocal->GetPosition());
    }
    if (!mFile) {
        return -1;
    }
    const off_t position = ftello(mFile);
    if (position < 0) {
        LogFileError("Can't find current position in file", mName);
        return -1;
    }
    return static_cast<int64_t>(position);
}

int64_t File::Length64() const
{
    if (mLocal) {
        return static_cast<int64_t>(mLocal->GetSize());
    }
    const int64_t position = Tell64();
    if (position < 0 || fseeko(mFile, 0, SEEK_END) != 0) {
        return -1;
    }
    const int64_t length = Tell64();
    fseeko(mFile, static_cast<off_t>(position), SEEK_SET);
    return length;
}

bool File::Adopt(int fd, const std::string& name, const char* mode)
{
    if (IsOpen()) {
        Close();
    }
    mFile = fdopen(fd, mode);
    if (!mFile) {
        close(fd);
        return false;
    }
    mName = name;
    return true;
}

bool File::Eof() const
{
    if (mLocal) {
        return mLocal->Remaining() == 0;
    }
    return !mFile || std::feof(mFile);
}

bool File::Error() const
{
    return !mLocal && mFile && std::ferror(mFile);
}

bool File::Flush()
{
    if (mLocal || !mFile) {
        return true;
    }
    if (std::fflush(mFile) != 0) {
        LogFileError("failed to flush the file", mName);
        return false;
    }
    return true;
}

bool File::Close()
{
    bool result = true;
    if (mLocal) {
        mLocal->Close();
        mLocal.reset();
    } else if (mFile) {
        if (std::fclose(mFile) != 0) {
            LogFileError("can't close file", mName);
            result = false;
        }
        mFile = nullptr;
    }
    ReleaseLock();
    return result;
}

void File::Detach()
{
    mFile = nullptr;
    ReleaseLock();
}

ErrorID File::Truncate()
{
    return NoError;
}

bool File::Identity(uint64_t& device, uint64_t& inode) const
{
    struct stat st {};
    if (!mFile || fstat(fileno(mFile), &st) != 0) {
        return false;
    }
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

std::string File::GetName() const
{
    return mLocal ? mLocal->GetKey() : mName;
}

void RemoveChar(char* buffer, const char* position, int length)
{
    if (!buffer || !position || length <= 0 || position < buffer || position >= buffer + length) {
        return;
    }
    char* at = buffer + (position - buffer);
    std::memmove(at, at + 1, static_cast<size_t>(buffer + length - at - 1));
}

}  // namespace hx::io
