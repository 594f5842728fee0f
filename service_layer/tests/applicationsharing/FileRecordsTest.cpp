#include "filesystem/FileRMI.h"
#include "filesystem/FileSystemRMI.h"
#include "filesystem/IconRMI.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "reflection/ClassVersion.h"
#include "reflection/RpcProperty.h"
#include "reflection/TypeRepository.h"
#include "reflection/XmlMessage.h"
#include "applicationsharing/ApplicationWindowRMI.h"

namespace {

using hx::smart_ptr::Ptr;
using service::filesystem::FileRMI;
using service::filesystem::IconRMI;

// The record of a class and its handle as these tests read them.
std::vector<std::string> FileMethodArguments(const sl::MethodInfo& method)
{
    std::vector<std::string> names;
    for (const sl::TypeInfo* argument : method.mSignature->mArgumentTypes) {
        names.push_back(argument->mXmlName);
    }
    return names;
}

TEST(FileRecordTest, NamesTheClassesAsPeersSeeThem)
{
    struct Row {
        const sl::TypeInfo* type;
        const char* xmlName;
        const char* cppName;
        const char* versionName;
        size_t methods;
        size_t properties;
    };
    const Row rows[] = {
        {FileRMI::GetStaticTypeInfo(), "File", "service::filesystem::FileRMI", "FileRMI", 26, 11},
        {IconRMI::GetStaticTypeInfo(), "Icon", "service::filesystem::IconRMI", "IconRMI", 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xmlName);
        const sl::TypeInfo* type = row.type;
        EXPECT_EQ(type->mXmlName, row.xmlName);
        EXPECT_EQ(type->mScope, "service::filesystem");
        EXPECT_EQ(type->GetCppName(), row.cppName);
        EXPECT_EQ(type->mTraits, sl::TypeInfo::IS_CLASS);
        EXPECT_EQ(type->mTransportClass, 9);
        EXPECT_EQ(type->mBaseClass, sl::IExternizable::GetStaticTypeInfo());
        EXPECT_EQ(type->mCustomTraits, (std::map<std::string, uint32_t>{{"IEX_BEHAVIOUR_TRAIT", 4}}));
        ASSERT_NE(type->mClassVersion, nullptr);
        EXPECT_EQ(type->mClassVersion->mType, sl::ClassVersion::REFLECTED_CLASS);
        EXPECT_EQ(type->mClassVersion->mClassId, sl::ClassVersion::ClassIdOf(row.versionName));
        EXPECT_EQ(type->mClassVersion->GetVersion(), "1.29");
        EXPECT_EQ(type->mClassVersion->GetCompatibleVersion(), "1.29");
        EXPECT_EQ(type->mMethodList.size(), row.methods);
        EXPECT_EQ(type->mPropertyList.size(), row.properties);
        ASSERT_NE(type->mCreateClass, nullptr);
        Ptr<sl::IExternizable> made(type->mCreateClass("made_by_name", false, 0, 0));
        EXPECT_EQ(made->GetTypeInfo(), type);
        EXPECT_EQ(made->GetInstanceName(), "made_by_name");
    }
    const auto& annotations = FileRMI::GetStaticTypeInfo()->mAnnotations;
    ASSERT_EQ(annotations.count("Doc"), 1u);
    EXPECT_NE(annotations.at("Doc").find('\n'), std::string::npos) << "two lines";
    EXPECT_NE(annotations.at("Doc").find("flash.filesystem.File"), std::string::npos);
    EXPECT_TRUE(IconRMI::GetStaticTypeInfo()->mAnnotations.empty());
}

TEST(FileRecordTest, ClassIdsAgreeWithCrcmod)
{
    struct Row {
        const char* name;
        uint16_t id;
        const sl::TypeInfo* type;
    };
    const Row rows[] = {
        {"FileRMI", 0xB011, FileRMI::GetStaticTypeInfo()},
        {"IconRMI", 0x3EA8, IconRMI::GetStaticTypeInfo()},
        {"ApplicationWindowRMI", 0x2E68, service::applicationsharing::ApplicationWindowRMI::GetStaticTypeInfo()},
    };
    std::vector<uint8_t> names;
    std::vector<size_t> offsets{0};
    for (const Row& row : rows) {
        names.insert(names.end(), row.name, row.name + std::char_traits<char>::length(row.name));
        offsets.push_back(names.size());
    }
    const auto crcs = hx::test::Crcmod("crc-16-usb", names, offsets);
    ASSERT_TRUE(crcs.has_value()) << "python3-crcmod is needed (scripts/setup.sh installs it)";
    ASSERT_EQ(crcs->size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].type->mClassVersion->mClassId, rows[i].id);
        EXPECT_EQ((*crcs)[i], rows[i].id);
    }
}

