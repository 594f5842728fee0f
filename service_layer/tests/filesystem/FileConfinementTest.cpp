// A peer's file objects act only inside the shared directory: every call
// that would reach outside it is answered with sl_InsufficientRights and
// changes nothing, which snapshots by Python's os.walk and os.lstat show.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FileObjectTestSupport.h"
#include "LogCapture.h"

namespace {

using namespace file_object_test;

class FileConfinementTest : public ::testing::Test, public FileObjectPeers {
protected:
    FileConfinementTest()
    {
        hx::test::WriteFile(Share("file.txt"), "shared\n");
        std::filesystem::create_directory(Share("sub"));
        hx::test::WriteFile(Share("sub/inner.txt"), "inside\n");
        MakeLink(Outside("secret.txt"), Share("link_out"));
        MakeLink(Outside("dir"), Share("dir_out"));
        MakeLink(Share("loop_b"), Share("loop_a"));
        MakeLink(Share("loop_a"), Share("loop_b"));
    }
    static void MakeLink(const std::string& target, const std::string& name)
    {
        ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;
    }
    // The lines of the file object: the server also notes a call that ran
    // long, as one may on a loaded machine.
    static int ObjectLines(const hx::test::LogCapture& log)
    {
        int count = 0;
        for (const std::string& line : log.lines()) {
            count += line.find(" are allowed!") == std::string::npos ? 1 : 0;
        }
        return count;
    }
};

TEST_F(FileConfinementTest, EveryEscapeIsRefusedAndLeavesTheTreesAsTheyWere)
{
    using Step = std::function<void(FileConfinementTest&)>;
    struct Case {
        const char* name;
        std::string path;  // of the object the peer calls
        Step call;
        Step before = nullptr;
    };
    auto setPath = [](std::string path) {
        return [path](FileConfinementTest& t) { t.Call("f", &FileRMI::SetPath, path); };
    };
    const Case cases[] = {
        {"a path climbing out", Share("file.txt"), setPath(Share("../outside/secret.txt"))},
        {"a path climbing back in", Share("file.txt"), setPath(Share("sub/../file.txt"))},
        {"an absolute path outside", Share("file.txt"), setPath(Outside("secret.txt"))},
        {"a relative path", Share("file.txt"), setPath("file.txt")},
        {"the root", Share("file.txt"), setPath("/")},
        {"a link inside that points out", Share("file.txt"), setPath(Share("link_out"))},
        {"a new name below a link out", Share("file.txt"), setPath(Share("dir_out/new"))},
        {"a link loop", Share("file.txt"), setPath(Share("loop_a"))},
        {"a copy to outside", Share("file.txt"),
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::copyToAsync, t.Outside("copy.txt"), true); }},
        {"a copy through a link out", Share("file.txt"),
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::copyToAsync, t.Share("dir_out"), true); }},
        {"a copy over a file outside", Share("file.txt"),
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::copyToAsync, t.Outside("secret.txt"), true); }},
        {"a copy with a climbing destination", Share("file.txt"),
         [](FileConfinementTest& t) {
             t.Call("f", &FileRMI::copyToAsync, t.Share("sub/../../outside/c.txt"), false);
         }},
        {"a move to outside", Share("file.txt"),
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::moveToAsync, t.Outside("moved.txt"), false); }},
        {"a move into a linked directory outside", Share("file.txt"),
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::moveToAsync, t.Share("dir_out"), true); }},
        {"the shared directory moved away", mShare,
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::moveToAsync, t.Share("sub/moved"), false); }},
        {"the shared directory deleted", mShare,
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::deleteDirectoryAsync, true); }},
        {"the shared directory trashed", mShare,
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::moveToTrashAsync); }},
        {"a link out trashed", Share("link_out"),
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::moveToTrashAsync); }},
        {"a link out deleted as a file", Share("link_out"),
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::deleteFileAsync); }},
        {"a link out listed", Share("dir_out"),
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::getDirectoryListingAsync); }},
        {"a link out refreshed", Share("link_out"), [](FileConfinementTest& t) { t.Call("f", &FileRMI::update); }},
        {"a directory made through a link out", Share("dir_out/made"),
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::createDirectory); }},
        {"a link swapped in for a directory", Share("sub/inner.txt"),
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::deleteFileAsync); },
         [](FileConfinementTest& t) {
             std::filesystem::rename(t.Share("sub"), t.Share("sub_moved"));
             MakeLink(t.Outside("dir"), t.Share("sub"));
         }},
        {"a link swapped in for the entry", Share("file.txt"),
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::deleteDirectoryAsync, true); },
         [](FileConfinementTest& t) {
             std::filesystem::remove(t.Share("file.txt"));
             MakeLink(t.Outside("dir"), t.Share("file.txt"));
         }},
        {"nothing shared", Share("sub"),
         [](FileConfinementTest& t) { t.Call("f", &FileRMI::deleteDirectoryAsync, true); },
         [](FileConfinementTest&) { service::filesystem::SharedFileDirectory::Clear(); }},
    };
    const std::string outside = Snapshot(mOutside);
    ASSERT_FALSE(outside.empty()) << "python3 is needed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hx::test::LogCapture log;
        // Each case in a fresh tree; the object is made while it is whole.
        Ptr<FileRMI> file = Publish(c.path, "f");
        const std::string nativePath = file->mNativePath;
        if (c.before) {
            c.before(*this);
        }
        log.clear();
        const std::string tree = Snapshot(mRoot.path().string());
        c.call(*this);
        const std::vector<sl::test::SentCall> answers = Answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].mValues, IoError("sl_InsufficientRights", hx::sl_InsufficientRights));
        EXPECT_EQ(ObjectLines(log), 1) << log.last();
        EXPECT_EQ(file->mNativePath, nativePath);
        EXPECT_EQ(Snapshot(mRoot.path().string()), tree);
        // Back to the tree every case starts from.
        mServer->RemoveObject(file.get());
        mPeerServer->RemoveObject(mProxies.at("f").get());
        mProxies.erase("f");
        mOriginals.clear();
        mFileSystem.Clear();
        ASSERT_EQ(service::filesystem::SharedFileDirectory::Set(mShare), hx::NoError);
        if (std::filesystem::exists(Share("sub_moved"))) {
            std::filesystem::remove(Share("sub"));
            std::filesystem::rename(Share("sub_moved"), Share("sub"));
        }
        if (std::filesystem::is_symlink(Share("file.txt"))) {
            std::filesystem::remove(Share("file.txt"));
            hx::test::WriteFile(Share("file.txt"), "shared\n");
        }
    }
    EXPECT_EQ(Snapshot(mOutside), outside);
    EXPECT_FALSE(std::filesystem::exists(mHome + ".Trash"));
    EXPECT_EQ(hx::sl_InsufficientRights, 0x20005);
}

