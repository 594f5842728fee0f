// File objects of a shared directory at an RPC server, called by a peer's
// proxy: the operations on the file worker, their answers, the attribute
// refresh with its parent and icon steps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FileObjectTestSupport.h"
#include "reflection/SerializationContext.h"

namespace {

using namespace file_object_test;
using sl::test::SentCall;

class FileObjectServerTest : public ::testing::Test, public FileObjectPeers {
protected:
    FileObjectServerTest()
    {
        hx::test::WriteFile(Share("file.txt"), "some text\n");
        std::filesystem::create_directory(Share("dir"));
        hx::test::WriteFile(Share("dir/entry.txt"), "entry\n");
        std::filesystem::create_directory(Share("empty"));
    }
};

std::vector<uint32_t> CountersOf(const FileRMI& file)
{
    return {file.mUpdatePropertiesCount, file.mUpdateIconCount, file.mUpdateParentCount,
            file.mIOErrorEventCount,     file.mEventCount,      file.mFileListEventCount};
}

// os.stat and time.gmtime of path: size, then year, month, day, hour,
// minute, second of the modification and of the status change.
std::vector<long long> PythonStat(const std::string& path)
{
    const auto out = hx::test::RunCommand(
        "python3 -c 'import os, sys, time; s = os.stat(sys.argv[1]); "
        "print(s.st_size, *time.gmtime(s.st_mtime)[:6], *time.gmtime(s.st_ctime)[:6])' " +
        hx::test::ShellQuote(path));
    std::vector<long long> values;
    if (out) {
        std::istringstream in(*out);
        for (long long v; in >> v;) {
            values.push_back(v);
        }
    }
    return values;
}

std::vector<long long> Seen(const FileRMI& file)
{
    std::vector<long long> values{static_cast<long long>(file.mSize)};
    for (const std::tm* date : {&file.mModificationDate, &file.mCreationDate}) {
        values.insert(values.end(), {date->tm_year + 1900LL, date->tm_mon + 1LL, date->tm_mday + 0LL,
                                     date->tm_hour + 0LL, date->tm_min + 0LL, date->tm_sec + 0LL});
    }
    return values;
}

bool Is2009(const std::tm& date)
{
    return date.tm_year == 109 && date.tm_mday == 1 && date.tm_mon == 0 && date.tm_hour == 0 && date.tm_min == 0 &&
           date.tm_sec == 0 && date.tm_wday == 0 && date.tm_yday == 0;
}

TEST_F(FileObjectServerTest, PropertiesAgreeWithPythonsStat)
{
    ASSERT_EQ(::symlink(Share("file.txt").c_str(), Share("link").c_str()), 0);
    hx::test::WriteFile(Share(".hidden"), "dot");
    struct Case {
        std::string name;
        bool directory;
    };
    const Case cases[] = {{"file.txt", false}, {"dir", true}, {".hidden", false}, {"link", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string object = "f" + std::to_string(n++);
        Ptr<FileRMI> file = Publish(Share(c.name), object);
        const std::vector<long long> expected = PythonStat(Share(c.name));
        ASSERT_EQ(expected.size(), 13u) << "python3 is needed";
        std::vector<long long> want = expected;
        if (c.directory) {
            want[0] = 0;
        }
        EXPECT_EQ(Seen(*file), want);
        EXPECT_EQ(Seen(Proxy(object)), want) << "the peer's proxy got the same";
        EXPECT_TRUE(file->mExists);
        EXPECT_EQ(file->mIsDirectory, c.directory);
        EXPECT_FALSE(file->mIsHidden || file->mIsPackage || file->mIsSymbolicLink);
        EXPECT_EQ(file->mNativePath, Share(c.name));
        EXPECT_EQ(Proxy(object).mNativePath, Share(c.name));
    }
}

TEST_F(FileObjectServerTest, AnObjectMadeOffTheWorkerKeepsItsFirstDatesUntilUpdate)
{
    Ptr<FileRMI> file = mFileSystem.GetFileObject(Share("file.txt"));
    ASSERT_TRUE(DrainWorkers());
    EXPECT_TRUE(Is2009(file->mModificationDate));
    EXPECT_TRUE(Is2009(file->mCreationDate));
    EXPECT_FALSE(file->mExists);
    EXPECT_EQ(file->mNativePath, Share("file.txt"));
    EXPECT_EQ(file->mUpdatePropertiesCount, 0u);
    file->update();
    ASSERT_TRUE(DrainWorkers());
    EXPECT_TRUE(file->mExists);
    EXPECT_EQ(Seen(*file), PythonStat(Share("file.txt")));
}

TEST_F(FileObjectServerTest, AnObjectMadeOnTheWorkerCarriesItsAttributesAtOnce)
{
    Ptr<FileRMI> file;
    bool existed = false;
    ASSERT_TRUE(OnFileWorker([&] {
        file = new FileRMI(Share("file.txt"), &mFileSystem);
        existed = file->mExists;
    }));
    EXPECT_TRUE(existed);
    EXPECT_EQ(file->mSize, 10u);
    EXPECT_EQ(file->GetWorkingThread(), service::filesystem::FaceFileWorkerThread::GetDynamicSingletonPtr());
    ASSERT_TRUE(DrainWorkers());
    EXPECT_TRUE(file->mParent) << "the directory's object";
    EXPECT_EQ(file->mParent->mNativePath, mShare);
    EXPECT_TRUE(file->mIcon);
}

TEST_F(FileObjectServerTest, AnObjectMadeInAServersCallRefreshesOnTheWorker)
{
    Ptr<FileRMI> file;
    {
        sl::test::HandlingMessage handling(mSink.mSinkId, mServer.mServer);
        file = new FileRMI("named", Share("file.txt"), &mFileSystem);
    }
    EXPECT_EQ(file->GetInstanceName(), "named");
    ASSERT_TRUE(DrainWorkers());
    EXPECT_TRUE(file->mExists);
}

TEST_F(FileObjectServerTest, CloneCopiesValuesPathAndFileSystemWithCountersZero)
{
    Ptr<FileRMI> file = Publish(Share("file.txt"), "f");
    const std::vector<uint32_t> before = CountersOf(*file);
    Ptr<FileRMI> copy = file->clone("x");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetInstanceName(), "x");
    EXPECT_EQ(copy->mExists, file->mExists);
    EXPECT_EQ(copy->mIcon, file->mIcon);
    EXPECT_EQ(copy->mIsDirectory, file->mIsDirectory);
    EXPECT_EQ(copy->mIsHidden, file->mIsHidden);
    EXPECT_EQ(copy->mIsPackage, file->mIsPackage);
    EXPECT_EQ(copy->mIsSymbolicLink, file->mIsSymbolicLink);
    EXPECT_EQ(copy->mParent, file->mParent);
    EXPECT_EQ(Seen(*copy), Seen(*file));
    EXPECT_EQ(copy->mNativePath, file->mNativePath);
    EXPECT_EQ(copy->mPath.GetPath(), file->mPath.GetPath());
    EXPECT_TRUE(copy->mPath.HasCachedAttributes());
    EXPECT_EQ(copy->mFileSystem, &mFileSystem);
    EXPECT_EQ(copy->GetWorkingThread(), file->GetWorkingThread());
    EXPECT_EQ(CountersOf(*copy), std::vector<uint32_t>(6, 0));
    EXPECT_EQ(CountersOf(*file), before);
}

TEST_F(FileObjectServerTest, MakingAndDroppingObjectsLeavesTheInstanceCount)
{
    const int32_t before = FileRMI::mInstances;
    {
        Ptr<FileRMI> a(new FileRMI(Share("file.txt"), &mFileSystem));
        Ptr<FileRMI> b(new FileRMI("b", Share("dir"), &mFileSystem));
        Ptr<FileRMI> c = a->clone("c");
        EXPECT_EQ(FileRMI::mInstances, before + 3);
        a->update();
        ASSERT_TRUE(DrainWorkers());
    }
    ASSERT_TRUE(DrainWorkers());
    mFileSystem.Clear();
    EXPECT_EQ(FileRMI::mInstances, before);
}

TEST_F(FileObjectServerTest, FailuresAnswerOneIoErrorAndChangeNothing)
{
    struct Case {
        const char* name;
        std::string path;
        void (*call)(FileObjectServerTest&, const std::string&);
        const char* error;
        hx::ErrorID id;
    };
    const Case cases[] = {
        {"deleting a directory as a file", Share("dir"),
         [](FileObjectServerTest& t, const std::string& o) { t.Call(o, &FileRMI::deleteFileAsync); }, "hx_IsNoFile",
         hx::hx_IsNoFile},
        {"deleting a missing file", Share("missing"),
         [](FileObjectServerTest& t, const std::string& o) { t.Call(o, &FileRMI::deleteFileAsync); },
         "hx_DoesNotExists", hx::hx_DoesNotExists},
        {"deleting a missing directory", Share("missing"),
         [](FileObjectServerTest& t, const std::string& o) { t.Call(o, &FileRMI::deleteDirectoryAsync, false); },
         "hx_DoesNotExists", hx::hx_DoesNotExists},
        {"deleting a full directory alone", Share("dir"),
         [](FileObjectServerTest& t, const std::string& o) { t.Call(o, &FileRMI::deleteDirectoryAsync, false); },
         "hx_DirNotEmpty", hx::hx_DirNotEmpty},
        {"deleting a file as a directory", Share("file.txt"),
         [](FileObjectServerTest& t, const std::string& o) { t.Call(o, &FileRMI::deleteDirectoryAsync, true); },
         "hx_IsNoDirectory", hx::hx_IsNoDirectory},
        {"listing a file", Share("file.txt"),
         [](FileObjectServerTest& t, const std::string& o) { t.Call(o, &FileRMI::getDirectoryListingAsync); },
         "hx_IsNoDirectory", hx::hx_IsNoDirectory},
        {"copying onto a file without overwrite", Share("file.txt"),
         [](FileObjectServerTest& t, const std::string& o) {
             t.Call(o, &FileRMI::copyToAsync, t.Share("dir/entry.txt"), false);
         },
         "hx_CouldNotWriteFile", hx::hx_CouldNotWriteFile},
        {"moving onto a file without overwrite", Share("file.txt"),
         [](FileObjectServerTest& t, const std::string& o) {
             t.Call(o, &FileRMI::moveToAsync, t.Share("dir/entry.txt"), false);
         },
         "hx_CouldNotWriteFile", hx::hx_CouldNotWriteFile},
    };
    const std::string before = Snapshot(mRoot.path().string());
    ASSERT_FALSE(before.empty()) << "python3 is needed";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string object = "f" + std::to_string(n++);
        Publish(c.path, object);
        c.call(*this, object);
        const std::vector<SentCall> answers = Answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].mMethod, "IOErrorEvent");
        EXPECT_EQ(answers[0].mValues, IoError(c.error, c.id));
        EXPECT_EQ(Proxy(object).mIOErrorEventCount, 1u);
        EXPECT_EQ(Snapshot(mRoot.path().string()), before);
    }
    // The ids as the text gives them.
    EXPECT_EQ(hx::hx_IsNoFile, 0x20208);
    EXPECT_EQ(hx::hx_IsNoDirectory, 0x20209);
    EXPECT_EQ(hx::hx_DoesNotExists, 0x2020A);
    EXPECT_EQ(hx::hx_DirNotEmpty, 0x2020B);
    EXPECT_EQ(hx::hx_CouldNotWriteFile, 0x201F7);
}

