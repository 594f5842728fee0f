// The headless front: its lines, its escaping, its command reader.
#include "front/HeadlessFront.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "front/FrontCommand.h"
#include "support/ShellTestSupport.h"

namespace shell_test {
namespace {

using Kind = platform::AppKitChange::Kind;

TEST(HeadlessFrontTest, EachChangeHasItsLine)
{
    struct Case {
        platform::AppKitChange change;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{Kind::StatusImage, "", {"revOzuRavu_online_48"}}, {"status image revOzuRavu_online_48"}},
        {{Kind::StatusMenu, "", {"connectedMenu"}}, {"status menu connectedMenu"}},
        {{Kind::ItemTitle, "statusItem1", {"Connected to 1..."}}, {"item statusItem1 title Connected to 1..."}},
        {{Kind::ItemState, "showMyItem", {}, 1}, {"item showMyItem state 1"}},
        {{Kind::WindowShown, "connectWindow", {}, 10}, {"window connectWindow shown level 10"}},
        {{Kind::WindowClosed, "connectWindow", {}}, {"window connectWindow closed"}},
        {{Kind::FieldValue, "sessionIdField", {"42"}}, {"field sessionIdField value 42"}},
        {{Kind::FieldValue, "sessionPasswordField", {"secret"}, 0, true}, {"field sessionPasswordField changed"}},
        {{Kind::TableRows, "userTable", {}, 2}, {"table userTable rows 2"}},
        {{Kind::TableRow, "userTable", {"username=A\x1B[2J", "showing=1"}, 0},
         {"table userTable row 0 username=A\\x1B[2J showing=1"}},
        {{Kind::ItemHidden, "stopItem", {}, 0}, {"item stopItem hidden 0"}},
        // each line of an alert's text is a line of its own; a line end at
        // its end starts none
        {{Kind::AlertOpened, "", {"Cap\ttion", "line\nnext \\ end\r\n(id=sl_WrongID)\n"}},
         {"alert caption Cap\\x09tion", "alert text line", "alert text next \\x5C end", "alert text (id=sl_WrongID)"}},
        {{Kind::AlertOpened, "", {"", "a\rb\x1B"}}, {"alert caption ", "alert text a\\x0Db\\x1B"}},
        {{Kind::AlertOpened, "", {"c", ""}}, {"alert caption c", "alert text "}},
        {{Kind::AlertAnswered, "", {}, 1}, {"alert answered 1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HeadlessFront::Lines(c.change), c.lines) << c.lines[0];
    }
}

TEST(HeadlessFrontTest, CommandLinesAreReadOrRefused)
{
    struct Case {
        std::string line;
        bool ok;
        FrontCommand::Kind kind;
        std::string name;
        std::string text;
        uint32_t ms;
    };
    const Case cases[] = {
        {"quit:", true, FrontCommand::Kind::Action, "quit:", "", 0},
        {"  connect:\r", true, FrontCommand::Kind::Action, "connect:", "", 0},
        {"type sessionIdField 48213977", true, FrontCommand::Kind::Type, "sessionIdField", "48213977", 0},
        {"type sessionIdField", true, FrontCommand::Kind::Type, "sessionIdField", "", 0},
        {"type sessionPasswordField two words", true, FrontCommand::Kind::Type, "sessionPasswordField", "two words",
         0},
        {"answer", true, FrontCommand::Kind::Answer, "", "", 0},
        {"wait 2500 Connected to 1...", true, FrontCommand::Kind::Wait, "", "Connected to 1...", 2500},
        {"", true, FrontCommand::Kind::Nothing, "", "", 0},
        {"# a comment", true, FrontCommand::Kind::Nothing, "", "", 0},
        {"quit: now", false, FrontCommand::Kind::Nothing, "", "", 0},
        {":", false, FrontCommand::Kind::Nothing, "", "", 0},
        {"do:it:", false, FrontCommand::Kind::Nothing, "", "", 0},
        {"type", false, FrontCommand::Kind::Nothing, "", "", 0},
        {"type bad-name x", false, FrontCommand::Kind::Nothing, "", "", 0},
        {"wait 0 x", false, FrontCommand::Kind::Nothing, "", "", 0},
        {"wait 600001 x", false, FrontCommand::Kind::Nothing, "", "", 0},
        {"wait 99999999999 x", false, FrontCommand::Kind::Nothing, "", "", 0},
        {"wait 12ms x", false, FrontCommand::Kind::Nothing, "", "", 0},
        {"wait 100", false, FrontCommand::Kind::Nothing, "", "", 0},
        {"answer now", false, FrontCommand::Kind::Nothing, "", "", 0},
        {std::string("type f a\0b", 10), false, FrontCommand::Kind::Nothing, "", "", 0},
        {"dance", false, FrontCommand::Kind::Nothing, "", "", 0},
        {std::string(FrontCommand::kMaxLineBytes + 1, 'a'), false, FrontCommand::Kind::Nothing, "", "", 0},
    };
    for (const Case& c : cases) {
        FrontCommand command;
        std::string error;
        EXPECT_EQ(FrontCommand::Parse(c.line, command, error), c.ok) << c.line.substr(0, 40);
        EXPECT_EQ(command.kind, c.kind) << c.line.substr(0, 40);
        EXPECT_EQ(command.name, c.name) << c.line.substr(0, 40);
        EXPECT_EQ(command.text, c.text) << c.line.substr(0, 40);
        EXPECT_EQ(command.ms, c.ms) << c.line.substr(0, 40);
        EXPECT_EQ(error.empty(), c.ok) << c.line.substr(0, 40);
    }
}

// What the waits keep of the output: the lines after the last one a wait
// found, and no more.
TEST(OutputLinesTest, LinesNoLaterWaitCanFindAreNotKept)
{
    OutputLines output;
    ASSERT_TRUE(output.Start());
    const std::atomic<bool> stop{false};
    for (int i = 0; i < 100; ++i) {
        std::printf("kept line %d\n", i);
    }
    std::fflush(stdout);
    const bool found = output.WaitFor("kept line 99", 10000, stop);
    const size_t afterWait = output.Held();
    std::printf("kept line after\n");
    std::fflush(stdout);
    const bool foundLater = output.WaitFor("kept line after", 10000, stop);
    const bool foundAgain = output.WaitFor("kept line 5", 50, stop);
    const size_t atEnd = output.Held();
    output.Stop();
    EXPECT_TRUE(found);
    EXPECT_TRUE(foundLater);
    EXPECT_FALSE(foundAgain) << "a line before the found one is never found again";
    EXPECT_EQ(afterWait, 0u);
    EXPECT_EQ(atEnd, 0u);
}

class HeadlessReaderTest : public ShellFixture {};

TEST_F(HeadlessReaderTest, CommandsReachTheInterfaceAndInputEndAnswersAlerts)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    HeadlessFront headless;
    ASSERT_TRUE(headless.Start(ends[0], true, loaded.get()));
    const std::string script =
        "showConnect:\n"
        "type sessionIdField 48213977\n"
        "type sessionPasswordField hunter2\n"
        "nonsense\n";
    ASSERT_EQ(::write(ends[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    auto* password = loaded->objectAs<platform::NSTextField>("sessionPasswordField");
    EXPECT_TRUE(Serve([&] { return platform::CFStringToUTF8(password->stringValue()) == "hunter2"; }));
    EXPECT_EQ(adapter->GetSessionId(), "48213977");
    EXPECT_EQ(platform::KeyWindow(), "connectWindow");
    ::close(ends[1]);
    // the input has ended: an alert does not wait for an answer
    EXPECT_TRUE(Serve([&] {
        controller->showErrorWithCaption(platform::CFStringCreateWithUTF8("m"), platform::CFStringCreateWithUTF8("c"));
        return true;
    }));
    headless.Stop();
    EXPECT_TRUE(headless.Failed()) << "the unknown command went unnoticed";
    const auto lines = front.Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "field sessionPasswordField changed"), lines.end());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
}

// A script's last answer waits on the main thread while its input ends:
// the alert that opens next is answered by it, not by the input's end.
TEST_F(HeadlessReaderTest, AnAnswerQueuedBeforeTheInputEndsAnswersItsAlert)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    HeadlessFront headless;
    ASSERT_TRUE(headless.Start(ends[0], true, loaded.get()));
    const std::string script = "answer\n";
    ASSERT_EQ(::write(ends[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    ::close(ends[1]);
    // The main thread is busy until the reader has queued all it will.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         platform::EventQueue::Main().PendingEvents() < 2 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(Serve([&] {
        controller->showErrorWithCaption(platform::CFStringCreateWithUTF8("m"), platform::CFStringCreateWithUTF8("c"));
        return true;
    }));
    EXPECT_TRUE(Serve([] { return platform::EventQueue::Main().PendingEvents() == 0; }));
    headless.Stop();
    EXPECT_FALSE(headless.Failed()) << "the answer found its alert gone";
}

TEST_F(HeadlessReaderTest, FailedWaitQuitsThroughTheInterface)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    SignalJournalQuit quit;
    adapter->SigQuit.connect(&quit, &SignalJournalQuit::Quit);
    HeadlessFront headless;
    ASSERT_TRUE(headless.Start(ends[0], true, loaded.get()));
    const std::string script = "wait 50 a line nobody prints\n";
    ASSERT_EQ(::write(ends[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    EXPECT_TRUE(Serve([&] { return quit.quits > 0; }));
    ::close(ends[1]);
    headless.Stop();
    EXPECT_TRUE(headless.Failed());
}

}  // namespace
}  // namespace shell_test
