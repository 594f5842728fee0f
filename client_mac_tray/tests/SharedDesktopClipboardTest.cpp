// The client sharing an X desktop offers what X clients put on that
// desktop's CLIPBOARD to its partner, and clipboard owners that answer
// late, in a trickle or with too much keep neither its front nor its screen
// waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/HostileXClients.h"
#include "support/SharedDesktopSupport.h"
#include "support/TestClientProtocol.h"
#include "support/TestProcesses.h"

namespace program_test {
namespace {

using namespace std::chrono_literals;
using hx::test::OnPath;
using platform::test::HostileOwner;

// 2 MiB of lines of ASCII: more than xclip hands over in one piece.
std::string TwoMebibytes()
{
    std::string text;
    for (int line = 0; text.size() < (size_t{2} << 20); ++line) {
        text += "line " + std::to_string(line) + " of the long clipboard text\n";
    }
    text.resize(size_t{2} << 20);
    return text;
}

class SharedDesktopClipboardTest : public SharedDesktopTest {
protected:
    void TearDown() override
    {
        for (const pid_t owner : mOwners) {
            platform::test::EndProcess(owner);
        }
        SharedDesktopTest::TearDown();
    }

    // The count-th of B's lines that start with head, once all of it has
    // come, without its line end; none within the bound.
    std::optional<std::string> LineOfB(const std::string& head, size_t count, std::chrono::milliseconds bound)
    {
        const auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const std::string& out = mB->Stdout();
            size_t at = std::string::npos;
            for (size_t seen = 0; seen < count; ++seen) {
                at = out.find("\n" + head, at == std::string::npos ? 0 : at + 1);
                if (at == std::string::npos) {
                    break;
                }
            }
            const size_t end = at == std::string::npos ? at : out.find('\n', at + 1);
            if (end != std::string::npos) {
                return out.substr(at + 1, end - at - 1);
            }
            if (std::chrono::steady_clock::now() > until) {
                return std::nullopt;
            }
            Await(*mB, "\x01", std::chrono::milliseconds(20));
        }
    }

    // An X client of the desktop puts text on its CLIPBOARD by copy: B is
    // offered it and, once B applied the offer, B's clipboard holds the
    // text; the milliseconds from the copy to that offer, -1 without one.
    // An offer of what A's clipboard held before (nothing, when an owner
    // went) may come first.
    long long OfferedToB(const std::function<void()>& copy, const std::string& text)
    {
        const std::string held = "clipboard " + shared_test::EscapeEventText(text);
        const std::string offered = shared_test::EventLine(varno::events::kRemoteBlockOffered);
        size_t offers = Count(*mB, "\n" + offered);
        const auto copied = std::chrono::steady_clock::now();
        copy();
        while (std::chrono::steady_clock::now() < copied + 30s) {
            const std::optional<std::string> offer = LineOfB(offered, ++offers, 30s);
            if (!offer) {
                break;
            }
            const auto after =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - copied);
            const size_t applied = Count(*mB, "\nclipboard-applied ");
            mB->Send("clipboard-apply " +
                     offer->substr(offered.size(), offer->find(' ', offered.size()) - offered.size()));
            if (!LineOfB("clipboard-applied ", applied + 1, kStep)) {
                break;
            }
            const size_t answers = Count(*mB, "\nclipboard ");
            mB->Send("clipboard-get");
            const std::optional<std::string> answer = LineOfB("clipboard ", answers + 1, kStep);
            if (answer && *answer == held) {
                return after.count();
            }
        }
        ADD_FAILURE() << "B was not offered A's clipboard: " << Tail(mB->Stdout()) << "\n--- A\n" << Tail(mA->Stdout());
        return -1;
    }
    // The same for text that xclip copies on the desktop.
    long long OfferedToB(const platform::test::OwnXvfb& desktop, const std::string& text)
    {
        const std::string path = mDir.File("copied-" + std::to_string(mOwners.size()) + ".txt");
        std::ofstream(path, std::ios::binary) << text;
        return OfferedToB(
            [&] { mOwners.push_back(desktop.Spawn({"xclip", "-selection", "clipboard", "-quiet", "-i", path})); },
            text);
    }

    std::vector<pid_t> mOwners;
};

