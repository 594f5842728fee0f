#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mem/TestFiles.h"
#include "TextPattern.h"
#include "io/Path.h"
#include "support/UserDatabase.h"

namespace {

using hx::io::Path;
using hx::test::LogCapture;
using hx::test::DirText;
using hx::test::Exists;
using hx::test::LinesWith;
using hx::test::ReadFile;
using hx::test::WriteFile;

std::deque<std::string> Sorted(std::deque<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

std::string Bytes(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    }
    return bytes;
}

class PathOperationsTest : public ::testing::Test {
protected:
    hx::test::TempDir mDir;
};

TEST_F(PathOperationsTest, CreatePathMakesTheMissingDirectories)
{
    EXPECT_EQ(Path(mDir.File("a/b/c/"), false).CreatePath(), hx::NoError);
    EXPECT_TRUE(std::filesystem::is_directory(mDir.File("a/b/c")));
    EXPECT_EQ(Path(mDir.File("a/b/c/"), false).CreatePath(), hx::NoError);

    EXPECT_EQ(hx::io::CreatePath(mDir.File("f/g.txt"), true), hx::NoError);
    EXPECT_TRUE(std::filesystem::is_directory(mDir.File("f")));
    EXPECT_FALSE(Exists(mDir.File("f/g.txt")));

    WriteFile(mDir.File("plain"), "x");
    EXPECT_EQ(Path(mDir.File("plain/sub/"), false).CreatePath(), static_cast<hx::ErrorID>(EEXIST));
    EXPECT_EQ(Path(mDir.File("plain"), false).CreatePath(), static_cast<hx::ErrorID>(EEXIST));
    EXPECT_EQ(ReadFile(mDir.File("plain")), "x");
}

TEST_F(PathOperationsTest, ListDirectoryAppendsTheEntryNames)
{
    std::deque<std::string> names{"kept"};
    EXPECT_EQ(Path(DirText(mDir), false).ListDirectory(names), hx::NoError);
    EXPECT_EQ(names, std::deque<std::string>{"kept"});

    WriteFile(mDir.File("one"), "1");
    mkdir((mDir.File("two")).c_str(), 0755);
    symlink("/nowhere", (mDir.File("three")).c_str());
    EXPECT_EQ(Path(DirText(mDir), false).ListDirectory(names), hx::NoError);
    EXPECT_EQ(Sorted(names), (std::deque<std::string>{"kept", "one", "three", "two"}));

    EXPECT_EQ(Path(mDir.File("one"), true).ListDirectory(names), hx::hx_IsNoDirectory);
    EXPECT_EQ(Path(mDir.File("missing/"), false).ListDirectory(names), hx::hx_IsNoDirectory);
}

TEST_F(PathOperationsTest, RemoveCountsEveryRemovedEntry)
{
    Path(mDir.File("t/sub/"), false).CreatePath();
    WriteFile(mDir.File("t/1"), "a");
    WriteFile(mDir.File("t/2"), "b");
    WriteFile(mDir.File("t/sub/3"), "c");
    int count = 7;
    EXPECT_EQ(Path(mDir.File("t"), false).Remove(&count, 0), hx::NoError);
    EXPECT_EQ(count, 12);
    EXPECT_FALSE(Exists(mDir.File("t")));

    WriteFile(mDir.File("file"), "x");
    EXPECT_EQ(Path(mDir.File("file"), true).Remove(&count, 0), hx::NoError);
    EXPECT_EQ(count, 13);
    EXPECT_EQ(Path(mDir.File("file"), true).Remove(&count, 0), static_cast<hx::ErrorID>(ENOENT));
    EXPECT_EQ(Path(mDir.File("missing/"), false).Remove(&count, 0), hx::hx_IsNoDirectory);
    EXPECT_EQ(count, 13);
}

TEST_F(PathOperationsTest, RemoveStopsAtTheDepthLimit)
{
    LogCapture log;
    std::string deep = mDir.File("deep/");
    for (int level = 1; level < 40; ++level) {
        deep += "d/";
    }
    ASSERT_EQ(Path(deep, false).CreatePath(), hx::NoError);
    WriteFile(deep + "leaf", "x");
    int count = 0;
    EXPECT_NE(Path(mDir.File("deep"), false).Remove(&count, 0), hx::NoError);
    // Levels 0 to 31 are entered; the directory at level 32 is left whole.
    std::string kept = mDir.File("deep/");
    for (int level = 1; level <= Path::cMaxTreeDepth; ++level) {
        kept += "d/";
    }
    EXPECT_TRUE(Exists(kept));
    EXPECT_TRUE(Exists(deep + "leaf"));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(LinesWith("is deeper than supported!"), 1);

    for (int depth : {Path::cMaxTreeDepth, -1}) {
        count = 3;
        EXPECT_EQ(Path(mDir.File("deep"), false).Remove(&count, depth), hx::dl_PathNameToLong);
        EXPECT_EQ(count, 3);
    }
}

TEST_F(PathOperationsTest, RemoveTakesLinksAsLinks)
{
    Path(mDir.File("outside/"), false).CreatePath();
    WriteFile(mDir.File("outside/keep"), "precious");
    Path(mDir.File("tree/"), false).CreatePath();
    symlink((mDir.File("outside")).c_str(), (mDir.File("tree/link")).c_str());
    symlink((mDir.File("outside")).c_str(), (mDir.File("toplink")).c_str());

    int count = 0;
    EXPECT_EQ(Path(mDir.File("tree"), false).Remove(&count, 0), hx::NoError);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Path(mDir.File("toplink"), false).Remove(&count, 0), hx::NoError);
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(Exists(mDir.File("toplink")));
    EXPECT_EQ(ReadFile(mDir.File("outside/keep")), "precious");
}

