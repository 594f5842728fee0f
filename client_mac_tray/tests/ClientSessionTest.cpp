// The client in a session of the loopback conference server.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "TextPattern.h"
#include "support/ProgramTestSupport.h"

namespace program_test {
namespace {

using namespace std::chrono_literals;

class ClientSessionTest : public ServerProgramTest {
protected:
    // A test client opens the server's session with the password; mCreator
    // once it is in it.
    void StartCreatorWithPassword(const std::string& password)
    {
        const std::string home = mDir.File("creator");
        std::filesystem::create_directory(home);
        std::ofstream(home + "/settings.xml") << "<settings><SessionPassword>" << password
                                              << "</SessionPassword></settings>";
        mCreator = std::make_unique<ClientProcess>(std::vector<std::string>{
            std::filesystem::absolute("../shared_app_elements/test_client").string(), "--home", home,
            "--definitions", mDir.File("defs.xml")});
        ASSERT_TRUE(AwaitWhileReading(*mCreator, "status 202 Not Connected", 30s, {mServer.get()}))
            << mCreator->Stdout();
        mCreator->Send("create");
        ASSERT_TRUE(AwaitWhileReading(*mCreator, "status 212 ", 30s, {mServer.get()})) << mCreator->Stdout();
    }

    std::unique_ptr<ClientProcess> mCreator;
};

// A test client creates the loopback server's session; the client, given
// the server's definitions and observed on its channel, enters it with the
// typed id, and SIGTERM makes it leave and exit 0.
TEST_F(ClientSessionTest, TypedIdEntersATestClientsSessionObservedAndTermSignalLeavesIt)
{
    const AreaPrefix prefix;
    const std::string definitions = mDir.File("defs.xml");
    ASSERT_NO_FATAL_FAILURE(StartServer(definitions));
    const std::string& id = mId;
    ClientProcess& server = *mServer;
    const std::string creatorHome = mDir.File("creator");
    std::filesystem::create_directory(creatorHome);
    std::ofstream(creatorHome + "/settings.xml") << "<settings><Username>Creator</Username></settings>";
    const std::string creatorLog = mDir.File("creator.log");
    ClientProcess creator({"/bin/sh", "-c",
                           "exec \"$0\" --home \"$1\" --definitions \"$2\" >\"$3\" 2>&1",
                           std::filesystem::absolute("../shared_app_elements/test_client").string(), creatorHome,
                           definitions, creatorLog});
    // Asked once its client loop waits for the user: a command before that
    // finds no machine to take it.
    const auto awaitCreator = [&](const std::string& text) {
        for (auto until = std::chrono::steady_clock::now() + 30s;
             !FileHolds(creatorLog, text) && std::chrono::steady_clock::now() < until;) {
            server.ReadUntil("\x01", 20ms);
        }
        return FileHolds(creatorLog, text);
    };
    ASSERT_TRUE(awaitCreator("status 202 Not Connected")) << std::ifstream(creatorLog).rdbuf();
    creator.Send("create");
    const auto created = [&] { return awaitCreator("status 212 ") && awaitCreator("session-id " + id); };
    ASSERT_TRUE(created()) << "the test client did not create the session: "
                           << std::ifstream(creatorLog).rdbuf() << server.Stdout();

    const std::string home = mDir.File("client");
    std::filesystem::create_directory(home);
    const std::string channel = "client-session-" + std::to_string(::getpid());
    ClientProcess client({"env", "-C", home, "HOME=" + home, Program(), "--headless", "--definitions", definitions,
                          "--observe", channel, "--script",
                          Script("wait 20000 item statusItem1 title Not connected...\n"
                                 "showConnect:\n"
                                 "type sessionIdField " + id + "\n"
                                 "connect:\n")});
    ASSERT_TRUE(AwaitWhileReading(client, "Not connected...", 30s, {&server})) << client.Stdout() << client.Stderr();
    ClientProcess observer({std::filesystem::absolute("../shared_app_elements/state_observer").string(), channel});
    // Observing once every object of the state tree has sent its copy: a
    // loaded machine may take longer for that than the client for its visit.
    ASSERT_TRUE(AwaitWhileReading(observer, "observer: observing " + channel, 20s, {&server, &client}))
        << observer.Stdout() << observer.Stderr();
    ASSERT_TRUE(AwaitWhileReading(client, "Connected to " + id + "...", 60s, {&server, &observer}))
        << client.Stdout() << client.Stderr();
    EXPECT_TRUE(AwaitWhileReading(observer, "session state 212 ConnectedInteractiveSession", 20s, {&server, &client}))
        << observer.Stdout() << observer.Stderr();
    EXPECT_TRUE(AwaitWhileReading(observer, "user in session Creator", 20s, {&server, &client})) << observer.Stdout();
    // Nobody shows a screen: the software renderer (tens of MiB) is not
    // set up before a viewer window asks for it.
    std::ifstream maps("/proc/" + std::to_string(client.Pid()) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(mapped.empty());
    EXPECT_EQ(mapped.find("swrast_dri"), std::string::npos);
    EXPECT_EQ(mapped.find("libLLVM"), std::string::npos);
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    EXPECT_TRUE(AwaitWhileReading(server, " left", 20s, {&observer})) << server.Stdout();
    EXPECT_TRUE(observer.ReadUntil("observer: channel closed", 20s)) << observer.Stdout();
    EXPECT_EQ(observer.Finish(kRunBound), 0) << observer.Stderr();
    creator.Send("quit");
    EXPECT_EQ(creator.Finish(kRunBound), 0);
    EXPECT_EQ(server.Finish(kRunBound), 0);
}

// The loopback conference server with its session: the client given its
// definitions enters the session with the typed id, and SIGTERM leaves it.
TEST_F(ClientSessionTest, TypedIdEntersTheServersSessionAndTermSignalLeavesIt)
{
    const std::string definitions = mDir.File("defs.xml");
    ASSERT_NO_FATAL_FAILURE(StartServer(definitions));
    const std::string& id = mId;
    ClientProcess& server = *mServer;
    ClientProcess client(Client({"--headless", "--definitions", definitions, "--script",
                                 Script("wait 20000 item statusItem1 title Not connected...\n"
                                        "showConnect:\n"
                                        "type sessionIdField " +
                                        id +
                                        "\n"
                                        "connect:\n")}));
    ASSERT_TRUE(server.ReadUntil("name=\"MacClient\"", 60s)) << server.Stdout() << client.Stderr();
    EXPECT_NE(server.Stdout().find("EnterSessionRequest"), std::string::npos);
    ASSERT_TRUE(client.ReadUntil("table userTable row 0 username=MacClient", 20s)) << client.Stdout();
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    EXPECT_TRUE(server.ReadUntil(" left", 20s)) << server.Stdout();
    EXPECT_EQ(server.Finish(kRunBound), 0);
}

// Clients A and B join the loopback conference server's session by the id
// on their command lines, each in a folder of its own (settings file and
// keychain); A, with the demo screen and the input log, asks to open a
// session of its own first.
TEST_F(ClientSessionTest, SessionIsJoinedByIdFromTheCommandLine)
{
    const std::string definitions = mDir.File("server-definitions");
    ASSERT_NO_FATAL_FAILURE(StartServer(definitions));
    const std::string& id = mId;
    ClientProcess& server = *mServer;
    auto clientIn = [&](const std::string& name, std::vector<std::string> options) {
        const std::string dir = mDir.File(name);
        std::filesystem::create_directory(dir);
        std::vector<std::string> words = {"env", "-C", dir, "HOME=" + dir, Program(), "--headless",
                                          "--definitions", definitions};
        words.insert(words.end(), options.begin(), options.end());
        return words;
    };
    const std::string inputLog = mDir.File("a-input.log");
    {
        // the loopback server hosts its one session and opens no other
        ClientProcess creator(clientIn("c", {"--create"}));
        EXPECT_TRUE(creator.ReadUntil("item statusItem1 title Detecting Connection", 30s))
            << "the loop starts by opening a session: " << creator.Stdout();
        creator.Signal(SIGTERM);
        EXPECT_EQ(creator.Finish(kRunBound), 0) << creator.Stderr();
    }
    ClientProcess a(clientIn("a", {"--join", id, "--demo-screen=pattern", "--input-sink-log", inputLog}));
    // the id goes into the connect window's field, then Connect is used
    EXPECT_TRUE(a.ReadUntil("field sessionIdField value " + id + "\n", 30s)) << a.Stdout();
    EXPECT_TRUE(a.ReadUntil("title Initializing Session", 30s)) << a.Stdout() << a.Stderr();
    EXPECT_TRUE(a.ReadUntil("table userTable row 0 username=MacClient", 30s)) << a.Stdout();
    ClientProcess b(clientIn("b", {"--join", id}));
    EXPECT_TRUE(b.ReadUntil("title Initializing Session", 30s)) << b.Stdout() << b.Stderr();
    EXPECT_TRUE(b.ReadUntil("table userTable row 0 username=MacClient", 30s)) << b.Stdout();
    EXPECT_TRUE(a.ReadUntil("table userTable rows 2", 30s)) << a.Stdout();
    b.Signal(SIGTERM);
    EXPECT_EQ(b.Finish(kRunBound), 0) << b.Stderr();
    EXPECT_TRUE(a.ReadUntil("table userTable rows 1", 30s)) << "B left A's table";
    a.Signal(SIGTERM);
    EXPECT_EQ(a.Finish(kRunBound), 0) << a.Stderr();
    EXPECT_TRUE(std::filesystem::exists(inputLog));
    EXPECT_EQ(server.Finish(kRunBound), 0) << server.Stderr();
}

// What a failed connect tried and what happened, under the alert's own
// message, with the id on a line of its own: the server gone, then an id
// that names a server the definitions do not know.
TEST_F(ClientSessionTest, AFailedConnectSaysWhatItTried)
{
    const std::string definitions = mDir.File("defs.xml");
    ASSERT_NO_FATAL_FAILURE(StartServer(definitions));
    mServer->Signal(SIGTERM);
    ASSERT_EQ(mServer->Finish(kRunBound), 0);
    ClientProcess client(Client({"--headless", "--definitions", definitions, "--script",
                                 Script("wait 20000 item statusItem1 title Not connected...\n"
                                        "showConnect:\n"
                                        "type sessionIdField " +
                                        mId +
                                        "\n"
                                        "connect:\n"
                                        "wait 30000 alert text (id=\n"
                                        "answer\n"
                                        "showConnect:\n"
                                        "type sessionIdField 1010 1010\n"
                                        "connect:\n"
                                        "wait 30000 alert text (id=\n"
                                        "answer\n"
                                        "quit:\n")}));
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr() << client.Stdout();
    const std::string& out = client.Stdout();
    const size_t first = out.find(
        "alert caption Connection Error\n"
        "alert text The specified connection parameters could not be determined "
        "automatically.\n"
        "alert text 127.0.0.1:");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(" refused the connection\nalert text (id=sl_UnknownNetworkProperties)\n", first),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("alert caption Connection error\n"
                       "alert text The server could not be found. Perhaps you are using an old quorvel version.\n"
                       "alert text the definitions name no server 9999\n"
                       "alert text (id=vuror_InvalidServerSpecified)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("\\x0A"), std::string::npos) << "a line end drawn as text";
}

// A session with a password: a wrong one is said, with the tries left, in
// the password window; Cancel ends the attempt without an alert, and the
// next attempt with the right password enters.
TEST_F(ClientSessionTest, AWrongPasswordIsSaidAndCancelEndsTheAttemptQuietly)
{
    const std::string definitions = mDir.File("defs.xml");
    ASSERT_NO_FATAL_FAILURE(StartServer(definitions));
    ASSERT_NO_FATAL_FAILURE(StartCreatorWithPassword("right"));
    ClientProcess& creator = *mCreator;

    ClientProcess client(Client({"--headless", "--definitions", definitions, "--script",
                                 Script("wait 20000 item statusItem1 title Not connected...\n"
                                        "showConnect:\n"
                                        "type sessionIdField " +
                                        mId +
                                        "\n"
                                        "connect:\n"
                                        "wait 30000 window sessionPasswordWindow shown\n"
                                        "type sessionPasswordField wrong\n"
                                        "sessionPasswordEntered:\n"
                                        "wait 30000 field sessionPasswordNotice value Wrong password: 2 tries left.\n"
                                        "sessionPasswordCanceled:\n"
                                        "wait 30000 item statusItem1 title Not connected...\n"
                                        "showConnect:\n"
                                        "type sessionIdField " +
                                        mId +
                                        "\n"
                                        "connect:\n"
                                        "wait 30000 window sessionPasswordWindow shown\n"
                                        "type sessionPasswordField right\n"
                                        "sessionPasswordEntered:\n"
                                        "wait 30000 title Connected to " +
                                        mId +
                                        "...\n"
                                        "quit:\n")}));
    EXPECT_TRUE(AwaitWhileReading(client, "title Connected to " + mId + "...", 60s, {mServer.get(), &creator}))
        << client.Stdout() << client.Stderr();
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    const std::string& out = client.Stdout();
    EXPECT_EQ(out.find("alert caption"), std::string::npos) << "the cancel was shown as an error: " << out;
    EXPECT_EQ(out.find("wrong"), std::string::npos) << "a password was shown";
    // the new attempt's first question says nothing of the last one
    const size_t cancelled = out.find("item statusItem1 title Not connected...",
                                      out.find("sessionPasswordNotice value Wrong password: 2 tries left."));
    ASSERT_NE(cancelled, std::string::npos) << out;
    EXPECT_NE(out.find("field sessionPasswordNotice value \n", cancelled), std::string::npos) << out;
    creator.Send("quit");
    EXPECT_EQ(creator.Finish(kRunBound), 0);
    EXPECT_EQ(mServer->Finish(kRunBound), 0);
}

// A joiner whose session has no creator yet: after a moment the participant
// window says that he waits for him, and leaving ends the wait.
TEST_F(ClientSessionTest, AJoinerAloneIsToldHeWaitsForTheCreator)
{
    const std::string definitions = mDir.File("defs.xml");
    ASSERT_NO_FATAL_FAILURE(StartServer(definitions));
    ClientProcess client(Client({"--headless", "--definitions", definitions, "--join", mId, "--script",
                                 Script("wait 30000 field sessionNotice value Waiting for the session's creator...\n"
                                        "quit:\n")}));
    EXPECT_TRUE(AwaitWhileReading(client, "Waiting for the session's creator...", 60s, {mServer.get()}))
        << client.Stdout() << client.Stderr();
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    EXPECT_NE(client.Stdout().find("item statusItem1 title Initializing Session"), std::string::npos)
        << client.Stdout();
    EXPECT_EQ(client.Stdout().find("alert caption"), std::string::npos) << client.Stdout();
    mServer->Signal(SIGTERM);
    EXPECT_EQ(mServer->Finish(kRunBound), 0);
}

// The state messages the strip showed, in order (statusItem1's titles).
std::vector<std::string> StripMessages(const std::string& out)
{
    std::vector<std::string> shown;
    const std::string mark = "item statusItem1 title ";
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
        const size_t from = at + mark.size();
        shown.push_back(out.substr(from, out.find('\n', from) - from));
    }
    return shown;
}

// Whether the messages hold the wanted ones in that order.
bool InOrder(const std::vector<std::string>& shown, const std::vector<std::string>& wanted)
{
    auto next = shown.begin();
    for (const std::string& message : wanted) {
        next = std::find(next, shown.end(), message);
        if (next == shown.end()) {
            return false;
        }
        ++next;
    }
    return true;
}

// Whether the strip said "Not connected..." after the attempt began and
// before it showed the message until.
bool NotConnectedDuringTheAttempt(const std::vector<std::string>& shown, const std::string& until)
{
    const auto from = std::find(shown.begin(), shown.end(), "Detecting Connection");
    const auto to = std::find(from, shown.end(), until);
    return std::find(from, to, "Not connected...") != to;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

// The strip says the state the client is in with the state's own text,
// while it connects, asks for the password and initialises, each state
// held until the test moves on: a server that does not answer the entry, a
// session with a password, a session whose creator has not come yet.
TEST_F(ClientSessionTest, TheStripSaysTheStateTheClientIsIn)
{
    const std::string definitions = mDir.File("defs.xml");
    {
        ASSERT_NO_FATAL_FAILURE(StartServer(definitions, {"--unanswered", "EnterSessionRequest"}));
        ClientProcess client(Client({"--headless", "--definitions", definitions, "--join", mId, "--script",
                                     Script("wait 60000 item statusItem1 title Connecting to Session\nquit:\n")}));
        EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
        const std::vector<std::string> shown = StripMessages(client.Stdout());
        EXPECT_TRUE(InOrder(shown, {"Detecting Connection", "Connecting to Session"})) << Joined(shown);
        EXPECT_FALSE(NotConnectedDuringTheAttempt(shown, "Connecting to Session")) << Joined(shown);
        mServer->Signal(SIGTERM);
        EXPECT_EQ(mServer->Finish(kRunBound), 0);
    }
    ASSERT_NO_FATAL_FAILURE(StartServer(definitions));
    {
        // no creator yet: the joiner waits in the session's initialisation
        ClientProcess client(Client({"--headless", "--definitions", definitions, "--join", mId, "--script",
                                     Script("wait 60000 item statusItem1 title Initializing Session\n"
                                            "wait 30000 field sessionNotice value Waiting for the session's creator\n"
                                            "quit:\n")}));
        EXPECT_TRUE(AwaitWhileReading(client, "Waiting for the session's creator", 90s, {mServer.get()}))
            << client.Stdout();
        EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
        const std::vector<std::string> shown = StripMessages(client.Stdout());
        EXPECT_TRUE(InOrder(shown, {"Detecting Connection", "Initializing Session"})) << Joined(shown);
        EXPECT_FALSE(NotConnectedDuringTheAttempt(shown, "Initializing Session")) << Joined(shown);
    }
    ASSERT_NO_FATAL_FAILURE(StartCreatorWithPassword("right"));
    ClientProcess& creator = *mCreator;
    ClientProcess client(Client({"--headless", "--definitions", definitions, "--join", mId, "--script",
                                 Script("wait 60000 item statusItem1 title Waiting for Password\n"
                                        "type sessionPasswordField right\n"
                                        "sessionPasswordEntered:\n"
                                        "wait 60000 title Connected to " + mId + "...\n"
                                        "quit:\n")}));
    EXPECT_TRUE(AwaitWhileReading(client, "title Connected to " + mId + "...", 90s, {mServer.get(), &creator}))
        << client.Stdout() << client.Stderr();
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    const std::vector<std::string> shown = StripMessages(client.Stdout());
    EXPECT_TRUE(InOrder(shown, {"Detecting Connection", "Waiting for Password", "Connected to " + mId + "..."}))
        << Joined(shown);
    // the strip tells the state at the password's question, not before it
    const std::string& out = client.Stdout();
    EXPECT_LT(out.find("window sessionPasswordWindow shown"), out.find("title Waiting for Password")) << out;
    EXPECT_FALSE(NotConnectedDuringTheAttempt(shown, "Connected to " + mId + "...")) << Joined(shown);
    creator.Send("quit");
    EXPECT_EQ(creator.Finish(kRunBound), 0);
    EXPECT_EQ(mServer->Finish(kRunBound), 0);
}

// The lines of the text that the pattern does not match.
std::vector<std::string> LinesNotMatching(const std::string& text, const hx::test::TextPattern& pattern)
{
    std::vector<std::string> odd;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = std::min(text.find('\n', from), text.size());
        const std::string line = text.substr(from, end - from);
        if (!pattern.Matches(line)) {
            odd.push_back(line);
        }
        from = end + 1;
    }
    return odd;
}

// A short session of the real client, as its user has it on a terminal:
// it opens a session and shows its screen, a partner joins, sees it and
// controls it. The terminal carries only what the user would see (the
// headless front's lines) and the client's own sayings to him ("client:
// ..."), none of what developers read in the log: no "Successfull", no
// grabber's functions, no line per injected click, no trace of the start.
TEST_F(ClientSessionTest, TheTerminalShowsOnlyWhatTheUserNeeds)
{
    const std::string definitions = mDir.File("defs.xml");
    ASSERT_NO_FATAL_FAILURE(StartServer(definitions));
    const std::string home = mDir.File("a");
    std::filesystem::create_directory(home);
    const std::string inputLog = mDir.File("a-input.log");
    ClientProcess client({"env", "-C", home, "HOME=" + home, Program(), "--headless", "--definitions", definitions,
                          "--create", "--demo-screen", "--input-sink-log", inputLog});
    ASSERT_TRUE(AwaitWhileReading(client, "title Connected to " + mId + "...", 60s, {mServer.get()}))
        << client.Stdout() << client.Stderr();

    const std::string partnerHome = mDir.File("b");
    std::filesystem::create_directory(partnerHome);
    ClientProcess partner({std::filesystem::absolute("../shared_app_elements/test_client").string(), "--home",
                           partnerHome, "--definitions", definitions});
    ASSERT_TRUE(AwaitWhileReading(partner, "status 202 Not Connected", 30s, {mServer.get(), &client}))
        << partner.Stdout();
    partner.Send("join " + mId);
    ASSERT_TRUE(AwaitWhileReading(client, "table userTable rows 2", 60s, {mServer.get(), &partner}))
        << partner.Stdout() << client.Stdout();
    // the user shows his screen and lets the partner control it
    client.Send("toggleShowMy:");
    ASSERT_TRUE(AwaitWhileReading(partner, "user-showing 01000001.00000001 1", 60s, {mServer.get(), &client}))
        << partner.Stdout() << client.Stdout();
    client.Send("toggleAllowRemoteControl:");
    ASSERT_TRUE(AwaitWhileReading(partner, "log OnUserStartedRemoteControlling", 60s, {mServer.get(), &client}))
        << partner.Stdout() << client.Stdout();
    // a click of the partner's in his viewer, made again until the client's
    // input sink has it (one made while the control channel still
    // connects is not sent)
    bool clicked = false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!clicked && std::chrono::steady_clock::now() < until) {
        partner.Send("viewer-mouse 40 30 16");
        partner.Send("viewer-mouse 40 30 1");
        for (int look = 0; look < 30 && !clicked; ++look) {
            AwaitWhileReading(partner, "\x01", 100ms, {mServer.get(), &client});
            clicked = hx::test::ReadFile(inputLog).find(" buttons=L--") != std::string::npos;
        }
    }
    ASSERT_TRUE(clicked) << "the partner's click did not reach the client: " << hx::test::ReadFile(inputLog);
    client.Send("quit:");
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    partner.Send("quit");
    EXPECT_EQ(partner.Finish(kRunBound), 0);
    EXPECT_EQ(mServer->Finish(kRunBound), 0);

    const hx::test::TextPattern frontLine(
        "status (image|menu) \\S+|status removed|item \\S+ (title .*|state [01]|hidden [01])|"
        "window \\S+ (shown level -?[0-9]+|closed)|field \\S+ (value .*|changed)|"
        "table \\S+ (rows [0-9]+|row [0-9]+ username=.* showing=[01] allowingControl=[01])|"
        "alert (caption|text) .*|alert answered 1");
    EXPECT_EQ(LinesNotMatching(client.Stdout(), frontLine), std::vector<std::string>{}) << client.Stdout();
    EXPECT_EQ(LinesNotMatching(client.Stderr(), hx::test::TextPattern("client: .*")), std::vector<std::string>{})
        << client.Stderr();
    // the session was whole: the screen was shown and the partner listed
    EXPECT_NE(client.Stdout().find("status image revOzuRavu_normal_48"), std::string::npos) << client.Stdout();
    EXPECT_NE(client.Stdout().find("table userTable rows 2"), std::string::npos) << client.Stdout();
}

}  // namespace
}  // namespace program_test
