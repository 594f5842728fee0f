// The program client run as a person runs it: headless, driven by a script
// or by signals, with its resources beside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "ClientMain.h"
#include "coregraphics/DemoScreen.h"
#include "ExternalTool.h"
#include "support/ProgramTestSupport.h"
#include "viewer/XvfbServer.h"

namespace program_test {
namespace {

using namespace std::chrono_literals;

TEST_F(ClientProgramTest, StartsShowsItsStatusAndEndsOnQuit)
{
    ClientProcess client(Client({"--headless", "--script",
                                 Script("wait 20000 item statusItem1 title Not connected...\n"
                                        "quit:\n")}));
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    const std::string& out = client.Stdout();
    for (const char* line : {"status image revOzuRavu_offline_48\n", "status menu connectingMenu\n",
                             "item statusItem1 title Not connected...\n",
                             "item statusItem2 title Not connected...\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(client.Stderr(), "");
}

// What the program says of its work is in the log, written to standard
// output when asked for (--enableLog 4 8): the start's lines from before
// the log ran among them, in their order, and the framework's.
TEST_F(ClientProgramTest, WhatTheProgramSaysOfItsWorkIsInTheLog)
{
    ClientProcess client(Client({"--headless", "--enableLog", "4", "8", "--script",
                                 Script("wait 20000 item statusItem1 title Not connected...\n"
                                        "quit:\n")}));
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    const std::string& out = client.Stdout();
    size_t last = 0;
    for (const char* line : {"Current File Limit ", "Trying to level to ", "Path_unix: 102: ", " : argc 4\n",
                             "Initializing ControlMediator\n", "Successfull\n", "We did finish launching\n",
                             "Running ControlMediator\n", "applictionWillTerminate\n"}) {
        const size_t at = out.find(line, last);
        EXPECT_NE(at, std::string::npos) << line << " after " << last << "\n" << out;
        last = at == std::string::npos ? last : at;
    }
    EXPECT_NE(out.find("LogInfo:"), std::string::npos) << "no statement of the log: " << out;
    EXPECT_EQ(client.Stderr(), "");
}

TEST_F(ClientProgramTest, WithoutADisplayTheHeadlessFrontShowsWhyAndServes)
{
    // the commands on standard input, as a script would make it headless
    ClientProcess client({"sh", "-c",
                          "env -u DISPLAY HOME='" + mDir.path().string() + "' '" + Program() + "' < '" +
                              Script("wait 20000 item statusItem1 title Not connected...\nquit:\n") + "'"});
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    EXPECT_NE(client.Stderr().find("client: no display is set (DISPLAY); the headless front shows the user's part"),
              std::string::npos)
        << client.Stderr();
    EXPECT_NE(client.Stdout().find("status menu connectingMenu\n"), std::string::npos);
}

TEST_F(ClientProgramTest, WithADisplayTheStripIsDrawnWhereAskedAndItsMenuQuits)
{
    viewer_test::XvfbServer server;
    if (server.Display().empty()) {
        GTEST_SKIP() << "Xvfb did not start";
    }
    ClientProcess client({"env", "DISPLAY=" + server.Display(), "HOME=" + mDir.path().string(), Program(), "--label",
                          "T", "--strip-at", "5,7"});
    ASSERT_EQ(server.Run("xdotool search --sync --name '^T: Not connected[.][.][.]$' >/dev/null"), 0)
        << client.Stderr();
    // the strip's corner, then the third item of the menu under it: Quit
    ASSERT_EQ(server.Run("xdotool mousemove 6 8 click 1 search --sync --name '^T: connectingMenu$' "
                         "mousemove 30 90 click 1"),
              0);
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    EXPECT_EQ(client.Stderr().find("headless"), std::string::npos) << client.Stderr();
}

TEST_F(ClientProgramTest, OpenFileLimitOf1024IsKept)
{
    ClientProcess client({"env", "HOME=" + mDir.path().string(), "prlimit", "--nofile=1024:1024", Program(),
                          "--headless", "--enableLog", "4", "8", "--script", Script("quit:\n")});
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    for (const char* line : {"Current File Limit 1024, Hard limit 1024\n", "Trying to level to 1024\n"}) {
        EXPECT_NE(client.Stdout().find(line), std::string::npos) << client.Stdout();
    }
}

TEST_F(ClientProgramTest, QuitSignalsEndThroughTheClientLoop)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        ClientProcess client(Client({"--headless", "--enableLog", "4", "8"}));
        ASSERT_TRUE(client.ReadUntil("title Not connected...", 20s)) << client.Stdout() << client.Stderr();
        client.Signal(signal);
        EXPECT_EQ(client.Finish(kRunBound), 0) << signal << client.Stderr();
        EXPECT_NE(client.Stdout().find("applictionWillTerminate"), std::string::npos) << client.Stdout();
    }
}

// A copy of the program in a folder of the build beside it, with resources
// the test chose.
class ProgramCopy {
public:
    ProgramCopy()
    {
        std::string pattern = std::filesystem::absolute("copy.XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            mDir = pattern;
            std::error_code error;
            std::filesystem::create_hard_link("client", mDir / "client", error);
            if (error) {
                std::filesystem::copy_file("client", mDir / "client", error);
            }
        }
    }
    ~ProgramCopy()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mDir, ignored);
    }
    void Put(const std::string& name, const std::string& text) { std::ofstream(mDir / name) << text; }
    std::string Program() const { return (mDir / "client").string(); }

private:
    std::filesystem::path mDir;
};

