#pragma once

#include <cstdint>

#include "Delegate.h"
#include "SmartPtr.h"
#include "threading/ThreadCallBackBase.h"

namespace hx::delegate::comfort {

// A slot call packaged for another thread's queue: a one-entry connection
// list holding a copy of the slot (sharing its liveness, so a receiver that
// dies first turns the call into nothing) and the copied arguments. Built on
// the emitting thread, emitted once on the target thread; released wherever
// the last reference goes, also when it never ran.
class CrossThreadCallBack : public threading::ThreadCallBackBase {
public:
    // Calls the proxy's slot with the stored arguments, then deletes the proxy.
    using EmitFunction = void (*)(void* proxy, smart_ptr::Obj* arguments, void*, void*);

    CrossThreadCallBack(EmitFunction emitFunction, DelegateMemenToProxy* proxy, smart_ptr::Obj* arguments,
                        uint32_t ms)
        : ThreadCallBackBase(ms), mEmit(emitFunction), mProxy(proxy), mArguments(arguments)
    {
    }
    ~CrossThreadCallBack() override { delete mProxy; }
    CrossThreadCallBack(const CrossThreadCallBack&) = delete;
    CrossThreadCallBack& operator=(const CrossThreadCallBack&) = delete;

    void emit() const override;

private:
    EmitFunction mEmit;
    // Both consumed by emit().
    mutable DelegateMemenToProxy* mProxy;
    mutable smart_ptr::Ptr<smart_ptr::Obj> mArguments;
};

}  // namespace hx::delegate::comfort
