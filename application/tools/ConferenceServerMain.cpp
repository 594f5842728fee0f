// conference_server: one conference session on 127.0.0.1 for the test
// clients, test tooling that no target of the client links. Options and
// behaviour: docs/conference-server.md. Ends, closing every client, within
// 5 s of SIGTERM or of its standard input closing.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ConferenceServer.h"

namespace {

std::atomic<bool> gTerminate{false};

void OnTerminate(int) { gTerminate = true; }

std::mutex gOutputLock;

void PrintLine(const std::string& line)
{
    std::lock_guard<std::mutex> guard(gOutputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// False once standard input has reached its end (or failed).
bool InputOpen()
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0) {
        return true;
    }
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    return got > 0;
}

bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !bytes.empty();
}

bool WriteFile(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out || !(out << text) || !out.flush()) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

int Run(const al::test::ConferenceServerCommandLine& command)
{
    al::test::ConferenceServerOptions options = command.options;
    if (!command.keyFile.empty() && !ReadFile(command.keyFile, options.privateKey)) {
        PrintLine("conference-server: the key file cannot be read");
        return 2;
    }
    al::test::ConferenceServer server(options, &PrintLine);
    if (!server.Start()) {
        return 1;
    }
    if (!command.definitionsFile.empty() && !WriteFile(command.definitionsFile, server.ServerDefinition())) {
        PrintLine("conference-server: the definitions file cannot be written");
        server.Stop();
        return 1;
    }
    PrintLine(server.Banner());
    std::string relays = "conference-server relays";
    for (uint16_t port : al::test::ConferenceServer::RelayedPorts()) {
        relays += ' ' + std::to_string(port);
    }
    PrintLine(relays);
    while (!gTerminate && InputOpen()) {
        server.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    PrintLine("conference-server ending");
    server.Stop();
    PrintLine("conference-server ended");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    struct sigaction action{};
    action.sa_handler = &OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    al::test::ConferenceServerCommandLine command;
    std::string error;
    if (!al::test::ParseConferenceServerCommandLine(std::vector<std::string>(argv + 1, argv + argc), command, error)) {
        PrintLine("conference-server: " + error);
        PrintLine("usage: conference_server [--port N] [--session-id ID] [--key FILE] [--definitions FILE] "
                  "[--init-text TEXT] [--silence-seconds N] [--unanswered CALL]...");
        return 2;
    }
    return Run(command);
}
