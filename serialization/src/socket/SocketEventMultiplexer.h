#pragma once

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "ErrorID.h"
#include "FullLog.h"
#include "Singleton.h"
#include "time/LayerTimer.h"

namespace sl {

class NetworkLayerInterface;
class TcpIpDirectLayer_w_Select;

// Polls the sockets of registered socket layers on the layer-timer thread,
// without waiting: every tick a receive pass calls OnReceive of each layer
// whose socket is readable while it waits for bytes, and a send pass calls
// OnSend of each layer whose socket is writable while it has queued writes.
// The timers run only while a layer is registered.
// t_layer provides GetPeerSocket(), HasPendingRead(), HasPendingWrite(),
// OnReceive(), OnSend() and OnStackRemoved(hx::ErrorID).
//
// Threads and locks: AddStack and RemoveStack come from any thread, with the
// layer's own locks held, and only queue under mRegistrationLock, which is
// taken last of all locks and never held while a layer is called. The
// passes run on the timer thread under mPassLock, which guards mActive and
// comes before the layers' locks; Forget takes it so that a layer that goes
// away is never called again.
template <class t_layer>
class SocketEventPoller {
public:
    // Registers the layer from the next tick on.
    void AddStack(t_layer* layer)
    {
        std::lock_guard<std::mutex> guard(mRegistrationLock);
        mToAdd.insert(layer);
        hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
        const int interval = std::max<int>(1, static_cast<int>(kPassQs / timer->GetResolution()));
        if (mReceiveTimer == hx::LayerTimer::INVALID_HANDLE) {
            mReceiveTimer = timer->SetTimer(hx::LayerTimer::QUEUE_FIRST, 100, &TimedReceive, this, interval, nullptr,
                                            "SocketEventMultiplexer::TimedReceive");
        }
        if (mSendTimer == hx::LayerTimer::INVALID_HANDLE) {
            mSendTimer = timer->SetTimer(hx::LayerTimer::QUEUE_LAST, 1000, &TimedSend, this, interval, nullptr,
                                         "SocketEventMultiplexer::TimedSend");
        }
    }

    // Queues the removal; at the next tick the layer is dropped and its
    // OnStackRemoved(0) called.
    void RemoveStack(t_layer* layer)
    {
        std::lock_guard<std::mutex> guard(mRegistrationLock);
        mToRemove.insert(layer);
    }

    // For a layer that is going away: afterwards nothing of this poller
    // refers to it. Waits for a pass on another thread to end; called
    // without any lock of the layer held.
    void Forget(t_layer* layer)
    {
        std::lock_guard<std::recursive_mutex> pass(mPassLock);
        mActive.erase(layer);
        std::lock_guard<std::mutex> guard(mRegistrationLock);
        mToAdd.erase(layer);
        mToRemove.erase(layer);
    }

    // No layer registered or waiting and no timer set.
    bool IsIdle() const
    {
        std::lock_guard<std::recursive_mutex> pass(mPassLock);
        std::lock_guard<std::mutex> guard(mRegistrationLock);
        return mActive.empty() && mToAdd.empty() && mToRemove.empty() &&
               mReceiveTimer == hx::LayerTimer::INVALID_HANDLE && mSendTimer == hx::LayerTimer::INVALID_HANDLE;
    }

    static void TimedReceive(void* poller, const uint64_t&)
    {
        auto* self = static_cast<SocketEventPoller*>(poller);
        std::lock_guard<std::recursive_mutex> pass(self->mPassLock);
        self->ProcessPendingRegistrations();
        self->Pass(POLLIN, &t_layer::HasPendingRead, [](t_layer& layer) { layer.OnReceive(); });
    }
    static void TimedSend(void* poller, const uint64_t&)
    {
        auto* self = static_cast<SocketEventPoller*>(poller);
        std::lock_guard<std::recursive_mutex> pass(self->mPassLock);
        self->ProcessPendingRegistrations();
        self->Pass(POLLOUT, &t_layer::HasPendingWrite, [](t_layer& layer) { layer.OnSend(); });
    }

protected:
    SocketEventPoller() = default;
    ~SocketEventPoller() { KillTimers(TakeTimers()); }
    SocketEventPoller(const SocketEventPoller&) = delete;
    SocketEventPoller& operator=(const SocketEventPoller&) = delete;

private:
    // A pass every 20 ms, so one at every tick of the 16 ms timer.
    static constexpr uint32_t kPassQs = 20000;

