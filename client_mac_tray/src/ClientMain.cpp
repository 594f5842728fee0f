#include "ClientMain.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <vector>
#include <memory>
#include <utility>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "opengl/AGL.h"
#include "appkit/Application.h"
#include "ErrorCause.h"
#include "FullLog.h"
#include "command_line/CommandLineInterface.h"
#include "coregraphics/Displays.h"
#include "front/HeadlessFront.h"
#include "HomeLock.h"
#include "Manager.h"
#include "coregraphics/InputSink.h"
#include "control/ControlMediator.h"
#include "system/InterfaceFile.h"
#include "MacClientApp.h"
#include "MainController.h"
#include "MyApplication.h"
#include "control/ObserveChannel.h"
#include "ProcessEntry.h"
#include "front/SessionIdInput.h"
#include "x11/SharedDisplay.h"
#include "front/UserListDataSource.h"
#include "front/WindowFront.h"
#include "transport/ServerList.h"

namespace {

// The one display of the demo screen.
constexpr CGDirectDisplayID kDemoDisplay = 1;

// How long the client thread may take to leave a session once the run loop
// has ended.
constexpr auto kClientThreadBound = std::chrono::seconds(30);

// SIGTERM and SIGINT: the first asks the client to quit through the
// application, the second ends the process at once.
std::atomic<int> gSignals{0};
int gSignalPipe[2] = {-1, -1};

extern "C" void OnQuitSignal(int signal)
{
    if (gSignals.fetch_add(1) > 0) {
        ::_exit(128 + signal);
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// Turns a quit signal into the quit signal of the user interface, emitted
// on the main thread.
class SignalWatch {
public:
    bool Start(MainController* controller)
    {
        if (::pipe2(gSignalPipe, O_CLOEXEC) != 0) {
            return false;
        }
        mThread = std::thread([controller] {
            char byte;
            while (::read(gSignalPipe[0], &byte, 1) == 1 && byte == 1) {
                // As the menu's Quit: an alert the client loop waits for
                // does not keep it from its end.
                platform::PerformOnMainThread([controller] {
                    if (controller->adapter()) {
                        controller->quit(nullptr);
                    }
                });
            }
        });
        struct sigaction action {};
        action.sa_handler = &OnQuitSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        return true;
    }
    ~SignalWatch()
    {
        if (!mThread.joinable()) {
            return;
        }
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        const char stop = 0;
        [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &stop, 1);
        mThread.join();
        ::close(gSignalPipe[0]);
        ::close(gSignalPipe[1]);
        gSignalPipe[0] = gSignalPipe[1] = -1;
    }

private:
    std::thread mThread;
};

// A screen is at most this many pixels a side.
constexpr int kMaxScreenSide = 16384;

// "X,Y" with both on a screen.
bool ParsePlace(const std::string& text, int& x, int& y)
{
    const size_t comma = text.find(',');
    if (comma == std::string::npos) {
        return false;
    }
    auto number = [](const std::string& digits, int& out) {
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        out = std::stoi(digits);
        return out < kMaxScreenSide;
    };
    return number(text.substr(0, comma), x) && number(text.substr(comma + 1), y);
}

// The front the run uses: the window front on the display when one is set
// and opens, unless the headless one was asked for (a script is its
// commands); without a display one line says why.
bool UseWindowFront(const FrontOptions& options)
{
    if (options.headless || !options.script.empty()) {
        return false;
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] == '\0') {
        std::fprintf(stderr, "client: no display is set (DISPLAY); the headless front shows the user's part\n");
        return false;
    }
    if (!WindowFront::Open(display)) {
        std::fprintf(stderr, "client: the display %s cannot be opened; the headless front shows the user's part\n",
                     HeadlessFront::Escape(display).c_str());
        return false;
    }
    return true;
}

// The application framework's log lines (NSLog) are the log's, for
// developers, as the system's log is on a Mac.
void NSLogToTheLog(const std::string& line)
{
    hx::LogOnceRunning(hx::LogInfo, line + "\n");
}

// The interface's objects, kept until the process ends.
platform::LoadedInterface* gLiveInterface = nullptr;

// One client per home, held until the process ends; false after one line
// when another client holds it or there is no home. A lock file that cannot
// be used is said and does not keep the client from starting.
bool TakeHomeLock()
{
    static HomeLock* const lock = new HomeLock;
    const std::string path = HomeLock::DefaultPath();
    if (path.empty()) {
        std::fprintf(stderr,
                     "client: user %d has no home folder (HOME is no absolute path and the user database names "
                     "none); the client keeps its preferences, keychain and lock there and does not start\n",
                     static_cast<int>(::getuid()));
        return false;
    }
    pid_t holder = 0;
    std::string problem;
    switch (lock->Take(path, holder, problem)) {
    case HomeLock::Result::Taken:
        return true;
    case HomeLock::Result::HeldByOther:
        if (holder > 0) {
            std::fprintf(stderr, "client: the client already runs (PID %d)\n", static_cast<int>(holder));
        } else {
            std::fprintf(stderr, "client: the client already runs\n");
        }
        return false;
    case HomeLock::Result::Failed:
        std::fprintf(stderr, "client: the lock %s cannot be taken (%s); a second client in this home is not kept out\n",
                     HeadlessFront::Escape(path).c_str(), problem.c_str());
        return true;
    }
    return true;
}

void RegisterShellClasses()
{
    platform::RegisterInterfaceClass("MainController", [] { return std::make_unique<MainController>(); });
    platform::RegisterInterfaceClass("UserListDataSource", [] { return std::make_unique<UserListDataSource>(); });
}

// The control mediator's state tree on the channel, under the test's area
// prefix when one is set; null after one log line when it cannot be opened.
std::unique_ptr<ObserveChannel> OpenObserveChannel(MainController& controller, const std::string& channel)
{
    MacClientApp* client = controller.clientApp();
    ControlMediator* mediator = client ? client->GetMediator() : nullptr;
    if (!mediator) {
        std::fprintf(stderr, "client: there is no state to observe\n");
        return nullptr;
    }
    ObserveChannel::UseTestAreaPrefixWhenSet();
    auto open = std::make_unique<ObserveChannel>(*mediator->GetVurorAccessInterface());
    hx::ErrorCause::Clear();
    if (const hx::ErrorID error = open->Open(channel); error != hx::NoError) {
        // the reason, which the log (off unless asked for) has too
        std::string cause = hx::ErrorCause::Take();
        if (cause.empty()) {
            std::ostringstream id;
            id << error;
            cause = id.str();
        }
        std::fprintf(stderr, "client: the observe channel %s cannot be opened: %s\n",
                     HeadlessFront::Escape(channel).c_str(), cause.c_str());
        return nullptr;
    }
    return open;
}

// The front's own options as the user spells them, with what the usage
// says of them.
struct FrontOptionWord {
    const char* word;
    const char* value;  // what follows it, "" for none
    const char* help;
};
constexpr FrontOptionWord kFrontOptionWords[] = {
    {"--headless", "", "print changes, read commands (no windows)"},
    {"--script", "FILE", "the commands from FILE (headless)"},
    {"--label", "NAME", "the status strip's label (client)"},
    {"--strip-at", "X,Y", "the status strip's top-left corner (0,0)"},
    {"--definitions", "FILE", "the deployment's server definitions"},
    {"--create", "", "open a session as the client starts"},
    {"--join", "ID", "join the session ID as the client starts"},
    {"--demo-screen", "", "share a moving scene on a 1280 x 800 display"},
    {"--demo-screen=pattern", "", "share a still pattern instead"},
    {"--share-display", "DISPLAY", "share the X display DISPLAY"},
    {"--input-sink-log", "FILE", "write the partner's input events to FILE"},
    {"--observe", "CHANNEL", "publish the state on the local channel CHANNEL"},
    {"--help", "", "display this text then exit (also -H)"},
    {"--version", "", "print the build then exit (also -V)"},
};
// The frame's: its parser's built-ins and the log's options.
constexpr const char* kFrameOptionWords[] = {"-I", "-H", "-V", "--echo", "--suppressAssert", "--enableLog"};

// Whether the frame's option parser, declared, knows the word as that
// parser reads it: "--name", or each letter of "-abc".
bool IsFrameOptionWord(hx::commandLineInterface& declared, const std::string& word)
{
    auto knows = [&declared](const std::string& name) {
        return !name.empty() && declared.pushBackDefaultArgumentList(name.c_str()) != nullptr;
    };
    if (word.size() > 2 && word[1] == '-') {
        return knows(word.substr(2));
    }
    for (size_t i = 1; i < word.size(); ++i) {
        if (!knows(std::string(1, word[i]))) {
            return false;
        }
    }
    return word.size() > 1;
}

// The edit distance of two words, a swap of neighbours counting as one.
size_t Distance(const std::string& a, const std::string& b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The known option nearest to a mistyped one, "" when none is near: at
// most one edit in three letters of what was typed (before any '=').
std::string NearestOption(const std::string& word)
{
    const std::string typed = word.substr(0, word.find('='));
    const size_t dashes = std::min(typed.find_first_not_of('-'), typed.size());
    const size_t letters = typed.size() - dashes;
    const size_t allowed = letters / 3;
    std::string nearest;
    size_t best = allowed + 1;
    auto consider = [&](const char* known) {
        const size_t distance = Distance(typed, known);
        if (distance < best) {
            best = distance;
            nearest = known;
        }
    };
    for (const FrontOptionWord& known : kFrontOptionWords) {
        consider(known.word);
    }
    for (const char* known : kFrameOptionWords) {
        consider(known);
    }
    return nearest;
}

// Which of the frame's built-ins that end the start the word holds: its
// help ("-H", also among letters as in "-HV") or its version ("-V").
void TakeFrameBuiltIns(const std::string& word, FrontOptions& out)
{
    if (word.size() > 2 && word[1] == '-') {
        out.help = out.help || word == "--H";
        out.version = out.version || word == "--V";
        return;
    }
    out.help = out.help || word.find('H', 1) != std::string::npos;
    out.version = out.version || word.find('V', 1) != std::string::npos;
}

}  // namespace

void PrintUsage(std::FILE* out)
{
    std::ostringstream text;
    text << "usage: client [OPTION]...\n"
            "The status-bar client: without a display, or with --headless, it prints what\n"
            "its user would see and takes the user's part from standard input.\n\n";
    for (const FrontOptionWord& option : kFrontOptionWords) {
        std::string usage = std::string(option.word) + (option.value[0] ? " " : "") + option.value;
        usage.resize(std::max<size_t>(usage.size() + 2, 26), ' ');
        text << "  " << usage << option.help << "\n";
    }
    text << "\nThe application frame's options:\n";
    hx::commandLineInterface frame(0, nullptr, nullptr, true);
    hx::FullLog::DeclareOptions(frame);
    frame.executeHelp(text);
    std::fputs(text.str().c_str(), out);
}

void PrintVersion(std::FILE* out)
{
    std::fprintf(out, "client build %s\n", hx::BUILD_NUMBER);
}

bool FrontOptions::Take(int argc, char** argv, FrontOptions& out, std::string& error)
{
    out = FrontOptions();
    // the frame's parser as the frame declares it: its built-ins and the log's
    hx::commandLineInterface frame(0, nullptr, nullptr, true);
    hx::FullLog::DeclareOptions(frame);
    const std::pair<const char*, std::string FrontOptions::*> valued[] = {
        {"--script", &FrontOptions::script},
        {"--definitions", &FrontOptions::definitions},
        {"--join", &FrontOptions::join},
        {"--input-sink-log", &FrontOptions::inputSinkLog},
        {"--label", &FrontOptions::label},
        {"--observe", &FrontOptions::observe},
        {"--share-display", &FrontOptions::shareDisplay},
    };
    std::string place;
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        const auto named = std::find_if(std::begin(valued), std::end(valued),
                                        [&](const auto& entry) { return option == entry.first; });
        if (i == 0) {
            out.rest.push_back(argv[i]);
        } else if (option == "--help") {
            out.help = true;
        } else if (option == "--version") {
            out.version = true;
        } else if (option == "--headless") {
            out.headless = true;
        } else if (option == "--create") {
            out.create = true;
        } else if (option == "--demo-screen") {
            out.demoScreen = platform::DemoSceneKind::Moving;
        } else if (option.rfind("--demo-screen=", 0) == 0) {
            if (option != "--demo-screen=pattern") {
                error = "the demo screen knows no scene " + option.substr(14);
                return false;
            }
            out.demoScreen = platform::DemoSceneKind::Pattern;
        } else if (named != std::end(valued)) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = option + (option == "--join"            ? " needs a session id"
                                  : option == "--label"         ? " needs a name"
                                  : option == "--observe"       ? " needs a channel name"
                                  : option == "--share-display" ? " needs an X display name"
                                                                : " needs a file name");
                return false;
            }
            out.*(named->second) = argv[++i];
        } else if (option == "--strip-at") {
            if (i + 1 >= argc || !ParsePlace(argv[i + 1], out.stripX, out.stripY)) {
                error = "--strip-at needs X,Y: two whole numbers from 0 to " + std::to_string(kMaxScreenSide - 1);
                return false;
            }
            ++i;
        } else if (option.size() > 1 && option[0] == '-' && !IsFrameOptionWord(frame, option)) {
            // an option nobody knows is refused, not passed on to be ignored
            const std::string nearest = NearestOption(option);
            error = "unknown option " + option + (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
            return false;
        } else {
            if (option.size() > 1 && option[0] == '-') {
                TakeFrameBuiltIns(option, out);
            }
            out.rest.push_back(argv[i]);
        }
    }
    if (!out.join.empty()) {
        std::string id;
        std::string reason;
        if (!SessionIdInput::Read(out.join, id, reason)) {
            error = "--join " + out.join + ": " + reason;
            return false;
        }
        out.join = id;
    }
    if (out.create && !out.join.empty()) {
        error = "--create and --join exclude each other";
        return false;
    }
    if (out.demoScreen && !out.shareDisplay.empty()) {
        error = "--share-display and --demo-screen exclude each other";
        return false;
    }
    out.rest.push_back(nullptr);
    return true;
}