TEST_F(ClientProgramTest, MissingOrMalformedInterfaceFileEndsWithOne)
{
    struct Case {
        const char* file;  // null: none
        const char* reason;
    };
    const Case cases[] = {
        {nullptr, "it cannot be opened"},
        {"<interface><object id='a' class='Nowhere'/></interface>", "unknown class \"Nowhere\""},
        {"<interface><menu id='m'>", "no well-formed XML"},
    };
    for (const Case& c : cases) {
        ProgramCopy copy;
        if (c.file) {
            copy.Put("MainMenu.xml", c.file);
        }
        ClientProcess client(
            {"env", "HOME=" + mDir.path().string(), copy.Program(), "--headless", "--script", Script("quit:\n")});
        EXPECT_EQ(client.Finish(kRunBound), 1) << c.reason;
        EXPECT_NE(client.Stderr().find("Interface file MainMenu"), std::string::npos) << client.Stderr();
        EXPECT_NE(client.Stderr().find(c.reason), std::string::npos) << client.Stderr();
        EXPECT_EQ(client.Stdout().find("status image"), std::string::npos) << "a status item was made";
    }
}

TEST_F(ClientProgramTest, UnusableDefinitionsEndWithOne)
{
    const std::string empty = mDir.File("empty.xml");
    std::ofstream(empty) << "<servers/>";
    struct Case {
        std::string file;
        const char* reason;
    };
    const Case cases[] = {
        {mDir.File("missing.xml"), "cannot be read"},
        {empty, "define no server"},
    };
    for (const Case& c : cases) {
        ClientProcess client(Client({"--headless", "--definitions", c.file, "--script", Script("quit:\n")}));
        EXPECT_EQ(client.Finish(kRunBound), 1) << c.reason;
        EXPECT_NE(client.Stderr().find(c.reason), std::string::npos) << client.Stderr();
    }
}

TEST_F(ClientProgramTest, ResourcesAreWhatOutsideToolsRead)
{
    for (const char* image : {"revOzuRavu_offline_48", "revOzuRavu_online_48", "revOzuRavu_normal_48"}) {
        const auto shape = hx::test::RunCommand(std::string("identify -format '%m %w %h' ") + image + ".png");
        ASSERT_TRUE(shape) << image;
        EXPECT_EQ(*shape, "PNG 28 28") << image;
    }
    EXPECT_TRUE(hx::test::RunCommand("xmllint --noout MainMenu.xml"));
}

