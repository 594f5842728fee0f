#pragma once

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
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

// The most bytes one pass of a layer reads, and the most it writes: a pass
// that moved this much may have left more, which the next pass takes after
// the other layers have had theirs.
inline constexpr uint32_t kSocketPassBytes = 256u << 10;

// Drives the sockets of registered socket layers on the layer-timer thread
// as they become ready, between the timer's ticks: each socket is watched
// for readiness (edge-triggered), and a pass calls OnReceive of each layer
// whose socket became readable while it waits for bytes, and OnSend of each
// whose socket became writable while it has queued writes. A layer that
// starts to wait for bytes already there, or to write, reads or writes on
// its own thread at once and waits for readiness only when the socket has
// nothing more or no room. A layer that reached kSocketPassBytes is passed
// again after the others. The event runs only while a layer is registered.
// t_layer provides GetPeerSocket(), HasPendingRead(), HasPendingWrite(),
// OnReceive() and OnSend() (the bytes moved), NoteReadEnd() (the peer has
// hung up or the socket failed: the next read finds out) and
// OnStackRemoved(hx::ErrorID).
//
// Threads and locks: AddStack and RemoveStack come from any thread, with the
// layer's own locks held, and only queue under mRegistrationLock, which is
// taken last of all locks and never held while a layer is called. The
// passes run on the timer thread under mPassLock, which guards mActive and
// the sets of layers to pass again and comes before the layers' locks;
// Forget takes it so that a layer that goes away is never called again.
template <class t_layer>
class SocketEventPoller {
public:
    // Registers the layer from the next pass on, which comes at once.
    void AddStack(t_layer* layer)
    {
        unsigned event = hx::LayerTimer::INVALID_HANDLE;
        {
            std::lock_guard<std::mutex> guard(mRegistrationLock);
            mToAdd.insert(layer);
            event = EnsureEvent();
        }
        PromptPass(event);
    }

    // Queues the removal; at the next pass, which comes at once, the layer
    // is dropped and its OnStackRemoved(0) called.
    void RemoveStack(t_layer* layer)
    {
        unsigned event = hx::LayerTimer::INVALID_HANDLE;
        {
            std::lock_guard<std::mutex> guard(mRegistrationLock);
            mToRemove.insert(layer);
            event = mEvent;
        }
        PromptPass(event);
    }

    // A layer that stopped at kSocketPassBytes on its own thread, with bytes
    // or room left that no readiness will announce, is passed again soon.
    void PassAgain(t_layer* layer, bool read)
    {
        unsigned event = hx::LayerTimer::INVALID_HANDLE;
        {
            std::lock_guard<std::mutex> guard(mRegistrationLock);
            (read ? mToReadAgain : mToWriteAgain).insert(layer);
            event = mEvent;
        }
        PromptPass(event);
    }

    // For a layer that is going away: afterwards nothing of this poller
    // refers to it. Waits for a pass on another thread to end; called
    // without any lock of the layer held, before the layer closes its socket.
    // The last layer forgotten takes the event with it, as a removal does:
    // an event left behind would outlive the timer it is set on, and the
    // layers of the next timer (the library started again) would never be
    // passed. Dropped, not killed: the caller may hold a lock that a
    // callback of the timer waits for.
    void Forget(t_layer* layer)
    {
        unsigned idle = hx::LayerTimer::INVALID_HANDLE;
        {
            std::lock_guard<std::recursive_mutex> pass(mPassLock);
            Unwatch(layer);
            mReadAgain.erase(layer);
            mWriteAgain.erase(layer);
            std::lock_guard<std::mutex> guard(mRegistrationLock);
            mToAdd.erase(layer);
            mToRemove.erase(layer);
            mToReadAgain.erase(layer);
            mToWriteAgain.erase(layer);
            if (mActive.empty() && mToAdd.empty() && mToRemove.empty()) {
                idle = TakeEvent();
            }
        }
        KillEvent(idle, false);
    }

    // No layer registered or waiting and no event set.
    bool IsIdle() const
    {
        std::lock_guard<std::recursive_mutex> pass(mPassLock);
        std::lock_guard<std::mutex> guard(mRegistrationLock);
        return mActive.empty() && mToAdd.empty() && mToRemove.empty() && mEvent == hx::LayerTimer::INVALID_HANDLE;
    }

