#include "FileRMI.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "FileEvents.h"
#include "FileSystemRMI.h"
#include "FileWorkerThreads.h"
#include "FullLog.h"
#include "SharedFileDirectory.h"
#include "io/EntryOperations.h"
#include "log/LogManipulators.h"
#include "reflection/ClassVersion.h"
#include "reflection/SerializationContext.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

namespace service::filesystem {

namespace {

const char kFileDescription[] =
    "File mirrors the flash.filesystem.File class of the Flash desktop runtime as closely as\n"
    "this platform allows. The reference documentation of that class describes each method, event and property.";

hx::smart_ptr::Ptr<hx::threading::ThreadInfo> FileWorkerThreadInfo()
{
    return FaceFileWorkerThread::GetDynamicSingletonPtr()->GetThreadInfo();
}

bool RunsOnIconWorker()
{
    const FaceIconWorkerThread* worker = FaceIconWorkerThread::GetSingletonPtr();
    return worker && worker->IsCurrentThread();
}

// The calling thread handles a call that an RPC server received.
bool InRpcServerCall()
{
    const sl::SerializationContext* context = sl::SerializationContext::FindSerializationContext();
    return context && !context->mRpcServers.empty() && context->mRpcServers.back().mServer &&
           !context->mRpcServers.back().mFlag;
}

// A path as the file system names an entry: a file unless the text ends
// with a separator. Taken as a directory, a file's path would end with a
// separator and name nothing; the first refresh turns a directory's path
// into a directory path.
hx::io::Path EntryPath(const std::string& text)
{
    const bool directory = !text.empty() && hx::io::Path::GetSeparatorChars().find(text.back()) != std::string::npos;
    return hx::io::Path(text, !directory);
}

// Where the dates of a file object start: 1 January 2009.
std::tm FileObjectFirstDate()
{
    std::tm date{};
    date.tm_mday = 1;
    date.tm_year = 109;
    return date;
}

}  // namespace

sl::TypeInfo* FileRMI::GetTypeInfoLocation()
{
    static sl::TypeInfo* const location = sl::TypeInfo::NewClassTypeInfo(__PRETTY_FUNCTION__);
    return location;
}

// The class is named "File" before the first method or property that refers
// to a file handle: that handle's record, built on the way, asks for this
// record (then given as filled so far) and takes its name from it.
const sl::TypeInfo* FileRMI::GetStaticTypeInfo()
{
    static constinit sl::BuildOnce<sl::TypeInfo> once;
    return once.Get(*GetTypeInfoLocation(), [](sl::TypeInfo& type) {
        static const sl::ClassVersion version(sl::ClassVersion::REFLECTED_CLASS, "FileRMI", "Revision: 1.29 $",
                                              "Revision: 1.29 $");
        type.mClassVersion = &version;
        type.mCreateClass = &CreateClass_;
        type.SetBaseClass(sl::IExternizable::GetStaticTypeInfo());
        sl::NameReflectedClass(type);
        type.mAnnotations[sl::TypeInfo::ClassDocAnnotation] = kFileDescription;

        // The kinds are given as peers expect them, not by the names' rule.
        constexpr int32_t kRequest = sl::MethodInfo::IS_REQUEST;
        constexpr int32_t kResponse = sl::MethodInfo::IS_RESPONSE;
        constexpr int32_t kEvent = sl::MethodInfo::IS_EVENT;
        type.AddMethod(kRequest, &FileRMI::SetPath, "SetPath");
        type.AddMethod(kRequest, &FileRMI::browseForDirectory, "browseForDirectory");
        type.AddMethod(kRequest, &FileRMI::browseForOpen, "browseForOpen");
        type.AddMethod(kRequest, &FileRMI::browseForOpenMultiple, "browseForOpenMultiple");
        type.AddMethod(kRequest, &FileRMI::browseForSave, "browseForSave");
        type.AddMethod(kRequest, &FileRMI::cancel, "cancel");
        type.AddMethod(kRequest, &FileRMI::createDirectory, "createDirectory");
        type.AddMethod(kRequest, &FileRMI::deleteDirectoryAsync, "deleteDirectoryAsync");
        type.AddMethod(kRequest, &FileRMI::deleteFileAsync, "deleteFileAsync");
        type.AddMethod(kRequest, &FileRMI::copyToAsync, "copyToAsync");
        type.AddMethod(kRequest, &FileRMI::moveToAsync, "moveToAsync");
        type.AddMethod(kRequest, &FileRMI::getDirectoryListingAsync, "getDirectoryListingAsync");
        type.AddMethod(kRequest, &FileRMI::moveToTrashAsync, "moveToTrashAsync");
        type.AddMethod(kRequest, &FileRMI::createTempDirectory, "createTempDirectory");
        type.AddMethod(kRequest, &FileRMI::createTempFile, "createTempFile");
        type.AddMethod(kRequest, &FileRMI::clone, "clone");
        type.AddMethod(kRequest, &FileRMI::update, "update");
        type.AddMethod(kRequest, &FileRMI::cfOpenW_Editor, "cfOpenW_Editor");
        type.AddMethod(kRequest, &FileRMI::cfOpenW_Explorer, "cfOpenW_Explorer");
        type.AddMethod(kRequest, &FileRMI::cfExecute, "cfExecute");
        type.AddMethod(kResponse, &FileRMI::IOErrorEvent, "IOErrorEvent");
        type.AddMethod(kResponse, &FileRMI::Event, "Event");
        type.AddMethod(kResponse, &FileRMI::FileListEvent, "FileListEvent");
        type.AddMethod(kEvent, &FileRMI::UpdateProperties, "UpdateProperties");
        type.AddMethod(kEvent, &FileRMI::UpdateIcon, "UpdateIcon");
        type.AddMethod(kEvent, &FileRMI::UpdateParent, "UpdateParent");

        type.AddProperty(&FileRMI::mExists, "mExists");
        type.AddProperty(&FileRMI::mIcon, "mIcon");
        type.AddProperty(&FileRMI::mIsDirectory, "mIsDirectory");
        type.AddProperty(&FileRMI::mIsHidden, "mIsHidden");
        type.AddProperty(&FileRMI::mIsPackage, "mIsPackage");
        type.AddProperty(&FileRMI::mIsSymbolicLink, "mIsSymbolicLink");
        type.AddProperty(&FileRMI::mParent, "mParent");
        type.AddProperty(&FileRMI::mModificationDate, "mModificationDate");
        type.AddProperty(&FileRMI::mCreationDate, "mCreationDate");
        type.AddProperty(&FileRMI::mSize, "mSize");
        type.AddProperty(&FileRMI::mNativePath, "mNativePath");
        sl::IExternizable::OnFinishReflectionSetup(&type);
    });
}

sl::IExternizable* FileRMI::CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                         uint32_t subscribeRetry)
{
    auto* object = new FileRMI();
    object->Configure(path, autoLifeCycle, lifeCycleValue, subscribeRetry);
    return object;
}

