#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "system/Keychain.h"
#include "settings/Settings.h"
#include "TestSupport.h"
#include "settings/XMLSettingsBackend.h"

namespace {

using hx::test::LogCapture;
using hx::test::ReadFile;
using hx::test::ShellQuote;
using hx::test::TempDir;
using hx::test::WriteFile;

// Python's own XML reader: the text of /settings/<key>, or nothing when the
// file does not parse or has no such element.
std::optional<std::string> PythonReads(const std::string& file, const std::string& key)
{
    const std::string script =
        "import sys,xml.etree.ElementTree as E;r=E.parse(sys.argv[1]).getroot();"
        "e=r.find(sys.argv[2]);sys.exit(1) if r.tag!='settings' or e is None else "
        "sys.stdout.write('<'+(e.text or '')+'>')";
    auto out = hx::test::RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " + ShellQuote(file) + " " +
                                    ShellQuote(key));
    if (!out || out->size() < 2) {
        return std::nullopt;
    }
    return out->substr(1, out->size() - 2);
}

// Each test has its own keychain, left as it was found.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { mPrevious = platform::SetKeychain(mKeychain); }
    void TearDown() override { platform::SetKeychain(mPrevious); }

    std::string Saved(const std::string& name = "settings.xml")
    {
        const std::string file = mDir.File(name);
        EXPECT_TRUE(mBackend.SaveAs(file));
        std::string errors;
        EXPECT_TRUE(hx::test::XmllintAccepts(file, &errors)) << errors;
        return file;
    }

    std::shared_ptr<platform::MemoryKeychain> mKeychain = std::make_shared<platform::MemoryKeychain>();
    std::shared_ptr<platform::Keychain> mPrevious;
    TempDir mDir;
    XMLSettingsBackend mBackend;
    Settings mSettings{&mBackend};
};

TEST_F(SettingsTest, FreshBackendHoldsAnEmptySettingsDocument)
{
    EXPECT_EQ(mBackend.XPath("Username"), "/settings/Username");
    EXPECT_FALSE(mBackend.IsSet("Username"));
    EXPECT_FALSE(mBackend.Save());
    EXPECT_EQ(ReadFile(Saved()), std::string(hx::xml::kXmlDeclaration) + "\n<settings/>\n");
}

