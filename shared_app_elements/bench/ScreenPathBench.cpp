// The screen path on a real X display against the VNC servers that scrape
// one, side by side in one run. One Xvfb of 1280 x 800 is shared by our
// client A (the release test client with --share-display, viewed by B over
// the release conference server) and by x11vnc and TigerVNC's x0vncserver,
// each viewed by a libvncclient viewer in this process; Xvnc on a display
// of its own is the virtual display's anchor. Every change is drawn once,
// through Xlib, and timed until each viewer holds it: a 64 x 64 rectangle
// and the whole screen, at random spacing of 0.1 to 0.6 s so that no
// spacing meets a tick in phase; the last picture after `seq 1 100000` in
// an xterm, timed from when the Xvfb holds it; idle wake-ups a second and
// the resident memory of each process. The table at the end gives the
// medians and each ratio to x0vncserver.
//
//   ScreenPathBench [--benchmark_filter=...]
//   SCREEN_BENCH_RUNS=N   changes of each kind (45), bursts (15)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSession.h"
#include "VncAnchor.h"

namespace {

using session_bench::BenchChild;
using session_bench::BenchSession;
using session_bench::kHeight;
using session_bench::kWidth;
using session_bench::NowMicros;
using session_bench::VncAnchor;
using session_bench::VncViewer;

int EnvNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

const int kRuns = EnvNumber("SCREEN_BENCH_RUNS", 45);
constexpr auto kViewerBound = std::chrono::seconds(10);

// Two ports of loopback that no one listens on: bound at once, so that
// they differ, then let go.
std::pair<int, int> FreePorts()
{
    int ports[2] = {-1, -1};
    int sockets[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        sockets[i] = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (sockets[i] >= 0 && ::bind(sockets[i], reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(sockets[i], reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ports[i] = ntohs(address.sin_port);
        }
    }
    for (const int s : sockets) {
        if (s >= 0) {
            ::close(s);
        }
    }
    return {ports[0], ports[1]};
}

// Resident memory of a process in MiB, from /proc.
double RssMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtod(line.substr(6).c_str(), nullptr) / 1024.0;
        }
    }
    return -1;
}

// The resident memory of a process by mapping, largest first: file
// mappings by name, anonymous ones by size class, as /proc/PID/smaps has
// them.
void PrintMappings(const std::string& label, pid_t pid)
{
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, double> kib;
    std::string current;
    for (std::string line; std::getline(smaps, line);) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos && line.find(' ') > colon) {
            if (line.rfind("Rss:", 0) == 0) {
                kib[current] += std::strtod(line.substr(4).c_str(), nullptr);
            }
            continue;
        }
        // A mapping's header: range, permissions, offset, device, inode, name.
        std::istringstream words(line);
        std::string range, perms, offset, device, inode, name;
        words >> range >> perms >> offset >> device >> inode;
        std::getline(words, name);
        name.erase(0, name.find_first_not_of(' '));
        if (name.empty()) {
            const size_t dash = range.find('-');
            const double size = static_cast<double>(std::stoull(range.substr(dash + 1), nullptr, 16) -
                                                    std::stoull(range.substr(0, dash), nullptr, 16)) /
                                1048576.0;
            name = size >= 8 ? "[anonymous, 8 MiB or more each]" : "[anonymous, under 8 MiB each]";
        }
        current = name;
    }
    std::vector<std::pair<double, std::string>> sorted;
    double total = 0;
    for (const auto& [name, value] : kib) {
        sorted.emplace_back(value, name);
        total += value;
    }
    std::sort(sorted.rbegin(), sorted.rend());
    std::printf("resident memory of %s by mapping: %.1f MiB\n", label.c_str(), total / 1024);
    for (size_t i = 0; i < sorted.size() && i < 12; ++i) {
        std::printf("  %8.1f MiB  %s\n", sorted[i].first / 1024, sorted[i].second.c_str());
    }
}

