#pragma once

// One session of the session benchmark on loopback: the release conference
// server and two test clients, A (a 1280 x 800 virtual display, which it
// shows and lets B control) and B (which views it). Each figure is timed
// from the moment the benchmark hands its command over until the line of
// the client that shows the result, or the time that line carries.
// Threads: the benchmark's thread only.

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchChild.h"

namespace session_bench {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr auto kBound = std::chrono::seconds(20);
constexpr auto kSettle = std::chrono::milliseconds(500);

// The context switches of every thread of a process so far: each one is a
// wake-up of a thread that waited.
inline uint64_t ContextSwitches(pid_t pid)
{
    uint64_t sum = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) {
        return 0;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                sum += std::strtoull(line.substr(line.find(':') + 1).c_str(), nullptr, 10);
            }
        }
    }
    ::closedir(dir);
    return sum;
}

inline std::string Sha256(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "";
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::string text;
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
        text += hex;
    }
    return text;
}

inline std::string Word(const std::string& line, size_t index)
{
    std::istringstream words(line);
    std::string word;
    for (size_t i = 0; i <= index && words >> word; ++i) {
    }
    return word;
}

class BenchSession {
public:
    // shared: the X display A shares instead of a virtual display of its own.
    BenchSession(std::string server, std::string client, std::string shared = "")
        : mServerProgram(std::move(server)), mClientProgram(std::move(client)), mShared(std::move(shared))
    {
        char pattern[] = "/tmp/hx_session_bench_XXXXXX";
        mDir = ::mkdtemp(pattern) ? pattern : "";
    }
    ~BenchSession()
    {
        for (BenchChild* client : {mA.get(), mB.get()}) {
            if (client) {
                client->Send("quit");
                AwaitLine(All(), *client, 0, "ended", std::chrono::seconds(10));
            }
        }
        mA.reset();
        mB.reset();
        mServer.reset();
        if (!mDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(mDir, ignored);
        }
    }
    BenchSession(const BenchSession&) = delete;
    BenchSession& operator=(const BenchSession&) = delete;

    const std::string& Failure() const { return mFailure; }
    const std::string& Dir() const { return mDir; }
    pid_t PidA() const { return mA ? mA->Pid() : -1; }
    pid_t PidB() const { return mB ? mB->Pid() : -1; }

    // The server and both clients up; neither client connected yet.
    bool Start()
    {
        if (mDir.empty()) {
            return Fail("no folder for the run");
        }
        mServer = std::make_unique<BenchChild>(mServerProgram, std::vector<std::string>{"--definitions", mDir + "/defs.xml"},
                                               mDir + "/server.err");
        BenchChild::Line listening;
        if (!AwaitLine(All(), *mServer, 0, "conference-server listening", kBound, &listening)) {
            return Fail("the conference server did not listen");
        }
        mSessionId = Word(listening.text, 4);
        mA = Client("A", "UserA",
                    mShared.empty() ? std::vector<std::string>{"--display",
                                                               std::to_string(kWidth) + "x" + std::to_string(kHeight)}
                                    : std::vector<std::string>{"--share-display", mShared});
        mB = Client("B", "UserB", {});
        if (!Await(*mA, 0, "ready") || !Await(*mB, 0, "ready")) {
            return Fail("a client did not start");
        }
        // A user takes longer than this to ask for a session: what a client
        // sets up beside its start is done by then.
        std::this_thread::sleep_for(kSettle);
        return true;
    }

    // A creates the session, then B joins it; each until the client is
    // connected (session state 212).
    bool Connect(double& createMs, double& joinMs)
    {
        uint64_t start = NowMicros();
        size_t from = mA->Count();
        mA->Send("create");
        BenchChild::Line line;
        if (!Await(*mA, from, "status 212", &line)) {
            return Fail("A did not connect");
        }
        createMs = Ms(start, line.us);
        from = mB->Count();
        start = NowMicros();
        mB->Send("join " + mSessionId);
        if (!Await(*mB, from, "status 212", &line)) {
            return Fail("B did not connect");
        }
        joinMs = Ms(start, line.us);
        return true;
    }

    // A shows its screen, filled with one colour, until B's viewer holds it;
    // a shared display is filled by the caller.
    bool Show(double& firstPictureMs)
    {
        if (mShared.empty() && !Paint(0, 0, kWidth, kHeight, 0x306090)) {
            return false;
        }
        const uint64_t start = NowMicros();
        mA->Send("show");
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            const size_t from = mB->Count();
            mB->Send("await-viewer " + std::to_string(kWidth / 2) + " " + std::to_string(kHeight / 2) + " 306090");
            BenchChild::Line answer;
            const auto answered = [](const std::string& text) {
                return text == "viewer-watching" || text.rfind("command-error await-viewer", 0) == 0;
            };
            if (!AwaitMatch(All(), *mB, from, answered, kBound, &answer)) {
                break;
            }
            if (answer.text == "viewer-watching") {
                BenchChild::Line held;
                if (!Await(*mB, from, "viewer-holds ", &held)) {
                    return Fail("B's viewer does not show A's screen");
                }
                firstPictureMs = Ms(start, std::strtoull(Word(held.text, 4).c_str(), nullptr, 10));
                return true;
            }
            // No viewer yet: asked again soon.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Fail("B's viewer did not open");
    }