TEST_F(SettingsTest, ValuesReadBackAsStored)
{
    struct Case {
        const char* key;
        const char* stored;      // the text in the file
        const char* asText;      // Get<std::string>
        bool asBool;             // Get<bool>
        bool asBoolWithDefault;  // Get<bool>(key, true)
    };
    const Case cases[] = {
        {"EnableZoom", "1", "1", true, true},
        {"AutoAllowControl", "0", "0", false, false},
        {"Username", "two words", "two words", false, true},
        {"AutoShowWindows", "true", "true", false, true},
        {"AutoSelfShow", "2", "2", false, true},
        {"StartupCommand", "run --fast  now", "run --fast  now", false, true},
        {"WindowContextMode", " 1", " 1", true, true},
        {"Empty", "", "", false, true},
        {"Markup", "a<b & \"c\"", "a<b & \"c\"", false, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(mSettings.Set(c.key, std::string(c.stored))) << c.key;
    }
    const std::string file = Saved();
    for (const Case& c : cases) {
        std::string fetched = "untouched";
        EXPECT_TRUE(mBackend.Fetch(c.key, fetched)) << c.key;
        EXPECT_EQ(fetched, c.stored) << c.key;
        EXPECT_EQ(mSettings.Get<std::string>(c.key), c.asText) << c.key;
        EXPECT_EQ(mSettings.Get<std::string>(c.key, "default"), c.asText) << c.key;
        EXPECT_EQ(mSettings.Get<bool>(c.key), c.asBool) << c.key;
        EXPECT_EQ(mSettings.Get<bool>(c.key, true), c.asBoolWithDefault) << c.key;
        EXPECT_EQ(PythonReads(file, c.key), std::string(c.stored)) << c.key;
    }
}

TEST_F(SettingsTest, BooleansAreStoredAsDigits)
{
    ASSERT_TRUE(mSettings.Set("EnableZoom", true));
    ASSERT_TRUE(mSettings.Set("AutoSelfShow", false));
    EXPECT_TRUE(mSettings.Get<bool>("EnableZoom"));
    EXPECT_FALSE(mSettings.Get<bool>("AutoSelfShow", true));
    const std::string file = Saved();
    EXPECT_EQ(ReadFile(file), std::string(hx::xml::kXmlDeclaration) +
                                  "\n<settings>\n\t<EnableZoom>1</EnableZoom>\n\t<AutoSelfShow>0</AutoSelfShow>\n"
                                  "</settings>\n");
    EXPECT_EQ(PythonReads(file, "EnableZoom"), "1");
}

TEST_F(SettingsTest, KeysKeepThePlaceOfTheirFirstStore)
{
    ASSERT_TRUE(mBackend.Store("B", "1"));
    ASSERT_TRUE(mBackend.Store("A", "2"));
    ASSERT_TRUE(mBackend.Store("B", "3"));
    EXPECT_EQ(ReadFile(Saved()),
              std::string(hx::xml::kXmlDeclaration) + "\n<settings>\n\t<B>3</B>\n\t<A>2</A>\n</settings>\n");
}

TEST_F(SettingsTest, MissingKeyIsNotSetAndLeavesTheCallersText)
{
    LogCapture log;
    std::string text = "untouched";
    EXPECT_FALSE(mBackend.Fetch("Username", text));
    EXPECT_EQ(text, "untouched");
    EXPECT_FALSE(mBackend.IsSet("Username"));
    EXPECT_FALSE(mSettings.IsSet("Username"));
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(mSettings.Get<std::string>("StartupCommand", ""), "");
    EXPECT_TRUE(mSettings.Get<bool>("EnableZoom", true));
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(mSettings.Get<std::string>("Username"), "");
    EXPECT_FALSE(mSettings.Get<bool>("EnableZoom"));
    ASSERT_EQ(log.Count(), 2u);
    EXPECT_NE(log.lines()[0].find("Could not find Username and don't have a default value"), std::string::npos);
    EXPECT_NE(log.lines()[1].find("Could not find EnableZoom and don't have a default value"), std::string::npos);
}

TEST_F(SettingsTest, LoadReplacesTheDocumentAndNamesTheFile)
{
    const std::string file = mDir.File("in.xml");
    WriteFile(file, "<?xml version=\"1.0\"?>\n<settings><Username>Ann Lee</Username></settings>\n");
    ASSERT_TRUE(mBackend.Store("Other", "x"));
    ASSERT_TRUE(mBackend.Load(file));
    EXPECT_EQ(mBackend.FileName(), file);
    EXPECT_EQ(mSettings.Get<std::string>("Username"), "Ann Lee");
    EXPECT_FALSE(mBackend.IsSet("Other"));
    ASSERT_TRUE(mSettings.Set("EnableZoom", false));
    ASSERT_TRUE(mBackend.Save());
    EXPECT_EQ(PythonReads(file, "EnableZoom"), "0");
    EXPECT_EQ(PythonReads(file, "Username"), "Ann Lee");
}

TEST_F(SettingsTest, RefusedFilesLeaveDocumentAndName)
{
    struct Case {
        const char* what;
        std::string content;  // empty name: no file at all
        const char* log;      // a line that must be written, or null
        std::string problem;  // what the user is told
    };
    const std::string big(XMLSettingsBackend::kMaxFileSize + 1 - 21, ' ');
    const Case cases[] = {
        {"missing", "", nullptr, ""},
        {"not XML", "settings = yes", "not well-formed",
         "it is no well-formed XML: No document element found after 14 bytes"},
        {"unclosed", "<settings><Username>x</Username>", "not well-formed",
         "it is no well-formed XML: Start-end tags mismatch after 31 bytes"},
        {"empty", "", nullptr, "it is no well-formed XML: No document element found after 0 bytes"},
        {"one byte too big", "<settings></settings>" + big, "XML File size 1048577 to big",
         "it is larger than 1048576 bytes"},
        {"NUL byte", std::string("<settings/>\0<x/>", 16), "NUL", "it holds a NUL byte after 11 bytes"},
    };
    const std::string previous = Saved("previous.xml");
    ASSERT_TRUE(mBackend.Store("Username", "kept"));
    for (const Case& c : cases) {
        const std::string file = mDir.File(std::string(c.what) + ".xml");
        if (std::string(c.what) != "missing") {
            WriteFile(file, c.content);
        }
        LogCapture log;
        EXPECT_FALSE(mBackend.Load(file)) << c.what;
        EXPECT_EQ(mBackend.FileName(), previous) << c.what;
        EXPECT_EQ(mSettings.Get<std::string>("Username"), "kept") << c.what;
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log)) << c.what;
        }
        EXPECT_EQ(mBackend.LoadProblem(), c.problem) << c.what;
    }
    ASSERT_TRUE(mBackend.Load(previous));
    EXPECT_EQ(mBackend.LoadProblem(), "") << "a file taken leaves no problem behind";
}