// What an X client of A's desktop copies, whatever it is, is offered to B
// within a second and is what B's clipboard holds once B applies it.
TEST_F(SharedDesktopClipboardTest, EachChangeOfTheDesktopsClipboardIsOfferedWithinASecond)
{
    ASSERT_TRUE(OnPath("xclip")) << "xclip is missing: install the Debian package xclip";
    platform::test::OwnXvfb desktop("1024x768x24");
    ASSERT_NO_FATAL_FAILURE(StartSession(desktop, "", false));
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"2 MiB, in INCR pieces", TwoMebibytes()},
        {"lines of UTF-8", "first line\nzweite Zeile: \xC3\xA4\xC3\xB6\xC3\xBC\r\n\xE2\x82\xAC 3\n\xE7\xAC\xAC\xE5\x9B\x9B\n"},
        {"one byte", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long long offered = OfferedToB(desktop, c.text);
        std::printf("shared desktop: %s offered after %lld ms\n", c.name, offered);
        EXPECT_GE(offered, 0);
        EXPECT_LE(offered, 1000 * Slowdown());
    }
}

// With a clipboard owner that never answers and takes the clipboard every
// 100 ms, one that trickles its text a byte a second, or one that lists
// 5000 targets, A's front answers as quickly as it does alone and B sees
// (nearly) every change of A's screen it sees then.
TEST_F(SharedDesktopClipboardTest, HostileClipboardOwnersKeepNeitherTheFrontNorTheScreenWaiting)
{
    platform::test::OwnXvfb desktop("1024x768x24");
    ASSERT_NO_FATAL_FAILURE(StartSession(desktop));
    platform::test::RootPainter painter(desktop.Display());
    mB->Send("picture-watch 40 40");
    ASSERT_TRUE(Await(*mB, "picture-watched", kStep));
    // kChanges changes of A's screen, each waited for at B a little while,
    // each followed by a command of A's user
    constexpr int kChanges = 20;
    const uint32_t colours[] = {0xC02020, 0x20C020};
    struct Run {
        size_t seen = 0;
        std::vector<double> commands;
    };
    const auto run = [&]() {
        Run result;
        for (int i = 0; i < kChanges; ++i) {
            const uint32_t colour = colours[i % 2];
            char line[32];
            std::snprintf(line, sizeof line, "\npicture %06x", colour);
            const size_t before = Count(*mB, line);
            EXPECT_TRUE(painter.Fill(0, 0, 80, 80, colour));
            result.commands.push_back(CommandMs());
            result.seen += AwaitCount(*mB, line, before + 1, 500ms * Slowdown()) ? 1 : 0;
        }
        return result;
    };
    const Run alone = run();
    std::printf("shared desktop: alone B saw %zu of %d changes; commands %.1f ms (median), %.1f ms (longest)\n",
                alone.seen, kChanges, Median(alone.commands), Longest(alone.commands));
    ASSERT_GT(alone.seen, 0u);
    struct Hostile {
        const char* name;
        HostileOwner::Options options;
    };
    const Hostile owners[] = {
        {"silent, taking the clipboard every 100 ms", {HostileOwner::Kind::Silent, 100ms}},
        {"trickling a byte a second", {HostileOwner::Kind::Trickling, 1000ms, std::string(4096, 't')}},
        {"listing 5000 targets", {HostileOwner::Kind::ManyTargets, 100ms, "listed", 5000}},
    };
    for (const Hostile& hostile : owners) {
        SCOPED_TRACE(hostile.name);
        std::unique_ptr<HostileOwner> owner;
        const auto takeOver = [&] {
            owner = std::make_unique<HostileOwner>(desktop.Display(), hostile.options);
            ASSERT_TRUE(owner->Started());
        };
        if (hostile.options.kind == HostileOwner::Kind::ManyTargets) {
            EXPECT_GE(OfferedToB(takeOver, hostile.options.text), 0) << "its text, after the 5000 targets";
        } else {
            takeOver();
        }
        const Run disturbed = run();
        std::printf("shared desktop: with an owner %s B saw %zu of %d changes; commands %.1f ms (median), "
                    "%.1f ms (longest)\n",
                    hostile.name, disturbed.seen, kChanges, Median(disturbed.commands), Longest(disturbed.commands));
        EXPECT_TRUE(AllAnswered(disturbed.commands)) << "a command was not answered within 5 s";
        EXPECT_LE(Median(disturbed.commands), 50.0 * Slowdown());
        EXPECT_GE(disturbed.seen * 10, alone.seen * 9) << "B saw fewer of A's screen changes";
        // the next owner is read as at any time, even while a read of a
        // trickling owner is under way; one that takes the clipboard back
        // every 100 ms is ended first
        if (hostile.options.kind == HostileOwner::Kind::Silent) {
            owner.reset();
        }
        const long long next = OfferedToB(desktop, std::string("after an owner ") + hostile.name);
        EXPECT_GE(next, 0);
        EXPECT_LE(next, 1000 * Slowdown());
    }
}

}  // namespace
}  // namespace program_test
