#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "ErrorID.h"
#include "Lockable.h"

namespace hx::io {

// Origin of a new read position.
enum SEEK_MODE : int {
    SEEK_MODE_BEGIN = 0,
    SEEK_MODE_CURRENT = 1,
    SEEK_MODE_END = 2,
};

// Reader of one file built into the program, found by name without regard
// to case. Reads in place from the program image. Owned by its File and used
// on that file's thread; the registry behind it is filled once and read-only
// afterwards.
class LocalFile {
public:
    LocalFile() = default;

    // Fills the registry of embedded files once.
    static void Init();
    // Size of the embedded file of that name, 0 when there is none.
    static uint64_t Exists(const std::string& name);
    // Meant to hand an embedded file out as a real file; this platform has no
    // such copies, so there is never a stream and the name stays empty.
    static std::FILE* Cache(const std::string& name, bool embeddedFirst, std::string& cachedName);

    ErrorID Open(const std::string& name);
    void Close();
    unsigned long Read(void* buffer, unsigned long size);
    // A negative or unrepresentable position is refused with hx_InvalidOffset
    // and the position stays; a position beyond the end reads nothing.
    ErrorID Seek(long offset, SEEK_MODE mode);

    bool IsOpen() const { return mOpen; }
    int32_t GetPosition() const { return mPosition; }
    uint32_t GetSize() const { return mSize; }
    const std::string& GetKey() const { return mKey; }
    // The bytes from the read position to the end (none beyond it).
    const unsigned char* Current() const { return mData + mPosition; }
    unsigned long Remaining() const;
    void Skip(unsigned long count) { mPosition += static_cast<int32_t>(count); }

private:
    struct Entry {
        const unsigned char* data;
        unsigned long size;
    };
    static const Entry* Find(const std::string& name);

    const unsigned char* mData = nullptr;
    int32_t mPosition = -1;
    uint32_t mSize = 0;
    std::string mKey;
    bool mOpen = false;

    static inline std::atomic<bool> isInitialized{false};
    // Filled under g_ressourceAccess before isInitialized is set; read
    // without a lock afterwards.
    static inline std::map<std::string, Entry> g_fileNames;
    static inline threading::Lockable g_ressourceAccess;
};

}  // namespace hx::io