    static void TimedEvents(void* poller, const uint64_t&)
    {
        auto* self = static_cast<SocketEventPoller*>(poller);
        std::lock_guard<std::recursive_mutex> pass(self->mPassLock);
        self->ProcessPendingRegistrations();
        self->Pass();
    }

protected:
    SocketEventPoller() = default;
    ~SocketEventPoller()
    {
        KillEvent(TakeEvent());
        if (mEpoll >= 0) {
            ::close(mEpoll);
        }
    }
    SocketEventPoller(const SocketEventPoller&) = delete;
    SocketEventPoller& operator=(const SocketEventPoller&) = delete;

private:
    // Readiness reports one pass takes at most; more wait for the next.
    static constexpr int kEventsPerPass = 64;

    // Under mRegistrationLock: the event of the current timer, set and
    // watching the readiness descriptor.
    unsigned EnsureEvent()
    {
        if (mEvent != hx::LayerTimer::INVALID_HANDLE) {
            return mEvent;
        }
        if (mEpoll < 0) {
            mEpoll = ::epoll_create1(EPOLL_CLOEXEC);
            if (mEpoll < 0) {
                LogFailure("no readiness descriptor: ");
            }
        }
        hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
        mEvent = timer->SetEvent(hx::LayerTimer::QUEUE_FIRST, 100, &TimedEvents, this, nullptr,
                                 "SocketEventMultiplexer::TimedEvents");
        if (mEpoll >= 0 && mEvent != hx::LayerTimer::INVALID_HANDLE) {
            timer->WatchDescriptor(mEpoll, mEvent);
        }
        return mEvent;
    }
    static void PromptPass(unsigned event)
    {
        hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr();
        if (timer && event != hx::LayerTimer::INVALID_HANDLE) {
            timer->Prompt(event);
        }
    }

    // On the timer thread, under mPassLock.
    void ProcessPendingRegistrations()
    {
        std::set<t_layer*> added;
        std::set<t_layer*> removed;
        {
            std::lock_guard<std::mutex> guard(mRegistrationLock);
            added.swap(mToAdd);
            removed.swap(mToRemove);
            mReadAgain.merge(mToReadAgain);
            mWriteAgain.merge(mToWriteAgain);
            mToReadAgain.clear();
            mToWriteAgain.clear();
        }
        for (t_layer* layer : added) {
            Watch(layer);
        }
        for (t_layer* layer : removed) {
            // Forgotten meanwhile (by a callback of an earlier removal).
            if (mActive.count(layer) != 0) {
                Unwatch(layer);
                mReadAgain.erase(layer);
                mWriteAgain.erase(layer);
                layer->OnStackRemoved(hx::NoError);
            }
        }
        unsigned idle = hx::LayerTimer::INVALID_HANDLE;
        {
            std::lock_guard<std::mutex> guard(mRegistrationLock);
            if (mActive.empty() && mToAdd.empty()) {
                idle = TakeEvent();
            }
        }
        KillEvent(idle);
    }

    // Under mPassLock: from now on its socket's readiness is reported,
    // readiness it has already included.
    void Watch(t_layer* layer)
    {
        const int socket = layer->GetPeerSocket();
        if (socket < 0 || !mActive.emplace(layer, socket).second || mEpoll < 0) {
            return;
        }
        epoll_event watch{};
        watch.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        watch.data.ptr = layer;
        if (::epoll_ctl(mEpoll, EPOLL_CTL_ADD, socket, &watch) != 0) {
            LogFailure("a socket is not watched: ");
        }
    }
    void Unwatch(t_layer* layer)
    {
        const auto entry = mActive.find(layer);
        if (entry == mActive.end()) {
            return;
        }
        if (mEpoll >= 0) {
            ::epoll_ctl(mEpoll, EPOLL_CTL_DEL, entry->second, nullptr);
        }
        mActive.erase(entry);
    }

