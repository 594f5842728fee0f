#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Delegate.h"
#include "ErrorID.h"
#include "SmartPtr.h"

class VurorAccessInterface;

namespace sl {
class ControlConnector;
class IExternizable;
class RPC_Server;
class TypeRepository;
}  // namespace sl

// The state tree of one process (a control mediator's VurorAccessInterface
// with its children) for the user's own local front ends: an RPC server of
// its own publishes the root and its four accessors, and a local-connection stack listens on the
// channel of the user's local area, each peer on an accepted stack of its
// own. Peers may subscribe to the tree and send the accessors' requests;
// nothing else is published there. Opened only when the process's command
// line asks for it; the area is the user's own, 0600, so only the user's
// processes reach the channel.
// Threads: Open and Close on one thread (the owner's); the accept slot runs
// under the listening stack's locks and only queues the stack; the binding
// thread binds and unbinds the accepted stacks. mLock guards mAccepted,
// mBound and mStopping.
class ObserveChannel : public hx::delegate::comfort::CallBack {
public:
    // The network address the server's node has: peers' images of the root
    // live at this name followed by the root's instance name.
    static constexpr char kNodeName[] = "observed";
    // Where the root's children are published, each for a subscription of
    // its own: peers' images live at kNodeName, '/' and the path.
    static constexpr char kApplicationPath[] = "applicationState";
    static constexpr char kSessionPath[] = "sessionState";
    static constexpr char kUserPath[] = "userState";
    static constexpr char kDesktopPath[] = "desktopSharing";
    // Environment variable of a test's area prefix (the local areas' test
    // hook), which the processes the test starts take over.
    static constexpr char kTestAreaPrefixVariable[] = "HX_TEST_AREA_PREFIX";
    // Longest channel name taken.
    static constexpr size_t kMaxChannelLength = 64;

    explicit ObserveChannel(VurorAccessInterface& root);
    // Closes the channel.
    ~ObserveChannel();
    ObserveChannel(const ObserveChannel&) = delete;
    ObserveChannel& operator=(const ObserveChannel&) = delete;

    // 1 to kMaxChannelLength letters, digits, '-', '_' and '.': a channel
    // name is a listener's name in the area, where '%' and '/' mean more.
    static bool IsValidChannelName(const std::string& name);
    // The test's area prefix from kTestAreaPrefixVariable, when it is set:
    // it must start with "hx_lc_test_" and hold only letters, digits and
    // '_'. False, with one log line, for another value; the areas stay the
    // user's real ones then.
    static bool UseTestAreaPrefixWhenSet();

    // Publishes the root and listens on the channel, returning once the
    // listener accepts; hx_WrongParameter for an invalid name or an open
    // channel, sl_PortNameIsBusy when the name is taken or the area refused,
    // each with one log line.
    hx::ErrorID Open(const std::string& channel);
    // Stops listening, closes every peer's stack and lets the root go; the
    // root may end after it. Safe to call more than once.
    void Close();
    bool IsOpen() const { return mListener != nullptr; }
    // The peers whose stacks are bound to the server.
    size_t BoundPeers() const;

    // The classes a copy of the tree and its events are made of.
    static void AddStateTreeTypes(sl::TypeRepository& types);
    // An RPC server on a local-connection stack in both directions, and
    // apart again; the peer's channel is the stack's sink id.
    static void BindServer(sl::RPC_Server& server, sl::ControlConnector& stack);
    static void UnbindServer(sl::RPC_Server& server, sl::ControlConnector& stack);

private:
    void OnAccept(hx::ErrorID error, sl::ControlConnector* listener,
                  hx::smart_ptr::Ptr<sl::ControlConnector> accepted);
    void RunBinding();
    void Bind(const hx::smart_ptr::Ptr<sl::ControlConnector>& stack);
    void Unbind(const hx::smart_ptr::Ptr<sl::ControlConnector>& stack);

    VurorAccessInterface& mRoot;
    // The published objects, the root last; held until they leave.
    std::vector<hx::smart_ptr::Ptr<sl::IExternizable>> mPublished;
    sl::RPC_Server* mServer = nullptr;
    sl::ControlConnector* mListener = nullptr;
    std::thread mBinding;
    mutable std::mutex mLock;
    std::condition_variable mWake;
    std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> mAccepted;
    std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> mBound;
    bool mStopping = false;
};
