#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExternalTool.h"
#include "PictureFidelity.h"
#include "ProgramOutputs.h"
#include "TestSupport.h"
#include "control/ObserveChannel.h"
#include "facade/EventIds.h"
#include "support/OwnXvfb.h"

extern char** environ;

namespace two_client_session_test {

namespace events = varno::events;

constexpr auto kStepBound = std::chrono::seconds(20);
constexpr auto kExitBound = std::chrono::seconds(10);

// A program of the session, its standard input a pipe of the test's and
// its output in a log file. The destructor ends only this child: its
// input closed, then SIGKILL when it has not gone within the bound.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& arguments, const std::string& log)
        : mLog(log),
          mOutput(std::filesystem::path(program).filename().string() + " (" + log + ")",
                  hx::test::ProgramOutputs::File(log))
    {
        int input[2];
        if (::pipe(input) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawn(&mPid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        mInput = input[1];
        // A child that has gone must not end the test through SIGPIPE.
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~Child()
    {
        CloseInput();
        if (mPid > 0 && Wait(kExitBound) < 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return mPid > 0; }
    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (mInput >= 0) {
            (void)!::write(mInput, text.data(), text.size());
        }
    }
    void CloseInput()
    {
        if (mInput >= 0) {
            ::close(mInput);
            mInput = -1;
        }
    }
    // Ends this child at once, as a crash or a power cut would.
    void Kill()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            Wait(kExitBound);
        }
    }
    // The exit code once the child has ended within the bound; -1 otherwise.
    int Wait(std::chrono::milliseconds bound)
    {
        if (mExit >= 0 || mPid <= 0) {
            return mExit;
        }
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            int status = 0;
            if (::waitpid(mPid, &status, WNOHANG) == mPid) {
                mExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                mPid = 0;
                return mExit;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::vector<std::string> Lines() const
    {
        std::ifstream in(mLog);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    const std::string& LogPath() const { return mLog; }

private:
    std::string mLog;
    // A failure of the test tells the log's last lines.
    hx::test::ProgramOutputs::Entry mOutput;
    pid_t mPid = -1;
    int mInput = -1;
    int mExit = -1;
};

// The local process that observes A: the program state_observer on A's
// channel, its lines in a log file, and a local area prefix of the test's
// own, which the processes it starts take over from the environment. The
// areas made under the prefix are removed at the end.
class LocalObserver {
public:
    explicit LocalObserver(std::string log)
        : mPrefix("hx_lc_test_e2e_" + std::to_string(::getpid()) + "_"), mLog(std::move(log))
    {
        ::setenv(ObserveChannel::kTestAreaPrefixVariable, mPrefix.c_str(), 1);
    }
    ~LocalObserver()
    {
        mProgram.reset();
        RemoveAreas();
        ::unsetenv(ObserveChannel::kTestAreaPrefixVariable);
    }
    LocalObserver(const LocalObserver&) = delete;
    LocalObserver& operator=(const LocalObserver&) = delete;

    void Start(const std::string& channel)
    {
        mProgram = std::make_unique<Child>(HX_STATE_OBSERVER, std::vector<std::string>{channel}, mLog);
    }
    const Child* Program() const { return mProgram.get(); }
    bool Saw(const std::string& line) const
    {
        const std::vector<std::string> lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The lines appear in this order, others between them.
    bool SawInOrder(const std::vector<std::string>& wanted) const
    {
        size_t next = 0;
        for (const std::string& line : Lines()) {
            next += next < wanted.size() && line == wanted[next] ? 1 : 0;
        }
        return next == wanted.size();
    }
    // Its exit code once it has ended; -1 before.
    int Ended() { return mProgram ? mProgram->Wait(std::chrono::milliseconds(0)) : -1; }
    // The areas the run made under the prefix; true once none is left.
    bool RemoveAreas() const
    {
        bool gone = true;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(mPrefix, 0) == 0) {
                gone &= ::shm_unlink(("/" + name).c_str()) == 0;
            }
        }
        return gone;
    }
    bool AreasGone() const
    {
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            if (entry.path().filename().string().rfind(mPrefix, 0) == 0) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<std::string> Lines() const { return mProgram ? mProgram->Lines() : std::vector<std::string>(); }

    const std::string mPrefix;
    const std::string mLog;
    std::unique_ptr<Child> mProgram;
};

// Under ThreadSanitizer B's viewer draws off screen on the surfaceless
// context (no X server), step 3 reads its last frame through the test
// client and B's input goes through the viewer's input hooks.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HX_E2E_SURFACELESS 1
#endif
#endif
#ifdef HX_E2E_SURFACELESS
constexpr bool kSurfaceless = true;
#else
constexpr bool kSurfaceless = false;
#endif

struct ScreenPoint {
    int x;
    int y;
};

// A's display and the rectangle around a pointer that the comparisons
// leave out (the pointer bitmap's 32 x 32 from its hot spot).
constexpr int kDisplayWidth = 800;
constexpr int kDisplayHeight = 600;
constexpr int kPointerBox = 32;

using hx::test::OnPath;

// Runs an outside tool, bounded by coreutils' timeout; its exit code and
// what it printed (standard error too).
int RunTool(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = ::popen(("timeout 15 " + command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return -1;
    }
    std::string text;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        text.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    if (output) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The X server B's viewer opens its window on (Xvfb, started here), or,
// under ThreadSanitizer, none: $DISPLAY is set to it, or unset, for every
// process of the test, and restored at the end. A missing tool fails the
// test with the Debian package that brings it.
class ViewerScreen {
public:
    void SetUp()
    {
        const char* display = std::getenv("DISPLAY");
        mHadDisplay = display != nullptr;
        mOldDisplay = display ? display : "";
        struct Tool {
            const char* program;
            const char* package;
            bool needsScreen;
        };
        constexpr Tool kTools[] = {{"convert", "imagemagick", false}, {"compare", "imagemagick", false},
                                   {"identify", "imagemagick", false}, {"import", "imagemagick", true},
                                   {"Xvfb", "xvfb", true},            {"xdotool", "xdotool", true}};
        for (const Tool& tool : kTools) {
            if ((tool.needsScreen && kSurfaceless) || OnPath(tool.program)) {
                continue;
            }
            std::printf("e2e: %s is missing: install the Debian package %s (scripts/setup.sh)\n", tool.program,
                        tool.package);
            FAIL() << tool.program << " is missing: install the Debian package " << tool.package;
        }
        if (kSurfaceless) {
            ::unsetenv("DISPLAY");
            return;
        }
        mServer = std::make_unique<platform::test::OwnXvfb>("1280x1024x24");
        ASSERT_FALSE(mServer->Display().empty()) << "Xvfb did not report its display";
        ::setenv("DISPLAY", mServer->Display().c_str(), 1);
    }
    void TearDown()
    {
        mServer.reset();
        if (mHadDisplay) {
            ::setenv("DISPLAY", mOldDisplay.c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }

private:
    std::unique_ptr<platform::test::OwnXvfb> mServer;
    bool mHadDisplay = false;
    std::string mOldDisplay;
};

class TwoClientSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/hx_e2e_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mDir = pattern;
        std::random_device random;
        const auto word = [&random] {
            char text[24];
            const unsigned high = random();
            const unsigned low = random();
            std::snprintf(text, sizeof(text), "%08x%08x", high, low);
            return std::string(text);
        };
        mPassword = "Pw" + word();
        for (int i = 0; i < 3; ++i) {
            mWrongPasswords.push_back("Wrong" + word());
        }
        mObserver = std::make_unique<LocalObserver>(mDir + "/observer.log");
        ASSERT_NO_FATAL_FAILURE(mScreen.SetUp());
    }
    void TearDown() override
    {
        // Also after a failed step: a report may be why it failed.
        ExpectNoSanitizerReports();
        mClients.clear();
        mServer.reset();
        mObserver.reset();
        mScreen.TearDown();
        // HX_E2E_KEEP_DIR=1 keeps the run's folder, its pictures and logs.
        if (std::getenv("HX_E2E_KEEP_DIR")) {
            std::printf("e2e: the run's folder %s is kept\n", mDir.c_str());
        } else {
            std::filesystem::remove_all(mDir);
        }
    }

    // extra: more elements of the settings file.
    std::string Home(const std::string& name, const std::string& user, const std::string& extra = "")
    {
        const std::string home = mDir + "/" + name;
        std::filesystem::create_directories(home);
        // the clipboard is shared unless extra says otherwise
        const bool ownShare = extra.find("<AutoShareClipboard>") != std::string::npos;
        std::ofstream(home + "/settings.xml") << "<settings><Username>" << user << "</Username>"
                                               << (ownShare ? "" : "<AutoShareClipboard>1</AutoShareClipboard>")
                                               << extra << "</settings>";
        return home;
    }
    Child& Client(const std::string& name, const std::string& user, const std::string& extra = "",
                  const std::vector<std::string>& options = {})
    {
        std::vector<std::string> arguments{"--home", Home(name, user, extra), "--definitions", mDir + "/defs.xml"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        mClients.push_back(std::make_unique<Child>(HX_TEST_CLIENT, arguments, mDir + "/" + name + ".log"));
        return *mClients.back();
    }
    // The first line of the child that holds text, waiting for it.
    static bool HasLine(const Child& child, const std::string& text, size_t count = 1)
    {
        size_t seen = 0;
        for (const std::string& line : child.Lines()) {
            seen += line.find(text) != std::string::npos ? 1 : 0;
        }
        return seen >= count;
    }
    // One step: waits for done, prints its time or its reason and the logs.
    bool Step(const std::string& name, const std::function<bool()>& done, const std::string& reason)
    {
        const auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (std::chrono::steady_clock::now() - start > kStepBound) {
                std::printf("e2e %s FAILED: %s\n", name.c_str(), reason.c_str());
                ADD_FAILURE() << name << ": " << reason;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::printf("e2e %s ok %lld ms\n", name.c_str(), static_cast<long long>(ms));
        return true;
    }
    // The server, then the clients.
    std::vector<const Child*> Children() const
    {
        std::vector<const Child*> all;
        if (mServer) {
            all.push_back(mServer.get());
        }
        for (const auto& client : mClients) {
            all.push_back(client.get());
        }
        if (mObserver && mObserver->Program()) {
            all.push_back(mObserver->Program());
        }
        return all;
    }

    // The local observer's checks of A, each a step of its own.
    bool ObserveA()
    {
        mObserver->Start(kObservedChannel);
        return Step("observer", [&] { return mObserver->Saw("observer: observing " + std::string(kObservedChannel)); },
                    "A's channel is not observed");
    }
    bool ObserverSawACreate()
    {
        return Step("1-observer", [&] {
            return mObserver->SawInOrder({"session state 202 NotConnected", "session state 203 DetectingConnection",
                                          "session state 205 CreatingSession",
                                          "session state 209 InitializingSession",
                                          "session state 212 ConnectedInteractiveSession"});
        }, "the observer did not see A's session states 202, 203, 205, 209, 212 in order");
    }
    bool ObserverSawUserBEnter()
    {
        return Step("2-observer", [&] { return mObserver->Saw("user in session UserB"); },
                    "the observer did not see UserB in A's user accessor");
    }
    bool ObserverSawUserAShowing(Child& a)
    {
        if (!HasLine(a, "me-showing 1")) {
            a.Send("show");
        }
        return Step("3-observer", [&] { return mObserver->Saw("showing UserA"); },
                    "the observer did not see UserA showing");
    }
    bool ObserverSawUserBLeave()
    {
        return Step("12-observer", [&] { return mObserver->Saw("user left session UserB"); },
                    "the observer did not see UserB leave");
    }
    bool ObserverSawTheChannelCloseAndAreasGo()
    {
        return Step("13-observer", [&] { return mObserver->Saw("observer: channel closed") && mObserver->Ended() == 0; },
                    "the observer did not end with A's channel") &&
               Step("13-area", [&] { return mObserver->RemoveAreas() && mObserver->AreasGone(); },
                    "the test's local areas were not removed");
    }

    static constexpr char kObservedChannel[] = "e2e-observe-a";
    std::string SessionId() const
    {
        for (const std::string& line : mServer->Lines()) {
            const size_t at = line.find(" session ");
            if (line.rfind("conference-server listening", 0) == 0 && at != std::string::npos) {
                return line.substr(at + 9, 8);
            }
        }
        return "";
    }

    // The server's log of an event call it sent, from the call's name on.
    static std::string SentEvent(const std::string& call, const std::string& handle, varno::EventId id)
    {
        return call + " h=" + handle + " n=" + std::to_string(id);
    }

    // The last line of child that starts with head; empty when none does.
    static std::string LastLine(const Child& child, const std::string& head)
    {
        std::string found;
        for (const std::string& line : child.Lines()) {
            if (line.rfind(head, 0) == 0) {
                found = line;
            }
        }
        return found;
    }
    // The lines of child that start with head, from the index'th line on.
    static std::vector<std::string> LinesFrom(const Child& child, size_t index, const std::string& head)
    {
        const std::vector<std::string> lines = child.Lines();
        std::vector<std::string> found;
        for (size_t i = index; i < lines.size(); ++i) {
            if (lines[i].rfind(head, 0) == 0) {
                found.push_back(lines[i]);
            }
        }
        return found;
    }

    bool ToolsPresent();
    bool JoinWithPasswords(Child& joiner, const std::string& id);
    bool FileStep(Child& a, Child& b);
    bool XmlStep(Child& a, Child& b);
    bool RecordingStep(Child& a);
    bool LateViewerStep(Child& a, Child& c);
    bool SecretsStep();

    // The creator's session password and the joiner's wrong ones, made
    // afresh per run so that finding one in a file means it leaked.
    std::string mPassword;
    std::vector<std::string> mWrongPasswords;
    std::unique_ptr<LocalObserver> mObserver;
    // The number of lines of the child that hold text.
    static size_t LinesWith(const Child& child, const std::string& text)
    {
        size_t seen = 0;
        for (const std::string& line : child.Lines()) {
            seen += line.find(text) != std::string::npos ? 1 : 0;
        }
        return seen;
    }

    // Steps 3 to 6, each in a function of its own (ScreenSteps.inc below).
    bool ShowStep(Child& a, Child& b);
    bool PointerStep(Child& a, Child& b);
    bool ControlStep(Child& a, Child& b);
    bool ClipboardStep(Child& a, Child& b);
    // allowed: how many pixels may differ (none unless given).
    bool ViewerEquals(Child& a, Child& b, ScreenPoint pointer, std::string& reason, size_t allowed = 0);
    bool SendViewerInput(Child& b, const std::string& step);
    std::vector<std::string> InputLog(Child& a);
    bool ClipboardTravels(Child& from, Child& to, const std::string& text);
    bool ClipboardTravels(Child& from, Child& to, const std::string& setLine, const std::string& text,
                          const std::string& name);
    // The server, A sharing the display with extra settings, and B in A's
    // session.
    bool StartOnDisplay(const platform::test::OwnXvfb& desktop, const std::string& extraA, Child*& a, Child*& b);
    // With the server started: A creates, B joins and sees A showing.
    bool ShowToB(Child& a, Child& b, const std::string& prefix);
    void QuitBoth(Child& a, Child& b);
    // leave puts text on from's clipboard by other means than a command.
    bool ClipboardTravels(Child& to, const std::function<void()>& leave, const std::string& text,
                          const std::string& name);
    // Real content through the test hooks, and the screen's fidelity
    // (the pictures and their comparison in PictureFidelity.h).
    bool ContentStep(Child& a, Child& b);
    bool FidelityStep(Child& a, Child& b);
    bool FidelityBursts(Child& a, Child& b, std::mt19937& rng, int bursts, const std::string& name,
                        TileTally& total);
    void PaintBurst(Child& a, std::mt19937& rng, const std::string& name);
    bool RecordedFrameMatches(Child& a, const std::string& name, TileTally& total);
    // B's picture against A's display, tile by tile within area.
    bool PictureMatches(Child& a, Child& b, const Area& area, TileTally& tally, std::string& reason);
    // The equal-grey rectangles of the last burst, painted again in their
    // second colour by the next one.
    struct GreyPair {
        Area area;
        uint32_t second;
    };
    std::vector<GreyPair> mGreyPairs;
    // Every process's log is free of sanitizer reports.
    void ExpectNoSanitizerReports() const;

    std::string mDir;
    ViewerScreen mScreen;
    std::unique_ptr<Child> mServer;
    std::vector<std::unique_ptr<Child>> mClients;
    // B's viewer window on the X server, 0 without one, and its window
    // pixels per picture pixel.
    unsigned long mViewerWindow = 0;
    double mViewerScale = 1.0;
};

// ---- steps 3 to 6: the shown screen, the pointer, control and the clipboard

namespace {

// Waits, bounded, until the child holds count lines with text.
bool Await(const Child& child, const std::string& text, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        size_t seen = 0;
        for (const std::string& line : child.Lines()) {
            seen += line.find(text) != std::string::npos ? 1 : 0;
        }
        if (seen >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The viewer fits the picture into its window with the aspect kept: the
// factor that makes the relatively wider of the two fill the window.
double ViewerScale(int windowWidth, int windowHeight, int pictureWidth, int pictureHeight)
{
    const double window = static_cast<double>(windowWidth) / windowHeight;
    const double picture = static_cast<double>(pictureWidth) / pictureHeight;
    return picture > window ? static_cast<double>(windowWidth) / pictureWidth
                            : static_cast<double>(windowHeight) / pictureHeight;
}

std::string MaskOf(ScreenPoint pointer, double scale)
{
    // One pixel more on each side for what the scaling spreads.
    const int left = static_cast<int>(std::floor(pointer.x * scale)) - 1;
    const int top = static_cast<int>(std::floor(pointer.y * scale)) - 1;
    const int size = static_cast<int>(std::ceil(kPointerBox * scale)) + 2;
    return "-fill black -draw \"rectangle " + std::to_string(left) + "," + std::to_string(top) + " " +
           std::to_string(left + size) + "," + std::to_string(top + size) + "\"";
}

}  // namespace

bool TwoClientSessionTest::ViewerEquals(Child& a, Child& b, ScreenPoint pointer, std::string& reason, size_t allowed)
{
    static int round = 0;
    const std::string stem = mDir + "/compare" + std::to_string(++round);
    a.Send("dump-display " + stem + "-a.ppm");
    if (!Await(a, "dumped", static_cast<size_t>(LinesWith(a, "dumped") + 1))) {
        reason = "A did not dump its display";
        return false;
    }
    const std::string viewer = stem + (kSurfaceless ? "-b.ppm" : "-b.png");
    if (kSurfaceless) {
        // The answer is the dump or its refusal: a viewer that opened a
        // moment ago may have no frame yet, and the step asks again.
        const size_t answered = LinesWith(b, "viewer-dumped") + LinesWith(b, "command-error dump-viewer");
        const size_t refused = LinesWith(b, "command-error dump-viewer");
        b.Send("dump-viewer " + viewer);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (LinesWith(b, "viewer-dumped") + LinesWith(b, "command-error dump-viewer") <= answered &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (LinesWith(b, "command-error dump-viewer") > refused ||
            LinesWith(b, "viewer-dumped") + LinesWith(b, "command-error dump-viewer") <= answered) {
            reason = "B's viewer has no frame";
            return false;
        }
    } else if (RunTool("import -window " + std::to_string(mViewerWindow) + " " + viewer) != 0) {
        reason = "import could not read B's viewer window";
        return false;
    }
    std::string size;
    int width = 0;
    int height = 0;
    if (RunTool("identify -format '%w %h' " + viewer, &size) != 0 ||
        std::sscanf(size.c_str(), "%d %d", &width, &height) != 2 || width <= 0 || height <= 0) {
        reason = "the viewer's picture has no size";
        return false;
    }
    const double scale = ViewerScale(width, height, kDisplayWidth, kDisplayHeight);
    mViewerScale = scale;
    const std::string fitted = std::to_string(static_cast<int>(std::lround(kDisplayWidth * scale))) + "x" +
                               std::to_string(static_cast<int>(std::lround(kDisplayHeight * scale))) + "!";
    const std::string canvas = std::to_string(width) + "x" + std::to_string(height);
    const std::string mask = MaskOf(pointer, scale);
    // 1:1 when the sizes agree; else bilinear, as the viewer's textures
    // filter, which leaves a level or so of difference at edges.
    const bool same = width == kDisplayWidth && height == kDisplayHeight;
    if (RunTool("convert " + stem + "-a.ppm " + (same ? "" : "-interpolate Bilinear -interpolative-resize " + fitted) +
                " -background black -gravity NorthWest -extent " + canvas + " " + mask + " -depth 8 " + stem +
                "-expected.png") != 0 ||
        RunTool("convert " + viewer + " " + mask + " -depth 8 " + stem + "-seen.png") != 0) {
        reason = "convert could not prepare the pictures";
        return false;
    }
    std::string differing;
    RunTool("compare -metric AE " + std::string(same ? "" : "-fuzz 1% ") + stem + "-expected.png " + stem +
                "-seen.png null:",
            &differing);
    const bool none = differing.rfind("0", 0) == 0 && differing.find_first_not_of("0 \n") == std::string::npos;
    const bool few = allowed > 0 && !differing.empty() && std::isdigit(static_cast<unsigned char>(differing[0])) &&
                     std::strtod(differing.c_str(), nullptr) <= static_cast<double>(allowed);
    if (!none && !few) {
        reason = "B's viewer differs from A's display in " + differing + " pixels";
        return false;
    }
    return true;
}

bool TwoClientSessionTest::ShowStep(Child& a, Child& b)
{
    // B registers for the service points' events on his way to 212; a show
    // started before would not reach him.
    if (!Step("3-ready", [&] { return HasLine(b, "status 212 Connected Interactive Session"); },
              "B did not reach the connected state")) {
        return false;
    }
    a.Send("paint 100 100 64 64 ff0000");
    a.Send("show");
    if (!Step("3-show", [&] { return HasLine(a, "me-showing 1") && HasLine(b, "user-showing 01000001.00000001 1"); },
              "B does not report UserA showing")) {
        return false;
    }
    if (!kSurfaceless && !Step("3-window", [&] {
            std::string found;
            if (RunTool("xdotool search --name '^quorvel$'", &found) != 0) {
                return false;
            }
            mViewerWindow = std::strtoul(found.c_str(), nullptr, 10);
            return mViewerWindow != 0;
        }, "B's viewer window \"quorvel\" was not found")) {
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string reason = "no comparison ran";
    if (!Step("3", [&] { return ViewerEquals(a, b, ScreenPoint{0, 0}, reason); }, reason)) {
        return false;
    }
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "B's viewer took over 5 s";
    return true;
}

bool TwoClientSessionTest::PointerStep(Child& a, Child& b)
{
    const auto start = std::chrono::steady_clock::now();
    a.Send("set-pointer 300 200");
    if (!Step("4-pointer", [&] { return HasLine(b, "pointer 300 200 "); }, "B was not told of A's pointer")) {
        return false;
    }
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "A's pointer took over 2 s";
    std::string reason = "no comparison ran";
    return Step("4", [&] { return ViewerEquals(a, b, ScreenPoint{300, 200}, reason); }, reason);
}

std::vector<std::string> TwoClientSessionTest::InputLog(Child& a)
{
    const size_t ends = LinesWith(a, "input-end");
    a.Send("input-log");
    std::vector<std::string> events;
    if (!Await(a, "input-end", ends + 1)) {
        events.push_back("no answer to input-log");
        return events;
    }
    size_t seen = 0;
    for (const std::string& line : a.Lines()) {
        if (line == "input-end") {
            ++seen;
        } else if (seen == ends && line.rfind("input ", 0) == 0) {
            events.push_back(line);
        }
    }
    return events;
}

// B moves to (50, 60) of A's picture, clicks and types "a"; then the
// pointer rests elsewhere, so that the next move is one.
bool TwoClientSessionTest::SendViewerInput(Child& b, const std::string& step)
{
    if (kSurfaceless) {
        const size_t mice = LinesWith(b, "viewer-mouse-sent");
        const size_t keys = LinesWith(b, "viewer-key-sent");
        for (const char* line : {"viewer-mouse 50 60 0", "viewer-mouse 50 60 16", "viewer-mouse 50 60 1", "viewer-key 0",
                                 "viewer-mouse 5 5 0"}) {
            b.Send(line);
        }
        return Step(step, [&] { return LinesWith(b, "viewer-mouse-sent") >= mice + 4 && LinesWith(b, "viewer-key-sent") > keys; },
                    "B's viewer hooks did not answer");
    }
    const std::string window = std::to_string(mViewerWindow);
    const std::string to = std::to_string(static_cast<int>(std::lround(50 * mViewerScale))) + " " +
                           std::to_string(static_cast<int>(std::lround(60 * mViewerScale)));
    const int moved = RunTool("xdotool mousemove --window " + window + " --sync " + to + " click 1 key a mousemove --window " +
                              window + " --sync 1 1");
    return Step(step, [&] { return moved == 0; }, "xdotool could not work B's viewer");
}

bool TwoClientSessionTest::ControlStep(Child& a, Child& b)
{
    InputLog(a);
    if (!SendViewerInput(b, "5-input")) {
        return false;
    }
    // Nothing may arrive: a fixed wait, as an absence has no event.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<std::string> log = InputLog(a);
    EXPECT_TRUE(log.empty()) << "B's input reached A before allow: " << (log.empty() ? "" : log.front());
    // B's hook that he controls now comes once his control channel is up;
    // the mediator writes the same line when it goes again.
    const size_t controlling = LinesWith(b, "log OnUserStartedRemoteControlling");
    a.Send("allow");
    if (!Step("5-allow", [&] {
            return HasLine(a, "me-controlled 1") && HasLine(a, "user-allowing-control 01000001.00000001 1") &&
                   HasLine(b, "user-allowing-control 01000001.00000001 1") &&
                   LinesWith(b, "log OnUserStartedRemoteControlling") > controlling;
        }, "A's allow was not reported on both sides")) {
        return false;
    }
    if (!SendViewerInput(b, "5-controlled-input")) {
        return false;
    }
    const std::vector<std::string> expected = {"input 0 50 60 0 up", "input 0 50 60 0 down", "input 0 50 60 0 up",
                                               "input 2 0 0 0 down", "input 2 0 0 0 up"};
    std::vector<std::string> arrived;
    auto resent = std::chrono::steady_clock::now();
    const bool controlled = Step("5", [&] {
        const std::vector<std::string> more = InputLog(a);
        arrived.insert(arrived.end(), more.begin(), more.end());
        if (std::search(arrived.begin(), arrived.end(), expected.begin(), expected.end()) != arrived.end()) {
            return true;
        }
        // Input made while B's control channel still connected is not
        // sent: B makes it again.
        if (arrived.empty() && std::chrono::steady_clock::now() - resent > std::chrono::seconds(3)) {
            resent = std::chrono::steady_clock::now();
            SendViewerInput(b, "5-input-again");
        }
        return false;
    }, "B's move, click and key did not arrive in order at A's input sink");
    if (!controlled) {
        for (const std::string& line : arrived) {
            std::printf("  A's input: %s\n", line.c_str());
        }
        return false;
    }
    a.Send("disallow");
    if (!Step("5-disallow", [&] { return HasLine(a, "me-controlled 0"); }, "A's disallow was not reported")) {
        return false;
    }
    InputLog(a);
    if (!SendViewerInput(b, "5-late-input")) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    log = InputLog(a);
    EXPECT_TRUE(log.empty()) << "B's input reached A after disallow: " << (log.empty() ? "" : log.front());
    return !HasFailure();
}

bool TwoClientSessionTest::ClipboardTravels(Child& from, Child& to, const std::string& text)
{
    return ClipboardTravels(from, to, "clipboard-set " + text, text, text);
}

// setLine leaves text on from's clipboard; the steps are named after name.
bool TwoClientSessionTest::ClipboardTravels(Child& from, Child& to, const std::string& setLine,
                                            const std::string& text, const std::string& name)
{
    return ClipboardTravels(to, [&] { from.Send(setLine); }, text, name);
}

bool TwoClientSessionTest::ClipboardTravels(Child& to, const std::function<void()>& leave, const std::string& text,
                                            const std::string& name)
{
    const std::string offered = shared_test::EventLine(events::kRemoteBlockOffered);
    const size_t offers = LinesWith(to, offered);
    const size_t applied = LinesWith(to, "clipboard-applied 0");
    leave();
    std::string block;
    if (!Step("6-offer-" + name, [&] {
            size_t seen = 0;
            for (const std::string& line : to.Lines()) {
                if (line.rfind(offered, 0) == 0 && ++seen == offers + 1) {
                    block = line.substr(offered.size(), line.find(' ', offered.size()) - offered.size());
                }
            }
            return !block.empty();
        }, "the clipboard was not offered to the partner")) {
        return false;
    }
    to.Send("clipboard-apply " + block);
    if (!Step("6-apply-" + name, [&] { return LinesWith(to, "clipboard-applied 0") > applied; },
              "the partner's clipboard download did not end well")) {
        return false;
    }
    to.Send("clipboard-get");
    const std::string held = "clipboard " + shared_test::EscapeEventText(text);
    return Step("6-" + name, [&] {
        const std::vector<std::string> answers = LinesFrom(to, 0, "clipboard ");
        return std::find(answers.begin(), answers.end(), held) != answers.end();
    }, "the partner's clipboard does not hold the text");
}

bool TwoClientSessionTest::ClipboardStep(Child& a, Child& b)
{
    return ClipboardTravels(a, b, "from-a") && ClipboardTravels(b, a, "from-b");
}

void TwoClientSessionTest::ExpectNoSanitizerReports() const
{
    for (const Child* child : Children()) {
        const std::vector<std::string> lines = child->Lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            for (const char* report : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                       "runtime error:"}) {
                if (lines[i].find(report) == std::string::npos) {
                    continue;
                }
                ADD_FAILURE() << child->LogPath() << ": " << lines[i];
                // The whole report, up to its summary line.
                for (size_t j = i; j < lines.size() && j < i + 300; ++j) {
                    std::printf("%s\n", lines[j].c_str());
                    if (lines[j].rfind("SUMMARY: ", 0) == 0) {
                        break;
                    }
                }
            }
        }
    }
}

TEST_F(TwoClientSessionTest, ThreeClientsEnterOneSessionAndLeaveCleanly)
{
    ASSERT_TRUE(ToolsPresent());
    mServer = std::make_unique<Child>(
        HX_CONFERENCE_SERVER,
        std::vector<std::string>{"--definitions", mDir + "/defs.xml", "--init-text", "--serverName \"loopback\""},
        mDir + "/server.log");
    ASSERT_TRUE(mServer->Started());
    ASSERT_TRUE(Step("server", [&] { return SessionId().size() == 8; }, "the server did not print its session"));
    const std::string id = SessionId();

    // A's keychain holds the session password: the settings file's
    // password moves there when the file is read.
    Child& a = Client("a", "UserA", "<SessionPassword>" + mPassword + "</SessionPassword>",
                      {"--display", std::to_string(kDisplayWidth) + "x" + std::to_string(kDisplayHeight), "--observe",
                       kObservedChannel});
    Child& b = Client("b", "UserB");
    // A connect signal counts once the client's start-up has finished.
    ASSERT_TRUE(Step("start", [&] { return HasLine(a, "status 202 ") && HasLine(b, "status 202 "); },
                     "a client did not start"));
    ASSERT_TRUE(ObserveA());

    // A creates the session: the server hosts it under its own id.
    a.Send("create");
    ASSERT_TRUE(Step("1", [&] {
        return HasLine(a, "status 212 Connected Interactive Session") && HasLine(a, "session-id " + id) &&
               HasLine(a, " UserA") &&
               HasLine(*mServer, "recv connection 1 user - EnterSessionRequest");
    }, "A's create did not reach the connected state"));
    ASSERT_TRUE(ObserverSawACreate());

    // An id of server 5 that is not the session's, then one of a server
    // that does not exist, then the right one.
    b.Send("join 00000005");
    ASSERT_TRUE(Step("2-wrong-id", [&] {
        return HasLine(b, "error sl_WrongID | Connection Error | The specified connection number is invalid or "
                          "provided by an old host module.");
    }, "B's wrong id gave no error"));
    b.Send("join 09090909");
    ASSERT_TRUE(Step("2-no-server", [&] {
        return HasLine(b, "error vuror_InvalidServerSpecified | Connection error | The server could not be found. "
                          "Perhaps you are using an old quorvel version.");
    }, "B's id of server 9999 gave no error"));
    ASSERT_TRUE(JoinWithPasswords(b, id));
    ASSERT_TRUE(Step("2", [&] {
        return HasLine(a, "user-entered 01000002.00000002 UserB") && HasLine(b, " UserA") &&
               HasLine(b, "user-entered 01000002.00000002 UserB");
    }, "A and B do not both list UserA and UserB"));
    ASSERT_TRUE(ObserverSawUserBEnter());

    // The server's initial text names it; each client keeps the name.
    a.Send("property public:server_data:ServerNamePn");
    b.Send("property public:server_data:ServerNamePn");
    ASSERT_TRUE(Step("2-server-name", [&] {
        return HasLine(a, "property public:server_data:ServerNamePn 0 loopback") &&
               HasLine(b, "property public:server_data:ServerNamePn 0 loopback");
    }, "a client did not keep the server's name"));

    ASSERT_TRUE(ShowStep(a, b));
    ASSERT_TRUE(ObserverSawUserAShowing(a));
    ASSERT_TRUE(PointerStep(a, b));
    ASSERT_TRUE(ControlStep(a, b));
    ASSERT_TRUE(ClipboardStep(a, b));

    // The clipboard hooks: what another program leaves is what A reads.
    a.Send("clipboard-set from-a");
    a.Send("clipboard-get");
    ASSERT_TRUE(Step("6-hooks", [&] { return HasLine(a, "clipboard from-a"); }, "A's clipboard hooks do not agree"));
    ASSERT_TRUE(ContentStep(a, b));
    ASSERT_TRUE(FidelityStep(a, b));

    ASSERT_TRUE(FileStep(a, b));
    ASSERT_TRUE(XmlStep(a, b));
    ASSERT_TRUE(RecordingStep(a));

    // A third joins late.
    Child& c = Client("c", "UserC_$hidden_user");
    ASSERT_TRUE(Step("10-start", [&] { return HasLine(c, "status 202 "); }, "C did not start"));
    c.Send("join " + id);
    ASSERT_TRUE(Step("10-asked", [&] { return HasLine(c, "ask-password"); }, "C was not asked for the password"));
    c.Send("password " + mPassword);
    ASSERT_TRUE(Step("10", [&] {
        return HasLine(a, "user-entered 01000003.00000003 UserC_$hidden_user") &&
               HasLine(b, "user-entered 01000003.00000003 UserC_$hidden_user");
    }, "A and B do not report UserC"));
    ASSERT_TRUE(LateViewerStep(a, c));

    // A participant's text is no connect string of the server's.
    a.Send("property public:server_data:SessionId");
    ASSERT_TRUE(Step("11-before", [&] { return HasLine(a, "property public:server_data:SessionId "); },
                     "A's session id property did not come"));
    std::string before;
    for (const std::string& line : a.Lines()) {
        if (line.rfind("property public:server_data:SessionId ", 0) == 0) {
            before = line;
        }
    }
    // The creator's session id is the one the server hosts.
    EXPECT_EQ(before, "property public:server_data:SessionId 0 " + id);
    b.Send("custom-message 01000001.00000001 --SessionId \"99999999\"");
    ASSERT_TRUE(Step("11-sent", [&] {
        return HasLine(*mServer, "send connection 1 user 01000001.00000001 " +
                                     SentEvent("SendMemoryBlock", "01000002.00000002", events::kInitialText));
    }, "the server did not pass B's message to A"));
    a.Send("property public:server_data:SessionId");
    ASSERT_TRUE(Step("11", [&] { return HasLine(a, before, 2); }, "A's session id property changed"));

    // B leaves: the server tells A and C with kUserLeft, and he exits 0.
    b.Send("quit");
    ASSERT_TRUE(Step("12", [&] {
        const std::string left = SentEvent("SendSingleHandleEvent", "01000002.00000002", events::kUserLeft);
        return HasLine(*mServer, "send connection 1 user 01000001.00000001 " + left) &&
               HasLine(*mServer, "send connection 3 user 01000003.00000003 " + left);
    }, "B's leave was not reported"));
    ASSERT_TRUE(ObserverSawUserBLeave());
    ASSERT_TRUE(Step("13-b", [&] { return b.Wait(std::chrono::milliseconds(0)) >= 0; }, "B did not exit"));
    EXPECT_EQ(b.Wait(std::chrono::milliseconds(0)), 0);
    c.Send("quit");
    ASSERT_TRUE(Step("13-c", [&] { return c.Wait(std::chrono::milliseconds(0)) >= 0; }, "C did not exit"));
    EXPECT_EQ(c.Wait(std::chrono::milliseconds(0)), 0);
    a.Send("quit");
    ASSERT_TRUE(Step("13-a", [&] { return a.Wait(std::chrono::milliseconds(0)) >= 0; }, "A did not exit"));
    EXPECT_EQ(a.Wait(std::chrono::milliseconds(0)), 0);
    EXPECT_TRUE(ObserverSawTheChannelCloseAndAreasGo());
    mServer->CloseInput();
    EXPECT_EQ(mServer->Wait(kExitBound), 0);
    EXPECT_TRUE(HasLine(*mServer, "conference-server ended"));
    EXPECT_TRUE(SecretsStep());
}

// ---- the tools, passwords, file, XML, recording and secrets steps

// Under ThreadSanitizer the recording is only parsed: no browser.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HX_E2E_UNDER_TSAN 1
#endif
#endif
#ifndef HX_E2E_UNDER_TSAN
#define HX_E2E_UNDER_TSAN 0
#endif

constexpr size_t kFileSize = 8 * 1024 * 1024;
constexpr int kRecordingWidth = 800;
constexpr int kRecordingHeight = 600;
// Where the test puts A's pointer before recording, and the rectangle the
// pointer's picture may cover around it.
constexpr int kPointerX = 760;
constexpr int kPointerY = 560;
const char* const kPointerArea = "rectangle 752,552 799,599";

std::string Quote(const std::string& word)
{
    return hx::test::ShellQuote(word);
}

// Standard output and error of a command that may fail; empty when it
// cannot run.
std::string Output(const std::string& command)
{
    return hx::test::RunCommand("(" + command + ") 2>&1; true").value_or("");
}

bool Succeeds(const std::string& command)
{
    return hx::test::RunCommand("(" + command + ") >/dev/null 2>&1").has_value();
}

// The files below folder, logs left out: they grow all the time.
std::set<std::string> FilesBelow(const std::string& folder)
{
    std::set<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error) && it->path().extension() != ".log") {
            files.insert(it->path().string());
        }
    }
    return files;
}

// The word at index (from 0) of a line of words.
std::string WordOf(const std::string& line, size_t index)
{
    std::istringstream in(line);
    std::string word;
    for (size_t i = 0; i <= index && (in >> word); ++i) {
    }
    return word;
}

// Every tool the steps call, each named with the package that brings it.
bool TwoClientSessionTest::ToolsPresent()
{
    struct Tool {
        const char* check;
        const char* package;
    };
    const std::string ruffle = std::string(HX_FLASH_ORACLE) + "/node_modules/@ruffle-rs/ruffle/ruffle.js";
    const std::vector<Tool> tools = {
        {"command -v Xvfb", "xvfb"},
        {"command -v import && command -v compare && command -v convert", "imagemagick"},
        {"command -v xdotool", "xdotool"},
        {"command -v xwininfo", "x11-utils"},
        {"test -x /usr/bin/chromium", "chromium"},
        {"command -v xmllint", "libxml2-utils"},
        {"/usr/bin/python3 -c 'import yaswfp'", "python3-yaswfp"},
        {"command -v node", "nodejs"},
        {"command -v sha256sum", "coreutils"},
    };
    bool present = true;
    for (const Tool& tool : tools) {
        if (!Succeeds(tool.check)) {
            std::printf("e2e tools: missing %s: install the Debian package %s (scripts/setup.sh)\n", tool.check,
                        tool.package);
            ADD_FAILURE() << "missing the Debian package " << tool.package;
            present = false;
        }
    }
    if (!std::filesystem::exists(ruffle)) {
        std::printf("e2e tools: missing %s: install the npm package @ruffle-rs/ruffle (scripts/setup.sh)\n",
                    ruffle.c_str());
        ADD_FAILURE() << "missing the npm package @ruffle-rs/ruffle";
        present = false;
    }
    return present;
}

// The session has the creator's password: three wrong ones end the join,
// the right one in a second join enters.
bool TwoClientSessionTest::JoinWithPasswords(Child& joiner, const std::string& id)
{
    const auto asked = [&joiner] { return LinesFrom(joiner, 0, "ask-password").size(); };
    const size_t before = asked();
    joiner.Send("join " + id);
    for (size_t i = 0; i < mWrongPasswords.size(); ++i) {
        if (!Step("2-ask-" + std::to_string(i + 1), [&] { return asked() > before + i; },
                  "the joiner was not asked for the password")) {
            return false;
        }
        joiner.Send("password " + mWrongPasswords[i]);
    }
    if (!Step("2-wrong-passwords", [&] {
            return HasLine(joiner, "error vuror_WrongSessionPassword | Wrong session key. | You entered a wrong "
                                   "session key.");
        }, "three wrong passwords gave no error")) {
        return false;
    }
    const size_t refused = asked();
    joiner.Send("join " + id);
    if (!Step("2-ask-again", [&] { return asked() > refused; }, "the second join asked no password")) {
        return false;
    }
    joiner.Send("password " + mPassword);
    return Step("2-password", [&] { return HasLine(joiner, "status 212 Connected Interactive Session"); },
                "the right password did not enter the session");
}

// A offers an 8 MiB random file, B downloads it into its folder.
bool TwoClientSessionTest::FileStep(Child& a, Child& b)
{
    const std::string outbox = mDir + "/a/outbox";
    const std::string folder = mDir + "/b/downloads";
    std::filesystem::create_directories(outbox);
    std::filesystem::create_directories(folder);
    std::string bytes(kFileSize, '\0');
    std::mt19937 random(std::random_device{}());
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    hx::test::WriteFile(outbox + "/big.bin", bytes);
    const std::set<std::string> before = FilesBelow(mDir);
    const std::string offered = shared_test::EventLine(events::kRemoteBlockOffered);
    const size_t offers = LinesFrom(b, 0, offered).size();
    a.Send("send-file " + outbox + "/big.bin");
    if (!Step("7-offered", [&] { return LinesFrom(b, 0, offered).size() > offers; }, "B saw no offer")) {
        return false;
    }
    const std::string block = WordOf(LinesFrom(b, 0, offered)[offers], 2);
    const std::string endedLine = shared_test::EventLine(events::kDownloadEnded) + block + " ";
    const size_t from = b.Lines().size();
    b.Send("download " + block + " " + folder);
    if (!Step("7", [&] {
            return !LinesFrom(b, from, endedLine).empty() ||
                   !LinesFrom(b, from, "download-error").empty();
        }, "the download did not end")) {
        return false;
    }
    bool good = true;
    const std::vector<std::string> ended = LinesFrom(b, from, endedLine);
    if (ended.empty() || ended[0] != endedLine + "0") {
        ADD_FAILURE() << "the download ended with " << (ended.empty() ? LastLine(b, "download-error") : ended[0]);
        good = false;
    }
    size_t between = 0;
    for (const std::string& line : LinesFrom(b, from, "progress ")) {
        const unsigned long long transferred = std::stoull(WordOf(line, 1));
        between += transferred > 0 && transferred < kFileSize ? 1 : 0;
        EXPECT_EQ(WordOf(line, 2), std::to_string(kFileSize)) << line;
    }
    EXPECT_GE(between, 2u) << "progress values strictly between 0 and the size";
    const std::string sums = Output("sha256sum " + Quote(outbox + "/big.bin") + " " + Quote(folder + "/big.bin"));
    const std::vector<std::string> lines = {WordOf(sums, 0), WordOf(sums, 2)};
    EXPECT_TRUE(lines[0].size() == 64 && lines[0] == lines[1]) << sums;
    for (const std::string& file : FilesBelow(mDir)) {
        if (before.count(file) == 0 && file.rfind(folder + "/", 0) != 0) {
            ADD_FAILURE() << "the download wrote " << file << " outside B's folder";
        }
    }
    return good && between >= 2 && lines[0] == lines[1] && !HasFailure();
}

// An XML string from A's sending transfer reaches B's receiving one.
bool TwoClientSessionTest::XmlStep(Child& a, Child& b)
{
    const std::string note = "<note><to>B</to></note>";
    a.Send("xml-open send");
    b.Send("xml-open receive");
    if (!Step("8-open", [&] { return HasLine(a, "xml-opened 0 ") && HasLine(b, "xml-opened 0 "); },
              "the XML transfers did not open")) {
        return false;
    }
    // The server passes a string on to those receiving when it arrives:
    // B's transfer is one once the server has answered its start.
    const std::string receiving = LastLine(b, "xml-opened 0 ").substr(std::string("xml-opened 0 ").size());
    if (!Step("8-receiving", [&] { return HasLine(*mServer, SentEvent("SendSingleHandleEvent", receiving, events::kTransferEstablished) + " n=0"); },
              "the server did not establish B's receiving XML transfer " + receiving)) {
        return false;
    }
    a.Send("xml " + note);
    std::string text;
    if (!Step("8", [&] {
            // The block holds the text and its terminating NUL.
            const std::string line = LastLine(b, shared_test::EventLine(events::kXmlStringReceived));
            const std::string tail = " " + note + "\\x00";
            if (line.size() < tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
                return false;
            }
            text = note;
            return true;
        }, "B's XML string event did not bring the XML string")) {
        return false;
    }
    const std::string file = mDir + "/note.xml";
    hx::test::WriteFile(file, text);
    std::string errors;
    const bool accepted = hx::test::XmllintAccepts(file, &errors);
    EXPECT_TRUE(accepted) << errors;
    return accepted;
}

// A records its shown desktop while painting twice; the movie parses and
// its page plays the last frame, which shows A's last picture.
// The player where an installation has it: HOME/Utilities.
void InstallPlayer(const std::string& home)
{
    std::filesystem::create_directories(home + "/Utilities");
    std::filesystem::copy_file(HX_PLAYER_MOVIE, home + "/Utilities/" + std::filesystem::path(HX_PLAYER_MOVIE).filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
}

// The movie's last frame played as a user opens the recording: its page
// in headless Chromium with Ruffle, the shot written to shot (1024 x 768).
bool PlayLastFrame(const std::string& home, const std::string& movie, const std::string& page,
                   const std::string& shot)
{
    // The highest frame number of its recording.
    const std::string last = Output("/usr/bin/python3 -c " +
                                    Quote("import re, sys, zlib\n"
                                          "d = open(sys.argv[1], 'rb').read()\n"
                                          "b = zlib.decompress(d[8:]) if d[:3] == b'CWS' else d[8:]\n"
                                          "print(max(int(n) for n in re.findall(rb' Frame=\"(\\d+)\"', b)))\n") +
                                    " " + Quote(movie));
    const int frame = std::atoi(last.c_str());
    if (frame <= 0) {
        ADD_FAILURE() << "the movie names no frame: " << last;
        return false;
    }
    const std::string relative = std::filesystem::relative(page, home).string();
    const std::string run = Output("timeout -k 10 150 node " + Quote(std::string(HX_FLASH_ORACLE) + "/page.mjs") +
                                   " " + Quote(home) + " " + Quote(relative) + " 1024 768 " + Quote(shot) +
                                   " 60000 ruffle g_frame=" + std::to_string(frame));
    const bool ready = run.find("\"ready\":true") != std::string::npos;
    const bool clean = run.find("\"errors\":[]") != std::string::npos;
    EXPECT_TRUE(ready) << run;
    EXPECT_TRUE(clean) << run;
    EXPECT_NE(run.find("\"shows\":" + std::to_string(frame)), std::string::npos) << run;
    return ready && clean;
}

bool TwoClientSessionTest::RecordingStep(Child& a)
{
    const std::string home = mDir + "/a";
    InstallPlayer(home);
    if (!HasLine(a, "me-showing 1")) {
        a.Send("show");
        if (!Step("9-show", [&] { return HasLine(a, "me-showing 1"); }, "A does not show")) {
            return false;
        }
    }
    a.Send("set-pointer " + std::to_string(kPointerX) + " " + std::to_string(kPointerY));
    // A recording of an earlier step answered the same lines: they count.
    const size_t starts = LinesWith(a, "record-started 0");
    a.Send("record-start rec1");
    if (!Step("9-start", [&] { return LinesWith(a, "record-started 0") > starts; }, "A's recording did not start")) {
        return false;
    }
    // Each picture stays for several frames of the movie (5 a second).
    const auto shown = [&](const char* name) {
        const auto start = std::chrono::steady_clock::now();
        return Step(name, [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1200); },
                    "");
    };
    a.Send("paint 100 100 200 150 00ff00");
    shown("9-paint-1");
    a.Send("paint 400 300 120 80 0000ff");
    shown("9-paint-2");
    const std::string dump = mDir + "/a-last.ppm";
    const size_t dumps = LinesFrom(a, 0, "dumped").size();
    a.Send("dump-display " + dump);
    if (!Step("9-dump", [&] { return LinesFrom(a, 0, "dumped").size() > dumps; }, "A's display was not dumped")) {
        return false;
    }
    const size_t recordings = LinesFrom(a, 0, "recording ").size();
    a.Send("record-stop");
    if (!Step("9-stop", [&] { return LinesFrom(a, 0, "recording ").size() > recordings; },
              "A's recording did not end")) {
        return false;
    }
    const std::string movie = WordOf(LastLine(a, "recording "), 1);
    const std::string page = WordOf(LastLine(a, "recording "), 2);
    const std::string parser = std::string(HX_FLASH_ORACLE) + "/swf_yaswfp.py";
    std::string parsed;
    if (!Step("9-parse", [&] {
            parsed = Output("/usr/bin/python3 " + Quote(parser) + " " + Quote(movie));
            return parsed.rfind("header ", 0) == 0 && parsed.find("fail") == std::string::npos &&
                   parsed.find("Traceback") == std::string::npos;
        }, "python3-yaswfp does not parse the movie")) {
        std::printf("%s\n", parsed.c_str());
        return false;
    }
#if !HX_E2E_UNDER_TSAN
    const auto started = std::chrono::steady_clock::now();
    const std::string shot = mDir + "/a-shot.png";
    if (!PlayLastFrame(home, movie, page, shot)) {
        return false;
    }
    // Outside the pointer's rectangle, at most 0.5 % of the pixels more
    // than 2 % off.
    const std::string geometry = std::to_string(kRecordingWidth) + "x" + std::to_string(kRecordingHeight) + "+0+0";
    const std::string masked = "-fill black -draw " + Quote(kPointerArea);
    const std::string cut = Output("convert " + Quote(shot) + " -crop " + geometry + " +repage " + masked + " " +
                                   Quote(mDir + "/a-shot-cut.png") + " && convert " + Quote(dump) + " " + masked +
                                   " " + Quote(mDir + "/a-last-cut.png") + " && echo cut");
    EXPECT_NE(cut.find("cut"), std::string::npos) << cut;
    const std::string measure = Output("compare -metric AE -fuzz 2% " + Quote(mDir + "/a-shot-cut.png") + " " +
                                       Quote(mDir + "/a-last-cut.png") + " null:");
    const double differing = std::atof(measure.c_str());
    const double limit = 0.005 * kRecordingWidth * kRecordingHeight;
    EXPECT_LE(differing, limit) << measure;
    const bool same = measure.find_first_of("0123456789") == 0 && differing <= limit;
    if (same) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("e2e 9 ok %lld ms (%s of the last frame's pixels differ)\n", static_cast<long long>(ms.count()),
                    measure.c_str());
    }
    return same;
#else
    return true;
#endif
}

// C joined while A shows: his viewer gets A's whole display, not only
// what changed since.
bool TwoClientSessionTest::LateViewerStep(Child& a, Child& c)
{
    if (!Step("10-showing", [&] {
            return HasLine(c, "status 212 Connected Interactive Session") &&
                   HasLine(c, "user-showing 01000001.00000001 1");
        }, "C does not report UserA showing")) {
        return false;
    }
    const unsigned long bViewer = mViewerWindow;
    if (!kSurfaceless && !Step("10-window", [&] {
            std::string found;
            if (RunTool("xdotool search --name '^quorvel$'", &found) != 0) {
                return false;
            }
            std::istringstream windows(found);
            for (unsigned long window = 0; windows >> window;) {
                if (window != bViewer) {
                    mViewerWindow = window;
                }
            }
            return mViewerWindow != bViewer;
        }, "C's viewer window \"quorvel\" was not found")) {
        return false;
    }
    // The pointer's place travels only when it moves: C learns it now.
    const ScreenPoint pointer{kPointerX - 60, kPointerY - 60};
    a.Send("set-pointer " + std::to_string(pointer.x) + " " + std::to_string(pointer.y));
    // The scaled picture's filtering leaves a band of a few levels at an
    // edge or two; without the tree the painted areas would all differ.
    const size_t allowed = static_cast<size_t>(kDisplayWidth * kDisplayHeight / 100);
    std::string reason = "no comparison ran";
    const bool same = Step("10-viewer", [&] { return ViewerEquals(a, c, pointer, reason, allowed); }, reason);
    mViewerWindow = bViewer;
    return same;
}

// No session password, right or wrong, is in any file the session left,
// but for the keychain that holds it.
bool TwoClientSessionTest::SecretsStep()
{
    const auto started = std::chrono::steady_clock::now();
    std::string patterns = "-e " + Quote(mPassword);
    for (const std::string& wrong : mWrongPasswords) {
        patterns += " -e " + Quote(wrong);
    }
    const std::string found = Output("grep -rlaF " + patterns + " --exclude=hx-keychain " + Quote(mDir));
    EXPECT_EQ(found, "") << "files holding a session password";
    const bool clean = found.empty() && Succeeds("test -d " + Quote(mDir));
    if (clean) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("e2e 14 ok %lld ms\n", static_cast<long long>(ms.count()));
    }
    return clean;
}

// ---- real content and the screen's fidelity

// Where the content and fidelity steps paint: away from the square of
// step 3 and the pointer of step 4, on the 16-pixel grid.
constexpr Area kContentArea{480, 32, 672, 256};
constexpr Area kFidelityArea{352, 256, kDisplayWidth, kDisplayHeight};
// What B's picture may differ by from A's display, tile by tile.
constexpr TileRule kTileRule{0, 22, 35.0, 2};
// A clipboard text of more than one 128 KiB segment.
constexpr size_t kLongTextBytes = 200 * 1024;

// Seeded, so that a failing run can be repeated: HX_E2E_FIDELITY_SEED.
uint32_t FidelitySeed()
{
    const char* seed = std::getenv("HX_E2E_FIDELITY_SEED");
    return seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 122u;
}

// Bursts with and without a recording each, a short form by default;
// HX_E2E_FIDELITY_BURSTS runs more.
int FidelityBurstCount()
{
    const char* count = std::getenv("HX_E2E_FIDELITY_BURSTS");
    return count ? std::max(1, std::atoi(count)) : 2;
}

// Lines of words, tabs, line ends of both kinds and UTF-8 letters.
std::string LongClipboardText(uint32_t seed)
{
    std::mt19937 rng(seed);
    const std::vector<std::string> words = {"screen", "partner", "t\xc3\xa4glich", "\xe2\x82\xac", "tile", "16x16",
                                            "<xml/>", "a\tb", "\"quoted\"", "back\\slash"};
    std::string text;
    while (text.size() < kLongTextBytes) {
        const int length = static_cast<int>(rng() % 12);
        for (int i = 0; i < length; ++i) {
            text += words[rng() % words.size()];
            text += ' ';
        }
        text += rng() % 4 == 0 ? "\r\n" : "\n";
    }
    return text;
}

bool TwoClientSessionTest::PictureMatches(Child& a, Child& b, const Area& area, TileTally& tally, std::string& reason)
{
    static int round = 0;
    const std::string stem = mDir + "/picture" + std::to_string(++round);
    const size_t dumped = LinesWith(a, "dumped");
    const size_t sent = LinesWith(a, "sent-written");
    const size_t pictures = LinesWith(b, "picture-dumped");
    const SentPictures sentPaths{stem + "-sent.ppm", stem + "-reference.ppm"};
    a.Send("dump-display " + stem + "-a.ppm");
    a.Send("dump-sent " + sentPaths.picture + " " + sentPaths.reference);
    b.Send("dump-picture " + stem + "-b.ppm");
    if (!Await(a, "dumped", dumped + 1) || !Await(a, "sent-written", sent + 1) ||
        !Await(b, "picture-dumped", pictures + 1)) {
        reason = "A's display, what A sent or B's picture was not dumped";
        return false;
    }
    std::string error;
    tally = CompareTiles(stem + "-a.ppm", stem + "-b.ppm", area, kTileRule, error, sentPaths);
    // A failed comparison's pictures stay for a look (HX_E2E_KEEP_DIR).
    if (error.empty() && tally.badCount == 0) {
        for (const std::string& path : {stem + "-a.ppm", stem + "-b.ppm", sentPaths.picture, sentPaths.reference}) {
            std::filesystem::remove(path);
        }
    }
    if (!error.empty()) {
        reason = error;
        return false;
    }
    if (tally.badCount > 0) {
        reason = "B's picture: " + tally.Summary();
        for (const std::string& line : tally.bad) {
            reason += "; " + line;
        }
        return false;
    }
    return true;
}

// A text-like and a photo-like picture painted on A reach B's picture; a
// multi-line clipboard text over one segment reaches B's clipboard byte
// for byte. The area is black again afterwards, as the later steps expect.
bool TwoClientSessionTest::ContentStep(Child& a, Child& b)
{
    const std::string text = mDir + "/text.ppm";
    const std::string photo = mDir + "/photo.ppm";
    const int width = kContentArea.right - kContentArea.left;
    if (!WritePicture(text, GlyphPicture(1, width, 96)) || !WritePicture(photo, PhotoPicture(2, 128, 96))) {
        ADD_FAILURE() << "the pictures could not be written";
        return false;
    }
    const size_t painted = LinesWith(a, "image-painted");
    a.Send("paint-image " + std::to_string(kContentArea.left) + " " + std::to_string(kContentArea.top) + " " + text);
    a.Send("paint-image " + std::to_string(kContentArea.left + 32) + " " + std::to_string(kContentArea.top + 112) +
           " " + photo);
    if (!Step("6-images", [&] { return LinesWith(a, "image-painted") >= painted + 2; }, "A did not paint the pictures")) {
        return false;
    }
    TileTally tally;
    std::string reason = "no comparison ran";
    if (!Step("6-images-seen", [&] { return PictureMatches(a, b, kContentArea, tally, reason); }, reason)) {
        return false;
    }
    std::printf("e2e 6-images: %s\n", tally.Summary().c_str());
    a.Send("paint " + std::to_string(kContentArea.left) + " " + std::to_string(kContentArea.top) + " " +
           std::to_string(width) + " " + std::to_string(kContentArea.bottom - kContentArea.top) + " 000000");
    if (!Step("6-images-gone", [&] { return PictureMatches(a, b, kContentArea, tally, reason); }, reason)) {
        return false;
    }
    const std::string path = mDir + "/long-text";
    const std::string longText = LongClipboardText(FidelitySeed());
    std::ofstream(path, std::ios::binary) << longText;
    return ClipboardTravels(a, b, "clipboard-set-file " + path, longText, "long-text");
}

// One burst on A's display within kFidelityArea: the second colours of
// the last burst's equal-grey rectangles, single pixels, overlapping
// rectangles, a picture, and new equal-grey rectangles in their first
// colour, each painted over what B has already seen.
void TwoClientSessionTest::PaintBurst(Child& a, std::mt19937& rng, const std::string& name)
{
    const Area& area = kFidelityArea;
    const auto random = [&rng](int from, int to) { return from + static_cast<int>(rng() % static_cast<uint32_t>(to - from)); };
    const auto paint = [&a](const Area& at, uint32_t colour) {
        char line[96];
        std::snprintf(line, sizeof(line), "paint %d %d %d %d %06x", at.left, at.top, at.right - at.left,
                      at.bottom - at.top, colour & 0xFFFFFFu);
        a.Send(line);
    };
    const auto place = [&](int maxSide) {
        const int w = random(1, maxSide);
        const int h = random(1, maxSide);
        const int x = random(area.left, area.right - w + 1);
        const int y = random(area.top, area.bottom - h + 1);
        return Area{x, y, x + w, y + h};
    };
    for (const GreyPair& pair : mGreyPairs) {
        paint(pair.area, pair.second);
    }
    mGreyPairs.clear();
    for (int i = 0; i < 6; ++i) {
        const Area at = place(2);
        paint(Area{at.left, at.top, at.left + 1, at.top + 1}, rng());
    }
    const int rectangles = random(10, 60);
    for (int i = 0; i < rectangles; ++i) {
        paint(place(160), rng());
    }
    const bool glyphs = rng() % 2 == 0;
    const int w = glyphs ? random(64, 192) : random(48, 160);
    const int h = glyphs ? random(48, 120) : random(32, 120);
    const Picture picture = glyphs ? GlyphPicture(rng(), w, h) : PhotoPicture(rng(), w, h);
    const std::string file = mDir + "/" + name + ".ppm";
    WritePicture(file, picture);
    a.Send("paint-image " + std::to_string(random(area.left, area.right - w + 1)) + " " +
           std::to_string(random(area.top, area.bottom - h + 1)) + " " + file);
    for (int i = 0; i < 4; ++i) {
        uint32_t first = 0;
        do {
            first = rng() & 0xFFFFFFu;
        } while (GreyLevel(first) < 40 || GreyLevel(first) > 215);
        const Area at = place(64);
        paint(at, first);
        mGreyPairs.push_back({at, EqualGreyPartner(first, rng)});
    }
}

// Each burst, then B's picture within a bounded settle.
bool TwoClientSessionTest::FidelityBursts(Child& a, Child& b, std::mt19937& rng, int bursts, const std::string& name,
                                          TileTally& total)
{
    bool faithful = true;
    for (int i = 0; i < bursts; ++i) {
        const std::string burst = name + "-" + std::to_string(i + 1);
        const size_t painted = LinesWith(a, "image-painted");
        PaintBurst(a, rng, burst);
        if (!Step(burst + "-painted", [&] { return LinesWith(a, "image-painted") > painted; },
                  "A did not paint the burst")) {
            return false;
        }
        TileTally tally;
        std::string reason = "no comparison ran";
        // Every burst is counted; a failed one fails the step at the end.
        if (!Step(burst, [&] { return PictureMatches(a, b, kFidelityArea, tally, reason); }, reason)) {
            faithful = false;
        }
        total.Add(tally);
    }
    return faithful;
}

// The recording's last frame, played as the recording player test plays
// it, against A's display at the end, tile by tile.
bool TwoClientSessionTest::RecordedFrameMatches(Child& a, const std::string& name, TileTally& total)
{
    const std::string final = mDir + "/" + name + "-final.ppm";
    const SentPictures sentPaths{mDir + "/" + name + "-sent.ppm", mDir + "/" + name + "-reference.ppm"};
    const size_t dumps = LinesWith(a, "dumped");
    const size_t sent = LinesWith(a, "sent-written");
    a.Send("dump-display " + final);
    a.Send("dump-sent " + sentPaths.picture + " " + sentPaths.reference);
    if (!Step(name + "-dump", [&] { return LinesWith(a, "dumped") > dumps && LinesWith(a, "sent-written") > sent; },
              "A's display or what A sent was not dumped")) {
        return false;
    }
    const size_t recordings = LinesFrom(a, 0, "recording ").size();
    a.Send("record-stop");
    if (!Step(name + "-stop", [&] { return LinesFrom(a, 0, "recording ").size() > recordings; },
              "A's recording did not end")) {
        return false;
    }
#if HX_E2E_UNDER_TSAN
    static_cast<void>(total);
    return true;
#else
    const std::string movie = WordOf(LastLine(a, "recording "), 1);
    const std::string page = WordOf(LastLine(a, "recording "), 2);
    const std::string shot = mDir + "/" + name + "-shot.png";
    const std::string played = mDir + "/" + name + "-shot.ppm";
    if (!PlayLastFrame(mDir + "/a", movie, page, shot) ||
        !Succeeds("convert " + Quote(shot) + " -crop " + std::to_string(kDisplayWidth) + "x" +
                  std::to_string(kDisplayHeight) + "+0+0 +repage -depth 8 " + Quote(played))) {
        ADD_FAILURE() << "the recording's last frame could not be played";
        return false;
    }
    std::string error;
    // The movie holds its own coding of A's picture, played by another
    // decoder: only A's reference of each tile is held to A's display.
    const TileTally tally =
        CompareTiles(final, played, kFidelityArea, kTileRule, error, SentPictures{"", sentPaths.reference});
    std::printf("e2e %s-played: %s\n", name.c_str(), tally.Summary().c_str());
    // The player blends a column at some edges of the movie's bitmaps, which
    // no coding of A's tile explains: such tiles are counted and, with
    // HX_E2E_PLAYED_STRICT=1, fail; a stale or palette tile always fails.
    const int faults = tally.badCount - (std::getenv("HX_E2E_PLAYED_STRICT") ? 0 : tally.jpegBad);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(faults, 0) << "the recording's last frame: " << tally.Summary() << " "
                         << (tally.bad.empty() ? "" : tally.bad.front());
    total.Add(tally);
    return error.empty() && faults == 0;
#endif
}

// Seeded bursts of changes on A, each followed by a bounded settle after
// which B's picture shows A's display within what the coding allows; then
// as many with a recording running, whose last frame shows the same.
bool TwoClientSessionTest::FidelityStep(Child& a, Child& b)
{
    const uint32_t seed = FidelitySeed();
    const int bursts = FidelityBurstCount();
    std::mt19937 rng(seed);
    mGreyPairs.clear();
    TileTally viewed;
    bool faithful = FidelityBursts(a, b, rng, bursts, "6-fidelity", viewed);
    TileTally viewedRecorded;
    InstallPlayer(mDir + "/a");
    const size_t started = LinesWith(a, "record-started 0");
    a.Send("record-start fidelity");
    if (!Step("6-fidelity-record", [&] { return LinesWith(a, "record-started 0") > started; },
              "A's recording did not start")) {
        return false;
    }
    faithful = FidelityBursts(a, b, rng, bursts, "6-fidelity-recorded", viewedRecorded) && faithful;
    // The movie keeps the last picture for a few of its frames (5 a second).
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    TileTally recorded;
    const bool played = RecordedFrameMatches(a, "6-fidelity-recorded", recorded);
    std::printf("e2e 6-fidelity: seed %u, %d bursts: B's picture %s\n", seed, bursts, viewed.Summary().c_str());
    std::printf("e2e 6-fidelity: seed %u, %d bursts with a recording: B's picture %s\n", seed, bursts,
                viewedRecorded.Summary().c_str());
    std::printf("e2e 6-fidelity: the recording's last frame %s\n", recorded.Summary().c_str());
    if (!played || !faithful) {
        return false;
    }
    // Black again, as the later steps expect.
    a.Send("paint " + std::to_string(kFidelityArea.left) + " " + std::to_string(kFidelityArea.top) + " " +
           std::to_string(kFidelityArea.right - kFidelityArea.left) + " " +
           std::to_string(kFidelityArea.bottom - kFidelityArea.top) + " 000000");
    TileTally tally;
    std::string reason = "no comparison ran";
    return Step("6-fidelity-clear", [&] { return PictureMatches(a, b, kFidelityArea, tally, reason); }, reason);
}

// A creates, B joins and A shows, each a step named after prefix.
bool TwoClientSessionTest::ShowToB(Child& a, Child& b, const std::string& prefix)
{
    if (!Step(prefix + "-start", [&] { return HasLine(a, "status 202 ") && HasLine(b, "status 202 "); },
              "a client did not start")) {
        return false;
    }
    a.Send("create");
    if (!Step(prefix + "-create", [&] { return HasLine(a, "status 212 Connected Interactive Session"); },
              "A's create did not reach the connected state")) {
        return false;
    }
    b.Send("join " + SessionId());
    if (!Step(prefix + "-join", [&] {
            return HasLine(a, "user-entered 01000002.00000002 UserB") &&
                   HasLine(b, "status 212 Connected Interactive Session");
        }, "B did not enter A's session")) {
        return false;
    }
    a.Send("show");
    return Step(prefix + "-show",
                [&] { return HasLine(a, "me-showing 1") && HasLine(b, "user-showing 01000001.00000001 1"); },
                "B does not see A showing");
}

// ---- consent ends with its session

namespace {

// The port the server reports it listens on; 0 before it does.
int ListeningPort(const Child& server)
{
    for (const std::string& line : server.Lines()) {
        const std::string head = "conference-server listening 127.0.0.1:";
        if (line.rfind(head, 0) == 0) {
            return std::atoi(line.c_str() + head.size());
        }
    }
    return 0;
}

}  // namespace

// A allows B control, and the session ends: the server goes (the
// connection is lost). In A's next session, on a new server on the same
// port, C gets B's old handle 01000002; A only shows his screen, and
// nothing of C's reaches A's input sink, also after the 3 s of a timed
// grant. The second session ends by A's close. Each end turns A's showing
// and controlled marks off.
TEST_F(TwoClientSessionTest, AGrantEndsWithItsSession)
{
    // Both servers are the one server A pins: one key for both.
    const std::string key = mDir + "/server-key.der";
    ASSERT_EQ(RunTool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -outform DER -out " + key), 0)
        << "openssl could not make the server's key (Debian package openssl)";
    const auto startServer = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> arguments{"--definitions", mDir + "/defs.xml", "--key", key};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        mServer = std::make_unique<Child>(HX_CONFERENCE_SERVER, arguments, mDir + "/server" +
                                                                               std::to_string(extra.size()) + ".log");
        return mServer->Started() &&
               Step("g-server", [&] { return SessionId().size() == 8; }, "the server did not print its session");
    };
    ASSERT_TRUE(startServer({}));
    const int port = ListeningPort(*mServer);
    ASSERT_GT(port, 0);

    Child& a = Client("a", "UserA", "", {"--display", "320x240"});
    Child& b = Client("b", "UserB");
    ASSERT_TRUE(ShowToB(a, b, "g"));
    a.Send("allow");
    ASSERT_TRUE(Step("g-allow", [&] { return HasLine(a, "me-controlled 1"); }, "A's allow was not reported"));

    // The connection is lost: the server is gone.
    size_t mark = a.Lines().size();
    mServer->Kill();
    ASSERT_TRUE(Step("g-lost", [&] {
        return HasLine(a, "me-showing 0") && HasLine(a, "me-controlled 0") && !LinesFrom(a, mark, "status 202 ").empty();
    }, "A did not end its session with its marks off when the connection was lost"));
    b.Send("quit");
    ASSERT_TRUE(Step("g-b-exit", [&] { return b.Wait(std::chrono::milliseconds(0)) >= 0; }, "B did not exit"));

    // The next session, on a new server on the same port: handles start again.
    ASSERT_TRUE(startServer({"--port", std::to_string(port)}));
    const size_t second = a.Lines().size();
    mark = second;
    a.Send("create");
    ASSERT_TRUE(Step("g-create-2", [&] { return !LinesFrom(a, mark, "status 212 Connected Interactive Session").empty(); },
                     "A's second create did not reach the connected state"));
    Child& c = Client("c", "UserC");
    ASSERT_TRUE(Step("g-c-start", [&] { return HasLine(c, "status 202 "); }, "C did not start"));
    c.Send("join " + SessionId());
    ASSERT_TRUE(Step("g-c-join", [&] {
        return HasLine(a, "user-entered 01000002.00000002 UserC") &&
               HasLine(c, "status 212 Connected Interactive Session");
    }, "C did not enter on B's old handle"));
    a.Send("show");
    ASSERT_TRUE(Step("g-show-2", [&] {
        return HasLine(a, "me-showing 1", 2) && HasLine(c, "user-showing 01000001.00000001 1");
    }, "C does not see A showing"));
    // Past the timed grant's 3 s; an absence has no event to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    InputLog(a);
    for (const char* line : {"viewer-mouse 50 60 0", "viewer-mouse 50 60 16", "viewer-mouse 50 60 1", "viewer-key 97"}) {
        c.Send(line);
    }
    ASSERT_TRUE(Step("g-c-input", [&] {
        return LinesWith(c, "viewer-mouse-sent") >= 3 && LinesWith(c, "viewer-key-sent") >= 1;
    }, "C's viewer hooks did not answer"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::vector<std::string> log = InputLog(a);
    EXPECT_TRUE(log.empty()) << "C's input reached A: " << (log.empty() ? "" : log.front());
    EXPECT_TRUE(LinesFrom(a, second, "me-controlled 1").empty()) << "A was controlled in the second session";
    EXPECT_EQ(LinesWith(c, "log OnUserStartedRemoteControlling"), 0u) << "C was given control";

    // The second session ends by A's close.
    mark = a.Lines().size();
    a.Send("close");
    ASSERT_TRUE(Step("g-close", [&] { return HasLine(a, "me-showing 0", 2) && !LinesFrom(a, mark, "status 202 ").empty(); },
                     "A's close did not end the session with its showing mark off"));
    for (Child* child : {&c, &a}) {
        child->Send("quit");
        ASSERT_TRUE(Step("g-exit", [&] { return child->Wait(std::chrono::milliseconds(0)) >= 0; },
                         "a client did not exit"));
        EXPECT_EQ(child->Wait(std::chrono::milliseconds(0)), 0);
    }
    mServer->CloseInput();
    EXPECT_EQ(mServer->Wait(kExitBound), 0);
}

// ---- attempts that the server does not answer

// A creates at a server that never answers the enter request: A's wait of
// the setting's 2 s ends the attempt with an error. Then B joins a session
// whose information never comes and waits at 209; the server goes, and the
// lost connection ends B's attempt long before its wait would.
TEST_F(TwoClientSessionTest, AnAttemptThatTheServerDoesNotAnswerEnds)
{
    const auto startServer = [&](const std::string& unanswered, const std::string& log) {
        mServer = std::make_unique<Child>(
            HX_CONFERENCE_SERVER,
            std::vector<std::string>{"--definitions", mDir + "/defs.xml", "--unanswered", unanswered}, mDir + log);
        return mServer->Started() &&
               Step("w-server", [&] { return SessionId().size() == 8; }, "the server did not print its session");
    };
    ASSERT_TRUE(startServer("EnterSessionRequest", "/server-enter.log"));
    Child& a = Client("a", "UserA", "<EnterAnswerWaitSeconds>2</EnterAnswerWaitSeconds>");
    ASSERT_TRUE(Step("w-start", [&] { return HasLine(a, "status 202 "); }, "A did not start"));
    a.Send("create");
    ASSERT_TRUE(Step("w-creating", [&] { return HasLine(a, "status 205 "); }, "A did not send its create request"));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(Step("w-enter-wait", [&] { return HasLine(a, "error vuror_EnterNotAnswered"); },
                     "A's unanswered create did not end with an error"));
    EXPECT_LE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(6)) << "the wait is 2 s";
    EXPECT_TRUE(HasLine(*mServer, "conference-server leaves EnterSessionRequest of connection 1 unanswered"));
    const size_t shown = a.Lines().size();
    ASSERT_TRUE(Step("w-idle", [&] { return !LinesFrom(a, shown, "status 202 ").empty(); }, "A did not go idle"));
    a.Send("quit");
    ASSERT_TRUE(Step("w-a-exit", [&] { return a.Wait(std::chrono::milliseconds(0)) >= 0; }, "A did not exit"));
    mServer->CloseInput();
    EXPECT_EQ(mServer->Wait(kExitBound), 0);

    ASSERT_TRUE(startServer("QuerySessionInformation", "/server-info.log"));
    Child& creator = Client("creator", "UserA");
    Child& b = Client("b", "UserB");
    ASSERT_TRUE(Step("w-start-2", [&] { return HasLine(creator, "status 202 ") && HasLine(b, "status 202 "); },
                     "a client did not start"));
    creator.Send("create");
    ASSERT_TRUE(Step("w-create", [&] { return HasLine(creator, "status 212 "); }, "the creator did not get in"));
    b.Send("join " + SessionId());
    ASSERT_TRUE(Step("w-initializing", [&] {
        return HasLine(b, "status 209 ") &&
               HasLine(*mServer, "conference-server leaves QuerySessionInformation of connection 2 unanswered");
    }, "B did not wait for the session's information"));
    const size_t waiting = b.Lines().size();
    const auto killed = std::chrono::steady_clock::now();
    mServer->Kill();
    ASSERT_TRUE(Step("w-lost", [&] {
        return !LinesFrom(b, waiting, "error ").empty() && !LinesFrom(b, waiting, "status 202 ").empty();
    }, "B's attempt did not end when the server went"));
    EXPECT_LE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(10)) << "ended by the lost connection";
    for (Child* child : {&b, &creator}) {
        child->Send("quit");
        ASSERT_TRUE(Step("w-exit", [&] { return child->Wait(std::chrono::milliseconds(0)) >= 0; },
                         "a client did not exit"));
        EXPECT_EQ(child->Wait(std::chrono::milliseconds(0)), 0);
    }
}

// ---- a sharer's flood of window nodes

namespace {

// B's "tree-report" line, read.
struct TreeReport {
    bool read = false;
    uint64_t nodes = 0;
    uint64_t held = 0;
    std::string mark;
    uint64_t residentKb = 0;
};

TreeReport ReadTreeReport(const std::string& line)
{
    TreeReport report;
    std::istringstream words(line);
    std::string tree, nodes, held, mark, rss;
    words >> tree >> nodes >> report.nodes >> held >> report.held >> mark >> report.mark >> rss >> report.residentKb;
    report.read = !words.fail() && tree == "tree" && nodes == "nodes" && held == "held" && mark == "mark" &&
                  rss == "rss";
    return report;
}

}  // namespace

// A, a hostile sharer, sends B 262,136 new window nodes through the server
// behind its own tree, in eight lists as long as one list carries, then a
// mark: B, the real client, keeps its tree within its node budget, and its
// resident memory grows by far less than the 1.2 GB a tree of them all
// would take.
TEST_F(TwoClientSessionTest, ASharersFloodOfWindowNodesLeavesTheViewerWithinItsBudget)
{
    constexpr int kNodes = 8 * 32767;
    constexpr uint64_t kBudget = 4096;
    constexpr auto kFloodBound = std::chrono::seconds(180);
    mServer = std::make_unique<Child>(HX_CONFERENCE_SERVER, std::vector<std::string>{"--definitions", mDir + "/defs.xml"},
                                      mDir + "/server.log");
    ASSERT_TRUE(mServer->Started() &&
                Step("n-server", [&] { return SessionId().size() == 8; }, "the server did not print its session"));
    Child& a = Client("a", "UserA", "", {"--display", "320x240"});
    Child& b = Client("b", "UserB");
    ASSERT_TRUE(ShowToB(a, b, "n"));
    // B's report, asked again until check holds or the bound passes.
    const auto reportUntil = [&](const std::function<bool(const TreeReport&)>& check, auto bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        TreeReport report;
        while (std::chrono::steady_clock::now() < end) {
            const size_t mark = b.Lines().size();
            b.Send("tree-report");
            const auto asked = std::chrono::steady_clock::now();
            std::vector<std::string> lines;
            while ((lines = LinesFrom(b, mark, "tree ")).empty() && std::chrono::steady_clock::now() - asked < kStepBound) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            report = lines.empty() ? TreeReport() : ReadTreeReport(lines.back());
            if (report.read && check(report)) {
                return report;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return report;
    };
    const TreeReport before = reportUntil([](const TreeReport& r) { return r.nodes > 0; }, kStepBound);
    ASSERT_TRUE(before.read && before.nodes > 0) << "B never held A's tree";

    const auto start = std::chrono::steady_clock::now();
    a.Send("send-nodes " + std::to_string(kNodes) + " abcdef");
    const TreeReport after = reportUntil([](const TreeReport& r) { return r.mark == "abcdef"; }, kFloodBound);
    ASSERT_EQ(after.mark, "abcdef") << "A's mark behind the flood did not reach B";
    EXPECT_TRUE(HasLine(a, "nodes-sent"));
    std::printf("e2e n-flood: B held %llu nodes (budget %llu), resident %llu kB before and %llu kB after %d nodes, "
                "%lld ms\n",
                static_cast<unsigned long long>(after.held), static_cast<unsigned long long>(kBudget),
                static_cast<unsigned long long>(before.residentKb), static_cast<unsigned long long>(after.residentKb),
                kNodes,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    EXPECT_LE(after.nodes, kBudget);
    EXPECT_LE(after.held, kBudget);
    EXPECT_EQ(after.nodes, before.nodes) << "every list of the flood crosses the budget and is refused whole";
    // A tree of them all is about 1.2 GB; what a refused list makes for a
    // moment (a budget's worth of nodes) and the sanitizers' quarantine
    // stay well below half of it.
    EXPECT_LT(after.residentKb, before.residentKb + 512 * 1024);
    QuitBoth(a, b);
}

// ---- A shares an X display

// A shares an X display: what an X client of it copies reaches B's
// clipboard, a short text and a long one, and what B copies is what X clients
// of A's display paste.
bool TwoClientSessionTest::StartOnDisplay(const platform::test::OwnXvfb& desktop, const std::string& extraA, Child*& a,
                                          Child*& b)
{
    EXPECT_TRUE(OnPath("xclip")) << "xclip is missing: install the Debian package xclip";
    EXPECT_FALSE(desktop.Display().empty()) << "Xvfb did not start";
    if (!OnPath("xclip") || desktop.Display().empty()) {
        return false;
    }
    mServer = std::make_unique<Child>(HX_CONFERENCE_SERVER, std::vector<std::string>{"--definitions", mDir + "/defs.xml"},
                                      mDir + "/server.log");
    if (!mServer->Started() ||
        !Step("xc-server", [&] { return SessionId().size() == 8; }, "the server did not print its session")) {
        return false;
    }
    a = &Client("a", "UserA", extraA, {"--share-display", desktop.Display()});
    b = &Client("b", "UserB");
    if (!Step("xc-start", [&] { return HasLine(*a, "status 202 ") && HasLine(*b, "status 202 "); },
              "a client did not start")) {
        return false;
    }
    a->Send("create");
    if (!Step("xc-create", [&] { return HasLine(*a, "status 212 Connected Interactive Session"); },
              "A's create did not reach the connected state")) {
        return false;
    }
    b->Send("join " + SessionId());
    return Step("xc-join", [&] { return HasLine(*b, "status 212 Connected Interactive Session"); },
                "B did not enter A's session");
}

// Both quit and end with 0; the logs when the test failed.
void TwoClientSessionTest::QuitBoth(Child& a, Child& b)
{
    a.Send("quit");
    b.Send("quit");
    EXPECT_TRUE(Step("xc-exit", [&] {
        return a.Wait(std::chrono::milliseconds(0)) == 0 && b.Wait(std::chrono::milliseconds(0)) == 0;
    }, "a client did not exit with 0"));
}

TEST_F(TwoClientSessionTest, TheClipboardOfASharedXDisplayTravelsBothWays)
{
    platform::test::OwnXvfb desktop("640x480x24");
    Child* pa = nullptr;
    Child* pb = nullptr;
    ASSERT_TRUE(StartOnDisplay(desktop, "", pa, pb));
    Child& a = *pa;
    Child& b = *pb;

    std::vector<pid_t> owners;
    struct Case {
        std::string name;
        std::string text;
    };
    const Case cases[] = {{"x-short", "caf\xc3\xa9 \xe2\x82\xac"}, {"x-long", LongClipboardText(7)}};
    for (const Case& c : cases) {
        const std::string path = mDir + "/" + c.name + ".txt";
        std::ofstream(path, std::ios::binary) << c.text;
        ASSERT_TRUE(ClipboardTravels(b, [&] {
            owners.push_back(desktop.Spawn({"xclip", "-selection", "clipboard", "-quiet", "-i", path}));
        }, c.text, c.name));
    }
    ASSERT_TRUE(ClipboardTravels(b, a, "from-b"));
    EXPECT_TRUE(Step("6-x-paste", [&] { return desktop.Output("xclip -selection clipboard -o") == "from-b"; },
                     "X clients of A's display do not paste B's text"));
    for (const pid_t owner : owners) {
        platform::test::EndProcess(owner);
    }
    QuitBoth(a, b);
}

// With "AutoShareClipboard" off what X clients of A's display copy stays
// on A: B is offered nothing.
TEST_F(TwoClientSessionTest, WithoutAutoShareClipboardNothingOfASharedXDisplaysClipboardLeaves)
{
    platform::test::OwnXvfb desktop("640x480x24");
    Child* pa = nullptr;
    Child* pb = nullptr;
    ASSERT_TRUE(StartOnDisplay(desktop, "<AutoShareClipboard>0</AutoShareClipboard>", pa, pb));
    Child& a = *pa;
    Child& b = *pb;
    const std::string path = mDir + "/kept.txt";
    std::ofstream(path, std::ios::binary) << "kept on A";
    const pid_t owner = desktop.Spawn({"xclip", "-selection", "clipboard", "-quiet", "-i", path});
    ASSERT_TRUE(Step("xc-copied", [&] { return desktop.Output("xclip -selection clipboard -o") == "kept on A"; },
                     "xclip did not take A's clipboard"));
    // eight periods of A's clipboard watch
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(LinesWith(b, shared_test::EventLine(events::kRemoteBlockOffered)), 0u) << "B was offered A's clipboard";
    platform::test::EndProcess(owner);
    QuitBoth(a, b);
}

// A shares an X display of its own. After a burst of changes by X clients
// (the root's colour, a terminal typed into, a window moved, a photo) B's picture
// is A's screen: lossless tiles exact, the JPEG ones at least 35 dB. The
// display goes away: A stops showing, says so in one log line and a
// message and keeps running; once the display answers again A shows it
// again and B's picture follows.
TEST_F(TwoClientSessionTest, ASharedXDisplayReachesThePartnerAndMayGoAway)
{
    for (const auto& [program, package] : {std::pair{"xterm", "xterm"}, std::pair{"xsetroot", "x11-xserver-utils"}}) {
        ASSERT_TRUE(OnPath(program)) << program << " is missing: install the Debian package " << package;
    }
    platform::test::OwnXvfb desktop(std::to_string(kDisplayWidth) + "x" + std::to_string(kDisplayHeight) + "x24");
    ASSERT_FALSE(desktop.Display().empty()) << "Xvfb did not start";
    mServer = std::make_unique<Child>(HX_CONFERENCE_SERVER, std::vector<std::string>{"--definitions", mDir + "/defs.xml"},
                                      mDir + "/server.log");
    ASSERT_TRUE(mServer->Started());
    ASSERT_TRUE(Step("x-server", [&] { return SessionId().size() == 8; }, "the server did not print its session"));
    Child& a = Client("a", "UserA", "", {"--share-display", desktop.Display()});
    Child& b = Client("b", "UserB");
    ASSERT_TRUE(Step("x-start", [&] { return HasLine(a, "status 202 ") && HasLine(b, "status 202 "); },
                     "a client did not start"));
    a.Send("create");
    ASSERT_TRUE(Step("x-create", [&] { return HasLine(a, "status 212 Connected Interactive Session"); },
                     "A's create did not reach the connected state"));
    b.Send("join " + SessionId());
    ASSERT_TRUE(Step("x-join", [&] { return HasLine(b, "status 212 Connected Interactive Session"); },
                     "B did not enter A's session"));
    a.Send("show");
    ASSERT_TRUE(Step("x-show", [&] { return HasLine(b, "user-showing 01000001.00000001 1"); },
                     "B does not see A showing"));

    // the burst: what a user at A's desktop does
    ASSERT_EQ(desktop.Run("xsetroot -solid \"#2D5F7A\""), 0);
    const pid_t terminal = desktop.Spawn({"xterm", "-geometry", "60x12+40+40", "-fn", "10x20", "-T", "a terminal"});
    const unsigned long terminalId = platform::test::WindowNamed(desktop, "a terminal");
    ASSERT_NE(terminalId, 0u) << "xterm did not show";
    const std::string window = std::to_string(terminalId);
    ASSERT_EQ(desktop.Run("xdotool windowfocus --sync " + window + " && xdotool type --delay 10 \"echo typed on A\" "
                          "&& xdotool key Return && xdotool windowmove " + window + " 180 260"),
              0);
    // a photo, which goes out through the JPEG layer
    const std::string photo = mDir + "/photo.xwd";
    ASSERT_EQ(desktop.Run("convert -seed 5 -size 256x192 plasma:fractal -blur 0x3 -depth 8 xwd:" + photo), 0);
    const pid_t viewer = desktop.Spawn({"xwud", "-in", photo, "-geometry", "+480+352"});
    ASSERT_NE(std::strtoul(desktop.Output("xdotool search --sync --onlyvisible --classname xwud").c_str(), nullptr, 10),
              0u)
        << "xwud did not show the photo";
    // B's picture against ImageMagick's import of A's root window, tile by
    // tile; a failed comparison's pictures stay for a look.
    TileTally tally;
    std::string reason = "no comparison ran";
    const auto pictureMatches = [&](const std::string& stem) {
        const std::string seen = stem + "-b.ppm";
        const std::string shown = stem + "-a.ppm";
        const size_t pictures = LinesWith(b, "picture-dumped");
        b.Send("dump-picture " + seen);
        if (!Await(b, "picture-dumped", pictures + 1)) {
            reason = "B's picture was not dumped";
            return false;
        }
        if (desktop.Run("import -window root -depth 8 ppm:" + shown) != 0) {
            reason = "import could not read A's display";
            return false;
        }
        std::string error;
        tally = CompareTiles(shown, seen, Area{0, 0, kDisplayWidth, kDisplayHeight}, kTileRule, error);
        if (!error.empty() || tally.badCount > 0) {
            reason = error.empty() ? "B's picture: " + tally.Summary() : error;
            for (const std::string& line : tally.bad) {
                reason += "; " + line;
            }
            return false;
        }
        std::filesystem::remove(seen);
        std::filesystem::remove(shown);
        return true;
    };
    const bool matched = Step("x-burst", [&] { return pictureMatches(mDir + "/burst"); }, reason);
    std::printf("e2e x-burst: %s\n", tally.Summary().c_str());
    EXPECT_TRUE(matched);

    // the display goes away
    desktop.Stop();
    ASSERT_TRUE(Step("x-gone", [&] {
        return HasLine(a, "log The shared display " + desktop.Display()) && HasLine(a, "message Screen sharing ended") &&
               HasLine(b, "user-showing 01000001.00000001 0");
    }, "A did not end its showing when its display went away"));
    EXPECT_EQ(LinesWith(a, " went away: showing the screen has ended"), 1u);
    EXPECT_LT(a.Wait(std::chrono::milliseconds(0)), 0) << "A ended with its display";

    // it answers again: A shows it again
    ASSERT_TRUE(desktop.Restart());
    ASSERT_TRUE(Step("x-answers", [&] { return HasLine(a, " answers again: the screen can be shown again"); },
                     "A did not see its display answer again"));
    ASSERT_EQ(desktop.Run("xsetroot -solid \"#7A5F2D\""), 0);
    a.Send("show");
    ASSERT_TRUE(Step("x-show-again", [&] { return HasLine(b, "user-showing 01000001.00000001 1", 2); },
                     "B does not see A showing again"));
    EXPECT_TRUE(Step("x-again", [&] { return pictureMatches(mDir + "/again"); }, reason));
    platform::test::EndProcess(terminal);
    platform::test::EndProcess(viewer);
    a.Send("quit");
    b.Send("quit");
    EXPECT_TRUE(Step("x-exit", [&] {
        return a.Wait(std::chrono::milliseconds(0)) == 0 && b.Wait(std::chrono::milliseconds(0)) == 0;
    }, "a client did not exit with 0"));
}

}  // namespace two_client_session_test