bool InstallServerDefinitions(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file) {
        text << file.rdbuf();
    }
    if (!file || text.str().size() > sl::kMaxServerDefinitionsSize) {
        std::fprintf(stderr, "Server definitions %s cannot be read\n", path.c_str());
        return false;
    }
    sl::ServerListMap servers;
    if (sl::ParseServerDefinitions(text.str(), servers) == 0) {
        std::fprintf(stderr, "Server definitions %s define no server\n", path.c_str());
        return false;
    }
    if (const hx::ErrorID error = sl::SetServerDefinitions(text.str()); error != 0) {
        std::fprintf(stderr, "Server definitions %s were refused\n", path.c_str());
        return false;
    }
    return true;
}

int ClientMain(int argc, char** argv)
{
    FrontOptions options;
    std::string error;
    if (!FrontOptions::Take(argc, argv, options, error)) {
        std::fprintf(stderr, "client: %s\n", error.c_str());
        return 1;
    }
    // asked for help or the build, the client does not start
    if (options.help || options.version) {
        options.help ? PrintUsage(stdout) : PrintVersion(stdout);
        return 0;
    }
    if (!TakeHomeLock()) {
        return 1;
    }
    if (!options.definitions.empty() && !InstallServerDefinitions(options.definitions)) {
        return 1;
    }
    // Before anything reads the displays or the window list; only the
    // display named is opened.
    std::string reason;
    if (!options.shareDisplay.empty() && !platform::ShareDisplay(options.shareDisplay, &reason)) {
        std::fprintf(stderr, "client: %s; nothing is shared\n", reason.c_str());
        return 1;
    }
    const platform::SharedDisplayScope sharingEnd;
    int input = STDIN_FILENO;
    if (!options.script.empty()) {
        input = ::open(options.script.c_str(), O_RDONLY | O_CLOEXEC);
        if (input < 0) {
            std::fprintf(stderr, "client: the script %s cannot be opened\n", options.script.c_str());
            return 1;
        }
    }
    if (!options.inputSinkLog.empty() && !platform::StartInputSinkLog(options.inputSinkLog)) {
        if (input != STDIN_FILENO) {
            ::close(input);
        }
        return 1;
    }
    // the log ends on every way out
    struct InputLogEnd {
        ~InputLogEnd() { platform::StopInputSinkLog(); }
    } inputLogEnd;
    if (options.demoScreen) {
        platform::SetDisplays({{kDemoDisplay, CGRectMake(0, 0, 1280, 800)}});
    }
    SaveArgcArgv(static_cast<int>(options.rest.size()) - 1, options.rest.data());
    platform::SetNSLogDestination(&NSLogToTheLog);
    FixFileLimit();
    platform::SetWindowGLEnvironment();

    platform::NSApplication::SetPrincipalClass([] { return std::make_unique<MyApplication>(); });
    platform::NSApplication* app = platform::NSApplication::sharedApplication();
    HeadlessFront front;
    WindowFront windows;
    const bool windowed = UseWindowFront(options);
    const bool headless = !windowed;
    if (headless) {
        platform::SetAppKitFront(&front);
    }
    RegisterShellClasses();
    const std::string path = platform::NSBundlePathForResource("MainMenu", "xml");
    std::unique_ptr<platform::LoadedInterface> loaded =
        platform::LoadInterfaceFile(path.empty() ? platform::NSBundleResourcePath() + "/MainMenu.xml" : path, app,
                                    error);
    if (!loaded) {
        std::fprintf(stderr, "Interface file MainMenu (%s/MainMenu.xml): %s\n",
                     platform::NSBundleResourcePath().c_str(), error.c_str());
        platform::SetAppKitFront(nullptr);
        return 1;
    }
    auto* controller = dynamic_cast<MainController*>(app->delegate());
    if (!loaded->failedInits().empty() || !controller) {
        // the controller has asked the application to end; its start failed
        std::fprintf(stderr, "client: the client application did not start (--enableLog 4 2 shows why)\n");
        platform::SetAppKitFront(nullptr);
        return 1;
    }
    // Opened before the client loop starts, so local front ends see the
    // whole road; closed once the loop has ended.
    std::unique_ptr<ObserveChannel> observe;
    if (!options.observe.empty() && !(observe = OpenObserveChannel(*controller, options.observe))) {
        platform::SetAppKitFront(nullptr);
        return 1;
    }
    controller->setCreateSessionOnRun(options.create);
    controller->setJoinOnRun(options.join);
    if (windowed) {
        windows.Start({options.label, options.stripX, options.stripY}, loaded.get());
        platform::SetAppKitFront(&windows);
    }
    int result = 0;
    {
        platform::DemoScreen demoScreen;
        if (options.demoScreen) {
            demoScreen.Start(*options.demoScreen, kDemoDisplay);
        }
        SignalWatch signals;
        signals.Start(controller);
        if (headless && !front.Start(input, input != STDIN_FILENO, loaded.get())) {
            result = 1;
            app->terminate(nullptr);
        }
        app->run();
        // the client thread leaves its session; the main thread serves it
        if (!platform::WaitForDetachedThreads(std::chrono::duration_cast<std::chrono::milliseconds>(
                kClientThreadBound))) {
            std::fprintf(stderr, "client: the client thread did not end\n");
            std::fflush(nullptr);
            ::_exit(1);
        }
        front.Stop();
    }
    if (observe) {
        observe->Close();
    }
    platform::SetAppKitFront(nullptr);
    windows.Stop();
    if (headless && front.Failed()) {
        result = 3;
    }
    // As a terminated application does, the process ends without tearing
    // the controller, the client application or its frame down: events of
    // the session component may still be on their way to them.
    gLiveInterface = loaded.release();
    return result;
}