void FileRMI::browseForDirectory(const std::string&) {}
void FileRMI::browseForOpen(const std::string&, std::vector<std::string>&) {}
void FileRMI::browseForOpenMultiple(const std::string&, std::vector<std::string>&) {}
void FileRMI::browseForSave(const std::string&, std::vector<std::string>&) {}
void FileRMI::cancel() {}
void FileRMI::cfOpenW_Editor() {}
void FileRMI::cfOpenW_Explorer() {}
void FileRMI::cfExecute(const std::string&) {}

// ---- Construction ----

FileRMI::FileRMI()
{
    ++mInstances;
}

FileRMI::FileRMI(const FileRMI& other, const std::string& name)
    : sl::IExternizable(other, name), mPath(other.PathCopy()), mFileSystem(other.mFileSystem)
{
    {
        hx::threading::ReaderLock guard(&other);
        mExists = other.mExists;
        mIcon = other.mIcon;
        mIsDirectory = other.mIsDirectory;
        mIsHidden = other.mIsHidden;
        mIsPackage = other.mIsPackage;
        mIsSymbolicLink = other.mIsSymbolicLink;
        mParent = other.mParent;
        mModificationDate = other.mModificationDate;
        mCreationDate = other.mCreationDate;
        mSize = other.mSize;
        mNativePath = other.mNativePath;
    }
    ++mInstances;
}

