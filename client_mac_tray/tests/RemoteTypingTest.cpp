// Remote control as a supporter uses it, through the real programs: B is the
// client with its window front on an X server with a reparenting window
// manager (twm), A the client sharing a second X server (--share-display),
// where a key logger of the test's own has the keyboard. xdotool types into
// B's viewer window and clicks it; A must receive exactly what was typed, in
// order, with no key left down, on B's U.S., German and French layouts, and
// every click must land where it was aimed in A's picture after the viewer
// was resized and moved.
//
// HX_REMOTE_TYPING_DELAYS=20,200 types every case at each of those spacings
// (milliseconds a key; CI types at 20). HX_REMOTE_TYPING_ANCHOR=1 types the
// same cases through TigerVNC's vncviewer into x11vnc on A instead, the
// anchor beside which our counts are read (no clicks there: the anchor's
// viewer does not scale). Each case prints one line "remote-typing ...".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/OwnXvfb.h"
#include "support/ProgramTestSupport.h"
#include "support/TestProcesses.h"
// Xlib after the project's headers, as its macros name things they define
#include "support/XEventRecorder.h"
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Tokens = std::vector<std::string>;

constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;
// The end of every case: a key whose arrival says that all before it has,
// and that no case types.
constexpr const char* kEndKey = "Scroll_Lock";
constexpr const char* kEndToken = "<Scroll_Lock>";

// The keypad's keys that stand for keys of the main block are those keys to
// whoever reads them: a keypad key arrives as the key it stands for (the
// keyboard map names keys by their Mac key, and a Mac's keypad Enter and
// navigation are the main block's).
KeySym Normalised(KeySym keysym)
{
    static const std::pair<KeySym, KeySym> kTwins[] = {
        {XK_KP_Enter, XK_Return}, {XK_KP_Tab, XK_Tab},       {XK_KP_Home, XK_Home},     {XK_KP_Left, XK_Left},
        {XK_KP_Up, XK_Up},         {XK_KP_Right, XK_Right},   {XK_KP_Down, XK_Down},     {XK_KP_Prior, XK_Prior},
        {XK_KP_Next, XK_Next},     {XK_KP_End, XK_End},       {XK_KP_Insert, XK_Insert}, {XK_KP_Delete, XK_Delete},
        {XK_KP_F1, XK_F1},         {XK_KP_F2, XK_F2},         {XK_KP_F3, XK_F3},         {XK_KP_F4, XK_F4},
    };
    for (const auto& [keypad, main] : kTwins) {
        if (keysym == keypad) {
            return main;
        }
    }
    return keysym;
}

// What a key press typed: its character (shift and the levels in it), or
// its keysym's name in angle brackets, after the shortcut modifiers held:
// "C-" control, "M-" alt, "s-" super, and "S-" shift for a key without a
// character.
std::string TokenOf(KeySym keysym, unsigned state)
{
    keysym = Normalised(keysym);
    std::string prefix;
    prefix += (state & ControlMask) ? "C-" : "";
    prefix += (state & Mod1Mask) ? "M-" : "";
    prefix += (state & Mod4Mask) ? "s-" : "";
    char text[8] = {};
    const int length = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(keysym), text, sizeof text);
    if (length > 1 && static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7F) {
        return prefix + text;
    }
    prefix += (state & ShiftMask) ? "S-" : "";
    const char* name = XKeysymToString(keysym);
    return prefix + "<" + (name ? name : std::to_string(keysym)) + ">";
}

// The characters of UTF-8 text, one token each.
Tokens CharacterTokens(const std::string& text)
{
    Tokens tokens;
    for (const char byte : text) {
        if ((static_cast<unsigned char>(byte) & 0xC0) == 0x80 && !tokens.empty()) {
            tokens.back() += byte;
        } else {
            tokens.push_back(std::string(1, byte));
        }
    }
    return tokens;
}

// A's key logger: a window over A's whole screen with the keyboard, noting
// every key press but the modifier keys' as a token and every click as its
// place on the screen. The test's thread.
class KeyLogger : public platform::test::XEventRecorder {
public:
    explicit KeyLogger(const std::string& displayName)
        : XEventRecorder(displayName, kDesktopWidth, kDesktopHeight)
    {
    }