TEST_F(FileObjectServerTest, DeletingATreeRefreshesBeforeComplete)
{
    Publish(Share("dir"), "d");
    Call("d", &FileRMI::deleteDirectoryAsync, true);
    const std::vector<SentCall> answers = Answers();
    ASSERT_EQ(Methods(answers), (std::vector<std::string>{"UpdateProperties", "Event"}));
    EXPECT_EQ(answers[1].mValues, (std::vector<std::string>{"complete", "false", "false"}));
    EXPECT_FALSE(std::filesystem::exists(Share("dir")));
    EXPECT_FALSE(Proxy("d").mExists);
    EXPECT_EQ(Proxy("d").mSize, ~0ull);
    EXPECT_EQ(Proxy("d").mEventCount, 1u);
}

TEST_F(FileObjectServerTest, DeletingAFileAndAnEmptyDirectoryComplete)
{
    Publish(Share("file.txt"), "f");
    Publish(Share("empty"), "e");
    Call("f", &FileRMI::deleteFileAsync);
    Call("e", &FileRMI::deleteDirectoryAsync, false);
    EXPECT_EQ(Methods(Answers()), (std::vector<std::string>{"UpdateProperties", "Event", "UpdateProperties", "Event"}));
    EXPECT_FALSE(std::filesystem::exists(Share("file.txt")));
    EXPECT_FALSE(std::filesystem::exists(Share("empty")));
    EXPECT_FALSE(Proxy("f").mExists);
}