FileRMI::FileRMI(const std::string& path, FileSystemRMI* fileSystem)
    : sl::IExternizable(FileWorkerThreadInfo()), mPath(EntryPath(path)), mFileSystem(fileSystem)
{
    BuildFileObject();
}

FileRMI::FileRMI(const std::string& name, const std::string& path, FileSystemRMI* fileSystem)
    : sl::IExternizable(name, FileWorkerThreadInfo()), mPath(EntryPath(path)), mFileSystem(fileSystem)
{
    BuildFileObject();
}

FileRMI::~FileRMI()
{
    --mInstances;
}

void FileRMI::BuildFileObject()
{
    mModificationDate = FileObjectFirstDate();
    mCreationDate = FileObjectFirstDate();
    ResetEventCounter();
    mNativePath = mPath.GetCanonicalPath_wo_Separator();
    if (InRpcServerCall() || IsWithinWorkingContext()) {
        RefreshFlags();
    }
    ++mInstances;
}

FileRMI::Handle FileRMI::clone(const std::string& name)
{
    return Handle(new FileRMI(*this, name));
}

void FileRMI::ResetEventCounter()
{
    mUpdatePropertiesCount = 0;
    mUpdateIconCount = 0;
    mUpdateParentCount = 0;
    mIOErrorEventCount = 0;
    mEventCount = 0;
    mFileListEventCount = 0;
}

hx::io::Path FileRMI::PathCopy() const
{
    std::lock_guard<std::mutex> guard(mPathLock);
    return mPath;
}

// ---- Local bodies of the events ----

void FileRMI::IOErrorEvent(const std::string&, bool, bool, const std::string&, int)
{
    ++mIOErrorEventCount;
}

void FileRMI::Event(const std::string&, bool, bool)
{
    ++mEventCount;
}

void FileRMI::FileListEvent(const std::string&, bool, bool, const HandleList&)
{
    ++mFileListEventCount;
}

void FileRMI::UpdateProperties(const std::string& nativePath, bool exists, bool isDirectory, bool isHidden,
                               bool isPackage, bool isSymbolicLink, const std::tm& modificationDate,
                               const std::tm& creationDate, unsigned long long size)
{
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
        mNativePath = nativePath;
        mExists = exists;
        mIsDirectory = isDirectory;
        mIsHidden = isHidden;
        mIsPackage = isPackage;
        mIsSymbolicLink = isSymbolicLink;
        mModificationDate = modificationDate;
        mCreationDate = creationDate;
        mSize = size;
    }
    ++mUpdatePropertiesCount;
}

void FileRMI::UpdateIcon(hx::smart_ptr::Ptr<IconRMI>& icon)
{
    // Only the owning side's own threads tell the file system.
    if (mFileSystem && (InRpcServerCall() || IsWithinWorkingContext() || RunsOnIconWorker())) {
        hx::smart_ptr::Ptr<IconRMI> old;
        {
            hx::threading::ReaderLock guard(this);
            old = mIcon;
        }
        mFileSystem->OnIconChanged(old);
        mFileSystem->OnIconChanged(icon);
    }
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
        mIcon = icon;
    }
    ++mUpdateIconCount;
}

void FileRMI::UpdateParent(Handle& parent)
{
    {
        hx::threading::BasicLock<hx::threading::ReaderWriterLockable> guard(this);
        mParent = parent;
    }
    ++mUpdateParentCount;
}

// ---- Answers ----

void FileRMI::SendIOErrorEvent(hx::ErrorID id)
{
    std::ostringstream text;
    text << id;
    sl::AdressLabel label;
    RemoteInvoke(label, &FileRMI::IOErrorEvent, service::events::ioErrorEvent, false, false, text.str(),
                 static_cast<int>(id));
}