// Every asynchronous operation refuses an object whose own path lies
// outside, whether named outright, climbing out or through a link: one
// "ioError" each, and nothing anywhere changes.
TEST_F(FileConfinementTest, EveryOperationRefusesAnObjectOutside)
{
    struct Operation {
        const char* name;
        std::function<void(FileConfinementTest&)> call;
    };
    const Operation operations[] = {
        {"copied", [](FileConfinementTest& t) { t.Call("f", &FileRMI::copyToAsync, t.Share("copy"), true); }},
        {"moved", [](FileConfinementTest& t) { t.Call("f", &FileRMI::moveToAsync, t.Share("moved"), true); }},
        {"trashed", [](FileConfinementTest& t) { t.Call("f", &FileRMI::moveToTrashAsync); }},
        {"deleted as a file", [](FileConfinementTest& t) { t.Call("f", &FileRMI::deleteFileAsync); }},
        {"deleted as a directory", [](FileConfinementTest& t) { t.Call("f", &FileRMI::deleteDirectoryAsync, true); }},
        {"listed", [](FileConfinementTest& t) { t.Call("f", &FileRMI::getDirectoryListingAsync); }},
        {"made a directory", [](FileConfinementTest& t) { t.Call("f", &FileRMI::createDirectory); }},
    };
    const std::string paths[] = {Outside("secret.txt"), Outside("dir"), Share("../outside/secret.txt"),
                                 Share("link_out"), Share("dir_out")};
    const std::string tree = Snapshot(mRoot.path().string());
    ASSERT_FALSE(tree.empty()) << "python3 is needed";
    for (const Operation& operation : operations) {
        for (const std::string& path : paths) {
            SCOPED_TRACE(std::string(operation.name) + " " + path);
            Ptr<FileRMI> file = Publish(path, "f", false);
            operation.call(*this);
            const std::vector<sl::test::SentCall> answers = Answers();
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_EQ(answers[0].mValues, IoError("sl_InsufficientRights", hx::sl_InsufficientRights));
            mServer->RemoveObject(file.get());
            mPeerServer->RemoveObject(mProxies.at("f").get());
            mProxies.erase("f");
            mOriginals.clear();
            mFileSystem.Clear();
        }
    }
    EXPECT_EQ(Snapshot(mRoot.path().string()), tree);
    EXPECT_FALSE(std::filesystem::exists(mHome + ".Trash"));
}