TEST_F(SettingsTest, FileOfExactlyTheLimitLoads)
{
    const std::string head = "<settings><Username>u</Username></settings>";
    const std::string file = mDir.File("limit.xml");
    WriteFile(file, head + std::string(XMLSettingsBackend::kMaxFileSize - head.size(), '\n'));
    ASSERT_TRUE(mBackend.Load(file));
    EXPECT_EQ(mSettings.Get<std::string>("Username"), "u");
}

TEST_F(SettingsTest, OtherRootLoadsAndNoKeyIsSet)
{
    const std::string file = mDir.File("other.xml");
    WriteFile(file, "<preferences><Username>u</Username></preferences>");
    ASSERT_TRUE(mBackend.Load(file));
    EXPECT_EQ(mBackend.FileName(), file);
    EXPECT_FALSE(mBackend.IsSet("Username"));
    std::string text = "untouched";
    EXPECT_FALSE(mBackend.Fetch("Username", text));
    EXPECT_EQ(text, "untouched");
}

TEST_F(SettingsTest, SaveAsIntoAnUnwritableFolderKeepsTheName)
{
    const std::string first = Saved("first.xml");
    ASSERT_TRUE(mSettings.Set("Username", std::string("after")));
    // A folder of the user's own without write permission, unless the user
    // may write anyway (root), and one nobody may write.
    std::vector<std::string> folders = {"/proc"};
    const std::string locked = mDir.File("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    if (::access(locked.c_str(), W_OK) != 0) {
        folders.push_back(locked);
    }
    for (const std::string& folder : folders) {
        EXPECT_FALSE(mBackend.SaveAs(folder + "/settings.xml")) << folder;
        EXPECT_EQ(mBackend.FileName(), first) << folder;
    }
    ASSERT_TRUE(mBackend.Save());
    EXPECT_EQ(PythonReads(first, "Username"), "after");
    ::chmod(locked.c_str(), 0700);
}

// ---- the session password

TEST_F(SettingsTest, SessionPasswordLivesInTheKeychain)
{
    EXPECT_FALSE(mSettings.IsSet("SessionPassword"));
    ASSERT_TRUE(mSettings.Set("SessionPassword", std::string("open sesame")));
    EXPECT_EQ(mKeychain->StoredPassword("hx client", "SessionPassword"), "open sesame");
    EXPECT_TRUE(mSettings.IsSet("SessionPassword"));
    EXPECT_FALSE(mBackend.IsSet("SessionPassword"));
    EXPECT_EQ(mSettings.Get<std::string>("SessionPassword"), "open sesame");
    const std::string file = Saved();
    EXPECT_EQ(ReadFile(file).find("sesame"), std::string::npos);
}

TEST_F(SettingsTest, PasswordInALoadedFileMovesToTheKeychain)
{
    const std::string file = mDir.File("settings.xml");
    WriteFile(file,
              "<settings><Username>u</Username><SessionPassword>s3cret pw</SessionPassword>"
              "<EnableZoom>1</EnableZoom></settings>");
    LogCapture log;
    ASSERT_TRUE(mBackend.Load(file));
    EXPECT_EQ(mKeychain->StoredPassword("hx client", "SessionPassword"), "s3cret pw");
    EXPECT_EQ(mSettings.Get<std::string>("SessionPassword"), "s3cret pw");
    EXPECT_FALSE(mBackend.IsSet("SessionPassword"));
    EXPECT_EQ(mSettings.Get<std::string>("Username"), "u");
    EXPECT_TRUE(mSettings.Get<bool>("EnableZoom"));

    const std::string text = ReadFile(file);
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_TRUE(hx::test::XmllintAccepts(file)) << text;
    EXPECT_EQ(hx::test::RunCommand("xmllint --xpath 'count(/settings/SessionPassword)' " + ShellQuote(file) +
                                   " | tr -d '\\n'"),
              "0");
    EXPECT_EQ(PythonReads(file, "Username"), "u");
    EXPECT_EQ(PythonReads(file, "EnableZoom"), "1");
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.levels()[0], hx::LogWarning);
    EXPECT_NE(log.last().find("SessionPassword"), std::string::npos);
    EXPECT_EQ(log.last().find("s3cret"), std::string::npos);
}