void FileRMI::SendCompleteEvent()
{
    sl::AdressLabel label;
    RemoteInvoke(label, &FileRMI::Event, service::events::completedEvent, false, false);
}

template <class... P>
void FileRMI::OnEntry(FileEntryRule rule, void (FileRMI::*step)(SharedEntry&, P...), std::type_identity_t<P>... args)
{
    if (!IsWithinWorkingContext()) {
        PostToThread(nullptr, &FileRMI::OnEntry<P...>, rule, step, args...);
        return;
    }
    if (rule.withFileSystem && !mFileSystem) {
        SendIOErrorEvent(hx::hx_NotSupportedFeature);
        return;
    }
    SharedEntry entry;
    const hx::ErrorID refused = entry.Reach(PathCopy().GetPath(), rule.withRoot, rule.link, rule.makeMissing);
    if (refused != hx::NoError) {
        SendIOErrorEvent(refused);
        return;
    }
    (this->*step)(entry, args...);
}

bool FileRMI::ConfinedPath(bool withRoot, std::string& canonical)
{
    const hx::ErrorID refused = SharedFileDirectory::Confine(PathCopy().GetPath(), withRoot, canonical);
    if (refused != hx::NoError) {
        SendIOErrorEvent(refused);
        return false;
    }
    return true;
}

// ---- Attribute refresh ----

void FileRMI::RefreshFlags()
{
    bool cached = false;
    {
        std::lock_guard<std::mutex> guard(mPathLock);
        cached = mPath.HasCachedAttributes();
    }
    if (!cached && !RunsOnIconWorker()) {
        if (!IsWithinWorkingContext()) {
            PostToThread(nullptr, &FileRMI::RefreshFlags);
            return;
        }
        RefreshAttributes();
    }
    // The icon step: only for an entry there, only from the working thread,
    // and only where a file system makes icon objects.
    hx::io::Path path;
    {
        std::lock_guard<std::mutex> guard(mPathLock);
        if (!mPath.HasCachedAttributes() || !(mPath.GetFileAttributeFlags() & hx::io::PATH_EXISTS)) {
            return;
        }
        path = mPath;
    }
    if (!mFileSystem || !IsWithinWorkingContext()) {
        return;
    }
    PostToThread(FaceIconWorkerThread::GetDynamicSingletonPtr()->GetThreadInfo(), &FileRMI::RefreshIcon, path);
}

void FileRMI::RefreshAttributes()
{
    std::string canonical;
    if (!ConfinedPath(true, canonical)) {
        return;
    }
    std::string nativePath;
    std::string parentPath;
    bool hasComponents = false;
    uint32_t flags = 0;
    int64_t length = 0;
    std::tm modification{};
    std::tm creation{};
    {
        std::lock_guard<std::mutex> guard(mPathLock);
        mPath.RefreshFlags();
        length = mPath.Length();
        creation = mPath.GetCreationDate();
        modification = mPath.GetModificationDate();
        flags = mPath.GetFileAttributeFlags();
        nativePath = mPath.GetCanonicalPath_wo_Separator();
        hasComponents = !mPath.GetComponents().empty();
        parentPath = mPath.GetParent().GetCanonicalPath_wo_Separator();
    }
    AllInvoke(&FileRMI::UpdateProperties, nativePath, (flags & 0x01) != 0, (flags & 0x04) != 0,
              (flags & 0x08) != 0, (flags & 0x80) != 0, (flags & 0x40) != 0, modification, creation,
              static_cast<unsigned long long>(length));
    // The shared directory's own object has no parent: that lies outside.
    if (!hasComponents || !mFileSystem || !SharedFileDirectory::IsInside(parentPath, true)) {
        return;
    }
    Handle parent = mFileSystem->GetFileObject(parentPath);
    // An entry is never its own parent: the object would hold itself.
    if (parent.get() == this) {
        return;
    }
    Handle current;
    {
        hx::threading::ReaderLock guard(this);
        current = mParent;
    }
    if (parent.get() != current.get()) {
        AllInvoke(&FileRMI::UpdateParent, parent);
    }
}