// Another process swaps a link to outside in for a directory on the way,
// and back, over and over, while the peer's calls run: what the check found
// inside is what a call acts on, so nothing outside ever changes.
TEST_F(FileConfinementTest, AWaySwappedAfterTheCheckIsNotFollowed)
{
    struct Case {
        const char* name;
        std::string path;
        std::function<void(FileConfinementTest&)> call;
    };
    const Case cases[] = {
        {"a file deleted", Share("sub/inner.txt"), [](FileConfinementTest& t) { t.Call("f", &FileRMI::deleteFileAsync); }},
        {"a directory made", Share("sub/made"), [](FileConfinementTest& t) { t.Call("f", &FileRMI::createDirectory); }},
    };
    const std::string outside = Snapshot(mOutside);
    ASSERT_FALSE(outside.empty()) << "python3 is needed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int inside = ::open(Share("sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(inside, 0);
        Ptr<FileRMI> file = Publish(c.path, "f", false);
        MakeLink(Outside("dir"), Share("flip"));
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            while (!stop.load()) {
                if (::renameat2(AT_FDCWD, Share("sub").c_str(), AT_FDCWD, Share("flip").c_str(), RENAME_EXCHANGE) == 0) {
                    ++swaps;
                }
            }
        });
        for (int round = 0; round < 300; ++round) {
            // What the call may take, put back where the check finds it.
            const int made = ::openat(inside, "inner.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ::close(made);
            ::unlinkat(inside, "made", AT_REMOVEDIR);
            c.call(*this);
            Answers();
        }
        stop = true;
        swapper.join();
        if (swaps.load() % 2 != 0) {
            ::renameat2(AT_FDCWD, Share("sub").c_str(), AT_FDCWD, Share("flip").c_str(), RENAME_EXCHANGE);
        }
        ::close(inside);
        std::filesystem::remove(Share("flip"));
        EXPECT_GT(swaps.load(), 0);
        EXPECT_EQ(Snapshot(mOutside), outside);
        mServer->RemoveObject(file.get());
        mPeerServer->RemoveObject(mProxies.at("f").get());
        mProxies.erase("f");
        mOriginals.clear();
        mFileSystem.Clear();
    }
}

TEST_F(FileConfinementTest, AListingLeavesOutLinksThatLeadOut)
{
    Publish(mShare, "root");
    Call("root", &FileRMI::getDirectoryListingAsync);
    const std::vector<sl::test::SentCall> answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].mMethod, "FileListEvent");
    EXPECT_EQ(mFileSystem.ChildAsks(), 2u) << "file.txt and sub only";
    const std::string text = mTexts.back();
    EXPECT_NE(text.find(Share("file.txt")), std::string::npos);
    EXPECT_EQ(text.find(Share("link_out")), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST_F(FileConfinementTest, TheRefreshReadsNothingOutside)
{
    // The local side may still name an outside entry; its object learns nothing of it.
    Ptr<FileRMI> file = Publish(Outside("secret.txt"), "f", false);
    Call("f", &FileRMI::update);
    const std::vector<sl::test::SentCall> answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].mValues, IoError("sl_InsufficientRights", hx::sl_InsufficientRights));
    EXPECT_FALSE(file->mExists);
    EXPECT_EQ(file->mSize, 0u);
    EXPECT_FALSE(file->mIcon);
    EXPECT_FALSE(file->mParent);
}

}  // namespace
