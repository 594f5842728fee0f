#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "system/Keychain.h"
#include "support/TestDirectory.h"

namespace {

using platform::LinuxKeychain;
using platform::OSStatus;

std::string ReadText(const std::string& path)
{
    if (std::filesystem::is_directory(path)) {
        return "(a directory)";
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WriteKeychainFile(const platform::test::TestDirectory& dir, const std::string& text, mode_t mode)
{
    const std::string path = dir.File("hx-keychain");
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

unsigned ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(MemoryKeychain, StoresFindsAndDeletesByServiceAndAccount)
{
    platform::MemoryKeychain keychain;
    std::string password = "untouched";
    EXPECT_EQ(keychain.FindGenericPassword("svc", "acc", password), platform::errSecItemNotFound);
    EXPECT_EQ(password, "untouched");
    EXPECT_EQ(keychain.SetGenericPassword("svc", "acc", "one"), platform::noErr);
    EXPECT_EQ(keychain.SetGenericPassword("svc", "other", "two"), platform::noErr);
    EXPECT_EQ(keychain.SetGenericPassword("svc", "acc", "three"), platform::noErr);
    EXPECT_EQ(keychain.FindGenericPassword("svc", "acc", password), platform::noErr);
    EXPECT_EQ(password, "three");
    EXPECT_EQ(keychain.StoredPassword("svc", "other"), "two");
    EXPECT_EQ(keychain.DeleteGenericPassword("svc", "acc"), platform::noErr);
    EXPECT_EQ(keychain.DeleteGenericPassword("svc", "acc"), platform::errSecItemNotFound);
    EXPECT_FALSE(keychain.StoredPassword("svc", "acc"));
}

TEST(MemoryKeychain, FailingStoreAnswersItsStatusAndKeepsItems)
{
    platform::MemoryKeychain keychain;
    keychain.SetPassword("svc", "acc", "kept");
    keychain.SetStatus(platform::errSecInvalidKeychain);
    std::string password;
    EXPECT_EQ(keychain.FindGenericPassword("svc", "acc", password), platform::errSecInvalidKeychain);
    EXPECT_EQ(keychain.SetGenericPassword("svc", "acc", "new"), platform::errSecInvalidKeychain);
    EXPECT_EQ(keychain.DeleteGenericPassword("svc", "acc"), platform::errSecInvalidKeychain);
    EXPECT_EQ(keychain.StoredPassword("svc", "acc"), "kept");
    keychain.SetStatus(platform::noErr);
    EXPECT_EQ(keychain.FindGenericPassword("svc", "acc", password), platform::noErr);
    EXPECT_EQ(password, "kept");
}

TEST(LinuxKeychain, NewFileIsPrivateAndHoldsTheItems)
{
    platform::test::TestDirectory dir;
    // A configuration directory that does not exist yet is made.
    const std::string path = dir.File("config/hx-keychain");
    LinuxKeychain keychain(path);
    std::string password;
    EXPECT_EQ(keychain.FindGenericPassword("hx client", "SessionPassword", password), platform::errSecItemNotFound);
    ASSERT_EQ(keychain.SetGenericPassword("hx client", "SessionPassword", "se\tcret word"), platform::noErr);
    ASSERT_EQ(keychain.SetGenericPassword("hx client", "Other", "x"), platform::noErr);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ReadText(path), "hx client\tSessionPassword\tse\tcret word\nhx client\tOther\tx\n");
    EXPECT_EQ(keychain.FindGenericPassword("hx client", "SessionPassword", password), platform::noErr);
    EXPECT_EQ(password, "se\tcret word");

    ASSERT_EQ(keychain.SetGenericPassword("hx client", "SessionPassword", "changed"), platform::noErr);
    EXPECT_EQ(ReadText(path), "hx client\tSessionPassword\tchanged\nhx client\tOther\tx\n");
    ASSERT_EQ(keychain.DeleteGenericPassword("hx client", "SessionPassword"), platform::noErr);
    EXPECT_EQ(ReadText(path), "hx client\tOther\tx\n");
    EXPECT_EQ(keychain.DeleteGenericPassword("hx client", "SessionPassword"), platform::errSecItemNotFound);
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(LinuxKeychain, CommentsAndBlankLinesStayAndTheFirstLineOfAnItemWins)
{
    platform::test::TestDirectory dir;
    const std::string path = WriteKeychainFile(dir, "# mine\n\ns\ta\tfirst\r\ns\ta\tsecond\n", 0600);
    LinuxKeychain keychain(path);
    std::string password;
    ASSERT_EQ(keychain.FindGenericPassword("s", "a", password), platform::noErr);
    EXPECT_EQ(password, "first");
    ASSERT_EQ(keychain.SetGenericPassword("s", "a", "third"), platform::noErr);
    EXPECT_EQ(ReadText(path), "# mine\n\ns\ta\tthird\n");
}

TEST(LinuxKeychain, UnfitFilesAreRefusedAndLeftAlone)
{
    struct Case {
        const char* what;
        OSStatus status;
    };
    const Case cases[] = {
        {"group readable", platform::errSecInvalidKeychain},
        {"other writable", platform::errSecInvalidKeychain},
        {"link", platform::errSecInvalidKeychain},
        {"directory", platform::errSecInvalidKeychain},
        {"too large", platform::errSecInvalidKeychain},
    };
    for (const Case& c : cases) {
        platform::test::TestDirectory dir;
        const std::string item = "s\ta\tpw\n";
        std::string path = dir.File("hx-keychain");
        const std::string what = c.what;
        if (what == "group readable") {
            WriteKeychainFile(dir, item, 0640);
        } else if (what == "other writable") {
            WriteKeychainFile(dir, item, 0602);
        } else if (what == "link") {
            const std::string target = dir.File("target");
            std::ofstream(target) << item;
            ::chmod(target.c_str(), 0600);
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        } else if (what == "directory") {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        } else {
            WriteKeychainFile(dir, item + std::string(LinuxKeychain::kMaxFileSize, '#'), 0600);
        }
        const std::string before = ReadText(path);
        LinuxKeychain keychain(path);
        std::string password = "untouched";
        EXPECT_EQ(keychain.FindGenericPassword("s", "a", password), c.status) << c.what;
        EXPECT_EQ(password, "untouched") << c.what;
        EXPECT_EQ(keychain.SetGenericPassword("s", "a", "new"), c.status) << c.what;
        EXPECT_EQ(keychain.DeleteGenericPassword("s", "a"), c.status) << c.what;
        EXPECT_EQ(ReadText(path), before) << c.what;
    }
}

// A line that is no item, comment or blank line costs that line: the items
// of the other lines are found, replaced and deleted, and the line stays as
// it was. An item that is not found may be in such a line: that is told.
TEST(LinuxKeychain, AMalformedLineCostsThatLineOnly)
{
    struct Case {
        const char* what;
        std::string text;
        OSStatus found;
        const char* password;
        std::string afterSet;
    };
    const std::string nul("s\ta\0\n", 5);
    const Case cases[] = {
        {"after the item", "s\ta\tpw\nno tabs here\n", platform::noErr, "pw", "s\ta\tnew\nno tabs here\n"},
        {"before the item", "one\ttab\ns\ta\tpw\n", platform::noErr, "pw", "one\ttab\ns\ta\tnew\n"},
        {"a zero byte", nul + "s\ta\tpw\n", platform::noErr, "pw", nul + "s\ta\tnew\n"},
        {"perhaps the item", "s\ta pw\nt\tb\tother\n", platform::errSecDecode, "untouched",
         "s\ta pw\nt\tb\tother\ns\ta\tnew\n"},
    };
    for (const Case& c : cases) {
        platform::test::TestDirectory dir;
        const std::string path = WriteKeychainFile(dir, c.text, 0600);
        LinuxKeychain keychain(path);
        std::string password = "untouched";
        EXPECT_EQ(keychain.FindGenericPassword("s", "a", password), c.found) << c.what;
        EXPECT_EQ(password, c.password) << c.what;
        ASSERT_EQ(keychain.SetGenericPassword("s", "a", "new"), platform::noErr) << c.what;
        EXPECT_EQ(ReadText(path), c.afterSet) << c.what;
        ASSERT_EQ(keychain.FindGenericPassword("s", "a", password), platform::noErr) << c.what;
        EXPECT_EQ(password, "new") << c.what;
        ASSERT_EQ(keychain.DeleteGenericPassword("s", "a"), platform::noErr) << c.what;
        EXPECT_EQ(ReadText(path).find("s\ta\tnew"), std::string::npos) << c.what;
    }
}

TEST(LinuxKeychain, NamesAndPasswordsTheFileCannotHoldAreRefused)
{
    platform::test::TestDirectory dir;
    LinuxKeychain keychain(dir.File("hx-keychain"));
    EXPECT_EQ(keychain.SetGenericPassword("s\t", "a", "p"), platform::paramErr);
    EXPECT_EQ(keychain.SetGenericPassword("s", "a\n", "p"), platform::paramErr);
    EXPECT_EQ(keychain.SetGenericPassword("s", "a", "p\nq"), platform::paramErr);
    EXPECT_EQ(keychain.SetGenericPassword("s", "a", std::string("p\0q", 3)), platform::paramErr);
    EXPECT_FALSE(std::filesystem::exists(dir.File("hx-keychain")));
}

TEST(LinuxKeychain, CurrentKeychainCanBeReplacedByATestOne)
{
    auto memory = std::make_shared<platform::MemoryKeychain>();
    const auto previous = platform::SetKeychain(memory);
    EXPECT_EQ(platform::CurrentKeychain(), memory);
    platform::SetKeychain(previous);
    EXPECT_NE(platform::CurrentKeychain(), memory);
}

}  // namespace