double LoadAverage()
{
    std::ifstream load("/proc/loadavg");
    double one = -1;
    load >> one;
    return one;
}

// A VNC server that scrapes the shared display, with its viewer.
struct Scraper {
    std::string name;
    std::unique_ptr<BenchChild> server;
    std::unique_ptr<VncViewer> viewer;
    int port = -1;
};

// Everything that shares the Xvfb, made at first use.
class Rig {
public:
    ~Rig()
    {
        mScrapers.clear();
        mSession.reset();
        mXterm.reset();
        if (mDisplay) {
            XCloseDisplay(mDisplay);
        }
        if (mXvfb) {
            mXvfb->Terminate();
        }
        mXvfb.reset();
        mAnchor.reset();
        if (!mDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(mDir, ignored);
        }
    }

    const std::string& Failure() const { return mFailure; }

    bool Start()
    {
        char pattern[] = "/tmp/hx_screen_bench_XXXXXX";
        mDir = ::mkdtemp(pattern) ? pattern : "";
        if (mDir.empty()) {
            return Fail("no folder");
        }
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return Fail("no pipe");
        }
        mXvfb = std::make_unique<BenchChild>(
            "/usr/bin/Xvfb",
            std::vector<std::string>{"-displayfd", "3", "-screen", "0",
                                     std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-nolisten",
                                     "tcp"},
            mDir + "/xvfb.log", std::vector<std::string>{}, ready[1]);
        ::close(ready[1]);
        const auto display = hx::test::ReadDisplayNumber(ready[0], std::chrono::seconds(10));
        ::close(ready[0]);
        if (!display) {
            return Fail("Xvfb did not start");
        }
        mName = *display;
        mDisplay = XOpenDisplay(mName.c_str());
        if (!mDisplay) {
            return Fail("Xvfb cannot be opened");
        }
        mGc = DefaultGC(mDisplay, DefaultScreen(mDisplay));
        // The scrapers draw the pointer into their pictures: it stays in a
        // corner, away from every watched pixel.
        XWarpPointer(mDisplay, None, DefaultRootWindow(mDisplay), 0, 0, 0, 0, kWidth - 1, kHeight - 1);
        Fill(0, 0, kWidth, kHeight, 0x306090);
        XSync(mDisplay, False);
        return StartScrapers() && StartOurs() && StartAnchor();
    }

    Display* X() const { return mDisplay; }
    BenchSession& Ours() { return *mSession; }
    std::vector<Scraper>& Scrapers() { return mScrapers; }
    VncAnchor& Anchor() { return *mAnchor; }

    void Fill(int x, int y, int w, int h, uint32_t rgb)
    {
        XSetForeground(mDisplay, mGc, rgb);
        XFillRectangle(mDisplay, DefaultRootWindow(mDisplay), mGc, x, y, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
        XFlush(mDisplay);
    }

    // The xterm whose shell runs what Type writes, started on first use.
    bool StartXterm()
    {
        if (mXterm) {
            return true;
        }
        const std::string fifo = mDir + "/commands";
        if (::mkfifo(fifo.c_str(), 0600) != 0) {
            return Fail("no fifo for the xterm");
        }
        setenv("DISPLAY", mName.c_str(), 1);
        mXterm = std::make_unique<BenchChild>(
            "/usr/bin/xterm",
            std::vector<std::string>{"-geometry", "80x24+0+0", "-fa", "", "-fn", "fixed", "-e", "/bin/sh", "-c",
                                     "exec /bin/sh < " + fifo},
            mDir + "/xterm.log");
        unsetenv("DISPLAY");
        mCommands.open(fifo);
        return mCommands.good() || Fail("the xterm's shell cannot be fed");
    }
    void Type(const std::string& line)
    {
        mCommands << line << "\n";
        mCommands.flush();
    }

    pid_t XvfbPid() const { return mXvfb ? mXvfb->Pid() : -1; }

private:
    bool StartScrapers()
    {
        struct Command {
            const char* name;
            std::string program;
            std::vector<std::string> arguments;
        };
        const auto [x11, x0] = FreePorts();
        const std::vector<Command> commands = {
            {"x11vnc", "/usr/bin/x11vnc",
             {"-display", mName, "-rfbport", std::to_string(x11), "-localhost", "-shared", "-forever", "-nopw",
              "-quiet"}},
            // x0vncserver's own program, without the script that starts it.
            {"x0vncserver", "/usr/bin/X0tigervnc",
             {"-display", mName, "-rfbport", std::to_string(x0), "-localhost=1", "-SecurityTypes", "None"}},
        };
        for (const Command& command : commands) {
            Scraper scraper;
            scraper.name = command.name;
            scraper.port = command.name == std::string("x11vnc") ? x11 : x0;
            scraper.server = std::make_unique<BenchChild>(command.program, command.arguments,
                                                         mDir + "/" + command.name + ".log");
            scraper.viewer = std::make_unique<VncViewer>();
            // The server listens a moment after it starts.
            bool connected = false;
            for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
                connected = scraper.viewer->Connect(scraper.port, std::chrono::seconds(5));
                if (!connected) {
                    scraper.viewer = std::make_unique<VncViewer>();
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            if (!connected) {
                return Fail(std::string(command.name) + " or its viewer did not start (scripts/setup.sh)");
            }
            mScrapers.push_back(std::move(scraper));
        }
        return true;
    }
    bool StartOurs()
    {
        mSession = std::make_unique<BenchSession>(HX_BENCH_CONFERENCE_SERVER, HX_BENCH_TEST_CLIENT, mName);
        double create = 0;
        double join = 0;
        double show = 0;
        if (!mSession->Start() || !mSession->Connect(create, join) || !mSession->Show(show) ||
            !mSession->AllowControl()) {
            return Fail("our session: " + mSession->Failure());
        }
        return true;
    }
    bool StartAnchor()
    {
        mAnchor = std::make_unique<VncAnchor>(mDir);
        return mAnchor->Start(kWidth, kHeight) || Fail("Xvnc did not start");
    }
    bool Fail(const std::string& why)
    {
        if (mFailure.empty()) {
            mFailure = why;
        }
        return false;
    }

    std::string mDir;
    std::string mName;
    std::string mFailure;
    std::unique_ptr<BenchChild> mXvfb;
    Display* mDisplay = nullptr;
    GC mGc{};
    std::unique_ptr<BenchSession> mSession;
    std::vector<Scraper> mScrapers;
    std::unique_ptr<VncAnchor> mAnchor;
    std::unique_ptr<BenchChild> mXterm;
    std::ofstream mCommands;
};

Rig* SharedRig(std::string& failure)
{
    static std::unique_ptr<Rig> rig;
    static std::string why;
    if (!rig && why.empty()) {
        rig = std::make_unique<Rig>();
        if (!rig->Start()) {
            why = rig->Failure();
            rig.reset();
        }
    }
    failure = why;
    return rig.get();
}

// Samples by figure and subject, in milliseconds or counts.
std::map<std::string, std::map<std::string, std::vector<double>>> gSamples;

void Sample(const std::string& figure, const std::string& subject, double value)
{
    if (value >= 0) {
        gSamples[figure][subject].push_back(value);
    }
}

uint32_t NextColour()
{
    static std::mt19937 random(131);
    static uint32_t last = 0;
    uint32_t colour = last;
    while (colour == last) {
        const uint32_t red = random() % 160 + 48;
        const uint32_t green = random() % 160 + 48;
        const uint32_t blue = random() % 160 + 48;
        colour = red << 16 | green << 8 | blue;
    }
    last = colour;
    return colour;
}

// Spacing that meets no tick in phase.
void RandomPause()
{
    static std::mt19937 random(6);
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 501));
}