    // Under mRegistrationLock: the event, which from now on counts as not set.
    unsigned TakeEvent() { return std::exchange(mEvent, hx::LayerTimer::INVALID_HANDLE); }
    // Without mRegistrationLock: killing from another thread waits for a
    // running pass, which takes it; dropping does not, and a pass that still
    // runs finds no layer it would call and sets nothing anew. A layer added
    // meanwhile may have set a new event that watches the descriptor: that
    // watch stays.
    void KillEvent(unsigned id, bool wait = true)
    {
        hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr();
        if (id != hx::LayerTimer::INVALID_HANDLE && timer) {
            if (mEpoll >= 0) {
                timer->ForgetDescriptor(mEpoll, id);
            }
            if (wait) {
                timer->KillTimer(id, nullptr);
            } else {
                timer->DropTimer(id);
            }
        }
    }

    // Calls the layers whose sockets became ready, and those left at their
    // bound by the last pass after them.
    void Pass()
    {
        std::set<t_layer*> readable;
        std::set<t_layer*> writable;
        readable.swap(mReadAgain);
        writable.swap(mWriteAgain);
        std::vector<t_layer*> readOrder;
        std::vector<t_layer*> writeOrder;
        epoll_event events[kEventsPerPass];
        int count = 0;
        if (mEpoll >= 0) {
            do {
                count = ::epoll_wait(mEpoll, events, kEventsPerPass, 0);
            } while (count < 0 && errno == EINTR);
            if (count < 0) {
                LogPollFailure();
                count = 0;
            }
        }
        // An error or hang-up goes to the reading side, which finds out why;
        // one that waits for no bytes now is told, as the socket announces it
        // once.
        std::set<t_layer*> hungUp;
        for (int i = 0; i < count; ++i) {
            auto* layer = static_cast<t_layer*>(events[i].data.ptr);
            if ((events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
                hungUp.insert(layer);
            }
            if ((events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 &&
                readable.count(layer) == 0) {
                readOrder.push_back(layer);
            }
            if ((events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0 && writable.count(layer) == 0) {
                writeOrder.push_back(layer);
            }
        }
        readOrder.insert(readOrder.end(), readable.begin(), readable.end());
        writeOrder.insert(writeOrder.end(), writable.begin(), writable.end());
        for (t_layer* layer : readOrder) {
            // An earlier call of this pass may have made the layer go.
            if (mActive.count(layer) == 0) {
                continue;
            }
            if (hungUp.count(layer) != 0) {
                layer->NoteReadEnd();
            }
            if (layer->HasPendingRead() && layer->OnReceive() >= kSocketPassBytes) {
                mReadAgain.insert(layer);
            }
        }
        for (t_layer* layer : writeOrder) {
            if (mActive.count(layer) != 0 && layer->HasPendingWrite() && layer->OnSend() >= kSocketPassBytes) {
                mWriteAgain.insert(layer);
            }
        }
        if (count == kEventsPerPass || !mReadAgain.empty() || !mWriteAgain.empty()) {
            unsigned event = hx::LayerTimer::INVALID_HANDLE;
            {
                std::lock_guard<std::mutex> guard(mRegistrationLock);
                event = mEvent;
            }
            PromptPass(event);
        }
    }

    static void LogFailure(const char* what)
    {
        const int error = errno;
        hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__) << what << error;
    }
    static void LogPollFailure()
    {
        const int error = errno;
        hx::FullLog(hx::LogError) << hx::LogPosition(kLogPath, __LINE__) << "an unknown error (" << error
                                  << ") while retrieving information from socket api...";
    }
    static constexpr char kLogPath[] = "serialization/src/TcpIpDirectLayer_w_Select";

    mutable std::mutex mRegistrationLock;
    std::set<t_layer*> mToAdd;
    std::set<t_layer*> mToRemove;
    std::set<t_layer*> mToReadAgain;
    std::set<t_layer*> mToWriteAgain;
    unsigned mEvent = hx::LayerTimer::INVALID_HANDLE;
    int mEpoll = -1;

    mutable std::recursive_mutex mPassLock;
    // The layers and the sockets they were watched with.
    std::map<t_layer*, int> mActive;
    std::set<t_layer*> mReadAgain;
    std::set<t_layer*> mWriteAgain;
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
