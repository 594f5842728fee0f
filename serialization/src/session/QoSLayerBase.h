#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "ErrorID.h"
#include "replication/QoSBindings.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "replication/TransportProperties.h"
#include "command_line/CommandLineInterface.h"
#include "session/QoSFrame.h"
#include "session/QoSScheduler.h"
#include "stack/TransportStackPolicy.h"
#include "time/LayerTimer.h"

namespace sl {

// What the QoS layer is apart from the layer below it: its send queues and
// scheduler, the send budget (static: a set bandwidth; dynamic: as fast as
// the layer below takes frames), the frame reader, its property options
// and the figures it reports.
// Packages leave on the layer-timer thread as soon as the budget allows: a
// package queued, or a frame written while the frames in flight held the
// queue back, prompts the send event. The send timer keeps the layer's
// clock every tick (the static budget, the time-out of frames in flight,
// the figures); while nothing is queued or in flight and the last second
// carried nothing either way, it is held, and the next package or the next
// bytes read resume it.
// Threads and locks: the queues, the budget and the send sequence are used
// under the stack's data lock (Write, the send timer and event, the close
// report); the reader only on the lower layer's reading thread; frame
// counts, bandwidth settings, figures and the send flags are atomic; the
// sizes of the frames in flight have a lock of their own, as write reports
// come from below.
class QoSLayerBase {
public:
    using Package = hx::smart_ptr::Ptr<SerialScatterGather>;
    using SendFrame = hx::ErrorID (*)(void* layer, Package& frame);
    // Hands the packages the layer above has waiting to the queues, under the
    // data lock; closing: the layer closes and takes all of them.
    using Feeder = void (*)(void* above, bool closing);

    // Frames handed below and not yet reported written, at most, unless
    // they hold fewer bytes than kMinBytesInFlight: small frames would
    // otherwise leave a fast link idle for the rest of the tick.
    static constexpr int32_t kMaxFramesInFlight = 32;
    static constexpr uint64_t kMinBytesInFlight = 1u << 20;
    // Figures before the first measurement, as the stack reports none.
    static constexpr int32_t kDefaultBandwidth = 40000;
    static constexpr int32_t kDefaultLatencyMs = 250;
    static constexpr uint64_t kFigureWindowQs = 1000000;

    QoSLayerBase();
    ~QoSLayerBase() = default;
    QoSLayerBase(const QoSLayerBase&) = delete;
    QoSLayerBase& operator=(const QoSLayerBase&) = delete;

    // The property callbacks, context this part.
    static hx::ErrorID OnSetProperties(std::string& properties, void* context);
    static void OnGetProperties(std::string& properties, void* context);

    // Queued bytes of a level; 9 is the sum over the nine levels.
    uint64_t GetPendingBytes(PriorityLevel level) const { return mScheduler.PendingBytes(level); }
    bool IsDynamic() const { return mDynamic.load(); }
    // Bits per second.
    int32_t GetStaticBandwidth() const { return mStaticBandwidth.load(); }
    int32_t GetFramesInFlight() const { return mFramesInFlight.load(); }
    int GetReaderState() const { return mReader.GetPhase(); }
    uint32_t GetReaderMissing() const { return mReader.Missing(); }

    // The record that a received package carries to show the level it
    // travelled at; shared, never changed.
    static const hx::smart_ptr::Ptr<TransportProperties>& LevelRecord(PriorityLevel level);
    // Whether the application withdrew the package (read under the
    // transport properties' lock).
    static bool IsCancelled(const SerialScatterGather& package);

