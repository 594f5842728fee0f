#pragma once

// The program client as A, sharing an X desktop of the test's own
// (--share-display) in the loopback conference server's session, which B,
// a test client, joins and views: the whole path from A's X display to B's
// picture, with A's user at its headless front.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "support/OwnXvfb.h"
#include "support/ProgramTestSupport.h"

namespace program_test {

// A's handle in the session: the session's creator.
inline constexpr const char* kHandleA = "01000001.00000001";

// How many times longer the programs take under ThreadSanitizer, where the
// times they must keep are only scaled: the test is there for the races.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HX_SHARED_DESKTOP_UNDER_TSAN 1
#endif
#endif
#ifdef HX_SHARED_DESKTOP_UNDER_TSAN
inline constexpr int kSanitizerSlowdown = 5;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// How many times longer than on a machine of their own the programs may
// take: the times checked are the client's figures on an idle machine; on
// a busy one (a CI run beside others, its cores shared with as many busy
// processes) they grow by the runnable tasks that share each core this
// process may run on, up to ten times. A client that waits for another X
// client misses them all the same: it takes seconds per answer, or never.
inline int Slowdown()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
    const int busy = std::clamp(static_cast<int>(std::ceil(load / cores)), 1, 10);
    return kSanitizerSlowdown * busy;
}

class SharedDesktopTest : public ServerProgramTest {
protected:
    void TearDown() override
    {
        if (mB) {
            mB->Send("quit");
            EXPECT_EQ(mB->Finish(kRunBound), 0) << Tail(mB->Stdout());
        }
        if (mA) {
            mA->Signal(SIGTERM);
            EXPECT_EQ(mA->Finish(kRunBound), 0) << Tail(mA->Stdout()) << mA->Stderr();
            EXPECT_EQ(mA->Stdout().find("runtime error:"), std::string::npos);
        }
        if (mServer) {
            mServer->Signal(SIGTERM);
            mServer->Finish(kRunBound);
        }
    }

    // The server; A, the client with its headless front and its log on its
    // output (the shared display's lines are the log's), sharing desktop
    // (settings.xml with AutoShareClipboard on and extra); B in A's session;
    // with show, A shows its screen and B sees it.
    void StartSession(const platform::test::OwnXvfb& desktop, const std::string& extraA = "", bool show = true)
    {
        ASSERT_FALSE(desktop.Display().empty()) << "the desktop's X server did not start";
        const std::string definitions = mDir.File("defs.xml");
        ASSERT_NO_FATAL_FAILURE(StartServer(definitions));
        const std::string homeA = Home("a", "<Username>UserA</Username><AutoShareClipboard>1</AutoShareClipboard>" +
                                                extraA);
        const std::string homeB = Home("b", "<Username>UserB</Username><AutoShareClipboard>1</AutoShareClipboard>");
        mA = std::make_unique<ClientProcess>(std::vector<std::string>{
            "env", "-u", "DISPLAY", "-C", homeA, "HOME=" + homeA, Program(), "--headless", "--enableLog", "4",
            "8", "--definitions", definitions, "--create", "--share-display", desktop.Display()});
        ASSERT_TRUE(Await(*mA, "title Connected to ", kStep)) << Tail(mA->Stdout()) << mA->Stderr();
        mB = std::make_unique<ClientProcess>(std::vector<std::string>{
            std::filesystem::absolute("../shared_app_elements/test_client").string(), "--home", homeB,
            "--definitions", definitions});
        ASSERT_TRUE(Await(*mB, "status 202 ", kStep)) << Tail(mB->Stdout());
        mB->Send("join " + mId);
        ASSERT_TRUE(Await(*mB, "status 212 ", kStep)) << Tail(mB->Stdout());
        if (show) {
            mA->Send("toggleShowMy:");
            ASSERT_TRUE(Await(*mB, std::string("user-showing ") + kHandleA + " 1", kStep)) << Tail(mB->Stdout());
        }
    }

    // Reads every program's output while it waits for text in one's.
    bool Await(ClientProcess& process, const std::string& text, std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (process.ReadUntil(text, std::chrono::milliseconds(10))) {
                return true;
            }
            for (ClientProcess* other : {mServer.get(), mA.get(), mB.get()}) {
                if (other && other != &process) {
                    other->Drain();
                }
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return process.ReadUntil(text, std::chrono::milliseconds(0));
            }
        }
    }
    // The same for the count-th line that holds text.
    bool AwaitCount(ClientProcess& process, const std::string& text, size_t count, std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (Count(process, text) < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Await(process, "\x01", std::chrono::milliseconds(20));
        }
        return true;
    }
    static size_t Count(const ClientProcess& process, const std::string& text)
    {
        size_t count = 0;
        for (size_t at = process.Stdout().find(text); at != std::string::npos;
             at = process.Stdout().find(text, at + text.size())) {
            ++count;
        }
        return count;
    }

    // One command of A's user at its front, answered by the main thread:
    // milliseconds until its answer, or -1 when none came within 5 s.
    double CommandMs()
    {
        const std::string value = std::to_string(++mCommands);
        const auto start = std::chrono::steady_clock::now();
        mA->Send("type sessionIdField " + value);
        if (!Await(*mA, "field sessionIdField value " + value + "\n", std::chrono::seconds(5))) {
            return -1;
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // The middle one of the times, and the longest.
    static double Median(std::vector<double> times)
    {
        std::sort(times.begin(), times.end());
        return times.empty() ? -1 : times[times.size() / 2];
    }
    static double Longest(const std::vector<double>& times)
    {
        return times.empty() ? -1 : *std::max_element(times.begin(), times.end());
    }
    static bool AllAnswered(const std::vector<double>& times)
    {
        return std::none_of(times.begin(), times.end(), [](double t) { return t < 0; });
    }

    // B's picture of A's screen, dumped; empty when it did not come.
    platform::test::Picture PictureOfB()
    {
        const std::string path = mDir.File("b-" + std::to_string(++mDumps) + ".ppm");
        const size_t dumped = Count(*mB, "picture-dumped");
        mB->Send("dump-picture " + path);
        if (!AwaitCount(*mB, "picture-dumped", dumped + 1, kStep)) {
            return {};
        }
        platform::test::Picture picture = platform::test::ReadPpmFile(path);
        std::filesystem::remove(path);
        return picture;
    }

    std::string Home(const std::string& name, const std::string& settings)
    {
        const std::string home = mDir.File(name);
        std::filesystem::create_directories(home);
        std::ofstream(home + "/settings.xml") << "<settings>" << settings << "</settings>";
        return home;
    }
    // The last lines of a program's output, for a failure's message.
    static std::string Tail(const std::string& out)
    {
        return out.size() > 4000 ? out.substr(out.size() - 4000) : out;
    }

    static constexpr std::chrono::seconds kStep{60};
    std::unique_ptr<ClientProcess> mA;
    std::unique_ptr<ClientProcess> mB;
    int mCommands = 0;
    int mDumps = 0;
};

}  // namespace program_test
