// A whole session on loopback against a VNC session, side by side in one
// run. Ours: the release conference server and two test clients (A shows a
// 1280 x 800 virtual display, B views and controls it). The anchor: Xvnc on
// a display of its own with a libvncclient viewer (VncAnchor.h), and plain
// TCP on loopback where a VNC session has no counterpart. Every figure is
// the median of its repetitions; the table at the end gives each with its
// anchor, the ratio and the target.
//
//   SessionLatencyBench [--benchmark_filter=...]
//   SESSION_BENCH_RUNS=N      repetitions of each figure (20)
//   SESSION_BENCH_FILE_MIB=N  the size of the file (50)

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSession.h"
#include "VncAnchor.h"

namespace {

using session_bench::BenchSession;
using session_bench::kHeight;
using session_bench::kWidth;
using session_bench::VncAnchor;

int EnvNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

const int kRuns = EnvNumber("SESSION_BENCH_RUNS", 20);
const size_t kFileBytes = static_cast<size_t>(EnvNumber("SESSION_BENCH_FILE_MIB", 50)) << 20;
constexpr int kIdleSampleMs = 1000;

// The session the steady figures share, made at first use: connected,
// shown, controlled, the XML transfers open.
BenchSession* SharedSession(std::string& failure)
{
    static std::unique_ptr<BenchSession> session;
    static std::string why;
    if (!session && why.empty()) {
        session = std::make_unique<BenchSession>(HX_BENCH_CONFERENCE_SERVER, HX_BENCH_TEST_CLIENT);
        double create = 0;
        double join = 0;
        double show = 0;
        if (!session->Start() || !session->Connect(create, join) || !session->Show(show) || !session->AllowControl() ||
            !session->OpenXml() || !session->MakeFile(kFileBytes)) {
            why = session->Failure();
            session.reset();
        }
    }
    failure = why;
    return session.get();
}

VncAnchor* SharedAnchor(std::string& failure)
{
    static std::unique_ptr<VncAnchor> anchor;
    static std::string why;
    static std::string dir;
    if (!anchor && why.empty()) {
        char pattern[] = "/tmp/hx_session_anchor_XXXXXX";
        dir = ::mkdtemp(pattern) ? pattern : "/tmp";
        anchor = std::make_unique<VncAnchor>(dir);
        if (!anchor->Start(kWidth, kHeight)) {
            why = "Xvnc or its viewer did not start (tigervnc-standalone-server, scripts/setup.sh)";
            anchor.reset();
        }
    }
    failure = why;
    return anchor.get();
}

// Colours that differ from the last and hold no channel at its ends.
uint32_t NextColour()
{
    static std::mt19937 random(118);
    static uint32_t last = 0;
    uint32_t colour = last;
    while (colour == last) {
        colour = (random() % 160 + 48) << 16 | (random() % 160 + 48) << 8 | (random() % 160 + 48);
    }
    last = colour;
    return colour;
}

// A 64 x 64 place on the 16-pixel grid, somewhere else each time.
std::pair<int, int> NextPlace()
{
    static std::mt19937 random(64);
    return {static_cast<int>(random() % ((kWidth - 64) / 16)) * 16, static_cast<int>(random() % ((kHeight - 64) / 16)) * 16};
}

// One figure a repetition: value is reported as the counter "figure" and,
// when it is a time in milliseconds, as the manual time too.
bool Report(benchmark::State& state, double value, const std::string& failure, bool isTime = true)
{
    if (value < 0) {
        state.SkipWithError(failure.c_str());
        return false;
    }
    if (isTime) {
        state.SetIterationTime(value / 1000.0);
    } else {
        state.SetIterationTime(1e-3);
    }
    state.counters["figure"] = value;
    return true;
}

template <class Source, class Measure>
void Figure(benchmark::State& state, Source source, Measure measure, bool isTime = true)
{
    std::string failure;
    auto* subject = source(failure);
    if (!subject) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (auto _ : state) {
        // Changes and events apart, as a user makes them.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        if (!Report(state, measure(*subject, failure), failure, isTime)) {
            break;
        }
    }
}

// ---- ours

