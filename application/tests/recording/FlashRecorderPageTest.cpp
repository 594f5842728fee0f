#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "recording/FlashRecorder.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "configuration/MapPropertyStore.h"

namespace flash_recorder_page_test {

using al::FlashRecorder;

const std::string kPageData = std::string(HX_TEST_DATA_DIR) + "/flash_page/";

// A recording's page in a fresh folder: the movie in A/B, the player in
// A/Utilities, the page beside the movie.
class PlayerPageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(mDir.path().empty()); }

    hx::io::Path Folder(const std::string& relative) const { return hx::io::Path(mDir.File(relative) + "/", false); }
    hx::io::Path File(const std::string& relative) const { return hx::io::Path(mDir.File(relative), true); }
    hx::ErrorID Generate(const std::string& name)
    {
        return mRecorder.GenerateHtmlLink(File(std::string("A/Utilities/") + service_layer::gPlayerName),
                                          Folder("A/B"), File("A/B/" + name + ".swf"), File("A/B/" + name + ".mp3"),
                                          name);
    }
    std::string Page(const std::string& name) const { return hx::test::ReadFile(mDir.File("A/B/" + name + ".html")); }
    // What the browser's view of the page shows, one "key=value" per line.
    std::vector<std::string> Read(const std::string& name) const { return ReadAll({name})[0]; }
    // Read(name) of each of names, in one run of the reader.
    std::vector<std::vector<std::string>> ReadAll(const std::vector<std::string>& names) const
    {
        std::string command = "python3 " + hx::test::ShellQuote(kPageData + "read_page.py");
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string nameFile = mDir.File("name" + std::to_string(i) + ".txt");
            hx::test::WriteFile(nameFile, names[i]);
            command += " " + hx::test::ShellQuote(mDir.File("A/B/" + names[i] + ".html")) + " " +
                       hx::test::ShellQuote(nameFile);
        }
        const auto out = hx::test::RunCommand(command);
        std::vector<std::vector<std::string>> pages(names.size());
        if (out) {
            // seven lines a page
            std::istringstream in(*out);
            size_t at = 0;
            for (std::string line; std::getline(in, line); ++at) {
                if (at / 7 < pages.size()) {
                    pages[at / 7].push_back(line);
                }
            }
        }
        return pages;
    }

    hx::test::TempDir mDir;
    hx::configuration::MapPropertyStore mStore;
    FlashRecorder mRecorder{nullptr, mStore};
};

TEST_F(PlayerPageTest, PlainNameGivesTheFixturePage)
{
    std::filesystem::create_directories(mDir.File("A/B"));
    hx::test::WriteFile(mDir.File("A/B/Weekly review.html"), std::string(20000, 'x'));
    ASSERT_EQ(Generate("Weekly review"), hx::NoError);
    const std::string page = Page("Weekly review");
    EXPECT_EQ(page, hx::test::ReadFile(kPageData + "weekly_review.html"));
    EXPECT_EQ(page.find('\r'), std::string::npos);
    EXPECT_EQ(page.back(), '\n');
    EXPECT_NE(page.find("einf\xFCgen\n"), std::string::npos);
    for (const char* joined :
         {"charset=iso-8859-1\" /><title>Weekly review</title>\n",
          "\">'    + '<param name=\"FlashVars\" value=\"g_movie=Weekly%20review.swf&g_sound=Weekly%20review.mp3\" />'\n",
          "    + '<embed  src=\"../Utilities/quorvel_session_player_8_01.swf?g_movie=", "    + 'bgcolor=\"#ffffff\"'    + "
                                                                                    "'width=\"100%\" height=\"100%\" "
                                                                                    "name=\"Weekly review\"'\n"}) {
        EXPECT_NE(page.find(joined), std::string::npos) << joined;
    }
}