    // The tokens that arrived since the last call.
    Tokens TakeTokens()
    {
        Tokens tokens;
        ForEachEvent([&](XEvent& event) {
            if (event.type == KeyPress) {
                char text[16];
                KeySym keysym = NoSymbol;
                XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
                if (!IsModifierKey(keysym) && keysym != XK_ISO_Level3_Shift) {
                    tokens.push_back(TokenOf(keysym, event.xkey.state));
                }
            } else if (event.type == ButtonPress && event.xbutton.button == Button1) {
                tokens.push_back("click " + std::to_string(event.xbutton.x_root) + "," +
                                 std::to_string(event.xbutton.y_root));
            }
        });
        return tokens;
    }
    std::pair<int, int> Pointer()
    {
        Window root = 0;
        Window child = 0;
        int x = -1;
        int y = -1;
        int windowX = 0;
        int windowY = 0;
        unsigned mask = 0;
        XQueryPointer(Connection(), DefaultRootWindow(Connection()), &root, &child, &x, &y, &windowX, &windowY,
                      &mask);
        return {x, y};
    }
};

// A program with DISPLAY set, its output discarded; its exit status, or -1
// after it was killed at the bound. While it runs, whileRunning is called
// every few milliseconds.
template <class WhileRunning>
int RunOn(const std::string& display, const std::vector<std::string>& arguments, std::chrono::milliseconds bound,
          WhileRunning whileRunning)
{
    const pid_t pid = platform::test::StartQuiet(arguments, {"DISPLAY=" + display});
    if (pid <= 0) {
        return -1;
    }
    const auto deadline = Clock::now() + bound;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            platform::test::EndProcess(pid, SIGKILL);
            return -1;
        }
        whileRunning();
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool FileHolds(const std::string& path, const std::string& text)
{
    std::ifstream in(path);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

template <class Done>
bool WaitFor(Done done, std::chrono::milliseconds bound)
{
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::vector<int> Delays()
{
    std::vector<int> delays;
    const char* text = std::getenv("HX_REMOTE_TYPING_DELAYS");
    std::stringstream list(text && text[0] ? text : "20");
    for (std::string item; std::getline(list, item, ',');) {
        delays.push_back(std::atoi(item.c_str()));
    }
    return delays;
}

bool AnchorRun()
{
    const char* anchor = std::getenv("HX_REMOTE_TYPING_ANCHOR");
    return anchor && std::string(anchor) == "1";
}

// Both desktops, the programs between them and A's key logger, started once
// for the suite and ended by their ids.
struct Session {
    hx::test::TempDir dir;
    platform::test::OwnXvfb b{"1600x1200x24"};
    platform::test::OwnXvfb a{std::to_string(kDesktopWidth) + "x" + std::to_string(kDesktopHeight) + "x24"};
    pid_t manager = -1;
    std::vector<std::unique_ptr<program_test::ClientProcess>> programs;
    std::unique_ptr<KeyLogger> logger;
    std::string viewer;  // the X id of B's viewer window
    std::string failure;

    ~Session()
    {
        for (auto it = programs.rbegin(); it != programs.rend(); ++it) {
            (*it)->Signal(SIGTERM);
            (*it)->Finish(10s);
        }
        logger.reset();
        platform::test::EndProcess(manager);
    }

    std::string File(const std::string& name) const { return (dir.path() / name).string(); }

    // The last lines of every program's log, for a failure's message.
    std::string Logs() const
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().extension() != ".log") {
                continue;
            }
            std::ifstream in(entry.path());
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
            text += "--- " + entry.path().filename().string() + "\n";
            for (size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i) {
                text += lines[i] + "\n";
            }
        }
        return text;
    }

    // The program with its output in the named file.
    program_test::ClientProcess& Start(const std::vector<std::string>& command, const std::string& log)
    {
        std::vector<std::string> words = {"/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>&1", File(log)};
        words.insert(words.end(), command.begin(), command.end());
        programs.push_back(std::make_unique<program_test::ClientProcess>(words));
        return *programs.back();
    }

    std::string FindViewer(const std::string& name)
    {
        std::string found;
        WaitFor(
            [&] {
                const std::string id = b.Output("xdotool search --onlyvisible --name \"" + name + "\"");
                found = id.substr(0, id.find('\n'));
                return !found.empty();
            },
            60s);
        return found;
    }

    bool StartOurs()
    {
        const std::string definitions = File("definitions");
        Start({std::filesystem::absolute("../application/conference_server").string(), "--definitions", definitions},
              "server.log");
        if (!WaitFor([&] { return FileHolds(File("server.log"), "conference-server relays"); }, 30s)) {
            failure = "the conference server did not start";
            return false;
        }
        std::ifstream log(File("server.log"));
        std::stringstream output;
        output << log.rdbuf();
        const std::string id = program_test::SessionIdOfBanner(program_test::ServerBanner(output.str()));
        if (id.size() != 8) {
            failure = "the conference server gave no session id";
            return false;
        }
        const std::string client = std::filesystem::absolute("client").string();
        for (const char* home : {"a", "b"}) {
            std::filesystem::create_directory(File(home));
        }
        // A's own user shows his screen and lets his partner control it
        std::ofstream(File("a/settings.xml"))
            << "<?xml version=\"1.0\"?><settings><AutoSelfShow>1</AutoSelfShow>"
               "<AutoAllowControl>1</AutoAllowControl></settings>";
        const auto clientIn = [&](const std::string& home, std::vector<std::string> options) {
            std::vector<std::string> words = {"env",  "-C",         File(home), "HOME=" + File(home), "DISPLAY=" + b.Display(),
                                              client, "--definitions", definitions, "--enableLog", "4", "8"};
            words.insert(words.end(), options.begin(), options.end());
            return words;
        };
        Start(clientIn("a", {"--label", "A", "--strip-at", "1300,0", "--create", "--share-display", a.Display()}),
              "a.log");
        if (!WaitFor([&] { return FileHolds(File("a.log"), "OnEnteredSession"); }, 60s)) {
            failure = "client A did not open the session";
            return false;
        }
        Start(clientIn("b", {"--label", "B", "--strip-at", "1300,500", "--join", id}), "b.log");
        viewer = FindViewer("^quorvel$");
        if (viewer.empty()) {
            failure = "B's viewer did not open";
            return false;
        }
        if (!WaitFor([&] { return FileHolds(File("b.log"), "OnUserStartedRemoteControlling"); }, 60s)) {
            failure = "B does not control A";
            return false;
        }
        return true;
    }

    bool StartAnchor()
    {
        const std::string port = std::to_string(5900 + a.Number() % 1000 + 37);
        Start({"x11vnc", "-display", a.Display(), "-rfbport", port, "-localhost", "-nopw", "-forever", "-shared",
               "-quiet"},
              "x11vnc.log");
        if (!WaitFor([&] { return FileHolds(File("x11vnc.log"), "PORT=" + port); }, 30s)) {
            failure = "x11vnc did not start (package x11vnc)";
            return false;
        }
        // a place of its own: twm would have the user place the window; no
        // menu key, which would take F8 for the viewer's menu
        Start({"env", "DISPLAY=" + b.Display(), "vncviewer", "-SecurityTypes", "None", "-geometry", "+20+40",
               "-MenuKey=", "127.0.0.1::" + port},
              "vncviewer.log");
        viewer = FindViewer("TigerVNC");
        if (viewer.empty()) {
            failure = "TigerVNC's vncviewer did not open (package tigervnc-viewer)";
        }
        return !viewer.empty();
    }

    bool Start()
    {
        if (b.Display().empty() || a.Display().empty()) {
            failure = "Xvfb did not start";
            return false;
        }
        if (::access("/usr/bin/twm", X_OK) != 0 || b.Run("command -v xdotool && command -v setxkbmap") != 0) {
            failure = "twm, xdotool or setxkbmap is missing (packages twm, xdotool, x11-xkb-utils)";
            return false;
        }
        manager = platform::test::StartQuiet({"/usr/bin/twm"}, {"DISPLAY=" + b.Display()});
        logger = std::make_unique<KeyLogger>(a.Display());
        if (!logger->Ready()) {
            failure = "the key logger could not open A's display";
            return false;
        }
        if (!(AnchorRun() ? StartAnchor() : StartOurs())) {
            return false;
        }
        // the pointer over the viewer, which has the keyboard
        if (b.Run("xdotool mousemove --window " + viewer + " 200 150 windowfocus --sync " + viewer) != 0) {
            failure = "xdotool could not focus B's viewer";
            return false;
        }
        return true;
    }
};

class RemoteTypingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sSession = new Session;
        if (!sSession->Start()) {
            sSession->failure += "\n" + sSession->Logs();
        }
    }
    static void TearDownTestSuite()
    {
        delete sSession;
        sSession = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(sSession->failure.empty()) << sSession->failure;
        ASSERT_EQ(sSession->b.Run("setxkbmap -layout us"), 0);
        sSession->logger->TakeTokens();
    }

    // One step of a case: xdotool's arguments, the spacing of its keys going
    // in for "@DELAY@" ("@TYPEDELAY@" for xdotool type, which waits half its
    // delay after a key's press and half after its release), and the tokens A
    // receives for it.
    struct Step {
        std::vector<std::string> xdotool;
        Tokens expected;
    };

    // Types the steps at each delay and the end key after them; A must have
    // received exactly the steps' tokens, and no key may stay down there.
    void TypeCase(const std::string& name, const std::vector<Step>& steps)
    {
        for (const int delay : Delays()) {
            SCOPED_TRACE(name + " at " + std::to_string(delay) + " ms a key");
            Tokens expected;
            size_t keys = 0;
            for (const Step& step : steps) {
                expected.insert(expected.end(), step.expected.begin(), step.expected.end());
                keys += step.expected.size() + 1;
            }
            const auto start = Clock::now();
            const std::chrono::milliseconds bound = 30s + std::chrono::milliseconds(keys * static_cast<size_t>(delay) * 4);
            // read as a client does, while the keys come: a key on a spare
            // keycode is read with the map it was typed with
            Tokens received;
            const auto read = [&] {
                const Tokens more = sSession->logger->TakeTokens();
                received.insert(received.end(), more.begin(), more.end());
            };
            for (Step step : steps) {
                step.xdotool.insert(step.xdotool.begin(), "xdotool");
                for (std::string& word : step.xdotool) {
                    if (word == "@DELAY@") {
                        word = std::to_string(delay);
                    } else if (word == "@TYPEDELAY@") {
                        word = std::to_string(2 * delay);
                    }
                }
                ASSERT_EQ(RunOn(sSession->b.Display(), step.xdotool, bound, read), 0) << "xdotool failed";
            }
            ASSERT_EQ(RunOn(sSession->b.Display(), {"xdotool", "key", kEndKey}, bound, read), 0);
            const bool ended = WaitFor(
                [&] {
                    read();
                    return std::find(received.begin(), received.end(), kEndToken) != received.end();
                },
                bound);
            std::vector<int> held;
            WaitFor([&] { return (held = sSession->logger->KeysDown()).empty(); }, 10s);
            // what arrives after the end key shows too: a key that repeats
            const Tokens late = sSession->logger->TakeTokens();
            received.insert(received.end(), late.begin(), late.end());
            const auto end = std::find(received.begin(), received.end(), kEndToken);
            const Tokens before(received.begin(), end);
            size_t inOrder = 0;
            while (inOrder < before.size() && inOrder < expected.size() && before[inOrder] == expected[inOrder]) {
                ++inOrder;
            }
            const size_t extra = received.size() - before.size() - (ended ? 1 : 0);
            std::printf("remote-typing %s %s %d ms: %zu of %zu in order, %zu received, %zu after the end, %zu keys "
                        "held, %.1f s\n",
                        AnchorRun() ? "anchor" : "client", name.c_str(), delay, inOrder, expected.size(),
                        before.size(), extra, held.size(),
                        std::chrono::duration<double>(Clock::now() - start).count());
            std::fflush(stdout);
            EXPECT_TRUE(ended) << "the end key did not arrive";
            EXPECT_EQ(before, expected);
            EXPECT_EQ(extra, 0u) << "keys arrived after the end key";
            EXPECT_EQ(held, std::vector<int>{}) << "keys stay down on A";
        }
    }

    static Step Type(const std::string& text)
    {
        return Step{{"type", "--delay", "@TYPEDELAY@", "--", text}, CharacterTokens(text)};
    }
    static Step Keys(std::vector<std::string> keys, Tokens expected)
    {
        keys.insert(keys.begin(), {"key", "--delay", "@DELAY@"});
        return Step{keys, expected};
    }
    // The modifier and the key pressed, then let go of modifier first or key
    // first.
    static Step Shortcut(const std::string& modifiers, const std::string& key, bool modifierFirst,
                         const std::string& token)
    {
        std::vector<std::string> words;
        std::vector<std::string> names;
        std::stringstream list(modifiers);
        for (std::string name; std::getline(list, name, '+');) {
            names.push_back(name);
        }
        for (const std::string& name : names) {
            words.insert(words.end(), {"keydown", "--delay", "@DELAY@", name});
        }
        words.insert(words.end(), {"keydown", "--delay", "@DELAY@", key});
        if (!modifierFirst) {
            words.insert(words.end(), {"keyup", "--delay", "@DELAY@", key});
        }
        for (const std::string& name : names) {
            words.insert(words.end(), {"keyup", "--delay", "@DELAY@", name});
        }
        if (modifierFirst) {
            words.insert(words.end(), {"keyup", "--delay", "@DELAY@", key});
        }
        return Step{words, {token}};
    }

    static inline Session* sSession = nullptr;
};