TEST_F(SettingsTest, PasswordStaysInTheFileWhenTheKeychainRefusesIt)
{
    const std::string file = mDir.File("settings.xml");
    const std::string content = "<settings><SessionPassword>s3cret</SessionPassword></settings>";
    WriteFile(file, content);
    mKeychain->SetStatus(platform::errSecInvalidKeychain);
    LogCapture log;
    ASSERT_TRUE(mBackend.Load(file));
    EXPECT_EQ(ReadFile(file), content);
    EXPECT_TRUE(mBackend.IsSet("SessionPassword"));
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.last().find("s3cret"), std::string::npos);
}

TEST_F(SettingsTest, RefusedKeychainFileGivesNoPasswordAndOneLine)
{
    struct Case {
        const char* what;
        mode_t mode;
    };
    const Case cases[] = {{"group readable", 0640}, {"link", 0600}, {"directory", 0700}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.File("hx-keychain");
        const std::string item = "hx client\tSessionPassword\tfrom file\n";
        if (std::string(c.what) == "link") {
            WriteFile(dir.File("target"), item);
            ::chmod(dir.File("target").c_str(), 0600);
            ASSERT_EQ(::symlink(dir.File("target").c_str(), path.c_str()), 0);
        } else if (std::string(c.what) == "directory") {
            ASSERT_EQ(::mkdir(path.c_str(), c.mode), 0);
        } else {
            WriteFile(path, item);
            ::chmod(path.c_str(), c.mode);
        }
        platform::SetKeychain(std::make_shared<platform::LinuxKeychain>(path));
        LogCapture log;
        EXPECT_EQ(mSettings.Get<std::string>("SessionPassword"), "") << c.what;
        EXPECT_EQ(log.Count(), 1u) << c.what;
        EXPECT_EQ(log.last().find("from file"), std::string::npos) << c.what;
        log.clear();
        EXPECT_EQ(mSettings.Get<std::string>("SessionPassword", "none"), "none") << c.what;
        EXPECT_FALSE(mSettings.Set("SessionPassword", std::string("new")));
        EXPECT_EQ(log.Count(), 2u) << c.what;
    }
}

// The session password is read, not set, or cannot be read: only the last
// is an error, and it is told apart from a password that is not set.
TEST_F(SettingsTest, ASessionPasswordThatCannotBeReadIsToldApart)
{
    struct Case {
        const char* what;
        const char* text;  // null: no file
        mode_t mode;
        Settings::PasswordRead read;
        const char* password;
    };
    const Case cases[] = {
        {"no file", nullptr, 0600, Settings::PasswordRead::NotSet, ""},
        {"other items", "hx client\tOther\tx\n", 0600, Settings::PasswordRead::NotSet, ""},
        {"stored", "hx client\tSessionPassword\tpw 1\n", 0600, Settings::PasswordRead::Read, "pw 1"},
        {"stored, another line damaged", "damaged\nhx client\tSessionPassword\tpw 1\n", 0600,
         Settings::PasswordRead::Read, "pw 1"},
        {"readable by others", "hx client\tSessionPassword\tpw 1\n", 0644, Settings::PasswordRead::Unreadable, ""},
        {"its line damaged", "hx client SessionPassword pw 1\n", 0600, Settings::PasswordRead::Unreadable, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.File("hx-keychain");
        if (c.text) {
            WriteFile(path, c.text);
            ::chmod(path.c_str(), c.mode);
        }
        platform::SetKeychain(std::make_shared<platform::LinuxKeychain>(path));
        std::string password = "untouched";
        EXPECT_EQ(mSettings.ReadSessionPassword(password), c.read) << c.what;
        EXPECT_EQ(password, c.read == Settings::PasswordRead::Read ? c.password : "untouched") << c.what;
    }
}

TEST_F(SettingsTest, KeychainFileIsCreatedPrivate)
{
    const std::string path = mDir.File("hx-keychain");
    platform::SetKeychain(std::make_shared<platform::LinuxKeychain>(path));
    ASSERT_TRUE(mSettings.Set("SessionPassword", std::string("pw")));
    EXPECT_EQ(hx::test::RunCommand("stat -c %a " + ShellQuote(path)), "600\n");
    EXPECT_EQ(mSettings.Get<std::string>("SessionPassword"), "pw");
}

}  // namespace
