#include "capture/ScreenChangeEvents.h"

#include "FullLog.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace hx {

namespace {

// The lock under which the callbacks are registered with the main thread's run loop.
const threading::Lockable& MessageLoopLock()
{
    return static_cast<const threading::Lockable&>(*MessageLoop::GetDynamicSingletonPtr());
}

}  // namespace

bool ScreenChangeEvents::Enable()
{
    threading::BasicLock<> guard(MessageLoopLock());
    if (mEnabled) {
        return true;
    }
    CGError error = CGRegisterScreenRefreshCallback(&ScreenUpdateCallback, this);
    if (error == kCGErrorSuccess) {
        error = CGScreenRegisterMoveCallback(&ScreenMoveCallback, this);
        if (error != kCGErrorSuccess) {
            CGUnregisterScreenRefreshCallback(&ScreenUpdateCallback, this);
        }
    }
    if (error != kCGErrorSuccess) {
        FullLog(LogError) << HX_LOG_POS << "the window server refused the screen update callbacks: error " << error;
        return false;
    }
    mEnabled = true;
    return true;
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
