#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "IconRMI.h"
#include "SmartPtr.h"
#include "rpc/IExternizable.h"
#include "reflection/TypeInfo.h"

namespace service::filesystem {

// The remotely visible object of one file-system entry: the properties a
// peer reads of it and the vocabulary of the file class of the Flash
// desktop runtime that a peer calls. Here the operations do nothing; the
// file service gives them their work.
// Threads: any; the base's lock guards what a received copy writes.
class FileRMI : public sl::IExternizable {
public:
    using Handle = hx::smart_ptr::Ptr<FileRMI>;
    using HandleList = std::vector<Handle>;

    // An empty native path, no parent, no icon, every flag false.
    FileRMI();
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
};

}  // namespace service::filesystem