TEST_F(PathOperationsTest, DirectorySizeSumsRegularFilesOnce)
{
    Path(mDir.File("s/sub/"), false).CreatePath();
    WriteFile(mDir.File("s/a"), std::string(100, 'a'));
    WriteFile(mDir.File("s/sub/b"), std::string(50, 'b'));
    WriteFile(mDir.File("big"), std::string(5000, 'c'));
    symlink((mDir.File("big")).c_str(), (mDir.File("s/filelink")).c_str());
    symlink((mDir.File("s")).c_str(), (mDir.File("s/sub/loop")).c_str());
    mkfifo((mDir.File("s/fifo")).c_str(), 0600);

    Path dir(mDir.File("s"), false);
    EXPECT_EQ(dir.DirectorySize(), 150);
    WriteFile(mDir.File("s/late"), std::string(7, 'l'));
    EXPECT_EQ(dir.DirectorySize(), 150);
    dir.InvalidCache();
    EXPECT_EQ(dir.DirectorySize(), 157);

    EXPECT_EQ(Path(mDir.File("big"), true).DirectorySize(), 5000);
    EXPECT_EQ(Path(mDir.File("none"), true).DirectorySize(), -1);
}

class CopyTest : public PathOperationsTest {
protected:
    bool SameAsByCmp(const std::string& a, const std::string& b)
    {
        return hx::test::RunCommand("cmp -s " + hx::test::ShellQuote(a) + " " + hx::test::ShellQuote(b)).has_value();
    }
    // Nothing but the expected names: no temporary copy left behind.
    std::deque<std::string> Entries(const std::string& dir)
    {
        std::deque<std::string> names;
        Path(dir, false).ListDirectory(names);
        return Sorted(names);
    }
};

TEST_F(CopyTest, CopyIsByteExact)
{
    for (size_t size : {size_t(0), size_t(1), size_t(2500), size_t(65536), size_t(200001)}) {
        std::string source = mDir.File("src" + std::to_string(size));
        WriteFile(source, Bytes(size));
        std::string target = mDir.File("dst" + std::to_string(size));
        EXPECT_EQ(Path(source, true).CopyTo(target, false), hx::NoError) << size;
        EXPECT_TRUE(SameAsByCmp(source, target)) << size;
    }
}

TEST_F(CopyTest, CopyIntoADirectoryKeepsTheName)
{
    WriteFile(mDir.File("f.txt"), "content");
    mkdir((mDir.File("d")).c_str(), 0755);
    EXPECT_EQ(Path(mDir.File("f.txt"), true).CopyTo(mDir.File("d"), false), hx::NoError);
    EXPECT_EQ(ReadFile(mDir.File("d/f.txt")), "content");
    std::filesystem::remove(mDir.File("d/f.txt"));
    EXPECT_EQ(Path(mDir.File("f.txt"), true).CopyTo(mDir.File("d/"), false), hx::NoError);
    EXPECT_EQ(Entries(mDir.File("d")), std::deque<std::string>{"f.txt"});
}