// One client per home: a second one there is refused with the first one's
// PID; once the first is gone, killed at once, a new one starts.
TEST_F(ClientProgramTest, ASecondClientInTheSameHomeIsRefused)
{
    ClientProcess first(Client({"--headless"}));
    ASSERT_TRUE(first.ReadUntil("item statusItem1 title Not connected...", kRunBound)) << first.Stderr();
    ClientProcess second(Client({"--headless", "--script", Script("quit:\n")}));
    EXPECT_EQ(second.Finish(kRunBound), 1);
    EXPECT_EQ(second.Stderr(), "client: the client already runs (PID " + std::to_string(first.Pid()) + ")\n");
    EXPECT_EQ(second.Stdout(), "");
    // another home is another user's place
    const std::string other = mDir.File("other");
    std::filesystem::create_directory(other);
    ClientProcess elsewhere({"env", "HOME=" + other, Program(), "--headless", "--script", Script("quit:\n")});
    EXPECT_EQ(elsewhere.Finish(kRunBound), 0) << elsewhere.Stderr();

    first.Signal(SIGKILL);
    EXPECT_EQ(first.Finish(kRunBound), 128 + SIGKILL);
    ClientProcess next(
        Client({"--headless", "--script", Script("wait 20000 item statusItem1 title Not connected...\nquit:\n")}));
    EXPECT_EQ(next.Finish(kRunBound), 0) << next.Stderr();
    EXPECT_EQ(next.Stderr().find("already runs"), std::string::npos) << next.Stderr();
}

// A settings file the client cannot read: one line on standard error names
// it and what is wrong, the client runs on its defaults and the file stays
// as the user wrote it.
TEST_F(ClientProgramTest, AMalformedSettingsFileIsOneLineAndStaysAsItWas)
{
    const std::string file = mDir.File("settings.xml");
    struct Case {
        std::string text;
        std::string line;  // "" for none
    };
    const Case cases[] = {
        {"<settings><AutoSelfShow>1</AutoSelfShow>",
         "client: " + file +
             " cannot be read: it is no well-formed XML: Start-end tags mismatch after 39 bytes; the defaults are "
             "used and the file is left as it is\n"},
        {std::string("<settings/>\0", 12),
         "client: " + file +
             " cannot be read: it holds a NUL byte after 11 bytes; the defaults are used and the file is left as it "
             "is\n"},
        {"<settings><AutoSelfShow>1</AutoSelfShow></settings>", ""},
    };
    for (const Case& c : cases) {
        hx::test::WriteFile(file, c.text);
        ClientProcess client({"env", "-C", mDir.path().string(), "HOME=" + mDir.path().string(), Program(),
                              "--headless", "--script",
                              Script("wait 20000 item statusItem1 title Not connected...\nquit:\n")});
        EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
        const std::string& errors = client.Stderr();
        if (c.line.empty()) {
            EXPECT_EQ(errors.find("cannot be read"), std::string::npos) << errors;
        } else {
            const size_t at = errors.find(c.line);
            EXPECT_NE(at, std::string::npos) << errors;
            EXPECT_EQ(errors.find("cannot be read", at + c.line.size()), std::string::npos) << "more than one line";
        }
        EXPECT_EQ(hx::test::ReadFile(file), c.text);
    }
}

