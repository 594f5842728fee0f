#include "WindowEvents.h"

#include <mutex>

#include "Singleton.h"

namespace service_layer {

WindowEvents* WindowEvents::g_singleInstance = nullptr;

WindowEvents* WindowEvents::Instance()
{
    std::lock_guard<std::recursive_mutex> guard(hx::StaticObjectLock());
    if (!g_singleInstance) {
        g_singleInstance = new WindowEvents();
    }
    return g_singleInstance;
}

void WindowEvents::ShutDown()
{
    std::lock_guard<std::recursive_mutex> guard(hx::StaticObjectLock());
    delete g_singleInstance;
    g_singleInstance = nullptr;
}

}  // namespace service_layer
