// The client sharing an X desktop as a person's desktop behaves: a client
// that holds the server grabbed, or a server stopped for a while, pauses
// the sharing and no more; a screen that grows is seen whole; a display that
// comes back is shown again as at the start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/HostileXClients.h"
#include "support/SharedDesktopSupport.h"

namespace program_test {
namespace {

using namespace std::chrono_literals;
using platform::test::OwnXvfb;
using platform::test::Picture;

constexpr const char* kPausedNotice = "alert caption Screen sharing paused\n";

// Each colour channel within this of A's: the codec sends a tile of two
// colours through its JPEG layer where it chooses to.
constexpr int kChannelTolerance = 8;

bool Near(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int delta = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (delta > kChannelTolerance || delta < -kChannelTolerance) {
            return false;
        }
    }
    return true;
}

// Where B's picture differs from A's screen; empty when they are the same.
std::string Difference(const Picture& a, const Picture& b)
{
    if (a.width != b.width || a.height != b.height) {
        return "B's picture is " + std::to_string(b.width) + " x " + std::to_string(b.height) + ", A's screen " +
               std::to_string(a.width) + " x " + std::to_string(a.height);
    }
    size_t differ = 0;
    std::string first;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (!Near(a.At(x, y), b.At(x, y)) && differ++ == 0) {
                first = "first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    return differ == 0 ? std::string() : std::to_string(differ) + " pixels differ, " + first;
}

class SharedDesktopPauseTest : public SharedDesktopTest {
protected:
    // B's watched pixel shows the colour (0xRRGGBB) within bound.
    bool BSees(uint32_t colour, std::chrono::milliseconds bound)
    {
        char line[32];
        std::snprintf(line, sizeof line, "\npicture %06x\n", colour);
        return AwaitCount(*mB, line, Count(*mB, line) + 1, bound);
    }
    // Commands of A's user about once a second for the pause, its times.
    std::vector<double> CommandsFor(std::chrono::seconds pause)
    {
        std::vector<double> times;
        for (const auto end = std::chrono::steady_clock::now() + pause; std::chrono::steady_clock::now() < end;) {
            times.push_back(CommandMs());
            Await(*mA, "\x01", 1s);
        }
        return times;
    }
};

// While another client holds the server grabbed for 30 s, and again while
// the server is stopped for 30 s, A's front answers at once, A gives one
// notice, and once the server serves A again B sees A's screen change
// within 2 s.
TEST_F(SharedDesktopPauseTest, AGrabOrAStoppedServerPausesTheSharingWithOneNoticeUntilItAnswers)
{
    OwnXvfb desktop("1024x768x24");
    ASSERT_NO_FATAL_FAILURE(StartSession(desktop));
    platform::test::RootPainter painter(desktop.Display());
    mB->Send("picture-watch 40 40");
    ASSERT_TRUE(Await(*mB, "picture-watched", kStep));
    ASSERT_TRUE(painter.Fill(0, 0, 80, 80, 0x2040C0));
    ASSERT_TRUE(BSees(0x2040C0, kStep)) << "B does not see A's screen";
    struct Pause {
        const char* name;
        bool grab;  // else the server is stopped
        uint32_t after;
    };
    for (const Pause pause :
         {Pause{"a 30 s grab", true, 0x20C040}, Pause{"the server stopped for 30 s", false, 0xC04020}}) {
        SCOPED_TRACE(pause.name);
        const size_t notices = Count(*mA, kPausedNotice);
        const size_t lines = Count(*mA, " does not answer: showing the screen waits for it");
        std::unique_ptr<platform::test::ServerGrab> grabber;
        if (pause.grab) {
            grabber = std::make_unique<platform::test::ServerGrab>(desktop.Display());
            ASSERT_TRUE(grabber->Grab());
            // drawn as a screen locker draws: a change that A must read
            ASSERT_TRUE(grabber->Fill(0, 0, 80, 80, 0x808080));
        } else {
            ASSERT_EQ(::kill(desktop.Pid(), SIGSTOP), 0);
        }
        const std::vector<double> commands = CommandsFor(30s);
        EXPECT_EQ(Count(*mA, kPausedNotice), notices + 1) << "one notice, and only one";
        EXPECT_EQ(Count(*mA, " does not answer: showing the screen waits for it"), lines + 1);
        const auto released = std::chrono::steady_clock::now();
        if (grabber) {
            grabber->Release();
        } else {
            ASSERT_EQ(::kill(desktop.Pid(), SIGCONT), 0);
        }
        std::printf("shared desktop: during %s commands took %.1f ms (median), %.1f ms (longest)\n", pause.name,
                    Median(commands), Longest(commands));
        EXPECT_TRUE(AllAnswered(commands)) << "a command was not answered within 5 s";
        EXPECT_LE(Median(commands), 100.0 * Slowdown());
        mA->Send("answer");
        ASSERT_TRUE(painter.Fill(0, 0, 80, 80, pause.after));
        EXPECT_TRUE(BSees(pause.after, 2000ms * Slowdown())) << "the sharing did not go on within 2 s";
        std::printf("shared desktop: after %s B saw A's screen %lld ms after the server served A again\n", pause.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - released)
                                               .count()));
        EXPECT_TRUE(Await(*mA, " answers again: showing the screen goes on", kStep));
    }
}