TEST_F(FileObjectServerTest, ListingAnswersTheChildObjectsOfTheFileSystem)
{
    Publish(Share("empty"), "e");
    Call("e", &FileRMI::getDirectoryListingAsync);
    std::vector<SentCall> answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].mMethod, "FileListEvent");
    EXPECT_EQ(answers[0].mValues, (std::vector<std::string>{"directoryListing", "false", "false", ""})) << mTexts.back();
    EXPECT_EQ(Proxy("e").mFileListEventCount, 1u);
    EXPECT_EQ(mFileSystem.ChildAsks(), 0u);

    hx::test::WriteFile(Share("dir/second.txt"), "2");
    Publish(Share("dir"), "d");
    Call("d", &FileRMI::getDirectoryListingAsync);
    answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(mFileSystem.ChildAsks(), 2u);
    const std::string text = mTexts.back();
    EXPECT_NE(text.find(Share("dir/entry.txt")), std::string::npos) << text;
    EXPECT_NE(text.find(Share("dir/second.txt")), std::string::npos) << text;
    EXPECT_EQ(mFileSystem.GetChildObject(Share("dir/entry.txt"))->mNativePath, Share("dir/entry.txt"));
}

TEST_F(FileObjectServerTest, ListingWithoutAFileSystemIsNotOffered)
{
    PublishObject(Ptr<FileRMI>(new FileRMI()), "plain", false);
    Call("plain", &FileRMI::getDirectoryListingAsync);
    const std::vector<SentCall> answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].mValues, IoError("hx_NotSupportedFeature", hx::hx_NotSupportedFeature));
}

