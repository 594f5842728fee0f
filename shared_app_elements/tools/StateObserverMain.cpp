// state_observer CHANNEL: prints the state of the client that publishes it
// on its observe channel, one line per change, until the channel closes
// or SIGTERM (or SIGINT) comes. Test tooling, never linked into the client;
// docs/state-observer.md describes its lines.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "FullLog.h"
#include "Manager.h"
#include "replication/SerializationStartup.h"
#include "support/StateObserver.h"
#include "support/TestClientProtocol.h"

namespace {

constexpr uint32_t kConnectBoundMs = 10000;

std::atomic<bool> gTerminate{false};

extern "C" void OnTerminate(int)
{
    gTerminate = true;
}

// The libraries' errors and warnings go to standard error: standard output
// holds the observer's lines only. Their profiles and traces (the layer
// timer's statistics every 20 s) are for a log nobody reads here.
void LogToStandardError(int level, const std::string& message)
{
    if (level > hx::LogWarning) {
        return;
    }
    std::fwrite(message.data(), 1, message.size(), stderr);
    if (message.empty() || message.back() != '\n') {
        std::fputc('\n', stderr);
    }
}

void PrintLine(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Observe(const std::string& channel)
{
    shared_test::StateObserver observer(&PrintLine);
    if (const hx::ErrorID error = observer.Connect(channel, kConnectBoundMs); error != hx::NoError) {
        PrintLine("observer: channel " + shared_test::EscapeEventText(channel) + " cannot be reached (" + std::to_string(error) + ")");
        return 1;
    }
    PrintLine("observer: observing " + shared_test::EscapeEventText(channel));
    while (!gTerminate && !observer.IsClosed()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool closed = observer.IsClosed();
    observer.Close();
    PrintLine(closed ? "observer: channel closed" : "observer: terminated");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    struct sigaction action {};
    action.sa_handler = &OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (argc != 2) {
        PrintLine("usage: state_observer CHANNEL");
        return 2;
    }
    hx::SetLogSink(&LogToStandardError);
    // The libraries see no options of ours.
    char* libraryArguments[] = {argv[0], nullptr};
    hx::InitializeManager(false, 1, libraryArguments);
    sl::InitializeSerialization();
    const int result = Observe(argv[1]);
    sl::ReleaseSerialization();
    hx::ReleaseManager();
    return result;
}