    // A lets B control its screen, until B controls it.
    bool AllowControl()
    {
        const size_t from = mB->Count();
        mA->Send("allow");
        return Await(*mB, from, "log OnUserStartedRemoteControlling") || Fail("B does not control A");
    }

    // A fills the rectangle; the milliseconds until B's viewer holds its
    // colour at its centre, negative on failure.
    double Change(int x, int y, int w, int h, uint32_t rgb)
    {
        char colour[8];
        std::snprintf(colour, sizeof(colour), "%06x", rgb & 0xFFFFFF);
        size_t from = 0;
        if (!WatchViewer(x + w / 2, y + h / 2, rgb, from)) {
            return -1;
        }
        const uint64_t start = NowMicros();
        mA->Send("paint " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                 std::to_string(h) + " " + colour);
        const uint64_t held = AwaitViewer(from);
        return held == 0 ? -1 : Ms(start, held);
    }
    // B's viewer watches for rgb at (x, y); from is where its answer will be.
    bool WatchViewer(int x, int y, uint32_t rgb, size_t& from)
    {
        char colour[8];
        std::snprintf(colour, sizeof(colour), "%06x", rgb & 0xFFFFFF);
        from = mB->Count();
        mB->Send("await-viewer " + std::to_string(x) + " " + std::to_string(y) + " " + colour);
        return Await(*mB, from, "viewer-watching") || Fail("B's viewer cannot be watched");
    }
    // The monotonic time in microseconds of B's first frame that held the
    // watched colour; 0 on failure.
    uint64_t AwaitViewer(size_t from, std::chrono::milliseconds bound = kBound)
    {
        BenchChild::Line held;
        if (!AwaitLine(All(), *mB, from, "viewer-holds ", bound, &held)) {
            Fail("B's viewer did not show the change");
            return 0;
        }
        return std::strtoull(Word(held.text, 4).c_str(), nullptr, 10);
    }

    // B's viewer moves the pointer to (x, y) of A's picture; the
    // milliseconds until A's input sink has the event, negative on failure.
    double Input(int x, int y)
    {
        const size_t from = mA->Count();
        mA->Send("await-input");
        if (!Await(*mA, from, "input-watching")) {
            Fail("A's input cannot be watched");
            return -1;
        }
        const uint64_t start = NowMicros();
        mB->Send("viewer-mouse " + std::to_string(x) + " " + std::to_string(y) + " 0");
        BenchChild::Line arrived;
        if (!Await(*mA, from, "input-arrived ", &arrived)) {
            Fail("B's input did not reach A");
            return -1;
        }
        return Ms(start, std::strtoull(Word(arrived.text, 4).c_str(), nullptr, 10));
    }

    // Both clients open an XML transfer each way; B sends back what it gets.
    bool OpenXml()
    {
        for (BenchChild* client : {mA.get(), mB.get()}) {
            for (const char* direction : {"send", "receive"}) {
                const size_t from = client->Count();
                client->Send(std::string("xml-open ") + direction);
                BenchChild::Line opened;
                if (!Await(*client, from, "xml-opened ", &opened) || Word(opened.text, 1) != "0") {
                    return Fail("an XML transfer did not open");
                }
            }
        }
        const size_t from = mB->Count();
        mB->Send("xml-echo 1");
        return Await(*mB, from, "xml-echo 1") || Fail("B does not echo");
    }
    // A's string of 64 bytes goes to B and back; the milliseconds until A
    // has B's answer, negative on failure.
    double XmlRoundTrip()
    {
        static const std::string kText = "<n>" + std::string(64 - 7, 'x') + "</n>";
        const size_t from = mA->Count();
        const uint64_t start = NowMicros();
        mA->Send("xml " + kText);
        for (size_t next = from;;) {
            BenchChild::Line arrived;
            size_t index = 0;
            if (!Await(*mA, next, "event 87 ", &arrived, &index)) {
                Fail("B's echo did not come back");
                return -1;
            }
            // A's receiving transfer may hear A's own string too.
            if (Word(arrived.text, 4) == mUserB) {
                return Ms(start, arrived.us);
            }
            next = index + 1;
        }
    }