// Every printable ASCII character alone, then doubled inside a word, and
// the lines that lost a third of their keys before.
TEST_F(RemoteTypingTest, EveryPrintableCharacterArrivesAloneDoubledAndInsideWords)
{
    std::string alone;
    std::string inWords;
    for (char c = 0x20; c < 0x7F; ++c) {
        alone += c;
        inWords += "w" + std::string(2, c) + "w ";
    }
    TypeCase("ascii", {Type(alone), Type(inWords),
                       Type("aabbccddee 1122 ((x)) path; V5-newcomer THE QUICK BROWN FOX 0123456789")});
}

// Shift, control, option (alt) and command (super) shortcuts, the modifier
// let go before the key and after it.
TEST_F(RemoteTypingTest, ShortcutsArriveWithTheirModifiersWhicheverIsLetGoFirst)
{
    struct Combination {
        const char* modifiers;
        const char* key;
        const char* token;
    };
    const Combination combinations[] = {
        {"shift", "t", "T"},        {"shift", "Left", "S-<Left>"}, {"ctrl", "c", "C-c"},
        {"ctrl+shift", "z", "C-Z"}, {"alt", "f", "M-f"},           {"alt+shift", "f", "M-F"},
        {"super", "e", "s-e"},
    };
    std::vector<Step> steps;
    for (const bool modifierFirst : {true, false}) {
        for (const Combination& c : combinations) {
            steps.push_back(Shortcut(c.modifiers, c.key, modifierFirst, c.token));
        }
    }
    TypeCase("shortcuts", steps);
}

