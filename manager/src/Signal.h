#pragma once

#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "Delegate.h"
#include "SmartPtr.h"
#include "threading/AutoEvent.h"
#include "threading/CrossThreadCallBack.h"
#include "threading/ThreadCallBackBase.h"
#include "threading/ThreadInfo.h"

namespace hx::delegate {

// How an argument is passed on without another copy: a const reference unless
// the type is a reference already.
template <class T>
struct add_const_reference {
    using type = const T&;
};
template <class T>
struct add_const_reference<T&> {
    using type = T&;
};

namespace detail {

// Each slot receives the arguments as its own parameters declare them; a
// by-value parameter gets its own copy.
template <class A>
using ArgRef = std::add_lvalue_reference_t<A>;

// A slot of the signature void(A...): builds the stored form and calls it.
template <class... A>
class ClosurePtrBase : public DelegateMemento {
public:
    using Invoker = void (*)(const DelegateMemento&, ArgRef<A>...);

    ClosurePtrBase() = default;
    template <class U, class T>
    ClosurePtrBase(U* receiver, void (T::*fn)(A...))
    {
        static_assert(sizeof(fn) <= sizeof(MemberBytes), "member function pointer does not fit");
        mReceiver = receiver;
        std::memcpy(mMember.data(), &fn, sizeof(fn));
        if constexpr (std::is_convertible_v<U*, comfort::CallBack*>) {
            mCallBack = receiver;
        }
        mInvoke = reinterpret_cast<Function>(&CallMember<U, T>);
    }
    explicit ClosurePtrBase(void (*fn)(A...))
    {
        mFunction = reinterpret_cast<Function>(fn);
        mInvoke = reinterpret_cast<Function>(&CallFunction);
    }

    // slot must have been built by a ClosurePtrBase of this signature.
    static void Invoke(const DelegateMemento& slot, ArgRef<A>... a)
    {
        reinterpret_cast<Invoker>(slot.mInvoke)(slot, a...);
    }

private:
    template <class U, class T>
    static void CallMember(const DelegateMemento& slot, ArgRef<A>... a)
    {
        void (T::*fn)(A...);
        std::memcpy(&fn, slot.mMember.data(), sizeof(fn));
        (static_cast<U*>(slot.mReceiver)->*fn)(a...);
    }
    static void CallFunction(const DelegateMemento& slot, ArgRef<A>... a)
    {
        reinterpret_cast<void (*)(A...)>(slot.mFunction)(a...);
    }
};

// Everything of a typed signal; signal0 to signal8 only name it. With
// crossThread, a slot connected with a target thread runs there, with copies
// of the arguments, unless the emitting thread is that thread.
// Any thread connects, emits and disconnects (see comfort::SignalObserver).
template <bool crossThread, class... A>
class SignalBase : public comfort::DelegateMemenToProxy {
    static_assert((!std::is_rvalue_reference_v<A> && ...), "slots take values or lvalue references");

public:
    using closure_type = ClosurePtrBase<A...>;

    // The copies of one emission's arguments for a posted call.
    class ArgTrans : public smart_ptr::Obj {
    public:
        explicit ArgTrans(const std::decay_t<A>&... a) : mArgs(a...) {}
        std::tuple<std::decay_t<A>...> mArgs;
    };

    template <class U, class T>
    void connect(U* receiver, void (T::*fn)(A...))
    {
        mObserver->connect(closure_type(receiver, fn), sizeof(U));
    }
    template <class U, class T>
    void connect(U* receiver, void (T::*fn)(A...), const smart_ptr::Ptr<threading::ThreadInfo>& thread)
    {
        mObserver->connect(closure_type(receiver, fn), sizeof(U), thread);
    }
    void connect(void (*fn)(A...)) { mObserver->connect(closure_type(fn), 0); }
    void connect(void (*fn)(A...), const smart_ptr::Ptr<threading::ThreadInfo>& thread)
    {
        mObserver->connect(closure_type(fn), 0, thread);
    }

    // Kills every slot of receiver on this signal.
    template <class U>
    void disconnect(U* receiver)
    {
        mObserver->disconnect(static_cast<const comfort::CallBack*>(receiver), sizeof(U));
    }
    // Removes one connection of this slot.
    template <class U, class T>
    void disconnect(U* receiver, void (T::*fn)(A...))
    {
        mObserver->disconnect(closure_type(receiver, fn));
    }
    void disconnect(void (*fn)(A...)) { mObserver->disconnect(closure_type(fn)); }

