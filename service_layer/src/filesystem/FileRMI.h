#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "ErrorID.h"
#include "IconRMI.h"
#include "SharedFileDirectory.h"
#include "SmartPtr.h"
#include "io/Path.h"
#include "rpc/IExternizable.h"
#include "reflection/TypeInfo.h"

namespace service::filesystem {

class FileSystemRMI;

// Which entry an operation of a file object acts on: withRoot admits the
// shared directory itself, link says whether a last link is followed, and
// makeMissing lets the last component be absent, and withFileSystem asks
// for the object's file system, which makes the objects of a listing.
struct FileEntryRule {
    bool withRoot;
    SharedEntry::Link link;
    bool makeMissing = false;
    bool withFileSystem = false;
};
// Reading: the shared directory itself, or what a link inside names.
inline constexpr FileEntryRule kReadEntry{true, SharedEntry::Link::kFollowed};
// Changing or removing: an entry inside, a link as itself.
inline constexpr FileEntryRule kChangedEntry{false, SharedEntry::Link::kItself};
// Listing: as reading, with the file system.
inline constexpr FileEntryRule kListedEntry{true, SharedEntry::Link::kFollowed, false, true};
// Making a directory: the entry may be missing.
inline constexpr FileEntryRule kMadeEntry{true, SharedEntry::Link::kItself, true};

// The remotely visible object of one file-system entry: the properties a
// peer reads of it and the vocabulary of the file class of the Flash
// desktop runtime that a peer calls. The operations answer with one event
// each and act only inside the directory the local user shared
// (SharedFileDirectory).
// Threads: an object made with a file system works on FaceFileWorkerThread,
// where its operations re-queue themselves, and computes icons on
// FaceIconWorkerThread; one made by the class factory works on the calling
// thread. The base's lock guards the eleven properties; mPath belongs to
// the working thread, the counters to whichever thread runs the events.
class FileRMI : public sl::IExternizable {
public:
    using Handle = hx::smart_ptr::Ptr<FileRMI>;
    using HandleList = std::vector<Handle>;

    // An empty native path, no parent, no icon, every flag false, no file
    // system, no working thread of its own.
    FileRMI();
    // A copy of other's properties, path and file system under the instance
    // name, with counters 0; it keeps other's working thread.
    FileRMI(const FileRMI& other, const std::string& name);
    // The entry at path, owned by fileSystem, working on the file worker;
    // the properties are read at once only inside an RPC server's call or on
    // the file worker, else at the next update.
    FileRMI(const std::string& path, FileSystemRMI* fileSystem);
    FileRMI(const std::string& name, const std::string& path, FileSystemRMI* fileSystem);
    ~FileRMI() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry);

    // Brings the published properties up to date from the file system.
    virtual void RefreshFlags();
    virtual void browseForDirectory(const std::string& title);
    virtual void browseForOpen(const std::string& title, std::vector<std::string>& typeFilter);
    virtual void browseForOpenMultiple(const std::string& title, std::vector<std::string>& typeFilter);
    virtual void browseForSave(const std::string& title, std::vector<std::string>& typeFilter);
    virtual void cancel();
    virtual void copyToAsync(const std::string& destination, bool overwrite);
    virtual void deleteDirectoryAsync(bool deleteDirectoryContents);
    virtual void deleteFileAsync();
    virtual void getDirectoryListingAsync();
    virtual void moveToAsync(const std::string& destination, bool overwrite);
    virtual void moveToTrashAsync();
    virtual void createDirectory();
    // A new object under the instance name; null while cloning is not
    // offered.
    virtual Handle clone(const std::string& name);
    virtual void cfOpenW_Editor();
    virtual void cfOpenW_Explorer();
    virtual void cfExecute(const std::string& command);
    // The three answers to an operation: the event type name first, then
    // the two flags of the runtime's events (sent false), then their data.
    virtual void IOErrorEvent(const std::string& type, bool bubbles, bool cancelable, const std::string& text,
                              int errorId);
    virtual void Event(const std::string& type, bool bubbles, bool cancelable);
    virtual void FileListEvent(const std::string& type, bool bubbles, bool cancelable, const HandleList& files);
    // The property updates of an original for its images.
    virtual void UpdateProperties(const std::string& nativePath, bool exists, bool isDirectory, bool isHidden,
                                  bool isPackage, bool isSymbolicLink, const std::tm& modificationDate,
                                  const std::tm& creationDate, unsigned long long size);
    virtual void UpdateIcon(hx::smart_ptr::Ptr<IconRMI>& icon);
    virtual void UpdateParent(Handle& parent);
    // The entry's path; not the object's address (IExternizable::SetPath).
    virtual void SetPath(const std::string& nativePath);
    virtual void update();

