#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <ostream>
#include <string>

#include "ErrorID.h"
#include "SmartPtr.h"

namespace hx::mem {
class MemoryAtomList;
}

namespace hx::io {

class Icon;

// Bits of the attribute word of a path. 0x08, 0x40 and 0x80 belong to the
// same word and stay 0 here; readers pass them on unchanged.
enum PathAttribute : uint32_t {
    PATH_EXISTS = 0x01,
    PATH_IS_FILE = 0x02,
    PATH_IS_DIRECTORY = 0x04,
    PATH_READ_ONLY = 0x10,
    PATH_EXECUTABLE = 0x20,
};

// A file-system path: a root prefix ("/" or empty) and components, every
// directory component ending with the separator. What the file system
// reports about the path is cached until the path is edited or the cache is
// dropped. A path is a plain value; a path shared between threads is guarded
// by its owner.
class Path {
public:
    Path();
    Path(const std::string& text, bool isFile);
    // The copy keeps the cached attributes but makes its own icon on request.
    Path(const Path& other);
    // Assignment shares the icon.
    Path& operator=(const Path& other);
    ~Path();

    void Set(const std::string& text, bool isFile);

    std::string GetPath() const;
    std::string GetDirectory() const;
    std::string GetFile() const;
    std::string GetEnding() const;

    std::string PopBack();
    void SetFile(const std::string& name);
    void AppendDir(const std::string& name, bool isFile);
    void AppendPath(const Path& other);
    Path GetParent() const;
    void InvalidCache() const;

    std::string GetCanonicalPath() const;
    std::string GetCanonicalPath_wo_Separator() const;
    static std::string StripFinalSeparator(const std::string& text);
    static Path GetCurrentDirectory();

    ErrorID GetRelativePathTo(const Path& target, std::string& out) const;
    bool CheckPathFormat() const;
    static bool CheckPathFormat(const std::string& text);
    static bool FileEqualsWildcard(const std::string& name, const std::string& pattern);
    bool IsUNC() const;

    // Answered from the cache; the first query after an edit asks the file
    // system. A query may correct the kind: a path found to be a directory
    // becomes a directory path.
    uint32_t GetFileAttributeFlags() const;
    int64_t Length() const;
    const std::tm& GetModificationDate() const;
    const std::tm& GetCreationDate() const;
    smart_ptr::Ptr<Icon> GetIcon() const;
    void RefreshFlags() const;

    // Wire form: one byte (1 for a file), then GetPath() as a string with a
    // 4-byte length. Deserialize takes the form from the front of the list;
    // a malformed or oversized one is refused with sl_DataContentError and
    // leaves both the list and the path unchanged.
    void Serialize(mem::MemoryAtomList& list) const;
    ErrorID Deserialize(mem::MemoryAtomList& list);

    static const std::string& GetSeparatorChars();
    static void Exit();

    const std::string& GetPrefix() const { return mPrefix; }
    const std::deque<std::string>& GetComponents() const { return mDirs; }
    bool IsAbsolute() const { return mIsAbsolute; }
    bool IsFile() const { return mIsFile; }
    // The attributes are cached: the next query asks the file system nothing.
    bool HasCachedAttributes() const { return mFlagsValid; }

    // Process-wide names, filled by Init at start-up and only read after it.
    static void Init(int argc, const char* const* argv);
    static void setLogFileName(std::string name);
    static std::string GenerateUUID();
    // Reserves a fresh name in the temporary directory by creating an empty
    // file there, exclusively and readable by the user only.
    static bool GetTemporaryFileName(std::string& name);
    static ErrorID ListRootDirectories(std::deque<std::string>& names);

    // Failures are error codes or, where a system call failed, its error
    // number. The callers serialise these on one thread.
    ErrorID CreatePath() const;
    ErrorID CreatePathWithNetConnect() const;
    ErrorID ListDirectory(std::deque<std::string>& names) const;
    // Removes the file, or the directory with everything in it; symbolic
    // links are removed, never followed. count (when given) grows by the
    // number of removed entries; depth is 0 for the caller.
    ErrorID Remove(int* count = nullptr, int depth = 0) const;
    // A file's size, or the sum of the regular files of a directory tree
    // (links are not followed); cached in the path until the cache is dropped.
    int64_t DirectorySize() const;
    // Copies through a temporary file beside the target that replaces the
    // target only when the copy is complete.
    ErrorID CopyTo(const std::string& destination, bool overwrite) const;
    ErrorID MoveTo(const std::string& destination, bool overwrite);
    // Moves into the user's trash under a free name.
    ErrorID MoveToTrash();

    // Nesting limit of Remove and DirectorySize.
    static constexpr int cMaxTreeDepth = 32;
    // Longest path text the wire reader accepts.
    static constexpr uint32_t cMaxWirePathLength = 4096;

    static inline std::string mUserDirectory;
    static inline std::string mDocumentsDirectory;
    static inline std::string mApplicationStorageDirectory;
    static inline std::string mDesktopDirectory;
    static inline std::string mTempDirectory;
    static inline std::string mInternetCacheDirectory;
    static inline std::string mApplicationDirectory;
    static inline std::string mProcessPathWithName;
    static inline std::string mCommandLine;
    static inline std::string mCommandLineArgs;
    static inline std::string mLogFileName;

private:
    void DropCache() const;
    void RefreshIfStale() const;
    // The final place of a copy or move: the destination, or the entry of
    // this path's name inside it when it is an existing directory.
    Path Destination(const std::string& destination) const;

    std::string mPrefix;
    // The kind and the last component are corrected by an attribute query,
    // which const readers may run.
    mutable std::deque<std::string> mDirs;
    bool mIsAbsolute = false;
    mutable bool mIsFile = false;
    mutable bool mFlagsValid = false;
    mutable int64_t mLength = 0;
    mutable uint32_t mFlags = 0;
    mutable smart_ptr::Ptr<Icon> mIcon;
    mutable std::tm mModificationDate{};
    mutable std::tm mCreationDate{};
};

std::ostream& operator<<(std::ostream& os, const Path& path);

ErrorID CreatePath(const std::string& text, bool isFile);
int EnumRessources(const char* type, char* name);

}  // namespace hx::io