TEST(FileRecordTest, ListsTheMethodsInOrderWithTheirKindsAndSignatures)
{
    const std::string s = "xs:string";
    const std::string b = "xs:boolean";
    const std::string list = "sl:array[xs:string]";
    struct Row {
        const char* name;
        int32_t kind;
        std::vector<std::string> arguments;
        const char* result = "xs:void";
        bool isStatic = false;
    };
    const Row rows[] = {
        {"SetPath", 2, {s}},
        {"browseForDirectory", 2, {s}},
        {"browseForOpen", 2, {s, list}},
        {"browseForOpenMultiple", 2, {s, list}},
        {"browseForSave", 2, {s, list}},
        {"cancel", 2, {}},
        {"createDirectory", 2, {}},
        {"deleteDirectoryAsync", 2, {b}},
        {"deleteFileAsync", 2, {}},
        {"copyToAsync", 2, {s, b}},
        {"moveToAsync", 2, {s, b}},
        {"getDirectoryListingAsync", 2, {}},
        {"moveToTrashAsync", 2, {}},
        {"createTempDirectory", 2, {}, "xs:void", true},
        {"createTempFile", 2, {}, "xs:void", true},
        {"clone", 2, {s}, "File"},
        {"update", 2, {}},
        {"cfOpenW_Editor", 2, {}},
        {"cfOpenW_Explorer", 2, {}},
        {"cfExecute", 2, {s}},
        {"IOErrorEvent", 4, {s, b, b, s, "xs:int"}},
        {"Event", 4, {s, b, b}},
        {"FileListEvent", 4, {s, b, b, "sl:array[File]"}},
        {"UpdateProperties", 1, {s, b, b, b, b, b, "xs:dateTime", "xs:dateTime", "xs:long"}},
        {"UpdateIcon", 1, {"Icon"}},
        {"UpdateParent", 1, {"File"}},
    };
    const sl::TypeInfo* type = FileRMI::GetStaticTypeInfo();
    ASSERT_EQ(type->mMethodList.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const sl::MethodInfo* method = type->mMethodList[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(method->mName, rows[i].name);
        EXPECT_EQ(method->mAttributes, rows[i].kind);
        EXPECT_EQ(FileMethodArguments(*method), rows[i].arguments);
        EXPECT_EQ(method->mSignature->mResultType->mXmlName, rows[i].result);
        EXPECT_EQ(method->mSignature->mIsStatic, rows[i].isStatic);
        EXPECT_EQ(method->GetComment(), "");
        EXPECT_EQ(type->GetMethod(rows[i].name), method);
    }
    // The size travels as the unsigned 64-bit type.
    EXPECT_EQ(type->GetMethod("UpdateProperties")->mSignature->mArgumentTypes[8]->mCppName, "ACE_UINT64");
}

TEST(FileRecordTest, ListsThePropertiesInOrder)
{
    struct Row {
        const char* name;
        const char* xmlName;
        uint32_t traits;
    };
    const Row rows[] = {
        {"mExists", "xs:boolean", 1},     {"mIcon", "Icon", 16},
        {"mIsDirectory", "xs:boolean", 1}, {"mIsHidden", "xs:boolean", 1},
        {"mIsPackage", "xs:boolean", 1},   {"mIsSymbolicLink", "xs:boolean", 1},
        {"mParent", "File", 16},           {"mModificationDate", "xs:dateTime", 1},
        {"mCreationDate", "xs:dateTime", 1}, {"mSize", "xs:long", 1},
        {"mNativePath", "xs:string", 1},
    };
    const sl::TypeInfo* type = FileRMI::GetStaticTypeInfo();
    ASSERT_EQ(type->mPropertyList.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(type->mPropertyList[i]->mName, rows[i].name);
        EXPECT_EQ(type->mPropertyList[i]->mType->mXmlName, rows[i].xmlName);
        EXPECT_EQ(type->mPropertyList[i]->mType->mTraits, rows[i].traits);
        EXPECT_EQ(type->mPropertyList[i]->GetComment(), "");
    }
    const sl::TypeInfo* icon = IconRMI::GetStaticTypeInfo();
    ASSERT_EQ(icon->mPropertyList.size(), 1u);
    EXPECT_EQ(icon->mPropertyList[0]->mName, "mIconDescr");
    EXPECT_EQ(icon->mPropertyList[0]->mType->mXmlName, "sl:dict[sl:Point,sl:byteArray]");
    EXPECT_EQ(icon->mPropertyList[0]->mType->mTraits, sl::TypeInfo::IS_ASSOCIATED_ARRAY);
}

TEST(FileRecordTest, DescribesHandlesAndListsByTheirElements)
{
    struct Row {
        const sl::TypeInfo* type;
        const char* xmlName;
        const char* cppName;
        uint32_t traits;
        const sl::TypeInfo* element;
    };
    const sl::TypeInfo* fileHandle = sl::RpcProperty<FileRMI::Handle>::GetStaticTypeInfo();
    const Row rows[] = {
        {fileHandle, "File", "hx::smart_ptr::Ptr<service::filesystem::FileRMI>", 16, FileRMI::GetStaticTypeInfo()},
        {sl::RpcProperty<Ptr<IconRMI>>::GetStaticTypeInfo(), "Icon",
         "hx::smart_ptr::Ptr<service::filesystem::IconRMI>", 16, IconRMI::GetStaticTypeInfo()},
        {sl::RpcProperty<FileRMI::HandleList>::GetStaticTypeInfo(), "sl:array[File]",
         "std::vector<hx::smart_ptr::Ptr<service::filesystem::FileRMI>>", 32, fileHandle},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xmlName);
        EXPECT_EQ(row.type->mXmlName, row.xmlName);
        EXPECT_EQ(row.type->GetCppName(), row.cppName);
        EXPECT_EQ(row.type->mTraits, row.traits);
        EXPECT_EQ(row.type->mElementType, row.element);
        EXPECT_EQ(row.type->mTransportClass, 9);
        EXPECT_EQ(row.type->mCreateClass, nullptr);
        EXPECT_EQ(row.type->mClassVersion, nullptr);
        EXPECT_NE(row.type->mSerialize, nullptr);
        EXPECT_NE(row.type->mDeserialize, nullptr);
    }
    // The classes got their value marshallers on the way.
    EXPECT_NE(FileRMI::GetStaticTypeInfo()->mSerialize, nullptr);
    EXPECT_NE(IconRMI::GetStaticTypeInfo()->mDeserialize, nullptr);
}

