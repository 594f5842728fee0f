// The client when its session does not come about or its server goes: a
// creator who never comes, the server lost while the session is found and
// while the password is asked, a connection gone silent behind a proxy, and
// the quit while an alert is open. In each the client says what happened
// at once and answers its user.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ProbeFront.h"
#include "support/ProgramTestSupport.h"

namespace program_test {
namespace {

using namespace std::chrono_literals;

// The silence after which the server and the client give a connection up in
// the silent proxy's case: twice the pings' period, so that a ping late on a
// loaded machine does not end a live connection.
constexpr int kSilenceSeconds = 5;

// The rest of a script once an alert is open: the menus still work (the
// connect window opens), the alert is answered, and the client quits.
const std::string kMenusAnswerAndQuit =
    "showConnect:\n"
    "wait 20000 window connectWindow shown\n"
    "answer\n"
    "wait 20000 alert answered 1\n"
    "quit:\n";

class ClientReliabilityTest : public ServerProgramTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartServer(mDefinitions, mServerOptions)); }

    // A folder of its own for a program: its home and working folder, with
    // the settings file.
    std::string HomeWith(const std::string& name, const std::string& settings)
    {
        const std::string home = mDir.File(name);
        std::filesystem::create_directory(home);
        std::ofstream(home + "/settings.xml") << "<settings>" << settings << "</settings>";
        return home;
    }
    // The headless client in home over the definitions and the script.
    std::vector<std::string> ClientIn(const std::string& home, const std::string& definitions,
                                      std::vector<std::string> options, const std::string& script)
    {
        std::vector<std::string> words = {"env", "-C", home, "HOME=" + home, Program(), "--headless",
                                          "--definitions", definitions};
        words.insert(words.end(), options.begin(), options.end());
        const std::string path = home + "/script.txt";
        std::ofstream(path) << script;
        words.insert(words.end(), {"--script", path});
        return words;
    }
    // The test client that creates the session, its settings given; once
    // the session is open.
    std::unique_ptr<ClientProcess> Creator(const std::string& settings)
    {
        const std::string home = HomeWith("creator", settings);
        auto creator = std::make_unique<ClientProcess>(std::vector<std::string>{
            std::filesystem::absolute("../shared_app_elements/test_client").string(), "--home", home, "--definitions",
            mDefinitions});
        EXPECT_TRUE(AwaitWhileReading(*creator, "status 202 Not Connected", 30s, {mServer.get()}))
            << creator->Stdout();
        creator->Send("create");
        EXPECT_TRUE(AwaitWhileReading(*creator, "status 212 ", 30s, {mServer.get()})) << creator->Stdout();
        return creator;
    }
    // The definitions with the server's port replaced by port.
    std::string DefinitionsThrough(uint16_t port)
    {
        std::ifstream in(mDefinitions);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string open = "<portnumber>";
        const size_t from = text.find(open);
        const size_t to = text.find("</portnumber>", from);
        EXPECT_TRUE(from != std::string::npos && to != std::string::npos) << text;
        if (from != std::string::npos && to != std::string::npos) {
            text.replace(from + open.size(), to - from - open.size(), std::to_string(port));
        }
        const std::string through = mDir.File("through.xml");
        std::ofstream(through) << text;
        return through;
    }
    // The server gone at once, as a crash or a power cut takes it.
    void LoseTheServer()
    {
        mServer->Signal(SIGKILL);
        mServer->Finish(kRunBound);
    }

    const std::string mDefinitions = mDir.File("defs.xml");
    std::vector<std::string> mServerOptions;
};

// A joiner whose creator never comes: the wait ends with its alert, and
// while that is open the menus still work; answered, the client is idle.
TEST_F(ClientReliabilityTest, ACreatorWhoNeverComesEndsTheJoinAndTheClientStillAnswers)
{
    const std::string home = HomeWith("joiner", "<SessionElementsWaitSeconds>1</SessionElementsWaitSeconds>");
    ClientProcess client(ClientIn(home, mDefinitions, {"--join", mId},
                                  "wait 30000 alert caption Timeout\n" + kMenusAnswerAndQuit));
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stdout() << client.Stderr();
    const std::string& out = client.Stdout();
    const size_t found = out.find("item statusItem1 title Initializing Session\n");
    ASSERT_NE(found, std::string::npos) << out;
    EXPECT_NE(out.find("alert text nobody opened the session: its creator did not come in time\n", found),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("item statusItem1 title Not connected...\n", found), std::string::npos) << out;
}

// The first SIGTERM quits while an alert waits for the user.
TEST_F(ClientReliabilityTest, TheFirstTermSignalQuitsWhileAnAlertIsOpen)
{
    const std::string home = HomeWith("joiner", "<SessionElementsWaitSeconds>1</SessionElementsWaitSeconds>");
    // The script waits on, so that only the signal ends the client.
    ClientProcess client(ClientIn(home, mDefinitions, {"--join", mId},
                                  "wait 30000 alert caption Timeout\n"
                                  "wait 600000 no such line\n"));
    ASSERT_TRUE(AwaitWhileReading(client, "alert caption Timeout", 30s, {mServer.get()}))
        << client.Stdout() << client.Stderr();
    client.Signal(SIGTERM);
    EXPECT_EQ(client.Finish(20s), 0) << "a second signal was needed\n" << client.Stdout() << client.Stderr();
}

