// The client in a session of the loopback conference server.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProgramTestSupport.h"

namespace program_test {
namespace {

using namespace std::chrono_literals;

class ClientSessionTest : public ClientProgramTest {
protected:
    // The loopback conference server writing its definitions to the file,
    // and its session id; null when it did not start.
    std::unique_ptr<ClientProcess> StartServer(const std::string& definitions, std::string& id)
    {
        // its relay ports are fixed: another test's server on this machine
        // may hold them for a while
        std::unique_ptr<ClientProcess> started;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            started = std::make_unique<ClientProcess>(std::vector<std::string>{
                std::filesystem::absolute("../application/conference_server").string(), "--definitions",
                definitions});
            if (!started->ReadUntil("conference-server relays", 20s)) {
                started.reset();
                std::this_thread::sleep_for(1s);
            }
        }
        if (started) {
            const std::string& banner = started->Stdout();
            const size_t at = banner.find(" session ");
            id = at == std::string::npos ? std::string() : banner.substr(at + 9, 8);
        }
        return started;
    }
};

// The loopback conference server with its session: the client given its
// definitions enters the session with the typed id, and SIGTERM leaves it.
TEST_F(ClientSessionTest, TypedIdEntersTheServersSessionAndTermSignalLeavesIt)
{
    const std::string definitions = mDir.File("defs.xml");
    std::string id;
    std::unique_ptr<ClientProcess> started = StartServer(definitions, id);
    ASSERT_TRUE(started) << "the conference server did not start";
    ASSERT_EQ(id.size(), 8u) << started->Stdout();
    ClientProcess& server = *started;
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
    std::string id;
    std::unique_ptr<ClientProcess> started = StartServer(definitions, id);
    ASSERT_TRUE(started) << "the conference server did not start";
    ASSERT_EQ(id.size(), 8u) << started->Stdout();
    ClientProcess& server = *started;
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
        EXPECT_TRUE(creator.ReadUntil("Running ControlMediator", 30s)) << creator.Stdout();
        EXPECT_TRUE(creator.ReadUntil("OnEnteringSession", 30s)) << "the loop starts by opening a session";
        creator.Signal(SIGTERM);
        EXPECT_EQ(creator.Finish(kRunBound), 0) << creator.Stderr();
    }
    ClientProcess a(clientIn("a", {"--join", id, "--demo-screen=pattern", "--input-sink-log", inputLog}));
    // the id goes into the connect window's field, then Connect is used
    EXPECT_TRUE(a.ReadUntil("field sessionIdField value " + id + "\n", 30s)) << a.Stdout();
    EXPECT_TRUE(a.ReadUntil("New State: Initializing Session", 30s)) << a.Stdout() << a.Stderr();
    EXPECT_TRUE(a.ReadUntil("table userTable row 0 username=MacClient", 30s)) << a.Stdout();
    ClientProcess b(clientIn("b", {"--join", id}));
    EXPECT_TRUE(b.ReadUntil("New State: Initializing Session", 30s)) << b.Stdout() << b.Stderr();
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

}  // namespace
}  // namespace program_test
