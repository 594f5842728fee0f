#include "FileRMI.h"

#include "FullLog.h"
#include "reflection/ClassVersion.h"
#include "reflection/RpcCall.h"
#include "reflection/RpcProperty.h"

namespace service::filesystem {

namespace {

const char kFileDescription[] =
    "File mirrors the flash.filesystem.File class of the Flash desktop runtime as closely as\n"
    "this platform allows. The reference documentation of that class describes each method, event and property.";

}  // namespace

FileRMI::FileRMI() = default;

FileRMI::~FileRMI() = default;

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

void FileRMI::RefreshFlags() {}
void FileRMI::browseForDirectory(const std::string&) {}
void FileRMI::browseForOpen(const std::string&, std::vector<std::string>&) {}
void FileRMI::browseForOpenMultiple(const std::string&, std::vector<std::string>&) {}
void FileRMI::browseForSave(const std::string&, std::vector<std::string>&) {}
void FileRMI::cancel() {}
void FileRMI::copyToAsync(const std::string&, bool) {}
void FileRMI::deleteDirectoryAsync(bool) {}
void FileRMI::deleteFileAsync() {}
void FileRMI::getDirectoryListingAsync() {}
void FileRMI::moveToAsync(const std::string&, bool) {}
void FileRMI::moveToTrashAsync() {}
void FileRMI::createDirectory() {}

FileRMI::Handle FileRMI::clone(const std::string&)
{
    return Handle();
}

void FileRMI::cfOpenW_Editor() {}
void FileRMI::cfOpenW_Explorer() {}
void FileRMI::cfExecute(const std::string&) {}
void FileRMI::IOErrorEvent(const std::string&, bool, bool, const std::string&, int) {}
void FileRMI::Event(const std::string&, bool, bool) {}
void FileRMI::FileListEvent(const std::string&, bool, bool, const HandleList&) {}
void FileRMI::UpdateProperties(const std::string&, bool, bool, bool, bool, bool, const std::tm&, const std::tm&,
                               unsigned long long)
{
}
void FileRMI::UpdateIcon(hx::smart_ptr::Ptr<IconRMI>&) {}
void FileRMI::UpdateParent(Handle&) {}
void FileRMI::SetPath(const std::string&) {}
void FileRMI::update() {}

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
