#include "ShowOwnMouseClient.h"

#include "ErrorID.h"
#include "Lockable.h"
#include "ReaderWriterLockable.h"
#include "log/LogManipulators.h"
#include "remote_control/mac_osx/InputEvents_macosx.h"
#include "time/Time.h"

namespace service_layer {

namespace {

const std::string& SamplingTimerName()
{
    static const std::string name =
        hx::MakeMSVCLikeFuncAndLine("void service_layer::ShowOwnMouseClient::EnableShowOwnMouse()", 82);
    return name;
}

}  // namespace

ShowOwnMouseClient::ShowOwnMouseClient(hx::smart_ptr::Ptr<service::remote_control::InputControlServer>& server)
    : ShowOwnMouseRMI(this, DomainProperty{3}, kNoRateLimit),
      mServer(server),
      mLastReceiptTime(hx::time::time_ms()),
      mLastSendTime(mLastReceiptTime)
{
}

ShowOwnMouseClient::~ShowOwnMouseClient()
{
    disconnect_all();
    unsigned id;
    {
        hx::threading::BasicLock guard(GetDomainLock());
        id = std::exchange(mTimerId, hx::LayerTimer::INVALID_HANDLE);
    }
    if (id != hx::LayerTimer::INVALID_HANDLE) {
        if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) {
            timer->KillTimer(id, GetDomainLock());
        }
    }
    // A step that was running holds the domain lock until it returns.
    hx::threading::BasicLock guard(GetDomainLock());
    mServer = nullptr;
}

void ShowOwnMouseClient::EnableShowOwnMouse()
{
    hx::threading::BasicLock guard(GetDomainLock());
    if (mServer && !mServer->mShowOwnMouse.load() && mTimerId == hx::LayerTimer::INVALID_HANDLE) {
        hx::LayerTimer& timer = *hx::LayerTimer::GetDynamicSingletonPtr();
        mTimerId = timer.SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 2, &ShowOwnMouseClient::LayerTimerCallback, this,
                                  hx::LayerTimer::IntervalTicks(kSampleMicroseconds, timer.GetResolution()),
                                  GetDomainLock(), SamplingTimerName());
    }
    // Switched under the lock, so that an Enable and a Disable on two
    // threads never leave the switch on without a timer.
    if (mServer) {
        mServer->mShowOwnMouse.store(true);
    }
    Sample(false);
}

void ShowOwnMouseClient::DisableShowOwnMouse()
{
    hx::threading::BasicLock guard(GetDomainLock());
    if (mServer && mServer->mShowOwnMouse.load() && mTimerId != hx::LayerTimer::INVALID_HANDLE) {
        mLastSentShape = InputEvents::NONE;
        const uint64_t now = hx::time::time_ms();
        mMouseCall.Update(-1, now, varno::Handle(), SecondHandle(mLastSentSource), mLastSentShape, mLastSentPos,
                          InputEvents::rfbNone);
        // No step runs now, as steps need the lock held here, and none starts
        // after the drop. A kill would wait for the callbacks of the timer's
        // default lock, and one of those (a stack's socket pass) may wait for
        // a lock the caller holds.
        if (hx::LayerTimer* timer = hx::LayerTimer::GetSingletonPtr()) {
            timer->DropTimer(mTimerId);
        }
        mTimerId = hx::LayerTimer::INVALID_HANDLE;
    }
    if (mServer) {
        mServer->mShowOwnMouse.store(false);
    }
}

bool ShowOwnMouseClient::IsShowingOwnMouse() const
{
    return mServer && mServer->mShowOwnMouse.load();
}

void ShowOwnMouseClient::SendMouseEvent(varno::Handle, InputEvents::MODIFIERS modifiers, hx::Point position,
                                        unsigned char shape, bool source)
{
    mLastSendTime = hx::time::time_ms();
    mMouseCall.Update(-1, mLastSendTime, varno::Handle(), SecondHandle(source), shape, position, modifiers);
}

void ShowOwnMouseClient::LayerTimerCallback(void* data, const uint64_t&)
{
    static_cast<ShowOwnMouseClient*>(data)->Sample(false);
}

void ShowOwnMouseClient::Serialize(sl::SerialScatterGather& package) const
{
    ShowOwnMouseRMI::Serialize(package);
    // The full state goes to one new sink, under the domain lock: the
    // pointer follows it there whether or not it moved.
    const_cast<ShowOwnMouseClient*>(this)->Sample(true);
}

void ShowOwnMouseClient::HandleRcpShowOwnMouse(uint64_t& time, varno::Handle& first, varno::Handle& second,
                                               unsigned char& shape, hx::Point& position,
                                               InputEvents::MODIFIERS& modifiers)
{
    mReceivedShape = shape;
    mReceivedPos = position;
    mReceivedModifiers = modifiers;
    mReceivedSource = first == second;
    const uint64_t receipt = hx::time::time_ms();
    ++mReceivedCount;
    mLatencySum += static_cast<uint32_t>(hx::time::time_ms()) - static_cast<uint32_t>(time);
    mLastReceiptTime = receipt;
    mPartnerPointerEvent(varno::Handle(), mReceivedModifiers, mReceivedPos, mReceivedShape, mReceivedSource);
}

varno::Handle ShowOwnMouseClient::SecondHandle(bool source)
{
    return source ? varno::Handle() : varno::Handle(varno::Handle::kNone, 0);
}

void ShowOwnMouseClient::Sample(bool always)
{
    if (!mServer || !mServer->mShowOwnMouse.load()) {
        return;
    }
    if (mRecordsLocalPointer.load()) {
        mServer->MouseEvent(mServer->mLocalSource, 0, static_cast<short>(InputEvents::GetCurrentMouseShape()),
                            InputEvents::GetCurrentPointerPixels(), InputEvents::rfbNone);
    }
    uint8_t shape;
    hx::Point position;
    bool source;
    {
        hx::threading::ReaderLock read(*mServer);
        shape = static_cast<uint8_t>(mServer->mMouseShape);
        position = mServer->mMousePos;
        source = mServer->mLocalSource != mServer->mLastEventSource;
    }
    if (!always && shape == mLastSentShape && position == mLastSentPos) {
        return;
    }
    const uint64_t now = hx::time::time_ms();
    if (mMouseCall.Update(-1, now, varno::Handle(), SecondHandle(source), shape, position, InputEvents::rfbNone) !=
        hx::NoError) {
        return;
    }
    mLastSendTime = now;
    mLastSentShape = shape;
    mLastSentPos = position;
    mLastSentSource = source;
}

}  // namespace service_layer
