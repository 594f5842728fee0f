#include "io/Path.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mem/TestFiles.h"
#include "io/Icon.h"
#include "mem/MemoryAtomList.h"

namespace {

using hx::io::Path;
using hx::test::ShellQuote;
using hx::test::Contents;
using hx::test::ListOf;
using hx::test::ToolOutput;

std::string Components(const Path& path)
{
    std::string joined;
    for (const auto& c : path.GetComponents()) {
        joined += "[" + c + "]";
    }
    return joined;
}

// What realpath makes of a text without looking at links.
std::string RealPath(const std::string& text)
{
    return ToolOutput("realpath -ms -- " + ShellQuote(text));
}

TEST(PathTest, SetSplitsTextIntoComponents)
{
    struct Case {
        std::string text;
        bool isFile;
        std::string components;
        std::string path;
        bool absolute;
        bool file;
    };
    const std::vector<Case> cases = {
        {"/a//b/./c/../d.txt", true, "[a/][/][b/][./][c/][../][d.txt]", "/a//b/./c/../d.txt", true, true},
        {"a/b", false, "[a/][b/]", "a/b/", false, false},
        {"/a/b/", true, "[a/][b/]", "/a/b/", true, true},
        {"x", true, "[x]", "x", false, true},
        {"/", false, "", "/", true, false},
        {"", true, "", "", false, false},
    };
    for (const auto& c : cases) {
        Path path(c.text, c.isFile);
        EXPECT_EQ(Components(path), c.components) << c.text;
        EXPECT_EQ(path.GetPath(), c.path) << c.text;
        EXPECT_EQ(path.IsAbsolute(), c.absolute) << c.text;
        EXPECT_EQ(path.IsFile(), c.file) << c.text;
        EXPECT_EQ(path.GetPrefix(), c.absolute ? "/" : "") << c.text;
    }
}

TEST(PathTest, SetReplacesTheWholeValue)
{
    Path path("/abs/dir/", false);
    path.Set("rel/f.txt", true);
    EXPECT_EQ(path.GetPrefix(), "");
    EXPECT_FALSE(path.IsAbsolute());
    EXPECT_EQ(path.GetPath(), "rel/f.txt");
}

TEST(PathTest, CanonicalFormFoldsDotsLikeRealpath)
{
    struct Case {
        std::string text;
        bool isFile;
        std::string canonical;
    };
    const std::vector<Case> cases = {
        {"/a//b/./c/../d.txt", true, "/a/b/d.txt"},
        {"/../x", false, "/x/"},
        {"/a/..b/", false, "/a/..b/"},
        {"/tmp/a", true, "/tmp/a"},
        {"/a/b/../../..", false, "/"},
        {"/a/./../b/.", false, "/b/"},
        {"/.hidden/..x/.../y", true, "/.hidden/..x/.../y"},
        {"/a/b/..", true, "/a/"},
        {"/a/b/c/../../d/./e", true, "/a/d/e"},
        {"/", false, "/"},
    };
    for (const auto& c : cases) {
        Path path(c.text, c.isFile);
        EXPECT_EQ(path.GetCanonicalPath(), c.canonical) << c.text;
        EXPECT_EQ(path.GetCanonicalPath_wo_Separator(), RealPath(c.text)) << c.text;
    }
}

TEST(PathTest, RelativePathIsTakenAgainstTheWorkingDirectory)
{
    std::string cwd = Path::GetCurrentDirectory().GetPath();
    ASSERT_FALSE(cwd.empty());
    EXPECT_EQ(cwd.back(), '/');
    Path path("x/y", false);
    EXPECT_EQ(path.GetCanonicalPath(), cwd + "x/y/");
    EXPECT_EQ(path.GetCanonicalPath_wo_Separator(), RealPath("x/y"));
    EXPECT_EQ(Path("../z/./w.txt", true).GetCanonicalPath(), RealPath("../z/./w.txt"));
}

TEST(PathTest, NamesWithSeparatorsCannotHideDotDotFromTheCanonicalForm)
{
    Path file("/base/", false);
    file.SetFile("a/../../etc/passwd");
    EXPECT_EQ(file.GetCanonicalPath(), "/etc/passwd");
    Path dir("/base/", false);
    dir.AppendDir("x/../..", false);
    EXPECT_EQ(dir.GetCanonicalPath(), "/");
}

TEST(PathTest, StripFinalSeparatorCanonicalisesOnlyDirectoryTexts)
{
    EXPECT_EQ(Path::StripFinalSeparator("/a/./b/"), "/a/b");
    EXPECT_EQ(Path::StripFinalSeparator("/a/./b"), "/a/./b");
    EXPECT_EQ(Path::StripFinalSeparator("/"), "/");
}

TEST(PathTest, RelativePathToTargetMatchesRealpath)
{
    struct Case {
        std::string from;
        bool fromFile;
        std::string to;
        bool toFile;
        std::string relative;
    };
    const std::vector<Case> cases = {
        {"/a/b/c/", false, "/a/x/f.txt", true, "../../x/f.txt"},
        {"/Users/u/rec/", false, "/Users/u/rec/movie/m.swf", true, "movie/m.swf"},
        {"/a/b/", false, "/a/b/c/d/", false, "c/d/"},
        {"/a/b/f.txt", true, "/a/g.txt", true, "../g.txt"},
        {"/a/", false, "/a/", false, ""},
        {"/p/q/", false, "/r/./s/../t", false, "../../r/t/"},
    };
    for (const auto& c : cases) {
        Path from(c.from, c.fromFile);
        std::string out = "stale";
        EXPECT_EQ(from.GetRelativePathTo(Path(c.to, c.toFile), out), hx::NoError);
        EXPECT_EQ(out, c.relative) << c.from << " -> " << c.to;
        std::string viaTool =
            ToolOutput("realpath -ms --relative-to=" + ShellQuote(from.GetDirectory()) + " -- " + ShellQuote(c.to));
        std::string ours = out.empty() ? "." : out.back() == '/' ? out.substr(0, out.size() - 1) : out;
        EXPECT_EQ(ours, viaTool) << c.from << " -> " << c.to;
    }
}

TEST(PathTest, EditingOperations)
{
    Path file("/a/b.txt", true);
    EXPECT_EQ(file.PopBack(), "b.txt");
    EXPECT_EQ(file.GetPath(), "/a/");
    EXPECT_FALSE(file.IsFile());

    Path dir("/a/b/", false);
    EXPECT_EQ(dir.PopBack(), "b/");
    EXPECT_EQ(dir.GetPath(), "/a/");
    Path empty;
    EXPECT_EQ(empty.PopBack(), "");

    Path named("/d/old.txt", true);
    named.SetFile("new.txt");
    EXPECT_EQ(named.GetPath(), "/d/new.txt");
    Path folder("/d/", false);
    folder.SetFile("f");
    EXPECT_EQ(folder.GetPath(), "/d/f");
    EXPECT_TRUE(folder.IsFile());

    Path appended("/d/", false);
    appended.AppendDir("sub", false);
    appended.AppendDir("", false);
    EXPECT_EQ(Components(appended), "[d/][sub/][/]");
    appended.AppendDir("x.bin", true);
    EXPECT_EQ(appended.GetPath(), "/d/sub//x.bin");
    EXPECT_TRUE(appended.IsFile());

    Path joined("/root/", false);
    joined.AppendPath(Path("rel/f.txt", true));
    EXPECT_EQ(joined.GetPath(), "/root/rel/f.txt");
    EXPECT_TRUE(joined.IsFile());
    EXPECT_EQ(joined.GetParent().GetPath(), "/root/rel/");
    EXPECT_FALSE(joined.GetParent().IsFile());
    EXPECT_EQ(joined.GetDirectory(), "/root/rel/");
}

TEST(PathTest, FileNameAndEnding)
{
    struct Case {
        std::string text;
        bool isFile;
        std::string file;
        std::string ending;
    };
    const std::vector<Case> cases = {
        {"/x/archive.tar.gz", true, "archive.tar.gz", "gz"},
        {"/x/README", true, "README", ""},
        {"/x/Dir.d/", false, "Dir.d", "d"},
        {"/x/Image.JPG", true, "Image.JPG", "JPG"},
    };
    for (const auto& c : cases) {
        Path path(c.text, c.isFile);
        EXPECT_EQ(path.GetFile(), c.file) << c.text;
        EXPECT_EQ(path.GetEnding(), c.ending) << c.text;
    }
}

TEST(PathTest, FormatChecksAndWildcards)
{
    EXPECT_TRUE(Path("/a/b/", false).CheckPathFormat());
    EXPECT_TRUE(Path("/a/b", true).CheckPathFormat());
    EXPECT_FALSE(Path("/a/b/", true).CheckPathFormat());
    EXPECT_TRUE(Path::CheckPathFormat(""));
    EXPECT_TRUE(Path::CheckPathFormat("a/"));
    EXPECT_FALSE(Path::CheckPathFormat("a"));
    EXPECT_FALSE(Path("/a", false).IsUNC());

    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    const std::vector<Case> cases = {
        {"abc", "a*", true},   {"abc", "*c", true},    {"abc", "a?c", true},    {"abc", "***", true},
        {"abc", "A*", false},  {"abc", "ab", false},   {"ab", "ab?", false},    {"", "", true},
        {"", "*", true},       {"", "?", false},       {"abcd", "a*c", false},  {"aXbXc", "a*b*c", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Path::FileEqualsWildcard(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
    }
}

class PathAttributeTest : public ::testing::Test {
protected:
    hx::test::TempDir mDir;
};

TEST_F(PathAttributeTest, FlagsFollowTheModeBits)
{
    struct Case {
        mode_t mode;
        uint32_t flags;
    };
    const std::vector<Case> cases = {{0644, 0x03}, {0444, 0x13}, {0755, 0x23}, {0700, 0x23}, {0611, 0x23}};
    for (const auto& c : cases) {
        std::string name = mDir.File("f.bin");
        hx::test::WriteFile(name, "12345");
        ASSERT_EQ(chmod(name.c_str(), c.mode), 0);
        Path path(name, true);
        EXPECT_EQ(path.GetFileAttributeFlags(), c.flags) << std::oct << c.mode;
        EXPECT_EQ(path.Length(), 5);
        unlink(name.c_str());
    }
    std::string dir = mDir.File("d");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    EXPECT_EQ(Path(dir, false).GetFileAttributeFlags(), 0x25u);
    EXPECT_EQ(Path(dir, false).Length(), 0);

    Path missing(mDir.File("none"), true);
    EXPECT_EQ(missing.GetFileAttributeFlags(), 0u);
    EXPECT_EQ(missing.Length(), -1);
}

TEST_F(PathAttributeTest, DirectoryFoundUnderAFileNameBecomesADirectoryPath)
{
    std::string dir = mDir.File("d");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    Path path(dir, true);
    EXPECT_EQ(path.GetPath(), dir);
    EXPECT_EQ(path.GetFileAttributeFlags() & hx::io::PATH_IS_DIRECTORY, hx::io::PATH_IS_DIRECTORY);
    EXPECT_FALSE(path.IsFile());
    EXPECT_EQ(path.GetPath(), dir + "/");
}

TEST_F(PathAttributeTest, CachedAttributesStayUntilDroppedAndTravelWithCopies)
{
    std::string name = mDir.File("f.txt");
    hx::test::WriteFile(name, "abc");
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    Path path(name, true);
    EXPECT_EQ(path.Length(), 3);
    EXPECT_EQ(path.GetModificationDate().tm_year, 109);
    EXPECT_EQ(path.GetModificationDate().tm_mon, 1);
    EXPECT_EQ(path.GetModificationDate().tm_mday, 13);
    EXPECT_EQ(path.GetModificationDate().tm_hour, 23);

    unlink(name.c_str());
    Path copy(path);
    Path assigned;
    assigned = path;
    for (const Path* p : {&path, &copy, &assigned}) {
        EXPECT_EQ(p->GetFileAttributeFlags() & hx::io::PATH_EXISTS, hx::io::PATH_EXISTS);
        EXPECT_EQ(p->GetModificationDate().tm_year, 109);
    }
    path.InvalidCache();
    EXPECT_EQ(path.GetFileAttributeFlags(), 0u);
    EXPECT_EQ(path.Length(), -1);
    copy.AppendDir("x", false);
    EXPECT_EQ(copy.GetFileAttributeFlags(), 0u);
}

TEST(PathWireTest, FileFlagLengthAndTextInHostOrder)
{
    hx::mem::MemoryAtomList list;
    Path("/tmp/a.txt", true).Serialize(list);
    Path("rel/dir", false).Serialize(list);
    EXPECT_EQ(Contents(list), std::string("\x01\x0a\0\0\0/tmp/a.txt", 15) + std::string("\0\x08\0\0\0rel/dir/", 13));

    Path file;
    Path dir;
    EXPECT_EQ(file.Deserialize(list), hx::NoError);
    EXPECT_EQ(dir.Deserialize(list), hx::NoError);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(file.GetPath(), "/tmp/a.txt");
    EXPECT_TRUE(file.IsFile());
    EXPECT_EQ(dir.GetPath(), "rel/dir/");
    EXPECT_FALSE(dir.IsFile());

    hx::mem::MemoryAtomList anyFlag = ListOf(std::string("\x7f\x01\0\0\0x", 6));
    EXPECT_EQ(file.Deserialize(anyFlag), hx::NoError);
    EXPECT_TRUE(file.IsFile());
    EXPECT_EQ(file.GetPath(), "x");
}

TEST(PathWireTest, FlagFollowsWhatTheFileSystemFound)
{
    hx::test::TempDir tmp;
    Path path(tmp.File("d"), true);
    ASSERT_EQ(mkdir((tmp.File("d")).c_str(), 0755), 0);
    path.GetFileAttributeFlags();
    hx::mem::MemoryAtomList list;
    path.Serialize(list);
    std::string text = tmp.File("d/");
    uint32_t length = static_cast<uint32_t>(text.size());
    EXPECT_EQ(Contents(list), std::string(1, '\0') + std::string(reinterpret_cast<const char*>(&length), 4) + text);
}

TEST(PathWireTest, MalformedFormsAreRefusedWhole)
{
    hx::test::LogCapture log;
    const std::vector<std::string> cases = {
        std::string(),
        std::string("\x01\x05\0\0", 4),
        std::string("\x01\x05\0\0\0abcd", 9),
        std::string("\x01\xff\xff\xff\xff" "abc", 8),
        std::string("\x01\x01\x10\0\0", 5) + std::string(0x1001, 'a'),
        std::string("\x01\x03\0\0\0a\0b", 8),
    };
    for (const auto& bytes : cases) {
        Path path("/kept", true);
        hx::mem::MemoryAtomList list = ListOf(bytes);
        EXPECT_EQ(path.Deserialize(list), hx::sl_DataContentError) << bytes.size();
        EXPECT_EQ(Contents(list), bytes);
        EXPECT_EQ(path.GetPath(), "/kept");
        EXPECT_TRUE(path.IsFile());
    }
    EXPECT_EQ(hx::test::LogCapture::Lines().size(), cases.size());

    std::string longest(Path::cMaxWirePathLength, 'n');
    uint32_t length = Path::cMaxWirePathLength;
    hx::mem::MemoryAtomList list = ListOf(std::string(1, '\0') + std::string(reinterpret_cast<const char*>(&length), 4) + longest);
    Path path;
    EXPECT_EQ(path.Deserialize(list), hx::NoError);
    EXPECT_EQ(path.GetPath(), longest + "/");
}

TEST(IconTest, EntriesInSizeOrderAndCachesForgetDestroyedIcons)
{
    hx::smart_ptr::Ptr<hx::io::Icon> icon(new hx::io::Icon("standard", 0));
    icon->mImages[hx::Point(32, 32)] = ListOf(std::string(32, 'L'));
    icon->mImages[hx::Point(16, 16)] = ListOf(std::string(16, 's'));
    icon->mHash = 0x1234;
    EXPECT_EQ(icon->GetIconSize(0), hx::Point(16, 16));
    EXPECT_EQ(icon->GetIconSize(1), hx::Point(32, 32));
    EXPECT_EQ(icon->GetIconSize(-1), hx::Point(32, 32));
    EXPECT_EQ(Contents(icon->GetIconBmp(0)), std::string(16, 's'));
    EXPECT_EQ(Contents(icon->GetIconBmp(-2)), std::string(16, 's'));
    EXPECT_EQ(icon->GetIconSize(2), hx::Point());
    EXPECT_EQ(icon->GetIconBmp(-3).size(), 0u);

    {
        hx::threading::BasicLock<> types(hx::io::Icon::mCachedIconTypes);
        hx::threading::BasicLock<> hashes(hx::io::Icon::mCachedIconCrc);
        hx::io::Icon::mCachedIconTypes.items[{"standard", 0}] = icon.get();
        hx::io::Icon::mCachedIconCrc.items.insert(icon.get());
    }
    {
        // Another icon of the same key and hash leaves the cached one's entries alone.
        hx::io::Icon other("standard", 0);
        other.mHash = 0x1234;
    }
    EXPECT_EQ(hx::io::Icon::mCachedIconTypes.items.size(), 1u);
    EXPECT_EQ(hx::io::Icon::mCachedIconCrc.items.size(), 1u);
    icon = nullptr;
    EXPECT_TRUE(hx::io::Icon::mCachedIconTypes.items.empty());
    EXPECT_TRUE(hx::io::Icon::mCachedIconCrc.items.empty());

    // Every path gets the standard icon.
    EXPECT_TRUE(Path("/x.txt", true).GetIcon());
}

}  // namespace