TEST_F(PlayerPageTest, HostileNamesStayTextInEveryPlace)
{
    const std::vector<std::string> names = {
        "quote\"d", "it's", "<script>alert(1)<\\script>", "<!-- x -->", "a<b", "fish & chips", "back\\slash\\",
        "\xC3\xBC" "ber gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC", "'); alert(1); ('", "&lt;x&gt;", "a\tb\nc", "%41=&?#",
    };
    const std::string pageTags = "tags=html,head,meta,title,script,script,script,body,script,noscript";
    const std::string writtenTags = "written=body,object,param,param,param,param,param,param,param,embed";
    for (const std::string& name : names) {
        ASSERT_EQ(Generate(name), hx::NoError) << name;
    }
    const std::vector<std::vector<std::string>> read = ReadAll(names);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::vector<std::string>& seen = read[i];
        ASSERT_EQ(seen.size(), 7u) << name;
        EXPECT_EQ(seen[0], pageTags) << name;
        EXPECT_EQ(seen[1], writtenTags) << name;
        EXPECT_EQ(seen[2], "title=ok") << name;
        EXPECT_EQ(seen[3], "name=ok") << name;
        const std::string variables =
            "g_movie=" + al::EscapeStartVariable(name + ".swf") + "&g_sound=" + al::EscapeStartVariable(name + ".mp3");
        EXPECT_EQ(seen[4], "src=../Utilities/quorvel_session_player_8_01.swf?" + variables) << name;
        EXPECT_EQ(seen[5], "flashvars=" + variables) << name;
        EXPECT_EQ(seen[6], "alternate=The Macromedia Flash Player 9 is needed to view this content.") << name;
        const std::string page = Page(name);
        EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](char c) {
            return c == '\n' || (c >= 0x20 && c < 0x7F) || static_cast<unsigned char>(c) == 0xFC;
        })) << name;
    }
}

TEST(PlayerPageEscapingTest, EachPlaceHasItsOwnEscaping)
{
    struct Case {
        std::string text;
        std::string html;
        std::string script;
        std::string variable;
    };
    for (const Case& c : {
             Case{"plain", "plain", "plain", "plain"},
             Case{"a&b", "a&amp;b", "a&amp;b", "a%26b"},
             Case{"</x>", "&lt;/x&gt;", "&lt;/x&gt;", "%3C/x%3E"},
             Case{"'\"", "&#39;&quot;", "&#39;&quot;", "%27%22"},
             Case{"a\\b", "a\\b", "a\\\\b", "a%5Cb"},
             Case{"\xC3\xBC", "&#252;", "&#252;", "%C3%BC"},
             Case{"\xF0\x9F\x98\x80", "&#128512;", "&#128512;", "%F0%9F%98%80"},
             Case{"\xFC", "&#252;", "&#252;", "%FC"},
             Case{"a b\n", "a b&#10;", "a b&#10;", "a%20b%0A"},
             Case{"x=1+2;y", "x=1+2;y", "x=1+2;y", "x%3D1%2B2%3By"},
         }) {
        EXPECT_EQ(al::EscapeHtmlText(c.text), c.html) << c.text;
        EXPECT_EQ(al::EscapeAttributeInScript(c.text), c.script) << c.text;
        EXPECT_EQ(al::EscapeStartVariable(c.text), c.variable) << c.text;
    }
}

TEST(PlayerPageLinesTest, LastLineHasNoLineEnd)
{
    const char* lines[] = {"one", "two", "three"};
    std::ostringstream out;
    al::OutputStringArrayW_LF(out, lines, 3) << "|";
    EXPECT_EQ(out.str(), "one\ntwo\nthree|");
    const std::string single[] = {"only"};
    std::ostringstream one;
    al::OutputStringArrayW_LF(one, single, 1) << "|";
    EXPECT_EQ(one.str(), "only|");
}