    // Arguments are copied for the slots only when there are slots.
    void operator()(typename add_const_reference<A>::type... a) const
    {
        // Most signals of remotely visible objects have no slot: no copy, no lock then.
        if (mObserver->GetConnectionCount() == 0) {
            return;
        }
        Emit(a...);
    }
    // The same emission, counting on done the deliveries queued to other
    // threads: one tick each, taken off once its slot has run (at once when
    // the thread refuses it), so done has no ticks left when every queued
    // slot has run. Slots called here do not touch it; nobody waits here.
    void operator()(A... a, const smart_ptr::Ptr<threading::CountableEvent>& done) const
    {
        mObserver->Walk([&](const comfort::ComplexMemento& entry) { DeliverCounted(entry, done, a...); });
    }

    static smart_ptr::Ptr<threading::ThreadCallBackBase> PrepareCrossThreadCallback(const DelegateMemento& slot,
                                                                                   const std::decay_t<A>&... a,
                                                                                   uint32_t ms)
    {
        auto* proxy = new comfort::DelegateMemenToProxy;
        // The copy shares the slot's liveness and registers with the receiver,
        // whose death then waits for a running copy and kills a queued one.
        proxy->observer().connect(slot, 12);
        smart_ptr::Ptr<smart_ptr::Obj> arguments;
        if constexpr (sizeof...(A) > 0) {
            arguments = new ArgTrans(a...);
        }
        return smart_ptr::Ptr<threading::ThreadCallBackBase>(
            new comfort::CrossThreadCallBack(&emit, proxy, arguments.get(), ms));
    }

    // Runs on the target thread: calls the proxy's slot with the copies, then
    // deletes the proxy.
    static void emit(void* proxy, smart_ptr::Obj* arguments, void*, void*)
    {
        auto* holder = static_cast<comfort::DelegateMemenToProxy*>(proxy);
        if (!holder) {
            return;
        }
        if constexpr (sizeof...(A) == 0) {
            holder->observer().Walk([](const comfort::ComplexMemento& entry) { closure_type::Invoke(entry); });
        } else {
            std::apply(
                [holder](auto&... copies) {
                    holder->observer().Walk(
                        [&](const comfort::ComplexMemento& entry) { closure_type::Invoke(entry, copies...); });
                },
                static_cast<ArgTrans*>(arguments)->mArgs);
        }
        delete holder;
    }

    // One delivery of an emission: calls the entry's slot here, or posts it
    // with copies of the arguments to the entry's thread. False when that
    // thread has ended and refused the call, which is then dropped.
    static bool Deliver(const comfort::ComplexMemento& entry, ArgRef<A>... a)
    {
        if constexpr (crossThread) {
            const threading::ThreadInfo* target = entry.mThread.get();
            if (target && target->mThreadObj && target->mThreadNumber != threading::GetCurrentThreadNumber()) {
                return Post(*target, entry, a...);
            }
        }
        closure_type::Invoke(entry, a...);
        return true;
    }

    // Deliver, with a queued delivery counted on done (when given).
    static bool DeliverCounted(const comfort::ComplexMemento& entry,
                               const smart_ptr::Ptr<threading::CountableEvent>& done, ArgRef<A>... a)
    {
        if constexpr (crossThread) {
            const threading::ThreadInfo* target = entry.mThread.get();
            if (done && target && target->mThreadObj &&
                target->mThreadNumber != threading::GetCurrentThreadNumber()) {
                done->IncrementTicks(1);
                return target->Post(PrepareCrossThreadCallback(entry, a..., 0), done);
            }
        }
        return Deliver(entry, a...);
    }

private:
    // Out of line, so that a delivery on the emitting thread stays short.
    [[gnu::noinline]] static bool Post(const threading::ThreadInfo& target, const comfort::ComplexMemento& entry,
                                       ArgRef<A>... a)
    {
        return target.Post(PrepareCrossThreadCallback(entry, a..., 0));
    }

