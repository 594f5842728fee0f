#include "filesystem/SharedFileDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "LogCapture.h"
#include "TestSupport.h"

namespace {

using service::filesystem::SharedFileDirectory;

// share/ with a file, a directory, a link inside, links out, a loop and a
// dangling link, beside outside/.
class SharedFileDirectoryTest : public ::testing::Test {
protected:
    SharedFileDirectoryTest()
        : mShare(Made("share")), mOutside(Made("outside"))
    {
        hx::test::WriteFile(mShare + "/file.txt", "x");
        std::filesystem::create_directory(mShare + "/dir");
        Link("file.txt", "/link_in");
        Link(mOutside, "/link_out");
        Link(mOutside + "/new", "/dangling_out");
        Link(mShare + "/loop_b", "/loop_a");
        Link(mShare + "/loop_a", "/loop_b");
    }
    ~SharedFileDirectoryTest() override { SharedFileDirectory::Clear(); }

    std::string Made(const std::string& name)
    {
        std::filesystem::create_directory(mRoot.File(name));
        return std::filesystem::canonical(mRoot.File(name)).string();
    }
    void Link(const std::string& target, const std::string& name)
    {
        ASSERT_EQ(::symlink(target.c_str(), (mShare + name).c_str()), 0);
    }

    hx::test::TempDir mRoot;
    const std::string mShare;
    const std::string mOutside;
};

TEST_F(SharedFileDirectoryTest, NothingIsInsideWhileNothingIsShared)
{
    EXPECT_TRUE(SharedFileDirectory::Get().empty());
    hx::test::LogCapture log;
    std::string canonical = "left";
    EXPECT_EQ(SharedFileDirectory::Confine(mShare + "/file.txt", true, canonical), hx::sl_InsufficientRights);
    EXPECT_TRUE(canonical.empty());
    EXPECT_EQ(log.count(), 1);
}

TEST_F(SharedFileDirectoryTest, OnlyAnExistingDirectoryIsShared)
{
    hx::test::LogCapture log;
    EXPECT_EQ(SharedFileDirectory::Set(mShare + "/file.txt"), hx::hx_IsNoDirectory);
    EXPECT_EQ(SharedFileDirectory::Set(mShare + "/missing"), hx::hx_IsNoDirectory);
    EXPECT_TRUE(SharedFileDirectory::Get().empty());
    EXPECT_EQ(log.count(), 2);
    // A link to a directory shares where it leads.
    EXPECT_EQ(SharedFileDirectory::Set(mShare + "/link_out"), hx::NoError);
    EXPECT_EQ(SharedFileDirectory::Get(), mOutside);
    EXPECT_EQ(SharedFileDirectory::Set(mShare + "/"), hx::NoError);
    EXPECT_EQ(SharedFileDirectory::Get(), mShare);
}

TEST_F(SharedFileDirectoryTest, PathsAreCheckedAfterTheirLinksAreResolved)
{
    ASSERT_EQ(SharedFileDirectory::Set(mShare), hx::NoError);
    struct Case {
        std::string text;
        bool withRoot;
        bool inside;
        std::string canonical;
    };
    const Case cases[] = {
        {mShare + "/file.txt", false, true, mShare + "/file.txt"},
        {mShare + "//dir/./", false, true, mShare + "/dir"},
        {mShare + "/dir/new/deeper", false, true, mShare + "/dir/new/deeper"},
        {mShare + "/link_in", false, true, mShare + "/link_in"},
        {mShare, true, true, mShare},
        {mShare + "/", true, true, mShare},
        {mShare, false, false, ""},
        {mShare + "/dir/../file.txt", true, false, ""},
        {mShare + "/..", true, false, ""},
        {"file.txt", true, false, ""},
        {"", true, false, ""},
        {mOutside, true, false, ""},
        {"/", true, false, ""},
        {mShare + "/link_out", true, false, ""},
        {mShare + "/link_out/new", true, false, ""},
        {mShare + "/dangling_out", true, false, ""},
        {mShare + "/loop_a", true, false, ""},
        {mShare + "/loop_a/x", true, false, ""},
        {mShare + "/file.txt/below", true, true, mShare + "/file.txt/below"},
        {mShare + std::string("/file.txt\0.x", 12), true, false, ""},
        {mShare + "x/file.txt", true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        hx::test::LogCapture log;
        std::string canonical;
        const hx::ErrorID result = SharedFileDirectory::Confine(c.text, c.withRoot, canonical);
        EXPECT_EQ(result, c.inside ? hx::NoError : hx::sl_InsufficientRights);
        EXPECT_EQ(canonical, c.canonical);
        EXPECT_EQ(log.count(), c.inside ? 0 : 1);
        EXPECT_EQ(SharedFileDirectory::IsInside(c.text, c.withRoot), c.inside);
    }
}

TEST_F(SharedFileDirectoryTest, AListedEntryIsInsideUnlessItLinksOut)
{
    ASSERT_EQ(SharedFileDirectory::Set(mShare), hx::NoError);
    EXPECT_TRUE(SharedFileDirectory::IsEntryInside(mShare + "/file.txt"));
    EXPECT_TRUE(SharedFileDirectory::IsEntryInside(mShare + "/dir"));
    EXPECT_TRUE(SharedFileDirectory::IsEntryInside(mShare + "/link_in"));
    EXPECT_FALSE(SharedFileDirectory::IsEntryInside(mShare + "/link_out"));
    EXPECT_FALSE(SharedFileDirectory::IsEntryInside(mShare + "/dangling_out"));
    EXPECT_FALSE(SharedFileDirectory::IsEntryInside(mShare + "/loop_a"));
}

}  // namespace