// One change drawn on the shared Xvfb, timed until each viewer holds it;
// the time until B's viewer holds it, or -1.
double ChangeOnShared(Rig& rig, const std::string& figure, int x, int y, int w, int h)
{
    const uint32_t rgb = NextColour();
    const int cx = x + w / 2;
    const int cy = y + h / 2;
    size_t from = 0;
    if (!rig.Ours().WatchViewer(cx, cy, rgb, from)) {
        return -1;
    }
    for (Scraper& scraper : rig.Scrapers()) {
        scraper.viewer->Watch(cx, cy, rgb);
    }
    const uint64_t start = NowMicros();
    rig.Fill(x, y, w, h, rgb);
    for (Scraper& scraper : rig.Scrapers()) {
        const uint64_t seen = scraper.viewer->Await(kViewerBound);
        Sample(figure, scraper.name, seen == 0 ? -1 : static_cast<double>(seen - start) / 1000.0);
    }
    const uint64_t held = rig.Ours().AwaitViewer(from);
    const double ours = held == 0 ? -1 : static_cast<double>(held - start) / 1000.0;
    Sample(figure, "ours", ours);
    return ours;
}

void ReportOurs(benchmark::State& state, double ms)
{
    state.SetIterationTime(std::max(ms, 0.0) / 1000.0);
}