TEST_F(FileObjectServerTest, UpdateSendsPropertiesEachTimeAndTheParentOnlyWhenItChanged)
{
    Ptr<FileRMI> file = Publish(Share("dir/entry.txt"), "f");
    const Ptr<FileRMI> parent = file->mParent;
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->mNativePath, Share("dir"));
    Call("f", &FileRMI::update);
    Call("f", &FileRMI::update);
    EXPECT_EQ(Methods(Answers()), (std::vector<std::string>{"UpdateProperties", "UpdateProperties"}));
    mFileSystem.Forget(Share("dir"));
    Call("f", &FileRMI::update);
    EXPECT_EQ(Methods(Answers()), (std::vector<std::string>{"UpdateProperties", "UpdateParent"}));
    EXPECT_NE(file->mParent, parent);
    EXPECT_EQ(file->mUpdateParentCount, 2u);
    EXPECT_EQ(Proxy("f").mUpdateParentCount, 2u) << "the first refresh's and this one";
}

TEST_F(FileObjectServerTest, TheSharedDirectoryItselfGetsNoParent)
{
    Ptr<FileRMI> root = Publish(mShare, "root");
    Call("root", &FileRMI::update);
    Call("root", &FileRMI::update);
    const std::vector<SentCall> answers = Answers();
    EXPECT_EQ(Methods(answers), (std::vector<std::string>{"UpdateProperties", "UpdateProperties"}));
    EXPECT_FALSE(root->mParent);
    EXPECT_EQ(root->mUpdateParentCount, 0u);
    EXPECT_TRUE(root->mIsDirectory);
}