    // Set before the layer connects: called before each send and the close.
    void SetFeeder(Feeder feeder, void* above)
    {
        mFeeder = feeder;
        mFeederContext = above;
    }
    // The send event runs as soon as the timer thread is free; any thread.
    void RequestSend();

protected:
    // Connected: reading starts, the send sequence and budget start afresh
    // and the send timeout is taken from maxTimeOutMs.
    void StartSession(int32_t maxTimeOutMs);
    // Under the data lock: every queued package, emptied, to the upper
    // write-finished callback with error; reading stops.
    void EndSession(hx::ErrorID error);
    // Under the data lock: queues the package at the level; the caller
    // asks for the send event (RequestSend) unless a send follows.
    void Queue(PriorityLevel level, const Package& package, const hx::mem::MemoryAtomList& bytes);
    // One tick of the send timer, under the data lock: sends what the budget
    // and the frames in flight allow through send; a failed send or a
    // layer below that took no frame off for the timeout is the error
    // returned.
    hx::ErrorID SendTick(uint64_t nowQs, SendFrame send, void* layer);
    // The send event, under the data lock: sends what the budget and the
    // frames in flight allow now, counting no tick.
    hx::ErrorID SendNow(SendFrame send, void* layer);
    // A frame handed below was written.
    void FrameWritten();
    // Whether the frames in flight leave room for one more.
    bool MayHandDown();
    void HandedDown(uint32_t size);
    void HandDownFailed();
    // The bytes read; each whole frame goes to the upper read-finished
    // callback as a package of its own while state is CONNECTED, so that a
    // close begun on one frame (a package that does not inflate) hands up
    // none after it. A bad frame ends reading and is returned.
    hx::ErrorID ReadBytes(Package& package, const std::atomic<State>& state);
    // Starts and stops the send timer and event; lock is the stack's data
    // lock.
    void StartTimer(void* layer, hx::LayerTimer::CallBack tick, hx::LayerTimer::CallBack event,
                    const hx::threading::Lockable* lock);
    void StopTimer(const hx::threading::Lockable* lock);
    // The send timer runs at every tick again; any thread.
    void ResumeTicks();

    LayerCallBacks mQoSAbove;

private:
    void SetDynamic();
    void SetStatic(int32_t bitsPerSecond);
    // Hands frames below while the budget and the frames in flight allow.
    hx::ErrorID SendQueued(SendFrame send, void* layer, uint32_t& sent);
    void MeasureTick(uint64_t nowQs, uint32_t sentBytes);
    // Under the data lock, at the end of a tick: holds the send timer when
    // it has nothing to keep.
    void HoldWhenQuiet();
    std::string Figures() const;

    hx::LayerTimer* mTimer;
    Feeder mFeeder = nullptr;
    void* mFeederContext = nullptr;
    unsigned mTimerId = hx::LayerTimer::INVALID_HANDLE;
    unsigned mEventId = hx::LayerTimer::INVALID_HANDLE;
    // The send event is prompted and has not run yet.
    std::atomic<bool> mSendPrompted{false};
    // The last send stopped at the frames in flight with packages queued.
    std::atomic<bool> mHeldByFlight{false};
    // The send timer is held.
    std::atomic<bool> mTicksHeld{false};
    hx::commandLineInterface mParser{0, nullptr, nullptr, true};

    QoSScheduler mScheduler;
    QoSFrameReader mReader;
    uint32_t mSendSequence = 0;
    // Bytes the static budget still allows; negative after a large frame.
    int64_t mCredit = 0;
    int32_t mTimeoutTicks = 0;
    std::atomic<int32_t> mStalledTicks{0};
    std::atomic<int32_t> mFramesInFlight{0};
    // The sizes of the frames in flight, oldest first (below reports them
    // written in the order handed down), and their sum.
    std::mutex mInFlightLock;
    std::deque<uint32_t> mInFlightSizes;  // mInFlightLock
    uint64_t mBytesInFlight = 0;          // mInFlightLock
    std::atomic<bool> mDynamic{true};
    std::atomic<int32_t> mStaticBandwidth{-1};

    // The measuring window, under the data lock.
    uint64_t mWindowStart = 0;
    uint64_t mWindowSent = 0;
    uint32_t mWindowTicks = 0;
    uint32_t mWindowBusyTicks = 0;
    // The last whole window carried no byte either way.
    bool mQuietWindow = false;
    std::atomic<uint64_t> mReceived{0};
    uint64_t mWindowReceivedStart = 0;
    std::atomic<int32_t> mOutRate{kDefaultBandwidth};
    std::atomic<int32_t> mOutReliability{0};
    std::atomic<int32_t> mInRate{kDefaultBandwidth};
    std::atomic<int32_t> mInReliability{0};
};

}  // namespace sl