void SharedChange(benchmark::State& state, const std::string& figure, bool whole)
{
    std::string failure;
    Rig* rig = SharedRig(failure);
    if (!rig) {
        state.SkipWithError(failure.c_str());
        return;
    }
    static std::mt19937 random(64);
    for (auto _ : state) {
        RandomPause();
        const int x = whole ? 0 : static_cast<int>(random() % ((kWidth - 64) / 16)) * 16;
        const int y = whole ? 0 : static_cast<int>(random() % ((kHeight - 64) / 16)) * 16;
        const double ms = ChangeOnShared(*rig, figure, x, y, whole ? kWidth : 64, whole ? kHeight : 64);
        if (ms < 0) {
            state.SkipWithError(rig->Ours().Failure().c_str());
            break;
        }
        ReportOurs(state, ms);
    }
}
void Change64(benchmark::State& state) { SharedChange(state, "64 x 64 change, shared Xvfb", false); }
void FullScreen(benchmark::State& state) { SharedChange(state, "full-screen change, shared Xvfb", true); }

// Xvnc's own display against ours on the virtual display: a session of
// its own, as SessionLatencyBench runs it, at random spacing.
void VirtualChange(benchmark::State& state, const std::string& figure, bool whole)
{
    std::string failure;
    Rig* rig = SharedRig(failure);
    if (!rig) {
        state.SkipWithError(failure.c_str());
        return;
    }
    static std::unique_ptr<BenchSession> session;
    if (!session) {
        session = std::make_unique<BenchSession>(HX_BENCH_CONFERENCE_SERVER, HX_BENCH_TEST_CLIENT);
        double create = 0;
        double join = 0;
        double show = 0;
        if (!session->Start() || !session->Connect(create, join) || !session->Show(show) || !session->AllowControl()) {
            state.SkipWithError(session->Failure().c_str());
            session.reset();
            return;
        }
    }
    static std::mt19937 random(65);
    for (auto _ : state) {
        RandomPause();
        const int x = whole ? 0 : static_cast<int>(random() % ((kWidth - 64) / 16)) * 16;
        const int y = whole ? 0 : static_cast<int>(random() % ((kHeight - 64) / 16)) * 16;
        const int w = whole ? kWidth : 64;
        const int h = whole ? kHeight : 64;
        const double ours = session->Change(x, y, w, h, NextColour());
        Sample(figure, "ours", ours);
        Sample(figure, "Xvnc", rig->Anchor().ChangeMs(x, y, w, h, NextColour()));
        if (ours < 0) {
            state.SkipWithError(session->Failure().c_str());
            break;
        }
        ReportOurs(state, ours);
    }
}
void VirtualChange64(benchmark::State& state) { VirtualChange(state, "64 x 64 change, virtual display", false); }
void VirtualFullScreen(benchmark::State& state) { VirtualChange(state, "full-screen change, virtual display", true); }