// A channel that cannot be the user's own is no channel: the client does
// not start, and says why on standard error.
TEST_F(ClientProgramTest, AnObserveChannelThatCannotBeOpenedEndsTheStartWithItsReason)
{
    const AreaPrefix prefix;
    const std::string area = prefix.Name() + "local_" + std::to_string(::geteuid());
    const std::string areaPath = "/dev/shm/" + area;
    const std::string channel = "observe-" + std::to_string(::getpid());
    struct Case {
        std::function<void()> plant;
        std::string channel;
        std::string reason;
    };
    const Case cases[] = {
        {[] {}, "a/b", "a channel's name has 1 to 64 letters, digits, '-', '_' or '.'"},
        {[&] { std::filesystem::create_symlink("/dev/shm/" + prefix.Name() + "elsewhere", areaPath); }, channel,
         "the shared memory " + area + " cannot be opened: it is a link"},
        {[&] {
             std::ofstream(areaPath) << "x";
             std::filesystem::permissions(areaPath,
                                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                              std::filesystem::perms::group_read | std::filesystem::perms::others_read);
         },
         channel, "the shared memory " + area + " cannot be opened: its mode is not 0600"},
    };
    for (const Case& c : cases) {
        c.plant();
        ClientProcess client(Client({"--headless", "--observe", c.channel, "--script", Script("quit:\n")}));
        EXPECT_EQ(client.Finish(kRunBound), 1) << c.reason;
        EXPECT_NE(
            client.Stderr().find("client: the observe channel " + c.channel + " cannot be opened: " + c.reason + "\n"),
            std::string::npos)
            << client.Stderr();
        std::error_code ignored;
        std::filesystem::remove(areaPath, ignored);
    }
    // a channel another client listens on
    const std::string other = mDir.File("other");
    std::filesystem::create_directory(other);
    ClientProcess first({"env", "HOME=" + other, Program(), "--headless", "--observe", channel});
    ASSERT_TRUE(first.ReadUntil("item statusItem1 title Not connected...", kRunBound)) << first.Stderr();
    ClientProcess second(Client({"--headless", "--observe", channel, "--script", Script("quit:\n")}));
    EXPECT_EQ(second.Finish(kRunBound), 1);
    EXPECT_NE(second.Stderr().find("client: the observe channel " + channel +
                                   " cannot be opened: another process listens on the channel " + channel + "\n"),
              std::string::npos)
        << second.Stderr();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Finish(kRunBound), 0) << first.Stderr();
}