TEST_F(CopyTest, ExistingTargetIsReplacedOnlyWhenAllowed)
{
    WriteFile(mDir.File("new"), "new contents");
    WriteFile(mDir.File("old"), "old");
    chmod((mDir.File("old")).c_str(), 0640);
    EXPECT_EQ(Path(mDir.File("new"), true).CopyTo(mDir.File("old"), false), hx::hx_CouldNotWriteFile);
    EXPECT_EQ(ReadFile(mDir.File("old")), "old");
    EXPECT_EQ(Path(mDir.File("new"), true).CopyTo(mDir.File("old"), true), hx::NoError);
    EXPECT_EQ(ReadFile(mDir.File("old")), "new contents");
    struct stat st {};
    stat((mDir.File("old")).c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Path(mDir.File("old"), true).CopyTo(mDir.File("old"), true), hx::NoError);
    EXPECT_EQ(ReadFile(mDir.File("old")), "new contents");
    EXPECT_EQ(Entries(DirText(mDir)), (std::deque<std::string>{"new", "old"}));
}

TEST_F(CopyTest, FailuresAreReportedAndLeaveTheTargetAlone)
{
    LogCapture log;
    WriteFile(mDir.File("target"), "keep me");
    EXPECT_EQ(Path(mDir.File("missing"), true).CopyTo(mDir.File("target"), true), hx::hx_CouldNotOpenFile);
    EXPECT_EQ(ReadFile(mDir.File("target")), "keep me");

    mkdir((mDir.File("dir")).c_str(), 0755);
    EXPECT_EQ(Path(mDir.File("dir"), true).CopyTo(mDir.File("target"), true), hx::hx_CouldNotReadFile);
    EXPECT_EQ(ReadFile(mDir.File("target")), "keep me");

    EXPECT_EQ(Path(mDir.File("target"), true).CopyTo(mDir.File("no/such/dir/x"), true), hx::hx_CouldNotWriteFile);
    EXPECT_EQ(Entries(DirText(mDir)), (std::deque<std::string>{"dir", "target"}));
    EXPECT_GE(LogCapture::Lines().size(), 3u);
}