// Insert, the keypad, Print, Menu, the function keys and the keys between.
TEST_F(RemoteTypingTest, KeysWithoutCharactersAndTheKeypadArrive)
{
    std::vector<std::string> functionKeys;
    Tokens functionTokens;
    for (int i = 1; i <= 12; ++i) {
        functionKeys.push_back("F" + std::to_string(i));
        functionTokens.push_back("<F" + std::to_string(i) + ">");
    }
    TypeCase("keys", {
                         Keys({"Insert", "Delete", "Home", "End", "Prior", "Next", "Left", "Right", "Up", "Down",
                               "Escape", "Tab", "BackSpace", "Print", "Menu", "Pause"},
                              {"<Insert>", "<Delete>", "<Home>", "<End>", "<Prior>", "<Next>", "<Left>", "<Right>",
                               "<Up>", "<Down>", "<Escape>", "<Tab>", "<BackSpace>", "<Print>", "<Menu>", "<Pause>"}),
                         Keys(functionKeys, functionTokens),
                         // the keypad without Num Lock: its operators, and its digits as navigation
                         Keys({"KP_Add", "KP_Subtract", "KP_Multiply", "KP_Divide", "KP_Enter", "KP_End", "KP_Up",
                               "KP_Insert", "KP_Delete"},
                              {"+", "-", "*", "/", "<Return>", "<End>", "<Up>", "<Insert>", "<Delete>"}),
                         // with Num Lock, its digits; Num Lock again turns it off on both sides
                         Keys({"Num_Lock", "KP_1", "KP_5", "KP_0", "KP_Decimal", "Num_Lock"}, {"1", "5", "0", "."}),
                     });
}

// On B's German and French layouts: their letters, AltGr's characters and
// the dead keys' letters (the dead keys by their key codes: xdotool would
// type a dead key by a key that has it on a third level).
TEST_F(RemoteTypingTest, LayoutsLettersAltGrCharactersAndDeadKeysArrive)
{
    struct Layout {
        const char* name;
        std::string letters;
        std::string altGr;
        std::vector<std::string> deadKeys;  // for xdotool key
        std::string composed;
    };
    const Layout layouts[] = {
        // ^ e, ^ space, acute e, grave (shifted acute) a, acute shift-e
        {"de", "äöüß ÄÖÜ yz YZ", "@€{[]}\\~|µ²", {"49", "e", "49", "space", "21", "e", "shift+21", "a", "21", "E"},
         "ê^éàÉ"},
        // circumflex o, diaeresis (shifted circumflex) e, circumflex space
        {"fr", "azerty qwxcvbn,;:! éèçàù AZ 1234567890", "@#{[|\\]}€~", {"34", "o", "shift+34", "e", "34", "space"},
         "ôë^"},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ASSERT_EQ(sSession->b.Run(std::string("setxkbmap -layout ") + layout.name), 0);
        TypeCase(layout.name,
                 {Type(layout.letters), Type(layout.altGr), Keys(layout.deadKeys, CharacterTokens(layout.composed))});
    }
}