    // A file of bytes random bytes in A's folder.
    bool MakeFile(size_t bytes)
    {
        mFile = mDir + "/A/outbox/file.bin";
        std::filesystem::create_directories(mDir + "/A/outbox");
        std::filesystem::create_directories(mDir + "/B/downloads");
        std::mt19937_64 random(118);
        std::vector<uint64_t> words(bytes / 8 + 1);
        for (uint64_t& word : words) {
            word = random();
        }
        std::ofstream(mFile, std::ios::binary).write(reinterpret_cast<const char*>(words.data()),
                                                   static_cast<std::streamsize>(bytes));
        mFileSize = bytes;
        mFileSum = Sha256(mFile);
        return !mFileSum.empty() || Fail("the file cannot be written");
    }
    // A offers the file, B downloads it; the seconds from the download's
    // start until its end, negative on failure (a wrong sum, no progress).
    double Transfer()
    {
        size_t from = mB->Count();
        mA->Send("send-file " + mFile);
        BenchChild::Line offer;
        if (!Await(*mB, from, "event 55 ", &offer)) {
            Fail("B saw no offer");
            return -1;
        }
        const std::string block = Word(offer.text, 2);
        const std::string target = mDir + "/B/downloads/file.bin";
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
        from = mB->Count();
        const uint64_t start = NowMicros();
        mB->Send("download " + block + " " + mDir + "/B/downloads");
        BenchChild::Line ended;
        if (!AwaitLine(All(), *mB, from, "event 67 " + block, std::chrono::seconds(600), &ended)) {
            Fail("the download did not end");
            return -1;
        }
        const double seconds = static_cast<double>(ended.us - start) / 1e6;
        size_t between = 0;
        for (size_t i = from; i < mB->Count(); ++i) {
            const std::string& line = mB->Lines()[i].text;
            if (line.rfind("progress ", 0) == 0) {
                const uint64_t done = std::strtoull(Word(line, 1).c_str(), nullptr, 10);
                between += done > 0 && done < mFileSize ? 1 : 0;
            }
        }
        if (Word(ended.text, 3) != "0" || Sha256(target) != mFileSum) {
            Fail("the download ended with " + ended.text + " or its sum differs");
            return -1;
        }
        if (between == 0 && seconds > 0.1) {
            Fail("no progress was reported while the download ran");
            return -1;
        }
        return seconds;
    }
    size_t FileSize() const { return mFileSize; }

private:
    std::vector<BenchChild*> All() const
    {
        std::vector<BenchChild*> all;
        for (BenchChild* child : {mServer.get(), mA.get(), mB.get()}) {
            if (child) {
                all.push_back(child);
            }
        }
        return all;
    }
    bool Await(BenchChild& child, size_t from, const std::string& head, BenchChild::Line* line = nullptr,
               size_t* index = nullptr)
    {
        return AwaitLine(All(), child, from, head, kBound, line, index);
    }
    std::unique_ptr<BenchChild> Client(const std::string& name, const std::string& user,
                                       const std::vector<std::string>& options)
    {
        const std::string home = mDir + "/" + name;
        std::filesystem::create_directories(home);
        std::ofstream(home + "/settings.xml") << "<settings><Username>" << user << "</Username></settings>";
        std::vector<std::string> arguments{"--home", home, "--definitions", mDir + "/defs.xml"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        // The viewer draws off screen: no X server takes part in the timing.
        return std::make_unique<BenchChild>(mClientProgram, arguments, mDir + "/" + name + ".err",
                                            std::vector<std::string>{"DISPLAY"});
    }
    bool Paint(int x, int y, int w, int h, uint32_t rgb)
    {
        char colour[8];
        std::snprintf(colour, sizeof(colour), "%06x", rgb & 0xFFFFFF);
        const size_t from = mA->Count();
        mA->Send("paint " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                 std::to_string(h) + " " + colour);
        return Await(*mA, from, "painted") || Fail("A did not paint");
    }
    bool Fail(const std::string& why)
    {
        if (mFailure.empty()) {
            mFailure = why;
        }
        return false;
    }
    static double Ms(uint64_t start, uint64_t end) { return static_cast<double>(end - start) / 1000.0; }

    std::string mServerProgram;
    std::string mClientProgram;
    std::string mShared;
    std::string mDir;
    std::string mFailure;
    std::string mSessionId;
    // The second participant to enter.
    const std::string mUserB = "01000002.00000002";
    std::unique_ptr<BenchChild> mServer;
    std::unique_ptr<BenchChild> mA;
    std::unique_ptr<BenchChild> mB;
    std::string mFile;
    size_t mFileSize = 0;
    std::string mFileSum;
};

}  // namespace session_bench
