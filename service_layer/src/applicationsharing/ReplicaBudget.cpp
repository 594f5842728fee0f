#include "applicationsharing/ReplicaBudget.h"

#include "applicationsharing/WindowManagerInterface.h"

namespace service_layer {

struct ReplicaBudget::State {
    State()
    {
        for (int kind = 0; kind < kKinds; ++kind) {
            limits[static_cast<size_t>(kind)] = kLimits[static_cast<size_t>(kind)];
        }
    }
    std::array<std::atomic<uint64_t>, kKinds> held{};
    std::array<std::atomic<uint64_t>, kKinds> limits{};
    std::atomic<uint64_t> renderWorkPerTick{kRenderPixelsPerTick};
    std::atomic<uint64_t> renderWork{kRenderPixelsPerTick};
    // Set by the first paint tick.
    std::atomic<bool> ticking{false};
    std::atomic<uint32_t> due{0};
};

ReplicaBudget::Share::Share(Share&& other) noexcept
    : mState(std::move(other.mState)), mKind(other.mKind), mHeld(std::exchange(other.mHeld, 0))
{
}

ReplicaBudget::Share& ReplicaBudget::Share::operator=(Share&& other) noexcept
{
    if (this != &other) {
        Resize(0);
        mState = std::move(other.mState);
        mKind = other.mKind;
        mHeld = std::exchange(other.mHeld, 0);
    }
    return *this;
}

ReplicaBudget::Share::~Share()
{
    Resize(0);
}

bool ReplicaBudget::Share::Resize(uint64_t amount)
{
    if (!mState) {
        return true;
    }
    std::atomic<uint64_t>& held = mState->held[static_cast<size_t>(mKind)];
    if (amount <= mHeld) {
        held.fetch_sub(mHeld - amount);
        mHeld = amount;
        return true;
    }
    const uint64_t growth = amount - mHeld;
    const uint64_t limit = mState->limits[static_cast<size_t>(mKind)].load();
    uint64_t now = held.load();
    do {
        if (now > limit || growth > limit - now) {
            return false;
        }
    } while (!held.compare_exchange_weak(now, now + growth));
    mHeld = amount;
    return true;
}

ReplicaBudget::DueMark::DueMark(DueMark&& other) noexcept
    : mState(std::move(other.mState)), mDue(std::exchange(other.mDue, false))
{
}

ReplicaBudget::DueMark& ReplicaBudget::DueMark::operator=(DueMark&& other) noexcept
{
    if (this != &other) {
        Set(false);
        mState = std::move(other.mState);
        mDue = std::exchange(other.mDue, false);
    }
    return *this;
}

void ReplicaBudget::DueMark::Set(bool due)
{
    if (!mState || due == mDue) {
        return;
    }
    mDue = due;
    if (due) {
        mState->due.fetch_add(1);
    } else {
        mState->due.fetch_sub(1);
    }
}

ReplicaBudget::ReplicaBudget() : mState(std::make_shared<State>()) {}

ReplicaBudget* ReplicaBudget::Of(const sl::SerialDomain* domain)
{
    auto* manager = dynamic_cast<const WindowManagerInterface*>(domain);
    return manager ? &const_cast<WindowManagerInterface*>(manager)->mReplicaBudget : nullptr;
}

ReplicaBudget::Share ReplicaBudget::ShareOf(const sl::SerialDomain* domain, Kind kind)
{
    const ReplicaBudget* budget = Of(domain);
    return budget ? budget->MakeShare(kind) : Share();
}

ReplicaBudget::DueMark ReplicaBudget::DueMarkOf(const sl::SerialDomain* domain)
{
    const ReplicaBudget* budget = Of(domain);
    return budget ? budget->MakeDueMark() : DueMark();
}

uint64_t ReplicaBudget::Held(Kind kind) const
{
    return mState->held[static_cast<size_t>(kind)].load();
}

uint64_t ReplicaBudget::Limit(Kind kind) const
{
    return mState->limits[static_cast<size_t>(kind)].load();
}

uint64_t ReplicaBudget::Room(Kind kind) const
{
    const uint64_t held = Held(kind);
    const uint64_t limit = Limit(kind);
    return held < limit ? limit - held : 0;
}

void ReplicaBudget::SetLimit(Kind kind, uint64_t limit)
{
    mState->limits[static_cast<size_t>(kind)].store(limit);
}

void ReplicaBudget::RefillRenderWork()
{
    mState->renderWork.store(mState->renderWorkPerTick.load());
    mState->ticking.store(true);
}

uint64_t ReplicaBudget::RenderWorkLeft() const
{
    return mState->ticking.load() ? mState->renderWork.load() : mState->renderWorkPerTick.load();
}

void ReplicaBudget::SpendRenderWork(uint64_t pixels)
{
    uint64_t now = mState->renderWork.load();
    while (!mState->renderWork.compare_exchange_weak(now, now > pixels ? now - pixels : 0)) {
    }
}

uint64_t ReplicaBudget::RenderWorkPerTick() const
{
    return mState->renderWorkPerTick.load();
}

void ReplicaBudget::SetRenderWorkPerTick(uint64_t pixels)
{
    mState->renderWorkPerTick.store(pixels);
    mState->renderWork.store(pixels);
}

uint32_t ReplicaBudget::RendersDue() const
{
    return mState->due.load();
}

const char* ReplicaBudget::Refusal(uint16_t classId) const
{
    const auto counted = mCountedClasses.find(classId);
    if (counted == mCountedClasses.end() || Room(counted->second) != 0) {
        return nullptr;
    }
    return counted->second == kNodes ? "is refused: the tree holds as many window nodes as its budget allows"
                                     : "is refused: the tree holds as many window contents as its budget allows";
}

}  // namespace service_layer