void OursChange64(benchmark::State& state)
{
    Figure(state, SharedSession, [](BenchSession& s, std::string& failure) {
        const auto [x, y] = NextPlace();
        const double ms = s.Change(x, y, 64, 64, NextColour());
        failure = s.Failure();
        return ms;
    });
}
void OursFullScreen(benchmark::State& state)
{
    Figure(state, SharedSession, [](BenchSession& s, std::string& failure) {
        const double ms = s.Change(0, 0, kWidth, kHeight, NextColour());
        failure = s.Failure();
        return ms;
    });
}
void OursInput(benchmark::State& state)
{
    Figure(state, SharedSession, [](BenchSession& s, std::string& failure) {
        static int turn = 0;
        const int at = 100 + 10 * (++turn % 2);
        const double ms = s.Input(at, at);
        failure = s.Failure();
        return ms;
    });
}
void OursRoundTrip(benchmark::State& state)
{
    Figure(state, SharedSession, [](BenchSession& s, std::string& failure) {
        const double ms = s.XmlRoundTrip();
        failure = s.Failure();
        return ms;
    });
}
void OursFile(benchmark::State& state)
{
    Figure(
        state, SharedSession,
        [](BenchSession& s, std::string& failure) {
            const double seconds = s.Transfer();
            failure = s.Failure();
            return seconds <= 0 ? -1.0 : static_cast<double>(s.FileSize()) / 1e6 / seconds;
        },
        false);
}
void OursIdle(benchmark::State& state)
{
    Figure(
        state, SharedSession,
        [](BenchSession& s, std::string&) {
            // The busier of the two clients.
            const uint64_t a = session_bench::ContextSwitches(s.PidA());
            const uint64_t b = session_bench::ContextSwitches(s.PidB());
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSampleMs));
            const uint64_t da = session_bench::ContextSwitches(s.PidA()) - a;
            const uint64_t db = session_bench::ContextSwitches(s.PidB()) - b;
            return static_cast<double>(std::max(da, db)) * 1000.0 / kIdleSampleMs;
        },
        false);
}
// A fresh session each time: create until connected, and show until B's
// first picture.
void OursConnect(benchmark::State& state, bool show)
{
    for (auto _ : state) {
        BenchSession session(HX_BENCH_CONFERENCE_SERVER, HX_BENCH_TEST_CLIENT);
        double create = 0;
        double join = 0;
        double picture = 0;
        const bool ok = session.Start() && session.Connect(create, join) && (!show || session.Show(picture));
        if (!Report(state, ok ? (show ? picture : create) : -1, session.Failure())) {
            break;
        }
    }
}
void OursCreate(benchmark::State& state) { OursConnect(state, false); }
void OursShow(benchmark::State& state) { OursConnect(state, true); }

// ---- the anchor

void AnchorChange64(benchmark::State& state)
{
    Figure(state, SharedAnchor, [](VncAnchor& a, std::string& failure) {
        const auto [x, y] = NextPlace();
        failure = "the viewer did not see the change";
        return a.ChangeMs(x, y, 64, 64, NextColour());
    });
}
void AnchorFullScreen(benchmark::State& state)
{
    Figure(state, SharedAnchor, [](VncAnchor& a, std::string& failure) {
        failure = "the viewer did not see the change";
        return a.ChangeMs(0, 0, kWidth, kHeight, NextColour());
    });
}
void AnchorInput(benchmark::State& state)
{
    Figure(state, SharedAnchor, [](VncAnchor& a, std::string& failure) {
        static int turn = 0;
        const int at = 100 + 10 * (++turn % 2);
        failure = "Xvnc's clients were not told of the pointer";
        return a.PointerMs(at, at);
    });
}
void AnchorConnect(benchmark::State& state)
{
    Figure(state, SharedAnchor, [](VncAnchor& a, std::string& failure) {
        failure = "a new viewer got no picture";
        return a.ConnectMs();
    });
}
void AnchorIdle(benchmark::State& state)
{
    Figure(
        state, SharedAnchor,
        [](VncAnchor& a, std::string&) {
            const uint64_t before = session_bench::ContextSwitches(a.ServerPid());
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSampleMs));
            return static_cast<double>(session_bench::ContextSwitches(a.ServerPid()) - before) * 1000.0 /
                   kIdleSampleMs;
        },
        false);
}

// Plain TCP on loopback: a connected pair of sockets.
struct TcpPair {
    int a = -1;
    int b = -1;
    TcpPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        a = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(a, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            b = ::accept(listener, nullptr, nullptr);
        }
        ::close(listener);
        const int one = 1;
        ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    ~TcpPair()
    {
        for (int s : {a, b}) {
            if (s >= 0) {
                ::close(s);
            }
        }
    }
};

