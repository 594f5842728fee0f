// The client in a session of the loopback conference server.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProgramTestSupport.h"

namespace program_test {
namespace {

using namespace std::chrono_literals;

class ClientSessionTest : public ClientProgramTest {
};

// The loopback conference server with its session: the client given its
// definitions enters the session with the typed id, and SIGTERM leaves it.
TEST_F(ClientSessionTest, TypedIdEntersTheServersSessionAndTermSignalLeavesIt)
{
    const std::string definitions = mDir.File("defs.xml");
    // its relay ports are fixed: another test's server on this machine may
    // hold them for a while
    std::unique_ptr<ClientProcess> started;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        started = std::make_unique<ClientProcess>(std::vector<std::string>{
            std::filesystem::absolute("../application/conference_server").string(), "--definitions", definitions});
        if (!started->ReadUntil("conference-server relays", 20s)) {
            started.reset();
            std::this_thread::sleep_for(1s);
        }
    }
    ASSERT_TRUE(started) << "the conference server did not start";
    ClientProcess& server = *started;
    const std::string& banner = server.Stdout();
    const size_t at = banner.find(" session ");
    ASSERT_NE(at, std::string::npos) << banner;
    const std::string id = banner.substr(at + 9, 8);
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

}  // namespace
}  // namespace program_test