TEST(FileRecordTest, TheTwoStaticsAreDistinctAndRunWithoutAnObject)
{
    const sl::TypeInfo* type = FileRMI::GetStaticTypeInfo();
    const sl::MethodInfo* directory = type->GetMethod("createTempDirectory");
    const sl::MethodInfo* file = type->GetMethod("createTempFile");
    ASSERT_TRUE(directory && file);
    EXPECT_NE(directory->mAddress, file->mAddress);
    EXPECT_EQ(directory->mAddress, sl::MethodInfo::AddressOf(&FileRMI::createTempDirectory));
    EXPECT_EQ(type->GetMethodNameHelper(file->mAddress.data(), sizeof(void (*)())), "createTempFile");

    Ptr<sl::TypeRepository> repository(new sl::TypeRepository());
    repository->AddType(type);
    repository->InsertStaticMethods(type);
    const auto& found = repository->GetMethodNameHelper(directory->mAddress.data(), sizeof(void (*)()));
    EXPECT_EQ(found.first, "File");
    EXPECT_EQ(found.second, directory);

    Ptr<sl::XmlMessage> empty(new sl::XmlMessage());
    EXPECT_EQ(directory->Invoke(nullptr, *empty), hx::NoError);
    EXPECT_EQ(file->Invoke(nullptr, *empty), hx::NoError);
    // A member needs its object.
    EXPECT_NE(type->GetMethod("update")->Invoke(nullptr, *empty), hx::NoError);
}