// A's screen grows beyond the size sharing started with, shrinks and grows
// back (Xvnc offers those sizes): each time B's picture is A's whole screen
// within 2 s.
TEST_F(SharedDesktopTest, AScreenThatGrowsIsSeenWholeAndAgainAfterShrinkingAndGrowingBack)
{
    OwnXvfb desktop(OwnXvfb::Xvnc{}, "1280x800x24");
    ASSERT_NO_FATAL_FAILURE(StartSession(desktop));
    platform::test::RootPainter painter(desktop.Display());
    struct Size {
        int width;
        int height;
        uint32_t ground;
        uint32_t corner;
    };
    for (const Size size : {Size{1600, 1200, 0x336699, 0xE0C040}, Size{1024, 768, 0x993366, 0x40C0E0},
                            Size{1600, 1200, 0x669933, 0xC040E0}}) {
        const std::string name = std::to_string(size.width) + " x " + std::to_string(size.height);
        SCOPED_TRACE(name);
        ASSERT_EQ(desktop.Run("xrandr -s " + std::to_string(size.width) + "x" + std::to_string(size.height)), 0);
        ASSERT_TRUE(painter.Fill(0, 0, size.width, size.height, size.ground));
        // a window's worth of the new columns and rows
        ASSERT_TRUE(painter.Fill(size.width - 200, size.height - 150, 160, 120, size.corner));
        const auto changed = std::chrono::steady_clock::now();
        Picture screen;
        std::string difference = "no picture of B";
        auto took = std::chrono::milliseconds(-1);
        // each of B's pictures shows what B held when it was asked for
        for (const auto until = changed + 20s; std::chrono::steady_clock::now() < until;) {
            const auto asked = std::chrono::steady_clock::now();
            const Picture seen = PictureOfB();
            if (screen.pixels.empty()) {
                screen = desktop.Screenshot();
                ASSERT_EQ(screen.width, size.width) << "import did not read A's screen";
            }
            difference = seen.pixels.empty() ? "no picture of B" : Difference(screen, seen);
            if (difference.empty()) {
                took = std::chrono::duration_cast<std::chrono::milliseconds>(asked - changed);
                break;
            }
        }
        std::printf("shared desktop: B saw the whole %s screen after %lld ms\n", name.c_str(),
                    static_cast<long long>(took.count()));
        EXPECT_EQ(difference, "");
        EXPECT_LE(took, 2000ms * Slowdown());
        EXPECT_GE(took, 0ms);
    }
}

// With "AutoSelfShow" A shows its screen as the session starts; when its
// display went away and answers again, A shows it again by itself.
TEST_F(SharedDesktopTest, WithAutoSelfShowTheScreenIsShownAgainWhenTheDisplayAnswersAgain)
{
    OwnXvfb desktop("640x480x24");
    ASSERT_NO_FATAL_FAILURE(StartSession(desktop, "<AutoSelfShow>1</AutoSelfShow>", false));
    const std::string showing = std::string("user-showing ") + kHandleA + " ";
    ASSERT_TRUE(Await(*mB, showing + "1", kStep)) << "A did not show at the start: " << Tail(mA->Stdout());
    desktop.Stop();
    ASSERT_TRUE(Await(*mA, " went away: showing the screen has ended", kStep)) << Tail(mA->Stdout());
    ASSERT_TRUE(Await(*mB, showing + "0", kStep));
    mA->Send("answer");
    ASSERT_TRUE(desktop.Restart());
    ASSERT_TRUE(Await(*mA, " answers again: the screen can be shown again", kStep)) << Tail(mA->Stdout());
    EXPECT_TRUE(AwaitCount(*mB, showing + "1", 2, kStep)) << "A did not show again: " << Tail(mA->Stdout());
}

}  // namespace
}  // namespace program_test
