#include "session/QoSLayerBase.h"

#include <algorithm>
#include <array>

#include "FullLog.h"
#include "stack/BandwidthOptions.h"

namespace sl {

QoSLayerBase::QoSLayerBase() : mTimer(hx::LayerTimer::GetDynamicSingletonPtr())
{
    mParser.addArgument(SET_OUT_BANDWIDTH,
                        "Select bandwidth.\n@para0 1 = dynamic, 0 = static\n@para1 bandwidth in bit per second.\n",
                        hx::CL_SINGLE_OCCURRENCE, hx::cLArgInteger(0, 1, 0), hx::cLArgInteger(-1));
    mParser.addArgument(SET_STATIC_BANDWIDTH, "Select static bandwidth.\n", hx::CL_SINGLE_OCCURRENCE,
                        hx::cLArgInteger(-1));
    mParser.addArgument(SET_DYNAMIC_BANDWIDTH, "Select dynamic bandwidth.\n", hx::CL_SINGLE_OCCURRENCE);
}

const hx::smart_ptr::Ptr<TransportProperties>& QoSLayerBase::LevelRecord(PriorityLevel level)
{
    static const auto records = [] {
        std::array<hx::smart_ptr::Ptr<TransportProperties>, kPriorityLevels> made;
        for (int i = 0; i < kPriorityLevels; ++i) {
            made[i] = hx::smart_ptr::Ptr<TransportProperties>(new TransportProperties(i));
        }
        return made;
    }();
    return records[std::clamp(static_cast<int>(level), 0, kPriorityLevels - 1)];
}

bool QoSLayerBase::IsCancelled(const SerialScatterGather& package)
{
    hx::threading::BasicLock guard(TransportProperties::g_lock);
    return (package.mObjectProperties && package.mObjectProperties->IsCancelledLocked()) ||
           (package.mMessageProperties && package.mMessageProperties->IsCancelledLocked());
}

// ---- properties

hx::ErrorID QoSLayerBase::OnSetProperties(std::string& properties, void* context)
{
    auto* layer = static_cast<QoSLayerBase*>(context);
    {
        hx::threading::BasicLock<> guard(layer->mParser);
        layer->mParser.init(properties.c_str());
        if (const auto out = layer->mParser.getArgumentList(SET_OUT_BANDWIDTH)) {
            if (out->values[0]->longValue != 0) {
                layer->SetDynamic();
            } else {
                layer->SetStatic(out->values[1]->longValue);
            }
        }
        if (const auto fixed = layer->mParser.getArgumentList(SET_STATIC_BANDWIDTH)) {
            layer->SetStatic(fixed->values[0]->longValue);
        }
        if (layer->mParser.getArgumentList(SET_DYNAMIC_BANDWIDTH)) {
            layer->SetDynamic();
        }
    }
    const LayerCallBacks& above = layer->mQoSAbove;
    return above.mOnSetProperties ? above.mOnSetProperties(properties, above.mSetPropertiesUser) : hx::NoError;
}

void QoSLayerBase::OnGetProperties(std::string& properties, void* context)
{
    auto* layer = static_cast<QoSLayerBase*>(context);
    properties += layer->Figures();
    const LayerCallBacks& above = layer->mQoSAbove;
    if (above.mOnGetProperties) {
        above.mOnGetProperties(properties, above.mGetPropertiesUser);
    }
}

void QoSLayerBase::SetDynamic()
{
    mDynamic = true;
}

void QoSLayerBase::SetStatic(int32_t bitsPerSecond)
{
    if (bitsPerSecond <= 0) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "static bandwidth of " << bitsPerSecond
                                    << " bits per second ignored";
        return;
    }
    mStaticBandwidth = bitsPerSecond;
    mDynamic = false;
}

std::string QoSLayerBase::Figures() const
{
    const bool dynamic = mDynamic.load();
    const uint32_t outRate = dynamic ? static_cast<uint32_t>(mOutRate.load())
                                     : static_cast<uint32_t>(mStaticBandwidth.load() / 8);
    const uint32_t outReliability = dynamic ? static_cast<uint32_t>(mOutReliability.load()) : 1000u;
    return std::string(" --") + SET_OUT_BANDWIDTH + " " + (dynamic ? "1" : "0") + " " + std::to_string(outRate) + " " +
           std::to_string(outReliability) + " --" + SET_IN_BANDWIDTH + " " +
           std::to_string(static_cast<uint32_t>(mInRate.load())) + " " +
           std::to_string(static_cast<uint32_t>(mInReliability.load())) + " --" + LATENCY + " " +
           std::to_string(static_cast<uint32_t>(kDefaultLatencyMs));
}

// ---- sending