// The front end's own options, taken before the frame sees the rest.
TEST(FrontOptionsTest, OptionsAreTakenAndBadOnesRefused)
{
    struct Case {
        std::vector<std::string> words;
        const char* error;  // null: taken
    };
    const Case cases[] = {
        {{"client", "--create", "--demo-screen", "--suppressAssert"}, nullptr},
        {{"client", "--join", "12345678", "--demo-screen=pattern", "--input-sink-log", "in.log"}, nullptr},
        {{"client", "--join"}, "--join needs a session id"},
        {{"client", "--join", ""}, "--join needs a session id"},
        {{"client", "--input-sink-log"}, "--input-sink-log needs a file name"},
        {{"client", "--observe", "hx-run-A"}, nullptr},
        {{"client", "--observe"}, "--observe needs a channel name"},
        {{"client", "--demo-screen=plasma"}, "the demo screen knows no scene plasma"},
        {{"client", "--create", "--join", "1"}, "--create and --join exclude each other"},
        {{"client", "--label", "A", "--strip-at", "0,16383"}, nullptr},
        {{"client", "--label"}, "--label needs a name"},
        {{"client", "--strip-at"}, "--strip-at needs X,Y: two whole numbers from 0 to 16383"},
        {{"client", "--strip-at", "10"}, "--strip-at needs X,Y: two whole numbers from 0 to 16383"},
        {{"client", "--strip-at", "-1,2"}, "--strip-at needs X,Y: two whole numbers from 0 to 16383"},
        {{"client", "--strip-at", "16384,0"}, "--strip-at needs X,Y: two whole numbers from 0 to 16383"},
        {{"client", "--strip-at", "1,2,3"}, "--strip-at needs X,Y: two whole numbers from 0 to 16383"},
        {{"client", "--strip-at", "1, 2"}, "--strip-at needs X,Y: two whole numbers from 0 to 16383"},
        // the frame's own options pass, values and include files with them
        {{"client", "--enableLog", "1", "2", "log.txt", "-I", "opts.txt", "-HV", "--echo"}, nullptr},
        // mistyped and unknown options, with the nearest known one
        {{"client", "--definitions", "d.xml", "--jion", "11228816"}, "unknown option --jion (did you mean --join?)"},
        {{"client", "--headles"}, "unknown option --headles (did you mean --headless?)"},
        {{"client", "--Headless"}, "unknown option --Headless (did you mean --headless?)"},
        {{"client", "--definition", "d.xml"}, "unknown option --definition (did you mean --definitions?)"},
        {{"client", "--join=11228816"}, "unknown option --join=11228816 (did you mean --join?)"},
        {{"client", "--supressAssert"}, "unknown option --supressAssert (did you mean --suppressAssert?)"},
        {{"client", "--demo-scren"}, "unknown option --demo-scren (did you mean --demo-screen?)"},
        {{"client", "--observ", "x"}, "unknown option --observ (did you mean --observe?)"},
        {{"client", "--verbose"}, "unknown option --verbose"},
        {{"client", "-x"}, "unknown option -x"},
        {{"client", "-Hx"}, "unknown option -Hx"},
        {{"client", "--"}, "unknown option --"},
        // a session id as people group it, and one that is none
        {{"client", "--join", "1122 8816"}, nullptr},
        {{"client", "--join", "1122-88x6"},
         "--join 1122-88x6: A session ID has only digits (blanks and dashes between them are ignored)."},
        {{"client", "--join", " - "}, "--join  - : Type the session ID first."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        FrontOptions options;
        std::string error;
        EXPECT_EQ(FrontOptions::Take(static_cast<int>(argv.size()), argv.data(), options, error), c.error == nullptr)
            << words[1];
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
    }
    std::vector<std::string> words = {
        "client", "--create",   "--demo-screen", "--suppressAssert", "--demo-screen=pattern", "--label",
        "B",      "--strip-at", "300,40"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    FrontOptions options;
    std::string error;
    ASSERT_TRUE(FrontOptions::Take(static_cast<int>(argv.size()), argv.data(), options, error));
    EXPECT_TRUE(options.create);
    EXPECT_EQ(options.demoScreen, platform::DemoSceneKind::Pattern) << "the last scene named holds";
    EXPECT_EQ(options.label, "B");
    EXPECT_EQ(options.stripX, 300);
    EXPECT_EQ(options.stripY, 40);
    ASSERT_EQ(options.rest.size(), 3u);
    EXPECT_STREQ(options.rest[1], "--suppressAssert") << "the frame's options pass unchanged";
    EXPECT_EQ(options.rest[2], nullptr);
    words = {"client", "--join", "1122 88-16"};
    argv.clear();
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    ASSERT_TRUE(FrontOptions::Take(static_cast<int>(argv.size()), argv.data(), options, error));
    EXPECT_EQ(options.join, "11228816");
}

// What a person typing the command line sees of a mistake: one line on
// standard error and exit status 1, before anything starts.
TEST_F(ClientProgramTest, AMistypedOptionEndsTheStartWithOneLine)
{
    struct Case {
        std::vector<std::string> words;
        const char* line;
    };
    const Case cases[] = {
        {{"--jion", "11228816"}, "client: unknown option --jion (did you mean --join?)\n"},
        {{"--headless", "--scirpt", "s.txt"}, "client: unknown option --scirpt (did you mean --script?)\n"},
        {{"--frobnicate"}, "client: unknown option --frobnicate\n"},
        {{"--demo-screen=plasma"}, "client: the demo screen knows no scene plasma\n"},
        {{"--join", "12ab"},
         "client: --join 12ab: A session ID has only digits (blanks and dashes between them are "
         "ignored).\n"},
    };
    for (const Case& c : cases) {
        ClientProcess client(Client(c.words));
        EXPECT_EQ(client.Finish(kRunBound), 1) << c.line;
        EXPECT_EQ(client.Stderr(), c.line);
        EXPECT_EQ(client.Stdout(), "") << "the client started: " << c.line;
    }
}

// Without HOME the client lives in the home the user database names for
// its user (here a database of the test's own, seen by the client alone),
// never at the root; a user without any home is told so, and nothing
// starts.
TEST_F(ClientProgramTest, WithoutHomeTheUserDatabasesHomeServesOrTheStartIsRefused)
{
    if (ClientProcess probe({"unshare", "--mount", "true"}); probe.Finish(kRunBound) != 0) {
        GTEST_SKIP() << "the client's own user database takes root and mount namespaces (unshare)";
    }
    const std::string home = mDir.File("database-home");
    std::filesystem::create_directory(home);
    const std::string passwd = mDir.File("passwd");
    std::ofstream(passwd) << "root:x:0:0:root:" << home << ":/bin/sh\n";
    {
        ClientProcess client(
            {"unshare", "--mount", "sh", "-c",
             "mount --make-rprivate / && mount --bind \"$0\" /etc/passwd && "
             "exec env -u HOME -u XDG_CONFIG_HOME -C \"$1\" \"$2\" --headless --script \"$3\"",
             passwd, home, Program(), Script("wait 20000 item statusItem1 title Not connected...\nquit:\n")});
        EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
        const std::string ours = std::to_string(client.Pid()) + "\n";
        EXPECT_EQ(hx::test::ReadFile(home + "/.config/hx-client.lock"), ours) << client.Stderr();
        std::error_code none;
        if (std::filesystem::exists("/.config/hx-client.lock", none)) {
            EXPECT_NE(hx::test::ReadFile("/.config/hx-client.lock"), ours) << "the lock was taken at the root";
        }
    }
    // a user that the database does not know, as setpriv(1) makes him; he
    // runs a copy of the program in a folder anyone may enter, as the
    // build's own may lie in a folder only its owner enters (mktemp -d)
    std::string shared = (std::filesystem::temp_directory_path() / "hx-client-XXXXXX").string();
    ASSERT_NE(::mkdtemp(shared.data()), nullptr);
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove_all(path); }
    } remove{shared};
    std::filesystem::permissions(shared, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    const std::string program = shared + "/client";
    std::filesystem::copy_file(Program(), program);
    std::vector<std::string> arguments = {"setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "env",
                                          "-u", "HOME", "-u", "XDG_CONFIG_HOME", "-C", "/"};
    // a sanitizer's suppressions file lies in the build's folder too: he
    // reads a copy beside the program
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        std::string options = value ? value : "";
        const size_t at = options.find("suppressions=");
        if (at == std::string::npos) {
            continue;
        }
        const size_t start = at + std::string("suppressions=").size();
        const size_t end = std::min(options.find(':', start), options.size());
        const std::string copy = shared + "/" + name + ".supp";
        std::filesystem::copy_file(options.substr(start, end - start), copy);
        arguments.push_back(std::string(name) + "=" + options.replace(start, end - start, copy));
    }
    arguments.insert(arguments.end(), {program, "--headless"});
    ClientProcess client(arguments);
    EXPECT_EQ(client.Finish(std::chrono::seconds(20)), 1) << client.Stderr();
    EXPECT_EQ(client.Stderr(),
              "client: user 54321 has no home folder (HOME is no absolute path and the user database names none); "
              "the client keeps its preferences, keychain and lock there and does not start\n");
    EXPECT_EQ(client.Stdout().find("status menu "), std::string::npos) << client.Stdout();
}

