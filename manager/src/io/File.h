#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ErrorID.h"
#include "SmartPtr.h"
#include "io/LocalFile.h"
#include "mem/MemoryAtomList.h"
#include "unix/UserToken.h"


namespace hx::io {

// The file object of the system: a C stream, or an embedded file read in
// place. Mode letters beyond the C library's: "r" serves an embedded file of
// that name before the disk, "h" the disk first, "*" asks for an embedded
// file as a real file, "e" holds the lock file <name>.lock while open, "n" is
// ignored. Used by one thread at a time; it has no lock of its own.
class File : public smart_ptr::Obj {
public:
    // The exclusive lock that an "e" open holds: an open-file-description
    // lock on <name>.lock, which the system drops when the holder ends, so a
    // lock file left behind by a crash does not block later opens.
    struct FileLock {
        int fd = -1;
        std::string name;
    };

    File();
    File(const std::string& name, const char* mode);
    File(const std::string& name, smart_ptr::Ptr<UserToken>& token, const char* mode);
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // An open file is closed first. Failures return false without a log line.
    bool Open(const char* name, const char* mode);
    bool Open(const std::string& name, const char* mode);
    // Opens as the token's user when a token is given.
    bool Open(const std::string& name, smart_ptr::Ptr<UserToken>& token, const char* mode);
    // Tries up to attempts times with random pauses below maxPauseMs; a name
    // that does not exist ends the attempts at once.
    ErrorID LazyOpen(const char* name, const char* mode, int attempts, int maxPauseMs);

    unsigned long Read(void* buffer, unsigned long size);
    unsigned long Read(mem::MemoryAtomList& list, unsigned long size);
    unsigned long Write(const void* data, unsigned long size);
    unsigned long Write(mem::MemoryAtomList& list);
    ErrorID Seek(long offset, SEEK_MODE mode);
    int32_t Tell() const;
    int32_t Length() const;
    // The same in 64 bits, for files of 2 GiB and more; -1 on failure.
    ErrorID Seek64(int64_t offset, SEEK_MODE mode);
    int64_t Tell64() const;
    int64_t Length64() const;
    // Takes over an open descriptor as a stream of mode, named name; false
    // (the descriptor closed) when no stream can be made of it.
    bool Adopt(int fd, const std::string& name, const char* mode);
    bool Eof() const;
    bool Error() const;
    bool Flush();
    bool Close();
    void Detach();
    ErrorID Truncate();
    std::string GetName() const;
    bool IsOpen() const { return mFile || mLocal; }
    // The open disk file's device and inode numbers; false for a closed
    // file or an embedded asset.
    bool Identity(uint64_t& device, uint64_t& inode) const;

    // Opens the disk file, taking the lock first when a lock record is given.
    std::FILE* fopen(const char* name, const char* mode, FileLock* lock) const;

private:
    bool OpenEmbedded(const std::string& name);
    uint32_t ReadWindowsDirect(mem::MemoryAtomList::iterator at, uint32_t room);
    void ReleaseLock();

    std::FILE* mFile = nullptr;
    std::unique_ptr<FileLock> mLock;
    std::unique_ptr<LocalFile> mLocal;
    std::string mName;
};

// Removes the character at position from the length characters at buffer,
// moving the rest one place to the left; a position outside does nothing.
void RemoveChar(char* buffer, const char* position, int length);

}  // namespace hx::io
