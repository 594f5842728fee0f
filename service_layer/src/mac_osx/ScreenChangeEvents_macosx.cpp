#include "ScreenChangeEvents.h"

#include "threading/mac_osx/MessageLoop_macosx.h"

namespace hx {

namespace {

// The lock under which the callbacks are registered with the main thread's run loop.
const threading::Lockable& MessageLoopLock()
{
    return static_cast<const threading::Lockable&>(*MessageLoop::GetDynamicSingletonPtr());
}

}  // namespace

void ScreenChangeEvents::Enable()
{
    threading::BasicLock<> guard(MessageLoopLock());
    if (mEnabled) {
        return;
    }
    CGRegisterScreenRefreshCallback(&ScreenUpdateCallback, this);
    CGScreenRegisterMoveCallback(&ScreenMoveCallback, this);
    mEnabled = true;
}

void ScreenChangeEvents::Disable()
{
    threading::BasicLock<> guard(MessageLoopLock());
    CGUnregisterScreenRefreshCallback(&ScreenUpdateCallback, this);
    CGScreenUnregisterMoveCallback(&ScreenMoveCallback, this);
    mEnabled = false;
}

void ScreenUpdateCallback(unsigned int count, const CGRect* rects, void* user)
{
    static_cast<ScreenChangeEvents*>(user)->AddRefresh(count, rects);
}

void ScreenMoveCallback(CGScreenUpdateMoveDelta delta, unsigned long count, const CGRect* rects, void* user)
{
    static_cast<ScreenChangeEvents*>(user)->AddMove(delta, count, rects);
}

}  // namespace hx
