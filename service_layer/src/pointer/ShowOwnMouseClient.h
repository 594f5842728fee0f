#pragma once

#include <atomic>
#include <cstdint>

#include "Signal.h"
#include "ShowOwnMouseRMI.h"
#include "SmartPtr.h"
#include "graphic/Rect.h"
#include "reflection/Handle.h"
#include "remote_control/InputControlServer.h"
#include "remote_control/InputEvents.h"
#include "replication/SerialScatterGather.h"
#include "time/LayerTimer.h"

namespace service_layer {

// The session end of the show-own-mouse channel. While showing is enabled
// (the shared input-control object's mShowOwnMouse) it samples the pointer
// that object records every 32 ms on the layer timer and sends a message to
// every sink when the shape or the position changed; a newly connected sink
// gets the pointer at once. Messages from the partner are kept and passed on
// through mPartnerPointerEvent.
// Threads: the domain lock guards everything below and the switch of
// mShowOwnMouse; the sampling step runs under it on the timer thread (which
// only tries it), received messages under it on the domain's delivery
// thread, Enable and Disable on the provider's thread.
class ShowOwnMouseClient : public ShowOwnMouseRMI<ShowOwnMouseClient> {
public:
    // (handle, always unset; modifiers; position; shape; source flag).
    using PointerEvent = hx::delegate::signal5<varno::Handle, InputEvents::MODIFIERS, hx::Point, unsigned char, bool>;

    static constexpr uint64_t kSampleMicroseconds = 32000;

    explicit ShowOwnMouseClient(hx::smart_ptr::Ptr<service::remote_control::InputControlServer>& server);
    // Stops sampling and waits for a step that is running; sends nothing and
    // leaves the shared switch as it is.
    ~ShowOwnMouseClient() override;

    // Idempotent; safe in any order.
    void EnableShowOwnMouse();
    // Tells the partner to hide the pointer when this client was sampling.
    void DisableShowOwnMouse();
    bool IsShowingOwnMouse() const;

    // One message from the arguments, at once; the handle is not used. The
    // caller holds the domain lock.
    void SendMouseEvent(varno::Handle handle, InputEvents::MODIFIERS modifiers, hx::Point position,
                        unsigned char shape, bool source);
    // The sampling step; data is the client.
    static void LayerTimerCallback(void* data, const uint64_t& now);

    // The call as the domain's member, then, while showing, the pointer for
    // the sink being connected.
    void Serialize(sl::SerialScatterGather& package) const override;

    void HandleRcpShowOwnMouse(uint64_t& time, varno::Handle& first, varno::Handle& second, unsigned char& shape,
                               hx::Point& position, InputEvents::MODIFIERS& modifiers);

    // What the last sampled or hiding message carried.
    uint8_t mLastSentShape = InputEvents::NONE;
    hx::Point mLastSentPos{0, 0};
    bool mLastSentSource = false;
    // The partner's last message.
    uint8_t mReceivedShape = InputEvents::NONE;
    hx::Point mReceivedPos{0, 0};
    InputEvents::MODIFIERS mReceivedModifiers = InputEvents::rfbNone;
    bool mReceivedSource = false;
    PointerEvent mPartnerPointerEvent;
    unsigned mTimerId = hx::LayerTimer::INVALID_HANDLE;
    // Diagnostics: messages received, the running sum of their latencies in
    // milliseconds (wrapping), and the times of the last receipt and send.
    uint32_t mReceivedCount = 0;
    uint32_t mLatencySum = 0;
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> mServer;
    uint64_t mLastReceiptTime;
    uint64_t mLastSendTime;
    // Nothing else records the local pointer into the input-control object:
    // when set, each sample first records the platform's pointer (in global
    // display pixels) and shape as the local source's. The desktop provider
    // sets it; left clear, the recorded state is whatever was recorded.
    std::atomic<bool> mRecordsLocalPointer{false};

private:
    // The second handle of a message: unset for a pointer moved by another
    // source than the local one.
    static varno::Handle SecondHandle(bool source);
    // Under the domain lock. Sends when always, or when shape or position
    // changed; a send that reaches nobody is not taken as sent.
    void Sample(bool always);
};

}  // namespace service_layer
