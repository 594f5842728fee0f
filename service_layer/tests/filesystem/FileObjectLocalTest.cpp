// File and icon objects without a file system: what no worker thread
// touches.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "filesystem/FileEvents.h"
#include "filesystem/FileRMI.h"
#include "filesystem/IconRMI.h"
#include "io/Icon.h"
#include "io/Path.h"
#include "mem/MemoryAtomList.h"

namespace {

using hx::smart_ptr::Ptr;
using service::filesystem::FileRMI;
using service::filesystem::IconRMI;

std::string ImageBytes(const hx::mem::MemoryAtomList& image)
{
    std::string bytes(image.size(), '\0');
    image.copy(bytes.data());
    return bytes;
}

bool AllZero(const std::tm& date)
{
    return date.tm_sec == 0 && date.tm_min == 0 && date.tm_hour == 0 && date.tm_mday == 0 && date.tm_mon == 0 &&
           date.tm_year == 0 && date.tm_wday == 0 && date.tm_yday == 0 && date.tm_isdst == 0;
}

std::vector<uint32_t> Counters(const FileRMI& file)
{
    return {file.mUpdatePropertiesCount, file.mUpdateIconCount, file.mUpdateParentCount,
            file.mIOErrorEventCount,     file.mEventCount,      file.mFileListEventCount};
}

TEST(FileObjectLocalTest, ADefaultObjectHoldsTheEmptyValues)
{
    FileRMI file;
    EXPECT_FALSE(file.mExists || file.mIsDirectory || file.mIsHidden || file.mIsPackage || file.mIsSymbolicLink);
    EXPECT_TRUE(AllZero(file.mModificationDate));
    EXPECT_TRUE(AllZero(file.mCreationDate));
    EXPECT_EQ(file.mSize, 0u);
    EXPECT_TRUE(file.mNativePath.empty());
    EXPECT_FALSE(file.mParent);
    EXPECT_FALSE(file.mIcon);
    EXPECT_EQ(file.mFileSystem, nullptr);
    EXPECT_TRUE(file.mPath.GetPath().empty());
    EXPECT_EQ(file.GetWorkingThread(), nullptr);
    EXPECT_TRUE(file.IsWithinWorkingContext());
    EXPECT_EQ(Counters(file), std::vector<uint32_t>(6, 0));
}

TEST(FileObjectLocalTest, EachEventRaisesOnlyItsOwnCounter)
{
    struct Case {
        const char* name;
        void (*raise)(FileRMI&);
        size_t counter;
    };
    const Case cases[] = {
        {"UpdateProperties",
         [](FileRMI& f) { f.UpdateProperties("/a/b", true, true, false, false, false, {}, {}, 7); }, 0},
        {"UpdateIcon",
         [](FileRMI& f) {
             Ptr<IconRMI> icon(new IconRMI());
             f.UpdateIcon(icon);
         },
         1},
        {"UpdateParent",
         [](FileRMI& f) {
             FileRMI::Handle parent(new FileRMI());
             f.UpdateParent(parent);
         },
         2},
        {"IOErrorEvent", [](FileRMI& f) { f.IOErrorEvent("ioError", false, false, "hx_IsNoFile", 0x20208); }, 3},
        {"Event", [](FileRMI& f) { f.Event("complete", false, false); }, 4},
        {"FileListEvent", [](FileRMI& f) { f.FileListEvent("directoryListing", false, false, {}); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileRMI file;
        c.raise(file);
        c.raise(file);
        std::vector<uint32_t> expected(6, 0);
        expected[c.counter] = 2;
        EXPECT_EQ(Counters(file), expected);
        file.ResetEventCounter();
        EXPECT_EQ(Counters(file), std::vector<uint32_t>(6, 0));
    }
}

TEST(FileObjectLocalTest, PropertyUpdatesStoreTheirValues)
{
    FileRMI file;
    std::tm date{};
    date.tm_year = 120;
    date.tm_mday = 3;
    file.UpdateProperties("/x/y", true, false, true, true, true, date, date, 42);
    EXPECT_EQ(file.mNativePath, "/x/y");
    EXPECT_TRUE(file.mExists && !file.mIsDirectory && file.mIsHidden && file.mIsPackage && file.mIsSymbolicLink);
    EXPECT_EQ(file.mModificationDate.tm_year, 120);
    EXPECT_EQ(file.mCreationDate.tm_mday, 3);
    EXPECT_EQ(file.mSize, 42u);
    Ptr<IconRMI> icon(new IconRMI());
    file.UpdateIcon(icon);
    EXPECT_EQ(file.mIcon, icon);
    FileRMI::Handle parent(new FileRMI());
    file.UpdateParent(parent);
    EXPECT_EQ(file.mParent, parent);
}

TEST(FileObjectLocalTest, TheEmptyOperationsRaiseNothing)
{
    FileRMI file;
    std::vector<std::string> filter{"*.txt"};
    file.browseForDirectory("t");
    file.browseForOpen("t", filter);
    file.browseForOpenMultiple("t", filter);
    file.browseForSave("t", filter);
    file.cancel();
    file.cfOpenW_Editor();
    file.cfOpenW_Explorer();
    file.cfExecute("ls");
    FileRMI::createTempDirectory();
    FileRMI::createTempFile();
    EXPECT_EQ(Counters(file), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(filter, std::vector<std::string>{"*.txt"});
}

TEST(FileObjectLocalTest, MakingAndDroppingObjectsLeavesTheInstanceCount)
{
    const int32_t before = FileRMI::mInstances;
    {
        FileRMI first;
        Ptr<FileRMI> second(new FileRMI());
        EXPECT_EQ(FileRMI::mInstances, before + 2);
        Ptr<FileRMI> copy = second->clone("copy");
        EXPECT_EQ(FileRMI::mInstances, before + 3);
    }
    EXPECT_EQ(FileRMI::mInstances, before);
}

TEST(FileObjectLocalTest, CloneOfADefaultObjectCopiesItsValuesUnderTheName)
{
    FileRMI file;
    std::tm date{};
    date.tm_year = 99;
    Ptr<IconRMI> icon(new IconRMI());
    file.UpdateProperties("/p", true, true, false, false, false, date, date, 0);
    file.UpdateIcon(icon);
    const Ptr<FileRMI> copy = file.clone("x");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetInstanceName(), "x");
    EXPECT_EQ(copy->mNativePath, "/p");
    EXPECT_TRUE(copy->mExists && copy->mIsDirectory);
    EXPECT_EQ(copy->mIcon, icon);
    EXPECT_EQ(copy->mModificationDate.tm_year, 99);
    EXPECT_EQ(Counters(*copy), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(file.mUpdatePropertiesCount, 1u) << "the source keeps its counters";
}

TEST(FileObjectLocalTest, PrintsNameAndQuotedPath)
{
    FileRMI file;
    file.sl::IExternizable::SetPath("node/f1");
    file.mPath.Set("/tmp/a b.txt", true);
    std::ostringstream text;
    text << file;
    EXPECT_EQ(text.str(), "name: f1, path: \"/tmp/a b.txt\"");
}

TEST(FileObjectLocalTest, TheNameConstantsAreThoseOfTheRuntime)
{
    EXPECT_EQ(service::events::completedEvent, "complete");
    EXPECT_EQ(service::events::ioErrorEvent, "ioError");
    EXPECT_EQ(service::events::fileListEvent, "directoryListing");
    EXPECT_EQ(service::events::selectEvent, "select");
    EXPECT_EQ(service::events::cancelEvent, "cancel");
    EXPECT_EQ(service::events::closeEvent, "close");
    EXPECT_EQ(service::events::selectMultipleEvent, "selectMultiple");
    EXPECT_EQ(service::events::outputProgressEvent, "outputProgress");
    EXPECT_EQ(service::events::progressEvent, "progress");
    EXPECT_EQ(service::filesystem::FileMode::READ, "read");
    EXPECT_EQ(service::filesystem::FileMode::WRITE, "write");
    EXPECT_EQ(service::filesystem::FileMode::UPDATE, "update");
    EXPECT_EQ(service::filesystem::FileMode::APPEND, "append");
}

TEST(IconObjectTest, ADefaultIconObjectHasNoImages)
{
    IconRMI icon;
    EXPECT_TRUE(icon.mIconDescr.empty());
    EXPECT_FALSE(icon.mSourceIcon);
}

TEST(IconObjectTest, AnIconObjectHoldsTheStandardImagesSmallFirst)
{
    const Ptr<hx::io::Icon> source = hx::io::Icon::Create(hx::io::Path("/tmp/any.txt", true));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->GetIconCount(), 2);
    IconRMI first(source);
    IconRMI second(source);
    EXPECT_EQ(first.mSourceIcon, source);
    ASSERT_EQ(first.mIconDescr.size(), 2u);
    // The small image first: the icon's own sizes, smaller width first.
    auto entry = first.mIconDescr.begin();
    EXPECT_EQ(entry->first, source->GetIconSize(0));
    EXPECT_EQ((++entry)->first, source->GetIconSize(1));
    EXPECT_LT(source->GetIconSize(0).x, source->GetIconSize(1).x);
    for (int i = 0; i < 2; ++i) {
        const hx::Point size = source->GetIconSize(i);
        SCOPED_TRACE(size.x);
        const hx::mem::MemoryAtomList& image = first.mIconDescr.at(size);
        EXPECT_GT(image.size(), 0u);
        EXPECT_EQ(ImageBytes(image), ImageBytes(source->GetIconBmp(i)));
        EXPECT_EQ(ImageBytes(second.mIconDescr.at(size)), ImageBytes(image));
    }
    EXPECT_NE(&first, &second);
}

}  // namespace