    void Emit(A... a) const
    {
        // A slot may destroy the signal; its list stays until the walk ends
        // (see SignalObserver::Walk), so the walk goes through a plain
        // reference taken before.
        comfort::SignalObserver& observer = *mObserver;
        observer.Walk([&](const comfort::ComplexMemento& entry) { Deliver(entry, a...); });
    }
};

template <bool X, class R, class... A>
struct SignalOfArity;

}  // namespace detail

template <class R = void, bool crossThread = true>
class signal0 : public detail::SignalBase<crossThread> {
    static_assert(std::is_void_v<R>, "signals return nothing");
};

template <class A1, class R = void, bool crossThread = true>
class signal1 : public detail::SignalBase<crossThread, A1> {
    static_assert(std::is_void_v<R>, "signals return nothing");
};

template <class A1, class A2, class R = void, bool crossThread = true>
class signal2 : public detail::SignalBase<crossThread, A1, A2> {
    static_assert(std::is_void_v<R>, "signals return nothing");
};

template <class A1, class A2, class A3, class R = void, bool crossThread = true>
class signal3 : public detail::SignalBase<crossThread, A1, A2, A3> {
    static_assert(std::is_void_v<R>, "signals return nothing");
};

template <class A1, class A2, class A3, class A4, class R = void, bool crossThread = true>
class signal4 : public detail::SignalBase<crossThread, A1, A2, A3, A4> {
    static_assert(std::is_void_v<R>, "signals return nothing");
};

template <class A1, class A2, class A3, class A4, class A5, class R = void, bool crossThread = true>
class signal5 : public detail::SignalBase<crossThread, A1, A2, A3, A4, A5> {
    static_assert(std::is_void_v<R>, "signals return nothing");
};

template <class A1, class A2, class A3, class A4, class A5, class A6, class R = void, bool crossThread = true>
class signal6 : public detail::SignalBase<crossThread, A1, A2, A3, A4, A5, A6> {
    static_assert(std::is_void_v<R>, "signals return nothing");
};

template <class A1, class A2, class A3, class A4, class A5, class A6, class A7, class R = void, bool crossThread = true>
class signal7 : public detail::SignalBase<crossThread, A1, A2, A3, A4, A5, A6, A7> {
    static_assert(std::is_void_v<R>, "signals return nothing");
};

template <class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8, class R = void, bool crossThread = true>
class signal8 : public detail::SignalBase<crossThread, A1, A2, A3, A4, A5, A6, A7, A8> {
    static_assert(std::is_void_v<R>, "signals return nothing");
};
namespace detail {

template <bool X, class R>
struct SignalOfArity<X, R> {
    using type = signal0<R, X>;
};
template <bool X, class R, class A1>
struct SignalOfArity<X, R, A1> {
    using type = signal1<A1, R, X>;
};
template <bool X, class R, class A1, class A2>
struct SignalOfArity<X, R, A1, A2> {
    using type = signal2<A1, A2, R, X>;
};
template <bool X, class R, class A1, class A2, class A3>
struct SignalOfArity<X, R, A1, A2, A3> {
    using type = signal3<A1, A2, A3, R, X>;
};
template <bool X, class R, class A1, class A2, class A3, class A4>
struct SignalOfArity<X, R, A1, A2, A3, A4> {
    using type = signal4<A1, A2, A3, A4, R, X>;
};
template <bool X, class R, class A1, class A2, class A3, class A4, class A5>
struct SignalOfArity<X, R, A1, A2, A3, A4, A5> {
    using type = signal5<A1, A2, A3, A4, A5, R, X>;
};
template <bool X, class R, class A1, class A2, class A3, class A4, class A5, class A6>
struct SignalOfArity<X, R, A1, A2, A3, A4, A5, A6> {
    using type = signal6<A1, A2, A3, A4, A5, A6, R, X>;
};
template <bool X, class R, class A1, class A2, class A3, class A4, class A5, class A6, class A7>
struct SignalOfArity<X, R, A1, A2, A3, A4, A5, A6, A7> {
    using type = signal7<A1, A2, A3, A4, A5, A6, A7, R, X>;
};
template <bool X, class R, class A1, class A2, class A3, class A4, class A5, class A6, class A7, class A8>
struct SignalOfArity<X, R, A1, A2, A3, A4, A5, A6, A7, A8> {
    using type = signal8<A1, A2, A3, A4, A5, A6, A7, A8, R, X>;
};
}  // namespace detail

// The signal of a function type, signal<void(int, std::string)>: the numbered
// signal of that many arguments.
template <class F, bool crossThread = true>
class signal;
template <class R, class... A, bool crossThread>
class signal<R(A...), crossThread> : public detail::SignalOfArity<crossThread, R, A...>::type {
};

// A call of receiver->fn(args...) for another thread's queue, with copies of
// the arguments; it runs nothing when the receiver dies first.
template <class U, class T, class... P>
smart_ptr::Ptr<threading::ThreadCallBackBase> MakeCrossThreadCall(U* receiver, void (T::*fn)(P...),
                                                                  typename add_const_reference<P>::type... args)
{
    return detail::SignalBase<true, P...>::PrepareCrossThreadCallback(detail::ClosurePtrBase<P...>(receiver, fn),
                                                                      args..., 0);
}

// A call of fn(args...) for another thread's queue, with copies of the arguments.
template <class... P>
smart_ptr::Ptr<threading::ThreadCallBackBase> MakeCrossThreadCall(void (*fn)(P...),
                                                                  typename add_const_reference<P>::type... args)
{
    return detail::SignalBase<true, P...>::PrepareCrossThreadCallback(detail::ClosurePtrBase<P...>(fn), args..., 0);
}

}  // namespace hx::delegate