// The server lost while the joiner waits in "Initializing Session": the
// loss is said, and the client answers meanwhile.
TEST_F(ClientReliabilityTest, TheServerLostWhileTheSessionIsFoundIsSaidAndTheClientStillAnswers)
{
    const std::string home = HomeWith("joiner", "");
    ClientProcess client(ClientIn(home, mDefinitions, {"--join", mId},
                                  "wait 30000 item statusItem1 title Initializing Session\n"
                                  "wait 30000 alert caption Connection error\n" + kMenusAnswerAndQuit));
    ASSERT_TRUE(AwaitWhileReading(client, "item statusItem1 title Initializing Session\n", 30s, {mServer.get()}))
        << client.Stdout() << client.Stderr();
    LoseTheServer();
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stdout() << client.Stderr();
    EXPECT_NE(client.Stdout().find("alert text The connection was unexpectedly interrupted.\n"), std::string::npos)
        << client.Stdout();
}

// The server lost while the user is asked for the session password: the
// window closes and the loss is said at once, not when the question's own
// wait (two minutes) has passed.
TEST_F(ClientReliabilityTest, TheServerLostInThePasswordWindowClosesItAndIsSaidAtOnce)
{
    std::unique_ptr<ClientProcess> creator = Creator("<SessionPassword>right</SessionPassword>");
    const std::string home = HomeWith("joiner", "");
    ClientProcess client(ClientIn(home, mDefinitions, {"--join", mId},
                                  "wait 30000 window sessionPasswordWindow shown\n"
                                  "wait 30000 window sessionPasswordWindow closed\n"
                                  "wait 30000 alert caption Connection error\n"
                                  "answer\n"
                                  "quit:\n"));
    ASSERT_TRUE(AwaitWhileReading(client, "window sessionPasswordWindow shown", 30s, {mServer.get(), creator.get()}))
        << client.Stdout() << client.Stderr();
    LoseTheServer();
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stdout() << client.Stderr();
    EXPECT_NE(client.Stdout().find("alert text The connection was unexpectedly interrupted.\n"), std::string::npos)
        << client.Stdout();
    creator->Send("quit");
    creator->Finish(kRunBound);
}

class SilentProxyTest : public ClientReliabilityTest {
protected:
    SilentProxyTest() { mServerOptions = {"--silence-seconds", std::to_string(kSilenceSeconds)}; }
};

// A proxy between the client and the server stops forwarding and keeps
// both ends open. Before, the pings keep the quiet session for longer than
// the bound; after, both ends give the connection up within it: the
// client says the loss, the creator sees the client leave.
TEST_F(SilentProxyTest, ASilentConnectionEndsAsALostOneOnBothEnds)
{
    std::unique_ptr<ClientProcess> creator = Creator("");
    sl::test::ProbeFront proxy(0, mPort);
    ASSERT_TRUE(proxy.Ready());
    const std::string silence = std::to_string(kSilenceSeconds);
    const std::string home = HomeWith("joiner", "<ConnectionSilenceSeconds>" + silence + "</ConnectionSilenceSeconds>");
    ClientProcess client(ClientIn(home, DefinitionsThrough(proxy.Port()), {"--join", mId},
                                  "wait 60000 title Connected to\n"
                                  "wait 120000 alert caption Connection error\n"
                                  "answer\n"
                                  "quit:\n"));
    ASSERT_TRUE(AwaitWhileReading(client, "title Connected to", 60s, {mServer.get(), creator.get()}))
        << client.Stdout() << client.Stderr();
    ASSERT_TRUE(AwaitWhileReading(*creator, "user-entered", 30s, {mServer.get(), &client})) << creator->Stdout();
    // Quiet for one and a half bounds: only the pings go either way.
    EXPECT_FALSE(AwaitWhileReading(client, "alert caption", std::chrono::seconds(kSilenceSeconds * 3 / 2),
                                   {mServer.get(), creator.get()}))
        << "a live connection was given up: " << client.Stdout();
    proxy.StopForwarding();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(AwaitWhileReading(client, "alert text The connection was unexpectedly interrupted.", 60s,
                                  {mServer.get(), creator.get()}))
        << client.Stdout() << client.Stderr();
    const auto noticed = std::chrono::steady_clock::now() - stopped;
    // Silence counts from the last ping, up to a period before the stop.
    EXPECT_GE(noticed, std::chrono::seconds(kSilenceSeconds) - std::chrono::milliseconds(3000));
    EXPECT_NE(client.Stdout().find("alert text nothing came from the server for "), std::string::npos)
        << client.Stdout();
    EXPECT_TRUE(AwaitWhileReading(*creator, "user-left", 60s, {mServer.get(), &client})) << creator->Stdout();
    EXPECT_EQ(client.Finish(kRunBound), 0) << client.Stderr();
    creator->Send("quit");
    EXPECT_EQ(creator->Finish(kRunBound), 0);
}

}  // namespace
}  // namespace program_test