    // On the timer thread, under mPassLock.
    void ProcessPendingRegistrations()
    {
        std::set<t_layer*> added;
        std::set<t_layer*> removed;
        {
            std::lock_guard<std::mutex> guard(mRegistrationLock);
            added.swap(mToAdd);
            removed.swap(mToRemove);
        }
        mActive.insert(added.begin(), added.end());
        for (t_layer* layer : removed) {
            // Forgotten meanwhile (by a callback of an earlier removal).
            if (mActive.erase(layer) != 0) {
                layer->OnStackRemoved(hx::NoError);
            }
        }
        std::pair<unsigned, unsigned> idle{hx::LayerTimer::INVALID_HANDLE, hx::LayerTimer::INVALID_HANDLE};
        {
            std::lock_guard<std::mutex> guard(mRegistrationLock);
            if (mActive.empty() && mToAdd.empty()) {
                idle = TakeTimers();
            }
        }
        KillTimers(idle);
    }

    // Under mRegistrationLock: the timers, which from now on count as not set.
    std::pair<unsigned, unsigned> TakeTimers()
    {
        return {std::exchange(mReceiveTimer, hx::LayerTimer::INVALID_HANDLE),
                std::exchange(mSendTimer, hx::LayerTimer::INVALID_HANDLE)};
    }
    // Without mRegistrationLock: killing waits for a running callback, which
    // takes it.
    static void KillTimers(std::pair<unsigned, unsigned> ids)
    {
        hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr();
        for (unsigned id : {ids.first, ids.second}) {
            if (id != hx::LayerTimer::INVALID_HANDLE && timer) {
                timer->KillTimer(id, nullptr);
            }
        }
    }

    // Calls call(layer) for each active layer that wants the event and whose
    // socket has it (or an error or hang-up, which the call discovers).
    template <class t_call>
    void Pass(short event, bool (t_layer::*wants)() const, t_call call)
    {
        mPollSet.clear();
        mPolled.clear();
        for (t_layer* layer : mActive) {
            const int socket = layer->GetPeerSocket();
            if (socket >= 0 && (layer->*wants)()) {
                mPollSet.push_back(pollfd{socket, event, 0});
                mPolled.push_back(layer);
            }
        }
        if (mPollSet.empty()) {
            return;
        }
        int ready = 0;
        do {
            ready = ::poll(mPollSet.data(), mPollSet.size(), 0);
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            LogPollFailure(event == POLLIN);
            return;
        }
        for (size_t i = 0; i < mPollSet.size() && ready > 0; ++i) {
            if (mPollSet[i].revents == 0) {
                continue;
            }
            --ready;
            // An earlier call of this pass may have made the layer go.
            if (mActive.count(mPolled[i]) != 0) {
                call(*mPolled[i]);
            }
        }
    }

    static void LogPollFailure(bool receiving)
    {
        const int error = errno;
        if (receiving) {
            hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__) << "an unknown error (" << error
                                      << ") while retrieving information from socket api...";
        } else {
            hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__)
                                      << "an unknown error while retrieving information from socket api...";
        }
    }
    static constexpr char kLogPath[] = "serialization/src/TcpIpDirectLayer_w_Select";

    mutable std::mutex mRegistrationLock;
    std::set<t_layer*> mToAdd;
    std::set<t_layer*> mToRemove;
    unsigned mReceiveTimer = hx::LayerTimer::INVALID_HANDLE;
    unsigned mSendTimer = hx::LayerTimer::INVALID_HANDLE;

    mutable std::recursive_mutex mPassLock;
    std::set<t_layer*> mActive;
    std::vector<pollfd> mPollSet;
    std::vector<t_layer*> mPolled;
};

// The process-wide poller of the direct socket layers.
class SocketEventMultiplexer : public SocketEventPoller<TcpIpDirectLayer_w_Select>,
                               public hx::ISingleton<SocketEventMultiplexer> {
};

// The process-wide poller of the tunnel stacks' socket layers.
class SocketEventMultiplexer_ot : public SocketEventPoller<NetworkLayerInterface>,
                                  public hx::ISingleton<SocketEventMultiplexer_ot> {
};

}  // namespace sl