TEST_F(PlayerPageTest, PathsThatCannotBeRelatedAreTracedByKind)
{
    // Without a working directory a relative path has no root in common
    // with an absolute one.
    const std::filesystem::path before = std::filesystem::current_path();
    const std::string gone = mDir.File("gone");
    std::filesystem::create_directories(gone);
    std::filesystem::current_path(gone);
    std::filesystem::remove(gone);
    const hx::io::Path relative("loose.swf", true);
    struct Case {
        int which;
        const char* trace;
    };
    for (const Case c : {Case{0, "GenerateHtmlLink-Trace #4: error-exit err="},
                         Case{1, "GenerateHtmlLink-Trace #5: error-exit err="},
                         Case{2, "GenerateHtmlLink-Trace #6: error-exit err="}}) {
        hx::test::LogCapture log;
        const hx::io::Path player = c.which == 1 ? relative : File("A/Utilities/p.swf");
        const hx::io::Path movie = c.which == 0 ? relative : File("A/B/r.swf");
        const hx::io::Path sound = c.which == 2 ? relative : File("A/B/r.mp3");
        EXPECT_EQ(mRecorder.GenerateHtmlLink(player, Folder("A/B"), movie, sound, "r"), hx::hx_WrongParameter);
        EXPECT_EQ(log.count(), 1);
        EXPECT_TRUE(log.Contains(c.trace)) << c.trace;
    }
    std::filesystem::current_path(before);
    EXPECT_FALSE(std::filesystem::exists(mDir.File("A")));
}

TEST_F(PlayerPageTest, FolderFileAndWriteErrorsAreReturnedAndLogged)
{
    // The page folder is a file.
    hx::test::WriteFile(mDir.File("A"), "x");
    {
        hx::test::LogCapture log;
        EXPECT_NE(Generate("r"), hx::NoError);
        EXPECT_TRUE(log.Contains("could not create path: \"" + mDir.File("A/B") + "/\" due to "));
    }
    std::filesystem::remove(mDir.File("A"));
    // The page's name is taken by a folder.
    std::filesystem::create_directories(mDir.File("A/B/r.html"));
    {
        hx::test::LogCapture log;
        EXPECT_EQ(Generate("r"), hx::hx_CouldNotCreateFile);
        EXPECT_TRUE(log.Contains("could not create file: \"" + mDir.File("A/B/r.html") + "\" due to "));
    }
    // Files may grow to a few bytes only: the page is cut short.
    rlimit kept{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept), 0);
    const auto signalKept = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = kept;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    hx::ErrorID cut;
    {
        hx::test::LogCapture log;
        cut = Generate("cut");
        setrlimit(RLIMIT_FSIZE, &kept);
        std::signal(SIGXFSZ, signalKept);
        EXPECT_TRUE(log.Contains("could not write into output file: \"" + mDir.File("A/B/cut.html") + "\" due to "));
    }
    EXPECT_EQ(cut, hx::hx_CouldNotWriteFile);
}

TEST_F(PlayerPageTest, NameThatIsNoFileNameComponentWritesNothing)
{
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../up", "a/b"}) {
        hx::test::LogCapture log;
        EXPECT_EQ(Generate(name), hx::hx_WrongParameter) << name;
        EXPECT_EQ(log.count(), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(mDir.File("A")));
}

TEST_F(PlayerPageTest, DownloadLocationsAreSettingsOfThePage)
{
    mRecorder.SetDownloadLocations("https://example.invalid/control.cab",
                                   "https://example.invalid/</script><script>alert(1)</script>?a=1&b='");
    ASSERT_EQ(Generate("r"), hx::NoError);
    const std::string page = Page("r");
    EXPECT_NE(page.find("    + 'codebase=\"https://example.invalid/control.cab\">'"), std::string::npos);
    EXPECT_NE(page.find("    + 'pluginspage=\"https://example.invalid/&lt;/script&gt;&lt;script&gt;alert(1)&lt;/"
                        "script&gt;?a=1&amp;b=&#39;\">'\n"),
              std::string::npos);
    const std::vector<std::string> seen = Read("r");
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0], "tags=html,head,meta,title,script,script,script,body,script,noscript");
    EXPECT_EQ(seen[1], "written=body,object,param,param,param,param,param,param,param,embed");
}