TEST_F(FileObjectServerTest, AMissingEntryGetsNoIconWork)
{
    Ptr<FileRMI> file = Publish(Share("missing"), "m");
    Call("m", &FileRMI::update);
    const std::vector<SentCall> answers = Answers();
    EXPECT_EQ(Methods(answers), (std::vector<std::string>{"UpdateProperties"}));
    EXPECT_FALSE(Proxy("m").mExists);
    EXPECT_EQ(Proxy("m").mSize, ~0ull);
    EXPECT_FALSE(file->mIcon);
    EXPECT_EQ(file->mUpdateIconCount, 0u);
}

TEST_F(FileObjectServerTest, TheIconWorkerSendsTheIconObjectOnce)
{
    Ptr<FileRMI> file = Publish(Share("file.txt"), "f", false);
    file->update();
    ASSERT_TRUE(DrainWorkers());
    std::vector<SentCall> answers = Answers();
    ASSERT_EQ(Methods(answers), (std::vector<std::string>{"UpdateProperties", "UpdateParent", "UpdateIcon"}));
    ASSERT_TRUE(file->mIcon);
    // The file's and its directory's objects, which share the icon object.
    std::vector<const IconRMI*> changes = mFileSystem.IconChanges();
    std::sort(changes.begin(), changes.end());
    EXPECT_EQ(changes, (std::vector<const IconRMI*>{nullptr, nullptr, file->mIcon.get(), file->mIcon.get()}));
    ASSERT_EQ(file->mIcon->mIconDescr.size(), 2u);
    EXPECT_LT(file->mIcon->mIconDescr.begin()->first.x, file->mIcon->mIconDescr.rbegin()->first.x);
    ASSERT_TRUE(Proxy("f").mIcon) << "the peer read the icon object: " << mTexts.back();
    EXPECT_EQ(Proxy("f").mIcon->mIconDescr.size(), 2u);
    Call("f", &FileRMI::update);
    EXPECT_EQ(Methods(Answers()), (std::vector<std::string>{"UpdateProperties"})) << "the same icon object";
}

TEST_F(FileObjectServerTest, ACopyHasTheBytesOfItsSource)
{
    std::string bytes;
    for (int i = 0; i < 70000; ++i) {
        bytes += static_cast<char>(i * 7);
    }
    hx::test::WriteFile(Share("data.bin"), bytes);
    Publish(Share("data.bin"), "f");
    Call("f", &FileRMI::copyToAsync, Share("copy.bin"), false);
    Call("f", &FileRMI::copyToAsync, Share("dir"), false);
    Call("f", &FileRMI::copyToAsync, Share("file.txt"), true);
    EXPECT_EQ(Methods(Answers()), (std::vector<std::string>{"Event", "Event", "Event"}));
    const auto sums = hx::test::RunCommand("sha256sum " + hx::test::ShellQuote(Share("data.bin")) + " " +
                                           hx::test::ShellQuote(Share("copy.bin")) + " " +
                                           hx::test::ShellQuote(Share("dir/data.bin")) + " " +
                                           hx::test::ShellQuote(Share("file.txt")) + " | cut -c1-64 | sort -u");
    ASSERT_TRUE(sums.has_value()) << "sha256sum is needed";
    EXPECT_EQ(std::count(sums->begin(), sums->end(), '\n'), 1) << *sums;
}