    // Called without an object; not offered on this platform.
    static void createTempDirectory();
    static void createTempFile();

    // Raises "ioError" with the error's name and number.
    void SendIOErrorEvent(hx::ErrorID id);
    void ResetEventCounter();

    bool mExists = false;
    hx::smart_ptr::Ptr<IconRMI> mIcon;
    bool mIsDirectory = false;
    bool mIsHidden = false;
    bool mIsPackage = false;
    bool mIsSymbolicLink = false;
    Handle mParent;
    std::tm mModificationDate{};
    std::tm mCreationDate{};
    unsigned long long mSize = 0;
    std::string mNativePath;

    // How often each event method ran here; events may arrive on any thread.
    std::atomic<uint32_t> mUpdatePropertiesCount{0};
    std::atomic<uint32_t> mUpdateIconCount{0};
    std::atomic<uint32_t> mUpdateParentCount{0};
    std::atomic<uint32_t> mIOErrorEventCount{0};
    std::atomic<uint32_t> mEventCount{0};
    std::atomic<uint32_t> mFileListEventCount{0};

    // Guarded by mPathLock: the working thread edits it, a clone or a
    // print on another thread reads it.
    hx::io::Path mPath;
    // Not owned; outlives its file objects.
    FileSystemRMI* mFileSystem = nullptr;

    // Live file objects.
    static inline std::atomic<int32_t> mInstances{0};

    // A copy of mPath, taken under its lock.
    hx::io::Path PathCopy() const;

protected:
    // The second half of the constructors with a path.
    void BuildFileObject();

private:
    // The icon step on the icon worker, on a path of its own.
    void RefreshIcon(hx::io::Path path);
    // The attribute step on the working thread.
    void RefreshAttributes();
    // The object's path when it lies inside the shared directory; withRoot
    // admits the shared directory itself. Otherwise "ioError" is raised.
    bool ConfinedPath(bool withRoot, std::string& canonical);
    // Every asynchronous operation goes through here: step runs on the
    // working thread (queued there from any other) with the entry the
    // object's path names inside the shared directory, reached by rule from
    // the shared directory through directory handles. A path that leads out,
    // through ".." or a link, or that cannot be reached is answered with
    // "ioError", and step does not run; so is a listing without a file
    // system, whatever its path.
    template <class... P>
    void OnEntry(FileEntryRule rule, void (FileRMI::*step)(SharedEntry&, P...), std::type_identity_t<P>... args);
    // The operations' steps on their entry.
    void MakeDirectory(SharedEntry& entry);
    void MoveToTrash(SharedEntry& entry);
    void DeleteFile(SharedEntry& entry);
    void DeleteDirectory(SharedEntry& entry, bool deleteDirectoryContents);
    void ListDirectory(SharedEntry& entry);
    // Raises "complete".
    void SendCompleteEvent();
    // A copy or move of the entry to destination.
    void TransferTo(SharedEntry& source, const std::string& destination, bool overwrite, bool move);
    // "ioError" for an error, else "complete".
    void AnswerWith(hx::ErrorID error);
    // The same after a removal, which forgets the cached attributes and
    // refreshes before "complete".
    void AnswerAfterRemoval(hx::ErrorID error);

    mutable std::mutex mPathLock;
};

std::ostream& operator<<(std::ostream& os, const FileRMI& file);

}  // namespace service::filesystem