// The Xvfb's pixel at (x, y), through the bench's own connection.
uint32_t XPixel(Display* display, int x, int y)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        return 0;
    }
    const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

bool Near(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 8) {
            return false;
        }
    }
    return true;
}

// The xterm's shell prints `seq 1 100000`, then a block of a colour of
// xterm's 256 at the start of the last row: the burst's last picture. Its
// time on the Xvfb comes from the damage it causes there, looked at as it
// comes; each viewer's from when it holds the block.
void Burst(benchmark::State& state)
{
    std::string failure;
    Rig* rig = SharedRig(failure);
    if (!rig || !rig->StartXterm()) {
        state.SkipWithError(rig ? rig->Failure().c_str() : failure.c_str());
        return;
    }
    Display* x = rig->X();
    int damageEvent = 0;
    int damageError = 0;
    if (!XDamageQueryExtension(x, &damageEvent, &damageError)) {
        state.SkipWithError("no XDamage on the Xvfb");
        return;
    }
    const Damage damage = XDamageCreate(x, DefaultRootWindow(x), XDamageReportNonEmpty);
    // Where the block lands: found once, from a first block on a full
    // screen.
    static int bx = -1;
    static int by = -1;
    static uint32_t palette[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff, 0x00ffff};
    static const int indices[] = {196, 46, 21, 226, 201, 51};
    static int turn = 0;
    const auto block = [&](int index) {
        return "printf '\\033[48;5;" + std::to_string(index) + "m            \\033[0m'";
    };
    if (bx < 0) {
        rig->Type("clear; seq 1 100; " + block(indices[0]));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        for (int py = kHeight - 1; image && py >= 0 && bx < 0; --py) {
            for (int px = 0; px < kWidth; ++px) {
                if ((XGetPixel(image, px, py) & 0xFFFFFF) == palette[0]) {
                    bx = px + 30;
                    by = py - 4;
                    break;
                }
            }
        }
        if (image) {
            XDestroyImage(image);
        }
        if (bx < 0) {
            state.SkipWithError("the xterm's block was not found");
            return;
        }
        ++turn;
    }
    for (auto _ : state) {
        RandomPause();
        const int index = turn++ % 6;
        const uint32_t rgb = palette[index];
        size_t from = 0;
        if (!rig->Ours().WatchViewer(bx, by, rgb, from)) {
            state.SkipWithError(rig->Ours().Failure().c_str());
            break;
        }
        for (Scraper& scraper : rig->Scrapers()) {
            scraper.viewer->Watch(bx, by, rgb);
        }
        XDamageSubtract(x, damage, None, None);
        XSync(x, False);
        rig->Type("seq 1 100000; " + block(indices[index]));
        // The Xvfb holds the block.
        uint64_t shown = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (shown == 0 && std::chrono::steady_clock::now() < deadline) {
            while (XPending(x) > 0) {
                XEvent event;
                XNextEvent(x, &event);
            }
            XDamageSubtract(x, damage, None, None);
            if (Near(XPixel(x, bx, by), rgb)) {
                shown = NowMicros();
                break;
            }
            // Looked at again on the next damage, and every 2 ms besides.
            pollfd wait{ConnectionNumber(x), POLLIN, 0};
            ::poll(&wait, 1, 2);
        }
        if (shown == 0) {
            state.SkipWithError("the xterm did not end its burst");
            break;
        }
        for (Scraper& scraper : rig->Scrapers()) {
            const uint64_t seen = scraper.viewer->Await(std::chrono::seconds(30));
            Sample("last picture after seq 1 100000", scraper.name,
                   seen == 0 ? -1 : static_cast<double>(std::max(seen, shown) - shown) / 1000.0);
        }
        const uint64_t held = rig->Ours().AwaitViewer(from, std::chrono::seconds(30));
        const double ours = held == 0 ? -1 : static_cast<double>(std::max(held, shown) - shown) / 1000.0;
        Sample("last picture after seq 1 100000", "ours", ours);
        if (ours < 0) {
            state.SkipWithError(rig->Ours().Failure().c_str());
            break;
        }
        ReportOurs(state, ours);
    }
    XDamageDestroy(x, damage);
}