bool ReadAll(int s, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(s, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int s, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(s, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void AnchorRoundTrip(benchmark::State& state)
{
    TcpPair pair;
    if (pair.b < 0) {
        state.SkipWithError("no loopback pair");
        return;
    }
    // The far end answers each 64 bytes with the same 64 bytes.
    std::thread echo([&pair] {
        char data[64];
        while (ReadAll(pair.b, data, sizeof(data)) && WriteAll(pair.b, data, sizeof(data))) {
        }
    });
    char data[64] = {};
    for (auto _ : state) {
        const uint64_t start = session_bench::NowMicros();
        const bool ok = WriteAll(pair.a, data, sizeof(data)) && ReadAll(pair.a, data, sizeof(data));
        if (!Report(state, ok ? static_cast<double>(session_bench::NowMicros() - start) / 1000.0 : -1, "echo failed")) {
            break;
        }
    }
    ::shutdown(pair.a, SHUT_RDWR);
    echo.join();
}

void AnchorFile(benchmark::State& state)
{
    std::vector<char> bytes(kFileBytes, 'x');
    for (auto _ : state) {
        TcpPair pair;
        if (pair.b < 0) {
            state.SkipWithError("no loopback pair");
            break;
        }
        const uint64_t start = session_bench::NowMicros();
        std::thread sender([&] { WriteAll(pair.a, bytes.data(), bytes.size()); });
        std::vector<char> received(bytes.size());
        const bool ok = ReadAll(pair.b, received.data(), received.size());
        sender.join();
        const double seconds = static_cast<double>(session_bench::NowMicros() - start) / 1e6;
        if (!Report(state, ok ? static_cast<double>(bytes.size()) / 1e6 / seconds : -1, "the copy failed", false)) {
            break;
        }
    }
}

// ---- the table

// The medians of the counter "figure", by benchmark name.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const auto figure = run.counters.find("figure");
                if (figure != run.counters.end()) {
                    mFigures[run.run_name.function_name] = figure->second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Figure(const std::string& name) const
    {
        const auto found = mFigures.find(name);
        return found == mFigures.end() ? -1 : found->second;
    }

private:
    std::map<std::string, double> mFigures;
};

struct Row {
    const char* text;
    const char* ours;
    const char* anchor;
    const char* unit;
    const char* target;
    // The ratio is how many times slower ours is: anchor / ours for a rate.
    bool rate = false;
};

void PrintTable(const FigureReporter& reporter)
{
    constexpr Row kRows[] = {
        {"64 x 64 change until B's viewer has it", "Ours/Change64", "Anchor/Change64", "ms", "<= 2x anchor"},
        {"full 1280 x 800 solid change", "Ours/FullScreen", "Anchor/FullScreen", "ms", "<= 3x anchor"},
        {"B's viewer input until A's input sink", "Ours/Input", "Anchor/Input", "ms", "<= 10 ms"},
        {"64-byte round trip (XML string A-B-A)", "Ours/RoundTrip", "Anchor/RoundTrip", "ms", "-"},
        {"file A to B through the server", "Ours/File", "Anchor/File", "MB/s", ">= 30 MB/s", true},
        {"create until connected", "Ours/Create", "Anchor/Connect", "ms", "<= 150 ms"},
        {"show until B's first picture", "Ours/Show", "Anchor/Connect", "ms", "<= 150 ms"},
        {"idle in a session, wake-ups a second", "Ours/Idle", "Anchor/Idle", "1/s", "<= 70"},
    };
    std::printf("\n%-42s %10s %10s %-5s %8s  %s\n", "figure (medians)", "ours", "anchor", "unit", "ratio", "target");
    for (const Row& row : kRows) {
        const double ours = reporter.Figure(row.ours);
        const double anchor = reporter.Figure(row.anchor);
        char ratio[16] = "-";
        if (ours > 0 && anchor > 0) {
            std::snprintf(ratio, sizeof(ratio), "%.2fx", row.rate ? anchor / ours : ours / anchor);
        }
        std::printf("%-42s %10.3f %10.3f %-5s %8s  %s\n", row.text, ours, anchor, row.unit, ratio, row.target);
    }
}

void Register(const char* name, void (*function)(benchmark::State&), int runs)
{
    benchmark::RegisterBenchmark(name, function)
        ->Iterations(1)
        ->Repetitions(runs)
        ->ReportAggregatesOnly(true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    session_bench::QuietVncLog();
    Register("Ours/Change64", OursChange64, kRuns);
    Register("Anchor/Change64", AnchorChange64, kRuns);
    Register("Ours/FullScreen", OursFullScreen, kRuns);
    Register("Anchor/FullScreen", AnchorFullScreen, kRuns);
    Register("Ours/Input", OursInput, kRuns);
    Register("Anchor/Input", AnchorInput, kRuns);
    Register("Ours/RoundTrip", OursRoundTrip, kRuns);
    Register("Anchor/RoundTrip", AnchorRoundTrip, kRuns);
    Register("Ours/File", OursFile, kRuns);
    Register("Anchor/File", AnchorFile, kRuns);
    Register("Ours/Idle", OursIdle, kRuns);
    Register("Anchor/Idle", AnchorIdle, kRuns);
    Register("Ours/Create", OursCreate, kRuns);
    Register("Ours/Show", OursShow, kRuns);
    Register("Anchor/Connect", AnchorConnect, kRuns);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter);
    benchmark::Shutdown();
    return 0;
}