void FileRMI::RefreshIcon(hx::io::Path path)
{
    if (!mFileSystem) {
        return;
    }
    hx::smart_ptr::Ptr<IconRMI> icon = mFileSystem->GetIconObject(path.GetIcon());
    hx::smart_ptr::Ptr<IconRMI> current;
    {
        hx::threading::ReaderLock guard(this);
        current = mIcon;
    }
    if (icon.get() != current.get()) {
        AllInvoke(&FileRMI::UpdateIcon, icon);
    }
}

// ---- Operations ----

void FileRMI::SetPath(const std::string& nativePath)
{
    if (!IsWithinWorkingContext()) {
        PostToThread(nullptr, &FileRMI::SetPath, nativePath);
        return;
    }
    std::string canonical;
    const hx::ErrorID refused = SharedFileDirectory::Confine(nativePath, true, canonical);
    if (refused != hx::NoError) {
        SendIOErrorEvent(refused);
        return;
    }
    if (mFileSystem) {
        mFileSystem->OnPathChanged(canonical, this);
    }
    {
        std::lock_guard<std::mutex> guard(mPathLock);
        mPath.Set(canonical, true);
    }
    RefreshFlags();
}

void FileRMI::update()
{
    if (!IsWithinWorkingContext()) {
        PostToThread(nullptr, &FileRMI::update);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mPathLock);
        mPath.InvalidCache();
    }
    RefreshFlags();
}

void FileRMI::createDirectory()
{
    // The path names the directory to make, whatever kind it was set as.
    OnEntry(kMadeEntry, &FileRMI::MakeDirectory);
}

void FileRMI::MakeDirectory(SharedEntry& entry)
{
    struct stat st {};
    if (::mkdirat(entry.Directory(), entry.Name().c_str(), 0755) != 0 &&
        !(errno == EEXIST && ::fstatat(entry.Directory(), entry.Name().c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))) {
        SendIOErrorEvent(static_cast<hx::ErrorID>(errno));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mPathLock);
        mPath.InvalidCache();
    }
    RefreshFlags();
    SendCompleteEvent();
}

void FileRMI::copyToAsync(const std::string& destination, bool overwrite)
{
    // A copy may read the shared directory itself and what a link inside
    // names, a move takes only what lies inside as itself.
    OnEntry(kReadEntry, &FileRMI::TransferTo, destination, overwrite, false);
}

void FileRMI::moveToAsync(const std::string& destination, bool overwrite)
{
    OnEntry(kChangedEntry, &FileRMI::TransferTo, destination, overwrite, true);
}