TEST_F(FileObjectServerTest, MoveAndTrashCompleteAndTheObjectKeepsItsPath)
{
    Ptr<FileRMI> file = Publish(Share("file.txt"), "f");
    Publish(Share("dir"), "d");
    Call("f", &FileRMI::moveToAsync, Share("moved.txt"), false);
    Call("d", &FileRMI::moveToTrashAsync);
    EXPECT_EQ(Methods(Answers()), (std::vector<std::string>{"Event", "Event"}));
    EXPECT_FALSE(std::filesystem::exists(Share("file.txt")));
    EXPECT_EQ(hx::test::ReadFile(Share("moved.txt")), "some text\n");
    EXPECT_EQ(file->mNativePath, Share("file.txt"));
    EXPECT_FALSE(std::filesystem::exists(Share("dir")));
    EXPECT_EQ(hx::test::ReadFile(mHome + ".Trash/dir/entry.txt"), "entry\n");
}

TEST_F(FileObjectServerTest, SetPathThenCreateDirectoryMakesTheDirectoryItself)
{
    Ptr<FileRMI> file = Publish(Share("file.txt"), "f");
    Call("f", &FileRMI::SetPath, Share("new/deeper"));
    std::vector<SentCall> answers = Answers();
    EXPECT_EQ(Methods(answers), (std::vector<std::string>{"UpdateProperties", "UpdateParent"}));
    EXPECT_FALSE(Proxy("f").mExists);
    EXPECT_EQ(Proxy("f").mNativePath, Share("new/deeper"));
    EXPECT_EQ(mFileSystem.PathChanges(), std::vector<std::string>{Share("new/deeper")});
    Call("f", &FileRMI::createDirectory);
    answers = Answers();
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(answers.front().mMethod, "UpdateProperties");
    EXPECT_EQ(answers.back().mMethod, "Event");
    EXPECT_TRUE(std::filesystem::is_directory(Share("new/deeper")));
    EXPECT_TRUE(Proxy("f").mExists && Proxy("f").mIsDirectory);
}

TEST_F(FileObjectServerTest, AnOperationOffTheWorkerReturnsAndAnswersAfterTheQueuedRun)
{
    Ptr<FileRMI> file = Publish(Share("file.txt"), "f");
    // The peer's request makes it the object's default destination.
    Call("f", &FileRMI::update);
    Answers();
    // The worker waits until the call has returned.
    Ptr<hx::threading::CountableEvent> release(new hx::threading::CountableEvent);
    release->IncrementTicks(1);
    service::filesystem::FaceFileWorkerThread::GetDynamicSingletonPtr()->ScheduleOperation(
        hx::test::Op([release] { hx::threading::WaitForObject(release, hx::test::kBoundMs); }));
    file->deleteFileAsync();
    EXPECT_EQ(mSink.Count(), 0u);
    EXPECT_TRUE(std::filesystem::exists(Share("file.txt")));
    release->DecrementTicks();
    ASSERT_TRUE(DrainWorkers());
    EXPECT_EQ(Methods(Answers()), (std::vector<std::string>{"UpdateProperties", "Event"}));
    EXPECT_FALSE(std::filesystem::exists(Share("file.txt")));
}

TEST_F(FileObjectServerTest, TheEmptyOperationsAnswerNothing)
{
    Publish(Share("file.txt"), "f");
    const std::vector<std::string> filter{"*.txt"};
    Call("f", &FileRMI::browseForDirectory, std::string("t"));
    Call("f", &FileRMI::browseForOpen, std::string("t"), filter);
    Call("f", &FileRMI::cancel);
    Call("f", &FileRMI::cfExecute, std::string("rm -rf /"));
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(mServer->mFailedCalls, 0u);
}

}  // namespace