TEST_F(PlayerPageTest, BrowserShowsTheTitleAndTheMessageAndNothingInjected)
{
    const std::string oracle = std::filesystem::absolute(std::string(HX_TEST_DATA_DIR) +
                                                         "/../../../service_layer/tests/data/flash_oracle")
                                   .lexically_normal()
                                   .string();
    if (access("/usr/bin/chromium", X_OK) != 0 || access((oracle + "/node_modules/puppeteer-core").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "chromium or the npm packages of service_layer/tests/data/flash_oracle are not installed";
    }
    const std::vector<std::string> names = {"Weekly review", "quote\"d", "it's", "<script>alert(1)<\\script>",
                                            "a<b & c>d", "back\\slash", "gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC",
                                            "'); alert(1); ('", "<!-- x"};
    // Headless chromium on the page files, one browser for all, each
    // address percent-encoded (a browser reads a backslash as a separator);
    // every console message and page error of a page is kept.
    std::string command = "timeout -k 5 120 node " + hx::test::ShellQuote(oracle + "/dom.mjs") + " " +
                          hx::test::ShellQuote(mDir.path().string()) + " 60000";
    for (const std::string& name : names) {
        ASSERT_EQ(Generate(name), hx::NoError) << name;
        command += " " + hx::test::ShellQuote("file://" + al::EscapeStartVariable(mDir.File("A/B/" + name + ".html")));
    }
    const auto run = hx::test::RunCommand(command + " 2>&1");
    ASSERT_TRUE(run) << command;
    ASSERT_NE(run->find("\"errors\":[]"), std::string::npos) << *run;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string console = hx::test::ReadFile(mDir.File("console" + std::to_string(i) + ".txt"));
        EXPECT_EQ(console, "") << name;
        hx::test::WriteFile(mDir.File("name.txt"), name);
        const auto seen = hx::test::RunCommand("python3 " + hx::test::ShellQuote(kPageData + "read_dom.py") + " " +
                                               hx::test::ShellQuote(mDir.File("dom" + std::to_string(i) + ".html")) +
                                               " " + hx::test::ShellQuote(mDir.File("name.txt")));
        ASSERT_TRUE(seen) << name;
        EXPECT_EQ(*seen, "tags=html,head,meta,title,script,script,script,body,script,noscript\ntitle=ok\nmessage=1\n")
            << name;
    }
}

TEST_F(PlayerPageTest, PlayerCheckFindsThePlayerThatAScriptProvides)
{
    const std::string ruffle = std::filesystem::absolute(std::string(HX_TEST_DATA_DIR) +
                                                         "/../../../service_layer/tests/data/flash_oracle/"
                                                         "node_modules/@ruffle-rs/ruffle/ruffle.js")
                                   .lexically_normal()
                                   .string();
    if (access("/usr/bin/chromium", X_OK) != 0 || access(ruffle.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "chromium or the npm packages of service_layer/tests/data/flash_oracle are not installed";
    }
    ASSERT_EQ(Generate("Weekly review"), hx::NoError);
    // The player's script loaded first, as a page that offers it would.
    std::string page = Page("Weekly review");
    page.replace(page.find("<head>\n"), 7, "<head>\n<script src=\"file://" + ruffle + "\"></script>\n");
    hx::test::WriteFile(mDir.File("A/B/with player.html"), page);
    const std::string command =
        "timeout -k 5 60 /usr/bin/chromium --headless --no-sandbox --disable-gpu --user-data-dir=" +
        hx::test::ShellQuote(mDir.File("profile")) + " --dump-dom " +
        hx::test::ShellQuote("file://" + al::EscapeStartVariable(mDir.File("A/B/with player.html"))) + " >" +
        hx::test::ShellQuote(mDir.File("dom.html")) + " 2>/dev/null && echo done";
    ASSERT_TRUE(hx::test::RunCommand(command));
    hx::test::WriteFile(mDir.File("name.txt"), "Weekly review");
    const auto seen = hx::test::RunCommand("python3 " + hx::test::ShellQuote(kPageData + "read_dom.py") + " " +
                                           hx::test::ShellQuote(mDir.File("dom.html")) + " " +
                                           hx::test::ShellQuote(mDir.File("name.txt")));
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->find(",object,"), std::string::npos) << *seen;
    // The player takes the embed over as an element of its own.
    EXPECT_NE(seen->find("embed,noscript"), std::string::npos) << *seen;
    EXPECT_NE(seen->find("\ntitle=ok\nmessage=0\n"), std::string::npos) << *seen;
}

}  // namespace flash_recorder_page_test