void QoSLayerBase::StartSession(int32_t maxTimeOutMs)
{
    mReader.Start();
    mSendSequence = 0;
    mCredit = 0;
    mTimeoutTicks = maxTimeOutMs / 16;
    mStalledTicks = 0;
    mFramesInFlight = 0;
    {
        std::lock_guard<std::mutex> guard(mInFlightLock);
        mInFlightSizes.clear();
        mBytesInFlight = 0;
    }
    mWindowStart = 0;
}

void QoSLayerBase::EndSession(hx::ErrorID error)
{
    mReader.Stop();
    if (mFeeder) {
        mFeeder(mFeederContext, true);
    }
    mScheduler.Drain([&](PriorityLevel, QoSScheduler::Entry& entry) {
        entry.mPackage->clear();
        if (mQoSAbove.mOnWriteFinish) {
            mQoSAbove.mOnWriteFinish(error, entry.mPackage, mQoSAbove.mWriteFinishUser);
        }
    });
}

void QoSLayerBase::StartTimer(void* layer, hx::LayerTimer::CallBack tick, hx::LayerTimer::CallBack event,
                              const hx::threading::Lockable* lock)
{
    mSendPrompted = false;
    mHeldByFlight = false;
    mTicksHeld = false;
    mQuietWindow = false;
    if (mTimerId == hx::LayerTimer::INVALID_HANDLE) {
        mTimerId = mTimer->SetTimer(hx::LayerTimer::QUEUE_MIDDLE, 9, tick, layer, 1, lock, "QoSLayer send");
    }
    if (mEventId == hx::LayerTimer::INVALID_HANDLE) {
        mEventId = mTimer->SetEvent(hx::LayerTimer::QUEUE_MIDDLE, 9, event, layer, lock, "QoSLayer send event");
    }
}

void QoSLayerBase::StopTimer(const hx::threading::Lockable* lock)
{
    for (unsigned* id : {&mTimerId, &mEventId}) {
        if (*id != hx::LayerTimer::INVALID_HANDLE) {
            mTimer->KillTimer(*id, lock);
        }
    }
}

void QoSLayerBase::Queue(PriorityLevel level, const Package& package, const hx::mem::MemoryAtomList& bytes)
{
    mScheduler.Push(level, package, bytes);
    ResumeTicks();
}

void QoSLayerBase::RequestSend()
{
    if (!mSendPrompted.exchange(true)) {
        mTimer->Prompt(mEventId);
    }
}

void QoSLayerBase::ResumeTicks()
{
    if (mTicksHeld.exchange(false)) {
        mTimer->Resume(mTimerId);
    }
}

void QoSLayerBase::HoldWhenQuiet()
{
    if (!mQuietWindow || !mScheduler.Empty() || mFramesInFlight.load() != 0) {
        return;
    }
    // Held first, then marked: a reader that finds the mark resumes after
    // the hold. Bytes read since the window closed keep it running.
    mTimer->Hold(mTimerId);
    mTicksHeld = true;
    mWindowStart = 0;
    if (mReceived.load() != mWindowReceivedStart) {
        ResumeTicks();
    }
}

hx::ErrorID QoSLayerBase::SendTick(uint64_t nowQs, SendFrame send, void* layer)
{
    if (mFramesInFlight.load() > 0 && mTimeoutTicks > 0 && ++mStalledTicks >= mTimeoutTicks) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no frame written for " << mStalledTicks.load()
                                  << " ticks, closing";
        return hx::sl_TimeOut;
    }
    if (!mDynamic.load()) {
        const int64_t perTick =
            std::max<int64_t>(1, int64_t{mStaticBandwidth.load()} / 8 * mTimer->GetResolution() / 1000000);
        mCredit = std::min(mCredit + perTick, perTick);
    }
    uint32_t sent = 0;
    const hx::ErrorID result = SendQueued(send, layer, sent);
    MeasureTick(nowQs, sent);
    if (result == hx::NoError) {
        HoldWhenQuiet();
    }
    return result;
}

hx::ErrorID QoSLayerBase::SendNow(SendFrame send, void* layer)
{
    mSendPrompted = false;
    uint32_t sent = 0;
    const hx::ErrorID result = SendQueued(send, layer, sent);
    if (mWindowStart != 0) {
        mWindowSent += sent;
    }
    return result;
}