// Help and the build are asked for, not the client: each prints, ends with
// 0 and starts nothing (no lock taken in the home, no status shown).
TEST_F(ClientProgramTest, HelpAndVersionPrintAndEndWithoutStarting)
{
    constexpr auto kBound = std::chrono::seconds(20);
    const std::string version = "client build 2438\n";
    struct Case {
        std::vector<std::string> words;
        bool help;
    };
    const Case cases[] = {
        {{"--help"}, true},
        {{"-H"}, true},
        {{"--headless", "--create", "-H"}, true},
        {{"-HV"}, true},
        {{"--version"}, false},
        {{"-V"}, false},
        {{"--demo-screen", "--version"}, false},
    };
    for (const Case& c : cases) {
        ClientProcess client(Client(c.words));
        const std::string& said = client.Stdout();
        EXPECT_EQ(client.Finish(kBound), 0) << c.words.back() << ": " << client.Stderr();
        EXPECT_EQ(client.Stderr(), "") << c.words.back();
        if (c.help) {
            EXPECT_EQ(said.rfind("usage: client [OPTION]...\n", 0), 0u) << said;
            // the front's options and the frame's, with the frame's own help texts
            for (const char* line : {"\n  --headless ", "\n  --join ID ", "\n  --help ", "\n  --version ",
                                     "\n-H \n    display this text then exit.\n", "\n--enableLog <int><int>"}) {
                EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
            }
        } else {
            EXPECT_EQ(said, version);
        }
        EXPECT_EQ(said.find("status menu "), std::string::npos) << "the client started: " << said;
        EXPECT_FALSE(std::filesystem::exists(mDir.path() / ".config" / "hx-client.lock")) << c.words.back();
    }
}

}  // namespace
}  // namespace program_test