void FileRMI::TransferTo(SharedEntry& source, const std::string& destination, bool overwrite, bool move)
{
    // The destination always lies inside, and an existing directory there
    // takes the entry under its own name.
    SharedEntry target;
    hx::ErrorID error = target.Reach(destination, false, SharedEntry::Link::kItself);
    struct stat st {};
    if (error == hx::NoError && ::fstatat(target.Directory(), target.Name().c_str(), &st, 0) == 0 &&
        S_ISDIR(st.st_mode)) {
        const std::string& text = source.Text();
        error = target.Reach(target.Text() + "/" + text.substr(text.rfind('/') + 1), false,
                             SharedEntry::Link::kItself);
    }
    if (error != hx::NoError) {
        SendIOErrorEvent(error);
        return;
    }
    if (!move) {
        error = hx::io::CopyFileAt(source.Directory(), source.Name(), target.Directory(), target.Name(), overwrite);
    } else if (!overwrite &&
               ::fstatat(target.Directory(), target.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        error = hx::hx_CouldNotWriteFile;
    } else {
        error = hx::io::MoveAt(source.Directory(), source.Name(), target.Directory(), target.Name(), overwrite);
    }
    AnswerWith(error);
}

void FileRMI::moveToTrashAsync()
{
    OnEntry(kChangedEntry, &FileRMI::MoveToTrash);
}

void FileRMI::MoveToTrash(SharedEntry& entry)
{
    AnswerWith(hx::io::MoveToTrashAt(entry.Directory(), entry.Name()));
}

void FileRMI::deleteFileAsync()
{
    OnEntry(kChangedEntry, &FileRMI::DeleteFile);
}

void FileRMI::DeleteFile(SharedEntry& entry)
{
    // A link counts as what it names, and is removed as itself.
    struct stat st {};
    hx::ErrorID error = hx::NoError;
    if (::fstatat(entry.Directory(), entry.Name().c_str(), &st, 0) != 0) {
        error = hx::hx_DoesNotExists;
    } else if (!S_ISREG(st.st_mode)) {
        error = hx::hx_IsNoFile;
    } else {
        error = hx::io::RemoveAt(entry.Directory(), entry.Name());
    }
    AnswerAfterRemoval(error);
}

void FileRMI::deleteDirectoryAsync(bool deleteDirectoryContents)
{
    OnEntry(kChangedEntry, &FileRMI::DeleteDirectory, deleteDirectoryContents);
}

void FileRMI::DeleteDirectory(SharedEntry& entry, bool deleteDirectoryContents)
{
    // A link is removed as itself, never entered.
    struct stat st {};
    std::vector<std::string> names;
    hx::ErrorID error = hx::NoError;
    if (::fstatat(entry.Directory(), entry.Name().c_str(), &st, 0) != 0) {
        error = hx::hx_DoesNotExists;
    } else if (S_ISREG(st.st_mode)) {
        error = hx::hx_IsNoDirectory;
    } else if (!deleteDirectoryContents && hx::io::ListEntriesAt(entry.Directory(), entry.Name(), names) == hx::NoError &&
               !names.empty()) {
        error = hx::hx_DirNotEmpty;
    } else {
        error = hx::io::RemoveAt(entry.Directory(), entry.Name());
    }
    AnswerAfterRemoval(error);
}

void FileRMI::getDirectoryListingAsync()
{
    OnEntry(kListedEntry, &FileRMI::ListDirectory);
}

void FileRMI::ListDirectory(SharedEntry& entry)
{
    std::vector<std::string> names;
    const hx::ErrorID error = hx::io::ListEntriesAt(entry.Directory(), entry.Name(), names);
    if (error != hx::NoError) {
        SendIOErrorEvent(error);
        return;
    }
    const std::string& canonical = entry.Text();
    const std::string directory = canonical == "/" ? canonical : canonical + "/";
    HandleList files;
    files.reserve(names.size());
    size_t leftOut = 0;
    for (const std::string& name : names) {
        const std::string child = directory + name;
        if (!SharedFileDirectory::IsEntryInside(child)) {
            ++leftOut;
            continue;
        }
        files.push_back(mFileSystem->GetChildObject(child));
    }
    if (leftOut != 0) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "listing of \"" << hx::EscapeLogText(canonical, 512)
                                    << "\" leaves out " << leftOut << " links that lead out of the shared directory";
    }
    sl::AdressLabel label;
    RemoteInvoke(label, &FileRMI::FileListEvent, service::events::fileListEvent, false, false, files);
}

void FileRMI::AnswerWith(hx::ErrorID error)
{
    if (error != hx::NoError) {
        SendIOErrorEvent(error);
    } else {
        SendCompleteEvent();
    }
}

void FileRMI::AnswerAfterRemoval(hx::ErrorID error)
{
    if (error != hx::NoError) {
        SendIOErrorEvent(error);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mPathLock);
        mPath.InvalidCache();
    }
    RefreshFlags();
    SendCompleteEvent();
}

std::ostream& operator<<(std::ostream& os, const FileRMI& file)
{
    return os << hx::tab << "name: " << file.GetInstanceName() << ", path: \"" << file.PathCopy() << "\"";
}

// Two functions that do different nothings: the method table finds each by
// its address, so the two must not be folded into one.
void FileRMI::createTempDirectory()
{
    hx::FullLog(hx::LogVerbose) << HX_LOG_POS << "File.createTempDirectory is not offered here";
}

void FileRMI::createTempFile()
{
    hx::FullLog(hx::LogVerbose) << HX_LOG_POS << "File.createTempFile is not offered here";
}

}  // namespace service::filesystem