hx::ErrorID QoSLayerBase::SendQueued(SendFrame send, void* layer, uint32_t& sent)
{
    if (mFeeder) {
        mFeeder(mFeederContext, false);
    }
    const bool dynamic = mDynamic.load();
    hx::ErrorID result = hx::NoError;
    mHeldByFlight = false;
    while (!mScheduler.Empty() && (dynamic || mCredit > 0)) {
        if (!MayHandDown()) {
            // A frame written from now on prompts the next send.
            mHeldByFlight = true;
            if (MayHandDown() && mHeldByFlight.exchange(false)) {
                continue;
            }
            break;
        }
        QoSScheduler::Entry entry;
        PriorityLevel level{};
        mScheduler.Pop(entry, level);
        if (mQoSAbove.mOnWriteFinish) {
            mQoSAbove.mOnWriteFinish(hx::NoError, entry.mPackage, mQoSAbove.mWriteFinishUser);
        }
        QoSFrameHeader header;
        header.mLevel = level;
        header.mSequence = mSendSequence++;
        header.mLength = entry.mBytes.size();
        uint8_t bytes[QoSFrameHeader::kBytes];
        header.Write(bytes);
        Package frame(new SerialScatterGather());
        frame->push_back(bytes, sizeof(bytes));
        frame->push_back(entry.mBytes);
        const uint32_t size = frame->size();
        mCredit -= size;
        sent += size;
        HandedDown(size);
        result = send(layer, frame);
        if (result != hx::NoError) {
            HandDownFailed();
            break;
        }
    }
    return result;
}

bool QoSLayerBase::MayHandDown()
{
    if (mFramesInFlight.load() < kMaxFramesInFlight) {
        return true;
    }
    std::lock_guard<std::mutex> guard(mInFlightLock);
    return mBytesInFlight < kMinBytesInFlight;
}

void QoSLayerBase::HandedDown(uint32_t size)
{
    std::lock_guard<std::mutex> guard(mInFlightLock);
    mInFlightSizes.push_back(size);
    mBytesInFlight += size;
    ++mFramesInFlight;
}

void QoSLayerBase::HandDownFailed()
{
    std::lock_guard<std::mutex> guard(mInFlightLock);
    if (!mInFlightSizes.empty()) {
        mBytesInFlight -= mInFlightSizes.back();
        mInFlightSizes.pop_back();
        --mFramesInFlight;
    }
}

void QoSLayerBase::FrameWritten()
{
    {
        std::lock_guard<std::mutex> guard(mInFlightLock);
        if (!mInFlightSizes.empty()) {
            mBytesInFlight -= mInFlightSizes.front();
            mInFlightSizes.pop_front();
            --mFramesInFlight;
        }
    }
    mStalledTicks = 0;
    if (mHeldByFlight.load() && MayHandDown() && mHeldByFlight.exchange(false)) {
        RequestSend();
    }
}

void QoSLayerBase::MeasureTick(uint64_t nowQs, uint32_t sentBytes)
{
    if (mWindowStart == 0) {
        mWindowStart = nowQs;
        mWindowReceivedStart = mReceived.load();
        mWindowSent = mWindowTicks = mWindowBusyTicks = 0;
        return;
    }
    mWindowSent += sentBytes;
    ++mWindowTicks;
    if (!mScheduler.Empty()) {
        ++mWindowBusyTicks;  // the link, not the application, limited this tick
    }
    const uint64_t elapsed = nowQs - mWindowStart;
    if (elapsed < kFigureWindowQs) {
        return;
    }
    const uint64_t received = mReceived.load();
    const auto rate = [elapsed](uint64_t bytes) {
        return static_cast<int32_t>(std::min<uint64_t>(bytes * 1000000 / elapsed, INT32_MAX));
    };
    mQuietWindow = mWindowSent == 0 && received == mWindowReceivedStart;
    mOutRate = rate(mWindowSent);
    mOutReliability = static_cast<int32_t>(mWindowBusyTicks * 1000 / mWindowTicks);
    mInRate = rate(received - mWindowReceivedStart);
    mInReliability = 1000;
    mWindowStart = nowQs;
    mWindowReceivedStart = received;
    mWindowSent = mWindowTicks = mWindowBusyTicks = 0;
}

// ---- reading

hx::ErrorID QoSLayerBase::ReadBytes(Package& package, const std::atomic<State>& state)
{
    mReceived += package->size();
    ResumeTicks();
    if (const hx::ErrorID error = mReader.Append(*package); error != hx::NoError) {
        return error;
    }
    PriorityLevel level{};
    hx::mem::MemoryAtomList body;
    hx::ErrorID error = hx::NoError;
    while (state.load() == CONNECTED && mReader.Next(level, body, error)) {
        Package up(new SerialScatterGather());
        up->swap(body);
        up->mMessageProperties = LevelRecord(level);
        if (mQoSAbove.mOnReadFinish) {
            mQoSAbove.mOnReadFinish(hx::NoError, up, mQoSAbove.mReadFinishUser);
        }
    }
    return error;
}

}  // namespace sl
