#pragma once

// The local observer of a client's state: connects to the client's observe
// channel over a local-connection stack, subscribes to the root of its
// state tree and the root's four accessors, and turns what they report
// into lines (docs/state-observer.md). Test tooling, used by the end-to-end
// test and by the program state_observer; never linked into the client.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ErrorID.h"
#include "SmartPtr.h"

class VurorAccessInterface;

namespace sl {
class ControlConnector;
class RPC_Server;
}  // namespace sl

namespace shared_test {

// A user as the observer knows him: key tells users apart (empty: nobody),
// name is the name he came with.
struct ObservedUser {
    std::string key;
    std::string name;
};

// The lines of the observed state, each once per change: a value that is
// reported again unchanged gives no line. Pure; one thread at a time.
class StateLines {
public:
    using Line = std::optional<std::string>;

    Line Application(int32_t state);
    Line Session(int32_t state);
    Line AccessId(const std::string& id);
    Line UserIn(const ObservedUser& user);
    Line UserLeft(const ObservedUser& user);
    Line Showing(const ObservedUser& user);
    Line Seeing(bool seeing);
    Line Controlling(const ObservedUser& user);
    Line Controlled(const ObservedUser& user);

    // "unknown" for a number without a name.
    static std::string ApplicationStateName(int32_t state);
    static std::string SessionStateName(int32_t state);

private:
    // The key of the user in a role; unset before the first report.
    static Line RoleLine(std::optional<std::string>& role, const char* what, const ObservedUser& user);

    std::optional<int32_t> mApplication;
    std::optional<int32_t> mSession;
    std::optional<std::string> mAccessId;
    // The users in the session by key, with the names they came with.
    std::map<std::string, std::string> mUsers;
    std::optional<std::string> mShowing;
    std::optional<bool> mSeeing;
    std::optional<std::string> mControlling;
    std::optional<std::string> mControlled;
};

class ObservedLines;

// The observer: its own RPC server with the images of the observed tree,
// on a stack connected to the channel. The serialisation library must run.
// Threads: Connect and Close on the owner's thread; the images' events on
// the library's worker thread; the sink is called one line at a time, and
// never once Close has begun.
class StateObserver {
public:
    using LineSink = std::function<void(const std::string&)>;

    explicit StateObserver(LineSink sink);
    ~StateObserver();
    StateObserver(const StateObserver&) = delete;
    StateObserver& operator=(const StateObserver&) = delete;

    // Connects to the channel of the user's local area (the test prefix
    // taken over when set) and subscribes, returning once every copy has
    // come, all within boundMs; the stack's error otherwise
    // (sl_ConnectionRefused when nobody listens there, sl_TimeOut).
    hx::ErrorID Connect(const std::string& channel, uint32_t boundMs);
    // The channel is gone: the observed process closed it or ended.
    bool IsClosed() const;
    void Close();

private:
    struct Images;

    hx::ErrorID AwaitCopies(int32_t peer, std::chrono::steady_clock::time_point deadline);

    std::shared_ptr<ObservedLines> mLines;
    sl::RPC_Server* mServer = nullptr;
    sl::ControlConnector* mStack = nullptr;
    bool mBound = false;
    std::unique_ptr<Images> mImages;
};

}  // namespace shared_test