// The viewer fits A's picture into its window with the aspect kept, from
// the top left: a point of A's picture is at its coordinates over the
// factor, which the relatively wider of the two sets.
double ViewerScale(int width, int height)
{
    const double window = static_cast<double>(width) / height;
    const double picture = static_cast<double>(kDesktopWidth) / kDesktopHeight;
    return picture > window ? static_cast<double>(kDesktopWidth) / width
                            : static_cast<double>(kDesktopHeight) / height;
}

// 50 clicks, ten after each resize or move of B's viewer by the window
// manager, land within a pixel of the point of A's picture they aim at.
TEST_F(RemoteTypingTest, ClicksLandWhereAimedAfterTheViewerIsResizedAndMoved)
{
    if (AnchorRun()) {
        GTEST_SKIP() << "the anchor's viewer does not fit the picture into its window";
    }
    Session& s = *sSession;
    const std::vector<std::string> changes = {
        "windowsize " + s.viewer + " 900 600", "windowmove " + s.viewer + " 180 140",
        "windowsize " + s.viewer + " 700 500", "windowmove " + s.viewer + " 40 300",
        "windowsize " + s.viewer + " 800 700",
    };
    int clicks = 0;
    int near = 0;
    for (size_t round = 0; round < changes.size(); ++round) {
        SCOPED_TRACE(changes[round]);
        ASSERT_EQ(s.b.Run("xdotool " + changes[round]), 0);
        const platform::test::ToolWindow shown = platform::test::AskTools(s.b, std::stoul(s.viewer));
        const double scale = ViewerScale(shown.width, shown.height);
        // the viewer has taken its new size once a move reaches A where it
        // should at that size
        const auto pointAt = [&](int px, int py) {
            return std::pair<int, int>{static_cast<int>(std::lround(px / scale)),
                                       static_cast<int>(std::lround(py / scale))};
        };
        const auto probe = pointAt(kDesktopWidth / 2, kDesktopHeight / 2);
        ASSERT_TRUE(WaitFor(
            [&] {
                s.b.Run("xdotool mousemove --window " + s.viewer + " " + std::to_string(probe.first) + " " +
                        std::to_string(probe.second + (clicks % 2)));
                const auto [x, y] = s.logger->Pointer();
                return std::abs(x - kDesktopWidth / 2) <= 1 && std::abs(y - kDesktopHeight / 2) <= 2;
            },
            30s))
            << "A's pointer does not follow B's viewer at " << shown.width << " x " << shown.height;
        s.logger->TakeTokens();
        for (int i = 0; i < 10; ++i, ++clicks) {
            // spread over A's picture, a place of its own each time
            const int px = 40 + (clicks * 97) % (kDesktopWidth - 80);
            const int py = 30 + (clicks * 61) % (kDesktopHeight - 60);
            const auto [wx, wy] = pointAt(px, py);
            ASSERT_EQ(s.b.Run("xdotool mousemove --window " + s.viewer + " " + std::to_string(wx) + " " +
                              std::to_string(wy) + " click 1"),
                      0);
            Tokens seen;
            ASSERT_TRUE(WaitFor(
                [&] {
                    const Tokens more = s.logger->TakeTokens();
                    seen.insert(seen.end(), more.begin(), more.end());
                    return !seen.empty();
                },
                30s))
                << "click " << clicks << " did not reach A";
            int x = -1;
            int y = -1;
            ASSERT_EQ(std::sscanf(seen.front().c_str(), "click %d,%d", &x, &y), 2) << seen.front();
            const bool within = std::abs(x - px) <= 1 && std::abs(y - py) <= 1;
            near += within ? 1 : 0;
            EXPECT_TRUE(within) << "aimed at " << px << "," << py << " of A's picture, landed at " << x << "," << y;
        }
    }
    std::printf("remote-typing client clicks: %d of %d within a pixel\n", near, clicks);
    EXPECT_EQ(clicks, 50);
}

}  // namespace
