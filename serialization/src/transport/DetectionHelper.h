#pragma once

#include <mutex>
#include <string>

#include "Delegate.h"
#include "ErrorID.h"
#include "SmartPtr.h"
#include "transport/ConnectionSettings.h"

namespace sl {

class NetworkLayer;

// Asks the connection settings manager for working settings on behalf of
// one network layer and connects the layer's transport when the answer for
// its target arrives. The manager's result signal carries the answers to
// every request of the process; the helper takes only the one for its own
// target key, once.
// Threads: startDetectNetworkSettings and Cancel from the layer's callers;
// the result handler on the thread that emits it. mLock guards the key and
// whether a result is awaited; it is never held while the layer is called.
class DetectionHelper : public hx::delegate::comfort::CallBack {
public:
    explicit DetectionHelper(NetworkLayer* layer) : mLayer(layer) {}
    // First waits for a result handler running on another thread: it still
    // reads the key and the lock.
    ~DetectionHelper() { disconnect_all(); }
    DetectionHelper(const DetectionHelper&) = delete;
    DetectionHelper& operator=(const DetectionHelper&) = delete;

    // Starts a request for a copy of the settings; 0.
    hx::ErrorID startDetectNetworkSettings(const CONNECTION_SETTINGS& settings);
    void DetectionResultHandler(std::string key, hx::ErrorID error, hx::smart_ptr::Ptr<CONNECTION_SETTINGS> settings);
    // True when a result was awaited: it will now reach no one.
    bool Cancel();

private:
    void StopListening();

    NetworkLayer* const mLayer;
    std::mutex mLock;
    std::string mTargetKey;  // mLock
    bool mAwaiting = false;  // mLock
};

}  // namespace sl
