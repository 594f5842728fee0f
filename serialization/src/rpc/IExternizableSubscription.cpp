// The interaction half of IExternizable: its own subscription to a remote
// original, its peers' subscriptions, channel shutdown and the re-posting of
// peers' requests to the working thread.

#include <ctime>
#include <utility>
#include <vector>

#include "reflection/AdressLabel.h"
#include "FullLog.h"
#include "rpc/IExternizable.h"
#include "rpc/IExternizableAndRpcServerContext.h"
#include "reflection/MethodInfo.h"
#include "rpc/NameResolution.h"
#include "rpc/RPC_Server.h"
#include "reflection/SerializationContext.h"
#include "replication/SinkConnector.h"
#include "log/LogManipulators.h"
#include "threading/ThreadObj.h"

namespace sl {

namespace {

using ObjectWriteLock = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

// A scratch channel set of the calling thread's context for one scope.
class ScratchMask {
public:
    explicit ScratchMask(int width)
        : mContext(SerializationContext::GetSerializationContext()), mBits(mContext->PushStatBitArray(width))
    {
    }
    ~ScratchMask() { mContext->PopStatBitArray(); }
    ScratchMask(const ScratchMask&) = delete;
    ScratchMask& operator=(const ScratchMask&) = delete;

    hx::StatBitArray& operator*() const { return *mBits; }
    hx::StatBitArray* operator->() const { return mBits; }
    hx::StatBitArray* get() const { return mBits; }

private:
    SerializationContext* mContext;
    hx::StatBitArray* mBits;
};

bool HasChannel(const hx::StatBitArray& peers, int32_t channel)
{
    return channel >= 0 && channel < peers.width() && peers.height() > 0 && peers.Test(channel, 0);
}

// Row 0 of from into to (cleared first); to is at least as wide.
void CopyRow(hx::StatBitArray& to, const hx::StatBitArray& from)
{
    to.Reset();
    if (from.height() > 0 && to.height() > 0) {
        to.AssignUnion(0, from.Bits(), 0, 1);
    }
}

// The label's channels are all in peers: its destination, or else every
// channel of its mask (an empty mask is in any set).
bool LabelIn(const hx::StatBitArray& peers, const AdressLabel& label)
{
    if (label.mDestination >= 0) {
        return HasChannel(peers, label.mDestination);
    }
    return label.mDestinationMask && peers.BitArrayInBitArray(*label.mDestinationMask) == 1;
}

// The children, each held while it is worked on: a child may end its own
// life when its subscription ends. A counted child whose last count went on
// another thread is left out: it leaves the parent at that release, which
// waits for the parent's lock this is called under, so it is whole.
std::vector<std::pair<IExternizable*, hx::smart_ptr::Ptr<IExternizable>>> HeldChildren(
    const std::set<IExternizable*>& children)
{
    std::vector<std::pair<IExternizable*, hx::smart_ptr::Ptr<IExternizable>>> held;
    held.reserve(children.size());
    for (IExternizable* child : children) {
        hx::smart_ptr::Ptr<IExternizable> hold;
        if (!IExternizable::HoldForDispatch(child, hold)) {
            continue;
        }
        held.emplace_back(child, std::move(hold));
    }
    return held;
}

constexpr int32_t kAnySubscription = IExternizable::STATE_PENDING | IExternizable::STATE_SUBSCRIBED;

// A proxy whose own subscription failed: the peers that requested its state
// will not get it. They are answered with the error and let go. Under the
// object's write lock.
void AnswerWaitingSubscribers(IExternizable& proxy, hx::ErrorID error)
{
    ScratchMask waiting(proxy.mMinimumBitMaskSize);
    CopyRow(*waiting, proxy.mWeakSubscribers);
    if (waiting->height() > 0 && proxy.mRequestingSubscribers.height() > 0) {
        waiting->AssignIntersect(0, proxy.mRequestingSubscribers.Bits(), 0, 1);
    }
    if (waiting->SumSetPositions() == 0) {
        return;
    }
    proxy.RemoteInvoke(AdressLabel(waiting.get()), &IExternizable::OnSubscribeResponse, error);
    proxy.mWeakSubscribers.AssignSubtract(0, waiting->Bits(), 0, 1);
    proxy.mRequestingSubscribers.AssignSubtract(0, waiting->Bits(), 0, 1);
}

}  // namespace

// ---- Own subscription ----

void IExternizable::SetSubscribtionState(int32_t state, int32_t channel, bool recurse, hx::ErrorID error)
{
    ObjectWriteLock guard(this);
    mSubscribtionState = state;
    mBoundChannel = channel;
    mStateTime = static_cast<int32_t>(std::time(nullptr));
    mStateError = error;
    if (recurse) {
        for (auto& [child, hold] : HeldChildren(mChildren)) {
            child->SetSubscribtionState(state & ~STATE_OWN, channel, true, error);
        }
    }
}

hx::ErrorID IExternizable::Subscribe(int32_t channel, bool resolve)
{
    const hx::smart_ptr::Ptr<IExternizable> hold = hx::smart_ptr::Ptr<IExternizable>::IfAlive(this);
    const hx::smart_ptr::Ptr<RPC_Server> server = GetRpcServer();
    // The channel, given or resolved, is bound before the request leaves, so
    // that the answer is taken from that channel only.
    hx::smart_ptr::Ptr<NameResolution> names;
    if (channel < 0 && server) {
        {
            hx::threading::BasicLock<hx::threading::Lockable> domain(server->GetDomainLock());
            names = server->GetNameResolution();
        }
        std::string path;
        {
            hx::threading::ReaderLock guard(this);
            path = mPath;
        }
        channel = names ? names->ResolveChannel(path, resolve) : AdressLabel::kNoChannel;
    }
    // A channel that is not connected would never answer, nor end the
    // subscription with its shutdown: it is no channel.
    if (channel >= 0 && server && !server->IsConnected(channel)) {
        channel = AdressLabel::kNoChannel;
    }
    {
        hx::smart_ptr::Ptr<IExternizable> released;
        ObjectWriteLock guard(this);
        if ((mSubscribtionState & STATE_NOT_SUBSCRIBED) == 0) {
            return hx::sl_WrongState;
        }
        if (!server) {
            return hx::sl_ServerNotFound;
        }
        if (channel < 0) {
            SetSubscribtionState(STATE_NOT_SUBSCRIBED, AdressLabel::kNoChannel, true, hx::sl_ServerNotFound);
            released = ReleaseHoldWhenUnsubscribed();
            return hx::sl_ServerNotFound;
        }
        SetSubscribtionState(STATE_OWN | STATE_PENDING, channel, true, hx::NoError);
        HoldWhileSubscribed();
    }
    if (names) {
        names->Subscribe(channel, this);
    } else {
        RemoteInvoke(AdressLabel(channel), &IExternizable::SubscribeRequest);
    }
    SubscribeChannelEvents(true);
    // A channel that closed before the object heard of channels ends the
    // subscription here.
    int32_t bound = AdressLabel::kNoChannel;
    {
        hx::threading::ReaderLock guard(this);
        bound = mBoundChannel;
    }
    if (bound == channel && !server->IsConnected(channel)) {
        OnShutDownChannels(channel, hx::sl_ConnectionClosed, false, true);
    }
    hx::threading::ReaderLock guard(this);
    return mStateError;
}

hx::ErrorID IExternizable::Subscribe(bool resolve)
{
    return Subscribe(AdressLabel::kNoChannel, resolve);
}

hx::ErrorID IExternizable::Subscribe(const std::string& path, bool resolve)
{
    SetPath(path);
    return Subscribe(AdressLabel::kNoChannel, resolve);
}

void IExternizable::OnSubscribeResponse(hx::ErrorID error)
{
    const hx::smart_ptr::Ptr<IExternizable> hold = hx::smart_ptr::Ptr<IExternizable>::IfAlive(this);
    OnSubscribe(error);
    // A proxy that has just become subscribed passes its state on to the
    // peers that waited for it.
    ObjectWriteLock guard(this);
    if (mWeakSubscribers.SumSetPositions() == 0) {
        return;
    }
    if ((mSubscribtionState & STATE_SUBSCRIBED) == 0) {
        if (error != hx::NoError && (mSubscribtionState & STATE_NOT_SUBSCRIBED)) {
            AnswerWaitingSubscribers(*this, error);
        }
        return;
    }
    ScratchMask waiting(mWeakSubscribers.width());
    CopyRow(*waiting, mWeakSubscribers);
    SynchronizeWaitingSusbcribers(*waiting);
}

void IExternizable::OnSubscribe(hx::ErrorID error)
{
    hx::smart_ptr::Ptr<IExternizable> released;
    ObjectWriteLock guard(this);
    if (error != hx::NoError) {
        SetSubscribtionState(STATE_NOT_SUBSCRIBED, AdressLabel::kNoChannel, true, error);
        released = ReleaseHoldWhenUnsubscribed();
    } else if (mSubscribtionState & STATE_PENDING) {
        SetSubscribtionState(STATE_OWN | STATE_SUBSCRIBED, SerializationContext::GetSender(), true, hx::NoError);
    }
}

void IExternizable::Copy(const IExternizable&) {}

CopyRpcCall::CopyRpcCall() : RpcCall("Copy", MethodInfo::IS_RESPONSE, &IExternizable::Copy)
{
    mEffect = Effect::kCopiesState;
}

hx::ErrorID CopyRpcCall::Invoke(IExternizable* object, Message& message) const
{
    if (!object) {
        return hx::sl_WrongState;
    }
    {
        ObjectWriteLock guard(object);
        object->SetSubscribtionState(object->mSubscribtionState, SerializationContext::GetSender(), false,
                                     hx::NoError);
    }
    object->Deserialize(message);
    if (const hx::ErrorID error = message.GetReadError(); error != hx::NoError) {
        return error;
    }
    object->Copy(*object);
    return hx::NoError;
}

// ---- Peers ----

void IExternizable::SubscribeRequest()
{
    SubscribeRequestByPeer(SerializationContext::GetSender());
}

void IExternizable::SubscribeRequestByPeer(int channel)
{
    if (channel < 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "subscription to " << mPath << " without a peer channel";
        return;
    }
    if (!IsWithinWorkingContext()) {
        PostToThread(nullptr, &IExternizable::SubscribeRequestByPeer, channel);
        return;
    }
    {
        // A request that waited in the working thread's queue may come from
        // a channel whose shutdown has passed: nothing would remove its peer
        // then. The server lock keeps the channel open until the peer is in
        // and the object hears of the channel's shutdown. An object that
        // left its server hears of no channel, and its channel numbers may
        // name other peers at the next server.
        const hx::smart_ptr::Ptr<RPC_Server> server = GetRpcServer();
        hx::threading::BasicLock<hx::threading::Lockable> domain(server ? &server->GetDomainLock() : nullptr);
        if (!server) {
            hx::FullLog(hx::LogWarning) << HX_LOG_POS << "subscription to " << mPath << " dropped: channel "
                                        << channel << " came after the object left its server";
            return;
        }
        if (!server->IsConnected(channel)) {
            hx::FullLog(hx::LogWarning) << HX_LOG_POS << "subscription to " << mPath << " dropped: channel "
                                        << channel << " closed before it was handled";
            return;
        }
        {
            // A subscriber that asks again is sent the state again: the
            // object goes in full only to a channel that does not hold it,
            // and a mere reference would be read into the peer's copy.
            ObjectWriteLock guard(this);
            if (HasChannel(mSubscribers, channel)) {
                mSubscribers.Reset(channel, 0);
            }
        }
        OnEventWeakSubscribedByPeer(channel, true);
    }
    ScratchMask peer(channel + 1);
    peer->Set(channel, 0);
    SynchronizeWaitingSusbcribers(*peer);
}

void IExternizable::SynchronizeWaitingSusbcribers(hx::StatBitArray& peers)
{
    if (GetBehaviourTraits() & IS_PROXY) {
        int32_t state = 0;
        hx::ErrorID error = hx::NoError;
        {
            hx::threading::ReaderLock guard(this);
            state = mSubscribtionState;
            error = mStateError;
        }
        // The peers wait as weak subscribers until the proxy has the state.
        if (state & STATE_PENDING) {
            return;
        }
        if ((state & STATE_NOT_SUBSCRIBED) && error == hx::NoError) {
            // One that fails at once brings no answer that would tell the
            // waiting peers.
            if (const hx::ErrorID failed = Subscribe(AdressLabel::kNoChannel, true); failed != hx::NoError) {
                ObjectWriteLock guard(this);
                if (mSubscribtionState & STATE_NOT_SUBSCRIBED) {
                    AnswerWaitingSubscribers(*this, failed);
                }
            }
            return;
        }
    }
    ScratchMask waiting(peers.width());
    CopyRow(*waiting, peers);
    if (waiting->SumSetPositions() == 0) {
        return;
    }
    // Writing the object marks the weak subscribers among the peers as
    // subscribers. The write holds the object's lock: what it would make
    // join the server joins first.
    AdressLabel label(waiting.get());
    {
        IExternizableAndRpcServerContext scope(GetRpcServer(), this, true);
        RegisterBeforeWriting(&label);
    }
    RemoteInvoke(label, &IExternizable::Copy, *this);
    if (GetRpcServer()) {
        RemoteInvoke(AdressLabel(waiting.get()), &IExternizable::OnSubscribeResponse, hx::NoError);
    }
}

void IExternizable::SetAsSynchronized(const AdressLabel* label, bool received)
{
    if (!label) {
        return;
    }
    bool syncWeak = false;
    if (label->mMethodKind == MethodInfo::IS_EVENT || label->mMethodKind == MethodInfo::IS_RESPONSE) {
        syncWeak = !received;
    } else if (label->mMethodKind == MethodInfo::IS_REQUEST) {
        syncWeak = received;
    } else {
        return;
    }
    int width = 0;
    if (label->mDestination >= 0) {
        width = label->mDestination + 1;
    } else if (label->mDestinationMask) {
        width = label->mDestinationMask->width();
    }
    if (width <= 0) {
        return;
    }
    ObjectWriteLock guard(this);
    AdjustMinimumBitMaskSize(width);
    ScratchMask holders(width);
    if (!syncWeak) {
        if ((mSubscribtionState & kAnySubscription) && mBoundChannel >= 0 && mBoundChannel < holders->width()) {
            holders->Set(mBoundChannel, 0);
        }
    } else {
        CopyRow(*holders, mWeakSubscribers);
    }
    // Only the label's channels got the state.
    if (label->mDestination >= 0) {
        const bool had = HasChannel(*holders, label->mDestination);
        holders->Reset();
        if (had) {
            holders->Set(label->mDestination, 0);
        }
    } else if (label->mDestinationMask->height() == 0) {
        holders->Reset();
    } else {
        holders->AssignIntersect(0, label->mDestinationMask->Bits(), 0, 1);
    }
    if ((mSubscribtionState & kAnySubscription) && HasChannel(*holders, mBoundChannel)) {
        SetSubscribtionState((mSubscribtionState & STATE_OWN) | STATE_SUBSCRIBED, mBoundChannel, false, hx::NoError);
    }
    if (HasChannel(*holders, mBoundChannel)) {
        holders->Reset(mBoundChannel, 0);
    }
    if (holders->SumSetPositions() != 0) {
        OnEventSubscribedByPeer(*holders);
    }
}

void IExternizable::OnEventSubscribedByPeer(const hx::StatBitArray& peers)
{
    ObjectWriteLock guard(this);
    AdjustMinimumBitMaskSize(peers.width());
    if (peers.height() == 0) {
        return;
    }
    mWeakSubscribers.AssignSubtract(0, peers.Bits(), 0, 1);
    mSubscribers.AssignUnion(0, peers.Bits(), 0, 1);
    HoldWhileSubscribed();
}

void IExternizable::OnEventWeakSubscribedByPeer(const hx::StatBitArray& peers)
{
    ObjectWriteLock guard(this);
    AdjustMinimumBitMaskSize(peers.width());
    if (peers.height() == 0) {
        return;
    }
    mWeakSubscribers.AssignUnion(0, peers.Bits(), 0, 1);
    for (auto& [child, hold] : HeldChildren(mChildren)) {
        child->OnEventWeakSubscribedByPeer(peers);
    }
}

void IExternizable::OnEventSubscribedByPeer(int channel, bool requested)
{
    AddPeer(channel, requested, false);
}

void IExternizable::OnEventWeakSubscribedByPeer(int channel, bool requested)
{
    AddPeer(channel, requested, true);
}

void IExternizable::AddPeer(int channel, bool requested, bool weak)
{
    if (channel < 0) {
        return;
    }
    {
        ObjectWriteLock guard(this);
        AdjustMinimumBitMaskSize(channel + 1);
        ScratchMask peer(mMinimumBitMaskSize);
        peer->Set(channel, 0);
        if (weak) {
            OnEventWeakSubscribedByPeer(*peer);
        } else {
            OnEventSubscribedByPeer(*peer);
        }
        if (!requested) {
            return;
        }
        // A requesting peer waits for its answer; a confirmed one has it.
        if (weak) {
            mRequestingSubscribers.Set(channel, 0);
        } else {
            mRequestingSubscribers.Reset(channel, 0);
            mConfirmedSubscribers.Set(channel, 0);
        }
    }
    SubscribeChannelEvents(true);
}

void IExternizable::AdjustMinimumBitMaskSize(int width)
{
    ObjectWriteLock guard(this);
    if (mMinimumBitMaskSize >= width) {
        return;
    }
    const int rounded = (width + 63) / 64 * 64;
    for (SortedSharedSections* peers : {&mSubscribers, &mWeakSubscribers, &mConfirmedSubscribers,
                                        &mRequestingSubscribers}) {
        peers->Resize(hx::Point(rounded, 1));
    }
    mMinimumBitMaskSize = rounded;
}

bool IExternizable::IsSubscribedBy(const AdressLabel* label) const
{
    hx::threading::ReaderLock guard(this);
    return label && LabelIn(mSubscribers, *label);
}

bool IExternizable::IsWeakSubscribedBy(const AdressLabel* label) const
{
    hx::threading::ReaderLock guard(this);
    return label && LabelIn(mWeakSubscribers, *label);
}

bool IExternizable::IsAtLeastWeakSubscribedBy(const AdressLabel* label) const
{
    return IsWeakSubscribedBy(label) || IsSubscribedBy(label);
}

bool IExternizable::IsSynchronizedWith(const AdressLabel* label) const
{
    if (!label) {
        return false;
    }
    hx::threading::ReaderLock guard(this);
    if (LabelIn(mSubscribers, *label)) {
        return true;
    }
    if ((mSubscribtionState & STATE_SUBSCRIBED) == 0 || mBoundChannel < 0) {
        return false;
    }
    return label->mDestination == mBoundChannel ||
           (label->mDestinationMask && HasChannel(*label->mDestinationMask, mBoundChannel));
}

int IExternizable::GetNumberSubscribers() const
{
    hx::threading::ReaderLock guard(this);
    return mSubscribers.SumSetPositions();
}

int IExternizable::GetNumberWeakSubscribers() const
{
    hx::threading::ReaderLock guard(this);
    return mWeakSubscribers.SumSetPositions();
}

int IExternizable::GetNumberClientSubscribers() const
{
    return mNumberClientSubscribers;
}

hx::StatBitArray::iterator IExternizable::GetFirstSubscriber() const
{
    return hx::StatBitArray::iterator(hx::Point(0, 0), mSubscribers.Bits());
}

hx::StatBitArray::iterator IExternizable::GetLastSubscriber() const
{
    return hx::StatBitArray::iterator(hx::Point(0, mSubscribers.height()), mSubscribers.Bits());
}

void IExternizable::HoldWhileSubscribed()
{
    if (mAutoLifeCycle && !mSelf && GetRefCount() != 0 &&
        (mSubscribers.SumSetPositions() != 0 || (mSubscribtionState & kAnySubscription) != 0)) {
        mSelf = this;
    }
}

hx::smart_ptr::Ptr<IExternizable> IExternizable::ReleaseHoldWhenUnsubscribed()
{
    // The automatic life cycle ends with the last subscription.
    if (mSelf && mSubscribers.SumSetPositions() == 0 && (mSubscribtionState & kAnySubscription) == 0) {
        return std::move(mSelf);
    }
    return hx::smart_ptr::Ptr<IExternizable>();
}

void IExternizable::SetAutotLifeCycle(bool on, uint32_t value)
{
    ObjectWriteLock guard(this);
    mAutoLifeCycle = on;
    HoldWhileSubscribed();
    mLifeCycleValue = value;
}

void IExternizable::SetSubscribeRetry(uint32_t value)
{
    ObjectWriteLock guard(this);
    mSubscribeRetry = value;
}

// ---- Channel shutdown ----

void IExternizable::OnShutDownChannels(int channel, hx::ErrorID error, bool sendUnsubscribe, bool notifyPeers)
{
    const hx::smart_ptr::Ptr<IExternizable> hold = hx::smart_ptr::Ptr<IExternizable>::IfAlive(this);
    // The sends below run under this object's lock; the transport properties
    // they need may come from the parent, whose lock is taken only without
    // this one (a parent tells its children under its own lock).
    GetProperties();
    hx::smart_ptr::Ptr<IExternizable> released;
    // The children are told after this object's lock is let go.
    std::vector<std::pair<IExternizable*, hx::smart_ptr::Ptr<IExternizable>>> children;
    int32_t childChannel = channel;
    {
        ObjectWriteLock guard(this);
        if (channel == AdressLabel::kEveryChannelAtOnce || channel == mDefaultDestination) {
            mDefaultDestination = AdressLabel::kNoChannel;
        }
        // The channel's number may come to name another peer, who asked nothing.
        if (channel == AdressLabel::kEveryChannelAtOnce) {
            mAskedChannels.Reset();
        } else if (channel >= 0 && HasChannel(mAskedChannels, channel)) {
            mAskedChannels.Reset(channel, 0);
        }
        // An object without a subscription has no bound channel to end: "no
        // channel" never matches it.
        const bool ownSubscription =
            channel == AdressLabel::kEveryChannelAtOnce ||
            (channel == mBoundChannel && (channel >= 0 || (mSubscribtionState & STATE_NOT_SUBSCRIBED) == 0));
        if (ownSubscription) {
            if (notifyPeers) {
                ScratchMask peers(mMinimumBitMaskSize);
                CopyRow(*peers, mRequestingSubscribers);
                if (peers->SumSetPositions() != 0) {
                    RemoteInvoke(AdressLabel(peers.get()), &IExternizable::OnSubscribeResponse, error);
                }
                CopyRow(*peers, mConfirmedSubscribers);
                if (peers->SumSetPositions() != 0) {
                    RemoteInvoke(AdressLabel(peers.get()), &IExternizable::OnUnsubscribeEvent, error);
                }
            }
            if (sendUnsubscribe && (mSubscribtionState & STATE_NOT_SUBSCRIBED) == 0) {
                RemoteInvoke(AdressLabel(), &IExternizable::UnsubscribeRequest, error);
            }
            SetSubscribtionState(STATE_NOT_SUBSCRIBED, AdressLabel::kNoChannel, false, error);
            for (SortedSharedSections* peers : {&mSubscribers, &mWeakSubscribers, &mConfirmedSubscribers,
                                                &mRequestingSubscribers}) {
                peers->Reset();
            }
            children = HeldChildren(mChildren);
            childChannel = AdressLabel::kEveryChannelAtOnce;
        } else if (channel >= 0) {
            const bool subscriber = HasChannel(mSubscribers, channel);
            // The children took the peer as weak peer from either set.
            const bool peerOfChildren = subscriber || HasChannel(mWeakSubscribers, channel);
            if (subscriber && notifyPeers) {
                if (HasChannel(mRequestingSubscribers, channel)) {
                    RemoteInvoke(AdressLabel(channel), &IExternizable::OnSubscribeResponse, error);
                }
                if (HasChannel(mConfirmedSubscribers, channel)) {
                    RemoteInvoke(AdressLabel(channel), &IExternizable::OnUnsubscribeEvent, error);
                }
            }
            // A peer that was only registered goes too, silently: its channel
            // number may later name another peer.
            for (SortedSharedSections* peers : {&mSubscribers, &mWeakSubscribers, &mConfirmedSubscribers,
                                                &mRequestingSubscribers}) {
                if (HasChannel(*peers, channel)) {
                    peers->Reset(channel, 0);
                }
            }
            if (peerOfChildren) {
                children = HeldChildren(mChildren);
            }
        }
    }
    for (auto& [child, childHold] : children) {
        child->OnShutDownChannels(childChannel, error, false, false);
    }
    ObjectWriteLock guard(this);
    released = ReleaseHoldWhenUnsubscribed();
    OnShutDownChannels(channel, error);
}

void IExternizable::OnShutDownChannels(int, hx::ErrorID) {}

hx::ErrorID IExternizable::Unsubscribe(hx::ErrorID error)
{
    if (!GetRpcServer()) {
        return hx::sl_ServerNotFound;
    }
    int32_t channel = AdressLabel::kNoChannel;
    {
        hx::threading::ReaderLock guard(this);
        if (mSubscribtionState & STATE_NOT_SUBSCRIBED) {
            return hx::sl_WrongState;
        }
        channel = mBoundChannel;
    }
    OnShutDownChannels(channel, error, true, true);
    return hx::NoError;
}

void IExternizable::UnsubscribeRequest(hx::ErrorID error)
{
    UnsubscribeRequestByPeer(error, SerializationContext::GetSender());
}

void IExternizable::UnsubscribeRequestByPeer(hx::ErrorID error, int channel)
{
    if (channel < 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "unsubscription from " << mPath << " without a peer channel";
        return;
    }
    if (!IsWithinWorkingContext()) {
        PostToThread(nullptr, &IExternizable::UnsubscribeRequestByPeer, error, channel);
        return;
    }
    // A peer ends only its own entries. Shutting down a channel that holds
    // none would still tell the object's owner that a peer left, and for
    // the bound original it would end the own subscription without telling
    // the object's peers (the original ends it with OnUnsubscribeEvent).
    bool holdsEntry = false;
    {
        hx::threading::ReaderLock guard(this);
        for (const SortedSharedSections* peers : {&mSubscribers, &mWeakSubscribers, &mConfirmedSubscribers,
                                                  &mRequestingSubscribers}) {
            holdsEntry = holdsEntry || HasChannel(*peers, channel);
        }
    }
    if (!holdsEntry) {
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "unsubscription from " << mPath << " by channel " << channel
                                    << ", which holds no subscription to it, ignored";
        return;
    }
    OnShutDownChannels(channel, error, false, false);
}

void IExternizable::OnUnsubscribeEvent(hx::ErrorID error)
{
    OnUnsubscribe(error);
}

void IExternizable::OnUnsubscribe(hx::ErrorID error)
{
    int32_t channel = AdressLabel::kNoChannel;
    {
        hx::threading::ReaderLock guard(this);
        channel = mBoundChannel;
    }
    OnShutDownChannels(channel, error, false, true);
}

void IExternizable::DisconnectSubscribers()
{
    OnShutDownChannels(AdressLabel::kEveryChannelAtOnce, hx::sl_DisconnectByOtherUsersRequest, true, true);
}

void IExternizable::SubscribeChannelEvents(bool force)
{
    // Under the lock: a registration on another thread sets the server.
    hx::smart_ptr::Ptr<RPC_Server> server;
    {
        hx::threading::ReaderLock guard(this);
        server = mRpcServer;
    }
    if (!server) {
        ObjectWriteLock guard(this);
        if (force && (mChannelEventSubscriptions & 0xFFFF) == 0) {
            mChannelEventSubscriptions += 0x10000;
        }
        return;
    }
    // Most objects never asked: they must not take the server's lock here,
    // since they may be assigned while a caller holds another object's lock.
    {
        hx::threading::ReaderLock guard(this);
        if ((mChannelEventSubscriptions & 0xFFFF) != 0 || (!force && (mChannelEventSubscriptions >> 16) == 0)) {
            return;
        }
    }
    // No channel comes or goes between the connection and the report of
    // the channels already there.
    hx::threading::BasicLock<hx::threading::Lockable> domain(*server);
    {
        ObjectWriteLock guard(this);
        if ((mChannelEventSubscriptions & 0xFFFF) != 0 || (!force && (mChannelEventSubscriptions >> 16) == 0)) {
            return;
        }
        mChannelEventSubscriptions += 1;
    }
    server->GetAddedSinkConnectorEvent().connect(this, &IExternizable::OnAddedSinkConnector);
    server->GetRemovedSinkConnectorEvent().connect(this, &IExternizable::OnRemovedSinkConnector);
    for (SinkConnector* sink : server->GetSinkConnectorList()) {
        OnAddedSinkConnector(sink->mSinkId);
    }
}

void IExternizable::OnAddedSinkConnector(int) {}

void IExternizable::OnRemovedSinkConnector(int channel)
{
    OnShutDownChannels(channel, hx::sl_ConnectionClosed, false, true);
}

// ---- Working thread ----

bool IExternizable::PostCall(hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread,
                             const hx::smart_ptr::Ptr<hx::threading::ThreadCallBackBase>& call)
{
    if (!thread) {
        hx::threading::ReaderLock guard(this);
        thread = mWorkingThread;
    }
    if (!thread || !thread->Post(call)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the working thread of " << GetPath() << " takes no more calls";
        return false;
    }
    // The object outlives the queued call while counted pointers hold it.
    if (const hx::smart_ptr::Ptr<IExternizable> hold = hx::smart_ptr::Ptr<IExternizable>::IfAlive(this)) {
        thread->Post(hx::delegate::MakeCrossThreadCall(&hx::threading::ThreadObj::KeepAlivePtr,
                                                       hx::smart_ptr::Ptr<hx::smart_ptr::Obj>(hold.get())));
    }
    return true;
}

}  // namespace sl