TEST_F(CopyTest, SourceIsTheFileOnDiskNeverTheAssetOfItsName)
{
    LogCapture log;
    const std::string cwd = Path::GetCurrentDirectory().GetPath();
    ASSERT_EQ(chdir(DirText(mDir).c_str()), 0);
    mkdir("assets", 0755);
    WriteFile("assets/Pause.jpg", "disk copy");
    EXPECT_EQ(Path("assets/Pause.jpg", true).CopyTo("copy.jpg", false), hx::NoError);
    EXPECT_EQ(ReadFile("copy.jpg"), "disk copy");
    std::filesystem::remove("assets/Pause.jpg");
    EXPECT_EQ(Path("assets/Pause.jpg", true).CopyTo("other.jpg", false), hx::hx_CouldNotOpenFile);
    EXPECT_FALSE(Exists("other.jpg"));
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

// The system would see a NUL-cut text: "d/keep\0.txt" names "d/keep" there.
TEST_F(PathOperationsTest, PathsWithANulAreRefused)
{
    LogCapture log;
    const std::string keep = mDir.File("keep");
    WriteFile(keep, "kept");
    const std::string cut = keep + std::string("\0.txt", 5);
    Path withNul(cut, true);
    EXPECT_EQ(withNul.Remove(), hx::hx_WrongParameter);
    EXPECT_EQ(withNul.GetFileAttributeFlags(), 0u);
    EXPECT_EQ(withNul.CopyTo(mDir.File("copy"), true), hx::hx_WrongParameter);
    EXPECT_EQ(withNul.MoveTo(mDir.File("moved"), true), hx::hx_WrongParameter);
    EXPECT_EQ(Path(keep, true).CopyTo(cut, true), hx::hx_WrongParameter);
    EXPECT_EQ(Path(keep, true).MoveTo(cut, true), hx::hx_WrongParameter);
    EXPECT_EQ(Path(mDir.File("new") + std::string("\0/sub/", 6), false).CreatePath(), hx::hx_WrongParameter);
    std::deque<std::string> names;
    EXPECT_EQ(Path(DirText(mDir) + std::string("\0/", 2), false).ListDirectory(names), hx::hx_WrongParameter);
    EXPECT_EQ(LinesWith("NUL"), 7);
    EXPECT_EQ(ReadFile(keep), "kept");
    EXPECT_TRUE(names.empty());
    std::deque<std::string> entries;
    ASSERT_EQ(Path(DirText(mDir), false).ListDirectory(entries), hx::NoError);
    EXPECT_EQ(entries, std::deque<std::string>{"keep"});
}

TEST_F(PathOperationsTest, MoveToRenamesWithinTheRules)
{
    LogCapture log;
    WriteFile(mDir.File("a"), "A");
    mkdir((mDir.File("d")).c_str(), 0755);
    Path a(mDir.File("a"), true);
    EXPECT_EQ(a.MoveTo(mDir.File("d"), false), hx::NoError);
    EXPECT_EQ(ReadFile(mDir.File("d/a")), "A");
    EXPECT_EQ(a.GetPath(), mDir.File("a"));

    WriteFile(mDir.File("b"), "B");
    EXPECT_EQ(Path(mDir.File("d/a"), true).MoveTo(mDir.File("b"), false), hx::hx_CouldNotWriteFile);
    EXPECT_EQ(Path(mDir.File("d/a"), true).MoveTo(mDir.File("b"), true), hx::NoError);
    EXPECT_EQ(ReadFile(mDir.File("b")), "A");

    EXPECT_EQ(Path(mDir.File("gone"), true).MoveTo(mDir.File("c"), false), hx::sl_GeneralException);
    ASSERT_EQ(LogCapture::Lines().size(), 1u);
    EXPECT_NE(LogCapture::Lines()[0].find("Error on rename (..) No such file or directory"), std::string::npos);
    EXPECT_EQ(LogCapture::Lines()[0].rfind("manager/src/io/unix/Path_unix: 196: ", 0), 0u);
}

// Runs the process-wide start-up with a given HOME and restores it.
class WellKnownDirectoryTest : public PathOperationsTest {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        mHadHome = home != nullptr;
        mHome = home ? home : "";
    }
    void TearDown() override
    {
        if (mHadHome) {
            setenv("HOME", mHome.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        const char* argv[] = {"manager_tests"};
        Path::Init(1, argv);
    }
    bool mHadHome = false;
    std::string mHome;
};

TEST_F(WellKnownDirectoryTest, DirectoriesComeFromHome)
{
    setenv("HOME", "/home/user", 1);
    const char* argv[] = {"/Applications/Tool.app/Contents/MacOS/Tool", "-x", "y"};
    Path::Init(3, argv);
    EXPECT_EQ(Path::mUserDirectory, "/home/user/");
    EXPECT_EQ(Path::mDocumentsDirectory, "/home/user/");
    EXPECT_EQ(Path::mApplicationStorageDirectory, "/home/user/");
    EXPECT_EQ(Path::mDesktopDirectory, "/home/user/Desktop/");
    EXPECT_EQ(Path::mTempDirectory, "/tmp/");
    EXPECT_EQ(Path::mInternetCacheDirectory, "/tmp/");
    EXPECT_EQ(Path::mApplicationDirectory, "/Applications/Tool.app/Contents/MacOS/");
    EXPECT_EQ(Path::mProcessPathWithName, "/Applications/Tool.app/Contents/MacOS/Tool");
    EXPECT_EQ(Path::mCommandLine, "/Applications/Tool.app/Contents/MacOS/Tool -x y ");

}

// An unset, empty or relative HOME names no home (either would put the
// trash and the desktop at the root of the file system or below whatever
// directory the process works in): the user database's does; a user with
// neither gets /tmp.
TEST_F(WellKnownDirectoryTest, WithoutAnAbsoluteHomeTheUserDatabasesServes)
{
    const std::string database = platform::test::DatabaseHome(::getuid()) + "/";
    ASSERT_NE(database, "/");
    const char* argv[] = {"manager_tests"};
    for (const char* home : {static_cast<const char*>(nullptr), "", "user", "Desktop/.."}) {
        home ? setenv("HOME", home, 1) : unsetenv("HOME");
        Path::Init(1, argv);
        EXPECT_EQ(Path::mUserDirectory, database) << (home ? home : "unset");
        EXPECT_EQ(Path::mDocumentsDirectory, database) << (home ? home : "unset");
        EXPECT_EQ(Path::mDesktopDirectory, database + "Desktop/") << (home ? home : "unset");
    }
    unsetenv("HOME");
    const std::optional<std::string> none =
        platform::test::InWorld({std::nullopt, platform::test::kUnknownUser}, [&argv] {
            Path::Init(1, argv);
            return Path::mUserDirectory + " " + Path::mDesktopDirectory;
        });
    if (!none) {
        GTEST_SKIP() << "a child of another user takes root";
    }
    EXPECT_EQ(*none, "/tmp/ /tmp/Desktop/");
}

TEST_F(WellKnownDirectoryTest, ProgramPathIsFoundFromTheWorkingDirectory)
{
    std::string cwd = Path::GetCurrentDirectory().GetPath();
    // A bare name was looked up along PATH, not in the working directory,
    // where a program of that name may be planted: it is the running program.
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
    struct Case {
        const char* program;
        std::string directory;
        std::string withName;
    };
    const std::vector<Case> cases = {
        {"./prog", cwd, cwd + "prog"},
        {"prog", self.parent_path().string() + "/", self.string()},
        {"bin/prog", cwd + "bin/", cwd + "bin/prog"},
    };
    for (const auto& c : cases) {
        const char* argv[] = {c.program};
        Path::Init(1, argv);
        EXPECT_EQ(Path::mApplicationDirectory, c.directory) << c.program;
        EXPECT_EQ(Path::mProcessPathWithName, c.withName) << c.program;
    }
    Path::Init(0, nullptr);
    EXPECT_EQ(Path::mApplicationDirectory, cwd);
    EXPECT_EQ(Path::mProcessPathWithName, "");

    Path::setLogFileName("logs/../x.log");
    EXPECT_EQ(Path::mLogFileName, cwd + "x.log");
}

TEST_F(WellKnownDirectoryTest, TrashIsCreatedAndKeepsEveryItem)
{
    setenv("HOME", DirText(mDir).c_str(), 1);
    const char* argv[] = {"manager_tests"};
    Path::Init(1, argv);
    for (const char* content : {"first", "second", "third"}) {
        WriteFile(mDir.File("report.txt"), content);
        EXPECT_EQ(Path(mDir.File("report.txt"), true).MoveToTrash(), hx::NoError);
    }
    mkdir((mDir.File("folder")).c_str(), 0755);
    EXPECT_EQ(Path(mDir.File("folder"), false).MoveToTrash(), hx::NoError);
    EXPECT_EQ(ReadFile(mDir.File(".Trash/report.txt")), "first");
    EXPECT_EQ(ReadFile(mDir.File(".Trash/report 2.txt")), "second");
    EXPECT_EQ(ReadFile(mDir.File(".Trash/report 3.txt")), "third");
    EXPECT_TRUE(std::filesystem::is_directory(mDir.File(".Trash/folder")));
    EXPECT_FALSE(Exists(mDir.File("report.txt")));
}

TEST(TemporaryNameTest, NamesAreFreshPrivateFiles)
{
    const char* argv[] = {"manager_tests"};
    Path::Init(1, argv);
    const hx::test::TextPattern form("/tmp/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp");
    std::string first;
    std::string second;
    ASSERT_TRUE(Path::GetTemporaryFileName(first));
    ASSERT_TRUE(Path::GetTemporaryFileName(second));
    EXPECT_NE(first, second);
    for (const auto& name : {first, second}) {
        EXPECT_TRUE(form.Matches(name)) << name;
        struct stat st {};
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        unlink(name.c_str());
    }
    EXPECT_EQ(Path::GenerateUUID().size(), 36u);

    std::vector<std::string> names(8);
    std::vector<std::thread> threads;
    for (auto& name : names) {
        threads.emplace_back([&name] { Path::GetTemporaryFileName(name); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    for (const auto& name : names) {
        EXPECT_TRUE(Exists(name)) << name;
        unlink(name.c_str());
    }
    std::deque<std::string> roots;
    EXPECT_EQ(Path::ListRootDirectories(roots), hx::NoError);
    EXPECT_EQ(roots, std::deque<std::string>{"/"});
}

}  // namespace
