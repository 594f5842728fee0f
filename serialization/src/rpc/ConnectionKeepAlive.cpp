#include "rpc/ConnectionKeepAlive.h"

#include <algorithm>

#include "ErrorCause.h"
#include "replication/SourceConnector.h"
#include "FullLog.h"
#include "rpc/RPC_Server.h"
#include "threading/ThreadCallBackBase.h"
#include "threading/ThreadPool.h"
#include "time/LayerTimer.h"

namespace sl {

namespace {

// The close of a silent stack, off the timer thread: a close waits for the
// stack's notifications, which that thread delivers.
class SilentStackClose : public hx::threading::ThreadCallBackBase {
public:
    explicit SilentStackClose(hx::smart_ptr::Ptr<ControlConnector> stack) : mStack(std::move(stack)) {}
    void emit() const override { mStack->Close(hx::sl_ConnectionClosed); }

private:
    hx::smart_ptr::Ptr<ControlConnector> mStack;
};

}  // namespace

ConnectionKeepAlive::ConnectionKeepAlive(RPC_Server& pinger, hx::smart_ptr::Ptr<ControlConnector> stack,
                                         std::string peer)
    : mPinger(pinger), mStack(std::move(stack)), mPeer(std::move(peer))
{
    // The port record that the pings' packages travel under.
    if (SinkConnector* sink = mStack->GetTopSinkConnector()) {
        sink->StartReceive(kPingPort);
    }
    hx::LayerTimer* timer = hx::LayerTimer::GetDynamicSingletonPtr();
    mCheckTimer = timer->SetTimer(hx::LayerTimer::QUEUE_LAST, 0, &OnCheck, this,
                                  hx::LayerTimer::IntervalTicks(uint64_t{kCheckPeriodMs} * 1000,
                                                                timer->GetResolution()),
                                  &mCheckLock, "ConnectionKeepAlive check");
    mPinger.ConnectSink_wo_Notifying(kPingerPort, *this);
    if (SourceConnector* source = mStack->GetTopSourceConnector()) {
        source->ConnectSink(kPingPort, mPeerPings);
    }
}

ConnectionKeepAlive::~ConnectionKeepAlive()
{
    if (SourceConnector* source = mStack->GetTopSourceConnector()) {
        source->DisconnectSink(kPingPort, mPeerPings);
    }
    mPinger.DisconnectSink(kPingerPort, *this);
    disconnect_all();
    if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) {
        timer->KillTimer(mCheckTimer, &mCheckLock);
    }
    if (SinkConnector* sink = mStack->GetTopSinkConnector()) {
        sink->StopReceive(kPingPort);
    }
}

RPC_Server* ConnectionKeepAlive::CreatePinger(const std::string& name)
{
    // An RPC server has a timer, and so pings, only where the layer timer
    // exists when it is made.
    hx::LayerTimer::GetDynamicSingletonPtr();
    return RPC_Server::Create(name, true, true);
}

uint64_t ConnectionKeepAlive::NowMs()
{
    return hx::LayerTimer::GetDynamicSingletonPtr()->Now() / 1000;
}

void ConnectionKeepAlive::Start(uint32_t boundMs)
{
    const uint32_t received = mStack->GetReceivedPackets().first;
    const uint64_t now = NowMs();
    std::lock_guard<std::mutex> guard(mLock);
    mWatching = true;
    mPeerPinged = false;
    mBoundMs = boundMs;
    mReceived = received;
    mLastReceivedMs = now;
}

void ConnectionKeepAlive::Stop()
{
    std::lock_guard<std::mutex> guard(mLock);
    mWatching = false;
}

bool ConnectionKeepAlive::IsWatching() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mWatching;
}

void ConnectionKeepAlive::OnCheck(void* self, const uint64_t& nowQs)
{
    static_cast<ConnectionKeepAlive*>(self)->Check(nowQs / 1000);
}

void ConnectionKeepAlive::Check(uint64_t nowMs)
{
    // A connect under way or a close has its own bounds.
    if (!mStack->IsConnected()) {
        return;
    }
    const uint32_t received = mStack->GetReceivedPackets().first;
    const uint32_t stackBound = static_cast<uint32_t>(std::max<int32_t>(mStack->GetMaxTimeOut(), 1));
    uint64_t silentMs = 0;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mWatching) {
            return;
        }
        if (received != mReceived || nowMs < mLastReceivedMs) {
            mReceived = received;
            mLastReceivedMs = nowMs;
            return;
        }
        silentMs = nowMs - mLastReceivedMs;
        if (!mPeerPinged || silentMs < (mBoundMs != 0 ? mBoundMs : stackBound)) {
            return;
        }
        mWatching = false;
    }
    hx::FullLog(hx::LogError) << HX_LOG_POS << "nothing came from " << mPeer << " for " << silentMs
                              << " ms: the connection is closed as lost";
    hx::ErrorCause::Note("nothing came from " + mPeer + " for " + std::to_string((silentMs + 500) / 1000) + " s");
    hx::threading::ThreadPool::GetDynamicSingletonPtr()->Execute(
        hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>(new SilentStackClose(mStack)), true);
}

void ConnectionKeepAlive::PeerPings::WriteEvent(Package&)
{
    std::lock_guard<std::mutex> guard(mOwner.mLock);
    mOwner.mPeerPinged = true;
}

void ConnectionKeepAlive::WriteEvent(Package& package)
{
    if (!IsWatching() || !package) {
        return;
    }
    SinkConnector* sink = mStack->GetTopSinkConnector();
    if (!sink) {
        return;
    }
    // The package is this sink's own: its port may change.
    package->mClassId = kPingPort;
    sink->WriteEvent(package);
}

}  // namespace sl
