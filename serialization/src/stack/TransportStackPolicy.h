#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

#include "ErrorID.h"
#include "Lockable.h"
#include "replication/QoSBindings.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "stack/AcceptHandle.h"

namespace sl {

// How a layer reports upward: eight plain functions, each called with the
// user pointer registered beside it (the layer above, or the stack for the
// top layer). Registered in this order with ConnectCallBacks.
struct LayerCallBacks {
    using Package = hx::smart_ptr::Ptr<SerialScatterGather>;

    void (*mOnWriteFinish)(hx::ErrorID, Package&, void*) = nullptr;
    void* mWriteFinishUser = nullptr;
    // A package read is handed up for good: the reporting layer neither
    // reads nor changes it once the call returns.
    void (*mOnReadFinish)(hx::ErrorID, Package&, void*) = nullptr;
    void* mReadFinishUser = nullptr;
    void (*mOnConnect)(hx::ErrorID, void*) = nullptr;
    void* mConnectUser = nullptr;
    void (*mOnListen)(hx::ErrorID, const std::string&, void*) = nullptr;
    void* mListenUser = nullptr;
    void (*mOnClose)(hx::ErrorID, void*) = nullptr;
    void* mCloseUser = nullptr;
    void (*mOnAccept)(hx::ErrorID, AcceptHandle, void*) = nullptr;
    void* mAcceptUser = nullptr;
    void (*mOnGetProperties)(std::string&, void*) = nullptr;
    void* mGetPropertiesUser = nullptr;
    hx::ErrorID (*mOnSetProperties)(std::string&, void*) = nullptr;
    void* mSetPropertiesUser = nullptr;
};

class CONNECTION_SETTINGS;

// A layer that can take over a connection that a listening layer accepted.
template <class t_layer>
concept LayerAccepts = requires(t_layer& layer, const CONNECTION_SETTINGS& settings, AcceptHandle handle) {
    layer.Accept(settings, handle);
};

// The callbacks with the six outcome handlers (write finished, read finished,
// connect, listen, close, accept) replaced by t_layer's static handlers of
// the same names, each with layer as user pointer; the property callbacks
// stay as they are.
template <class t_layer>
LayerCallBacks WithOwnHandlers(LayerCallBacks callbacks, t_layer* layer)
{
    callbacks.mOnWriteFinish = &t_layer::OnWriteFinish;
    callbacks.mWriteFinishUser = layer;
    callbacks.mOnReadFinish = &t_layer::OnReadFinish;
    callbacks.mReadFinishUser = layer;
    callbacks.mOnConnect = &t_layer::OnConnect;
    callbacks.mConnectUser = layer;
    callbacks.mOnListen = &t_layer::OnListen;
    callbacks.mListenUser = layer;
    callbacks.mOnClose = &t_layer::OnClose;
    callbacks.mCloseUser = layer;
    callbacks.mOnAccept = &t_layer::OnAccept;
    callbacks.mAcceptUser = layer;
    return callbacks;
}

// The empty base below a transport layer.
struct TransportStackPolicyTerminator {};

// One level of a stack's layer chain: a layer over t_lower derives from
// TransportStackPolicy<t_lower>, which derives from t_lower and adds the
// layer's level; a transport layer derives from the policy over the
// terminator. The frame's own level sits on top of the whole chain.
//
// The three stack locks, in the one order in which they are ever taken
// together: mControlLockRef, mDataLockRef, mStateLockRef. Some texts call the
// same three, by position, the read, write and control locks: first
// (control = read), second (data = write: sends and every call into the top
// layer), third (state = control: state waits, versions, accepted stacks).
//
// State and time-outs are atomic: they are read without a lock on any
// thread. A state change keeps the replaced state as the previous one.
template <class t_lower, bool t_first = false, bool t_second = false>
class TransportStackPolicy : public t_lower {
public:
    using LowerLayer = t_lower;

    TransportStackPolicy() = default;
    TransportStackPolicy(const TransportStackPolicy&) = delete;
    TransportStackPolicy& operator=(const TransportStackPolicy&) = delete;

    void SetState(State state)
    {
        mPreviousState.store(mState.load());
        mState.store(state);
    }

    // The first step of a layer's Close: the level goes CLOSING unless it
    // is closed or closing already; true when it did, and the layer then
    // closes the layers below. The state lock is held for the step only,
    // never into the close below, which takes the stack's locks in their
    // order.
    bool BeginClose()
    {
        hx::threading::BasicLock<> state(mStateLockRef);
        const State now = mState.load();
        if (now == CLOSED || now == CLOSING) {
            return false;
        }
        SetState(CLOSING);
        return true;
    }

    // fn(level) for this level and every level below it, top down.
    template <class t_fn>
    void ForEachLevel(t_fn&& fn)
    {
        fn(*this);
        if constexpr (!std::is_same_v<t_lower, TransportStackPolicyTerminator>) {
            t_lower::ForEachLevel(fn);
        }
    }

    // Hands the stack's three locks to this level and every level below it.
    void AssignLockRefs(hx::threading::Lockable* control, hx::threading::Lockable* data,
                        hx::threading::Lockable* state)
    {
        ForEachLevel([&](auto& level) {
            level.mControlLockRef = control;
            level.mDataLockRef = data;
            level.mStateLockRef = state;
        });
    }

    std::atomic<State> mState{CLOSED};
    std::atomic<State> mPreviousState{CLOSED};
    // Milliseconds.
    std::atomic<int32_t> mMinTimeOut{50};
    std::atomic<int32_t> mMaxTimeOut{180000};
    std::string mLayerName;
    hx::threading::Lockable* mDataLockRef = nullptr;
    hx::threading::Lockable* mControlLockRef = nullptr;
    hx::threading::Lockable* mStateLockRef = nullptr;
};

// The transport layer at the bottom of a chain, and the number of layers.
template <class t_layer>
struct ChainBottom {
    using Lower = typename t_layer::LowerLayer;
    static constexpr bool kIsBottom = std::is_same_v<Lower, TransportStackPolicyTerminator>;
    using type = typename std::conditional_t<kIsBottom, std::type_identity<t_layer>, ChainBottom<Lower>>::type;
    static constexpr int kLayers = 1 + ChainBottom<std::conditional_t<kIsBottom, void, Lower>>::kLayers;
};
template <>
struct ChainBottom<void> {
    static constexpr int kLayers = 0;
};

}  // namespace sl