// The file system is an interface the program only calls.
class PathFileSystem : public service::filesystem::FileSystemRMI {
public:
    Ptr<FileRMI> GetChildObject(const std::string& path) override { return GetFileObject(path); }
    Ptr<FileRMI> GetFileObject(const std::string& path) override
    {
        Ptr<FileRMI>& file = mFiles[path];
        if (!file) {
            file = new FileRMI();
            file->mNativePath = path;
        }
        return file;
    }
    Ptr<IconRMI> GetIconObject(const Ptr<hx::io::Icon>& icon) override { return Ptr<IconRMI>(new IconRMI(icon)); }
    void OnIconChanged(Ptr<IconRMI>&) override {}
    void OnPathChanged(const std::string&, FileRMI*) override {}
    std::map<std::string, Ptr<FileRMI>> mFiles;
};

TEST(FileRecordTest, NewObjectsAreEmpty)
{
    PathFileSystem fileSystem;
    service::filesystem::FileSystemRMI& asked = fileSystem;
    const Ptr<FileRMI> file = asked.GetFileObject("/Applications/Viewer.app");
    EXPECT_EQ(asked.GetFileObject("/Applications/Viewer.app"), file);
    EXPECT_EQ(file->mNativePath, "/Applications/Viewer.app");

    FileRMI fresh;
    EXPECT_FALSE(fresh.mExists || fresh.mIsDirectory || fresh.mIsHidden || fresh.mIsPackage || fresh.mIsSymbolicLink);
    EXPECT_FALSE(fresh.mIcon);
    EXPECT_FALSE(fresh.mParent);
    EXPECT_EQ(fresh.mSize, 0u);
    EXPECT_EQ(fresh.mModificationDate.tm_mday, 0);
    EXPECT_EQ(fresh.mCreationDate.tm_year, 0);
    EXPECT_TRUE(fresh.mNativePath.empty());
    const Ptr<FileRMI> copy = fresh.clone("x");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetInstanceName(), "x");
    EXPECT_TRUE(copy->mNativePath.empty());
    EXPECT_TRUE(IconRMI().mIconDescr.empty());
}

}  // namespace

// Its own suite, so that in its own process it asks first: the handle's
// record builds the file record on the way and still names both as peers
// read them.
TEST(FileHandleRecordFirstTest, GivesTheNamesOfTheFileRecordBuiltFirst)
{
    const sl::TypeInfo* handle = sl::RpcProperty<FileRMI::Handle>::GetStaticTypeInfo();
    EXPECT_EQ(handle->mXmlName, "File");
    EXPECT_EQ(handle->GetCppName(), "hx::smart_ptr::Ptr<service::filesystem::FileRMI>");
    const sl::TypeInfo* type = FileRMI::GetStaticTypeInfo();
    EXPECT_EQ(handle->mElementType, type);
    EXPECT_EQ(type->mXmlName, "File");
    EXPECT_EQ(type->mMethodList.size(), 26u);
    EXPECT_EQ(type->GetMethod("clone")->mSignature->mResultType, handle);
    EXPECT_EQ(type->GetMethod("FileListEvent")->mSignature->mArgumentTypes[3]->mXmlName, "sl:array[File]");
    EXPECT_EQ(type->mPropertyList[6]->mType, handle);
}