// Wake-ups a second of each process over one second, nothing changing;
// and each one's resident memory.
void Idle(benchmark::State& state)
{
    std::string failure;
    Rig* rig = SharedRig(failure);
    if (!rig) {
        state.SkipWithError(failure.c_str());
        return;
    }
    std::vector<std::pair<std::string, pid_t>> pids = {{"ours A", rig->Ours().PidA()},
                                                      {"ours B", rig->Ours().PidB()},
                                                      {"Xvnc", rig->Anchor().ServerPid()},
                                                      {"Xvfb", rig->XvfbPid()}};
    for (Scraper& scraper : rig->Scrapers()) {
        pids.emplace_back(scraper.name, scraper.server->Pid());
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (auto _ : state) {
        std::vector<uint64_t> before;
        for (const auto& [name, pid] : pids) {
            before.push_back(session_bench::ContextSwitches(pid));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (size_t i = 0; i < pids.size(); ++i) {
            Sample("idle wake-ups a second, sharing an X display", pids[i].first,
                   static_cast<double>(session_bench::ContextSwitches(pids[i].second) - before[i]));
            Sample("resident memory, MiB", pids[i].first, RssMiB(pids[i].second));
        }
        state.SetIterationTime(1);
    }
    PrintMappings("ours A", rig->Ours().PidA());
    PrintMappings("ours B", rig->Ours().PidB());
}

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintTable()
{
    std::printf("\nload average %.1f; medians (min-max), ratio to x0vncserver (Xvnc on the virtual display)\n",
                LoadAverage());
    for (const auto& [figure, subjects] : gSamples) {
        std::printf("%s\n", figure.c_str());
        const auto x0 = subjects.find("x0vncserver");
        const auto xvnc = subjects.find("Xvnc");
        const double reference = x0 != subjects.end() ? Median(x0->second)
                                 : xvnc != subjects.end() ? Median(xvnc->second)
                                                          : -1;
        for (const auto& [subject, values] : subjects) {
            const double median = Median(values);
            char ratio[32] = "";
            if (reference > 0 && median >= 0 && figure.find("memory") == std::string::npos &&
                figure.find("idle") == std::string::npos) {
                std::snprintf(ratio, sizeof(ratio), "%.2fx", median / reference);
            }
            std::printf("  %-14s %9.2f  (%.2f-%.2f, n=%zu)  %s\n", subject.c_str(), median,
                        *std::min_element(values.begin(), values.end()),
                        *std::max_element(values.begin(), values.end()), values.size(), ratio);
        }
    }
}

void Register(const char* name, void (*function)(benchmark::State&), int runs)
{
    benchmark::RegisterBenchmark(name, function)
        ->Iterations(runs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    session_bench::QuietVncLog();
    Register("SharedXvfb/Change64", Change64, kRuns);
    Register("SharedXvfb/FullScreen", FullScreen, kRuns);
    Register("SharedXvfb/LastPictureOfBurst", Burst, std::max(kRuns / 3, 1));
    Register("SharedXvfb/Idle", Idle, 5);
    Register("VirtualDisplay/Change64", VirtualChange64, kRuns);
    Register("VirtualDisplay/FullScreen", VirtualFullScreen, kRuns);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintTable();
    benchmark::Shutdown();
    return 0;
}
